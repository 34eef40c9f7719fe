/*
 * Implements the engine's browser and browser-host interfaces on top of a webview::WebView that
 * lives in a child window of the client's parent window. CreateBrowser and CreateBrowserSync run
 * MakeBrowser on the UI thread: it builds a BrowserImpl, whose Make creates the window and view
 * and records the browser in the process-wide OpenBrowsers map, and then Announce tells the client
 * and starts the first load. The view reports back through BrowserImpl's WebViewObserver
 * overrides, which turn each event into calls on the client's handlers, using small adapter
 * classes for frames, requests, menus, callbacks and download items. A close first lets the page's
 * before-unload question answer, then goes through FinishClose and the client's DoClose to Close,
 * which tears down the view and window and removes the browser from the map. Test helpers run
 * their work on the UI thread through AnswerOnUi, and two tables turn the view's load errors into
 * engine error codes and names.
 */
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
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace {

using cef::internal::PostUi;

// One counter for the whole process: an id is never given twice, whatever closed.
std::atomic<int> g_nextBrowserId{1};

// Window class registered once by RegisterWindowClass; every browser's child window uses it, so
// WindowProc receives its messages.
const wchar_t kBrowserWindowClass[] = L"VeskCefBrowserWindow";

// Showing or hiding a browser's window reaches its view: the window stand-in tells one process-wide
// observer (the desktop's), which this one passes every change on to.
UINT FollowVisibilityMessage() {
    // RegisterWindowMessageW returns the same id for the same string within a session, and the
    // static keeps the first one for every later call.
    static const UINT message = RegisterWindowMessageW(L"VeskCefFollowVisibility");
    return message;
}

// Browser windows now alive plus the observer that was installed before ObserveVisibility took its
// place; lock guards both fields.
struct BrowserWindows {
    std::mutex lock;
    std::set<HWND> windows;
    winapi::VisibilityObserver next = nullptr;
};

BrowserWindows& TheBrowserWindows() {
    // Allocated once and never deleted, so it stays usable while other static objects are being
    // destroyed.
    static auto* windows = new BrowserWindows();
    return *windows;
}

// Installed as the process-wide visibility observer: the previous observer hears of every window
// first, and a window in the set then gets FollowVisibilityMessage posted, so WindowProc handles
// it later from the message loop rather than inside this call.
void ObserveVisibility(HWND window) {
    BrowserWindows& all = TheBrowserWindows();
    winapi::VisibilityObserver next = nullptr;
    bool ours = false;
    {
        // Both fields are copied under the lock, and the calls below happen after it is released,
        // so neither the chained observer nor PostMessageW runs while the lock is held.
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

// Adds or removes one browser window. The first insertion installs ObserveVisibility and keeps the
// observer it replaced in next; the check stops a later call from chaining ObserveVisibility to
// itself. Removing the last window leaves the observer installed.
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

// The one main frame of a BrowserImpl. It holds a raw pointer to its browser that Close clears
// through Detach; from then on every call answers as for a gone browser: identifier -1, empty URL,
// null browser, and loads or scripts do nothing.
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
        // Messages go to the page through the router that Make stored here; the pointer is weak,
        // so the frame does not keep the router alive after Close resets it.
        cef::internal::SendToPage(m_queries, message);
    }
    // Weak reference to the browser's page router, set by Make after the router exists.
    std::weak_ptr<cef::internal::PageQueries> m_queries;

private:
    BrowserImpl* m_browser;  // cleared when the browser closes
    IMPLEMENT_REFCOUNTING(FrameImpl);
};

// The frame that asked for a new window, as far as the engine tells it: the address of its document (empty
// when the engine sent none); nothing can be done through it.
class OpenerFrame : public CefFrame {
public:
    OpenerFrame(CefRefPtr<CefBrowser> browser, std::string url)
        : m_browser(std::move(browser)), m_url(std::move(url)) {}
    // Reported invalid, and every action on it does nothing, so the client can read the opener's
    // address but cannot act through it.
    bool IsValid() override { return false; }
    bool IsMain() override { return false; }
    std::int64_t GetIdentifier() override { return -1; }
    CefString GetURL() override { return m_url; }
    CefRefPtr<CefBrowser> GetBrowser() override { return m_browser; }
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}

private:
    CefRefPtr<CefBrowser> m_browser;
    std::string m_url;
    IMPLEMENT_REFCOUNTING(OpenerFrame);
};

// A request callback whose answers are dropped; it goes with certificate errors, so the client's
// choice there changes nothing in this file.
class NoCallback : public CefRequestCallback {
public:
    void Continue(bool) override {}
    void Cancel() override {}
    IMPLEMENT_REFCOUNTING(NoCallback);
};

// SSL information with nothing of its own, handed to the client with each certificate error.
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
    // Only the first answer is kept: Continue(true) followed by Cancel() still leaves true.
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

// The page's context menu: the engine's items, which the handler may remove.
class MenuModelImpl : public CefMenuModel {
public:
    explicit MenuModelImpl(std::vector<webview::MenuItem> items) : m_items(std::move(items)) {}
    bool Clear() override {
        m_items.clear();
        return true;
    }
    int GetCount() override { return static_cast<int>(m_items.size()); }
    // An index out of range gives -1, and GetLabelAt an empty label, instead of reading past the
    // vector.
    int GetCommandIdAt(int index) override { return Valid(index) ? m_items[index].action : -1; }
    CefString GetLabelAt(int index) override {
        return Valid(index) ? CefString(m_items[index].label) : CefString();
    }
    // Removes only the first item with that command id; false when none has it.
    bool Remove(int commandId) override {
        auto found = std::find_if(m_items.begin(), m_items.end(),
                                  [&](const webview::MenuItem& item) { return item.action == commandId; });
        if (found == m_items.end()) {
            return false;
        }
        m_items.erase(found);
        return true;
    }
    // A copy of what is left after the handler ran; OnContextMenu writes it back into the engine's
    // menu.
    std::vector<webview::MenuItem> Items() const { return m_items; }

private:
    bool Valid(int index) const { return index >= 0 && static_cast<size_t>(index) < m_items.size(); }
    std::vector<webview::MenuItem> m_items;
    IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// A snapshot of the menu's position and link, plus the page address current when the menu opened.
class ContextMenuParamsImpl : public CefContextMenuParams {
public:
    ContextMenuParamsImpl(const webview::ContextMenu& menu, std::string page)
        : m_x(menu.x), m_y(menu.y), m_link(menu.linkAddress), m_page(std::move(page)) {}
    int GetXCoord() override { return m_x; }
    int GetYCoord() override { return m_y; }
    CefString GetLinkUrl() override { return m_link; }
    CefString GetPageUrl() override { return m_page; }

private:
    int m_x;
    int m_y;
    std::string m_link;
    std::string m_page;
    IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// Read-only description of one navigation, built for OnBeforeBrowse.
class RequestImpl : public CefRequest {
public:
    RequestImpl(std::string url, std::string method, cef_transition_type_t transition)
        : m_url(std::move(url)), m_method(std::move(method)), m_transition(transition) {}
    CefString GetURL() override { return m_url; }
    CefString GetMethod() override { return m_method; }
    cef_transition_type_t GetTransitionType() override { return m_transition; }

private:
    std::string m_url;
    std::string m_method;
    cef_transition_type_t m_transition;
    IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Lets go of something the engine waits for on the UI thread, where it gives its default answer as it goes
// (a callback may be released on any thread).
template <typename Pending>
void ReleaseOnUi(std::shared_ptr<Pending> pending) {
    // Nothing is posted for a reply that is absent or already answered. Otherwise the empty task
    // carries a copy of the pointer, so that copy goes wherever OnUi runs the task.
    if (pending && pending->Pending()) {
        cef::internal::OnUi([pending] {});
    }
}

// Relays a page dialog's answer from the client. Continue may be called on any thread; the answer
// is applied on the UI thread and only while the reply is still pending, so a second answer, or
// one after the browser closed, does nothing, and closed runs only for the answer actually taken.
class JSDialogCallbackImpl : public CefJSDialogCallback {
public:
    JSDialogCallbackImpl(std::shared_ptr<webview::DialogReply> reply, std::function<void()> closed)
        : m_reply(std::move(reply)), m_closed(std::move(closed)) {}
    // Unanswered: the reply answers "cancel".
    ~JSDialogCallbackImpl() override { ReleaseOnUi(std::move(m_reply)); }
    void Continue(bool success, const CefString& userInput) override {
        cef::internal::OnUi([reply = m_reply, closed = m_closed, success, text = userInput.ToString()] {
            if (reply->Pending()) {
                reply->Answer(success, text);
                closed();
            }
        });
    }

private:
    std::shared_ptr<webview::DialogReply> m_reply;
    std::function<void()> m_closed;
    IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

// The answer to a page's question before it is left. The engine takes an answer only while its own call
// runs: one given then goes straight to it; a later one makes the close or navigation again (`proceed`).
class BeforeUnloadCallbackImpl : public CefJSDialogCallback {
public:
    explicit BeforeUnloadCallbackImpl(std::function<void(bool leave)> proceed)
        : m_proceed(std::move(proceed)) {}
    void Continue(bool success, const CefString&) override {
        // The task holds a reference to this callback, so it runs even if the client has already
        // released its own.
        cef::internal::OnUi([self = CefRefPtr<BeforeUnloadCallbackImpl>(this), success] {
            // The first Continue wins; any later one is ignored.
            if (self->m_answered) {
                return;
            }
            self->m_answered = true;
            // While the engine's call is still running the answer is stored for CallEnds to
            // return; after that it goes to proceed, which redoes the close or navigation.
            if (self->m_inCall) {
                self->m_answer = success;
            } else {
                self->m_proceed(success);
            }
        });
    }
    // The engine's call returns: the answer given so far, if any.
    std::optional<bool> CallEnds() {
        // After this, every answer is routed to proceed, not to the engine's reply.
        m_inCall = false;
        return m_answer;
    }

private:
    std::function<void(bool)> m_proceed;
    bool m_inCall = true;
    bool m_answered = false;
    std::optional<bool> m_answer;
    IMPLEMENT_REFCOUNTING(BeforeUnloadCallbackImpl);
};

// Download state shown to the client. It starts not in progress with total -1 (unknown); Started
// records the path and marks it in progress, Progress updates the counts, and Ended marks it
// complete or canceled.
class DownloadItemImpl : public CefDownloadItem {
public:
    DownloadItemImpl(std::uint32_t id, std::string url, std::string suggestedName)
        : m_id(id), m_url(std::move(url)), m_suggestedName(std::move(suggestedName)) {}
    bool IsValid() override { return true; }
    bool IsInProgress() override { return m_inProgress; }
    bool IsComplete() override { return m_complete; }
    bool IsCanceled() override { return m_canceled; }
    std::int64_t GetReceivedBytes() override { return m_received; }
    std::int64_t GetTotalBytes() override { return m_total; }
    std::uint32_t GetId() override { return m_id; }
    CefString GetURL() override { return m_url; }
    CefString GetSuggestedFileName() override { return m_suggestedName; }
    CefString GetFullPath() override { return m_fullPath; }

    void Started(const std::string& path) {
        m_fullPath = path;
        m_inProgress = true;
    }
    void Progress(std::int64_t received, std::int64_t total) {
        m_received = received;
        m_total = total;
    }
    void Ended(bool ok) {
        m_inProgress = false;
        m_complete = ok;
        m_canceled = !ok;
        // When a successful download never learned its size, the bytes received become the total:
        // 5000 received with total -1 reports a total of 5000.
        if (ok && m_total < 0) {
            m_total = m_received;
        }
    }

private:
    const std::uint32_t m_id;
    const std::string m_url;
    const std::string m_suggestedName;
    std::string m_fullPath;
    bool m_inProgress = false;
    bool m_complete = false;
    bool m_canceled = false;
    std::int64_t m_received = 0;
    std::int64_t m_total = -1;
    IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

// A started download cannot be taken back through the engine's interface here: Cancel does nothing.
class DownloadItemCallbackImpl : public CefDownloadItemCallback {
public:
    void Cancel() override {}
    IMPLEMENT_REFCOUNTING(DownloadItemCallbackImpl);
};

// Carries the client's choice of where a download goes; decide runs only while the target still
// waits for an answer, so only the first effective Continue matters.
class BeforeDownloadCallbackImpl : public CefBeforeDownloadCallback {
public:
    using Decide = std::function<void(std::shared_ptr<webview::DownloadTarget>, const std::string&, bool)>;
    BeforeDownloadCallbackImpl(std::shared_ptr<webview::DownloadTarget> target, Decide decide)
        : m_target(std::move(target)), m_decide(std::move(decide)) {}
    // Never continued: the download is refused.
    ~BeforeDownloadCallbackImpl() override { ReleaseOnUi(std::move(m_target)); }
    void Continue(const CefString& downloadPath, bool showDialog) override {
        // The save dialog waits for a person: it never runs inside the engine's own call.
        cef::internal::PostUi(
            [target = m_target, decide = m_decide, path = downloadPath.ToString(), showDialog] {
                if (target->Pending()) {
                    decide(target, path, showDialog);
                }
            });
    }

private:
    std::shared_ptr<webview::DownloadTarget> m_target;
    Decide m_decide;
    IMPLEMENT_REFCOUNTING(BeforeDownloadCallbackImpl);
};

// Registry of browsers from the end of a successful Make until Close, in id order; each entry
// holds a reference, which keeps the browser alive while it is open.
std::map<int, CefRefPtr<BrowserImpl>>& OpenBrowsers() {
    static std::map<int, CefRefPtr<BrowserImpl>> browsers;
    return browsers;
}

// A browser and its host in one object: the page's view in a child window of the client's window.
class BrowserImpl : public CefBrowser, public CefBrowserHost, private webview::WebViewObserver {
public:
    // The id comes from the atomic counter, so two browsers never share one; a null request
    // context falls back to the global one.
    BrowserImpl(CefRefPtr<CefClient> client, CefRefPtr<CefRequestContext> context)
        : m_id(g_nextBrowserId.fetch_add(1)),
          m_client(std::move(client)),
          m_context(context ? std::move(context) : CefRequestContext::GetGlobalContext()),
          m_frame(new FrameImpl(this)) {}

    // Makes the window and the view; false leaves nothing behind.
    bool Make(const CefWindowInfo& info, const CefBrowserSettings& settings) {
        std::shared_ptr<webview::WebContext> engine = cef::internal::StoreOf(m_context);
        // A browser needs the store behind its request context and a parent window that still
        // exists.
        if (!engine || !IsWindow(info.parent_window)) {
            return false;
        }
        RegisterWindowClass();
        // WS_CHILD is forced on and WS_POPUP off, so the window is always a child of
        // parent_window; this is passed as the create parameter for WindowProc to keep under
        // WM_NCCREATE.
        m_window = CreateWindowExW(info.ex_style, kBrowserWindowClass, info.window_name.c_str(),
                                   (info.style | WS_CHILD) & ~WS_POPUP, info.x, info.y, info.width,
                                   info.height, info.parent_window, nullptr, nullptr, this);
        if (!m_window) {
            return false;
        }
        // Tracked before the view exists, so visibility changes reach the window from the start.
        TrackWindow(m_window, true);
        webview::WebView::Options options;
        options.userAgent = cef::internal::Settings().userAgent;
        // Every window.open reaches OnBeforePopup, also one a page makes after a request returned, when the
        // click's credit is gone: the client decides what opens.
        options.scriptWindows = true;
        // A background colour of 0 in the browser settings means the process-wide setting is used.
        options.backgroundColor = settings.background_color != 0 ? settings.background_color
                                                                 : cef::internal::Settings().backgroundColor;
        options.noDiskCache = settings.disk_cache == STATE_DISABLED;
        options.shareProcessWith = ViewToShareWith(engine);
        m_view = webview::WebView::Create(m_window, ClientRect(), engine, this, options);
        if (!m_view) {
            // DestroyWindow sends WM_DESTROY; since this browser is still in the window's user
            // data, WindowProc then runs Close, which finds no view and leaves the browser marked
            // closed.
            TrackWindow(m_window, false);
            DestroyWindow(std::exchange(m_window, nullptr));
            return false;
        }
        // The router is made after the view and prepared on it; only then is the browser
        // registered, so the registry never holds a browser without a view.
        m_queries = std::make_shared<cef::internal::PageQueries>(this, m_frame.get());
        m_frame->m_queries = m_queries;
        m_queries->Prepare(*m_view);
        OpenBrowsers()[m_id] = this;
        return true;
    }

    // The page process of the browsers of one window is shared, as the engine keeps pages of one browsing
    // window together: a view of the same window and store, if there is one.
    webview::WebView* ViewToShareWith(const std::shared_ptr<webview::WebContext>& engine) const {
        const HWND top = TopWindow(m_window);
        for (const auto& [id, browser] : OpenBrowsers()) {
            webview::WebView* view = browser->View();
            // Candidates must be open, with a live view, the same store and the same top-level
            // window; the map's order makes the lowest such id the one chosen.
            if (browser->m_window && !browser->m_closed && view && view->Alive() &&
                cef::internal::StoreOf(browser->m_context) == engine && TopWindow(browser->m_window) == top) {
                return view;
            }
        }
        return nullptr;
    }
    // Climbs parents while the window has WS_CHILD; unlike the member TopWindow it keeps going
    // when GetParent gives null, and then answers null.
    static HWND TopWindow(HWND window) {
        while (window && (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0) {
            window = ::GetParent(window);
        }
        return window;
    }

    // Tells the client and starts the first load.
    void Announce(const CefString& url) {
        // A browser closed before it was announced never reaches OnAfterCreated, and Close
        // likewise skips OnBeforeClose for it.
        if (m_closed) {
            return;
        }
        m_announced = true;
        // The handler may close the browser and drop the map's reference; keep holds it alive
        // until this returns.
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = LifeSpan()) {
            handler->OnAfterCreated(this);
        }
        // Checked again because OnAfterCreated may have closed the browser.
        if (!m_closed && !url.empty()) {
            m_frame->LoadURL(url);
        }
    }

    // Stops the page, tells the client, and lets the view and window go.
    void Close() {
        if (m_closed) {
            return;
        }
        // Set first, so a call made again during teardown returns at once.
        m_closed = true;
        CefRefPtr<BrowserImpl> keep(this);
        ResetDialogs();
        if (m_view) {
            // The observer is cleared before Stop, so the view sends no events while the browser
            // is being torn down.
            m_view->SetObserver(nullptr);
            m_view->Stop();
        }
        if (m_announced) {
            if (auto handler = LifeSpan()) {
                handler->OnBeforeClose(this);
            }
        }
        // The router is closed before the view goes, and the frame's weak pointer to it then
        // expires.
        if (m_queries) {
            m_queries->Close();
            m_queries.reset();
        }
        m_view.reset();
        if (HWND window = std::exchange(m_window, nullptr)) {
            // User data is cleared before DestroyWindow, so WindowProc's WM_DESTROY finds no
            // browser and does not call Close again.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            DestroyWindow(window);
        }
        m_frame->Detach();
        // Removing the entry drops the map's reference; keep holds the browser until this method
        // returns.
        OpenBrowsers().erase(m_id);
    }

    void Load(const CefString& url) {
        if (m_closed || !m_view) {
            return;
        }
        // The page must see the cookies the client wrote before asking for it.
        CefRefPtr<BrowserImpl> keep(this);
        // keep holds the browser until the cookie writes finish; StartLoad then checks again
        // whether it closed in the meantime.
        cef::internal::RunAfterCookieWrites([keep, url] { keep->StartLoad(url); });
    }

    void StartLoad(const CefString& url) {
        if (m_closed || !m_view) {
            return;
        }
        // The router is prepared again before each load.
        m_queries->Prepare(*m_view);
        if (!m_view->Load(url.ToString())) {
            // The engine never starts such a load; the client hears of it as the engine's failures come.
            CefRefPtr<BrowserImpl> keep(this);
            // A load the view refused is reported as ERR_UNKNOWN_URL_SCHEME from a posted task,
            // outside the caller's call, and only if the browser is still open.
            PostUi([keep, url] {
                if (!keep->m_closed) {
                    keep->ReportError(ERR_UNKNOWN_URL_SCHEME, url);
                }
            });
        }
    }

    void Run(const CefString& code) {
        if (!m_closed && m_view) {
            // The script's result is discarded.
            m_view->RunScript(code.ToString(), [](const webview::ScriptResult&) {});
        }
    }

    CefString Url() { return m_view && !m_closed ? CefString(m_view->Address()) : CefString(); }
    webview::WebView* View() { return m_closed ? nullptr : m_view.get(); }

    cef::testing::DropAnswer DropLink(const std::string& url) {
        if (m_closed || !m_view) {
            return cef::testing::DropAnswer::kNoBrowser;
        }
        return m_view->DropLink(url) ? cef::testing::DropAnswer::kLoaded : cef::testing::DropAnswer::kRefused;
    }

    // Test entry: a missing handler, or one that returns false, counts as refused; a handler that
    // returns true without calling Continue during its call gives kNoAnswer, and any later
    // Continue is not seen.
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
    // Two browsers are the same when their ids match.
    bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == m_id; }
    CefRefPtr<CefFrame> GetMainFrame() override { return m_frame.get(); }
    bool IsLoading() override { return m_view && !m_closed && m_view->IsLoading(); }
    // Both navigation flags are the values last given by OnLoadingStateChanged.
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
    // Always posted, even on the UI thread, so the close never happens inside the caller's call. A
    // normal close of a live view sets m_closeAsked and lets the page answer first (see
    // AskBeforeLeaving and OnCloseAllowed); a forced close, or one with no live view, goes
    // straight to FinishClose.
    void CloseBrowser(bool forceClose) override {
        CefRefPtr<BrowserImpl> keep(this);
        PostUi([keep, forceClose] {
            if (keep->m_closed) {
                return;
            }
            if (!forceClose && keep->m_view && keep->m_view->Alive()) {
                // The page may ask first (before-unload); the close goes on once it lets go.
                keep->m_closeAsked = true;
                keep->m_view->TryClose();
                return;
            }
            keep->FinishClose();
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
    // Only gaining focus is acted on; SetFocus(false) does nothing.
    void SetFocus(bool focus) override {
        if (focus && m_window) {
            ::SetFocus(m_window);
        }
    }
    CefRefPtr<CefClient> GetClient() override { return m_client; }
    CefRefPtr<CefRequestContext> GetRequestContext() override { return m_context; }
    // The browser's own mute; the process's muted sound leaves it as it is.
    bool IsAudioMuted() override { return m_muted; }
    void SetAudioMuted(bool mute) override {
        // The flag is kept even without a view, so IsAudioMuted and ListOpenBrowsers report it.
        m_muted = mute;
        if (m_view && !m_closed) {
            m_view->SetMuted(mute);
        }
    }

    // Routes the child window's messages to the browser whose pointer CreateWindowExW passed in;
    // once the pointer is cleared (by Close or the WM_DESTROY case) the messages only reach
    // DefWindowProcW.
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* browser = reinterpret_cast<BrowserImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        // The window leaves the tracked set whether or not a browser is still attached.
        if (message == WM_DESTROY) {
            TrackWindow(window, false);
        }
        if (browser && message == FollowVisibilityMessage()) {
            // Shown or hidden, or moved to another parent (or out of one): the view follows.
            if (browser->m_view && !browser->m_closed) {
                browser->m_view->FollowWindow();
            }
            return 0;
        }
        if (browser) {
            switch (message) {
                case WM_SIZE:
                case WM_MOVE:
                    browser->WasResized();
                    break;
                case WM_SHOWWINDOW:
                    // WM_SHOWWINDOW's wParam is FALSE when the window is being hidden.
                    browser->WasHidden(wParam == FALSE);
                    break;
                case WM_DESTROY:
                    // The window went first (its parent closed, or the client destroyed it).
                    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
                    // m_window is cleared before Close, so Close does not destroy the window a
                    // second time.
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
        // The class is registered on the first call only; a failed registration is not tried
        // again, and CreateWindowExW then fails in Make.
        static const bool registered = [] {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = WindowProc;
            windowClass.lpszClassName = kBrowserWindowClass;
            return RegisterClassW(&windowClass) != 0;
        }();
        (void)registered;
    }

    RECT ClientRect() const {
        // A zero rectangle when there is no window.
        RECT rect{0, 0, 0, 0};
        if (m_window) {
            GetClientRect(m_window, &rect);
        }
        return rect;
    }

    // Each accessor answers null when there is no client, and every caller checks the handler
    // before using it.
    CefRefPtr<CefLifeSpanHandler> LifeSpan() { return m_client ? m_client->GetLifeSpanHandler() : nullptr; }
    CefRefPtr<CefLoadHandler> LoadHandler() { return m_client ? m_client->GetLoadHandler() : nullptr; }
    CefRefPtr<CefDisplayHandler> Display() { return m_client ? m_client->GetDisplayHandler() : nullptr; }
    CefRefPtr<CefRequestHandler> Requests() { return m_client ? m_client->GetRequestHandler() : nullptr; }
    CefRefPtr<CefDragHandler> Drag() { return m_client ? m_client->GetDragHandler() : nullptr; }
    CefRefPtr<CefContextMenuHandler> Menus() {
        return m_client ? m_client->GetContextMenuHandler() : nullptr;
    }
    CefRefPtr<CefJSDialogHandler> Dialogs() { return m_client ? m_client->GetJSDialogHandler() : nullptr; }
    CefRefPtr<CefDownloadHandler> Downloads() { return m_client ? m_client->GetDownloadHandler() : nullptr; }
    CefRefPtr<CefKeyboardHandler> Keys() { return m_client ? m_client->GetKeyboardHandler() : nullptr; }

    void FinishClose() {
        if (m_closed) {
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        auto handler = LifeSpan();
        // When the client's DoClose returns true the client takes over the close; otherwise the
        // browser closes now.
        if (!handler || !handler->DoClose(this)) {
            Close();
        }
    }

    // The top-level window the browser is in: the owner of the boxes it shows.
    HWND TopWindow() const {
        HWND top = m_window;
        // Unlike the static TopWindow, this stops at the last window that has a parent, so it
        // never gives null while m_window exists.
        while (top && (GetWindowLongPtrW(top, GWL_STYLE) & WS_CHILD) && GetParent(top)) {
            top = GetParent(top);
        }
        return top;
    }

    // Dialogs still open when the browser closes are answered "cancel".
    void ResetDialogs() {
        bool reset = false;
        for (const std::weak_ptr<webview::DialogReply>& open : m_dialogs) {
            // Replies already gone or answered are skipped; OnResetDialogState is sent only when
            // at least one dialog was actually answered here.
            if (std::shared_ptr<webview::DialogReply> reply = open.lock(); reply && reply->Pending()) {
                reply->Answer(false);
                reset = true;
            }
        }
        m_dialogs.clear();
        if (auto handler = Dialogs(); handler && reset) {
            handler->OnResetDialogState(this);
        }
    }

    // A page's dialog that no handler answered: a modal box asks the person.
    void AskPerson(const std::shared_ptr<webview::DialogReply>& reply, const webview::ScriptDialog& dialog,
                   const std::string& origin) {
        if (m_closed || !reply->Pending()) {
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        std::wstring text = CefString(dialog.message).ToWString();
        // The default suits a confirm: OK and Cancel with a question icon.
        UINT type = MB_OKCANCEL | MB_ICONQUESTION;
        switch (dialog.kind) {
            case webview::DialogKind::kAlert:
                type = MB_OK | MB_ICONINFORMATION;
                break;
            case webview::DialogKind::kConfirm:
                break;
            case webview::DialogKind::kPrompt:
                // The box takes no text: OK answers with the page's own default.
                if (!dialog.defaultText.empty()) {
                    text += L"\n\n" + CefString(dialog.defaultText).ToWString();
                }
                break;
            case webview::DialogKind::kBeforeUnload:
                break;  // AskBeforeLeaving
        }
        // The box is modal and runs its own message loop; the browser may close, or the reply be
        // answered, while it is up, hence the checks after it.
        const int answer = MessageBoxW(TopWindow(), text.c_str(), CefString(origin).c_str(), type);
        if (!m_closed && reply->Pending()) {
            // IDOK answers yes; for a prompt the text returned is the page's own default.
            reply->Answer(answer == IDOK, dialog.defaultText);
            if (auto handler = Dialogs()) {
                handler->OnDialogClosed(this);
            }
        }
    }

    void NotifyDownload(const CefRefPtr<DownloadItemImpl>& item) {
        if (auto handler = Downloads()) {
            // Each notification comes with a new callback whose Cancel does nothing.
            handler->OnDownloadUpdated(this, item.get(), new DownloadItemCallbackImpl());
        }
    }

    // Where a download without a path goes: the documents folder, under the suggested name's last part.
    static std::string DefaultDownloadPath(const std::string& suggestedName) {
        // find_last_of gives npos when there is no separator, and npos + 1 is 0, so the whole name
        // is kept: "a/b\\c.txt" gives "c.txt", "report.pdf" stays, and "dir/" leaves an empty name
        // that becomes "download".
        std::string name = suggestedName.substr(suggestedName.find_last_of("/\\") + 1);
        if (name.empty() || name == "." || name == "..") {
            name = "download";
        }
        return CefString(winapi::KnownFolderPath(CSIDL_PERSONAL)).ToString() + "/" + name;
    }

    void SaveDownload(const CefRefPtr<DownloadItemImpl>& item,
                      const std::shared_ptr<webview::DownloadTarget>& target, std::string path,
                      bool showDialog) {
        CefRefPtr<BrowserImpl> keep(this);
        // Backslashes become forward slashes before any check.
        std::replace(path.begin(), path.end(), '\\', '/');
        if (path.empty()) {
            path = DefaultDownloadPath(item->GetSuggestedFileName().ToString());
        }
        // Only a path beginning with '/' after that conversion is taken: "downloads\\a.txt"
        // becomes "downloads/a.txt" and is refused.
        if (m_closed || path.front() != '/') {
            target->Refuse();
            return;
        }
        // A file of that name stays: the box names the one the download will take instead.
        path = webview::FreeFilePath(path);
        if (showDialog) {
            const std::wstring text = L"Save \"" + item->GetSuggestedFileName().ToWString() + L"\" as\n" +
                                      CefString(path).ToWString();
            const int answer =
                MessageBoxW(TopWindow(), text.c_str(), L"Save As", MB_OKCANCEL | MB_ICONQUESTION);
            if (m_closed || !target->Pending()) {
                return;
            }
            // Cancelled in the box: the engine is refused, the item ends as canceled, leaves the
            // map and the client is told.
            if (answer != IDOK) {
                target->Refuse();
                item->Ended(false);
                m_downloads.erase(item->GetId());
                NotifyDownload(item);
                return;
            }
        }
        // A name taken while the box was up gives way to the next free one: the item tells where it went.
        item->Started(target->Save(path));
        NotifyDownload(item);
    }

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
            // The error's text comes from CefErrorName, so a code it does not list is named
            // "ERR_FAILED".
            handler->OnLoadError(this, m_frame.get(), code, CefErrorName(code), url);
        }
    }

    // ---- the engine's events, in its order
    void OnLoadStarted(webview::WebView&) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = LoadHandler()) {
            // Every load is reported to the client as an explicit transition.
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
            // The load end is reported with HTTP status 0.
            handler->OnLoadEnd(this, m_frame.get(), 0);
        }
    }
    void OnLoadFailed(webview::WebView&, const webview::LoadError& error) override {
        CefRefPtr<BrowserImpl> keep(this);
        const cef_errorcode_t code = cef::internal::ErrorCodeOf(error);
        // Certificate failures go to OnCertificateError with a callback that ignores its answer,
        // and are not reported as load errors as well.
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
        // Cached before the handler runs, so CanGoBack and CanGoForward agree with what the
        // handler is told.
        m_canGoBack = canGoBack;
        m_canGoForward = canGoForward;
        if (auto handler = LoadHandler()) {
            handler->OnLoadingStateChange(this, loading, canGoBack, canGoForward);
        }
    }
    webview::NewWindow OnNewWindowRequest(webview::WebView& view, const std::string& address) override {
        // Without a gesture flag from the engine, a user gesture is assumed; the opener is the
        // page's current address.
        return OnNewWindowRequest(view, address, true, Url().ToString());
    }
    webview::NewWindow OnNewWindowRequest(webview::WebView& view, const std::string& address,
                                          bool userGesture) override {
        return OnNewWindowRequest(view, address, userGesture, Url().ToString());
    }
    // The engine's own gesture flag, and the frame that asked as the document the engine names.
    webview::NewWindow OnNewWindowRequest(webview::WebView&, const std::string& address, bool userGesture,
                                          const std::string& opener) override {
        // Without a life-span handler the request is allowed. Otherwise only the handler's return
        // value and whether it closed the browser decide: a cancelled request, or one during which
        // the browser closed, is refused.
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
        const bool cancelled = handler->OnBeforePopup(
            this, new OpenerFrame(this, opener), address, CefString(), WOD_NEW_FOREGROUND_TAB, userGesture,
            features, info, client, settings, extra, &noScriptAccess);
        return cancelled || m_closed ? webview::NewWindow::kRefuse : webview::NewWindow::kOpenHere;
    }
    void OnPageMessage(webview::WebView&, const webview::PageMessage& message,
                       webview::PageReply reply) override {
        if (m_queries && !m_closed) {
            // A handler may close the browser meanwhile, which lets go of the page side.
            CefRefPtr<BrowserImpl> keep(this);
            std::shared_ptr<cef::internal::PageQueries> queries = m_queries;
            queries->OnPageMessage(message, std::move(reply));
        }
    }
    // Returning true blocks the navigation; a handler that closes the browser blocks it too. Only
    // navigations let through are kept in m_lastNavigation, which AskBeforeLeaving may later load
    // again.
    bool OnNavigation(webview::WebView&, const webview::Navigation& navigation) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = Requests()) {
            CefRefPtr<CefRequest> request = new RequestImpl(navigation.address, navigation.method,
                                                            navigation.link ? TT_LINK : TT_EXPLICIT);
            if (handler->OnBeforeBrowse(this, m_frame.get(), request, navigation.userGesture,
                                        navigation.redirect) ||
                m_closed) {
                return true;
            }
        }
        m_lastNavigation = navigation.address;
        return false;
    }
    // True when the client took the address, or closed the browser during the call.
    bool OnOpenInNewTab(webview::WebView&, const std::string& address) override {
        auto handler = Requests();
        if (!handler) {
            return false;
        }
        CefRefPtr<BrowserImpl> keep(this);
        return handler->OnOpenURLFromTab(this, m_frame.get(), address, WOD_NEW_BACKGROUND_TAB, true) ||
               m_closed;
    }
    void OnContextMenu(webview::WebView&, webview::ContextMenu& menu) override {
        auto handler = Menus();
        if (!handler) {
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        // The handler edits a copy; if it closed the browser the engine gets an empty menu,
        // otherwise whatever items are left.
        CefRefPtr<MenuModelImpl> model = new MenuModelImpl(menu.items);
        handler->OnBeforeContextMenu(this, m_frame.get(), new ContextMenuParamsImpl(menu, Url().ToString()),
                                     model.get());
        menu.items = m_closed ? std::vector<webview::MenuItem>() : model->Items();
    }
    void OnScriptDialog(webview::WebView&, const webview::ScriptDialog& dialog,
                        webview::DialogReply engineReply) override {
        // Before-unload questions take their own path.
        if (dialog.kind == webview::DialogKind::kBeforeUnload) {
            AskBeforeLeaving(std::move(engineReply));
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        // The reply is shared by the client's callback, the posted box and m_dialogs; the list
        // holds it weakly, so it lives only as long as one of the others does.
        auto reply = std::make_shared<webview::DialogReply>(std::move(engineReply));
        // Expired entries are dropped before each new dialog, so the list holds only live replies.
        m_dialogs.erase(
            std::remove_if(m_dialogs.begin(), m_dialogs.end(),
                           [](const std::weak_ptr<webview::DialogReply>& open) { return open.expired(); }),
            m_dialogs.end());
        m_dialogs.push_back(reply);
        const std::string origin = OriginOf(Url().ToString());
        if (auto handler = Dialogs()) {
            CefRefPtr<JSDialogCallbackImpl> callback = new JSDialogCallbackImpl(reply, [keep] {
                if (auto closed = keep->Dialogs()) {
                    closed->OnDialogClosed(keep.get());
                }
            });
            bool suppress = false;
            // Any kind other than alert or confirm is reported as a prompt.
            const cef_jsdialog_type_t type = dialog.kind == webview::DialogKind::kAlert ? JSDIALOGTYPE_ALERT
                                             : dialog.kind == webview::DialogKind::kConfirm
                                                 ? JSDIALOGTYPE_CONFIRM
                                                 : JSDIALOGTYPE_PROMPT;
            // A handler that returns true answers later through the callback; if it closed the
            // browser instead, Close has already answered the dialog with cancel.
            if (handler->OnJSDialog(this, origin, type, dialog.message, dialog.defaultText, callback.get(),
                                    suppress) ||
                m_closed) {
                return;
            }
            // A suppressed dialog is answered with cancel at once, without a box.
            if (suppress) {
                reply->Answer(false);
                return;
            }
        }
        // The box waits for a person: it never runs inside the engine's own call.
        PostUi([keep, reply, dialog, origin] { keep->AskPerson(reply, dialog, origin); });
    }
    // The engine cannot wait for an answer given after its call returns: the page then stays for now, and
    // the close or navigation that asked is made again, without asking, once the answer lets the page go.
    void AskBeforeLeaving(webview::DialogReply engineReply) {
        // Set by proceed just before it loads the navigation again, so the question that reload
        // raises is answered yes, once, without asking.
        if (std::exchange(m_leaveWithoutAsking, false)) {
            engineReply.Answer(true);
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        // The pending close is consumed here; when this question comes from a close, no navigation
        // is redone.
        const bool closing = std::exchange(m_closeAsked, false);
        const std::string navigation = closing ? std::string() : m_lastNavigation;
        auto proceed = [keep, closing, navigation](bool leave) {
            if (auto handler = keep->Dialogs()) {
                handler->OnDialogClosed(keep.get());
            }
            if (!leave || keep->m_closed) {
                return;
            }
            if (closing) {
                keep->FinishClose();
            } else if (!navigation.empty() && keep->m_view) {
                keep->m_leaveWithoutAsking = true;
                keep->m_view->Load(navigation);
            }
        };
        CefRefPtr<BeforeUnloadCallbackImpl> callback = new BeforeUnloadCallbackImpl(proceed);
        auto handler = Dialogs();
        const bool handled =
            handler && handler->OnBeforeUnloadDialog(this, CefString(), false, callback.get());
        // After CallEnds any later Continue goes to proceed instead of to the engine.
        const std::optional<bool> answer = callback->CallEnds();
        // Answered during the handler's call: the engine gets the answer directly. Example: a
        // close answered yes leaves the page, and the restored m_closeAsked lets OnCloseAllowed
        // finish the close.
        if (handled && answer) {
            engineReply.Answer(*answer);
            if (auto closed = Dialogs()) {
                closed->OnDialogClosed(this);
            }
            if (*answer && closing) {
                m_closeAsked = true;  // the engine lets the page go and says so (OnCloseAllowed)
            }
            return;
        }
        // Otherwise the page stays for now; a handler that took the question but has not answered
        // will reach proceed through its later Continue.
        engineReply.Answer(false);
        if (handled || m_closed) {
            return;
        }
        // Nobody answered: a modal box asks the person, after the engine's call returns.
        PostUi([keep, callback] {
            if (keep->m_closed) {
                return;
            }
            const int answer = MessageBoxW(
                keep->TopWindow(), L"Leave this page?\nChanges you made may not be saved.",
                CefString(OriginOf(keep->Url().ToString())).c_str(), MB_OKCANCEL | MB_ICONWARNING);
            callback->Continue(answer == IDOK, CefString());
        });
    }
    void OnCloseAllowed(webview::WebView&) override {
        // Acts only when a close was asked and not yet finished; the flag is consumed.
        if (!std::exchange(m_closeAsked, false)) {
            return;
        }
        // Not inside the engine's own call: closing takes the view away.
        CefRefPtr<BrowserImpl> keep(this);
        PostUi([keep] { keep->FinishClose(); });
    }
    void OnDownloadStarting(webview::WebView&, const webview::DownloadRequest& request,
                            webview::DownloadTarget engineTarget) override {
        // Without a download handler the target is never answered.
        auto handler = Downloads();
        if (!handler) {
            return;  // the target goes unanswered: the download is refused
        }
        CefRefPtr<BrowserImpl> keep(this);
        CefRefPtr<DownloadItemImpl> item =
            new DownloadItemImpl(request.id, request.address, request.suggestedName);
        // The item stays in m_downloads from now until the download ends or its save box is
        // cancelled; events for other ids are ignored.
        m_downloads[request.id] = item;
        auto target = std::make_shared<webview::DownloadTarget>(std::move(engineTarget));
        // The target is shared with the callback; the client's Continue leads, on the UI thread,
        // to SaveDownload.
        CefRefPtr<BeforeDownloadCallbackImpl> callback = new BeforeDownloadCallbackImpl(
            target, [keep, item](std::shared_ptr<webview::DownloadTarget> decided, const std::string& path,
                                 bool showDialog) { keep->SaveDownload(item, decided, path, showDialog); });
        handler->OnBeforeDownload(this, item.get(), request.suggestedName, callback.get());
    }
    void OnDownloadProgress(webview::WebView&, std::uint32_t id, std::int64_t received,
                            std::int64_t total) override {
        auto found = m_downloads.find(id);
        // Ids not in the map, such as a download whose save box was cancelled, are ignored.
        if (found == m_downloads.end()) {
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        found->second->Progress(received, total);
        NotifyDownload(found->second);
    }
    void OnDownloadEnded(webview::WebView&, std::uint32_t id, const std::string&, bool ok) override {
        auto found = m_downloads.find(id);
        if (found == m_downloads.end()) {
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        CefRefPtr<DownloadItemImpl> item = found->second;
        // The item leaves the map before the client is told, so events after the end are ignored.
        m_downloads.erase(found);
        item->Ended(ok);
        NotifyDownload(item);
    }
    static CefKeyEvent KeyEventOf(const webview::KeyEvent& key, cef_key_event_type_t type) {
        CefKeyEvent event;
        event.type = type;
        // A character event carries the character as its key code; the other events carry the
        // virtual key.
        event.windows_key_code = type == KEYEVENT_CHAR ? static_cast<int>(key.character) : key.virtualKey;
        event.native_key_code = key.nativeCode;
        event.character = static_cast<wchar_t>(key.character);
        event.unmodified_character = static_cast<wchar_t>(key.character);
        if (key.modifiers & webview::KeyEvent::kShift) {
            event.modifiers |= EVENTFLAG_SHIFT_DOWN;
        }
        if (key.modifiers & webview::KeyEvent::kControl) {
            event.modifiers |= EVENTFLAG_CONTROL_DOWN;
        }
        if (key.modifiers & webview::KeyEvent::kAlt) {
            event.modifiers |= EVENTFLAG_ALT_DOWN;
            // Alt marks the event as a system key as well.
            event.is_system_key = 1;
        }
        return event;
    }
    // A key press is a raw key-down and, when it types something, a character; a release is a key-up.
    static std::vector<CefKeyEvent> KeyEventsOf(const webview::KeyEvent& key) {
        if (!key.down) {
            return {KeyEventOf(key, KEYEVENT_KEYUP)};
        }
        std::vector<CefKeyEvent> events{KeyEventOf(key, KEYEVENT_RAWKEYDOWN)};
        // Control characters below 0x20 and DEL (0x7F) give no character event: Enter (0x0D)
        // yields only the raw key-down.
        if (key.character >= 0x20 && key.character != 0x7F) {
            events.push_back(KeyEventOf(key, KEYEVENT_CHAR));
        }
        return events;
    }
    // The process's key state follows a page's modifiers as it follows a window's own keys, so that a key
    // read with GetKeyState while a page has the keyboard sees the Alt, Ctrl or Shift held with it.
    static void TrackModifiers(const webview::KeyEvent& key) {
        // A modifier's own key sets its state directly, down or up.
        if (key.virtualKey == VK_SHIFT || key.virtualKey == VK_CONTROL || key.virtualKey == VK_MENU) {
            winapi::SetKeyDown(key.virtualKey, key.down);
            return;
        }
        // The desktop's word on the modifiers held with another key adds to what their own keys said (a
        // modifier pressed before the page had the keyboard); their releases clear them.
        for (const auto& [modifier, virtualKey] : {std::pair<unsigned, int>{webview::KeyEvent::kShift, VK_SHIFT},
                                                   {webview::KeyEvent::kControl, VK_CONTROL},
                                                   {webview::KeyEvent::kAlt, VK_MENU}}) {
            // This loop only ever sets modifiers down; releases of the modifier keys themselves
            // clear them.
            if (key.modifiers & modifier) {
                winapi::SetKeyDown(virtualKey, true);
            }
        }
    }
    // A key's release carries the modifiers held when it went down: a chord typed quickly lets its modifier
    // go before its key, and the short-cut it was is read from its release.
    webview::KeyEvent WithModifiersOfItsPress(const webview::KeyEvent& key) {
        // Example: Ctrl down, then C down with Ctrl stored for C, Ctrl up, then C up with no
        // modifiers: the release is given Ctrl from its press.
        webview::KeyEvent given = key;
        if (key.down) {
            m_pressModifiers[key.virtualKey] = key.modifiers;
            return given;
        }
        const auto pressed = m_pressModifiers.find(key.virtualKey);
        if (pressed != m_pressModifiers.end()) {
            given.modifiers = pressed->second;
            m_pressModifiers.erase(pressed);
        }
        // The page may give the release back: it is heard again with the same modifiers.
        m_lastRelease = given;
        return given;
    }
    // Returning true keeps the key from the page. Each event made from the key is offered in turn;
    // the first the handler takes, or a close during the handler, stops the rest.
    bool OnKeyBeforePage(webview::WebView&, const webview::KeyEvent& key) override {
        TrackModifiers(key);
        const webview::KeyEvent given = WithModifiersOfItsPress(key);
        auto handler = Keys();
        if (!handler) {
            return false;
        }
        CefRefPtr<BrowserImpl> keep(this);
        for (const CefKeyEvent& event : KeyEventsOf(given)) {
            bool shortcut = false;
            if (handler->OnPreKeyEvent(this, event, nullptr, &shortcut) || m_closed) {
                return true;
            }
        }
        return false;
    }
    void OnKeyNotTaken(webview::WebView&, const webview::KeyEvent& key) override {
        webview::KeyEvent given = key;
        // A release the page gave back gets the modifiers WithModifiersOfItsPress gave it, when it
        // is the same key.
        if (!key.down && m_lastRelease && m_lastRelease->virtualKey == key.virtualKey) {
            given.modifiers = m_lastRelease->modifiers;
        }
        auto handler = Keys();
        if (!handler) {
            return;
        }
        CefRefPtr<BrowserImpl> keep(this);
        for (const CefKeyEvent& event : KeyEventsOf(given)) {
            if (handler->OnKeyEvent(this, event, nullptr) || m_closed) {
                return;
            }
        }
    }
    bool OnLinkDropped(webview::WebView&, const std::string& url) override {
        CefRefPtr<BrowserImpl> keep(this);
        auto handler = Drag();
        if (!handler) {
            return false;
        }
        CefRefPtr<CefDragData> data = new LinkDragData(url);
        const auto allowed =
            static_cast<cef_drag_operations_mask_t>(DRAG_OPERATION_COPY | DRAG_OPERATION_LINK);
        // True from the handler, or a close during its call, is the answer passed back to the
        // view.
        return handler->OnDragEnter(this, data, allowed) || m_closed;
    }
    void OnFrameDocument(webview::WebView&, std::uint64_t frameId, bool mainFrame) override {
        if (m_queries && !m_closed) {
            // The router's handlers hear of the queries that ended with the document, and may close the
            // browser meanwhile.
            CefRefPtr<BrowserImpl> keep(this);
            std::shared_ptr<cef::internal::PageQueries> queries = m_queries;
            queries->OnFrameDocument(frameId, mainFrame);
        }
    }
    void OnPageCrashed(webview::WebView&) override {
        CefRefPtr<BrowserImpl> keep(this);
        if (auto handler = Requests()) {
            handler->OnRenderProcessTerminated(this, TS_PROCESS_CRASHED);
        }
    }

    friend class FrameImpl;
    // Unique for the process's lifetime; also the key in OpenBrowsers.
    const int m_id;
    bool m_muted = false;
    // Page keys down now, with the modifiers held as each went down.
    std::map<int, unsigned> m_pressModifiers;
    // The last key release with the modifiers it was given, read by OnKeyNotTaken when the page
    // gives a release back.
    std::optional<webview::KeyEvent> m_lastRelease;
    CefRefPtr<CefClient> m_client;
    CefRefPtr<CefRequestContext> m_context;
    // Made in the constructor and kept for the browser's whole life; Close detaches it rather than
    // dropping it.
    CefRefPtr<FrameImpl> m_frame;
    // Null after Close, after WM_DESTROY, or when Make failed.
    HWND m_window = nullptr;
    std::unique_ptr<webview::WebView> m_view;
    std::shared_ptr<cef::internal::PageQueries> m_queries;  // the pages' router queries
    bool m_announced = false;
    // Becomes true once and never goes back; nearly every public method checks it first.
    bool m_closed = false;
    bool m_closeAsked = false;          // an ordinary close waits for the page to let go
    bool m_leaveWithoutAsking = false;  // the page was let go already: the next question is answered so
    std::string m_lastNavigation;       // the last navigation let through, to be made again
    // Held weakly, so an answered reply is freed as soon as its other holders let it go.
    std::vector<std::weak_ptr<webview::DialogReply>> m_dialogs;
    // Downloads the engine has started and that have neither ended nor had their save box
    // cancelled, by the engine's id.
    std::map<std::uint32_t, CefRefPtr<DownloadItemImpl>> m_downloads;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    IMPLEMENT_REFCOUNTING(BrowserImpl);
};

std::int64_t FrameImpl::GetIdentifier() {
    // After Detach every method below answers as for a closed browser.
    return m_browser ? m_browser->GetIdentifier() : -1;
}
CefString FrameImpl::GetURL() {
    return m_browser ? m_browser->Url() : CefString();
}
CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
    return m_browser;
}
void FrameImpl::LoadURL(const CefString& url) {
    // Goes through Load, so a load waits for the client's pending cookie writes.
    if (m_browser) {
        m_browser->Load(url);
    }
}
void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString&, int) {
    if (m_browser) {
        m_browser->Run(code);
    }
}

// Null for an unknown id, including one whose browser has closed.
CefRefPtr<BrowserImpl> FindBrowser(int id) {
    auto found = OpenBrowsers().find(id);
    return found == OpenBrowsers().end() ? nullptr : found->second;
}

// Runs `work` on the UI thread and gives its result; `fallback` when the UI thread does not run it.
template <typename Result>
Result AnswerOnUi(std::function<Result()> work, Result fallback) {
    // Already on the UI thread: the work runs inline, with no wait.
    if (CefCurrentlyOn(TID_UI)) {
        return work();
    }
    // Dropped unrun (the browser process ended), the task takes the promise with it: the wait ends.
    auto promise = std::make_shared<std::promise<Result>>();
    std::future<Result> answer = promise->get_future();
    // If the task cannot be posted the fallback is returned at once.
    if (!PostUi([promise, work = std::move(work)] { promise->set_value(work()); })) {
        return fallback;
    }
    // The posted task now owns the only promise; if it is destroyed unrun, the promise is broken,
    // get throws future_error, and the fallback is returned.
    promise.reset();
    try {
        // A result that is not ready within one minute also gives the fallback.
        if (answer.wait_for(std::chrono::minutes(1)) == std::future_status::ready) {
            return answer.get();
        }
    } catch (const std::future_error&) {
    }
    return fallback;
}

void CloseAllBrowsers() {
    // Close removes each browser from the map, so the loop ends; the local reference keeps each
    // browser alive through its Close.
    while (!OpenBrowsers().empty()) {
        CefRefPtr<BrowserImpl> browser = OpenBrowsers().begin()->second;
        browser->Close();
    }
}

}  // namespace

namespace cef::internal {

std::vector<OpenBrowser> ListOpenBrowsers() {
    std::vector<OpenBrowser> browsers;
    for (const auto& [id, browser] : OpenBrowsers()) {
        webview::WebView* view = browser->View();
        // The mute state comes from the view while it is alive, otherwise from the browser's own
        // flag.
        browsers.push_back({id, view ? view->Address() : std::string(), view ? view->Title() : std::string(),
                            browser->IsLoading(), browser->GetWindowHandle(),
                            view && view->Alive() ? view->IsMuted() : browser->IsAudioMuted(),
                            browser->CanGoBack(), browser->CanGoForward()});
    }
    return browsers;
}

webview::WebView* ViewOfBrowser(int id) {
    const auto found = OpenBrowsers().find(id);
    return found == OpenBrowsers().end() ? nullptr : found->second->View();
}

// True only says the load was asked for; a failure arrives later as a load error.
bool LoadInBrowser(int id, const CefString& url) {
    const auto found = OpenBrowsers().find(id);
    if (found == OpenBrowsers().end()) {
        return false;
    }
    CefRefPtr<CefFrame> frame = found->second->GetMainFrame();
    if (!frame) {
        return false;
    }
    frame->LoadURL(url);
    return true;
}

}  // namespace cef::internal

namespace {

CefRefPtr<BrowserImpl> MakeBrowser(const CefWindowInfo& info, CefRefPtr<CefClient> client,
                                   CefRefPtr<CefRequestContext> context, const CefBrowserSettings& settings) {
    // Browsers are made only after initialization and only on the UI thread; any other call gives
    // null.
    if (!cef::internal::Initialized() || !CefCurrentlyOn(TID_UI)) {
        return nullptr;
    }
    // Set again for every browser made, so the process-wide close-all can reach this file's
    // registry.
    cef::internal::SetCloseAllBrowsers(CloseAllBrowsers);
    CefRefPtr<BrowserImpl> browser = new BrowserImpl(std::move(client), std::move(context));
    // A failed Make gives null, and the new BrowserImpl is released with the last reference.
    return browser->Make(info, settings) ? browser : nullptr;
}

}  // namespace

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& windowInfo, CefRefPtr<CefClient> client,
                                   const CefString& url, const CefBrowserSettings& settings,
                                   CefRefPtr<CefDictionaryValue> /*extraInfo*/,
                                   CefRefPtr<CefRequestContext> requestContext) {
    if (!CefCurrentlyOn(TID_UI)) {
        // Made on the UI thread; a failure there is not heard of, as it would not be on the engine's side.
        return PostUi([windowInfo, client, url, requestContext, settings] {
            if (CefRefPtr<BrowserImpl> browser = MakeBrowser(windowInfo, client, requestContext, settings)) {
                browser->Announce(url);
            }
        });
    }
    // On the UI thread a failure is reported as false, and the client is told of a success from a
    // posted task.
    CefRefPtr<BrowserImpl> browser = MakeBrowser(windowInfo, client, requestContext, settings);
    if (!browser) {
        return false;
    }
    // The client hears of the browser from the loop, after this returns, as from the engine.
    PostUi([browser, url] { browser->Announce(url); });
    return true;
}

CefRefPtr<CefBrowser> CefBrowserHost::CreateBrowserSync(const CefWindowInfo& windowInfo,
                                                        CefRefPtr<CefClient> client, const CefString& url,
                                                        const CefBrowserSettings& settings,
                                                        CefRefPtr<CefDictionaryValue> /*extraInfo*/,
                                                        CefRefPtr<CefRequestContext> requestContext) {
    // Works only on the UI thread, since MakeBrowser gives null elsewhere; OnAfterCreated and the
    // first load are started before this returns.
    CefRefPtr<BrowserImpl> browser = MakeBrowser(windowInfo, client, requestContext, settings);
    if (!browser) {
        return nullptr;
    }
    browser->Announce(url);
    return browser.get();
}

namespace cef::testing {

DropAnswer DropLink(int browserId, const std::string& url) {
    // Test entry: finds the browser by id on the UI thread; an unknown id, or work that never ran,
    // gives kNoBrowser.
    return AnswerOnUi<DropAnswer>(
        [browserId, url] {
            CefRefPtr<BrowserImpl> browser = FindBrowser(browserId);
            return browser ? browser->DropLink(url) : DropAnswer::kNoBrowser;
        },
        DropAnswer::kNoBrowser);
}

QuotaAnswer RequestQuota(int browserId, std::int64_t bytes) {
    // Test entry built the same way; see BrowserImpl::RequestQuota for how each answer arises.
    return AnswerOnUi<QuotaAnswer>(
        [browserId, bytes] {
            CefRefPtr<BrowserImpl> browser = FindBrowser(browserId);
            return browser ? browser->RequestQuota(bytes) : QuotaAnswer::kNoBrowser;
        },
        QuotaAnswer::kNoBrowser);
}

// kNoBrowser, and any value the switch does not list, read "no browser".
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

// Any code not listed, ERR_FAILED included, is named "ERR_FAILED".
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
        // Cancelled loads and loads that turned into downloads are both reported as aborted.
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
                // A certificate failure of no listed kind is reported as a plain invalid
                // certificate.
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
