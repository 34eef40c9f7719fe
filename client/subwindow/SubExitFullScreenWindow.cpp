/*
 * Implements the floating exit-full-screen button: the skin comes from one fixed path with no
 * folder, and a click on "exitfullbtn" sends the full-screen toggle to the owner window and then
 * hides the button. Losing the keyboard focus hides it as well. Every notification and custom
 * message still reaches the base class.
 */
#include "client/subwindow/SubExitFullScreenWindow.h"

#include "messagebox/MessageBoxDefine.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

CSubExitFullScreenWindow::CSubExitFullScreenWindow(CFacadeBase* facade) : m_pFacade(facade) {}

DuiLib::CDuiString CSubExitFullScreenWindow::GetSkinFolder() {
    return L"";
}

DuiLib::CDuiString CSubExitFullScreenWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\ExitFullScreenWindow.xml";
}

LPCTSTR CSubExitFullScreenWindow::GetWindowClassName() const {
    return kClassName;
}

void CSubExitFullScreenWindow::Notify(DuiLib::TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender && msg.pSender->GetName() == L"exitfullbtn") {
        // Sent, not posted: the game window has left full screen before the button hides.
        ::SendMessageW(::GetWindow(m_hWnd, GW_OWNER), WM_TOGGLE_FULL_SCREEN, 0, 0);
        ShowWindow(false);
    }
    WindowImplBase::Notify(msg);
}

LRESULT CSubExitFullScreenWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                      BOOL& bHandled) {
    // Any focus loss hides the button, so clicking elsewhere dismisses it without toggling full
    // screen.
    if (message == WM_KILLFOCUS) {
        ShowWindow(false);
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}
