#pragma once
// What the browser part of the stand-in needs from the process part. Not installed for the client.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cef/CefBrowser.h"

namespace webview {
class WebContext;
}

namespace cef::internal {

struct EngineSettings {
    std::string userAgent;
    std::string cacheFolder;
    std::string dataFolder;
    // What a page shows before it paints (ARGB); 0: the engine's own white.
    std::uint32_t backgroundColor = 0;
};

bool Initialized();
// Any thread: runs `work` later on the UI thread; false (dropped) when the browser is not running.
bool PostUi(std::function<void()> work);
// Any thread: runs `work` now when called on the UI thread, else as PostUi.
bool OnUi(std::function<void()> work);
const EngineSettings& Settings();
// The engine's data store, made at its first use on the UI thread with a desktop; null without one.
std::shared_ptr<webview::WebContext> EngineContext();
// Browsers left open at shutdown close through this (set by the browser part).
void SetCloseAllBrowsers(void (*closeAll)());

}  // namespace cef::internal

namespace webview {
struct LoadError;
}

namespace cef::internal {

// UI thread: runs `load` now, or once the cookie writes asked for before it have landed.
void RunAfterCookieWrites(std::function<void()> load);
// At shutdown: queued cookie writes and the loads waiting for them are dropped.
void DropCookieWrites();

// The browser's code for a failed load, as its handlers see it.
CEF_API cef_errorcode_t ErrorCodeOf(const webview::LoadError& error);

}  // namespace cef::internal

// ---- Data stores (CefRequestContext.cpp)

namespace cef::internal {

// The name of the message function every data store of the browser gives its pages' frames; the page side
// of the message router takes it out of the page's reach as the document starts.
extern const char kPageMessageFunction[];
// UI thread with a desktop: a store of the engine's site data in `dataFolder` (empty: in memory only).
std::shared_ptr<webview::WebContext> MakeStore(const std::string& dataFolder, const std::string& cacheFolder);
// UI thread: the store of a browser made with `context` (null: the global context); null without a desktop.
std::shared_ptr<webview::WebContext> StoreOf(CefRefPtr<CefRequestContext> context);
// At shutdown: the global context goes with the engine's store (a later start makes a new one).
void ResetGlobalContext();

}  // namespace cef::internal

// ---- The page side of the message router (CefRouter.cpp)

namespace webview {
class WebView;
struct PageMessage;
class PageReply;
}  // namespace webview

namespace cef::internal {

// The query and cancel function names of the browser-side routers made so far, the default pair first:
// every page gets them all. Any thread.
std::vector<std::pair<std::string, std::string>> RouterFunctions();

// One browser's pages' queries: the query functions in every frame, their calls as process messages to the
// browser's client, and the router's answers back to the page. Owned by its browser; UI thread.
class PageQueries : public std::enable_shared_from_this<PageQueries> {
public:
    // `browser` outlives this object (the browser calls Close before it goes).
    PageQueries(CefBrowser* browser, CefRefPtr<CefFrame> mainFrame);
    ~PageQueries();
    PageQueries(const PageQueries&) = delete;
    PageQueries& operator=(const PageQueries&) = delete;

    // Before each load: the query functions in every frame of the documents it brings.
    void Prepare(webview::WebView& view);
    void OnPageMessage(const webview::PageMessage& message, webview::PageReply reply);
    // A frame holds a new document: the queries of its earlier ones (every frame's, for the main frame) end,
    // as the router hears from a page whose script context goes.
    void OnFrameDocument(std::uint64_t frameId, bool mainFrame);
    // An answer of the router (a process message to a frame of this browser).
    void Deliver(CefRefPtr<CefProcessMessage> message);
    // The browser closes: pending calls end unanswered, sub-frames become invalid.
    void Close();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Any thread: hands a frame's process message to its browser's page side on the UI thread.
void SendToPage(std::weak_ptr<PageQueries> queries, CefRefPtr<CefProcessMessage> message);

}  // namespace cef::internal

// ---- Open browsers, for automation (CefBrowser.cpp)

namespace cef::internal {

struct OpenBrowser {
    int id = 0;
    std::string address;
    std::string title;
    bool loading = false;
    HWND window = nullptr;  // the browser's own child window
    bool muted = false;
    bool canGoBack = false;
    bool canGoForward = false;
};
// UI thread: the open browsers by id.
std::vector<OpenBrowser> ListOpenBrowsers();
// UI thread: the view of an open browser; null for none.
webview::WebView* ViewOfBrowser(int id);
// UI thread: loads `url` in the main frame of an open browser, as CefFrame::LoadURL; false for none.
bool LoadInBrowser(int id, const CefString& url);
// Adds the browser's commands to the toolkit's automation (once).
void AddAutomationCommands();

}  // namespace cef::internal
