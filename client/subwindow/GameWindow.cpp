#include "client/subwindow/GameWindow.h"

#include "utilitylib/Logger.h"

namespace Browser {

GameWindow::GameWindow(CFacadeBase* rootFacade) : SubWindow(rootFacade) {}

void GameWindow::CreateBrowserWindow() {
    m_pTitleLabel = dynamic_cast<DuiLib::CLabelUI*>(FindNamedControl(L"headTitleLabel"));
    m_pOpenVoiceButton = FindNamedControl(L"openvoicebtn");
    m_pCloseVoiceButton = FindNamedControl(L"closevoicebtn");
    SubWindow::CreateBrowserWindow();
}

void GameWindow::SetAudioMuted(bool muted) {
    VESK_LOG(debug, "SUB_WIN", "SetAudoiMuted: {}", muted);
    CefRefPtr<CefBrowser> browser = GetBrowser();
    if (!browser) {
        return;
    }
    browser->GetHost()->SetAudioMuted(muted);
    if (m_pOpenVoiceButton) {
        m_pOpenVoiceButton->SetVisible(!muted);
    }
    if (m_pCloseVoiceButton) {
        m_pCloseVoiceButton->SetVisible(muted);
    }
    m_bMuted = muted;
}

void GameWindow::OnClick(DuiLib::TNotifyUI& msg) {
    const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName()) : std::wstring();
    if (name == L"openvoicebtn") {
        SetAudioMuted(true);
    } else if (name == L"closevoicebtn") {
        SetAudioMuted(false);
    } else if (name == L"webupdatebtn") {
        if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
            browser->Reload();
        }
    }
    SubWindow::OnClick(msg);
}

void GameWindow::OnSetTitle(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& title) {
    if (title.empty() || !m_pTitleLabel) {
        return;
    }
    m_pTitleLabel->SetText((title + L" | " + GetLoginId()).c_str());
}

void GameWindow::OnNewTab(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& url) {
    if (url.empty()) {
        return;
    }
    // A window the game opens belongs to the game's account.
    CommonTabWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                       url, GetLoginId(), GetLoginCookie());
}

}  // namespace Browser
