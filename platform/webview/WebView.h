#pragma once
// Web pages shown inside toolkit windows, over the desktop's web engine: one small layer that the embedded
// browser and the web control of the login windows both sit on.
//
// Threads: everything here is used on the display's thread (the thread that shows the toolkit's windows on
// the desktop, DisplayHost.h); a call from any other thread does nothing and says so in the log. Nothing
// blocks: the engine answers through callbacks and the observer, on the same thread, from its message loop.
// A callback is never called after the object it was given to is gone.
//
// Addresses: only http, https and data: addresses load in a view; a page's navigation of its main frame
// to any other scheme is refused (frames may also hold about:blank and about:srcdoc).
//
// Page texts (titles, addresses, messages, script results) come from outside: this layer never logs them
// (save the origin of a page call it refuses) and never runs them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/WebViewExport.h"
#include "platform/winapi/WinTypes.h"

namespace webview {

// Why a load failed, for the embedded browser to map onto its own error codes.
enum class NetworkError {
    kRefused,      // the server refused the connection
    kUnknownHost,  // the host name does not resolve
    kTimedOut,
    kBlockedPort,    // a port the engine never connects to
    kCancelled,      // stopped, or replaced by another load
    kDownload,       // the address turned into a download
    kCertificate,    // see CertificateError
    kRefusedScheme,  // not an http, https or data: address
    kOther,
};

enum class CertificateError { kNone, kHost, kDates, kAuthority, kRevoked, kOther };

struct LoadError {
    std::string address;
    NetworkError kind = NetworkError::kOther;
    CertificateError certificate = CertificateError::kNone;
    std::string engineMessage;  // the engine's own description (outside input: not for logs)
};

// The result of a script: its value as JSON text ("" for undefined), or the error it threw.
struct ScriptResult {
    bool ok = false;
    std::string json;
    std::string error;
};

struct Cookie {
    std::string name;
    std::string value;
    std::string domain;  // "example.com" (host only) or ".example.com" (with its sub-domains)
    std::string path = "/";
    std::optional<std::int64_t> expires;  // seconds since the epoch; none: a session cookie
    bool secure = false;
    bool httpOnly = false;
};

class WebView;

// A page's message to the host: the text, and the address of the frame's document that sent it as the
// engine knew it when that document got its function (a page cannot choose it; a later in-page move does not
// change it). A call counts only for the document whose function it is: one made through a function another
// frame kept after its frame moved on to another document (announced or not, sandboxed or not) never reaches
// the host (the page's promise fails, and the log names the function's origin).
struct PageMessage {
    std::string text;
    std::string frameAddress;
    bool mainFrame = false;
    // The engine's identifier of the sending frame: the same for every document the frame holds.
    std::uint64_t frameId = 0;
};

// The host's answer to one page message. Move-only; answered once. Dropped without an answer, it answers
// with a failure ("no answer"), so the page's promise always settles while the page lives. Answering after
// the page or view went away does nothing. Display thread only.
class WEBVIEW_API PageReply {
public:
    PageReply() = default;
    explicit PageReply(void* message);
    PageReply(PageReply&& other) noexcept;
    PageReply& operator=(PageReply&& other) noexcept;
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;
    ~PageReply();

    void Resolve(const std::string& answer);
    void Reject(const std::string& reason);
    bool Pending() const { return m_message != nullptr; }

private:
    void Send(bool ok, const std::string& text);
    void* m_message = nullptr;  // the engine's message, referenced until answered
};

enum class NewWindow { kRefuse, kOpenHere };

enum class DialogKind { kAlert, kConfirm, kPrompt, kBeforeUnload };

// A page's script dialog. The texts come from the page.
struct ScriptDialog {
    DialogKind kind = DialogKind::kAlert;
    std::string message;
    std::string defaultText;  // a prompt's
};

// The host's answer to one script dialog; the page waits for it. Move-only; answered once. Dropped without an
// answer, it answers "cancel" (false, no text). Answering after the view went away does nothing. Display
// thread only.
class WEBVIEW_API DialogReply {
public:
    struct State;
    DialogReply() = default;
    explicit DialogReply(std::shared_ptr<State> state);
    DialogReply(DialogReply&& other) noexcept;
    DialogReply& operator=(DialogReply&& other) noexcept;
    DialogReply(const DialogReply&) = delete;
    DialogReply& operator=(const DialogReply&) = delete;
    ~DialogReply();

    // `ok`: a confirm is confirmed, a page may be left; `text` is a prompt's answer (ignored when not ok).
    void Answer(bool ok, const std::string& text = {});
    bool Pending() const { return m_state != nullptr; }

private:
    std::shared_ptr<State> m_state;  // the engine's dialog, until answered
};

// A download about to start. The address and name come from outside.
struct DownloadRequest {
    std::uint32_t id = 0;  // the view's own count, for the progress and end of the same download
    std::string address;
    std::string suggestedName;
};

// Where one download goes. Move-only; decided once. Dropped undecided, the download is refused. Display
// thread only.
class WEBVIEW_API DownloadTarget {
public:
    DownloadTarget() = default;
    explicit DownloadTarget(void* download);
    DownloadTarget(DownloadTarget&& other) noexcept;
    DownloadTarget& operator=(DownloadTarget&& other) noexcept;
    DownloadTarget(const DownloadTarget&) = delete;
    DownloadTarget& operator=(const DownloadTarget&) = delete;
    ~DownloadTarget();

    // The file is written at `path` (a full path) or, when a file is there already, under the first free
    // name beside it (FreeFilePath): a download never replaces a file. A path that is not absolute refuses.
    // Gives the path the file is written at ("" when refused).
    std::string Save(const std::string& path);
    void Refuse();
    bool Pending() const { return m_download != nullptr; }

private:
    void* m_download = nullptr;  // the engine's download, referenced until decided
};

// A key pressed or released while the page has the focus.
struct KeyEvent {
    enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4 };
    bool down = true;
    int virtualKey = 0;      // a virtual-key code, as the windows stand-in's (0: a key without one)
    unsigned modifiers = 0;  // Modifier bits
    char32_t character = 0;  // what the key types, 0 for none
    int nativeCode = 0;      // the desktop's key code
};

// A frame is about to navigate. The address comes from outside.
struct Navigation {
    std::string address;
    std::string method;  // "GET", "POST"...
    bool link = false;   // a link the person followed (not a script, form or the host)
    bool userGesture = false;
    bool redirect = false;
};

// The page's context menu as the engine built it.
struct MenuItem {
    int action = -1;  // the engine's own action number; -1 for a separator
    std::string label;
    int position = 0;  // the item's place in the engine's menu (the host does not change it)
};
struct ContextMenu {
    int x = 0;  // where it was asked for, in the view's coordinates
    int y = 0;
    std::string linkAddress;  // the link under the pointer, if any
    std::vector<MenuItem> items;
};

// What a view tells its host, on the display thread. Defaults: a new window and every dialog are refused
// without asking anyone (nothing ever blocks on a person), the context menu shows, downloads are refused.
class WEBVIEW_API WebViewObserver {
public:
    virtual ~WebViewObserver() = default;
    // In the engine's order: started, address changed (also on redirects and in-page moves), title
    // changed, finished or failed.
    virtual void OnLoadStarted(WebView&) {}
    virtual void OnAddressChanged(WebView&, const std::string& /*address*/) {}
    virtual void OnTitleChanged(WebView&, const std::string& /*title*/) {}
    virtual void OnLoadFinished(WebView&) {}
    virtual void OnLoadFailed(WebView&, const LoadError&) {}
    virtual void OnLoadingStateChanged(WebView&, bool /*loading*/, bool /*canGoBack*/,
                                       bool /*canGoForward*/) {}
    // The host answers through `reply`, now or later.
    virtual void OnPageMessage(WebView&, const PageMessage&, PageReply /*reply*/) {}
    // A link with a target, or a script opening a window. kOpenHere loads the address in this view; the
    // host that opens it elsewhere does so itself and answers kRefuse.
    virtual NewWindow OnNewWindowRequest(WebView&, const std::string& /*address*/) {
        return NewWindow::kRefuse;
    }
    // The same with the engine's word on whether a person's gesture (a click, a key) asked for it; by
    // default the form above answers.
    virtual NewWindow OnNewWindowRequest(WebView& view, const std::string& address, bool /*userGesture*/) {
        return OnNewWindowRequest(view, address);
    }
    // The same with the address of the document that asked, as the engine sends it on as the referrer
    // (the page cannot choose it, but its referrer policy may cut it to the origin or leave it empty); by
    // default the form above answers.
    virtual NewWindow OnNewWindowRequest(WebView& view, const std::string& address, bool userGesture,
                                         const std::string& /*opener*/) {
        return OnNewWindowRequest(view, address, userGesture);
    }
    // Before a frame navigates (a link, a script, a form, a load the host asked for, history); true cancels.
    virtual bool OnNavigation(WebView&, const Navigation&) { return false; }
    // A link asked to open in another tab (a middle click, or a click with Ctrl); true cancels it, false
    // goes on as a new window (OnNewWindowRequest).
    virtual bool OnOpenInNewTab(WebView&, const std::string& /*address*/) { return false; }
    // A right-click; true suppresses the engine's menu.
    virtual bool OnContextMenuRequest(WebView&) { return false; }
    // Then the menu's items: those the host removes are not shown, and with none left no menu shows.
    virtual void OnContextMenu(WebView&, ContextMenu& /*menu*/) {}
    // A script dialog: the page waits until `reply` is answered, now or later. By default the hooks below
    // answer at once (a prompt gets no text).
    virtual void OnScriptDialog(WebView& view, const ScriptDialog& dialog, DialogReply reply);
    // The page asks before being left; true leaves it.
    virtual bool OnBeforeUnload(WebView&, const std::string& /*message*/) { return true; }
    virtual void OnAlert(WebView&, const std::string& /*message*/) {}
    virtual bool OnConfirm(WebView&, const std::string& /*message*/) { return false; }
    // TryClose found the page willing to go: the host closes the view.
    virtual void OnCloseAllowed(WebView&) {}
    // A download is about to start: the host decides through `target`, now or later. By default
    // OnDownloadRequest decides at once.
    virtual void OnDownloadStarting(WebView& view, const DownloadRequest& request, DownloadTarget target);
    // Where a download goes (a full path); none refuses it. `suggestedName` comes from outside.
    virtual std::optional<std::string> OnDownloadRequest(WebView&, const std::string& /*address*/,
                                                         const std::string& /*suggestedName*/) {
        return std::nullopt;
    }
    // Bytes of a saved download written so far; `total` is -1 when the server did not tell.
    virtual void OnDownloadProgress(WebView&, std::uint32_t /*id*/, std::int64_t /*received*/,
                                    std::int64_t /*total*/) {}
    // A saved download ended (refused ones are not told); by default OnDownloadFinished hears it.
    virtual void OnDownloadEnded(WebView& view, std::uint32_t id, const std::string& path, bool ok);
    virtual void OnDownloadFinished(WebView&, const std::string& /*path*/, bool /*ok*/) {}
    // A key while the page has the focus, before the page sees it; true takes it from the page.
    virtual bool OnKeyBeforePage(WebView&, const KeyEvent&) { return false; }
    // A key the page did not take.
    virtual void OnKeyNotTaken(WebView&, const KeyEvent&) {}
    // A link (an http or https address) dropped on the view; true refuses it, else the view loads it.
    virtual bool OnLinkDropped(WebView&, const std::string& /*url*/) { return false; }
    // The page's process ended (crashed or killed); the view shows nothing until the next load.
    virtual void OnPageCrashed(WebView&) {}
    // A frame of the page holds a new document (`frameId` as PageMessage's): what the frame's earlier
    // document started is gone with it, and with a main frame's, every frame's. Comes before the new
    // document's first message. (When a navigation is decided, the engine does not say which frame it is
    // for; this says which frame's document it replaced.)
    virtual void OnFrameDocument(WebView&, std::uint64_t /*frameId*/, bool /*mainFrame*/) {}
};

// Site data of the views made with it: cookies, cache and storage in a folder the host names (made private
// to the user, mode 0700), or in memory only. Session cookies are always kept in memory only. Display
// thread only; shared by its views, which keep it alive.
class WEBVIEW_API WebContext {
public:
    struct Options {
        std::string dataFolder;  // empty: nothing is stored on disk
        // The page's function that sends a message: a global name, or a member of a global object
        // ("external.invoke").
        std::string messageFunction = "hostMessage";
        // The engine's cache; empty: "cache" in the data folder (unused without a data folder). Made the
        // user's alone as the data folder is (what it holds too, when the context goes).
        std::string cacheFolder = {};
    };
    // Null (with a reason in `error` and one log line) off the display's thread or when the folder cannot
    // be made.
    static std::shared_ptr<WebContext> Create(const Options& options, std::string* error = nullptr);
    ~WebContext();
    WebContext(const WebContext&) = delete;
    WebContext& operator=(const WebContext&) = delete;

    void SetCookie(const Cookie& cookie, std::function<void(bool ok)> done);
    void GetCookies(const std::string& address, std::function<void(std::vector<Cookie>)> done);
    void DeleteCookie(const Cookie& cookie, std::function<void(bool ok)> done);
    enum Data : unsigned { kCookies = 1, kCache = 2, kStorage = 4 };
    void Clear(unsigned data, std::function<void(bool ok)> done);

    struct Impl;
    Impl& impl() { return *m_impl; }

private:
    explicit WebContext(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

enum class CreateError { kNone, kNoDisplay, kNoWindow };

// One page in a toolkit window. Display thread only. The view lives as long as this object and no longer
// than its window: when the window goes first, the view goes with it and this object stays, inert.
class WEBVIEW_API WebView {
public:
    struct Options {
        std::string userAgent;  // empty: the engine's own
        // Only http and https addresses load, whoever asks (data: addresses are refused too).
        bool webOnly = false;
        // A page's script may ask for a new window without a click of the person's (a game's window opened
        // when a request returns); the host still decides (OnNewWindowRequest).
        bool scriptWindows = false;
        // What the view shows where its page has not painted (yet), as ARGB; 0: the engine's white.
        std::uint32_t backgroundColor = 0;
        // A live view of the same context whose page process this one joins, where the engine lets pages
        // share one: each process of pages costs tens of megabytes. A page of another site still gets a
        // process of its own when it loads. Null, gone or of another context: a process of its own.
        const WebView* shareProcessWith = nullptr;
        // Nothing the view's pages load (the pages and everything they fetch) is written to the engine's disk
        // cache: the page's process asks every request of this view not to be stored. Cookies and the other
        // site data stay the context's, as for every view.
        bool noDiskCache = false;
    };
    // A view in `parent` (a shown toolkit window, or a child window of one) at `rect` (the parent's client
    // coordinates), shown. Null with `error` set, and one log line, when there is no display or no such
    // shown window. `observer` is not owned and must outlive the view (or be detached with SetObserver).
    static std::unique_ptr<WebView> Create(HWND parent, const RECT& rect, std::shared_ptr<WebContext> context,
                                           WebViewObserver* observer, const Options& options,
                                           CreateError* error = nullptr);
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    void SetObserver(WebViewObserver* observer);
    HWND Parent() const;
    void SetRect(const RECT& rect);
    RECT Rect() const;
    void Show(bool shown);
    bool Alive() const;  // false once the window took the view with it

    // False (nothing loads) for an address that is not http, https or data:.
    bool Load(const std::string& address);
    void Stop();
    void Reload();
    bool GoBack();
    bool GoForward();
    std::string Address() const;
    std::string Title() const;
    bool IsLoading() const;
    void SetUserAgent(const std::string& userAgent);
    std::string UserAgent() const;

    // A link dropped on the view, as the desktop's drop gives it: the observer decides (OnLinkDropped),
    // then the view loads it. False when the view did not load it (refused, or not an http or https link).
    bool DropLink(const std::string& url);
    // Asks the page whether it may go (its before-unload handler, through OnScriptDialog), waiting for its
    // process however busy it is; when it may, OnCloseAllowed follows, and the view tells the host nothing
    // more of the page. A page that never takes the question up (its process hung or gone) is let go
    // unasked. The view itself stays until the host lets it go.
    void TryClose();
    // The page's sound: the view's own mute. The engine plays nothing of the page while either that or
    // the process's session (CoreAudio.h) is muted; IsMuted says whether the engine's view is muted now.
    void SetMuted(bool muted);
    bool IsMuted() const;
    // The window the view is in moved to another top-level window, or its style changed: the view follows
    // to where the window is shown now, and hides while the window is not shown on the desktop.
    void FollowWindow();

    // Runs `script` in the main frame; `done` gets its result.
    void RunScript(const std::string& script, std::function<void(const ScriptResult&)> done);
    // The page's text as a person reads it (by script).
    void ReadText(std::function<void(const std::string& text, bool ok)> done);
    // The page as shown, by the engine (a PNG); empty on failure.
    void Snapshot(std::function<void(const std::string& png)> done);
    // The script every frame of every document loaded from now on runs as its document starts, before the
    // page's own scripts (it sees the context's message function); replaces the one set before. Empty: none.
    void SetFrameScript(const std::string& script);

    struct Impl;

private:
    explicit WebView(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Whether `address` may load in a view (http, https, data:).
WEBVIEW_API bool IsLoadableAddress(const std::string& address);

// `path` when nothing is there (not even a dangling link), else the first free one of "name (1).ext",
// "name (2).ext"... in the same folder.
WEBVIEW_API std::string FreeFilePath(const std::string& path);

}  // namespace webview
