/*
 * Builds and drives the overflow list of web tabs: AddRow makes one menu row per tab, storing the
 * strip's item in the row's tag and the row in its close box's tag. Notify sends focus changes to
 * Highlight and clicks to ShowTab, CloseRowTab or CloseAllTabs, and each of these goes back
 * through those tags, with LiveTab checking that a row's item is still in the strip before it is
 * touched. Closing a row's tab also removes the row and shrinks the window with HeightFor, while
 * Close All works on the strip and then posts WM_WEB_TAB_CLOSED to the main window.
 */
#include "client/gamesmainwindow/DropWebListWindow.h"

#include <algorithm>
#include <string>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/ControlLookup.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;
using Browser::SubControl;

namespace {

constexpr wchar_t kRowSkin[] = L"SkinXml\\GamesMainWindow\\WebDropItem.xml";
constexpr wchar_t kCloseAllPicture[] =
    L"file='Resource/Common/title_close.png' dest='0,0,30,26' source='0,0,30,26'";
constexpr DWORD kHotTextColor = 0xFFFFFFFF;
constexpr DWORD kTextColor = 0xFFCFCFCF;
constexpr int kMaxShortRows = 7;
constexpr int kFrameHeight = 29;
constexpr int kTallHeight = 204;
constexpr int kScrollBarWidth = 10;
// The strip's home tab and each further tab, in pixels.
constexpr int kHomeTabWidth = 97;
constexpr int kTabWidth = 147;

CLabelUI* AsLabel(CControlUI* control) {
    return control ? static_cast<CLabelUI*>(control->GetInterface(DUI_CTR_LABEL)) : nullptr;
}

// A strip item's tag holds its WebTabInfo pointer; a null item gives null.
WebTabInfo* InfoOf(CControlUI* item) {
    return item ? reinterpret_cast<WebTabInfo*>(item->GetTag()) : nullptr;
}

COptionUI* OptionOf(CControlUI* item) {
    CControlUI* option = SubControl(item, L"moption");
    return option ? static_cast<COptionUI*>(option->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

}  // namespace

CDropWebListWindow::CDropWebListWindow(CWebTabBar* strip, CFacadeBase* rootFacade)
    : m_pStrip(strip), m_pRootFacade(rootFacade) {}

int CDropWebListWindow::HeightFor(int rows) {
    // Example: 3 rows give 3 × 25 + 29 = 104 pixels, 7 rows give 204, and 8 or more stay at 204; a
    // negative count is taken as 0, giving 29.
    return rows <= kMaxShortRows ? std::max(rows, 0) * kRowHeight + kFrameHeight : kTallHeight;
}

CMenuUI* CDropWebListWindow::List() {
    CControlUI* list = m_pm.FindControl(L"webmenulist");
    return list ? static_cast<CMenuUI*>(list->GetInterface(DUI_CTR_MENU)) : nullptr;
}

void CDropWebListWindow::AddRow(const std::wstring& text, CControlUI* item) {
    CMenuUI* list = List();
    if (!list) {
        return;
    }
    // The first row parses the row skin file; later rows reuse the markup the builder already
    // holds.
    CControlUI* content =
        m_rowBuilder.GetMarkup()->IsValid() ? m_rowBuilder.Create() : m_rowBuilder.Create(kRowSkin);
    if (!content) {
        VESK_LOG(err, "Tolvane", "drop list: the row skin could not be built");
        return;
    }
    auto* row = new CMenuElementUI();
    row->SetName(L"webitem");
    row->SetFixedHeight(kRowHeight);
    // The row's tag carries the strip's item, which LiveTab reads back for every action on the
    // row.
    row->SetTag(reinterpret_cast<UINT_PTR>(item));
    row->Add(content);
    if (CControlUI* name = SubControl(row, L"webname")) {
        name->SetText(text.c_str());
        name->SetToolTip(text.c_str());
    }
    if (CControlUI* close = SubControl(row, L"webbtnclose")) {
        // The close box's tag points at its own row, so Notify can pass the row to CloseRowTab.
        close->SetTag(reinterpret_cast<UINT_PTR>(row));
        // The kept tab is never closed from here.
        close->SetVisible(item != m_pKeptTab);
    }
    list->Add(row);
}

void CDropWebListWindow::ShowAt(int x, int y, int width, int height) {
    if (CMenuUI* list = List()) {
        if (CScrollBarUI* bar = list->GetVerticalScrollBar()) {
            // The scroll bar loses both arrow buttons and is narrowed to 10 pixels.
            bar->SetShowButton1(false);
            bar->SetShowButton2(false);
            bar->SetFixedWidth(kScrollBarWidth);
        }
    }
    SetForegroundWindow(m_hWnd);
    // MoveWindow places the window, then SetWindowPos raises it above every window and shows it.
    MoveWindow(m_hWnd, x, y, width, height, TRUE);
    SetWindowPos(m_hWnd, HWND_TOPMOST, x, y, width, height, SWP_SHOWWINDOW);
}

void CDropWebListWindow::Notify(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    const std::wstring name = sender ? sender->GetName().GetData() : L"";
    if (msg.sType == DUI_MSGTYPE_SETFOCUS || msg.sType == DUI_MSGTYPE_KILLFOCUS) {
        if (name == L"allclose" || name == L"webitem") {
            Highlight(sender, msg.sType == DUI_MSGTYPE_SETFOCUS);
        }
    } else if (msg.sType == DUI_MSGTYPE_CLICK && name == L"webbtnclose") {
        CloseRowTab(reinterpret_cast<CControlUI*>(sender->GetTag()));
    } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && name == L"webitem") {
        ShowTab(sender);
    } else if (msg.sType == DUI_MSGTYPE_ITEMCLICK && name == L"allclose") {
        CloseAllTabs();
    }
    // Every message, whether or not it was handled above, still goes on to the menu window's own
    // handling.
    CMenuWnd::Notify(msg);
}

void CDropWebListWindow::Highlight(CControlUI* row, bool hot) {
    const DWORD color = hot ? kHotTextColor : kTextColor;
    if (row->GetName() == L"allclose") {
        if (CControlUI* icon = SubControl(row, L"menuico")) {
            // The Close All icon gets the same picture whether hot or not; only the label's colour
            // changes.
            icon->SetBkImage(kCloseAllPicture);
        }
        if (CLabelUI* label = AsLabel(SubControl(row, L"menulb"))) {
            label->SetTextColor(color);
        }
    } else if (CLabelUI* label = AsLabel(SubControl(row, L"webname"))) {
        label->SetTextColor(color);
    }
}

CControlUI* CDropWebListWindow::LiveTab(CControlUI* row) const {
    CControlUI* item = row ? reinterpret_cast<CControlUI*>(row->GetTag()) : nullptr;
    // GetItemIndex is negative for an item no longer in the strip, so a row left over from a
    // closed tab yields null.
    return item && m_pStrip && m_pStrip->GetItemIndex(item) >= 0 ? item : nullptr;
}

void CDropWebListWindow::ShowTab(CControlUI* row) {
    CControlUI* chosen = LiveTab(row);
    if (!chosen) {
        return;
    }
    // The chosen tab takes the place of the last tab the strip shows, which moves to the chosen one's.
    const int count = m_pStrip->GetCount();
    // room counts the home tab plus the further tabs that fit. Example: a 685-pixel strip gives
    // (685 − 97) / 147 + 1 = 5, so with 8 tabs lastShown is 4; a chosen tab at 6 moves to 4, and
    // the tab that was at 4 moves to 6.
    const int room = (m_pStrip->GetFixedWidth() - kHomeTabWidth) / kTabWidth + 1;
    const int lastShown = std::min(count, room) - 1;
    const int chosenIndex = m_pStrip->GetItemIndex(chosen);
    if (lastShown >= 0 && chosenIndex > lastShown) {
        CControlUI* last = m_pStrip->GetItemAt(lastShown);
        m_pStrip->SetItemIndex(chosen, lastShown);
        m_pStrip->SetItemIndex(last, chosenIndex);
    }
    if (COptionUI* option = OptionOf(chosen)) {
        option->Selected(true, true);
    }
    CPaintManagerUI* main = m_pStrip->GetManager();
    // The page container is looked up through the strip's paint manager, since this list has a
    // paint manager of its own.
    CControlUI* pagesControl = main ? main->FindControl(L"tabcontainer") : nullptr;
    auto* pages =
        pagesControl ? static_cast<CTabLayoutUI*>(pagesControl->GetInterface(DUI_CTR_TABLAYOUT)) : nullptr;
    WebTabInfo* info = InfoOf(chosen);
    if (pages && info && info->pPage) {
        pages->SelectItem(info->pPage);
    }
}

void CDropWebListWindow::CloseRowTab(CControlUI* row) {
    CControlUI* item = LiveTab(row);
    CMenuUI* list = List();
    // Also does nothing for the kept tab, or for a row the list no longer holds.
    if (!item || item == m_pKeptTab || !list || list->GetItemIndex(row) < 0) {
        return;
    }
    m_pStrip->CloseTab(item);
    // The row holds the close box whose click is being handled: it leaves the list now and is deleted
    // once the event is over.
    list->Remove(row, true);
    m_pm.AddDelayedCleanup(row);
    int rows = 0;
    // Only "webitem" rows count; the "allclose" row stays and is not a tab row.
    for (int i = 0; i < list->GetCount(); ++i) {
        rows += list->GetItemAt(i)->GetName() == L"webitem" ? 1 : 0;
    }
    if (rows == 0) {
        Close(IDOK);
        return;
    }
    RECT rect{};
    GetWindowRect(m_hWnd, &rect);
    SetForegroundWindow(m_hWnd);
    // Keeps the left, top and width, and shrinks the height to fit the rows left.
    SetWindowPos(m_hWnd, HWND_TOPMOST, rect.left, rect.top, rect.right - rect.left, HeightFor(rows),
                 SWP_SHOWWINDOW);
}

void CDropWebListWindow::CloseAllTabs() {
    if (!m_pStrip) {
        return;
    }
    // Walks from the end down to index 1, so closing never shifts the indices still to visit; the
    // first tab at index 0 and the kept tab are left.
    for (int i = m_pStrip->GetCount() - 1; i >= 1; --i) {
        CControlUI* item = m_pStrip->GetItemAt(i);
        if (item && item != m_pKeptTab) {
            m_pStrip->CloseTab(item);
        }
    }
    m_pStrip->SelectTab(0);
    WebTabInfo* first = InfoOf(m_pStrip->GetItemAt(0));
    auto* host = m_pRootFacade ? static_cast<CBrowserHost*>(
                                     m_pRootFacade->GetModule(static_cast<int>(ModuleNumber::kSharedSession)))
                               : nullptr;
    // The session module focuses the first tab's browser, and takes that tab's login id only when
    // it has a browser window.
    if (host && first) {
        host->FocusBrowser(first->nBrowserId);
        if (host->GetBrowserWindow()) {
            host->SetCurrentLoginId(first->strLoginId);
        }
    }
    if (CPaintManagerUI* main = m_pStrip->GetManager()) {
        // Posted, not sent, so the main window handles it after this notification has returned.
        PostMessageW(main->GetPaintWindow(), WM_WEB_TAB_CLOSED, 0, 0);
    }
}
