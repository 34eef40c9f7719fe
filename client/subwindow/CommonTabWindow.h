#pragma once
// Browser::CommonTabWindow: the one window ordinary pages open in outside the main window, one tab per page:
// the tab strip "tabbarcontainer" (CSubWinTabBar) in the head row beside the back, forward and reload
// buttons, and the page container "tabcontainer" (CSubWinTabItem) showing the selected tab's browser. Each
// tab keeps the account it was opened for; selecting it makes that account the window's and writes its
// login cookies again. Play pages never become tabs: they go to the game-window manager.
// CommonTabWindowManager makes the window and adds later pages to it. Closing the last tab (or its page
// closing itself) closes the window.
//
// UI thread only; reference counted as every sub-window (SubWindow.h).

#include <deque>
#include <map>
#include <string>

#include "client/subwindow/SubWinTabBar.h"
#include "client/subwindow/SubWindow.h"

namespace Browser {

class CommonTabWindow : public SubWindow {
public:
    static constexpr wchar_t kClassName[] = L"CommonTabWindow";
    static constexpr wchar_t kSkinFile[] = L"SkinXml\\SubWindow\\CommonTabWindow.xml";

    explicit CommonTabWindow(CFacadeBase* rootFacade);

    // Opens `url` in a new tab with a browser of its own, for the account of `loginId` and `cookie` (each
    // replaces the window's own when not empty). Only http and https addresses; a play page goes to the
    // game-window manager instead (and is remembered as the last game played), making no tab.
    void AddTab(const std::wstring& url, const std::wstring& loginId, const std::wstring& cookie);
    // How many tabs the window has.
    int GetPageCount() const;
    // The tab strip, once the window has its controls.
    CSubWinTabBar* GetTabBar() const { return m_pTabBar; }

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    DuiLib::CDuiString GetSkinFile() override { return kSkinFile; }
    DuiLib::CControlUI* CreateControl(LPCTSTR className) override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override;
    // Back and forward are enabled exactly when the browser that reported can go there.
    void OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                           bool canGoForward) override;
    // Tab close buttons, back, forward and reload of the selected tab; then the common clicks.
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    // Ctrl+W closes the selected tab (the window with its last), whether the head row or a page that gave
    // the key back has the keyboard; Escape leaves the window open, as in every sub-window.
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    void OnKeyNotTaken(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) override;

protected:
    void CreateBrowserWindow() override;

private:
    void OnTabSelected(DuiLib::CControlUI* option);
    // Closes the tab of that strip item (its browser is asked to close).
    void CloseTab(DuiLib::CContainerUI* item);
    // Runs the window's own key for a press; false when the key is not one of them.
    bool RunCloseKey(int virtualKey, bool control, bool alt);

    CSubWinTabBar* m_pTabBar = nullptr;
    CSubWinTabItem* m_pPages = nullptr;
    DuiLib::CControlUI* m_pBackButton = nullptr;
    DuiLib::CControlUI* m_pForwardButton = nullptr;
    // Each open tab's item in the strip, by its browser's id (owned by the strip).
    std::map<int, DuiLib::CContainerUI*> m_items;
    // What each tab asked for but not yet made keeps, in the order asked: the browsers report themselves
    // created in the same order.
    struct PendingTab {
        std::wstring url;
        std::wstring loginId;
        std::wstring cookie;
    };
    std::deque<PendingTab> m_pendingTabs;
};

}  // namespace Browser
