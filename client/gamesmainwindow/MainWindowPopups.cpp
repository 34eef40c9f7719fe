// The main window's two small pop-ups: the drop list of the web tabs its strip cannot show, and the
// privilege balloon under the level button.
#include <algorithm>
#include <string>

#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/DropWebListWindow.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/PrivilegeIconWindow.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr wchar_t kDropListSkin[] = L"SkinXml\\GamesMainWindow\\MenuWebItem.xml";
// The list hangs from the tab row, its right edge at the window's.
constexpr int kDropListTop = 70;
// The strip's home tab and each further tab, in pixels.
constexpr int kHomeTabWidth = 97;
constexpr int kTabWidth = 147;
// The balloon's arrow points at the level button from 20 pixels right of the balloon's left edge.
constexpr int kBalloonLeftOfButton = 20;
constexpr int kBalloonBelowButton = 2;

}  // namespace

void CMainWindow::ShowDropWebList() {
    if (!m_pTabBar) {
        return;
    }
    const int hidden = m_pTabBar->GetHiddenTabCount();
    if (hidden < 1) {
        return;
    }
    RECT client{};
    GetClientRect(m_hWnd, &client);
    POINT at{client.right - CDropWebListWindow::kWidth, kDropListTop};
    ClientToScreen(m_hWnd, &at);

    auto* list = new CDropWebListWindow(m_pTabBar, m_pParent);
    list->Init(nullptr, kDropListSkin, at, &m_pm);
    if (!list->GetHWND()) {
        // Without its window the list never frees itself.
        delete list;
        return;
    }
    const int count = m_pTabBar->GetCount();
    // The client tab holds the game library: the list never closes it, wherever it stands.
    for (int i = 0; i < count; ++i) {
        CControlUI* item = m_pTabBar->GetItemAt(i);
        if (m_pClientTabInfo && item->GetTag() == reinterpret_cast<UINT_PTR>(m_pClientTabInfo)) {
            list->SetKeptTab(item);
        }
    }
    const int shown = std::min(count, (m_pTabBar->GetFixedWidth() - kHomeTabWidth) / kTabWidth + 1);
    for (int i = shown; i < count; ++i) {
        CControlUI* item = m_pTabBar->GetItemAt(i);
        auto* info = reinterpret_cast<WebTabInfo*>(item->GetTag());
        list->AddRow(info ? info->strUrl + L" | " + info->strLoginId : std::wstring(), item);
    }
    list->ShowAt(at.x, at.y, CDropWebListWindow::kWidth, CDropWebListWindow::HeightFor(hidden));
}

void CMainWindow::OpenPrivilegeWindow() {
    if (!m_pLevelBtn) {
        return;
    }
    const RECT button = m_pLevelBtn->GetPos();
    POINT anchor{button.left - kBalloonLeftOfButton, button.bottom + kBalloonBelowButton};
    ClientToScreen(m_hWnd, &anchor);
    POINT topLeft{button.left, button.top};
    POINT bottomRight{button.right, button.bottom};
    ClientToScreen(m_hWnd, &topLeft);
    ClientToScreen(m_hWnd, &bottomRight);
    // The balloon frees itself when it closes (or when it could not open).
    (new CPrivilegeIconWindow(m_pParent, anchor, RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}))
        ->Open(m_hWnd);
}

}  // namespace Browser
