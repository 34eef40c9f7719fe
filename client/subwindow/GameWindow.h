#pragma once
// Browser::GameWindow: one web game (a play page of the web site) for one account, in a sub-window of its
// own with the game tool bar of its skin. GameWindowManager makes it, one per pair of page address and login
// id. Here it shows the page's title with the account, reloads the game and switches its sound; a page that
// asks for a new window opens it as a tab of the common-tab window for the game's account.
//
// UI thread only; reference counted as every sub-window (SubWindow.h).

#include <string>

#include "client/subwindow/SubWindow.h"
#include "client/subwindow/SubWindowManager.h"

namespace Browser {

class GameWindow : public SubWindow {
public:
    using GameWindowDelegate = Browser::GameWindowDelegate;

    static constexpr wchar_t kClassName[] = L"GameWindow";
    static constexpr wchar_t kSkinFile[] = L"SkinXml\\SubWindow\\GameWindow.xml";

    explicit GameWindow(CFacadeBase* rootFacade);

    // The manager that made the window (not owned); set before Init.
    void SetGameWindowDelegate(GameWindowDelegate* delegate) { m_pGameWindowDelegate = delegate; }
    GameWindowDelegate* GetGameWindowDelegate() const { return m_pGameWindowDelegate; }
    // The sound of the game's page: the browser's mute and the tool bar's two sound buttons follow it.
    void SetAudioMuted(bool muted);
    bool IsAudioMuted() const { return m_bMuted; }

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    DuiLib::CDuiString GetSkinFile() override { return kSkinFile; }
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;

protected:
    void CreateBrowserWindow() override;

private:
    GameWindowDelegate* m_pGameWindowDelegate = nullptr;
    DuiLib::CLabelUI* m_pTitleLabel = nullptr;
    DuiLib::CControlUI* m_pOpenVoiceButton = nullptr;
    DuiLib::CControlUI* m_pCloseVoiceButton = nullptr;
    bool m_bMuted = false;
};

}  // namespace Browser
