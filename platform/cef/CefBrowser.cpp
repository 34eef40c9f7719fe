#include "platform/cef/CefBrowser.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "platform/cef/CefTesting.h"
#include "platform/cef/CefValues.h"
#include "platform/cef/Internal.h"
#include "platform/duilib/DisplayHost.h"
#include "platform/webview/WebView.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace {

using cef::internal::PostUi;

// One counter for the whole process: an id is never given twice, whatever closed.
std::atomic<int> g_nextBrowserId{1};

const wchar_t kBrowserWindowClass[] = L"VeskCefBrowserWindow";

// Showing or hiding a browser's window reaches its view: the window stand-in tells one process-wide
// observer (the desktop's), which this one passes every change on to.
UINT FollowVisibilityMessage() {
    static const UINT message = RegisterWindowMessageW(L"VeskCefFollowVisibility");
    return message;
}

struct BrowserWindows {
    std::mutex lock;
    std::set<HWND> windows;
    winapi::VisibilityObserver next = nullptr;
};

BrowserWindows& TheBrowserWindows() {
    static auto* windows = new BrowserWindows();
    return *windows;
}

void ObserveVisibility(HWND window) {
    BrowserWindows& all = TheBrowserWindows();
    winapi::VisibilityObserver next = nullptr;
    bool ours = false;
    {
        std::lock_guard<std::mutex> guard(all.lock);
        next = all.next;
        ours = all.windows.count(window) != 0;
    }
    if (next) {
        next(window);
    }
    if (ours) {
        PostMessageW(window, FollowVisibilityMessage(), 0, 0);
    }
}

void TrackWindow(HWND window, bool tracked) {
    BrowserWindows& all = TheBrowserWindows();
    std::lock_guard<std::mutex> guard(all.lock);
    if (tracked) {
        // The desktop sets its observer before its first window is shown, so before any browser exists.
        if (winapi::GetVisibilityObserver() != ObserveVisibility) {
            all.next = winapi::GetVisibilityObserver();
            winapi::SetVisibilityObserver(ObserveVisibility);
        }
        all.windows.insert(window);
    } else {
        all.windows.erase(window);
    }
}

class BrowserImpl;

class FrameImpl : public CefFrame {
public:
    explicit FrameImpl(BrowserImpl* browser) : m_browser(browser) {}
    void Detach() { m_browser = nullptr; }
    bool IsValid() override { return m_browser != nullptr; }
    bool IsMain() override { return true; }
    std::int64_t GetIdentifier() override;
    CefString GetURL() override;
    CefRefPtr<CefBrowser> GetBrowser() override;
    void LoadURL(const CefString& url) override;
    void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override;
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
        cef::internal::SendToPage(m_queries, message);
    }
    std::weak_ptr<cef::internal::PageQueries> m_queries;

private:
    BrowserImpl* m_browser;  // cleared when the browser closes
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

class NoCallback : public CefRequestCallback {
public:
    void Continue(bool) override {}
    void Cancel() override {}
    IMPLEMENT_REFCOUNTING(NoCallback);
};

class NoSslInfo : public CefSSLInfo {
    IMPLEMENT_REFCOUNTING(NoSslInfo);
};

// A dragged link, as the engine's drop gives it.
class LinkDragData : public CefDragData {
public:
    explicit LinkDragData(std::string url) : m_url(std::move(url)) {}
    bool IsLink() override { return true; }
    bool IsFragment() override { return false; }
    bool IsFile() override { return false; }
    CefString GetLinkURL() override { return m_url; }
    CefString GetLinkTitle() override { return CefString(); }
    CefString GetFragmentText() override { return CefString(); }

private:
    std::string m_url;
    IMPLEMENT_REFCOUNTING(LinkDragData);
};

// Keeps the first answer a quota request gets.
class QuotaCallback : public CefRequestCallback {
public:
    void Continue(bool allow) override {
        if (!m_answer) {
            m_answer = allow;
        }
    }
    void Cancel() override { Continue(false); }
    std::optional<bool> Answer() const { return m_answer; }

private:
    std::optional<bool> m_answer;
    IMPLEMENT_REFCOUNTING(QuotaCallback);
};

std::map<int, CefRefPtr<BrowserImpl>>& OpenBrowsers() {
    static std::map<int, CefRefPtr<BrowserImpl>> browsers;
    return browsers;
}

// A browser and its host in one object: the page's view in a child window of the client's window.
class BrowserImpl : public CefBrowser, public CefBrowserHost, private webview::WebViewObserver {
public:
    BrowserImpl(CefRefPtr<CefClient> client, CefRefPtr<CefRequestContext> context)
        : m_id(g_nextBrowserId.fetch_add(1)),
          m_client(std::move(client)),
          m_context(context ? std::move(context) : CefRequestContext::GetGlobalContext()),
          m_frame(new FrameImpl(this)) {}

    // Makes the window and the view; false leaves nothing behind.
    bool Make(const CefWindowInfo& info) {
        std::shared_ptr<webview::WebContext> engine = cef::internal::StoreOf(m_context);
        if (!engine || !IsWindow(info.parent_window)) {
            return false;
        }
        RegisterWindowClass();
        m_window = CreateWindowExW(info.ex_style, kBrowserWindowClass, info.window_name.c_str(),
                                   (info.style | WS_CHILD) & ~WS_POPUP, info.x, info.y, info.width,
                                   info.height, info.parent_window, nullptr, nullptr, this);
        if (!m_window) {
            return false;
        }
        TrackWindow(m_window, true);
        webview::WebView::Options options;
        options.userAgent = cef::internal::Settings().userAgent;
        m_view = webview::WebView::Create(m_window, ClientRect(), engine, this, options);
        if (!m_view) {
            TrackWindow(m_window, false);
            DestroyWindow(std::exchange(m_window, nullptr));
            return false;
        }
        m_queries = std::make_shared<cef::internal::PageQueries>(this, m_frame.get());
        m_frame->m_queries = m_queries;
        m_queries->Prepare(*m_view);
        OpenBrowsers()[m_id] = this;
        return true;
    }

    // Tells the client and starts the first load.
    void Announce(const CefString& url) {
        if (m_closed) {
            return;
        }
        m_announced = true;
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = LifeSpan()) {
            handler->OnAfterCreated(this);
        }
        if (!m_closed && !url.empty()) {
            m_frame->LoadURL(url);
        }
    }

    // Stops the page, tells the client, and lets the view and window go.
    void Close() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        CefRefPtr<BrowserImpl> keep(this);
        if (m_view) {
            m_view->SetObserver(nullptr);
            m_view->Stop();
        }
        if (m_announced) {
            if (auto handler = LifeSpan()) {
                handler->OnBeforeClose(this);
            }
        }
        if (m_queries) {
            m_queries->Close();
            m_queries.reset();
        }
        m_view.reset();
        if (HWND window = std::exchange(m_window, nullptr)) {
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        m_frame->Detach();
        OpenBrowsers().erase(m_id);
    }

    void Load(const CefString& url) {
        if (m_closed || !m_view) {
            return;
        }
        // The page must see the cookies the client wrote before asking for it.
        CefRefPtr<BrowserImpl> keep(this);
        cef::internal::RunAfterCookieWrites([keep, url] { keep->StartLoad(url); });
    }

    void StartLoad(const CefString& url) {
        if (m_closed || !m_view) {
            return;
        }
        m_queries->Prepare(*m_view);
        if (!m_view->Load(url.ToString())) {
            // The engine never starts such a load; the client hears of it as the engine's failures come.
            CefRefPtr<BrowserImpl> keep(this);
            PostUi([keep, url] {
                if (!keep->m_closed) {
                    keep->ReportError(ERR_UNKNOWN_URL_SCHEME, url);
                }
            });
        }
    }

    void Run(const CefString& code) {
        if (!m_closed && m_view) {
            m_view->RunScript(code.ToString(), [](const webview::ScriptResult&) {});
        }
    }

    CefString Url() { return m_view && !m_closed ? CefString(m_view->Address()) : CefString(); }

    cef::testing::DropAnswer DropLink(const std::string& url) {
        if (m_closed || !m_view) {
            return cef::testing::DropAnswer::kNoBrowser;
        }
        return m_view->DropLink(url) ? cef::testing::DropAnswer::kLoaded : cef::testing::DropAnswer::kRefused;
    }

    cef::testing::QuotaAnswer RequestQuota(std::int64_t bytes) {
        using cef::testing::QuotaAnswer;
        if (m_closed) {
            return QuotaAnswer::kNoBrowser;
        }
        CefRefPtr<BrowserImpl> keep(this);
        auto handler = Requests();
        CefRefPtr<QuotaCallback> callback = new QuotaCallback();
        if (!handler || !handler->OnQuotaRequest(this, OriginOf(Url().ToString()), bytes, callback.get())) {
            return QuotaAnswer::kRefused;
        }
        const std::optional<bool> answer = callback->Answer();
        if (!answer) {
            return QuotaAnswer::kNoAnswer;
        }
        return *answer ? QuotaAnswer::kGranted : QuotaAnswer::kRefused;
    }

    // ---- CefBrowser
    CefRefPtr<CefBrowserHost> GetHost() override { return this; }
    int GetIdentifier() override { return m_id; }
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
    CefRefPtr<CefFrame> GetMainFrame() override { return m_frame.get(); }
    bool IsLoading() override { return m_view && !m_closed && m_view->IsLoading(); }
    bool CanGoBack() override { return m_canGoBack; }
    bool CanGoForward() override { return m_canGoForward; }
    void GoBack() override {
        if (m_view && !m_closed) {
            m_view->GoBack();
        }
    }
    void GoForward() override {
        if (m_view && !m_closed) {
            m_view->GoForward();
        }
    }
    void Reload() override {
        if (m_view && !m_closed) {
            m_view->Reload();
        }
    }
    void StopLoad() override {
        if (m_view && !m_closed) {
            m_view->Stop();
        }
    }

    // ---- CefBrowserHost
    CefRefPtr<CefBrowser> GetBrowser() override { return this; }
    void CloseBrowser(bool /*forceClose*/) override {
        CefRefPtr<BrowserImpl> keep(this);
        PostUi([keep] {
            if (keep->m_closed) {
                return;
            }
            auto handler = keep->LifeSpan();
            if (!handler || !handler->DoClose(keep.get())) {
                keep->Close();
            }
        });
    }
    cef_window_handle_t GetWindowHandle() override { return m_window; }
    void WasResized() override {
        if (m_view && !m_closed) {
            m_view->SetRect(ClientRect());
        }
    }
    void WasHidden(bool hidden) override {
        if (m_view && !m_closed) {
            m_view->Show(!hidden);
        }
    }
    void SetFocus(bool focus) override {
        if (focus && m_window) {
            ::SetFocus(m_window);
        }
    }
    CefRefPtr<CefClient> GetClient() override { return m_client; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return m_context; }
    bool IsAudioMuted() override { return m_muted; }
    void SetAudioMuted(bool mute) override { m_muted = mute; }

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* browser = reinterpret_cast<BrowserImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DESTROY) {
            TrackWindow(window, false);
        }
        if (browser && message == FollowVisibilityMessage()) {
            browser->WasHidden(!IsWindowVisible(window));
            return 0;
        }
        if (browser) {
            switch (message) {
                case WM_SIZE:
                case WM_MOVE:
                    browser->WasResized();
                    break;
                case WM_SHOWWINDOW:
                    browser->WasHidden(wParam == FALSE);
                    break;
                case WM_DESTROY:
                    // The window went first (its parent closed, or the client destroyed it).
                    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                    browser->m_window = nullptr;
                    browser->Close();
                    break;
                default:
                    break;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

private:
    static void RegisterWindowClass() {
        static const bool registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = WindowProc;
            windowClass.lpszClassName = kBrowserWindowClass;
            return RegisterClassW(&windowClass) != 0;
        }();
        (void)registered;
    }

    RECT ClientRect() const {
        RECT rect{0, 0, 0, 0};
        if (m_window) {
            GetClientRect(m_window, &rect);
        }
        return rect;
    }

    CefRefPtr<CefLifeSpanHandler> LifeSpan() { return m_client ? m_client->GetLifeSpanHandler() : nullptr; }
    CefRefPtr<CefLoadHandler> LoadHandler() { return m_client ? m_client->GetLoadHandler() : nullptr; }
    CefRefPtr<CefDisplayHandler> Display() { return m_client ? m_client->GetDisplayHandler() : nullptr; }
    CefRefPtr<CefRequestHandler> Requests() { return m_client ? m_client->GetRequestHandler() : nullptr; }
    CefRefPtr<CefDragHandler> Drag() { return m_client ? m_client->GetDragHandler() : nullptr; }

    // "scheme://host[:port]/" of an address; the address itself when it has no host (data:).
    static std::string OriginOf(const std::string& address) {
        const size_t scheme = address.find("://");
        if (scheme == std::string::npos) {
            return address;
        }
        const size_t end = address.find_first_of("/?#", scheme + 3);
        return address.substr(0, end) + "/";
    }

    void ReportError(cef_errorcode_t code, const CefString& url) {
        if (auto handler = LoadHandler()) {
            handler->OnLoadError(this, m_frame.get(), code, CefErrorName(code), url);
        }
    }

    // ---- the engine's events, in its order
    void OnLoadStarted(webview::WebView&) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = LoadHandler()) {
            handler->OnLoadStart(this, m_frame.get(), TT_EXPLICIT);
        }
    }
    void OnAddressChanged(webview::WebView&, const std::string& address) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = Display()) {
            handler->OnAddressChange(this, m_frame.get(), address);
        }
    }
    void OnTitleChanged(webview::WebView&, const std::string& title) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = Display()) {
            handler->OnTitleChange(this, title);
        }
    }
    void OnLoadFinished(webview::WebView&) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = LoadHandler()) {
            handler->OnLoadEnd(this, m_frame.get(), 0);
        }
    }
    void OnLoadFailed(webview::WebView&, const webview::LoadError& error) override {
        CefRefPtr<BrowserImpl> keep(this);
        const cef_errorcode_t code = cef::internal::ErrorCodeOf(error);
        if (error.kind == webview::NetworkError::kCertificate) {
            if (auto handler = Requests()) {
                handler->OnCertificateError(this, code, error.address, new NoSslInfo(), new NoCallback());
            }
            return;
        }
        ReportError(code, error.address);
    }
    void OnLoadingStateChanged(webview::WebView&, bool loading, bool canGoBack, bool canGoForward) override {
        CefRefPtr<BrowserImpl> keep(this);
        m_canGoBack = canGoBack;
        m_canGoForward = canGoForward;
        if (auto handler = LoadHandler()) {
            handler->OnLoadingStateChange(this, loading, canGoBack, canGoForward);
        }
    }
    webview::NewWindow OnNewWindowRequest(webview::WebView&, const std::string& address) override {
        CefRefPtr<BrowserImpl> keep(this);
        auto handler = LifeSpan();
        if (!handler) {
            return webview::NewWindow::kOpenHere;
        }
        CefPopupFeatures features;
        CefWindowInfo info;
        CefRefPtr<CefClient> client = m_client;
        CefBrowserSettings settings;
        CefRefPtr<CefDictionaryValue> extra;
        bool noScriptAccess = false;
        const bool cancelled =
            handler->OnBeforePopup(this, m_frame.get(), address, CefString(), WOD_NEW_FOREGROUND_TAB, true,
                                   features, info, client, settings, extra, &noScriptAccess);
        return cancelled || m_closed ? webview::NewWindow::kRefuse : webview::NewWindow::kOpenHere;
    }
    bool OnLinkDropped(webview::WebView&, const std::string& url) override {
        CefRefPtr<BrowserImpl> keep(this);
        auto handler = Drag();
        if (!handler) {
            return false;
        }
        CefRefPtr<CefDragData> data = new LinkDragData(url);
        const auto allowed = static_cast<cef_drag_operations_mask_t>(DRAG_OPERATION_COPY | DRAG_OPERATION_LINK);
        return handler->OnDragEnter(this, data, allowed) || m_closed;
    }
    void OnPageMessage(webview::WebView&, const webview::PageMessage& message,
                       webview::PageReply reply) override {
        if (m_queries && !m_closed) {
            CefRefPtr<BrowserImpl> keep(this);
            m_queries->OnPageMessage(message, std::move(reply));
        }
    }
    void OnPageCrashed(webview::WebView&) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = Requests()) {
            handler->OnRenderProcessTerminated(this, TS_PROCESS_CRASHED);
        }
    }

    friend class FrameImpl;
    const int m_id;
    bool m_muted = false;
    CefRefPtr<CefClient> m_client;
    CefRefPtr<CefRequestContext> m_context;
    CefRefPtr<FrameImpl> m_frame;
    HWND m_window = nullptr;
    std::unique_ptr<webview::WebView> m_view;
    std::shared_ptr<cef::internal::PageQueries> m_queries;  // the pages' router queries
    bool m_announced = false;
    bool m_closed = false;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

std::int64_t FrameImpl::GetIdentifier() {
    return m_browser ? m_browser->GetIdentifier() : -1;
}
CefString FrameImpl::GetURL() {
    return m_browser ? m_browser->Url() : CefString();
}
CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
    return m_browser;
}
void FrameImpl::LoadURL(const CefString& url) {
    if (m_browser) {
        m_browser->Load(url);
    }
}
void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString&, int) {
    if (m_browser) {
        m_browser->Run(code);
    }
}

CefRefPtr<BrowserImpl> FindBrowser(int id) {
    auto found = OpenBrowsers().find(id);
    return found == OpenBrowsers().end() ? nullptr : found->second;
}

// Runs `work` on the UI thread and gives its result; `fallback` when the UI thread does not run it.
template <typename Result>
Result AnswerOnUi(std::function<Result()> work, Result fallback) {
    if (CefCurrentlyOn(TID_UI)) {
        return work();
    }
    // Dropped unrun (the browser process ended), the task takes the promise with it: the wait ends.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    if (!PostUi([promise, work = std::move(work)] { promise->set_value(work()); })) {
        return fallback;
    }
    promise.reset();
    try {
        if (answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready) {
            return answer.get();
        }
    } catch (const std::future_error&) {
    }
    return fallback;
}

void CloseAllBrowsers() {
    while (!OpenBrowsers().empty()) {
        CefRefPtr<BrowserImpl> browser = OpenBrowsers().begin()->second;
        browser->Close();
    }
}

CefRefPtr<BrowserImpl> MakeBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                                   CefRefPtr<CefRequestContext> context) {
    if (!cef::internal::Initialized() || !CefCurrentlyOn(TID_UI)) {
        return nullptr;
    }
    cef::internal::SetCloseAllBrowsers(CloseAllBrowsers);
    CefRefPtr<BrowserImpl> browser = new BrowserImpl(std::move(client), std::move(context));
    return browser->Make(info) ? browser : nullptr;
}

}  // namespace

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& /*settings*/,
                                   CefRefPtr<CefDictionaryValue> /*extraInfo*/,
                                   CefRefPtr<CefRequestContext> requestContext) {
    if (!CefCurrentlyOn(TID_UI)) {
        // Made on the UI thread; a failure there is not heard of, as it would not be on the engine's side.
        return PostUi([windowInfo, client, url, requestContext] {
            if (CefRefPtr<BrowserImpl> browser = MakeBrowser(windowInfo, client, requestContext)) {
                browser->Announce(url);
            }
        });
    }
    CefRefPtr<BrowserImpl> browser = MakeBrowser(windowInfo, client, requestContext);
    if (!browser) {
        return false;
    }
    // The client hears of the browser from the loop, after this returns, as from the engine.
    PostUi([browser, url] { browser->Announce(url); });
    return true;
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& /*settings*/,
                                                        CefRefPtr<CefDictionaryValue> /*extraInfo*/,
                                                        CefRefPtr<CefRequestContext> requestContext) {
    CefRefPtr<BrowserImpl> browser = MakeBrowser(windowInfo, client, requestContext);
    if (!browser) {
        return nullptr;
    }
    browser->Announce(url);
    return browser.get();
}

namespace cef::testing {

DropAnswer DropLink(int browserId, const std::string& url) {
    return AnswerOnUi<DropAnswer>(
        [browserId, url] {
            CefRefPtr<BrowserImpl> browser = FindBrowser(browserId);
            return browser ? browser->DropLink(url) : DropAnswer::kNoBrowser;
        },
        DropAnswer::kNoBrowser);
}

QuotaAnswer RequestQuota(int browserId, std::int64_t bytes) {
    return AnswerOnUi<QuotaAnswer>(
        [browserId, bytes] {
            CefRefPtr<BrowserImpl> browser = FindBrowser(browserId);
            return browser ? browser->RequestQuota(bytes) : QuotaAnswer::kNoBrowser;
        },
        QuotaAnswer::kNoBrowser);
}

const char* AnswerName(DropAnswer answer) {
    switch (answer) {
        case DropAnswer::kRefused:
            return "refused";
        case DropAnswer::kLoaded:
            return "loaded";
        case DropAnswer::kNoBrowser:
            break;
    }
    return "no browser";
}

const char* AnswerName(QuotaAnswer answer) {
    switch (answer) {
        case QuotaAnswer::kGranted:
            return "granted";
        case QuotaAnswer::kRefused:
            return "refused";
        case QuotaAnswer::kNoAnswer:
            return "no answer";
        case QuotaAnswer::kNoBrowser:
            break;
    }
    return "no browser";
}

}  // namespace cef::testing

CefString CefErrorName(cef_errorcode_t code) {
    switch (code) {
        case ERR_NONE:
            return "ERR_NONE";
        case ERR_ABORTED:
            return "ERR_ABORTED";
        case ERR_TIMED_OUT:
            return "ERR_TIMED_OUT";
        case ERR_CONNECTION_REFUSED:
            return "ERR_CONNECTION_REFUSED";
        case ERR_NAME_NOT_RESOLVED:
            return "ERR_NAME_NOT_RESOLVED";
        case ERR_CERT_COMMON_NAME_INVALID:
            return "ERR_CERT_COMMON_NAME_INVALID";
        case ERR_CERT_DATE_INVALID:
            return "ERR_CERT_DATE_INVALID";
        case ERR_CERT_AUTHORITY_INVALID:
            return "ERR_CERT_AUTHORITY_INVALID";
        case ERR_CERT_REVOKED:
            return "ERR_CERT_REVOKED";
        case ERR_CERT_INVALID:
            return "ERR_CERT_INVALID";
        case ERR_UNKNOWN_URL_SCHEME:
            return "ERR_UNKNOWN_URL_SCHEME";
        case ERR_UNSAFE_PORT:
            return "ERR_UNSAFE_PORT";
        case ERR_FAILED:
            break;
    }
    return "ERR_FAILED";
}

namespace cef::internal {

cef_errorcode_t ErrorCodeOf(const webview::LoadError& error) {
    using webview::CertificateError;
    using webview::NetworkError;
    switch (error.kind) {
        case NetworkError::kRefused:
            return ERR_CONNECTION_REFUSED;
        case NetworkError::kUnknownHost:
            return ERR_NAME_NOT_RESOLVED;
        case NetworkError::kTimedOut:
            return ERR_TIMED_OUT;
        case NetworkError::kRefusedScheme:
            return ERR_UNKNOWN_URL_SCHEME;
        case NetworkError::kBlockedPort:
            return ERR_UNSAFE_PORT;
        case NetworkError::kCancelled:
        case NetworkError::kDownload:
            return ERR_ABORTED;
        case NetworkError::kCertificate:
            switch (error.certificate) {
                case CertificateError::kHost:
                    return ERR_CERT_COMMON_NAME_INVALID;
                case CertificateError::kDates:
                    return ERR_CERT_DATE_INVALID;
                case CertificateError::kAuthority:
                    return ERR_CERT_AUTHORITY_INVALID;
                case CertificateError::kRevoked:
                    return ERR_CERT_REVOKED;
                case CertificateError::kNone:
                case CertificateError::kOther:
                    break;
            }
            return ERR_CERT_INVALID;
        case NetworkError::kOther:
            break;
    }
    return ERR_FAILED;
}

}  // namespace cef::internal
