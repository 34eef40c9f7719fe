#pragma once
// The client object behind every embedded browser of the client. One handler may carry several browsers
// (the main window's page and all its tabs share one); each browser window object (BrowserWindow.h) owns
// one. The handler applies the client's page policies: no popups (a page's new window becomes OnNewTab),
// no context menu, downloads into the user's documents folder, an inline error page for failed loads, no
// before-unload prompt (the page is always let go). It keeps the list of its browsers, wires the
// browser-side message router that carries the pages' "cefQuery" requests, and tells its delegate about
// the browsers' life and page state.
//
// Thread: the engine calls every callback on its UI thread. The delegate is always called on the UI
// thread; DetachDelegate may be called from any thread. Reference counted: freed when the engine and the
// owner have both let it go.

#include <memory>
#include <string>
#include <vector>

#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefMessageRouter.h"

namespace Browser {

class ClientHandler : public CefClient,
                      public CefContextMenuHandler,
                      public CefDisplayHandler,
                      public CefDownloadHandler,
                      public CefDragHandler,
                      public CefJSDialogHandler,
                      public CefKeyboardHandler,
                      public CefLifeSpanHandler,
                      public CefLoadHandler,
                      public CefRequestHandler {
public:
    // What the handler reports to its owner, on the UI thread, in this slot order. Texts are wide.
    class Delegate {
    public:
        // A link was dropped onto a page (the drop itself is refused).
        virtual void OnLinkDragged(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
        virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        // The engine asks to close the browser.
        virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
        // The browser is about to be destroyed.
        virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
        // The handler's last browser is gone.
        virtual void OnBrowserWindowDestroyed() = 0;
        // The main frame's address changed.
        virtual void OnSetAddress(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
        virtual void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) = 0;
        virtual void OnSetFullscreen(CefRefPtr<CefBrowser> browser, bool fullscreen) = 0;
        virtual void OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                       bool canGoForward) = 0;
        // A page asked for a new window or tab (never for an empty address).
        virtual void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
        // A key released while a page had the keyboard, before the page saw it (the page gets it too).
        virtual void OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/) {}
        // A key pressed while a page had the keyboard that the page gave back (KEYEVENT_RAWKEYDOWN): the
        // window may use it as its own.
        virtual void OnKeyNotTaken(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/) {}

    protected:
        virtual ~Delegate() = default;
    };

    // `delegate` is not owned and must stay valid until DetachDelegate. The startup address is not used
    // by the handler (the browser window keeps its own).
    ClientHandler(Delegate* delegate, const std::wstring& startupUrl);
    ~ClientHandler() override;
    ClientHandler(const ClientHandler&) = delete;
    ClientHandler& operator=(const ClientHandler&) = delete;

    // Any thread: no notification reaches the delegate afterwards (off the UI thread the detach itself is
    // posted there, so a notification already queued may still arrive before it lands).
    void DetachDelegate();

    // The browser with that id, or null; an id below 1 means the main browser (the first one created while
    // the handler had none).
    CefRefPtr<CefBrowser> GetBrowser(int id);
    // The live browsers, in creation order.
    std::vector<CefRefPtr<CefBrowser>> GetBrowserList() const { return m_browserList; }
    // The router of the pages' queries: null while the handler has no browser; made with the first
    // browser and released after the last. A handler added to it must be removed before it is deleted.
    CefRefPtr<CefMessageRouterBrowserSide> GetMessageRouter() const { return m_messageRouter; }

    // CefClient.
    CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefDownloadHandler> GetDownloadHandler() override { return this; }
    CefRefPtr<CefDragHandler> GetDragHandler() override { return this; }
    CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() override { return this; }
    CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) override;

    // CefContextMenuHandler: the menu is emptied, so none is shown.
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override;

    // CefDisplayHandler.
    void OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                         const CefString& url) override;
    void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
    void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;

    // CefDownloadHandler: into the documents folder under the suggested name, the save dialog shown first;
    // a page alert names the file when it is done.
    void OnBeforeDownload(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                          const CefString& suggestedName,
                          CefRefPtr<CefBeforeDownloadCallback> callback) override;
    void OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                           CefRefPtr<CefDownloadItemCallback> callback) override;

    // CefDragHandler: a dragged link is refused and reported (OnLinkDragged).
    bool OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                     cef_drag_operations_mask_t mask) override;

    // CefJSDialogHandler: a before-unload prompt is never shown; the page is let go.
    bool OnBeforeUnloadDialog(CefRefPtr<CefBrowser> browser, const CefString& messageText, bool isReload,
                              CefRefPtr<CefJSDialogCallback> callback) override;

    // CefKeyboardHandler: every key release is reported (OnKeyEvent) and left to the page.
    bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                       bool* isKeyboardShortcut) override;
    // Each press the page gave back is reported (OnKeyNotTaken).
    bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) override;

    // CefLifeSpanHandler.
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, WindowOpenDisposition targetDisposition,
                       bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue>& extraInfo, bool* noJavascriptAccess) override;
    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
    bool DoClose(CefRefPtr<CefBrowser> browser) override;
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

    // CefLoadHandler.
    void OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                              bool canGoForward) override;
    void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, ErrorCode errorCode,
                     const CefString& errorText, const CefString& failedUrl) override;

    // CefRequestHandler.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) override;
    bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          const CefString& targetUrl, WindowOpenDisposition targetDisposition,
                          bool userGesture) override;
    // Up to kQuotaLimit bytes are granted, more refused.
    bool OnQuotaRequest(CefRefPtr<CefBrowser> browser, const CefString& originUrl, std::int64_t newSize,
                        CefRefPtr<CefRequestCallback> callback) override;
    bool OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                            const CefString& requestUrl, CefRefPtr<CefSSLInfo> sslInfo,
                            CefRefPtr<CefRequestCallback> callback) override;
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;

    static constexpr std::int64_t kQuotaLimit = 20 * 1024 * 1024;

private:
    // The handler that answers the pages' bridge requests, made with the first browser; none yet.
    std::unique_ptr<CefMessageRouterBrowserSide::Handler> CreateBridgeHandler();

    // Runs `notify` with the delegate on the UI thread (posted there from any other thread, holding a
    // reference to the handler); dropped when no delegate is attached by then.
    template <class Notify>
    void NotifyDelegate(Notify notify);

    Delegate* m_delegate;
    std::vector<CefRefPtr<CefBrowser>> m_browserList;
    int m_mainBrowserId = -1;
    CefRefPtr<CefMessageRouterBrowserSide> m_messageRouter;
    // The router's handlers; they live exactly as long as the router.
    std::vector<std::unique_ptr<CefMessageRouterBrowserSide::Handler>> m_handlerSet;

    IMPLEMENT_REFCOUNTING(ClientHandler);
};

}  // namespace Browser
