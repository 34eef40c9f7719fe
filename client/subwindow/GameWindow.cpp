#include "client/subwindow/GameWindow.h"

#include <algorithm>

#include "platform/duilib/UIRender.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/Logger.h"

namespace Browser {

namespace {

// Room for the text's last pixels beside its measured width.
constexpr int kTitleSlack = 4;

}  // namespace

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
    const std::wstring text = title + L" | " + GetLoginId();
    m_pTitleLabel->SetText(text.c_str());
    // The row's tools follow the title: the label is as wide as its text, up to a third of the window.
    RECT client{0, 0, 0, 0};
    GetClientRect(m_hWnd, &client);
    const SIZE size = DuiLib::CRenderEngine::GetTextSize(&m_pm, text.c_str(), m_pTitleLabel->GetFont());
    m_pTitleLabel->SetFixedWidth(std::min<int>(size.cx + kTitleSlack, (client.right - client.left) / 3));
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
