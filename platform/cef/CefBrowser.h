#pragma once
// Browsers: each one a web view in a child window of the window it is made in, with one main frame. Browser
// ids come from one counter of the process and are never reused. The client's handlers hear the engine's
// events on the UI thread, in the engine's order. Everything here is for the UI thread unless it says so.

#include <cstdint>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefBase.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WinTypes.h"

// Why a load failed.
enum cef_errorcode_t {
    ERR_NONE = 0,
    ERR_FAILED = -2,
    ERR_ABORTED = -3,
    ERR_TIMED_OUT = -7,
    ERR_CONNECTION_REFUSED = -102,
    ERR_NAME_NOT_RESOLVED = -105,
    ERR_CERT_COMMON_NAME_INVALID = -200,
    ERR_CERT_DATE_INVALID = -201,
    ERR_CERT_AUTHORITY_INVALID = -202,
    ERR_CERT_REVOKED = -206,
    ERR_CERT_INVALID = -207,
    ERR_UNKNOWN_URL_SCHEME = -302,
    ERR_UNSAFE_PORT = -312,
};

enum cef_transition_type_t { TT_LINK = 0, TT_EXPLICIT = 1 };
enum cef_window_open_disposition_t { WOD_UNKNOWN = 0, WOD_NEW_FOREGROUND_TAB = 3, WOD_NEW_POPUP = 6 };
enum cef_termination_status_t { TS_ABNORMAL_TERMINATION, TS_PROCESS_WAS_KILLED, TS_PROCESS_CRASHED };
using WindowOpenDisposition = cef_window_open_disposition_t;
using cef_window_handle_t = HWND;

// Where a browser goes: a child window of `parent_window` at the rectangle (the parent's client coordinates).
class CefWindowInfo {
public:
    void SetAsChild(HWND parent, const RECT& rect) {
        parent_window = parent;
        x = rect.left;
        y = rect.top;
        width = rect.right - rect.left;
        height = rect.bottom - rect.top;
        style = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP;
    }
    HWND parent_window = nullptr;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    DWORD style = 0;
    DWORD ex_style = 0;
    CefString window_name;
};

struct CefPopupFeatures {
    int x = 0, xSet = 0, y = 0, ySet = 0, width = 0, widthSet = 0, height = 0, heightSet = 0;
};

// Extra information for a new browser: none is ever needed here.
class CefDictionaryValue : public virtual CefBaseRefCounted {};

// Data stores of browsers. Every browser uses the engine's one store (the settings' "user_data_path").
class CEF_API CefRequestContext : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefRequestContext> GetGlobalContext();
};

// What the engine knows of a certificate that did not verify.
class CefSSLInfo : public virtual CefBaseRefCounted {};
// The answer to a certificate error: ignored (the request always fails).
class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

class CefBrowser;
class CefBrowserHost;
class CefClient;

class CEF_API CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;  // false once its browser closed
    virtual bool IsMain() = 0;
    virtual std::int64_t GetIdentifier() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Addresses that are not http, https or data: fail with ERR_UNKNOWN_URL_SCHEME.
    virtual void LoadURL(const CefString& url) = 0;
    // Runs the script in the page; its result and errors are dropped.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
};

class CEF_API CefBrowser : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefBrowserHost> GetHost() = 0;
    virtual int GetIdentifier() = 0;
    virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;
    virtual CefRefPtr<CefFrame> GetMainFrame() = 0;
    virtual bool IsLoading() = 0;
    virtual bool CanGoBack() = 0;
    virtual bool CanGoForward() = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    virtual void Reload() = 0;
    virtual void StopLoad() = 0;
};

class CEF_API CefBrowserHost : public virtual CefBaseRefCounted {
public:
    // Any thread. False (nothing happens, no handler hears anything) before CefInitialize, without a desktop,
    // or when the parent is not a window of this thread shown on the desktop; otherwise the browser is made
    // on the UI thread, announced by OnAfterCreated, and starts loading `url` (when not empty).
    static bool CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                              const CefString& url, const CefBrowserSettings& settings,
                              CefRefPtr<CefDictionaryValue> extraInfo,
                              CefRefPtr<CefRequestContext> requestContext);
    // UI thread: the same, made at once; null on failure.
    static CefRefPtr<CefBrowser> CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                   CefRefPtr<CefClient> client, const CefString& url,
                                                   const CefBrowserSettings& settings,
                                                   CefRefPtr<CefDictionaryValue> extraInfo,
                                                   CefRefPtr<CefRequestContext> requestContext);

    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Asks the life span handler (DoClose); unless it keeps the window, or when forced, the browser closes:
    // its page stops, OnBeforeClose runs, and its window goes. A browser also closes when its window goes.
    virtual void CloseBrowser(bool forceClose) = 0;
    // The browser's child window; null once closed.
    virtual cef_window_handle_t GetWindowHandle() = 0;
    // The view follows its window's size; this places it again after the window changed by other means.
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
public:
    // A page asks for a new window; true cancels it. A browser never opens a window of its own: returning
    // false loads the address in this browser instead.
    virtual bool OnBeforePopup(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                               const CefString& /*targetUrl*/, const CefString& /*targetFrameName*/,
                               WindowOpenDisposition /*targetDisposition*/, bool /*userGesture*/,
                               const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                               CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                               CefRefPtr<CefDictionaryValue>& /*extraInfo*/, bool* /*noJavascriptAccess*/) {
        return false;
    }
    virtual void OnAfterCreated(CefRefPtr<CefBrowser> /*browser*/) {}
    // True: the client closes the browser's window itself (the browser closes when it goes).
    virtual bool DoClose(CefRefPtr<CefBrowser> /*browser*/) { return false; }
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> /*browser*/) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
public:
    using ErrorCode = cef_errorcode_t;
    using TransitionType = cef_transition_type_t;
    virtual void OnLoadingStateChange(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/,
                                      bool /*canGoBack*/, bool /*canGoForward*/) {}
    virtual void OnLoadStart(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             TransitionType /*transitionType*/) {}
    // The engine does not tell the response's status: `httpStatusCode` is 0.
    virtual void OnLoadEnd(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                           int /*httpStatusCode*/) {}
    // `errorText` is the code's name ("ERR_CONNECTION_REFUSED"). Certificate errors do not come here.
    virtual void OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             ErrorCode /*errorCode*/, const CefString& /*errorText*/,
                             const CefString& /*failedUrl*/) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnAddressChange(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                 const CefString& /*url*/) {}
    virtual void OnTitleChange(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*title*/) {}
    virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> /*browser*/, bool /*fullscreen*/) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // The only report of a certificate that did not verify; the load fails whatever this returns.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, cef_errorcode_t /*certError*/,
                                    const CefString& /*requestUrl*/, CefRefPtr<CefSSLInfo> /*sslInfo*/,
                                    CefRefPtr<CefRequestCallback> /*callback*/) {
        return false;
    }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                           cef_termination_status_t /*status*/) {}
};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
};

// The name of an error code ("ERR_CONNECTION_REFUSED"; "ERR_FAILED" for a code it does not know).
CEF_API CefString CefErrorName(cef_errorcode_t code);
