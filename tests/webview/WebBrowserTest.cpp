// The toolkit's web control (CWebBrowserUI) in windows built from skins, on a desktop (an Xvfb server the
// test starts): the view made when the control is shown or at once, following the control's place and
// visibility; the page's events as the window's handler hears them; window.external.KivWebInvork reaching the
// handler's external object with the calling frame's address; only http and https loading; windows without a
// desktop.
#include <cairo.h>
#include <glib.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIWebBrowser.h"
#include "platform/winapi/Internet.h"
#include "tests/support/PngPixel.h"
#include "tests/webview/WebViewTestSupport.h"

using webtest::LoopUntil;
using webtest::PageServer;

using testsupport::PixelAt;

namespace {

using namespace DuiLib;

// BrowserWindow replaces the %DELAY% and %HOME% marks before the skin is written. The web control
// lies right of the 200-wide side control and below the 40-high bar, so in an 800x600 window it
// covers 200,40 to 800,600. The pixel checks rely on three colours: the root's #FF232323 shows
// when the body is hidden, #FF102030 is the side control and #FF303030 is the bar.
const char kSkin[] = R"(<Window size="800,600">
  <VerticalLayout name="root" bkcolor="#FF232323">
    <Label name="bar" height="40" text="Web control" textcolor="#FFFFFFFF" bkcolor="#FF303030"/>
    <HorizontalLayout name="body">
      <Control name="side" width="200" bkcolor="#FF102030"/>
      <WebBrowser name="webCtl" delaycreate="%DELAY%" homepage="%HOME%"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

// The external object of a window: records the calls, answers "re TEXT" (or fails when told to).
class Bridge : public IDispatch {
public:
    // One recorded Invoke: the dispatch id, the page's arguments as strings and the address of the
    // frame that made the call.
    struct Call {
        DISPID id;
        std::vector<std::wstring> arguments;
        std::wstring frame;
    };
    // Every list of names GetIDsOfNames was asked about, in order, refused lists included.
    std::vector<std::vector<std::wstring>> names;
    std::vector<Call> calls;
    // When set, Invoke still records the call and runs onCall, then returns an error, so the
    // page's promise is rejected.
    bool fail = false;
    // Runs inside Invoke after the call is recorded and before the answer; the stress test closes
    // the window from here.
    std::function<void()> onCall;

    // Only a list whose first name is KivWebInvork is known, and it maps to id 100, which the
    // tests check on each call. An empty list or any other first name gets DISP_E_UNKNOWNNAME.
    HRESULT GetIDsOfNames(const std::vector<std::wstring>& asked, std::vector<DISPID>& ids) override {
        names.push_back(asked);
        if (asked.empty() || asked[0] != L"KivWebInvork") {
            return DISP_E_UNKNOWNNAME;
        }
        ids.assign(1, 100);
        return S_OK;
    }
    HRESULT Invoke(DISPID id, const std::vector<std::wstring>& arguments, const std::wstring& frame,
                   std::wstring& result) override {
        calls.push_back(Call{id, arguments, frame});
        if (onCall) {
            onCall();
        }
        if (fail) {
            return DISP_E_MEMBERNOTFOUND;
        }
        // For the argument list {"hello"} the answer is "re hello"; with no arguments it is just
        // "re ".
        result = L"re " + (arguments.empty() ? std::wstring() : arguments[0]);
        return S_OK;
    }
};

// What a window hears of its web control, in order, one line per event.
class Handler : public CWebBrowserEventHandler {
public:
    // Lines read "before URL", "error URL STATUS", "complete URL", "document URL" or "title
    // TITLE"; the tests compare these strings exactly.
    std::vector<std::wstring> events;
    // Handed out by GetExternal; when null, the window gets E_NOTIMPL, and the bridge test uses
    // this to see the page's call rejected.
    Bridge* bridge = nullptr;

    void BeforeNavigate2(CWebBrowserUI*, const std::wstring& url) override {
        events.push_back(L"before " + url);
    }
    void NavigateError(CWebBrowserUI*, const std::wstring& url, int status) override {
        events.push_back(L"error " + url + L" " + std::to_wstring(status));
    }
    void NavigateComplete2(CWebBrowserUI*, const std::wstring& url) override {
        events.push_back(L"complete " + url);
    }
    void DocumentComplete(CWebBrowserUI*, const std::wstring& url) override {
        events.push_back(L"document " + url);
    }
    void TitleChange(CWebBrowserUI*, const std::wstring& title) override {
        events.push_back(L"title " + title);
    }
    HRESULT GetExternal(IDispatch** dispatch) override {
        *dispatch = bridge;
        // The out pointer is written even when bridge is null, so the caller gets null together
        // with E_NOTIMPL.
        return bridge ? S_OK : E_NOTIMPL;
    }
    // An exact match anywhere in the events so far, so neither order nor duplicates affect it.
    bool Has(const std::wstring& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
};

// Widens byte by byte, which keeps the ASCII addresses and titles these tests use but does not
// decode multi-byte UTF-8.
std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A shown window built from the skin above, its web control and the handler it reports to.
class BrowserWindow {
public:
    // The constructor fills in the skin, writes it into the test's skin folder and creates the
    // window; style lets a caller leave out WS_VISIBLE. onInit runs during Create, so browser,
    // handler and bridge are wired before the control's first layout and before any page can call
    // out.
    BrowserWindow(duitest::SkinFolder& skin, const std::string& home, bool delay, DWORD style = WS_VISIBLE) {
        std::string text = kSkin;
        // 7 and 6 are the lengths of "%DELAY%" and "%HOME%", and each mark appears once in kSkin.
        // An empty home leaves homepage="" and nothing loads until Navigate2.
        text.replace(text.find("%DELAY%"), 7, delay ? "true" : "false");
        text.replace(text.find("%HOME%"), 6, home);
        skin.Write("SkinXml/Test/Browser.xml", text);
        window = std::make_unique<duitest::RecordingWindow>(L"SkinXml/Test/Browser.xml");
        window->onInit = [this, delay](duitest::RecordingWindow* w) {
            browser = static_cast<CWebBrowserUI*>(
                w->Manager().FindControl(L"webCtl")->GetInterface(DUI_CTR_WEBBROWSER));
            browser->SetWebBrowserEventHandler(&handler);
            handler.bridge = &bridge;
            // As the login windows do: the view is made now, before the window's first layout.
            if (!delay) {
                browser->SetDelayCreate(false);
                // Records whether SetDelayCreate(false) made the view at once; the bridge test
                // reads it.
                madeAtInit = browser->HasView();
            }
        };
        window->Create(nullptr, L"Web control", WS_POPUP | style, 0);
        if (window->GetHWND()) {
            // Placing the window at full skin size makes the picture's pixel coordinates match the
            // skin's layout.
            MoveWindow(window->GetHWND(), 40, 40, 800, 600, TRUE);
        }
    }
    // The window is closed first, because the members are destroyed in reverse order and handler
    // and bridge go before window.
    ~BrowserWindow() { Close(); }
    // Pumping after Close lets the window's final messages run while handler and bridge are still
    // alive. A second call does nothing, because IsWindow then fails.
    void Close() {
        if (window && IsWindow(window->GetHWND())) {
            window->Close();
            duitest::Pump();
        }
    }
    HWND Handle() const { return window->GetHWND(); }

    std::unique_ptr<duitest::RecordingWindow> window;
    // Set in onInit; stays null if the window never initialised, which the tests assert against.
    CWebBrowserUI* browser = nullptr;
    bool madeAtInit = false;
    Handler handler;
    Bridge bridge;
};

class WebBrowserTest : public ::testing::Test {
protected:
    // The desktop is started once for the whole suite; SetUp then stops each test at once if its
    // display is missing.
    static void SetUpTestSuite() { webtest::Desktop(); }
    void SetUp() override {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(server.Started());
    }

    // Runs a script in the control's page and waits for its result ("(failed) ERROR" when it threw).
    std::string Run(CWebBrowserUI& browser, const std::string& script) {
        std::optional<std::string> result;
        // The callback writes into the local result, so Run must wait for it here. On a timeout
        // the EXPECT fails and an empty string is returned. Results arrive as JSON text, so a
        // string comes back quoted, for example "\"Home\"".
        browser.RunScript(script,
                          [&](bool ok, const std::string& text) { result = ok ? text : "(failed) " + text; });
        EXPECT_TRUE(LoopUntil([&] { return result.has_value(); }));
        return result.value_or("");
    }

    PageServer server;
    duitest::SkinFolder skin;
};

TEST_F(WebBrowserTest, TheHomePageLoadsWhenShownWithTheHandlersEventsInOrderAndTheViewFollowsTheControl) {
    server.Page("/home",
                "<html><head><title>Home page</title><style>body { background: #fff; font: 15px sans-serif }"
                " li { margin: 6px 0 }</style></head><body><h1>Home</h1><p>Games of the platform:</p>"
                "<ul><li>Demo game 1004</li><li>Another game</li></ul></body></html>");
    const std::string home = server.Address("/home");
    BrowserWindow shown(skin, home, true);
    ASSERT_NE(shown.browser, nullptr);
    // Waits for the document and the title separately, since the title may arrive on either side
    // of the load's end.
    ASSERT_TRUE(LoopUntil([&] { return shown.handler.Has(L"document " + Wide(home)); }));
    ASSERT_TRUE(LoopUntil([&] { return shown.handler.Has(L"title Home page"); }));
    EXPECT_TRUE(shown.browser->HasView());
    // The title may come before or after the load's end; the rest keeps its order.
    std::vector<std::wstring> events = shown.handler.events;
    // Once the title is dropped, exactly three events must remain for the home address, in this
    // order, with no error and no duplicate.
    events.erase(std::remove(events.begin(), events.end(), L"title Home page"), events.end());
    EXPECT_EQ(events, (std::vector<std::wstring>{L"before " + Wide(home), L"complete " + Wide(home),
                                                 L"document " + Wide(home)}));
    EXPECT_EQ(shown.browser->GetLocationURL(), Wide(home));
    EXPECT_EQ(shown.browser->GetTitle(), L"Home page");
    EXPECT_TRUE(LoopUntil([&] { return !shown.browser->IsLoading(); }));
    EXPECT_EQ(Run(*shown.browser, "document.querySelector('h1').textContent"), "\"Home\"");

    // The page lies in the control's place: right of the side bar, below the window's bar.
    std::string picture;
    // Pixel 500,500 lies inside the web control and turns white once the page's background is
    // drawn; 100,300 is the side control and 400,20 is the bar.
    ASSERT_TRUE(LoopUntil([&] {
        return Automation::TakePicture(shown.Handle(), &picture) && PixelAt(picture, 500, 500) == 0xFFFFFFFFu;
    }));
    EXPECT_EQ(PixelAt(picture, 100, 300), 0xFF102030u);
    EXPECT_EQ(PixelAt(picture, 400, 20), 0xFF303030u);
    // Keeps the picture in the working directory so it can be looked at after a run.
    std::ofstream("web-control.png", std::ios::binary) << picture;

    // Hidden with its container, the page goes; shown again, it comes back; moved, it follows.
    CControlUI* side = shown.window->Manager().FindControl(L"side");
    CControlUI* body = shown.window->Manager().FindControl(L"body");
    // 500,500 shows the root's #FF232323 only when the page's view is gone together with the
    // hidden body.
    body->SetVisible(false);
    ASSERT_TRUE(LoopUntil([&] {
        return Automation::TakePicture(shown.Handle(), &picture) && PixelAt(picture, 500, 500) == 0xFF232323u;
    }));
    body->SetVisible(true);
    // Widening side to 400 moves the control's left edge to 400: 300,500 turns to the side colour
    // while 600,500 stays white, so the view followed its control.
    side->SetFixedWidth(400);
    ASSERT_TRUE(LoopUntil([&] {
        return Automation::TakePicture(shown.Handle(), &picture) &&
               PixelAt(picture, 300, 500) == 0xFF102030u && PixelAt(picture, 600, 500) == 0xFFFFFFFFu;
    }));
    RECT pos = shown.browser->GetPos();
    EXPECT_EQ(pos.left, 400);
    EXPECT_EQ(pos.top, 40);
}

TEST_F(WebBrowserTest, ThePagesExternalCallReachesTheBridgeWithItsOwnFramesAddress) {
    // The second server gives the iframe a different origin, so the reported frame address must be
    // the iframe's own, not the address written in its argument.
    PageServer foreign;
    ASSERT_TRUE(foreign.Started());
    const std::string page = server.Address("/bridge");
    const std::string frame = foreign.Address("/frame");
    // The foreign frame claims the platform page's address in its text.
    foreign.Page("/frame", "<html><body><script>window.external.KivWebInvork(JSON.stringify({url: '" + page +
                               "'}));</script></body></html>");
    server.Page("/bridge",
                "<html><head><title>Bridge</title></head><body><script>"
                "window.external.KivWebInvork('{\"type\":\"hello\"}').then(function (r) {"
                " document.title = 'answered ' + r; });"
                "</script><iframe src='" +
                    frame + "'></iframe></body></html>");
    // With an empty home and no delay, the view is made in onInit before the first layout, and the
    // page is loaded by Navigate2.
    BrowserWindow shown(skin, "", false);
    EXPECT_TRUE(shown.madeAtInit);
    shown.browser->Navigate2(Wide(page).c_str());
    // Two calls are expected: the hello from the top page and one from the foreign iframe.
    ASSERT_TRUE(LoopUntil([&] { return shown.bridge.calls.size() == 2; }));
    ASSERT_TRUE(LoopUntil([&] { return shown.browser->GetTitle() == L"answered re {\"type\":\"hello\"}"; }));
    for (const Bridge::Call& call : shown.bridge.calls) {
        EXPECT_EQ(call.id, 100);
        ASSERT_EQ(call.arguments.size(), 1u);
        // The iframe's argument starts {"url", which has '{' at index 0 and 'u' at index 2; the
        // top page's starts {"type", which has 't' at index 2. The iframe's call must report the
        // frame's address even though its text names the page.
        EXPECT_EQ(call.frame,
                  Wide(call.arguments[0][0] == L'{' && call.arguments[0][2] == L'u' ? frame : page))
            << std::string(call.arguments[0].begin(), call.arguments[0].end());
    }
    // The first lookup asked for this one name and nothing else.
    EXPECT_EQ(shown.bridge.names.front(), std::vector<std::wstring>{L"KivWebInvork"});

    // The foreign frame keeps its own child's function, sends the child to a platform page and calls the
    // kept function: the call belongs to the document that is gone and never reaches the bridge; also when
    // the child's new document may run no script.
    server.Page("/plain", "<html><head><title>Plain</title></head><body>platform page</body></html>");
    foreign.Page("/own", "<html><body>foreign child</body></html>");
    server.Page("/holder",
                "<html><head><title>Holder</title></head><body><script>"
                "addEventListener('message', function (e) { document.title = e.data; });"
                "</script><iframe src='" +
                    foreign.Address("/keeper") + "'></iframe></body></html>");
    // In each case the child moves from the foreign page to /plain, and then the function kept
    // from its old document is called. The sandboxed case sets sandbox='' before the move, so the
    // new document may run no script.
    const struct {
        const char* child;
        const char* beforeTheMove;
    } cases[] = {{"a child with scripts", ""}, {"a sandboxed child", "c.sandbox = '';"}};
    for (const auto& c : cases) {
        // On the child's first load the function is kept and the child is sent to /plain. On the
        // second load the kept function is called, and the outcome is posted to the holder page,
        // which sets its title.
        foreign.Page("/keeper",
                     "<html><body><iframe id='c' src='/own'></iframe><script>"
                     "var c = document.getElementById('c'), kept = null;"
                     "c.onload = function () {"
                     "  if (!kept) { kept = c.contentWindow.external.KivWebInvork; " +
                         std::string(c.beforeTheMove) + " c.src = '" + server.Address("/plain") +
                         "'; return; }"
                         "  kept('{\"type\":\"kept\"}').then(function () { parent.postMessage('kept "
                         "answered', '*'); },"
                         "    function () { parent.postMessage('kept refused', '*'); });"
                         "};</script></body></html>");
        // Resetting the title first stops a "kept ..." title from the previous case from ending
        // the wait early.
        Run(*shown.browser, "document.title = 'loading'; 1");
        shown.browser->Navigate2(Wide(server.Address("/holder")).c_str());
        // rfind(..., 0) == 0 is a prefix test for "kept ".
        ASSERT_TRUE(LoopUntil([&] { return shown.browser->GetTitle().rfind(L"kept ", 0) == 0; })) << c.child;
        EXPECT_EQ(shown.browser->GetTitle(), L"kept refused") << c.child;
        // The count must stay at the two calls from the first page; a third call means the kept
        // function got through, and its frame is printed.
        ASSERT_EQ(shown.bridge.calls.size(), 2u)
            << c.child << ": the kept function's call reached the bridge from "
            << std::string(shown.bridge.calls.back().frame.begin(), shown.bridge.calls.back().frame.end());
    }

    // A failed Invoke, and a window without an external object, reject the page's call.
    shown.bridge.fail = true;
    // The trailing "; 1" gives the script a plain result, so Run returns without waiting for the
    // promise.
    Run(*shown.browser,
        "window.external.KivWebInvork('x').catch(function () { document.title = 'rejected'; }); 1");
    ASSERT_TRUE(LoopUntil([&] { return shown.browser->GetTitle() == L"rejected"; }));
    // Without a bridge GetExternal returns E_NOTIMPL and 'y' reaches no Invoke, so the count is 3:
    // the two first calls plus 'x'.
    shown.handler.bridge = nullptr;
    Run(*shown.browser,
        "window.external.KivWebInvork('y').catch(function () { document.title = 'none'; }); 1");
    ASSERT_TRUE(LoopUntil([&] { return shown.browser->GetTitle() == L"none"; }));
    EXPECT_EQ(shown.bridge.calls.size(), 3u);
}

TEST_F(WebBrowserTest, OnlyHttpAndHttpsLoadWhoeverAsksAndTheLogKeepsNoQuery) {
    server.Page("/start",
                "<html><head><title>Start</title></head><body><a id=l href='file:///etc/passwd'>x</a>"
                "</body></html>");
    const std::string start = server.Address("/start");
    BrowserWindow shown(skin, start, false);
    ASSERT_TRUE(LoopUntil(
        [&] { return shown.handler.Has(L"document " + Wide(start)) && shown.handler.Has(L"title Start"); }));
    // The capture starts after the start page has loaded, so only the lines from the refused
    // navigations are inspected.
    duitest::LogCapture log;
    shown.handler.events.clear();
    // Four addresses with other schemes, plus an empty one; none of them may cause a handler event
    // or change the address.
    for (const wchar_t* refused :
         {L"file:///etc/passwd?secret=1", L"javascript:alert(1)", L"data:text/html,<title>Data</title>",
          L"ftp://127.0.0.1/x?token=abc", L""}) {
        shown.browser->Navigate2(refused);
    }
    // A script round trip lets any queued navigation events arrive before the checks.
    Run(*shown.browser, "1");
    EXPECT_TRUE(shown.handler.events.empty());
    EXPECT_EQ(shown.browser->GetLocationURL(), Wide(start));
    // A refused address is logged without its query: the ftp address appears up to "/x", but
    // neither "token" nor "secret" appears.
    EXPECT_NE(log.Text().find("ftp://127.0.0.1/x"), std::string::npos) << log.Text();
    EXPECT_EQ(log.Text().find("token"), std::string::npos);
    EXPECT_EQ(log.Text().find("secret"), std::string::npos);

    // The page's own navigations to other schemes go nowhere, data: included.
    Run(*shown.browser, "document.getElementById('l').click(); location.href = 'data:text/html,x'; 1");
    Run(*shown.browser, "1");
    EXPECT_EQ(Run(*shown.browser, "location.href"), "\"" + start + "\"");
    EXPECT_FALSE(std::any_of(shown.handler.events.begin(), shown.handler.events.end(),
                             [](const std::wstring& e) { return e.rfind(L"before", 0) == 0; }));

    // A failed load reaches the handler as an error with its kind's status.
    const std::string closed = "http://127.0.0.1:9/";  // a port the web never connects to
    shown.browser->Navigate2(Wide(closed).c_str());
    // Waits until the last event is an error.
    ASSERT_TRUE(LoopUntil([&] {
        return !shown.handler.events.empty() && shown.handler.events.back().rfind(L"error", 0) == 0;
    }));
    // The expected status is 0x800C0004 cast to int and formatted with std::to_wstring, just as
    // the handler formats the status it receives.
    EXPECT_EQ(shown.handler.events.back(),
              L"error " + Wide(closed) + L" " + std::to_wstring(static_cast<int>(0x800C0004)));
}

TEST_F(WebBrowserTest, AWindowWithoutADesktopShowsNoPageSaysSoOnceAndKeepsTheAddress) {
    // This thread's window takes the desktop; windows of any other thread stay off it.
    BrowserWindow shownHere(skin, "", true);
    ASSERT_NE(shownHere.Handle(), nullptr);
    // The capture is active while the other thread runs, so it covers that thread's window too.
    duitest::LogCapture log;
    std::thread other([&] {
        // Made on another thread without delay, this window's control asks for its view at once
        // and gets none.
        BrowserWindow headless(skin, "", false);
        ASSERT_NE(headless.browser, nullptr);
        // With no view, Navigate2 only keeps the address: it reads back unchanged and IsLoading
        // stays false.
        headless.browser->Navigate2(L"http://127.0.0.1:1/page");
        headless.browser->SetDelayCreate(false);
        EXPECT_FALSE(headless.browser->HasView());
        EXPECT_EQ(headless.browser->GetLocationURL(), L"http://127.0.0.1:1/page");
        EXPECT_FALSE(headless.browser->IsLoading());
        bool answered = false;
        // RunScript answers within the call itself with ok false, which is why answered can be
        // checked on the next line.
        headless.browser->RunScript("1", [&](bool ok, const std::string&) { answered = !ok; });
        EXPECT_TRUE(answered);
    });
    other.join();
    const std::string text = log.Text();
    const std::string line = "is not shown on a desktop";
    ASSERT_NE(text.find(line), std::string::npos) << text;
    // The second search starts one past the first match, so a repeated line fails the test even
    // though the control asks for a view more than once.
    EXPECT_EQ(text.find(line, text.find(line) + 1), std::string::npos) << text;
}

TEST_F(WebBrowserTest, TwentyWebControlsOpenAndCloseWithLoadsScriptsAndCallsInFlight) {
    server.Page("/page",
                "<html><head><title>Page</title></head><body><script>"
                "window.external.KivWebInvork('hi');</script></body></html>");
    // Responses for /slow are delayed by 2000 ms, so the even-numbered windows close with their
    // load still pending.
    platform_service::Misbehaviour slow;
    slow.route = "/slow";
    slow.delayMs = 2000;
    server.Page("/slow", "<html><body>slow</body></html>");
    server.Service().SetMisbehaviour(slow);
    for (int i = 0; i < 20; ++i) {
        // Odd i loads /page, whose script calls the bridge; even i loads /slow.
        auto shown = std::make_unique<BrowserWindow>(skin, server.Address(i % 2 ? "/page" : "/slow"), false);
        ASSERT_TRUE(shown->browser->HasView());
        if (i % 2) {
            // Closed from inside the page's call, with a script still running.
            shown->bridge.onCall = [&shown] {
                // A promise that never settles keeps the script pending, and its callback must
                // never run once the window has closed.
                shown->browser->RunScript("new Promise(function () {})", [](bool, const std::string&) {
                    ADD_FAILURE() << "a script of a closed window answered";
                });
                shown->window->Close();
            };
            // Waits until the page's own call has closed the window.
            ASSERT_TRUE(LoopUntil([&] { return !IsWindow(shown->Handle()); }));
        }
        shown.reset();
    }
    // Pumps for one second with a condition that never holds, so late callbacks from the closed
    // windows get a chance to run and be caught.
    LoopUntil([] { return false; }, std::chrono::seconds(1));
}

}  // namespace

namespace {

TEST_F(WebBrowserTest, TheProcessCookieStoresCookiesReachThePageOfTheirAddress) {
    // Starts from an empty store so only the two cookies set here exist, and clears it again at
    // the end.
    winapi::ClearCookieStore();
    server.Page("/cookies", "<html><head><title>Cookies</title></head><body></body></html>");
    const std::wstring page = Wide(server.Address("/cookies"));
    // COOKIE_STATE_ACCEPT confirms the store took the cookie.
    ASSERT_EQ(InternetSetCookieExW(page.c_str(), nullptr, L"in_client=1; path=/", 0, 0),
              static_cast<DWORD>(COOKIE_STATE_ACCEPT));
    ASSERT_EQ(InternetSetCookieExW(L"http://elsewhere.example/", nullptr, L"other=2; path=/", 0, 0),
              static_cast<DWORD>(COOKIE_STATE_ACCEPT));
    BrowserWindow shown(skin, "", false);
    shown.browser->Navigate2(page.c_str());
    ASSERT_TRUE(LoopUntil([&] { return shown.handler.Has(L"document " + page); }));
    // Only the cookie set for the page's own address reaches it; other=2 was set for another host.
    EXPECT_EQ(Run(*shown.browser, "document.cookie"), "\"in_client=1\"");
    winapi::ClearCookieStore();
}

}  // namespace

namespace {

struct ToolRun {
    // Stays -1 when the spawn fails or the tool does not exit normally.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs vesk-ui with `arguments` while this thread serves its windows (automation runs on their thread).
ToolRun RunTool(const std::vector<std::string>& arguments) {
    ToolRun run;
    // The tool runs on its own thread with g_spawn_sync while this thread pumps in LoopUntil,
    // because the tool's requests are served on the windows' thread.
    std::atomic<bool> over{false};
    std::thread tool([&] {
        // The tool's path comes from VESK_UI, and argv ends with nullptr as g_spawn_sync requires;
        // the const_casts only fit the char** parameter.
        std::vector<char*> argv{const_cast<char*>(VESK_UI)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        gchar* out = nullptr;
        gchar* err = nullptr;
        gint status = 0;
        if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                         &status, nullptr)) {
            // WEXITSTATUS is read only for a normal exit; a tool ended by a signal gives -1.
            run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            run.out = out ? out : "";
            run.err = err ? err : "";
        }
        g_free(out);
        g_free(err);
        over = true;
    });
    // Pumps for up to 100 seconds; join then waits for the thread in any case.
    LoopUntil([&] { return over.load(); }, std::chrono::seconds(100));
    tool.join();
    return run;
}

TEST_F(WebBrowserTest, AutomationReadsThePagesAndRunsScriptsInThemFromOutside) {
    testsupport::TempFolder folder("/tmp/vesk-webbrowser-automation");
    const std::string socket = folder.Path() + "/ui.sock";
    Automation::AutomationServer automation;
    // The tool reaches this server through the socket passed with --socket.
    ASSERT_TRUE(automation.Start(socket));
    server.Page(
        "/text",
        "<html><head><meta charset='utf-8'><title>Plain</title></head><body><p>First line</p><p>Second</p>"
        "<script>document.title = 'Bad \x1b[2J title \xc2\x9b';</script></body></html>");
    const std::string page = server.Address("/text");
    BrowserWindow shown(skin, page, true);
    // A view hosted directly over the window's side control, as a host of the web view does.
    auto context = webview::WebContext::Create({});
    webtest::RecordingObserver observer;
    auto side = webview::WebView::Create(
        shown.Handle(), shown.window->Manager().FindControl(L"side")->GetPos(), context, &observer, {});
    ASSERT_NE(side, nullptr);
    ASSERT_TRUE(side->Load("data:text/html,<title>Side</title><p>side text</p>"));
    ASSERT_TRUE(
        LoopUntil([&] { return shown.handler.Has(L"document " + Wide(page)) && side->Title() == "Side"; }));
    ASSERT_TRUE(LoopUntil([&] { return !shown.browser->IsLoading() && !side->IsLoading(); }));

    // dump lists the window titled "Web control"; each page line gives the control's name, the
    // escaped title, the address, the load state and the position.
    const ToolRun dump = RunTool({"--socket", socket, "dump", "Web control"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // The page's title reaches the terminal with its control characters written out, never raw.
    EXPECT_NE(dump.out.find("page in webCtl \"Bad \\x1b[2J title \\u009b\" \"" + page +
                            "\" loaded  at 200,40,800,600"),
              std::string::npos)
        << dump.out;
    // No raw ESC byte may appear anywhere in the output.
    EXPECT_EQ(dump.out.find('\x1b'), std::string::npos);
    EXPECT_NE(dump.out.find("page in side \"Side\" \"data:text/html,"), std::string::npos) << dump.out;

    struct Case {
        const char* control;
        const char* script;
        int exitCode;
        const char* printed;  // on standard output, or in the error on standard error
    };
    // With exit code 0 the result is printed as JSON and a newline, and undefined prints an empty
    // line. Failures exit with 1 and print the given text on standard error.
    const Case cases[] = {
        {"webCtl", "document.body.innerText", 0, "\"First line\\n\\nSecond\"\n"},
        {"webCtl", "document.title", 0, "\"Bad \\u001b[2J title \\u009b\"\n"},
        {"side", "document.body.innerText", 0, "\"side text\"\n"},
        {"webCtl", "undefined", 0, "\n"},
        {"webCtl", "throw new Error('boom')", 1, "the script failed: "},
        {"bar", "1", 1, "the control shows no page"},
        {"nothing", "1", 1, "no such visible control"},
    };
    for (const Case& c : cases) {
        const ToolRun run = RunTool({"--socket", socket, "script", "Web control", c.control, c.script});
        EXPECT_EQ(run.exitCode, c.exitCode) << c.script << ": " << run.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(run.out, c.printed) << c.script;
        } else {
            EXPECT_NE(run.err.find(c.printed), std::string::npos) << c.script << ": " << run.err;
        }
    }
    // In process, on the window's own thread, the wait serves the page.
    std::string result;
    std::string error;
    // Called on this thread, the wait inside RunScript pumps messages so the page can answer; 6 *
    // 7 comes back as "42".
    EXPECT_TRUE(Automation::RunScript(shown.Handle(), L"webCtl", "6 * 7", &result, &error)) << error;
    EXPECT_EQ(result, "42");

    // The side view is released before the window closes at the end of the scope.
    side.reset();
    automation.Stop();
}

}  // namespace

namespace {

TEST_F(WebBrowserTest, APressOnThePageClosesAnOpenMenuAsAPressOnTheWindowDoes) {
    skin.Write("SkinXml/Test/Menu.xml", R"(<Window size="160,90"><Menu name="menu" bkcolor="#FF232323">
      <MenuElement name="itemA" height="30"><Label text="A"/></MenuElement>
      <MenuElement name="itemB" height="30"><Label text="B"/></MenuElement></Menu></Window>)");
    server.Page("/page",
                "<html><head><title>Page</title></head><body style='background:#fff'></body></html>");
    const std::string page = server.Address("/page");
    BrowserWindow shown(skin, page, true);
    ASSERT_TRUE(LoopUntil([&] { return shown.handler.Has(L"document " + Wide(page)); }));
    // The window's screen rectangle turns points inside the window into screen positions for the
    // menu and the pointer.
    RECT onScreen{0, 0, 0, 0};
    GetWindowRect(shown.Handle(), &onScreen);
    auto openMenu = [&] {
        auto* menu = new CMenuWnd();
        // The menu opens 20,60 inside the window, over the side control and below the bar.
        menu->Init(nullptr, L"SkinXml/Test/Menu.xml", POINT{onScreen.left + 20, onScreen.top + 60},
                   &shown.window->Manager());
        const HWND handle = menu->GetHWND();
        EXPECT_TRUE(LoopUntil([&] { return IsWindowVisible(handle) != FALSE; }));
        return handle;
    };
    // Moves the desktop's pointer to the point and clicks button 1; returns whether the pointer
    // command succeeded.
    auto press = [&](int x, int y) {
        return webtest::Desktop().Pointer(
            {"mousemove", std::to_string(onScreen.left + x), std::to_string(onScreen.top + y), "click", "1"});
    };
    // On the page (right of the side bar), then on the window's own drawing (its bar).
    for (const POINT at : {POINT{600, 400}, POINT{600, 20}}) {
        const HWND menu = openMenu();
        ASSERT_NE(menu, nullptr);
        ASSERT_TRUE(press(at.x, at.y));
        // The menu must close in both cases; IsWindow fails once its window is destroyed.
        EXPECT_TRUE(LoopUntil([&] { return !IsWindow(menu); })) << at.x << "," << at.y;
    }
}

}  // namespace
