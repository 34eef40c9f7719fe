#pragma once
// The page-to-client bridge: what the platform's pages ask of the client through "cefQuery". Four command
// texts known by their prefix (open an address outside the client with the account's auth, re-login, log
// out, refresh the user information) and JSON requests with a "type" (open the payment window or a page in
// the common-tab window, open an address outside the client, show or start a game, download a resource,
// open the platform store or a client page). Most of them become messages posted to the main window.
//
// The bridge acts for the platform's own pages only: a query is taken when the address the engine records
// for the frame that asked (never a text of the page) has the origin of one of the deployment's sites or of
// the login cookies' site. Any other sender (another site, a foreign frame inside a platform page, data:,
// about:blank) gets the router's failure and nothing is done. The system opener gets only http and https
// addresses, and the auth goes only to the platform's own origins.
//
// UI thread (the router calls OnQuery there). One handler per client handler, made with its first browser.

#include <memory>
#include <string>

#include "commlib/FacadeBase.h"
#include "platform/cef/CefMessageRouter.h"
#include "platform/winapi/WinTypes.h"

// The main window's messages the bridge posts (the main window's own catalogue has the same numbers).
#ifndef WM_RESTART_CLIENT
#define WM_RESTART_CLIENT (WM_USER + 103)
#endif
#ifndef WM_LOGOUT_PROMPT
#define WM_LOGOUT_PROMPT (WM_USER + 123)
#endif
#ifndef WM_REQUEST_USER_INFO
#define WM_REQUEST_USER_INFO (WM_USER + 125)
#endif
#ifndef WM_START_CLIENT_GAME
#define WM_START_CLIENT_GAME (WM_USER + 146)
#endif
#ifndef WM_TO_CLIENT_GAME_DETAIL
#define WM_TO_CLIENT_GAME_DETAIL (WM_USER + 147)
#endif
#ifndef WM_TO_PAID_GAME_DETAIL
#define WM_TO_PAID_GAME_DETAIL (WM_USER + 151)
#endif
#ifndef WM_DOWNLOAD_RESOURCE
#define WM_DOWNLOAD_RESOURCE (WM_USER + 152)
#endif
#ifndef WM_TO_PLATFORM_STORE
#define WM_TO_PLATFORM_STORE (WM_USER + 156)
#endif
#ifndef WM_OPEN_CLIENT_PAGE
#define WM_OPEN_CLIENT_PAGE (WM_USER + 160)
#endif

namespace Browser::ClientRunner::Binding {

class BindingHandler : public CefMessageRouterBrowserSide::Handler {
public:
    // `mainWindow` receives the posted messages; `rootFacade` (not owned) gives the login facade and the
    // session record.
    BindingHandler(HWND mainWindow, CFacadeBase* rootFacade);

    // True when the request was taken. Only "vesk_msg_open_url" is answered (Success with the address it
    // opened, reversed); the others are left unanswered.
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, std::int64_t queryId,
                 const CefString& request, bool persistent, CefRefPtr<Callback> callback) override;
    // The JSON requests. May throw std::exception for a member of the wrong type (OnQuery catches it).
    bool HandleJsonMsg(const std::string& request, CefRefPtr<Callback> callback);

private:
    bool OpenUrlWithAuth(const std::string& url, CefRefPtr<Callback> callback);

    HWND m_hMainWnd;
    CFacadeBase* m_pRootFacade;
};

// The origin ("scheme://host:port", scheme and host in lower case, the scheme's default port written too)
// of an absolute http or https address; empty for anything else.
std::string WebOrigin(const std::string& url);
// Whether `url` has the origin of one of the platform's sites: the deployment's "SiteUrl", "SiteUrlDe",
// "SiteUrlFr", "PurchaseUrl", "LoginSiteUrl", and https on the login cookies' host.
bool IsPlatformAddress(const std::string& url);

}  // namespace Browser::ClientRunner::Binding
