// Page queries through the message router, and the data stores of request contexts, under an Xvfb server of
// the test's: what a page's "cefQuery" reaches, what comes back, and what ends a query.
#include <gtest/gtest.h>

#include <thread>

#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefMessageRouter.h"
#include "tests/support/TestFiles.h"
#include "tests/webview/WebViewTestSupport.h"

namespace {

using webtest::LoopUntil;

// What every test page has: report(text) adds a line to the page's title, which the client hears.
const char kReport[] =
    "<script>var lines = []; function report(t) { lines.push(t); document.title = lines.join('|'); }"
    "function ask(request, name) { return cefQuery({request: request,"
    " onSuccess: function (r) { report(name + ' got ' + r); },"
    " onFailure: function (c, m) { report(name + ' failed ' + c + ' ' + m); }}); }</script>";

// kReport goes in the head, so report and ask exist before any body script calls them.
std::string Page(const std::string& body) {
    return std::string("<html><head>") + kReport + "</head><body>" + body + "</body></html>";
}

// Takes "echo:X" (answers X), "keep" (keeps the callback, answered by the test) and nothing else.
class RecordingHandler : public CefMessageRouterBrowserSide::Handler {
public:
    // What the handler saw for one query, plus the callback needed to answer it later.
    struct Query {
        std::int64_t id;
        std::string request;
        bool persistent;
        std::string frameUrl;
        bool mainFrame;
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback;
    };
    std::vector<Query> queries;
    std::vector<std::int64_t> canceled;

    // Returning false lets the router offer the query to another handler or fail it. "echo:"
    // queries are answered at once with the text after the five-character prefix, so "echo:from
    // main" gives "from main". "keep" is only recorded.
    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, std::int64_t id, const CefString& request,
                 bool persistent, CefRefPtr<Callback> callback) override {
        const std::string text = request.ToString();
        // rfind(x, 0) == 0 checks for a prefix.
        if (text.rfind("echo:", 0) != 0 && text != "keep") {
            return false;
        }
        queries.push_back({id, text, persistent, frame->GetURL().ToString(), frame->IsMain(), callback});
        if (text.rfind("echo:", 0) == 0) {
            callback->Success(text.substr(5));
        }
        return true;
    }
    // Records only the id; the tests match it against the recorded queries.
    void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::int64_t id) override {
        canceled.push_back(id);
    }
    // Returns a pointer into queries, which is only valid until the next push_back.
    const Query* Find(const std::string& request) const {
        for (const Query& query : queries) {
            if (query.request == request) {
                return &query;
            }
        }
        return nullptr;
    }
};

// kNoRouter leaves router null; each RouterClient override checks for that.
enum class Routing { kRouter, kNoRouter };

// A client as the browser host builds one: its router hears process messages, navigations and closes.
class RouterClient : public CefClient,
                     public CefLifeSpanHandler,
                     public CefDisplayHandler,
                     public CefRequestHandler {
public:
    // Only kRouter makes a router, with default configuration.
    explicit RouterClient(Routing routing) {
        if (routing == Routing::kRouter) {
            router = CefMessageRouterBrowserSide::Create(CefMessageRouterConfig());
        }
    }
    CefRefPtr<CefMessageRouterBrowserSide> router;
    // Browsers in the order OnAfterCreated delivered them; Create waits for this to grow.
    std::vector<CefRefPtr<CefBrowser>> created;
    // The page's latest title, which holds the report lines joined by "|".
    std::string title;
    int closed = 0;

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override { created.push_back(browser); }
    // Telling the router before the close lets it cancel that browser's pending queries, as the
    // navigation and close test expects.
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
        if (router) {
            router->OnBeforeClose(browser);
        }
        ++closed;
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& text) override { title = text.ToString(); }
    // The router cancels queries that belong to the frame being navigated. Returning false lets
    // the navigation go ahead.
    bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest>, bool,
                        bool) override {
        if (router) {
            router->OnBeforeBrowse(browser, frame);
        }
        return false;
    }
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId source, CefRefPtr<CefProcessMessage> message) override {
        // Without a router no process message is handled.
        return router && router->OnProcessMessageReceived(browser, frame, source, message);
    }
    // The bars make only whole lines match. For example, "got a|got b" becomes "|got a|got b|",
    // which contains "|got b|", while "got" alone is not found.
    bool TitleHas(const std::string& line) const {
        return ("|" + title + "|").find("|" + line + "|") != std::string::npos;
    }
    IMPLEMENT_REFCOUNTING(RouterClient);
};

class CefRouterTest : public ::testing::Test {
protected:
    // Starts the desktop once for the suite; SetUp then checks that it has a display.
    static void SetUpTestSuite() { webtest::Desktop(); }

    void SetUp() override {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(server.Started());
        ASSERT_NE(host.Handle(), nullptr);
        CefSettings settings;
        // Cache and user data go under the test's temp folder.
        settings.cache_path = folder.Path() + "/Cache";
        settings.user_data_path = folder.Path() + "/Data";
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    }
    void TearDown() override { CefShutdown(); }

    // Returns the new browser, or null if creation fails or OnAfterCreated never arrives within
    // LoopUntil. Counting from before lets a client that is used again count only browsers made by
    // this call.
    CefRefPtr<CefBrowser> Create(CefRefPtr<RouterClient> client, const std::string& url,
                                 CefRefPtr<CefRequestContext> context = nullptr) {
        CefWindowInfo info;
        // A child of the test's host window at x 0 to 800 and y 40 to 600.
        info.SetAsChild(host.Handle(), RECT{0, 40, 800, 600});
        const size_t before = client->created.size();
        if (!CefBrowserHost::CreateBrowser(info, client, url, CefBrowserSettings(), nullptr, context) ||
            !LoopUntil([&] { return client->created.size() > before; })) {
            return nullptr;
        }
        return client->created.back();
    }

    testsupport::TempFolder folder{"/tmp/vesk-cef-router"};
    webtest::PageServer server;
    webtest::HostWindow host;
};

// Echo queries from the main frame and from a child frame reach the handler with each frame's own
// address, and each answer comes back to the frame that asked.
TEST_F(CefRouterTest, AQueryReachesTheHandlerWithItsFramesAddressAndItsAnswerComesBack) {
    server.Page("/frame", Page("<script>ask('echo:from frame', 'frame');</script>"));
    server.Page("/main", Page("<script>ask('echo:from main', 'main');</script>"
                              "<iframe src='/frame' onload=\"top.report('frame loaded')\"></iframe>"));
    CefRefPtr<RouterClient> client = new RouterClient(Routing::kRouter);
    RecordingHandler handler;
    // The handler is a local, held by raw pointer, so it has to be removed before the test ends,
    // as is done at the end of the test.
    ASSERT_TRUE(client->router->AddHandler(&handler, false));
    CefRefPtr<CefBrowser> browser = Create(client, server.Address("/main"));
    ASSERT_TRUE(browser);
    // Waits until the main frame has its answer and both queries have been recorded.
    ASSERT_TRUE(LoopUntil([&] {
        return client->TitleHas("main got from main") && handler.queries.size() == 2;
    })) << client->title;
    // The frame's answer reaches the frame's own function: the frame reports it to the page.
    server.Page("/frame", Page("<script>cefQuery({request: 'echo:again', onSuccess: function (r) {"
                               " top.report('frame got ' + r); }});</script>"));
    // The "?2" gives the new document a different address, so the handler's frameUrl shows which
    // document asked.
    browser->GetMainFrame()->ExecuteJavaScript("document.querySelector('iframe').src = '/frame?2';", "", 0);
    ASSERT_TRUE(LoopUntil([&] { return client->TitleHas("frame got again"); })) << client->title;

    const RecordingHandler::Query* main = handler.Find("echo:from main");
    const RecordingHandler::Query* frame = handler.Find("echo:from frame");
    const RecordingHandler::Query* again = handler.Find("echo:again");
    ASSERT_TRUE(main && frame && again);
    EXPECT_EQ(main->frameUrl, server.Address("/main"));
    EXPECT_TRUE(main->mainFrame);
    EXPECT_EQ(frame->frameUrl, server.Address("/frame"));
    EXPECT_FALSE(frame->mainFrame);
    EXPECT_EQ(again->frameUrl, server.Address("/frame?2"));
    EXPECT_FALSE(again->persistent);
    EXPECT_NE(main->id, frame->id);
    // Both echo queries were answered at once, so none are pending.
    EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 0);

    // A frame of another origin keeps its own child's query function, sends the child to a platform page,
    // then calls the kept function: the query belongs to the child's document that is gone, so no handler
    // hears it with the platform page's address; also when the child's new document may run no script.
    webtest::PageServer foreign;
    // A second server gives pages of another origin than server's.
    ASSERT_TRUE(foreign.Started());
    server.Page("/plain", "<html><head><title>Plain</title></head><body>platform page</body></html>");
    foreign.Page("/own", "<html><body>foreign child</body></html>");
    const struct {
        const char* child;
        const char* beforeTheMove;
    } cases[] = {{"a child with scripts", ""}, {"a sandboxed child", "c.sandbox = '';"}};
    for (const auto& c : cases) {
        // On the first load the keeper stores the child's cefQuery, sandboxes the child if the
        // case says so, and moves the child to /plain. On the second load it calls the stored
        // function. It reports to the main page with postMessage because the frames are of
        // different origins.
        foreign.Page("/keeper",
                     "<html><body><iframe id='c' src='/own'></iframe><script>"
                     "var c = document.getElementById('c'), kept = null;"
                     "c.onload = function () {"
                     "  if (!kept) { kept = c.contentWindow.cefQuery; " +
                         std::string(c.beforeTheMove) + " c.src = '" + server.Address("/plain") +
                         "'; return; }"
                         "  kept({request: 'echo:kept',"
                         "    onSuccess: function () { parent.postMessage('kept answered', '*'); },"
                         "    onFailure: function () { parent.postMessage('kept failed', '*'); }});"
                         "};</script></body></html>");
        // Queries recorded after this count can only come from the stored function. The count in
        // the URL also gives each case's keeper its own address.
        const size_t heard = handler.queries.size();
        client->title.clear();
        // Clears the title lines and adds the message listener only once, because keeperHeard
        // stays set across cases.
        browser->GetMainFrame()->ExecuteJavaScript(
            "lines = []; if (!window.keeperHeard) { keeperHeard = true;"
            " addEventListener('message', function (e) { report(e.data); }); }"
            "document.querySelector('iframe').src = '" +
                foreign.Address("/keeper") + "?" + std::to_string(heard) + "';",
            "", 0);
        ASSERT_TRUE(LoopUntil([&] {
            return client->TitleHas("kept failed") || client->TitleHas("kept answered");
        })) << c.child
            << ": " << client->title;
        EXPECT_TRUE(client->TitleHas("kept failed")) << c.child << ": " << client->title;
        // Any query recorded in this case is a failure, whatever its text.
        for (size_t i = heard; i < handler.queries.size(); ++i) {
            ADD_FAILURE() << c.child
                          << ": the kept function's query reached the handler: " << handler.queries[i].request
                          << " of " << handler.queries[i].frameUrl;
        }
    }
    // Removed before handler goes out of scope.
    client->router->RemoveHandler(&handler);
}

// A persistent query takes several answers, given in a row from another thread, until the page
// cancels it after the third.
TEST_F(CefRouterTest, APersistentQueryTakesAnswersFromAnyThreadUntilThePageCancelsIt) {
    server.Page("/keep", Page("<script>var count = 0; var id = cefQuery({request: 'keep', persistent: true,"
                              " onSuccess: function (r) { report('got ' + r); if (++count == 3) {"
                              " cefQueryCancel(id); report('cancelled'); } },"
                              " onFailure: function (c, m) { report('failed ' + c); }});</script>"));
    CefRefPtr<RouterClient> client = new RouterClient(Routing::kRouter);
    RecordingHandler handler;
    client->router->AddHandler(&handler, false);
    CefRefPtr<CefBrowser> browser = Create(client, server.Address("/keep"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return handler.Find("keep") != nullptr; }));
    // A copy, because a pointer into queries would not be valid after a later push_back.
    const RecordingHandler::Query query = *handler.Find("keep");
    EXPECT_TRUE(query.persistent);
    // Answers given together from another thread come to the page one by one and in order.
    std::thread([&] {
        query.callback->Success("a");
        query.callback->Success("b");
        query.callback->Success("c");
    }).join();
    // The page's title reaches the client after its messages may have.
    ASSERT_TRUE(LoopUntil([&] { return handler.canceled.size() == 1 && client->TitleHas("cancelled"); }))
        << client->title;
    EXPECT_EQ(handler.canceled[0], query.id);
    // The answers came to the page one by one and in order, and nothing came after the cancel.
    EXPECT_EQ(client->title, "got a|got b|got c|cancelled");
    EXPECT_EQ(client->router->GetPendingCount(browser, &handler), 0);
    // An answer after the cancel goes nowhere.
    query.callback->Success("late");
    client->router->RemoveHandler(&handler);
    EXPECT_EQ(client->title, "got a|got b|got c|cancelled");
}

// With no router, with a router but no handlers, or with a handler that declines, the page's
// onFailure gets code -1 and the "not handled" message.
TEST_F(CefRouterTest, AQueryNobodyTakesFailsAtOnce) {
    server.Page("/ask", Page("<script>ask('unknown request', 'query');</script>"));
    struct Case {
        const char* name;
        Routing routing;
        bool handler;  // one that takes only its own requests
    };
    for (const Case& c : {Case{"client without a router", Routing::kNoRouter, false},
                          Case{"router without handlers", Routing::kRouter, false},
                          Case{"no handler takes it", Routing::kRouter, true}}) {
        SCOPED_TRACE(c.name);
        CefRefPtr<RouterClient> client = new RouterClient(c.routing);
        RecordingHandler handler;
        if (c.handler) {
            // The handler declines "unknown request" because it has neither the "echo:" prefix nor
            // the text "keep".
            client->router->AddHandler(&handler, true);
        }
        CefRefPtr<CefBrowser> browser = Create(client, server.Address("/ask"));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(LoopUntil([&] {
            return client->TitleHas("query failed -1 The query has not been handled");
        })) << client->title;
        EXPECT_TRUE(handler.queries.empty());
        // Each case makes a new client, so closing here and waiting for closed == 1 keeps the
        // cases apart.
        browser->GetHost()->CloseBrowser(true);
        ASSERT_TRUE(LoopUntil([&] { return client->closed == 1; }));
        if (c.handler) {
            client->router->RemoveHandler(&handler);
        }
    }
}

// The same check runs twice: once where a navigation of the main frame cancels the pending
// persistent query, and once where closing the browser does.
TEST_F(CefRouterTest, ANavigationOrACloseCancelsPendingQueries) {
    server.Page("/keep",
                Page("<script>cefQuery({request: 'keep', persistent: true}); report('asked');</script>"));
    server.Page("/next", Page("<script>report('next page');</script>"));
    for (const bool navigate : {true, false}) {
        SCOPED_TRACE(navigate ? "navigation" : "close");
        CefRefPtr<RouterClient> client = new RouterClient(Routing::kRouter);
        RecordingHandler handler;
        client->router->AddHandler(&handler, false);
        CefRefPtr<CefBrowser> browser = Create(client, server.Address("/keep"));
        ASSERT_TRUE(browser);
        ASSERT_TRUE(LoopUntil([&] { return handler.queries.size() == 1; }));
        EXPECT_EQ(client->router->GetPendingCount(browser, nullptr), 1);
        if (navigate) {
            browser->GetMainFrame()->LoadURL(server.Address("/next"));
        } else {
            browser->GetHost()->CloseBrowser(true);
        }
        // The cancel comes through OnBeforeBrowse when navigating and through OnBeforeClose when
        // closing.
        ASSERT_TRUE(LoopUntil([&] { return handler.canceled.size() == 1; }));
        EXPECT_EQ(handler.canceled[0], handler.queries[0].id);
        // Null browser and handler count pending queries over all browsers and handlers.
        EXPECT_EQ(client->router->GetPendingCount(nullptr, nullptr), 0);
        // The handler's late answer reaches no page.
        handler.queries[0].callback->Success("late");
        if (navigate) {
            // Waits for the next page before closing, so the navigation case also ends with
            // exactly one close.
            ASSERT_TRUE(LoopUntil([&] { return client->TitleHas("next page"); }));
            browser->GetHost()->CloseBrowser(true);
        }
        ASSERT_TRUE(LoopUntil([&] { return client->closed == 1; }));
        client->router->RemoveHandler(&handler);
    }
}

// A child frame's own navigation cancels only its own query, and the main frame's query still
// takes answers.
TEST_F(CefRouterTest, ASubFramesLoadKeepsTheMainFramesQueries) {
    server.Page("/frame", Page("<script>cefQuery({request: 'keep', persistent: true});"
                               " top.report('frame loaded');</script>"));
    server.Page("/frame-next", Page("<script>top.report('frame moved on');</script>"));
    server.Page("/keep", Page("<script>cefQuery({request: 'keep', persistent: true, onSuccess: function (r) {"
                              " report('got ' + r); }});</script>"));
    CefRefPtr<RouterClient> client = new RouterClient(Routing::kRouter);
    RecordingHandler handler;
    client->router->AddHandler(&handler, false);
    CefRefPtr<CefBrowser> browser = Create(client, server.Address("/keep"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return handler.queries.size() == 1; }));
    // The child frame is added by script after the main frame's query is pending.
    browser->GetMainFrame()->ExecuteJavaScript(
        "var f = document.createElement('iframe'); f.src = '/frame'; document.body.appendChild(f);", "", 0);
    ASSERT_TRUE(LoopUntil([&] { return client->TitleHas("frame loaded") && handler.queries.size() == 2; }))
        << client->title;
    EXPECT_TRUE(handler.canceled.empty());
    // The second query came from the child frame, which is why its later cancel must not touch the
    // first.
    ASSERT_FALSE(handler.queries[1].mainFrame);
    // The sub-frame's next document ends the sub-frame's query, and only that one.
    browser->GetMainFrame()->ExecuteJavaScript("document.querySelector('iframe').src = '/frame-next';", "",
                                               0);
    ASSERT_TRUE(LoopUntil([&] { return client->TitleHas("frame moved on") && !handler.canceled.empty(); }))
        << client->title;
    EXPECT_EQ(handler.canceled, std::vector<std::int64_t>{handler.queries[1].id});
    // The main frame's query is still live, so this answer reaches its onSuccess.
    handler.queries[0].callback->Success("after");
    EXPECT_TRUE(LoopUntil([&] { return client->TitleHas("got after"); })) << client->title;
    client->router->RemoveHandler(&handler);
}

// Removing a handler cancels its pending query on the spot, before any loop runs, and the page's
// onFailure gets -1 with the "canceled" message.
TEST_F(CefRouterTest, RemovingAHandlerFailsItsQueriesInThePage) {
    server.Page("/keep",
                Page("<script>cefQuery({request: 'keep', persistent: true, onFailure: function (c, m) {"
                     " report('failed ' + c + ' ' + m); }});</script>"));
    CefRefPtr<RouterClient> client = new RouterClient(Routing::kRouter);
    RecordingHandler handler;
    client->router->AddHandler(&handler, false);
    CefRefPtr<CefBrowser> browser = Create(client, server.Address("/keep"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return handler.queries.size() == 1; }));
    EXPECT_TRUE(client->router->RemoveHandler(&handler));
    EXPECT_EQ(handler.canceled, std::vector<std::int64_t>{handler.queries[0].id});
    EXPECT_TRUE(LoopUntil([&] { return client->TitleHas("failed -1 The query has been canceled"); }))
        << client->title;
    // A handler that is already gone can't be removed twice.
    EXPECT_FALSE(client->router->RemoveHandler(&handler));
}

// ---- Request contexts

class RecordingContextHandler : public CefRequestContextHandler {
public:
    // Incremented once per context that reports being initialised.
    int initialized = 0;
    void OnRequestContextInitialized(CefRefPtr<CefRequestContext>) override { ++initialized; }
    IMPLEMENT_REFCOUNTING(RecordingContextHandler);
};

// A context gets its own cookies unless it was made from another one. The writer sets a cookie in
// first, and readers in the other contexts see it only through the context made from first.
TEST_F(CefRouterTest, SeparateContextsKeepTheirOwnCookiesAndAContextMadeFromAnotherShares) {
    server.Page("/set", Page("<script>document.cookie = 'kept=yes; path=/'; report('set');</script>"));
    server.Page("/read", Page("<script>report('cookies=' + document.cookie);</script>"));
    CefRefPtr<RecordingContextHandler> handler = new RecordingContextHandler();
    CefRequestContextSettings onDisk;
    // first keeps its data on disk under the temp folder; the checks below expect this folder to
    // exist.
    onDisk.cache_path = folder.Path() + "/first";
    CefRefPtr<CefRequestContext> first = CefRequestContext::CreateContext(onDisk, handler);
    CefRefPtr<CefRequestContext> separate =
        CefRequestContext::CreateContext(CefRequestContextSettings(), handler);
    // Made from first, so it shares first's data, cookies included.
    CefRefPtr<CefRequestContext> sharing = CefRequestContext::CreateContext(first, handler);
    ASSERT_TRUE(first && separate && sharing);
    EXPECT_TRUE(sharing->IsSharingWith(first));
    EXPECT_FALSE(separate->IsSharingWith(first));
    EXPECT_FALSE(first->IsGlobal());
    EXPECT_EQ(first->GetCachePath().ToString(), folder.Path() + "/first");
    // All three contexts report through the same handler, so the count reaches 3.
    ASSERT_TRUE(LoopUntil([&] { return handler->initialized == 3; }));

    CefRefPtr<RouterClient> client = new RouterClient(Routing::kNoRouter);
    // The writer uses first, so its cookie goes into first's store.
    CefRefPtr<CefBrowser> writer = Create(client, server.Address("/set"), first);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(LoopUntil([&] { return client->TitleHas("set"); }));
    EXPECT_TRUE(writer->GetHost()->GetRequestContext()->IsSame(first));
    struct Case {
        const char* name;
        CefRefPtr<CefRequestContext> context;
        const char* seen;
    };
    // Of the contexts not made from first, the separate one and the global one see no cookie; the
    // one made from first sees "kept=yes".
    for (const Case& c :
         {Case{"separate, in memory", separate, "cookies="}, Case{"the global one", nullptr, "cookies="},
          Case{"made from the writer's", sharing, "cookies=kept=yes"}}) {
        SCOPED_TRACE(c.name);
        CefRefPtr<RouterClient> reader = new RouterClient(Routing::kNoRouter);
        CefRefPtr<CefBrowser> browser = Create(reader, server.Address("/read"), c.context);
        ASSERT_TRUE(browser);
        // Waits for any title that starts with "cookies="; the exact value is checked next.
        ASSERT_TRUE(LoopUntil([&] { return reader->title.rfind("cookies=", 0) == 0; }));
        EXPECT_EQ(reader->title, c.seen);
        browser->GetHost()->CloseBrowser(true);
    }
    // The writer's store is its folder.
    EXPECT_TRUE(std::filesystem::exists(folder.Path() + "/first"));
}

// A preference set through a context made from the global one can be read through the global one.
// An unknown name with a null value fails and fills error, and a separate context does not have
// the preference.
TEST_F(CefRouterTest, PreferencesAreKeptByNameAndSharedWithTheStore) {
    CefRefPtr<CefRequestContext> global = CefRequestContext::GetGlobalContext();
    ASSERT_TRUE(global);
    EXPECT_TRUE(global->IsGlobal());
    // A null handler is allowed; this context shares with the global one.
    CefRefPtr<CefRequestContext> own = CefRequestContext::CreateContext(global, nullptr);
    EXPECT_FALSE(own->IsGlobal());
    EXPECT_TRUE(own->IsSharingWith(global));
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetInt(1);
    CefString error;
    // The preference is set through own but read back below through global.
    EXPECT_TRUE(own->SetPreference("profile.default_content_setting_values.plugins", value, error));
    EXPECT_TRUE(global->HasPreference("profile.default_content_setting_values.plugins"));
    EXPECT_EQ(global->GetPreference("profile.default_content_setting_values.plugins")->GetInt(), 1);
    // Fails for this name and null value, fills error, and leaves no "other" preference.
    EXPECT_FALSE(own->SetPreference("other", nullptr, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(own->HasPreference("other"));
    CefRefPtr<CefRequestContext> separate =
        CefRequestContext::CreateContext(CefRequestContextSettings(), nullptr);
    // The separate context does not see the preference set through the shared store.
    EXPECT_FALSE(separate->HasPreference("profile.default_content_setting_values.plugins"));
}

}  // namespace
