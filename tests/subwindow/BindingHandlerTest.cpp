// The page-to-client bridge under the test program's Xvfb server: who may use it (the frame's own address,
// as the engine records it), what each request does (the main window's messages, the system opener, the
// sub-windows) and what it refuses. The handler is driven directly with the frame a query would come from,
// and through real pages that call "cefQuery".
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/browsermanager/BindingHandler.h"
#include "platform/cef/CefParser.h"
#include "platform/duilib/Automation.h"
#include "tests/messagebox/OpenerProbe.h"
#include "tests/subwindow/SubWindowTestSupport.h"
#include "tests/support/RecordingWindow.h"

#include <nlohmann/json.hpp>

namespace {

using Browser::ClientRunner::Binding::BindingHandler;
using subwindowtest::LoopUntil;
using subwindowtest::SubWindowTest;

// The frame a query comes from, as the router hands it over: only its address matters here.
class FrameAt : public CefFrame {
public:
    explicit FrameAt(std::string url) : m_url(std::move(url)) {}
    bool IsValid() override { return true; }
    bool IsMain() override { return true; }
    std::int64_t GetIdentifier() override { return 1; }
    CefString GetURL() override { return CefString(m_url); }
    CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }
    void LoadURL(const CefString&) override {}
    void ExecuteJavaScript(const CefString&, const CefString&, int) override {}
    void SendProcessMessage(CefProcessId, CefRefPtr<CefProcessMessage>) override {}

private:
    std::string m_url;
    IMPLEMENT_REFCOUNTING(FrameAt);
};

class AnswerRecorder : public CefMessageRouterBrowserSide::Callback {
public:
    void Success(const CefString& response) override { successes.push_back(response.ToString()); }
    void Failure(int code, const CefString&) override { failures.push_back(code); }
    std::vector<std::string> successes;
    std::vector<int> failures;
    IMPLEMENT_REFCOUNTING(AnswerRecorder);
};

const std::set<UINT> kTextMessages{WM_DOWNLOAD_RESOURCE, WM_TO_PLATFORM_STORE, WM_OPEN_CLIENT_PAGE};

class BindingHandlerTest : public SubWindowTest {
protected:
    void SetUp() override {
        SubWindowTest::SetUp();
        ASSERT_NE(mainWindow.Handle(), nullptr);
        // The bridge asks the main context for the main window of the moment when it refreshes the user.
        context->SetMainWindowHandle(mainWindow.Handle());
        // The tab in front shows a sub-account's page: its auth is the one to hand on.
        auto* alt = new _RESULTDATA();
        alt->loginId = L"alt@vesk.test";
        alt->auth = L"alt auth&x=1";
        alt->cookies = LR"({"vesk_uid":"200","vesk_auth":"alt auth&x=1"})";
        login.AddAccountData(alt);
        session.SetCurrentLoginId(L"alt@vesk.test");
        session.SetCurrentCookie(alt->cookies);
    }

    // The handler's answer to `request` from a frame at `sender`.
    bool Ask(const std::string& sender, const std::string& request, AnswerRecorder* answers = nullptr) {
        CefRefPtr<AnswerRecorder> own = answers ? answers : new AnswerRecorder();
        return handler.OnQuery(nullptr, new FrameAt(sender), 1, CefString(request), false, own);
    }

    std::string Platform(const std::string& path) { return Site(path); }

    RecordingWindow mainWindow{kTextMessages};
    BindingHandler handler{mainWindow.Handle(), &root};
};

TEST_F(BindingHandlerTest, OnlyThePlatformsOwnFramesAreServed) {
    const std::string port = std::to_string(server.Service().Port());
    struct Case {
        std::string sender;
        bool served;
    };
    const std::vector<Case> cases = {
        {Platform("/client/?ct=client"), true},
        {"HTTP://LOCALHOST:" + port + "/upper", true},
        {"https://pay.example.test/checkout", true},
        {"https://login.example.test:443/", true},
        // The login cookies' site: https on the web site's host.
        {"https://localhost/account", true},
        {"http://127.0.0.1:" + port + "/client/", false},
        {"http://localhost:" + std::to_string(server.Service().Port() + 1) + "/", false},
        {"https://evil.example.test/?site=http://localhost:" + port, false},
        {"http://localhost:" + port + "@evil.example.test/", false},
        {"http://pay.example.test/", false},
        {"data:text/html,<script>cefQuery({})</script>", false},
        {"about:blank", false},
        {"", false},
    };
    size_t served = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(c.sender, "vesk_msg_relogin"), c.served) << c.sender;
        served += c.served ? 1 : 0;
    }
    ASSERT_TRUE(mainWindow.Flush());
    const auto messages = mainWindow.Messages();
    EXPECT_EQ(messages.size(), served);
    for (const auto& message : messages) {
        EXPECT_EQ(message.message, static_cast<UINT>(WM_RESTART_CLIENT));
    }
}

TEST_F(BindingHandlerTest, OpenUrlHandsTheAuthToPlatformAddressesOnlyAndOpensWebAddressesOnly) {
    messagebox_test::OpenerProbe opener;
    testsupport::EnvOverride openerVariable{"VESK_OPENER", opener.Script().c_str()};
    const std::string sender = Platform("/client/");
    struct Case {
        std::string url;
        bool taken;
        std::string opened;  // empty: nothing opens
    };
    const std::vector<Case> cases = {
        {Platform("/news/1?from=client"), true, Platform("/news/1?from=client") + "&auth=alt%20auth%26x%3D1"},
        {Platform("/news/2"), true, Platform("/news/2")},
        {"https://elsewhere.example.test/?q=1", true, "https://elsewhere.example.test/?q=1"},
        {"file:///etc/passwd", false, ""},
        {"javascript:alert(1)", false, ""},
        {"/news/3?x=1", false, ""},
        {"C:\\x.exe", false, ""},
        {"http://", false, ""},
    };
    for (const Case& c : cases) {
        CefRefPtr<AnswerRecorder> answers = new AnswerRecorder();
        EXPECT_EQ(Ask(sender, "vesk_msg_open_url:" + c.url, answers.get()), c.taken) << c.url;
        if (c.taken) {
            ASSERT_EQ(answers->successes.size(), 1u) << c.url;
            EXPECT_EQ(answers->successes[0], std::string(c.url.rbegin(), c.url.rend())) << c.url;
        } else {
            EXPECT_TRUE(answers->successes.empty()) << c.url;
        }
        EXPECT_TRUE(answers->failures.empty()) << c.url;
    }
    // The prefix alone has no address at all.
    EXPECT_FALSE(Ask(sender, "vesk_msg_open_url"));
    // Each opener runs in the background, in no set order; a last address of the test's comes after them all.
    ASSERT_TRUE(Ask(sender, "vesk_msg_open_url " + Platform("/end")));
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        if (!c.opened.empty()) {
            expected.push_back(c.opened);
        }
    }
    expected.push_back(Platform("/end"));
    std::vector<std::string> opened;
    for (std::optional<std::string> next = opener.NextAddress(); next; next = opener.NextAddress()) {
        opened.push_back(*next);
        if (opened.size() == expected.size()) {
            break;
        }
    }
    std::sort(opened.begin(), opened.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(opened, expected);
    // Every local user reads the opener's command line: the auth reached the browser through a page.
    for (const std::string& argument : opener.Arguments()) {
        EXPECT_EQ(argument.find("auth"), std::string::npos) << argument;
    }
}

TEST_F(BindingHandlerTest, RequestsReachTheMainWindowOnceWithTheirPayloads) {
    const std::string sender = Platform("/client/");
    struct Case {
        std::string request;
        bool taken;
        UINT message;  // 0: nothing posted
        LPARAM value;
        bool text;  // the request's text is the payload
    };
    const std::vector<Case> cases = {
        {"vesk_msg_relogin and more", true, WM_RESTART_CLIENT, 0, false},
        {"vesk_msg_login_out", true, WM_LOGOUT_PROMPT, 0, false},
        {"vesk_msg_userinfo_update", true, WM_REQUEST_USER_INFO, 0, false},
        {R"({"type":"start_client_game","gameId":42})", true, WM_START_CLIENT_GAME, 42, false},
        {R"({"type":"to_client_game_detail","gameId":7})", true, WM_TO_CLIENT_GAME_DETAIL, 7, false},
        {R"({"type":"to_paid_game_detail","gameId":9})", true, WM_TO_PAID_GAME_DETAIL, 9, false},
        {R"({"type":"download_resource","url":"https://x.test/a.zip","resType":1})", true,
         WM_DOWNLOAD_RESOURCE, 0, true},
        {R"({"type":"to_platform_store","page":"coins"})", true, WM_TO_PLATFORM_STORE, 0, true},
        {R"({"type":"open_client_page","page":"library"})", true, WM_OPEN_CLIENT_PAGE, 0, true},
        // Missing, empty or mistyped members, unknown types and texts that are no request.
        {R"({"type":"start_client_game","gameId":"42"})", false, 0, 0, false},
        {R"({"type":"start_client_game"})", false, 0, 0, false},
        {R"({"type":"download_resource","url":"https://x.test/a.zip"})", false, 0, 0, false},
        {R"({"type":"open_view","url":""})", false, 0, 0, false},
        {R"({"type":"open_view","url":123})", false, 0, 0, false},
        {R"({"type":123,"url":"https://x.test/"})", false, 0, 0, false},
        {R"({"type":"Start_Client_Game","gameId":1})", false, 0, 0, false},
        {R"({"url":"https://x.test/"})", false, 0, 0, false},
        {"[1,2]", false, 0, 0, false},
        {"hello", false, 0, 0, false},
        {"", false, 0, 0, false},
    };
    std::vector<const Case*> posted;
    for (const Case& c : cases) {
        EXPECT_EQ(Ask(sender, c.request), c.taken) << c.request;
        if (c.message != 0) {
            posted.push_back(&c);
        }
    }
    ASSERT_TRUE(mainWindow.Flush());
    const auto messages = mainWindow.Messages();
    ASSERT_EQ(messages.size(), posted.size());
    for (size_t i = 0; i < posted.size(); ++i) {
        EXPECT_EQ(messages[i].message, posted[i]->message) << posted[i]->request;
        EXPECT_EQ(messages[i].lParam == 0 ? 0 : (posted[i]->text ? 0 : messages[i].lParam), posted[i]->value)
            << posted[i]->request;
        EXPECT_EQ(messages[i].text, posted[i]->text ? posted[i]->request : std::string())
            << posted[i]->request;
    }
}

TEST_F(BindingHandlerTest, PagesOpenTheCommonTabAndPaymentWindowsForTheAccountInFront) {
    const std::string sender = Platform("/client/");
    ASSERT_TRUE(Ask(sender, R"({"type":"open_view","url":")" + Site("/echo?t=View") + R"("})"));
    ASSERT_TRUE(Ask(sender, R"({"type":"pull_payment_page","url":")" + Site("/echo?t=Pay1") + R"("})"));
    ASSERT_TRUE(Ask(sender, R"({"type":"pull_payment_page","url":")" + Site("/echo?t=Pay2") + R"("})"));
    ASSERT_TRUE(LoopUntil([] {
        return Browser::CommonTabWindowManager::GetInstance().GetWindowCount() == 1 &&
               Browser::PaymentWindowManager::GetInstance().GetWindowCount() == 1;
    }));
    auto tabs = Browser::CommonTabWindowManager::GetInstance().GetWindows();
    auto payments = Browser::PaymentWindowManager::GetInstance().GetWindows();
    ASSERT_EQ(tabs.size(), 1u);
    ASSERT_EQ(payments.size(), 1u);
    EXPECT_EQ(tabs[0]->GetLoginId(), L"alt@vesk.test");
    EXPECT_EQ(payments[0]->GetLoginId(), L"alt@vesk.test");
    // The second payment page replaced the first in the one payment window.
    EXPECT_TRUE(LoopUntil([&] { return Address(*payments[0]).find("t=Pay2") != std::string::npos; }))
        << "the payment window shows " << Address(*payments[0]);
}

// Real pages: the router hands the handler the frame whose script asked, with the address the engine has
// for it. A bridge page keeps what its query got in `answer` and tells the page around it; a framing page
// keeps what its frame told it.
class BridgePageTest : public BindingHandlerTest {
protected:
    void SetUp() override {
        BindingHandlerTest::SetUp();
        server.Service().RegisterRoute(
            "/bridge", platform_service::Signing::kNone, [](const platform_service::RouteRequest& request) {
                platform_service::Reply reply;
                reply.contentType = "text/html";
                reply.body =
                    "<title>bridge</title><script>window.answer = '';"
                    "function tell(a) { window.answer = a; parent.postMessage(a, '*'); }"
                    "cefQuery({request: " +
                    nlohmann::json(request.raw->get_param_value("q")).dump() +
                    ", onSuccess: function(r) { tell('ok ' + r); },"
                    " onFailure: function(c) { tell('failed ' + c); }});</script>";
                return reply;
            });
        server.Service().RegisterRoute(
            "/framed", platform_service::Signing::kNone, [](const platform_service::RouteRequest& request) {
                platform_service::Reply reply;
                reply.contentType = "text/html";
                reply.body =
                    "<title>framed</title><script>window.answer = '';"
                    "addEventListener('message', function(e) { window.answer = 'frame ' + e.data; });"
                    "</script><iframe src=\"" +
                    request.raw->get_param_value("src") + "\"></iframe>";
                return reply;
            });
        // Keeps its child's query function, sends the child to the page "to" (sandboxed first when asked),
        // then asks through the kept function for "q" and tells the page around it what came back.
        server.Service().RegisterRoute(
            "/keeper", platform_service::Signing::kNone, [](const platform_service::RouteRequest& request) {
                platform_service::Reply reply;
                reply.contentType = "text/html";
                reply.body =
                    "<iframe id='c' src='/page'></iframe><script>"
                    "var c = document.getElementById('c'), kept = null;"
                    "c.onload = function () {"
                    "  if (!kept) { kept = c.contentWindow.cefQuery; c.sandbox = " +
                    nlohmann::json(request.raw->get_param_value("sandbox")).dump() +
                    "; if (c.sandbox == 'none') c.removeAttribute('sandbox');"
                    "    c.src = " +
                    nlohmann::json(request.raw->get_param_value("to")).dump() +
                    "; return; }"
                    "  kept({request: " +
                    nlohmann::json(request.raw->get_param_value("q")).dump() +
                    ", onSuccess: function (r) { parent.postMessage('kept ok ' + r, '*'); },"
                    "   onFailure: function (e) { parent.postMessage('kept failed ' + e, '*'); }});"
                    "};</script>";
                return reply;
            });
    }

    // The page's `answer` once it has one (empty when none came in time), read as a person's script would.
    static std::string AnswerOf(HWND window) {
        std::string answer;
        LoopUntil([&] {
            std::string result;
            std::string error;
            if (!DuiLib::Automation::RunScript(window, L"windowui", "window.answer || ''", &result, &error)) {
                return false;
            }
            const nlohmann::json value = nlohmann::json::parse(result, nullptr, false);
            answer = value.is_string() ? value.get<std::string>() : std::string();
            return !answer.empty();
        });
        return answer;
    }

    // The answer of the page at `url`, opened in the common-tab window; the window is closed again.
    std::string AnswerAt(const std::string& url) {
        Browser::CommonTabWindowManager::GetInstance().createWindow(&root, host.Handle(), RECT{0, 0, 0, 0},
                                                                    CefString(url));
        HWND window = nullptr;
        LoopUntil([&] {
            auto windows = Browser::CommonTabWindowManager::GetInstance().GetWindows();
            window = windows.empty() || !windows[0]->GetBrowser() ? nullptr : windows[0]->GetHWND();
            return window != nullptr;
        });
        const std::string answer = window ? AnswerOf(window) : std::string();
        CloseAll();
        LoopUntil([] { return subwindowtest::OpenWindowCount() == 0; });
        return answer;
    }

    std::string OtherOrigin(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(server.Service().Port()) + path;
    }
};

TEST_F(BridgePageTest, APlatformPageIsAnsweredAndOtherSendersAreNot) {
    messagebox_test::OpenerProbe opener;
    testsupport::EnvOverride openerVariable{"VESK_OPENER", opener.Script().c_str()};
    const std::string open =
        "/bridge?q=" + CefURIEncode("vesk_msg_open_url:https://elsewhere.example.test/", false).ToString();
    const std::string logout = "/bridge?q=vesk_msg_login_out";
    EXPECT_EQ(AnswerAt(Site(open)), "ok /tset.elpmaxe.erehwesle//:sptth");
    EXPECT_EQ(AnswerAt(OtherOrigin(open)), "failed -1");
    EXPECT_EQ(AnswerAt(OtherOrigin(logout)), "failed -1");
    // A foreign frame inside a platform page asks with its own address.
    EXPECT_EQ(AnswerAt(Site("/framed?src=" + CefURIEncode(OtherOrigin(logout), false).ToString())),
              "frame failed -1");
    // A foreign frame inside a platform page keeps its own child's function, sends the child to a platform
    // page and asks through the kept function for a tab at its own address: refused, also when the child's
    // new document may run no script.
    const std::string view = R"({"type":"open_view","url":")" + OtherOrigin("/echo?t=Forged") + R"("})";
    for (const char* sandbox : {"none", ""}) {
        const std::string keeper = OtherOrigin("/keeper?sandbox=" + std::string(sandbox) +
                                               "&to=" + CefURIEncode(Site("/page"), false).ToString() +
                                               "&q=" + CefURIEncode(view, false).ToString());
        EXPECT_EQ(AnswerAt(Site("/framed?src=" + CefURIEncode(keeper, false).ToString())),
                  "frame kept failed -1")
            << "sandbox '" << sandbox << "'";
    }
    for (const auto& request : Requests()) {
        EXPECT_EQ(request.target.find("Forged"), std::string::npos) << "a tab opened at " << request.target;
    }
    EXPECT_EQ(opener.NextAddress(), std::optional<std::string>("https://elsewhere.example.test/"));
    ASSERT_TRUE(mainWindow.Flush());
    EXPECT_TRUE(mainWindow.Messages().empty()) << "a refused page reached the main window";
}

}  // namespace
