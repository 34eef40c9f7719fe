#pragma once
// The shared session record (module 9 of the facade tree): the main window's browser window, through which
// the main window, its tab strip, the page bridge and the sub-windows create browsers in the main window,
// load pages and focus a browser; and the login id and login cookie JSON of the tab or window in front.
// Also the writing of a user's login cookies into the browser's cookie store.
//
// Thread: the engine's UI thread (window procedures and browser callbacks). Nothing blocks.

#include <string>

#include "commlib/FacadeBase.h"
#include "platform/cef/CefBrowser.h"
#include "platform/winapi/WinTypes.h"

namespace Browser {
class BrowserWindow;
}

class CBrowserHost {
public:
    // `owner` is the root facade, not owned.
    explicit CBrowserHost(CFacadeBase* owner);
    CBrowserHost(const CBrowserHost&) = delete;
    CBrowserHost& operator=(const CBrowserHost&) = delete;

    void SetInstance(HINSTANCE instance) { m_instance = instance; }
    HINSTANCE GetInstance() const { return m_instance; }
    // The main window's browser window (not owned); null until the main window made it, and again once the
    // main window let it go. While it is null every operation below does nothing.
    void SetBrowserWindow(Browser::BrowserWindow* browserWindow) { m_browserWindow = browserWindow; }
    Browser::BrowserWindow* GetBrowserWindow() const { return m_browserWindow; }

    // Writes the login cookies, then asks for a browser in `hostWindow` below its title area and tab strip.
    void CreateBrowser(HWND hostWindow, const std::wstring& url, const CefBrowserSettings& settings,
                       CefRefPtr<CefRequestContext> requestContext, const std::wstring& loginCookieJson);
    // The same with the client's default browser settings.
    void CreateTabBrowser(const std::wstring& url, HWND hostWindow, const std::wstring& loginCookieJson,
                          CefRefPtr<CefRequestContext> requestContext);
    // Loads the address in the main frame of the browser with that id (an id below 1: the main browser).
    void LoadUrl(const std::wstring& url, int browserId);
    void FocusBrowser(int browserId);

    void SetCurrentLoginId(const std::wstring& loginId);
    void SetCurrentCookie(const std::wstring& loginCookieJson);
    // Copy the stored text out; `out` is left as it is without a browser window.
    void GetCurrentLoginId(std::wstring& out) const;
    void GetCurrentCookie(std::wstring& out) const;

    // Where a browser goes in a host window with that client rectangle: 3 pixels free at the left, right and
    // bottom and 105 at the top; never a negative size.
    static RECT BrowserRect(const RECT& clientRect);

private:
    HINSTANCE m_instance = nullptr;
    CFacadeBase* m_owner;
    Browser::BrowserWindow* m_browserWindow = nullptr;
    std::wstring m_currentLoginId;
    std::wstring m_currentCookie;
};

// Writes the login cookies of a login cookie JSON object (its text members "vesk_uid", "vesk_nid",
// "vesk_name", "vesk_openid", "vesk_open_flag", "vesk_user_img", "vesk_auth", "vesk_login_id", "in_client",
// "vesk_account" and "lg", null members skipped) and "is_new_client" = "1" into the browser's cookie
// store, for the web site of the deployment settings ("SiteUrl": the https origin of its host without a
// leading "www.", whatever `url` is). The cookies live in memory only (no expiry): they are written again
// before each browser's load. Invalid or empty JSON writes nothing; a member that is neither text nor a
// boolean ends the writing there. Values are never logged. The writes land before any load asked for
// later; the function does not wait for them. Any thread.
void InjectLoginCookies(const std::wstring& url, const std::wstring& loginCookieJson);
