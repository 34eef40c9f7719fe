#pragma once
// Browser::CommonTabWindow: the one window ordinary pages open in outside the main window, each page with a
// browser of its own in a page of the window's page container ("tabcontainer", one page shown at a time,
// the newest in front) below a head with back, forward and reload buttons and the title of the page in
// front. Play pages never become pages here: they go to the game-window manager.
// CommonTabWindowManager makes the window and adds later pages to it. The window closes itself once its
// last browser is gone.
//
// UI thread only; reference counted as every sub-window (SubWindow.h).

#include <map>
#include <string>

#include "client/subwindow/SubWindow.h"

namespace Browser {

class CommonTabWindow : public SubWindow {
public:
    static constexpr wchar_t kClassName[] = L"CommonTabWindow";
    static constexpr wchar_t kSkinFile[] = L"SkinXml\\SubWindow\\CommonTabWindow.xml";
    static constexpr wchar_t kPageSkinFile[] = L"SkinXml\\SubWindow\\SubWinTabItem.xml";

    explicit CommonTabWindow(CFacadeBase* rootFacade);

    // Opens `url` in a new page with a browser of its own, for the account of `loginId` and `cookie` (each
    // replaces the window's own when not empty). Only http and https addresses; a play page goes to the
    // game-window manager instead (and is remembered as the last game played), making no page.
    void AddTab(const std::wstring& url, const std::wstring& loginId, const std::wstring& cookie);
    // How many pages (browsers shown) the window has.
    int GetPageCount() const;

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    DuiLib::CDuiString GetSkinFile() override { return kSkinFile; }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override;
    // Back and forward are enabled exactly when the browser that reported can go there.
    void OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                           bool canGoForward) override;
    // Back, forward and reload act on the page in front; then the common clicks.
    void OnClick(DuiLib::TNotifyUI& msg) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;

protected:
    void CreateBrowserWindow() override;

private:
    DuiLib::CTabLayoutUI* m_pPages = nullptr;
    DuiLib::CLabelUI* m_pTitleLabel = nullptr;
    DuiLib::CControlUI* m_pBackButton = nullptr;
    DuiLib::CControlUI* m_pForwardButton = nullptr;
    DuiLib::CDialogBuilder m_pageBuilder;
    // Each browser's page in the page container (owned by the container).
    std::map<int, DuiLib::CControlUI*> m_pages;
};

}  // namespace Browser
