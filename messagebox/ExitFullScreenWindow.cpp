/*
 * A floating button that leaves full-screen mode. A click sends WM_TOGGLE_FULL_SCREEN to the
 * window's parent and then hides the button. Losing keyboard focus also hides it.
 */
#include "messagebox/ExitFullScreenWindow.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {
constexpr wchar_t kClassName[] = L"CExitFullScreenWindow";
}  // namespace

CExitFullScreenWindow::CExitFullScreenWindow(CFacadeBase* facade) : m_pFacade(facade) {}

CExitFullScreenWindow::~CExitFullScreenWindow() = default;

CDuiString CExitFullScreenWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\ExitFullScreenWindow.xml";
}

LPCTSTR CExitFullScreenWindow::GetWindowClassName() const {
    return kClassName;
}

void CExitFullScreenWindow::InitWindow() {}

void CExitFullScreenWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr &&
        msg.pSender->GetName() == L"exitfullbtn") {
        ::SendMessageW(::GetParent(m_hWnd), WM_TOGGLE_FULL_SCREEN, 0, 0);
        ShowWindow(false);
    }
    // The exitfullbtn click is also forwarded to the base class.
    WindowImplBase::Notify(msg);
}

LRESULT CExitFullScreenWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                   BOOL& bHandled) {
    // Hides the button but does not set bHandled, so WM_KILLFOCUS still goes on to the base
    // handler.
    if (message == WM_KILLFOCUS) {
        ShowWindow(false);
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}
