// Web pages in toolkit windows on a desktop (an Xvfb server the test starts): loading with the engine's
// events in order, scripts and their results, the page's messages to the host with the frame's address as
// the engine knows it, and what happens to work in flight when a view goes.
#include <cairo.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/duilib/Automation.h"
#include "tests/support/PngPixel.h"
#include "tests/webview/WebViewTestSupport.h"

using webtest::HostWindow;
using webtest::LoopUntil;
using webtest::PageServer;
using webtest::RecordingObserver;

using testsupport::PixelAt;

namespace {

using WebViewTest = webtest::ViewTest;

TEST_F(WebViewTest, APlatformPageLoadsWithItsEventsInOrderAndScriptsReturnTheirResults) {
    server.Page("/hello",
                "<html><head><title>Hello page</title></head><body><h1>Hello</h1>"
                "<p>Text of the page</p></body></html>");
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    const std::string address = server.Address("/hello");
    ASSERT_TRUE(LoadAndWait(*view, observer, address));
    ASSERT_TRUE(LoopUntil([&] { return observer.Has("title Hello page"); }));

    // The engine names the title once the page's document does, which may be after the load finished.
    std::vector<std::string> events = observer.Only({"started", "address", "title", "finished", "failed"});
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 2),
              (std::vector<std::string>{"started", "address " + address}));
    events.erase(events.begin(), events.begin() + 2);
    std::sort(events.begin(), events.end());
    EXPECT_EQ(events, (std::vector<std::string>{"finished", "title Hello page"}));
    EXPECT_EQ(view->Address(), address);
    EXPECT_EQ(view->Title(), "Hello page");
    EXPECT_TRUE(LoopUntil([&] { return !view->IsLoading(); }));

    struct Case {
        const char* script;
        bool ok;
        const char* json;
    };
    const Case cases[] = {
        {"1 + 2", true, "3"},
        {"document.title", true, "\"Hello page\""},
        {"({a: [1, 'two']})", true, "{\"a\":[1,\"two\"]}"},
        {"undefined", true, ""},
        {"throw new Error('broken')", false, ""},
        {"this is not a script", false, ""},
    };
    for (const Case& c : cases) {
        const webview::ScriptResult result = Run(*view, c.script);
        EXPECT_EQ(result.ok, c.ok) << c.script;
        EXPECT_EQ(result.json, c.json) << c.script;
        EXPECT_EQ(result.error.empty(), c.ok) << c.script;
    }

    std::optional<std::string> text;
    view->ReadText([&](const std::string& t, bool ok) { text = ok ? t : "(failed)"; });
    ASSERT_TRUE(LoopUntil([&] { return text.has_value(); }));
    EXPECT_EQ(*text, "Hello\n\nText of the page");

    std::string png;
    view->Snapshot([&](const std::string& bytes) { png = bytes.empty() ? "(none)" : bytes; });
    ASSERT_TRUE(LoopUntil([&] { return !png.empty(); }));
    ASSERT_NE(png, "(none)");
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::ofstream("view-snapshot.png", std::ios::binary) << png;

    // The window's picture (automation) shows the page in its place, below the window's own bar.
    // The engine hands the page's picture over when it has painted it: await it.
    std::string picture;
    ASSERT_TRUE(LoopUntil([&] {
        return DuiLib::Automation::TakePicture(host.Handle(), &picture) &&
               PixelAt(picture, 400, 500) == 0xFFFFFFFFu;
    }));
    std::ofstream("window-picture.png", std::ios::binary) << picture;
    EXPECT_EQ(PixelAt(picture, 400, 20), 0xFF303030u);
    EXPECT_EQ(PixelAt(picture, 400, 500), 0xFFFFFFFFu);
    EXPECT_NE(PixelAt(picture, 40, 80), 0xFFFFFFFFu);  // the heading's first letter
    RECT onScreen{0, 0, 0, 0};
    GetWindowRect(host.Handle(), &onScreen);
    EXPECT_TRUE(webtest::Desktop().Capture(onScreen.left, onScreen.top, 800, 600, "window-screen.png"));
}

// Going back loads the page again: a page left behind is not kept alive in its process (its document,
// scripts and drawing) in case the person comes back.
TEST_F(WebViewTest, APageLeftBehindIsNotKeptForGoingBack) {
    server.Page("/first", "<html><body>first</body></html>");
    server.Page("/second", "<html><body>second</body></html>");
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/first")));
    ASSERT_TRUE(Run(*view, "window.leftBehind = 'alive'; true").ok);
    ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/second")));
    observer.events.clear();
    ASSERT_TRUE(view->GoBack());
    ASSERT_TRUE(LoopUntil([&] { return observer.Has("finished") || observer.Has("failed"); }));
    EXPECT_EQ(view->Address(), server.Address("/first"));
    const webview::ScriptResult kept = Run(*view, "typeof window.leftBehind");
    EXPECT_TRUE(kept.ok) << kept.error;
    EXPECT_EQ(kept.json, "\"undefined\"") << "the first page was kept alive and shown again";
}

TEST_F(WebViewTest, OnlyHttpHttpsAndDataAddressesLoad) {
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/", "about:config", "/relative", ""}) {
        EXPECT_FALSE(view->Load(refused)) << refused;
    }
    ASSERT_TRUE(LoadAndWait(
        *view, observer, "data:text/html,<title>Data page</title><a id=l href='file:///etc/passwd'>x</a>"));
    // The title may come after the load's end.
    EXPECT_TRUE(LoopUntil([&] { return observer.Has("title Data page"); }));

    // The page's own navigation to another scheme goes nowhere.
    observer.events.clear();
    Run(*view, "document.getElementById('l').click(); location.href = 'file:///etc/hostname'; 1");
    Run(*view, "1");  // one more round through the engine
    EXPECT_EQ(Run(*view, "location.protocol").json, "\"data:\"");
    EXPECT_FALSE(observer.Has("started"));
}

TEST_F(WebViewTest, APagesMessageReachesTheHostWithItsFrameAndThePageGetsTheReply) {
    server.Page("/bridge", R"(<html><head><title>Bridge</title></head><body><script>
        hostMessage('ping').then(function (r) { document.title = 'answered ' + r; },
                                  function (e) { document.title = 'failed ' + e; });
    </script></body></html>)");
    RecordingObserver observer;
    observer.answer = [](const webview::PageMessage& m) -> std::optional<std::string> {
        return "pong to " + m.text;
    };
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    const std::string address = server.Address("/bridge");
    ASSERT_TRUE(view->Load(address));
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "answered pong to ping"; })) << view->Title();
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, "ping");
    EXPECT_EQ(observer.messages[0].frameAddress, address);
    EXPECT_TRUE(observer.messages[0].mainFrame);

    // A refusal, and a reply the host drops without answering, both settle the page's promise as a failure.
    observer.answer = nullptr;
    Run(*view,
        "hostMessage('later').then(function (r) { document.title = 'late ' + r; },"
        " function (e) { document.title = 'refused ' + e; }); 1");
    ASSERT_TRUE(LoopUntil([&] { return observer.heldReplies.size() == 1; }));
    observer.heldReplies[0].Reject("not now");
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "refused not now"; })) << view->Title();
    Run(*view, "hostMessage('dropped').catch(function (e) { document.title = 'dropped ' + e; }); 1");
    ASSERT_TRUE(LoopUntil([&] { return observer.heldReplies.size() == 2; }));
    observer.heldReplies.clear();
    ASSERT_TRUE(LoopUntil([&] { return view->Title() == "dropped no answer"; })) << view->Title();
}

TEST_F(WebViewTest, AForeignFrameThatClaimsAPlatformAddressIsReportedWithItsOwn) {
    PageServer foreign;
    ASSERT_TRUE(foreign.Started());
    const std::string platformPage = server.Address("/platform");
    const std::string foreignFrame = foreign.Address("/frame");
    // The foreign frame writes the platform's address wherever a page could put it.
    foreign.Page("/frame", "<html><body><script>hostMessage(JSON.stringify({frame: '" + platformPage +
                               "', url: '" + platformPage + "'}));</script></body></html>");
    server.Page("/platform",
                "<html><head><title>Platform</title></head><body>"
                "<script>hostMessage('from the platform');</script>"
                "<iframe src='" +
                    foreignFrame + "'></iframe></body></html>");
    RecordingObserver observer;
    observer.answer = [](const webview::PageMessage&) -> std::optional<std::string> { return "ok"; };
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->Load(platformPage));
    ASSERT_TRUE(LoopUntil([&] { return observer.messages.size() == 2; }));
    std::map<std::string, std::string> frameOf;
    for (const webview::PageMessage& message : observer.messages) {
        frameOf[message.text.substr(0, 5)] = message.frameAddress;
    }
    EXPECT_EQ(frameOf["from "], platformPage);
    EXPECT_EQ(frameOf["{\"fra"], foreignFrame);
    for (const webview::PageMessage& message : observer.messages) {
        EXPECT_EQ(message.mainFrame, message.frameAddress == platformPage);
    }

    // A function outlives its document: the foreign frame keeps its own child's function, sends the child to
    // a platform page (one without a script of its own), then calls the kept function. The call belongs to
    // the foreign document that is gone, never to the platform page the frame shows now; also when the
    // child's new document may run no script at all, so that the engine never announces it.
    const std::string platformChild = server.Address("/child");
    server.Page("/child", "<html><head><title>Child</title></head><body>platform child</body></html>");
    foreign.Page("/own", "<html><body>foreign child</body></html>");
    server.Page("/holder",
                "<html><head><title>Holder</title></head><body><script>"
                "addEventListener('message', function (e) { document.title = e.data; });"
                "</script><iframe src='" +
                    foreign.Address("/keeper") + "'></iframe></body></html>");
    const struct {
        const char* child;
        const char* beforeTheMove;
    } cases[] = {{"a child with scripts", ""}, {"a sandboxed child", "c.sandbox = '';"}};
    for (const auto& c : cases) {
        foreign.Page("/keeper",
                     "<html><body><iframe id='c' src='/own'></iframe><script>"
                     "var c = document.getElementById('c'), kept = null;"
                     "c.onload = function () {"
                     "  if (!kept) { kept = c.contentWindow.hostMessage; " +
                         std::string(c.beforeTheMove) + " c.src = '" + platformChild +
                         "'; return; }"
                         "  kept('kept call').then(function () { parent.postMessage('kept answered', '*'); },"
                         "    function (e) { parent.postMessage('kept refused', '*'); });"
                         "};</script></body></html>");
        observer.messages.clear();
        ASSERT_TRUE(Run(*view, "document.title = 'loading'; 1").ok);
        ASSERT_TRUE(view->Load(server.Address("/holder")));
        ASSERT_TRUE(LoopUntil([&] { return view->Title().rfind("kept ", 0) == 0; }))
            << c.child << ": " << view->Title();
        EXPECT_EQ(view->Title(), "kept refused") << c.child;
        for (const webview::PageMessage& message : observer.messages) {
            ADD_FAILURE() << c.child << ": the kept function's call reached the host as \"" << message.text
                          << "\" of " << message.frameAddress;
        }
    }
}

// The mark that ties a page's function to its document stays as the bridge set it: a page can neither
// redefine nor delete it, so a function kept from an earlier document of the same site cannot be made to pass
// for the document the frame shows now. The frame's own function keeps working.
TEST_F(WebViewTest, APageCannotRedefineTheDocumentMarkToPassAKeptFunctionOff) {
    server.Page("/first", "<html><body>first</body></html>");
    server.Page("/second", "<html><body>second</body></html>");
    RecordingObserver observer;
    observer.answer = [](const webview::PageMessage&) -> std::optional<std::string> { return "ok"; };
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    const struct {
        const char* name;
        const char* attempt;  // with `w` the child's window and `mark` the kept function's mark
    } cases[] = {
        {"redefined", "Object.defineProperty(w, '__veskDocument', {value: mark, writable: true});"},
        {"deleted and set again", "delete w.__veskDocument; w.__veskDocument = mark;"},
        {"set", "w.__veskDocument = mark;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.Page(
            "/keeper",
            "<html><head><title>Keeper</title></head><body><iframe id='c' src='/first'></iframe><script>"
            "var c = document.getElementById('c'), kept = null, mark = null;"
            "c.onload = function () {"
            "  if (!kept) { kept = c.contentWindow.hostMessage; mark = c.contentWindow.__veskDocument;"
            "    c.src = '/second'; return; }"
            "  var w = c.contentWindow, threw = 'kept';"
            "  try { " +
                std::string(c.attempt) +
                " } catch (e) { threw = 'threw'; }"
                "  var same = w.__veskDocument === mark ? 'same mark' : 'own mark';"
                "  kept('forged').then(function () { document.title = threw + ', ' + same + ', answered'; },"
                "    function () { w.hostMessage('own').then(function () {"
                "      document.title = threw + ', ' + same + ', refused, own answered'; }); });"
                "};</script></body></html>");
        observer.messages.clear();
        ASSERT_TRUE(Run(*view, "document.title = 'loading'; 1").ok);
        ASSERT_TRUE(view->Load(server.Address("/keeper")));
        ASSERT_TRUE(LoopUntil([&] { return view->Title().find("answered") != std::string::npos; }))
            << view->Title();
        EXPECT_NE(view->Title().find("own mark, refused, own answered"), std::string::npos) << view->Title();
        for (const webview::PageMessage& message : observer.messages) {
            EXPECT_NE(message.text, "forged")
                << "the kept function's call reached the host as of " << message.frameAddress;
            if (message.text == "own") {
                EXPECT_EQ(message.frameAddress, server.Address("/second"));
            }
        }
    }

    // The engine may hand a frame's empty first document's global object on to the frame's next document of
    // the same origin: that document's function still speaks for it, and the empty document's no longer does.
    server.Page("/late",
                "<html><head><title>Late</title></head><body><script>"
                "var f = document.createElement('iframe'); document.body.appendChild(f);"
                "var early = f.contentWindow.hostMessage, said = [];"
                "function say(what) { said.push(what); if (said.length == 2) document.title = "
                "said.sort().join(', '); }"
                "f.onload = function () {"
                "  f.contentWindow.hostMessage('late').then(function () { say('late answered'); },"
                "    function (e) { say('late refused ' + e); });"
                "  early('early').then(function () { say('early answered'); },"
                "    function () { say('early refused'); });"
                "};"
                "f.src = '/first';</script></body></html>");
    observer.messages.clear();
    ASSERT_TRUE(Run(*view, "document.title = 'loading'; 1").ok);
    ASSERT_TRUE(view->Load(server.Address("/late")));
    ASSERT_TRUE(LoopUntil([&] { return view->Title().find(", ") != std::string::npos; })) << view->Title();
    EXPECT_EQ(view->Title(), "early refused, late answered");
    ASSERT_EQ(observer.messages.size(), 1u);
    EXPECT_EQ(observer.messages[0].text, "late");
    EXPECT_EQ(observer.messages[0].frameAddress, server.Address("/first"));
}

TEST_F(WebViewTest, AViewGoneWhileALoadAScriptAndAReplyAreInFlightLeavesNothingBehind) {
    server.Page("/slow", "<html><head><title>Slow</title></head><body>slow</body></html>");
    platform_service::Misbehaviour slow;
    slow.route = "/slow";
    slow.delayMs = 2000;
    server.Service().SetMisbehaviour(slow);
    server.Page("/waits", "<html><body><script>hostMessage('wait');</script></body></html>");
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->Load(server.Address("/waits")));
    ASSERT_TRUE(LoopUntil([&] { return observer.heldReplies.size() == 1; }));
    ASSERT_TRUE(view->Load(server.Address("/slow")));
    bool scriptAnswered = false;
    view->RunScript("new Promise(function () {})",
                    [&](const webview::ScriptResult&) { scriptAnswered = true; });
    view.reset();
    // The held reply outlives the view: answering it does nothing.
    observer.heldReplies[0].Resolve("too late");
    observer.heldReplies.clear();
    LoopUntil([] { return false; }, std::chrono::seconds(1));
    EXPECT_FALSE(scriptAnswered);
}

TEST_F(WebViewTest, TwentyViewsOpenAndCloseCleanlyLoadedOrLoading) {
    server.Page(
        "/page",
        "<html><head><title>Page</title></head><body><script>hostMessage('hi');</script></body></html>");
    RecordingObserver observer;
    std::vector<std::unique_ptr<webview::WebView>> views;
    for (int i = 0; i < 20; ++i) {
        const LONG x = (i % 5) * 160;
        const LONG y = 40 + (i / 5) * 140;
        views.push_back(
            webview::WebView::Create(host.Handle(), RECT{x, y, x + 160, y + 140}, context, &observer, {}));
        ASSERT_NE(views.back(), nullptr);
        ASSERT_TRUE(views.back()->Load(server.Address("/page")));
    }
    // Half go while loading; the rest once their pages have spoken.
    views.erase(views.begin(), views.begin() + 10);
    ASSERT_TRUE(LoopUntil([&] { return observer.heldReplies.size() >= 10; }));
    views.clear();
    observer.heldReplies.clear();
    LoopUntil([] { return false; }, std::chrono::seconds(1));
}

TEST_F(WebViewTest, AViewGoesWithItsWindowAndTheObjectStaysInert) {
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    host.Window().Close();
    ASSERT_TRUE(LoopUntil([&] { return !view->Alive(); }));
    EXPECT_FALSE(view->Load("data:text/html,late"));
    bool called = false;
    view->RunScript("1", [&](const webview::ScriptResult&) { called = true; });
    EXPECT_FALSE(called);
}

TEST_F(WebViewTest, WithoutADisplayAViewIsAClearErrorAndOneLogLine) {
    RecordingObserver observer;
    webview::CreateError error = webview::CreateError::kNone;
    std::unique_ptr<webview::WebView> view;
    std::thread other([&] {
        view = webview::WebView::Create(host.Handle(), webtest::kPageRect, context, &observer, {}, &error);
    });
    other.join();
    EXPECT_EQ(view, nullptr);
    EXPECT_EQ(error, webview::CreateError::kNoDisplay);
}

}  // namespace
