#pragma once
// Browser::GameWindow: one web game (a play page of the web site) for one account, in a sub-window of its
// own with the game tool bar of its skin. GameWindowManager makes it, one per pair of page address and login
// id. It shows the page's title with the account, reloads the game, switches its sound (remembered per user
// and game in "MutedGameIds"), runs the user's short-cuts (also those released while the page has the
// keyboard), goes borderless full screen with a floating exit button, opens the sub-account window and a
// second game window for the sub-account chosen there, and offers the cache cleaner. A page that asks for a
// new window opens it as a tab of the common-tab window for the game's account.
//
// UI thread only; reference counted as every sub-window (SubWindow.h).

#include <memory>
#include <set>
#include <string>

#include "client/subwindow/SubExitFullScreenWindow.h"
#include "client/subwindow/SubWindow.h"
#include "client/subwindow/SubWindowManager.h"
#include "platform/winapi/WindowGeometry.h"

class CUsersFacade;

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
    // SetAudioMuted, and the choice kept in the user's "MutedGameIds" for the next window of this game.
    void SaveAudioMuted(bool muted);
    bool IsAudioMuted() const { return m_bMuted; }
    bool IsFullScreen() const { return m_bFullScreen; }
    const std::wstring& GetGameId() const { return m_strGameId; }
    // The exit button of full screen, once made (owned by this window).
    CSubExitFullScreenWindow* GetExitFullScreenWindow() const { return m_pExitFullScreen.get(); }

    // "BossKey" minimises, "RefreshKey" reloads, "SoundKey" switches the sound (saved), "FullScreenKey"
    // switches full screen; other names do nothing.
    void KeyOperate(const std::wstring& operation) override;
    // Reports the game page's end to the login facade, then closes.
    void Close(bool force = false) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    DuiLib::CDuiString GetSkinFile() override { return kSkinFile; }
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;

    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;

    // The query parameter `key` of an address (the text after the first '?' up to a '#'; a key given twice
    // keeps its last value); empty without one.
    static std::wstring QueryParameter(const std::wstring& url, const std::wstring& key);
    // "MutedGameIds" as a set: pieces between commas, spaces removed, empty pieces dropped.
    static std::set<std::wstring> ParseMutedGameIds(const std::wstring& text);
    // The set written back: ids of digits by value, then the others in text order, joined by ",".
    static std::wstring JoinMutedGameIds(const std::set<std::wstring>& ids);
    // Keeps whether `gameId`'s pages are muted in the signed-in user's "MutedGameIds", where every window
    // that shows the game finds it; nothing without a user or a game id.
    static void RememberGameMuted(CUsersFacade* users, const std::wstring& gameId, bool muted);

protected:
    void CreateBrowserWindow() override;

private:
    void ToggleFullScreen();
    void ShowExitFullScreen();
    void OnAccountData(const std::wstring& url, const std::wstring& loginId);
    void ClearCache();

    GameWindowDelegate* m_pGameWindowDelegate = nullptr;
    std::unique_ptr<CSubExitFullScreenWindow> m_pExitFullScreen;
    DuiLib::CControlUI* m_pFullScreenHead = nullptr;
    DuiLib::CLabelUI* m_pTitleLabel = nullptr;
    DuiLib::CControlUI* m_pOpenVoiceButton = nullptr;
    DuiLib::CControlUI* m_pCloseVoiceButton = nullptr;
    DuiLib::CControlUI* m_pFullScreenButton = nullptr;
    DuiLib::CControlUI* m_pExitFullButton = nullptr;
    bool m_bMuted = false;
    std::wstring m_strGameId;
    bool m_bFullScreen = false;
    WINDOWPLACEMENT m_savedPlacement{};
};

}  // namespace Browser
