// The message router. The browser side speaks process messages, as it would to a renderer process: a query
// is "<query function>Msg" [context id, request id, request, persistent], a cancel "<cancel function>Msg"
// [context id, request id], an answer "<query function>Msg" [context id, request id, true, response] or
// [context id, request id, false, code, message].
//
// The engine's page processes are its own, so the page side lives here, in the browser: a script every
// frame runs as its document starts defines the query and cancel functions over the store's message
// function. A query's answers come back as replies to the page's messages: the query's own message gets the
// first, and a persistent query asks again ("next") after each, so that answers given while no message
// waits are queued. A query belongs to the frame that asked: only that frame may ask again or cancel it.
#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/cef/CefMessageRouter.h"
#include "platform/cef/Internal.h"
#include "platform/webview/WebView.h"

namespace {

using Json = nlohmann::json;
using cef::internal::OnUi;

// The two failure codes are both -1; the page tells them apart by the message text.
constexpr int kCanceledCode = -1;
const char kCanceledMessage[] = "The query has been canceled";
constexpr int kUnhandledCode = -1;
const char kUnhandledMessage[] = "The query has not been handled";
// A page's context token tells a document from the frame's others; anything longer is not one.
constexpr size_t kLongestToken = 64;
// Sub-frames get identifiers of their own, never a main frame's (a main frame's is its browser's id).
std::atomic<std::int64_t> g_nextSubFrameId{std::int64_t{1} << 32};

// "cefQuery" gives "cefQueryMsg". The query and cancel messages, and the answers, are all named
// this way.
std::string MessageName(const CefString& function) {
    return function.ToString() + "Msg";
}

struct FunctionNames {
    std::mutex lock;
    // Every pair a browser-side router has been created with, plus the default pair from the
    // start. FrameScript installs all of them in every frame.
    std::vector<std::pair<std::string, std::string>> pairs{{"cefQuery", "cefQueryCancel"}};
};

FunctionNames& Names() {
    // Allocated once and never deleted, so the pairs can still be read during static destruction.
    static auto* names = new FunctionNames();
    return *names;
}

void AddFunctionNames(const std::string& query, const std::string& cancel) {
    FunctionNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    const auto pair = std::make_pair(query, cancel);
    // A pair already listed is not added again, so the frame script installs each pair once. Pairs
    // are never removed.
    if (std::find(names.pairs.begin(), names.pairs.end(), pair) == names.pairs.end()) {
        names.pairs.push_back(pair);
    }
}

// A function name is a plain script identifier: anything else could not be defined on the page's window.
bool IsFunctionName(const std::string& name) {
    // "cefQuery" and "$q_1" pass; "9q", "a-b" and "" fail.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
    });
}

// Success: [context, request, true, response]. Failure: [context, request, false, code, text].
// PageQueries::Deliver reads these same positions.
CefRefPtr<CefProcessMessage> AnswerMessage(const std::string& name, int context, int request, bool ok,
                                           const CefString& response, int code, const CefString& text) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    CefRefPtr<CefListValue> args = message->GetArgumentList();
    args->SetInt(0, context);
    args->SetInt(1, request);
    args->SetBool(2, ok);
    if (ok) {
        args->SetString(3, response);
    } else {
        args->SetInt(3, code);
        args->SetString(4, text);
    }
    return message;
}

// ---- The browser side

class RouterImpl;

class CallbackImpl : public CefMessageRouterBrowserSide::Callback {
public:
    // Holds the router weakly and names the query by its id, so an answer given after the router
    // or the query is gone is dropped.
    CallbackImpl(std::weak_ptr<RouterImpl> router, std::int64_t queryId)
        : m_router(std::move(router)), m_queryId(queryId) {}
    void Success(const CefString& response) override;
    void Failure(int errorCode, const CefString& errorMessage) override;

private:
    void Answer(bool ok, const CefString& response, int code, const CefString& message);
    std::weak_ptr<RouterImpl> m_router;
    const std::int64_t m_queryId;
    IMPLEMENT_REFCOUNTING(CallbackImpl);
};

// The router's state, shared with its callbacks (which may outlive it); UI thread.
class RouterImpl : public std::enable_shared_from_this<RouterImpl> {
public:
    explicit RouterImpl(const CefMessageRouterConfig& config)
        : m_queryMessage(MessageName(config.js_query_function)),
          m_cancelMessage(MessageName(config.js_cancel_function)) {}

    struct Query {
        CefRefPtr<CefBrowser> browser;
        CefRefPtr<CefFrame> frame;
        int context = 0;
        int request = 0;
        bool persistent = false;
        CefMessageRouterBrowserSide::Handler* handler = nullptr;
        // Answer compares this with the answering callback. An answer through the callback of a
        // handler that declined is ignored.
        const CallbackImpl* callback = nullptr;  // the one that may answer
    };
    using Handler = CefMessageRouterBrowserSide::Handler;

    bool AddHandler(Handler* handler, bool first) {
        if (!handler || std::find(m_handlers.begin(), m_handlers.end(), handler) != m_handlers.end()) {
            return false;
        }
        // `first` puts the handler at the front, so Ask offers it each query before any handler
        // already added.
        m_handlers.insert(first ? m_handlers.begin() : m_handlers.end(), handler);
        return true;
    }

    bool RemoveHandler(Handler* handler) {
        const auto found = std::find(m_handlers.begin(), m_handlers.end(), handler);
        if (!handler || found == m_handlers.end()) {
            return false;
        }
        m_handlers.erase(found);
        // tellPage is true: the page's onFailure hears the cancel, and so does the removed
        // handler's OnQueryCanceled.
        Cancel([&](const Query& query) { return query.handler == handler; }, true);
        return true;
    }

    // Cancels the matching queries: each handler hears OnQueryCanceled; `tellPage`: the page's onFailure
    // runs too (not when the page is going anyway).
    template <typename Matches>
    void Cancel(Matches matches, bool tellPage) {
        // Ids are collected first because a handler's OnQueryCanceled may cancel or start other
        // queries while the loop runs.
        std::vector<std::int64_t> ids;
        for (const auto& [id, query] : m_queries) {
            if (matches(query)) {
                ids.push_back(id);
            }
        }
        for (const std::int64_t id : ids) {
            auto found = m_queries.find(id);
            if (found == m_queries.end()) {
                continue;  // a handler's OnQueryCanceled ended it meanwhile
            }
            Query query = std::move(found->second);
            // Erased before the handler is told, so an answer the handler then gives is dropped,
            // and the pending counts no longer include the query.
            m_queries.erase(found);
            if (tellPage) {
                query.frame->SendProcessMessage(
                    PID_RENDERER, AnswerMessage(m_queryMessage, query.context, query.request, false, {},
                                                kCanceledCode, kCanceledMessage));
            }
            if (query.handler) {
                query.handler->OnQueryCanceled(query.browser, query.frame, id);
            }
        }
    }

    static bool SameBrowser(const CefRefPtr<CefBrowser>& a, const CefRefPtr<CefBrowser>& b) {
        // Compared by identifier, since different CefBrowser objects may stand for one browser. A
        // null browser on either side never matches.
        return a && b && a->GetIdentifier() == b->GetIdentifier();
    }

    int PendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) const {
        // A null browser or a null handler counts queries of every browser or of every handler.
        return static_cast<int>(std::count_if(m_queries.begin(), m_queries.end(), [&](const auto& entry) {
            return (!browser || SameBrowser(entry.second.browser, browser)) &&
                   (!handler || entry.second.handler == handler);
        }));
    }

    bool OnMessage(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                   CefRefPtr<CefProcessMessage> message) {
        if (!browser || !frame || !message) {
            return false;
        }
        const std::string name = message->GetName().ToString();
        CefRefPtr<CefListValue> args = message->GetArgumentList();
        // A message with the right name but too few arguments is not taken, and the result is
        // false.
        if (name == m_queryMessage && args->GetSize() >= 4) {
            Ask(browser, frame, args->GetInt(0), args->GetInt(1), args->GetString(2), args->GetBool(3));
            return true;
        }
        if (name == m_cancelMessage && args->GetSize() >= 2) {
            const int context = args->GetInt(0);
            const int request = args->GetInt(1);
            // The page already dropped the query, so only the handler is told. Browser, context
            // and request pick the query; the page side checks that the frame owns it.
            Cancel(
                [&](const Query& query) {
                    return SameBrowser(query.browser, browser) && query.context == context &&
                           query.request == request;
                },
                false);
            return true;
        }
        return false;
    }

    void Answer(std::int64_t id, const CallbackImpl* callback, bool ok, const CefString& response, int code,
                const CefString& text) {
        auto found = m_queries.find(id);
        if (found == m_queries.end() || found->second.callback != callback) {
            return;  // over, or answered by a handler that did not take it
        }
        Query& query = found->second;
        CefRefPtr<CefFrame> frame = query.frame;
        CefRefPtr<CefProcessMessage> message =
            AnswerMessage(m_queryMessage, query.context, query.request, ok, response, code, text);
        // A persistent query stays pending after a Success. A Failure, or any answer to a
        // non-persistent query, ends it.
        if (!ok || !query.persistent) {
            m_queries.erase(found);
        }
        // `frame` is a local reference, so it stays valid after the erase above.
        frame->SendProcessMessage(PID_RENDERER, message);
    }

private:
    void Ask(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int context, int request,
             const CefString& text, bool persistent) {
        // Ids start at 1 and only grow, so an id is never reused within a router.
        const std::int64_t id = m_nextId++;
        // Stored before any handler is asked, so a cancel or an answer made during OnQuery finds
        // the query.
        m_queries[id] = Query{browser, frame, context, request, persistent, nullptr, nullptr};
        // A handler may add or remove handlers while it is asked: the ones of this moment are asked.
        const std::vector<Handler*> handlers = m_handlers;
        for (Handler* handler : handlers) {
            // A handler that was removed while earlier handlers were being asked is skipped.
            if (std::find(m_handlers.begin(), m_handlers.end(), handler) == m_handlers.end()) {
                continue;
            }
            auto found = m_queries.find(id);
            // An earlier handler's call ended the query, so no unhandled reply is sent.
            if (found == m_queries.end()) {
                return;
            }
            // Each handler gets a fresh callback. The one given to a handler that declined can
            // then never answer.
            CefRefPtr<CallbackImpl> callback = new CallbackImpl(weak_from_this(), id);
            found->second.handler = handler;
            found->second.callback = callback.get();
            if (handler->OnQuery(browser, frame, id, text, persistent, callback)) {
                return;
            }
            found = m_queries.find(id);
            if (found != m_queries.end()) {
                // The handler declined: its callback and handler no longer match, so its answers
                // and cancels are ignored.
                found->second.handler = nullptr;
                found->second.callback = nullptr;
            }
        }
        // erase returns 1 only while the query still exists. The page then gets onFailure(-1, "The
        // query has not been handled").
        if (m_queries.erase(id) != 0) {
            frame->SendProcessMessage(PID_RENDERER, AnswerMessage(m_queryMessage, context, request, false, {},
                                                                  kUnhandledCode, kUnhandledMessage));
        }
    }

    const std::string m_queryMessage;
    const std::string m_cancelMessage;
    std::vector<Handler*> m_handlers;
    std::map<std::int64_t, Query> m_queries;
    std::int64_t m_nextId = 1;
};

void CallbackImpl::Success(const CefString& response) {
    Answer(true, response, 0, {});
}

void CallbackImpl::Failure(int errorCode, const CefString& errorMessage) {
    Answer(false, {}, errorCode, errorMessage);
}

void CallbackImpl::Answer(bool ok, const CefString& response, int code, const CefString& message) {
    CefRefPtr<CallbackImpl> keep(this);
    // Answers from any thread are moved to the UI thread, where RouterImpl's state lives; once the
    // router is gone, nothing happens.
    OnUi([keep, ok, response, code, message] {
        if (std::shared_ptr<RouterImpl> router = keep->m_router.lock()) {
            router->Answer(keep->m_queryId, keep.get(), ok, response, code, message);
        }
    });
}

class BrowserSideRouter : public CefMessageRouterBrowserSide {
public:
    explicit BrowserSideRouter(const CefMessageRouterConfig& config)
        : m_impl(std::make_shared<RouterImpl>(config)) {}

    bool AddHandler(Handler* handler, bool first) override { return m_impl->AddHandler(handler, first); }
    bool RemoveHandler(Handler* handler) override { return m_impl->RemoveHandler(handler); }
    void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) override {
        m_impl->Cancel(
            [&](const RouterImpl::Query& query) {
                // A null browser or a null handler matches every query on that side. The page
                // hears the cancel.
                return (!browser || RouterImpl::SameBrowser(query.browser, browser)) &&
                       (!handler || query.handler == handler);
            },
            true);
    }
    int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) override {
        return m_impl->PendingCount(browser, handler);
    }
    // On a close or a page process's end, the page is not told, since its document goes with it.
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override { CancelFor(browser); }
    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) override { CancelFor(browser); }
    void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) override {
        if (!frame || frame->IsMain()) {
            // When a page's navigation is decided, the engine does not say which of its frames navigates: it
            // is given as the main frame's, which a sub-frame's load must not end the page's queries for.
            // The page side ends a document's queries once a new document has taken its frame's place.
            return;
        }
        // Only queries of the same sub-frame identifier in the same browser end. SubFrame ids
        // never equal a main frame's.
        const std::int64_t frameId = frame->GetIdentifier();
        m_impl->Cancel(
            [&](const RouterImpl::Query& query) {
                return RouterImpl::SameBrowser(query.browser, browser) &&
                       query.frame->GetIdentifier() == frameId;
            },
            false);
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) override {
        // Only messages said to come from a renderer are the router's; any other source gives
        // false.
        return sourceProcess == PID_RENDERER && m_impl->OnMessage(browser, frame, message);
    }

private:
    void CancelFor(CefRefPtr<CefBrowser> browser) {
        m_impl->Cancel(
            [&](const RouterImpl::Query& query) { return RouterImpl::SameBrowser(query.browser, browser); },
            false);
    }
    std::shared_ptr<RouterImpl> m_impl;
    IMPLEMENT_REFCOUNTING(BrowserSideRouter);
};

// A renderer process's side: here it is never handed a page, so it holds no query and takes no message.
class RendererSideRouter : public CefMessageRouterRendererSide {
public:
    int GetPendingCount(CefRefPtr<CefBrowser>, CefRefPtr<CefV8Context>) override { return 0; }
    void OnContextCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override {}
    void OnContextReleased(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefV8Context>) override {}
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                  CefRefPtr<CefProcessMessage>) override {
        return false;
    }
    IMPLEMENT_REFCOUNTING(RendererSideRouter);
};

// A config whose two names are both "cefQuery" is refused, as is one with an empty name.
bool ValidConfig(const CefMessageRouterConfig& config) {
    const std::string query = config.js_query_function.ToString();
    const std::string cancel = config.js_cancel_function.ToString();
    return IsFunctionName(query) && IsFunctionName(cancel) && query != cancel;
}

}  // namespace

CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(
    const CefMessageRouterConfig& config) {
    if (!ValidConfig(config)) {
        return nullptr;
    }
    // Registered even when the router is later destroyed, so every page gets these functions from
    // its next load on.
    AddFunctionNames(config.js_query_function.ToString(), config.js_cancel_function.ToString());
    return new BrowserSideRouter(config);
}

CefRefPtr<CefMessageRouterRendererSide> CefMessageRouterRendererSide::Create(
    const CefMessageRouterConfig& config) {
    // The renderer side checks names the same way but registers nothing, so its names never reach
    // the pages.
    if (!ValidConfig(config)) {
        return nullptr;
    }
    return new RendererSideRouter();
}

// ---- The page side

namespace {

// Defines the query and cancel functions of every pair in a frame, over the store's message function,
// which it then takes away from the page. `%NAMES%` and `%SEND%` are filled in.
constexpr char kFrameScript[] = R"JS((function () {
  var send = window[%SEND%];
  try { delete window[%SEND%]; } catch (e) {}
  if (typeof send !== 'function') { return; }
  var stringify = JSON.stringify, parse = JSON.parse;
  // Tells this document from the frame's others; the host binds queries to the frame itself.
  var token = Math.random().toString(36).slice(2) + Date.now().toString(36);
  function later(error) { setTimeout(function () { throw error; }, 0); }
  function call(fn) {
    if (typeof fn !== 'function') { return; }
    try { fn.apply(null, Array.prototype.slice.call(arguments, 1)); } catch (e) { later(e); }
  }
  function install(queryName, cancelName) {
    var next = 0, live = {};
    function post(message) {
      message.fn = queryName;
      message.context = token;
      return send(stringify(message));
    }
    function failed(id, code, text) {
      var query = live[id];
      delete live[id];
      if (query) { call(query.onFailure, code, text); }
    }
    function listen(id, promise) {
      promise.then(function (text) {
        var reply = parse(text);
        for (var k = 0; k < reply.answers.length; ++k) {
          var query = live[id], answer = reply.answers[k];
          if (!query) { return; }
          if (answer.ok) {
            if (!query.persistent) { delete live[id]; }
            call(query.onSuccess, answer.response);
          } else {
            failed(id, answer.code, answer.message);
          }
        }
        if (live[id]) {
          if (reply.live) { listen(id, post({op: 'next', id: id})); } else { delete live[id]; }
        }
      }, function (reason) { failed(id, -1, String(reason)); });
    }
    window[queryName] = function (query) {
      if (!query || typeof query !== 'object' || typeof query.request !== 'string') {
        throw new TypeError(queryName + ' needs an object with a text "request"');
      }
      var id = ++next;
      live[id] = {persistent: !!query.persistent, onSuccess: query.onSuccess, onFailure: query.onFailure};
      listen(id, post({op: 'query', id: id, request: query.request, persistent: !!query.persistent}));
      return id;
    };
    window[cancelName] = function (id) {
      if (live[id]) {
        delete live[id];
        post({op: 'cancel', id: id});
      }
    };
  }
  var names = %NAMES%;
  for (var n = 0; n < names.length; ++n) { install(names[n][0], names[n][1]); }
})();)JS";

// Fills in the frame script. For the default pair, %NAMES% becomes
// [["cefQuery","cefQueryCancel"]], and %SEND% becomes the message function's name as a quoted JSON
// string.
std::string FrameScript() {
    const auto pairs = cef::internal::RouterFunctions();
    std::string script = kFrameScript;
    const auto fill = [&](const std::string& mark, const std::string& value) {
        for (size_t at = script.find(mark); at != std::string::npos;
             at = script.find(mark, at + value.size())) {
            script.replace(at, mark.size(), value);
        }
    };
    fill("%SEND%", Json(std::string(cef::internal::kPageMessageFunction)).dump());
    fill("%NAMES%", Json(pairs).dump());
    return script;
}

// A frame other than the main one, as the router sees it: its address is the one it last sent a query from.
class SubFrame : public CefFrame {
public:
    SubFrame(CefRefPtr<CefBrowser> browser, std::weak_ptr<cef::internal::PageQueries> queries)
        : m_id(g_nextSubFrameId.fetch_add(1)), m_browser(std::move(browser)), m_queries(std::move(queries)) {}

    void SetUrl(const std::string& url) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_url = url;
    }
    // After Detach, GetBrowser returns null and IsValid returns false.
    void Detach() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_browser = nullptr;
    }

    bool IsValid() override { return GetBrowser() != nullptr; }
    bool IsMain() override { return false; }
    std::int64_t GetIdentifier() override { return m_id; }
    CefString GetURL() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return CefString(m_url);
    }
    CefRefPtr<CefBrowser> GetBrowser() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_browser;
    }
    // A router's frame is only answered through; loads and scripts asked of it do nothing.
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage> message) override {
        // Answers for a sub-frame go to its page's PageQueries on the UI thread. Once that object
        // is gone they are dropped.
        cef::internal::SendToPage(m_queries, message);
    }

private:
    const std::int64_t m_id;
    std::mutex m_lock;
    CefRefPtr<CefBrowser> m_browser;  // null once the browser closed
    std::string m_url;
    std::weak_ptr<cef::internal::PageQueries> m_queries;
    IMPLEMENT_REFCOUNTING(SubFrame);
};

// One answer as it waits for the page's next message.
struct QueryAnswer {
    bool ok = false;
    std::string response;
    int code = 0;
    std::string message;
};

// One query as the page side keeps it until the page has its last answer.
struct PendingQuery {
    std::string function;  // the query function's name
    // The engine's frame id of the asking frame. Only messages from that frame may ask again or
    // cancel the query.
    std::uint64_t frameId = 0;
    bool persistent = false;
    // Answers given while no page message waits queue here until the next "next" message.
    std::deque<QueryAnswer> answers;
    // A Failure, or an answer to a non-persistent query: the next reply tells the page the query
    // is over.
    bool done = false;
    webview::PageReply waiting;  // the page's message that waits for answers
};

}  // namespace

namespace cef::internal {

struct PageQueries::State {
    // Not owned. Each use wraps it in a CefRefPtr for the length of the call.
    CefBrowser* browser = nullptr;
    CefRefPtr<CefFrame> mainFrame;
    std::string script;                   // the frame script the view has
    // The first message with a new token gets the next id, starting at 1. Tokens are never removed
    // while this object lives.
    std::map<std::string, int> contexts;  // page token -> context id
    int nextContext = 1;
    // Keyed by context id and the page's request id, which matches the router's (context,
    // request).
    std::map<std::pair<int, int>, PendingQuery> queries;
    // Made on a frame's first query. OnFrameDocument for the main frame, or Close, detaches them
    // and drops them.
    std::map<std::uint64_t, CefRefPtr<SubFrame>> subFrames;  // by the engine's frame id
    bool closed = false;

    // Answers the waiting message when there is something to tell; forgets the query once it is over.
    void Flush(std::map<std::pair<int, int>, PendingQuery>::iterator found) {
        PendingQuery& query = found->second;
        // Nothing happens unless a page message waits and there is an answer or an end to tell.
        // Two Success answers given while nothing waits then leave together in one reply, with
        // "live" true.
        if (!query.waiting.Pending() || (query.answers.empty() && !query.done)) {
            return;
        }
        Json answers = Json::array();
        for (const QueryAnswer& answer : query.answers) {
            answers.push_back(answer.ok
                                  ? Json{{"ok", true}, {"response", answer.response}}
                                  : Json{{"ok", false}, {"code", answer.code}, {"message", answer.message}});
        }
        query.answers.clear();
        // Moved out before the erase, since the erase destroys the query that holds it.
        webview::PageReply reply = std::move(query.waiting);
        const bool done = query.done;
        if (done) {
            queries.erase(found);
        }
        // "live" false makes the page stop asking. The replace handler puts U+FFFD in place of
        // invalid UTF-8 rather than throwing.
        reply.Resolve(Json{{"answers", std::move(answers)}, {"live", !done}}.dump(
            -1, ' ', false, Json::error_handler_t::replace));
    }
};

PageQueries::PageQueries(CefBrowser* browser, CefRefPtr<CefFrame> mainFrame)
    : m_state(std::make_unique<State>()) {
    m_state->browser = browser;
    m_state->mainFrame = std::move(mainFrame);
}

PageQueries::~PageQueries() = default;

void PageQueries::Prepare(webview::WebView& view) {
    std::string script = FrameScript();
    // The view is given a new script only when it changed, as it does when a new router registered
    // names.
    if (script != m_state->script) {
        view.SetFrameScript(script);
        m_state->script = std::move(script);
    }
}

void PageQueries::OnPageMessage(const webview::PageMessage& message, webview::PageReply reply) {
    State& state = *m_state;
    // Parsing does not throw: bad text gives a discarded value, which is not an object, so the
    // message is rejected below.
    const Json request = Json::parse(message.text, nullptr, false);
    const auto text = [&](const char* key) {
        const auto found = request.find(key);
        return found != request.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const auto found = request.is_object() ? request.find("id") : request.end();
    const std::string function = request.is_object() ? text("fn") : std::string();
    const std::string op = request.is_object() ? text("op") : std::string();
    const std::string token = request.is_object() ? text("context") : std::string();
    const auto pairs = RouterFunctions();
    const auto pair =
        std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return p.first == function; });
    // Rejected unless `fn` names a registered query function, the token has 1 to 64 characters,
    // and the id is an integer from 1 to INT_MAX.
    if (state.closed || pair == pairs.end() || token.empty() || token.size() > kLongestToken ||
        found == request.end() || !found->is_number_integer() || found->get<std::int64_t>() < 1 ||
        found->get<std::int64_t>() > INT_MAX) {
        reply.Reject("not a query");
        return;
    }
    const int requestId = static_cast<int>(found->get<std::int64_t>());
    auto context = state.contexts.find(token);
    if (context == state.contexts.end()) {
        context = state.contexts.emplace(token, state.nextContext++).first;
    }
    const std::pair<int, int> key{context->second, requestId};
    auto pending = state.queries.find(key);
    // A query is bound to the frame that asked it. Another frame that uses the same token and id
    // is refused.
    if (pending != state.queries.end() && pending->second.frameId != message.frameId) {
        reply.Reject("not this frame's query");
        return;
    }

    if (op == "next") {
        // An unknown or finished query gets an empty reply with "live" false, so the page stops
        // asking.
        if (pending == state.queries.end()) {
            reply.Resolve(R"({"answers":[],"live":false})");
            return;
        }
        // Replaces the waiting message. Flush then sends whatever answers are already queued.
        pending->second.waiting = std::move(reply);
        state.Flush(pending);
        return;
    }
    if (op == "cancel") {
        if (pending == state.queries.end()) {
            reply.Resolve(R"({"answers":[],"live":false})");
            return;
        }
        // Erased on the page side first, so answers the router sends meanwhile find no query and
        // are dropped.
        state.queries.erase(pending);
        reply.Resolve(R"({"answers":[],"live":false})");
        CefRefPtr<CefProcessMessage> cancel = CefProcessMessage::Create(pair->second + "Msg");
        cancel->GetArgumentList()->SetInt(0, key.first);
        cancel->GetArgumentList()->SetInt(1, key.second);
        CefRefPtr<CefBrowser> browser(state.browser);
        if (CefRefPtr<CefClient> client = browser->GetHost()->GetClient()) {
            CefRefPtr<CefFrame> frame = state.mainFrame;
            // A sub-frame this page side has not yet seen is given to the router as the main
            // frame.
            if (!message.mainFrame) {
                auto sub = state.subFrames.find(message.frameId);
                if (sub != state.subFrames.end()) {
                    frame = sub->second.get();
                }
            }
            client->OnProcessMessageReceived(browser, frame, PID_RENDERER, cancel);
        }
        return;
    }
    const auto requestText = request.find("request");
    const auto persistent = request.find("persistent");
    // Only a fresh key is accepted; a second "query" with the same key is refused. The query also
    // needs a text request and a boolean persistent.
    if (op != "query" || pending != state.queries.end() || requestText == request.end() ||
        !requestText->is_string() || persistent == request.end() || !persistent->is_boolean()) {
        reply.Reject("not a query");
        return;
    }

    CefRefPtr<CefBrowser> browser(state.browser);
    CefRefPtr<CefFrame> frame = state.mainFrame;
    if (!message.mainFrame) {
        // A sub-frame's object is made on its first query. Its address is updated on each query,
        // so GetURL reports the most recent one.
        CefRefPtr<SubFrame>& sub = state.subFrames[message.frameId];
        if (!sub) {
            sub = new SubFrame(browser, weak_from_this());
        }
        sub->SetUrl(message.frameAddress);
        frame = sub.get();
    }
    // Stored before the client sees the message, so an answer given during that call finds the
    // query.
    PendingQuery& query = state.queries[key];
    query.function = function;
    query.frameId = message.frameId;
    query.persistent = persistent->get<bool>();
    query.waiting = std::move(reply);

    CefRefPtr<CefProcessMessage> ask = CefProcessMessage::Create(function + "Msg");
    CefRefPtr<CefListValue> args = ask->GetArgumentList();
    args->SetInt(0, key.first);
    args->SetInt(1, key.second);
    args->SetString(2, requestText->get<std::string>());
    args->SetBool(3, query.persistent);
    CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
    const bool taken = client && client->OnProcessMessageReceived(browser, frame, PID_RENDERER, ask);
    // Deliver finds the query just stored and marks it done. Flush then resolves the page's
    // message with one failure and "live" false.
    if (!taken) {
        // Nobody routes this page's queries.
        Deliver(AnswerMessage(function + "Msg", key.first, key.second, false, {}, kUnhandledCode,
                              kUnhandledMessage));
    }
}

// A new document in the main frame ends every query of the page; in a sub-frame it ends only that
// frame's queries. Each ended query is sent to the router as a cancel, so its handler hears
// OnQueryCanceled.
void PageQueries::OnFrameDocument(std::uint64_t frameId, bool mainFrame) {
    State& state = *m_state;
    if (state.closed) {
        return;
    }
    struct Ended {
        std::string function;
        std::pair<int, int> key;
        std::uint64_t frameId;
    };
    std::vector<Ended> ended;
    for (auto found = state.queries.begin(); found != state.queries.end();) {
        if (mainFrame || found->second.frameId == frameId) {
            ended.push_back({found->second.function, found->first, found->second.frameId});
            // The erase drops the waiting reply unanswered; the old document cannot receive it.
            found = state.queries.erase(found);  // its document is gone: nobody waits for an answer
        } else {
            ++found;
        }
    }
    // Detached only after the cancels are sent, so the handlers still see valid sub-frames.
    std::map<std::uint64_t, CefRefPtr<SubFrame>> gone;
    if (mainFrame) {
        // The main frame's new document replaced every frame of the page.
        gone.swap(state.subFrames);
    }
    CefRefPtr<CefBrowser> browser(state.browser);
    CefRefPtr<CefClient> client = browser->GetHost()->GetClient();
    const auto pairs = RouterFunctions();
    for (const Ended& query : ended) {
        const auto pair = std::find_if(pairs.begin(), pairs.end(),
                                       [&](const auto& p) { return p.first == query.function; });
        // With no client, or a function no longer registered, the router is not told.
        if (!client || pair == pairs.end()) {
            continue;
        }
        CefRefPtr<CefFrame> frame = state.mainFrame;
        if (const auto sub = gone.find(query.frameId); sub != gone.end()) {
            frame = sub->second.get();
        } else if (const auto kept = state.subFrames.find(query.frameId); kept != state.subFrames.end()) {
            frame = kept->second.get();
        }
        CefRefPtr<CefProcessMessage> cancel = CefProcessMessage::Create(pair->second + "Msg");
        cancel->GetArgumentList()->SetInt(0, query.key.first);
        cancel->GetArgumentList()->SetInt(1, query.key.second);
        client->OnProcessMessageReceived(browser, frame, PID_RENDERER, cancel);
        if (state.closed) {
            break;  // a handler closed the browser: it ended the rest
        }
    }
    for (auto& [id, frame] : gone) {
        frame->Detach();
    }
}

// Takes an answer in AnswerMessage's layout: a success has 4 arguments and a failure 5, so fewer
// than 4 is never an answer.
void PageQueries::Deliver(CefRefPtr<CefProcessMessage> message) {
    State& state = *m_state;
    CefRefPtr<CefListValue> args = message ? message->GetArgumentList() : nullptr;
    if (!args || args->GetSize() < 4) {
        return;
    }
    auto found = state.queries.find({args->GetInt(0), args->GetInt(1)});
    // An answer whose message name differs from the query's function is ignored, even when its
    // context and request match.
    if (found == state.queries.end() || message->GetName().ToString() != found->second.function + "Msg") {
        return;
    }
    PendingQuery& query = found->second;
    QueryAnswer answer;
    answer.ok = args->GetBool(2);
    if (answer.ok) {
        answer.response = args->GetString(3).ToString();
    } else {
        answer.code = args->GetInt(3);
        answer.message = args->GetString(4).ToString();
    }
    // A Success to a persistent query keeps it open; anything else marks it done.
    query.done = !answer.ok || !query.persistent;
    query.answers.push_back(std::move(answer));
    state.Flush(found);
}

void PageQueries::Close() {
    State& state = *m_state;
    // Set first, so OnPageMessage rejects later messages and OnFrameDocument returns at once.
    // Queries are dropped without any answer.
    state.closed = true;
    state.queries.clear();
    for (auto& [id, frame] : state.subFrames) {
        frame->Detach();
    }
    state.subFrames.clear();
    state.mainFrame = nullptr;
}

void SendToPage(std::weak_ptr<PageQueries> queries, CefRefPtr<CefProcessMessage> message) {
    // Answers from any thread land on the UI thread, where the State is used. Once the page's
    // PageQueries is gone they are dropped.
    OnUi([queries, message] {
        if (std::shared_ptr<PageQueries> page = queries.lock()) {
            page->Deliver(message);
        }
    });
}

std::vector<std::pair<std::string, std::string>> RouterFunctions() {
    FunctionNames& names = Names();
    std::lock_guard<std::mutex> guard(names.lock);
    // Returns a copy, so callers use the pairs without holding the lock.
    return names.pairs;
}

}  // namespace cef::internal
