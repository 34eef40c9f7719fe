/*
 * Serves one group of browsers for the engine. It tracks them in m_browserList, takes the first
 * one created after a reset as the main browser, and forwards page events such as address, title,
 * keys, new windows and closing to a delegate. Each delegate notice sent through NotifyDelegate
 * runs on the UI thread, and after DetachDelegate such notices are dropped. A message router with
 * the bridge handler is built when a browser is created while no router exists, and torn down when
 * the last browser closes, so each new set of browsers gets a fresh handler. Downloads are saved
 * under free names, and load and certificate errors show an error page.
 */
#include "client/browsermanager/ClientHandler.h"

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>

#include "client/browsermanager/BindingHandler.h"
#include "client/browsermanager/ErrorPage.h"
#include "client/browsermanager/MainContext.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/Logger.h"

namespace Browser {

namespace {

// "文件【" and "】 下载完成！": the download finished.
constexpr char kDownloadDonePrefix[] = "\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x90";
constexpr char kDownloadDoneSuffix[] =
    "\xE3\x80\x91 \xE4\xB8\x8B\xE8\xBD\xBD\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x81";

// A page's download never replaces the player's file of the same name: `path` when nothing is there, else
// the first free "name (1).ext", "name (2).ext"... beside it. Empty stays empty.
std::string FreeDownloadPath(const std::string& path) {
    // symlink_status does not follow links, so a dangling link counts as taken; the error_code
    // overload throws nothing, and a failed lookup makes the name count as free.
    const auto taken = [](const std::string& candidate) {
        std::error_code error;
        return std::filesystem::exists(std::filesystem::symlink_status(candidate, error));
    };
    if (path.empty() || !taken(path)) {
        return path;
    }
    // The name starts after the last '/'; the extension is split off at the last dot only when
    // that dot lies past the name's start.
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find_last_of('.');
    // Example: a taken "/d/report.pdf" gives "/d/report (1).pdf", while for "/d/.cfg" the dot is
    // the name's first character, so the number goes at the end as "/d/.cfg (1)".
    if (dot == std::string::npos || dot <= nameStart) {
        dot = path.size();
    }
    std::string candidate;
    // Counts up with no limit and returns the first candidate that is not taken.
    for (unsigned n = 1;; ++n) {
        candidate = path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
        if (!taken(candidate)) {
            return candidate;
        }
    }
}

}  // namespace

// The startup URL is not used; the delegate pointer is stored as given.
ClientHandler::ClientHandler(Delegate* delegate, const std::wstring& /*startupUrl*/) : m_delegate(delegate) {}

ClientHandler::~ClientHandler() = default;

template <class Notify>
void ClientHandler::NotifyDelegate(Notify notify) {
    // Off the UI thread the same call is posted there, with a reference that keeps the handler
    // alive until the task runs; the lambda and its copied arguments go with it.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<ClientHandler> self(this);
        CefPostTask(TID_UI, CefCreateClosureTask([self, notify]() { self->NotifyDelegate(notify); }));
        return;
    }
    // Once DetachDelegate has run, notices are dropped here.
    if (m_delegate) {
        notify(m_delegate);
    }
}

void ClientHandler::DetachDelegate() {
    // Posted the same way as notices, so any notice already queued on the UI thread still reaches
    // the delegate before the detach.
    if (!CefCurrentlyOn(TID_UI)) {
        CefRefPtr<ClientHandler> self(this);
        CefPostTask(TID_UI, CefCreateClosureTask([self]() { self->DetachDelegate(); }));
        return;
    }
    m_delegate = nullptr;
}

CefRefPtr<CefBrowser> ClientHandler::GetBrowser(int id) {
    // Any id below 1 means the main browser; while there is none the main id is -1, nothing
    // matches and null is returned.
    if (id < 1) {
        id = m_mainBrowserId;
    }
    for (const CefRefPtr<CefBrowser>& browser : m_browserList) {
        if (browser->GetIdentifier() == id) {
            return browser;
        }
    }
    return nullptr;
}

std::unique_ptr<CefMessageRouterBrowserSide::Handler> ClientHandler::CreateBridgeHandler() {
    // The main window and facade of this moment: a handler made later (after the last browser closed and a
    // new one came) takes the ones current then.
    MainContext* context = MainContext::Get();
    // Both arguments are null when there is no main context.
    return std::make_unique<ClientRunner::Binding::BindingHandler>(
        context ? context->GetMainWindowHandle() : nullptr, context ? context->GetRootFacade() : nullptr);
}

bool ClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefProcessId sourceProcess,
                                             CefRefPtr<CefProcessMessage> message) {
    // With no router (before the first browser, or after the last one closed) the message is left
    // unhandled.
    return m_messageRouter &&
           m_messageRouter->OnProcessMessageReceived(browser, frame, sourceProcess, message);
}

void ClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                        CefRefPtr<CefContextMenuParams> /*params*/,
                                        CefRefPtr<CefMenuModel> model) {
    if (model) {
        // An empty model leaves the page with no context menu.
        model->Clear();
    }
}

void ClientHandler::OnAddressChange(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    const CefString& url) {
    // Only main-frame addresses reach the delegate; subframe navigations are ignored.
    if (!frame || !frame->IsMain()) {
        return;
    }
    const std::wstring address = url.ToWString();
    NotifyDelegate([browser, address](Delegate* delegate) { delegate->OnSetAddress(browser, address); });
}

void ClientHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
    const std::wstring text = title.ToWString();
    NotifyDelegate([browser, text](Delegate* delegate) { delegate->OnSetTitle(browser, text); });
}

void ClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
    NotifyDelegate(
        [browser, fullscreen](Delegate* delegate) { delegate->OnSetFullscreen(browser, fullscreen); });
}

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefDownloadItem> /*item*/,
                                     const CefString& suggestedName,
                                     CefRefPtr<CefBeforeDownloadCallback> callback) {
    const std::string path = FreeDownloadPath(MainContext::GetDownloadPath(suggestedName.ToString()));
    // Without a documents folder (or with a name that cannot be kept in it) the download is not continued,
    // which cancels it, rather than left to land wherever the engine would put it.
    if (path.empty()) {
        VESK_LOG(warn, "Tolvane", "download not saved: no place for it in the documents folder");
        return;
    }
    callback->Continue(CefString(path), true);
}

void ClientHandler::OnDownloadUpdated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDownloadItem> item,
                                      CefRefPtr<CefDownloadItemCallback> /*callback*/) {
    if (item && item->IsComplete()) {
        ShowPageAlert(browser, kDownloadDonePrefix + item->GetFullPath().ToString() + kDownloadDoneSuffix);
    }
}

bool ClientHandler::OnDragEnter(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDragData> dragData,
                                cef_drag_operations_mask_t mask) {
    // Returning false leaves any non-link drag, or a drag that does not allow a link operation, to
    // the engine's default handling.
    if (!(mask & DRAG_OPERATION_LINK) || !dragData || !dragData->IsLink()) {
        return false;
    }
    const std::wstring url = dragData->GetLinkURL().ToWString();
    // Called directly rather than through NotifyDelegate, and only while a delegate is attached.
    if (!url.empty() && m_delegate) {
        m_delegate->OnLinkDragged(browser, url);
    }
    // True even for an empty link, so the engine cancels every link drag that gets this far.
    return true;
}

bool ClientHandler::OnBeforeUnloadDialog(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*messageText*/,
                                         bool /*isReload*/, CefRefPtr<CefJSDialogCallback> callback) {
    // The prompt is not shown, and the page is let go: a close or navigation waiting for the answer would
    // otherwise never end.
    if (callback) {
        callback->Continue(true, CefString());
    }
    return true;
}

bool ClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                                  CefEventHandle /*osEvent*/, bool* /*isKeyboardShortcut*/) {
    // A page that holds the keyboard still lets the window's short-cuts see each key's release; the page
    // gets the key as well.
    if (event.type == KEYEVENT_KEYUP) {
        NotifyDelegate([browser, event](Delegate* delegate) { delegate->OnKeyEvent(browser, event); });
    }
    return false;
}

bool ClientHandler::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event,
                               CefEventHandle /*osEvent*/) {
    // Raw key-downs the page did not take go to the delegate; returning false leaves the engine's
    // handling as it is.
    if (event.type == KEYEVENT_RAWKEYDOWN) {
        NotifyDelegate([browser, event](Delegate* delegate) { delegate->OnKeyNotTaken(browser, event); });
    }
    return false;
}

bool ClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  const CefString& targetUrl, const CefString& /*targetFrameName*/,
                                  WindowOpenDisposition /*targetDisposition*/, bool userGesture,
                                  const CefPopupFeatures& /*popupFeatures*/, CefWindowInfo& /*windowInfo*/,
                                  CefRefPtr<CefClient>& /*client*/, CefBrowserSettings& /*settings*/,
                                  CefRefPtr<CefDictionaryValue>& /*extraInfo*/,
                                  bool* /*noJavascriptAccess*/) {
    // The platform's pages open their windows also once a request has returned, when the click's credit is
    // gone; any other page needs a person's click, or it could open browsers without end.
    const std::string opener = frame ? frame->GetURL().ToString() : std::string();
    if (!userGesture && !ClientRunner::Binding::IsPlatformAddress(opener)) {
        const std::string origin = ClientRunner::Binding::WebOrigin(opener);
        VESK_LOG(warn, "Tolvane",
                 "A window asked for without a click was refused: the page {} is not a platform page",
                 origin.empty() ? std::string("(no web origin)") : origin);
        return true;
    }
    const std::wstring url = targetUrl.ToWString();
    // Allowed popups do not become engine windows: a non-empty target goes to the delegate as a
    // new tab, and true cancels the engine's own popup.
    if (!url.empty()) {
        NotifyDelegate([browser, url](Delegate* delegate) { delegate->OnNewTab(browser, url); });
    }
    return true;
}

void ClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
    // Built for the first browser, and again for the next browser after OnBeforeClose tore the
    // router down.
    if (!m_messageRouter) {
        m_messageRouter = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
        if (std::unique_ptr<CefMessageRouterBrowserSide::Handler> bridge = CreateBridgeHandler()) {
            // The router gets raw pointers, so m_handlerSet owns the handlers for as long as they
            // are registered.
            m_handlerSet.push_back(std::move(bridge));
        }
        for (const auto& handler : m_handlerSet) {
            m_messageRouter->AddHandler(handler.get(), false);
        }
    }
    // The first browser since the last reset becomes the main one; later browsers only join the
    // list.
    if (m_mainBrowserId == -1) {
        m_mainBrowserId = browser->GetIdentifier();
    }
    m_browserList.push_back(browser);
    NotifyDelegate([browser](Delegate* delegate) { delegate->OnBrowserCreated(browser); });
}

bool ClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
    NotifyDelegate([browser](Delegate* delegate) { delegate->OnBrowserClosing(browser); });
    // Posts WM_CLOSE to the host window when it has one; returning false lets the engine carry on
    // with the close.
    if (HWND window = browser->GetHost()->GetWindowHandle()) {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return false;
}

void ClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
    if (m_messageRouter) {
        // The router clears what it holds for this browser before the browser leaves the list.
        m_messageRouter->OnBeforeClose(browser);
    }
    for (auto it = m_browserList.begin(); it != m_browserList.end(); ++it) {
        if ((*it)->IsSame(browser)) {
            m_browserList.erase(it);
            break;
        }
    }
    NotifyDelegate([browser](Delegate* delegate) { delegate->OnBrowserClosed(browser); });
    // The rest of the teardown waits for the last browser, and runs after the delegate has been
    // told this one closed.
    if (!m_browserList.empty()) {
        return;
    }
    // Reset so the next browser created becomes the main one again.
    m_mainBrowserId = -1;
    if (m_messageRouter) {
        for (const auto& handler : m_handlerSet) {
            // Handlers are removed before m_handlerSet frees them, because the router still holds
            // their raw pointers.
            m_messageRouter->RemoveHandler(handler.get());
        }
    }
    m_handlerSet.clear();
    // With the router gone, the next OnAfterCreated builds a new one with a handler from
    // CreateBridgeHandler.
    m_messageRouter = nullptr;
    NotifyDelegate([](Delegate* delegate) { delegate->OnBrowserWindowDestroyed(); });
}

void ClientHandler::OnLoadingStateChange(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                         bool canGoForward) {
    // Copies the browser and the three flags, because the notice may run later on the UI thread.
    NotifyDelegate([=](Delegate* delegate) {
        delegate->OnSetLoadingState(browser, isLoading, canGoBack, canGoForward);
    });
}

void ClientHandler::OnLoadError(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                                ErrorCode errorCode, const CefString& errorText, const CefString& failedUrl) {
    // A load the user stopped, or one another load replaced, keeps the page that is there.
    if (errorCode == ERR_ABORTED) {
        return;
    }
    // Any other failure replaces the frame's content with an error page for the failed URL, code
    // and text.
    ShowLoadErrorPage(frame, failedUrl.ToString(), errorCode, errorText.ToString());
}

bool ClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefRequest> /*request*/, bool /*userGesture*/,
                                   bool /*isRedirect*/) {
    if (m_messageRouter) {
        // Returning false lets every navigation go on; the router is only informed.
        m_messageRouter->OnBeforeBrowse(browser, frame);
    }
    return false;
}

bool ClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> /*frame*/,
                                     const CefString& targetUrl, WindowOpenDisposition /*targetDisposition*/,
                                     bool /*userGesture*/) {
    const std::wstring url = targetUrl.ToWString();
    if (!url.empty()) {
        // Handled like allowed popups: the URL becomes a new-tab notice to the delegate, and true
        // stops the engine from opening it.
        NotifyDelegate([browser, url](Delegate* delegate) { delegate->OnNewTab(browser, url); });
    }
    return true;
}

bool ClientHandler::OnQuotaRequest(CefRefPtr<CefBrowser> /*browser*/, const CefString& /*originUrl*/,
                                   std::int64_t newSize, CefRefPtr<CefRequestCallback> callback) {
    // Granted when newSize is at most kQuotaLimit, equality included, and refused above it; true
    // says the callback carries the answer.
    callback->Continue(newSize <= kQuotaLimit);
    return true;
}

bool ClientHandler::OnCertificateError(CefRefPtr<CefBrowser> browser, cef_errorcode_t certError,
                                       const CefString& requestUrl, CefRefPtr<CefSSLInfo> /*sslInfo*/,
                                       CefRefPtr<CefRequestCallback> /*callback*/) {
    // The error page goes into the main frame whichever frame made the request, and false makes
    // the engine cancel the request.
    ShowLoadErrorPage(browser->GetMainFrame(), requestUrl.ToString(), certError, "Certificate Error!");
    return false;
}

void ClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                              cef_termination_status_t /*status*/) {
    if (m_messageRouter) {
        // Lets the router clear what it held for the browser whose renderer ended.
        m_messageRouter->OnRenderProcessTerminated(browser);
    }
}

}  // namespace Browser
