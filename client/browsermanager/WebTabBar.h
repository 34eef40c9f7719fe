#pragma once
// The main window's web tabs: CWebTabBar ("tabbarcontainer"), the strip of tab items, and CWebTab
// ("tabcontainer"), the page switcher that shows one page per tab. Each tab item is built from
// "SkinXml\GamesMainWindow\WebBarItem.xml" (option "moption", close box "bclosebtn") and carries a
// WebTabInfo as its tag; each page holds a "browserui" area with a CWindowUI "windowui" into which the
// tab's embedded browser window is placed once the browser exists.
//
// Browser ids are the engine's, counted across the whole process, and a browser is made asynchronously.
// So a tab does not guess its browser's id: a tab whose browser was asked for waits (browser id 0) until
// the next browser of the main window's browser window is announced to AttachBrowserWindow, in the order
// the browsers were asked for. Every browser of that browser window is made for a tab.
//
// The strip owns every WebTabInfo of its items. UI thread only (the main window's).

#include <deque>
#include <string>

#include "commlib/FacadeBase.h"
#include "platform/cef/CefBrowser.h"
#include "platform/duilib/UIlib.h"
#include "utilitylib/WebDataSend.h"

// Posted (wParam 0, lParam 0) to the main window after a tab was closed.
#ifndef WM_WEB_TAB_CLOSED
#define WM_WEB_TAB_CLOSED (WM_USER + 109)
#endif

// The record of one web tab.
struct WebTabInfo {
    std::wstring strLoginId;              // the account the tab is shown for
    DWORD dwProcessId = 0;                // of the process hosting the tab's browser window
    HWND hBrowserWnd = nullptr;           // the tab's browser window; null until attached
    std::wstring strCookie;               // that account's login cookie JSON
    std::wstring strUrl;                  // the address the tab was opened with
    std::wstring strKind;                 // "WEB" for added tabs; the home tab's title for the home tab
    int nBrowserId = 0;                   // the engine's id of the tab's browser; 0 while it is awaited
    std::wstring strBrowserType;          // "GOOGLE": an embedded browser
    DuiLib::CControlUI* pPage = nullptr;  // the tab's page in the page switcher (not owned)
};

// The browser type of every tab the client makes.
inline constexpr wchar_t kBrowserTypeGoogle[] = L"GOOGLE";

// Whether `url` is a game's play page of the web site or one of its language sites: it begins with the
// origin of "SiteUrl", "SiteUrlDe" or "SiteUrlFr" (deployment settings) followed by "/play/?game=",
// compared without case. False when the settings cannot be read. Any thread.
bool IsPlayPageUrl(const std::wstring& url);

// The page switcher: a tab layout with the main window's paint manager and a builder whose parsed page
// markup the main window reuses for new pages.
class CWebTab : public DuiLib::CTabLayoutUI {
public:
    explicit CWebTab(DuiLib::CPaintManagerUI* manager);
    LPCTSTR GetClass() const override;  // "WebTabUI"
    DuiLib::CDialogBuilder& GetBuilder() { return m_builder; }

private:
    DuiLib::CPaintManagerUI* m_pPaintManager;
    DuiLib::CDialogBuilder m_builder;
    int m_nReserved = 0;
};

class CWebTabBar : public DuiLib::CHorizontalLayoutUI {
public:
    // Both are the main window's and outlive the strip (not owned).
    CWebTabBar(CFacadeBase* rootFacade, DuiLib::CPaintManagerUI* manager);
    // Deletes the WebTabInfo of every item still in the strip.
    ~CWebTabBar() override;
    CWebTabBar(const CWebTabBar&) = delete;
    CWebTabBar& operator=(const CWebTabBar&) = delete;

    LPCTSTR GetClass() const override;  // "WebTabBarUI"

    // The home tab (97 pixels, no close box), selected and current, its text `title`. Only with a login
    // facade does it get its record (the facade's login id, kind = title) and join the strip; it then
    // awaits the browser the main window asks for next.
    void AddHomeTab(DuiLib::CControlUI* page, const std::wstring& browserType, const std::wstring& title);
    // A tab right after the home tab, selected and current, titled `title` (or the address), with its close
    // box; its browser is asked for at once through the session record (module 9), with the login cookie,
    // in `owner` and the default request context. `browserId` and `requestContext` are not used: the tab
    // takes the id of the browser made for it.
    void AddTab(DuiLib::CControlUI* page, const std::wstring& url, const std::wstring& loginId,
                const std::wstring& cookie, HWND owner, const std::wstring& title,
                const std::wstring& browserType, int browserId, CefRefPtr<CefRequestContext> requestContext);
    // Lets a record whose browser the caller asks for next wait for it, as the two operations above do.
    void AwaitBrowser(WebTabInfo* info);
    // A browser of the main window was made (record: browser id as decimal text, process, window, type):
    // the tab of that id, or the tab that waited longest, takes it and places its window into the page's
    // "windowui". A browser whose tab was closed before it came is closed.
    void AttachBrowserWindow(const WebDataRecord& record);
    // A non-empty title shows as "title | login id" on the tabs of that browser id; the current tab's login
    // id becomes the session record's current one.
    void UpdateTabTitle(const WebDataRecord& record);
    // The main window's "selectchanged" of a tab option: that tab becomes current and its page is shown, and
    // "gametool" with it exactly when the page shows a play page now.
    void OnTabNotify(DuiLib::TNotifyUI& msg);
    void SelectTab(int index);
    // Closes the tab of that item (its close box's tag) and its browser; the home tab is selected when the
    // closed one was. Posts WM_WEB_TAB_CLOSED to the main window.
    void CloseTab(DuiLib::CControlUI* item);
    // The current tab's browser id when its browser type is `browserType`; 0 otherwise.
    int GetCurrentBrowserId(const std::wstring& browserType) const;
    bool GetCurrentTabUrl(std::wstring& url) const;
    // Writes the current tab's login cookies again and reloads its browser.
    void RefreshCurrentTab();
    void ToggleCurrentTabMute();
    // How many tabs do not fit the strip's fixed width (the home tab's 97 pixels and 147 per other tab).
    int GetHiddenTabCount() const;

private:
    DuiLib::CControlUI* MakeItem();
    static WebTabInfo* InfoOf(DuiLib::CControlUI* item);
    static DuiLib::COptionUI* OptionOf(DuiLib::CControlUI* item);
    DuiLib::CTabLayoutUI* PageSwitcher() const;
    // The current tab's browser, or null.
    CefRefPtr<CefBrowser> CurrentBrowser() const;
    // The address the tab's page shows now (its browser's: a page goes on to others), else the one the tab
    // was opened with.
    std::wstring PageUrlOf(const WebTabInfo& info) const;
    CefRefPtr<CefBrowser> FindBrowser(int browserId) const;
    // Takes the item's record out of the queue of tabs awaiting a browser.
    void ForgetAwaited(WebTabInfo* info);

    CFacadeBase* m_pRootFacade;
    DuiLib::CPaintManagerUI* m_pPaintManager;
    DuiLib::CControlUI* m_pCurrentItem = nullptr;
    DuiLib::CDialogBuilder m_itemBuilder;
    DuiLib::COptionUI* m_pHomeOption = nullptr;
    // Records whose browser was asked for, oldest first; null where the tab was closed before its browser
    // came (that browser is closed when it comes).
    std::deque<WebTabInfo*> m_awaitingBrowser;
};
