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
enum cef_window_open_disposition_t {
    WOD_UNKNOWN = 0,
    WOD_NEW_FOREGROUND_TAB = 3,
    WOD_NEW_BACKGROUND_TAB = 4,
    WOD_NEW_POPUP = 6
};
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

class CefValue;
class CefRequestContext;
class CefWebPluginInfo : public virtual CefBaseRefCounted {
public:
    virtual CefString GetName() = 0;
    virtual CefString GetPath() = 0;
};
enum cef_plugin_policy_t {
    PLUGIN_POLICY_ALLOW = 0,
    PLUGIN_POLICY_DETECT_IMPORTANT,
    PLUGIN_POLICY_BLOCK,
    PLUGIN_POLICY_DISABLE
};
using PluginPolicy = cef_plugin_policy_t;

// A data store's own handler. The engine loads no plugins, so OnBeforePluginLoad is never asked.
class CefRequestContextHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnRequestContextInitialized(CefRefPtr<CefRequestContext> /*requestContext*/) {}
    virtual bool OnBeforePluginLoad(const CefString& /*mimeType*/, const CefString& /*pluginUrl*/,
                                    bool /*isMainFrame*/, const CefString& /*topOriginUrl*/,
                                    CefRefPtr<CefWebPluginInfo> /*pluginInfo*/,
                                    PluginPolicy* /*pluginPolicy*/) {
        return false;
    }
};

struct CefRequestContextSettings {
    CefString cache_path;  // empty: cookies and site data in memory
    int persist_session_cookies = 0;
    int persist_user_preferences = 0;
    int ignore_certificate_errors = 0;
    CefString accept_language_list;
};

// Data stores of browsers. The global one is the engine's store of the settings' "user_data_path"; a context
// made from settings is a store of its own (in its cache path, or in memory); a context made from another
// shares that one's store. A browser made with a context (none: the global one) keeps its cookies and site
// data in the context's store. A handler given to CreateContext hears OnRequestContextInitialized on the UI
// thread after CreateContext returned. UI thread, except where a member says otherwise.
class CEF_API CefRequestContext : public virtual CefBaseRefCounted {
public:
    // Null before CefInitialize (and after CefShutdown: a new start has a new global context).
    static CefRefPtr<CefRequestContext> GetGlobalContext();
    // Any thread. Made from another: null when `other` is null.
    static CefRefPtr<CefRequestContext> CreateContext(const CefRequestContextSettings& settings,
                                                      CefRefPtr<CefRequestContextHandler> handler);
    static CefRefPtr<CefRequestContext> CreateContext(CefRefPtr<CefRequestContext> other,
                                                      CefRefPtr<CefRequestContextHandler> handler);

    virtual bool IsSame(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsSharingWith(CefRefPtr<CefRequestContext> other) = 0;
    virtual bool IsGlobal() = 0;
    virtual CefRefPtr<CefRequestContextHandler> GetHandler() = 0;
    virtual CefString GetCachePath() = 0;
    // Preferences are kept by name, one set for the contexts sharing a store; the engine acts on none of
    // them. False (with `error`) for a null value. Any thread.
    virtual bool HasPreference(const CefString& name) = 0;
    virtual CefRefPtr<CefValue> GetPreference(const CefString& name) = 0;
    virtual bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) = 0;
};

// What the engine knows of a certificate that did not verify.
class CefSSLInfo : public virtual CefBaseRefCounted {};
// An answer given later: to a storage quota request (Continue(true) grants); to a certificate error it is
// ignored (the request always fails).
class CefRequestCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool allow) = 0;
    virtual void Cancel() = 0;
};

class CefBrowser;
class CefBrowserHost;
class CefClient;
enum cef_process_id_t : int { PID_BROWSER = 0, PID_RENDERER };
using CefProcessId = cef_process_id_t;
class CefProcessMessage;

class CEF_API CefFrame : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;  // false once its browser closed
    virtual bool IsMain() = 0;
    virtual std::int64_t GetIdentifier() = 0;
    virtual CefString GetURL() = 0;
    virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
    // Addresses that are not http, https or data: fail with ERR_UNKNOWN_URL_SCHEME.
    virtual void LoadURL(const CefString& url) = 0;
    // Runs the script in the page; its result and errors are dropped. A sub-frame (one that sent a query)
    // neither loads nor runs scripts: the engine reaches only the main frame.
    virtual void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) = 0;
    // Any thread: a message to the frame's page side, which takes only the message router's answers to
    // the frame's queries (CefMessageRouter.h); others are dropped.
    virtual void SendProcessMessage(CefProcessId /*targetProcess*/,
                                    CefRefPtr<CefProcessMessage> /*message*/) {}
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
    // Any thread; the close runs later on the UI thread. An ordinary close asks the page first (its
    // before-unload handler, through OnBeforeUnloadDialog) and stops when the page stays; a forced one does
    // not ask. Then the life span handler hears DoClose; unless it keeps the window, the browser closes: its
    // page stops, OnBeforeClose runs, and its window goes. A browser also closes when its window goes.
    virtual void CloseBrowser(bool forceClose) = 0;
    // The browser's child window; null once closed.
    virtual cef_window_handle_t GetWindowHandle() = 0;
    // The view follows its window's size; this places it again after the window changed by other means.
    virtual void WasResized() = 0;
    virtual void WasHidden(bool hidden) = 0;
    virtual void SetFocus(bool focus) = 0;
    virtual CefRefPtr<CefClient> GetClient() = 0;
    virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
    // The page's sound, as the engine plays it.
    virtual bool IsAudioMuted() = 0;
    virtual void SetAudioMuted(bool mute) = 0;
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

// A page's request as the request handler sees it.
class CefRequest : public virtual CefBaseRefCounted {
public:
    virtual CefString GetURL() = 0;
    virtual CefString GetMethod() = 0;
    virtual cef_transition_type_t GetTransitionType() = 0;
};

// What a resource-request handler would answer with; never asked here.
class CefResourceHandler : public virtual CefBaseRefCounted {};
class CefResponse : public virtual CefBaseRefCounted {};
class CefResponseFilter : public virtual CefBaseRefCounted {};
enum cef_return_value_t { RV_CANCEL = 0, RV_CONTINUE, RV_CONTINUE_ASYNC };
using ReturnValue = cef_return_value_t;

// The engine loads every resource itself: a resource-request handler is never asked.
class CefResourceRequestHandler : public virtual CefBaseRefCounted {
public:
    virtual ReturnValue OnBeforeResourceLoad(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                             CefRefPtr<CefRequest> /*request*/,
                                             CefRefPtr<CefRequestCallback> /*callback*/) {
        return RV_CONTINUE;
    }
    virtual CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> /*browser*/,
                                                             CefRefPtr<CefFrame> /*frame*/,
                                                             CefRefPtr<CefRequest> /*request*/) {
        return nullptr;
    }
    virtual CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser> /*browser*/,
                                                                   CefRefPtr<CefFrame> /*frame*/,
                                                                   CefRefPtr<CefRequest> /*request*/,
                                                                   CefRefPtr<CefResponse> /*response*/) {
        return nullptr;
    }
    virtual void OnProtocolExecution(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefRequest> /*request*/, bool& /*allowOsExecution*/) {}
};

class CefRequestHandler : public virtual CefBaseRefCounted {
public:
    // Before a frame navigates (links, scripts, LoadURL, reloads, history); true cancels the navigation. The
    // engine does not say which frame navigates when it asks: `frame` is always the main frame. (Which
    // frame's document a navigation replaced is known once it is replaced: the message router ends the
    // queries of a document then, not here.)
    virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                CefRefPtr<CefRequest> /*request*/, bool /*userGesture*/,
                                bool /*isRedirect*/) {
        return false;
    }
    // A link asks to open in another tab (a middle click, or a click with a modifier); true cancels it,
    // false lets the engine go on as for a new window (OnBeforePopup).
    virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  const CefString& /*targetUrl*/, WindowOpenDisposition /*targetDisposition*/,
                                  bool /*userGesture*/) {
        return false;
    }
    virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler(
        CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefRequest> /*request*/,
        bool /*isNavigation*/, bool /*isDownload*/, const CefString& /*requestInitiator*/,
        bool& /*disableDefaultHandling*/) {
        return nullptr;
    }
    // A page asks for `newSize` bytes of storage. True: the handler answers through the callback
    // (Continue(true) grants, Continue(false) or Cancel refuses); false refuses at once. The engine never
    // asks by itself; the automation's "quota" command asks on a page's behalf.
    virtual bool OnQuotaRequest(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*originUrl*/,
                                std::int64_t /*newSize*/, CefRefPtr<CefRequestCallback> /*callback*/) {
        return false;
    }
    // The only report of a certificate that did not verify; the load fails whatever this returns.
    virtual bool OnCertificateError(CefRefPtr<CefBrowser> /*browser*/, cef_errorcode_t /*certError*/,
                                    const CefString& /*requestUrl*/, CefRefPtr<CefSSLInfo> /*sslInfo*/,
                                    CefRefPtr<CefRequestCallback> /*callback*/) {
        return false;
    }
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> /*browser*/,
                                           cef_termination_status_t /*status*/) {}
};

// The page's context menu. Its model holds the engine's own items (command ids are the engine's action
// numbers); the handler may remove them, and a menu left empty is not shown.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    virtual bool Clear() = 0;
    virtual int GetCount() = 0;
    virtual int GetCommandIdAt(int index) = 0;
    virtual CefString GetLabelAt(int index) = 0;
    virtual bool Remove(int commandId) = 0;
};
class CefContextMenuParams : public virtual CefBaseRefCounted {
public:
    virtual int GetXCoord() = 0;
    virtual int GetYCoord() = 0;
    virtual CefString GetLinkUrl() = 0;
    virtual CefString GetPageUrl() = 0;
};
class CefContextMenuHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefContextMenuParams> /*params*/,
                                     CefRefPtr<CefMenuModel> /*model*/) {}
};

// Downloads: a response the engine cannot show, or a link marked for download.
class CefDownloadItem : public virtual CefBaseRefCounted {
public:
    virtual bool IsValid() = 0;
    virtual bool IsInProgress() = 0;
    virtual bool IsComplete() = 0;
    virtual bool IsCanceled() = 0;
    virtual std::int64_t GetReceivedBytes() = 0;
    virtual std::int64_t GetTotalBytes() = 0;  // -1 when unknown
    virtual std::uint32_t GetId() = 0;
    virtual CefString GetURL() = 0;
    virtual CefString GetSuggestedFileName() = 0;
    virtual CefString GetFullPath() = 0;  // empty until the path is chosen
};
class CefBeforeDownloadCallback : public virtual CefBaseRefCounted {
public:
    // `downloadPath` is a full path (a backslash counts as "/"; empty: the documents folder and the last part
    // of the suggested name); the file is written there and nowhere else; a path not absolute cancels.
    // With `showDialog`, the save dialog (a modal box automation answers) offers the path first; cancelling
    // it cancels. Any thread; the download goes on later, on the UI thread.
    virtual void Continue(const CefString& downloadPath, bool showDialog) = 0;
};
class CefDownloadItemCallback : public virtual CefBaseRefCounted {
public:
    // A download under way cannot be taken back here: does nothing.
    virtual void Cancel() = 0;
};
class CefDownloadHandler : public virtual CefBaseRefCounted {
public:
    // The download goes on only when the callback is continued (now or later); else it is cancelled. Then
    // OnDownloadUpdated tells its progress, and its end (complete, or cancelled in the save box).
    virtual void OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                  const CefString& /*suggestedName*/,
                                  CefRefPtr<CefBeforeDownloadCallback> /*callback*/) {}
    virtual void OnDownloadUpdated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                   CefRefPtr<CefDownloadItemCallback> /*callback*/) {}
};

// Dragging onto a page. The engine reports no drag entering a view: a link dropped on a view is reported as
// its drag entering (and the automation's "droplink" command drops one).
enum cef_drag_operations_mask_t : unsigned {
    DRAG_OPERATION_NONE = 0,
    DRAG_OPERATION_COPY = 1,
    DRAG_OPERATION_LINK = 2,
    DRAG_OPERATION_GENERIC = 4,
    DRAG_OPERATION_MOVE = 16,
    DRAG_OPERATION_EVERY = 0xFFFFFFFF
};
class CefDragData : public virtual CefBaseRefCounted {
public:
    virtual bool IsLink() = 0;
    virtual bool IsFragment() = 0;
    virtual bool IsFile() = 0;
    virtual CefString GetLinkURL() = 0;
    virtual CefString GetLinkTitle() = 0;
    virtual CefString GetFragmentText() = 0;
};
class CefDragHandler : public virtual CefBaseRefCounted {
public:
    // True refuses the drop.
    virtual bool OnDragEnter(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDragData> /*dragData*/,
                             cef_drag_operations_mask_t /*mask*/) {
        return false;
    }
};

// A page's script dialogs. Unhandled, they are modal boxes the automation lists and answers.
enum cef_jsdialog_type_t { JSDIALOGTYPE_ALERT = 0, JSDIALOGTYPE_CONFIRM, JSDIALOGTYPE_PROMPT };
class CefJSDialogCallback : public virtual CefBaseRefCounted {
public:
    virtual void Continue(bool success, const CefString& userInput) = 0;
};
class CefJSDialogHandler : public virtual CefBaseRefCounted {
public:
    using JSDialogType = cef_jsdialog_type_t;
    // True: the handler answers through the callback, now or later (the page waits). False with
    // `suppressMessage` answers "cancel" at once; otherwise a modal box asks the person.
    virtual bool OnJSDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*originUrl*/,
                            JSDialogType /*dialogType*/, const CefString& /*messageText*/,
                            const CefString& /*defaultPromptText*/,
                            CefRefPtr<CefJSDialogCallback> /*callback*/, bool& /*suppressMessage*/) {
        return false;
    }
    // A page that asks before it is left or closed. True: the handler answers through the callback
    // (Continue(true) lets the page go); the close or navigation waits for the answer. The engine holds the
    // page only while this call runs: an answer given later lets the page stay meanwhile and then makes the
    // close, or a load of the navigation's address, again without asking. False: a modal box asks.
    virtual bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*messageText*/,
                                      bool /*isReload*/, CefRefPtr<CefJSDialogCallback> /*callback*/) {
        return false;
    }
    virtual void OnResetDialogState(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual void OnDialogClosed(CefRefPtr<CefBrowser> /*browser*/) {}
};

// Keys pressed in a page.
enum cef_event_flags_t : std::uint32_t {
    EVENTFLAG_NONE = 0,
    EVENTFLAG_SHIFT_DOWN = 1 << 1,
    EVENTFLAG_CONTROL_DOWN = 1 << 2,
    EVENTFLAG_ALT_DOWN = 1 << 3,
};
enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };
struct CefKeyEvent {
    cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
    std::uint32_t modifiers = 0;
    int windows_key_code = 0;  // a virtual-key code
    int native_key_code = 0;
    int is_system_key = 0;
    wchar_t character = 0;
    wchar_t unmodified_character = 0;
    int focus_on_editable_field = 0;
};
using CefEventHandle = void*;
class CefKeyboardHandler : public virtual CefBaseRefCounted {
public:
    // Before the page sees the key; true takes it from the page.
    virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/,
                               CefEventHandle /*osEvent*/, bool* /*isKeyboardShortcut*/) {
        return false;
    }
    // A key the page did not take. A press comes as KEYEVENT_RAWKEYDOWN, then KEYEVENT_CHAR when it types
    // something; a release as KEYEVENT_KEYUP.
    virtual bool OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/,
                            CefEventHandle /*osEvent*/) {
        return false;
    }
};

class CefClient : public virtual CefBaseRefCounted {
public:
    virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
    virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
    virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
    virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
    virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
    virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
    virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
    // A message from a page's side (the message router's queries, see CefMessageRouter.h); true: taken.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                          CefProcessId /*sourceProcess*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};

// A renderer process's script engine and its events. The engine's page processes are its own, so no handler
// of this kind is ever called here; the client's renderer application exists for the process split.
class CefV8Context : public virtual CefBaseRefCounted {};
class CefV8Exception : public virtual CefBaseRefCounted {};
class CefV8StackTrace : public virtual CefBaseRefCounted {};
class CefDOMNode : public virtual CefBaseRefCounted {};

class CefRenderProcessHandler : public virtual CefBaseRefCounted {
public:
    virtual void OnWebKitInitialized() {}
    virtual void OnBrowserCreated(CefRefPtr<CefBrowser> /*browser*/,
                                  CefRefPtr<CefDictionaryValue> /*extraInfo*/) {}
    virtual void OnBrowserDestroyed(CefRefPtr<CefBrowser> /*browser*/) {}
    virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
    virtual void OnContextCreated(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                  CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnContextReleased(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                   CefRefPtr<CefV8Context> /*context*/) {}
    virtual void OnUncaughtException(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     CefRefPtr<CefV8Context> /*context*/,
                                     CefRefPtr<CefV8Exception> /*exception*/,
                                     CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
    virtual void OnFocusedNodeChanged(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                      CefRefPtr<CefDOMNode> /*node*/) {}
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                          CefProcessId /*sourceProcess*/,
                                          CefRefPtr<CefProcessMessage> /*message*/) {
        return false;
    }
};

// The name of an error code ("ERR_CONNECTION_REFUSED"; "ERR_FAILED" for a code it does not know).
CEF_API CefString CefErrorName(cef_errorcode_t code);
