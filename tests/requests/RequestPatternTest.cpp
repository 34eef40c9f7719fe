// The shape every web-service request shares, through the game list request against the platform service:
// the cookie header, the signature, the one read up to the limit, what is never sent, and a reply for a
// window that is gone; and, through the requests a player waits on, what a time-out or a service out of
// reach tells the window.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/gamesmainwindow/AttitudeBackThread.h"
#include "client/requests/GetClientGameListThread.h"
#include "client/requests/GetGameLoginInfoThread.h"
#include "client/requests/GetPayTokenThread.h"
#include "client/requests/HttpUploadThread.h"
#include "client/requests/PreRegisterThread.h"
#include "client/requests/RequestMessages.h"
#include "platform/winapi/CodePage.h"
#include "tests/requests/RequestTestSupport.h"
#include "tests/support/RecordingWindow.h"
#include "tests/usersmanager/LogCapture.h"
#include "utilitylib/VeskUtils.h"

namespace {

using requests_test::kDemo;
using requests_test::kTester;

constexpr char kListRoute[] = "exeGame.userGameList";

TEST(CookieHeaderTest, JoinsTheMembersInByteOrderWithATrailingSemicolon) {
    const struct {
        const char* cookie;
        std::optional<std::string> header;
    } cases[] = {
        {R"({"b":"2","a":"1"})", std::string("a=1;b=2;")},
        {R"({"vesk_uid":"7","in_client":"1","lg":"en"})", std::string("in_client=1;lg=en;vesk_uid=7;")},
        // Null, true and false read as texts do.
        {R"({"a":null,"b":true,"c":false})", std::string("a=;b=true;c=false;")},
        // A number, array or object is no text: nothing is sent.
        {R"({"a":"1","b":5})", std::nullopt},
        {R"({"a":["x"]})", std::nullopt},
        // No members: an empty header, which is not sent either.
        {"{}", std::nullopt},
        {"", std::nullopt},
        // A header cannot carry a line break or NUL.
        {"{\"a\":\"x\\r\\ny\"}", std::nullopt},
        {"{\"a\":\"x\\u0000y\"}", std::nullopt},
        {"not json", std::nullopt},
        {R"(["a"])", std::nullopt},
        // Values beyond ASCII stay as their UTF-8 bytes.
        {R"({"vesk_name":"测试玩家"})", std::string("vesk_name=测试玩家;")},
        // A name that is no HTTP token would say something else in the header: that cookie alone is left out.
        {R"({"x;vesk_uid":"999","vesk_uid":"7"})", std::string("vesk_uid=7;")},
        {R"({"a b":"1","a=b":"2","测试":"3","c":"4"})", std::string("c=4;")},
        {R"({"a b":"1"})", std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(CWebRequestThread::CookieHeader(test.cookie), test.header) << test.cookie;
    }
}

class RequestPatternTest : public requests_test::ServiceFixture {
protected:
    void SetUp() override { StartService(); }

    // Runs one game list request to its end, its reply for `window`.
    void RunGameList(HWND window) {
        auto* request = new CGetClientGameListThread(&m_Root, window);
        ASSERT_TRUE(request->Start(false));
    }

    RecordingWindow m_Window{{WM_GET_CLIENT_GAME_LIST_FINISH}};
};

// A request the player waits on, made for a window, and the one message its failure tells that window.
struct WaitedRequest {
    const char* request;
    std::function<CHttpThreadBase*(HWND)> make;
    UINT message;
    WPARAM wParam;
    LPARAM lParam = 0;
};

// Runs each request, one after the other, for a window of its own: the window is told the failure, once.
void ExpectEachToTellItsFailureOnce(const std::vector<WaitedRequest>& requests) {
    for (const WaitedRequest& c : requests) {
        SCOPED_TRACE(c.request);
        RecordingWindow window;
        ASSERT_TRUE(c.make(window.Handle())->Start(true));
        const std::vector<RecordedMessage> messages = requests_test::EveryMessage(window);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, c.message);
        EXPECT_EQ(messages[0].wParam, c.wParam);
        EXPECT_EQ(messages[0].lParam, c.lParam);
    }
}

TEST_F(RequestPatternTest, TheGameListGoesOutSignedWithTheLoginCookieAndItsReplyReachesTheWindow) {
    LogIn(kDemo);
    RunGameList(m_Window.Handle());
    ASSERT_TRUE(m_Window.AwaitCount(1));

    const Json::Value requests = RequestsOf(kListRoute);
    ASSERT_EQ(requests.size(), 1u);
    const Json::Value& request = requests[0];
    EXPECT_EQ(request["method"].asString(), "GET");
    EXPECT_EQ(request["path"].asString(), "/");
    EXPECT_TRUE(request["signature_ok"].asBool());
    const std::string clientId = VeskConfig::VeskUtils::GetClientId();
    EXPECT_EQ(request["params"]["userId"].asString(), kDemo.uid);
    EXPECT_EQ(request["params"]["clientId"].asString(), clientId);
    // The signature, computed apart from the client, over the four keys.
    EXPECT_EQ(request["params"]["sign"].asString(),
              vesk_test::ComputeServiceSign(
                  {{"userId", kDemo.uid}, {"clientId", clientId}, {"ct", "exeGame"}, {"ac", "userGameList"}},
                  m_Service->SigningKey()));
    // One cookie header, its members in byte order without blanks between them; the log masks the values
    // that hold the login (the user's name, "Demo Player", is shown).
    const std::string cookie = request["headers"]["cookie"].asString();
    EXPECT_EQ(cookie.rfind("in_client=", 0), 0u) << cookie;
    EXPECT_EQ(cookie.back(), ';') << cookie;
    EXPECT_EQ(cookie.find("; "), std::string::npos) << cookie;
    EXPECT_NE(cookie.find(";vesk_name=Demo Player;"), std::string::npos) << cookie;
    EXPECT_EQ(request["target"].asString().rfind("/?", 0), 0u) << request["target"];

    const RecordedMessage message = m_Window.Messages()[0];
    EXPECT_EQ(message.message, static_cast<UINT>(WM_GET_CLIENT_GAME_LIST_FINISH));
    EXPECT_EQ(message.wParam, 0u);
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(message.text, reply)) << message.text;
    EXPECT_TRUE(reply["state"].asBool()) << message.text;
    // The reply as the service sent it, taken-down games included: the main window filters them.
    EXPECT_EQ(reply["data"]["gameInfoList"].size(), 4u) << message.text;
}

// The login cookie's values travel as their UTF-8 bytes, also where the parameters go out in another code
// page; a member whose name is no token stays at home while the others go.
TEST_F(RequestPatternTest, TheCookieHeaderCarriesUtf8ValuesAndOnlyNamesThatAreTokens) {
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    LogIn(kTester);
    Json::Value cookie;
    ASSERT_TRUE(Json::Reader().parse(CCharacterConversion::GetUtf8FromeUnicode(m_Login.GetUserLoginCookie()),
                                     cookie));
    ASSERT_EQ(cookie["vesk_name"].asString(), "测试玩家");
    cookie["x;vesk_uid"] = "100001";
    LogIn(kTester, Json::FastWriter().write(cookie));
    RunGameList(m_Window.Handle());
    const bool answered = m_Window.AwaitCount(1);
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    ASSERT_TRUE(answered);

    const Json::Value requests = RequestsOf(kListRoute);
    ASSERT_EQ(requests.size(), 1u);
    const std::string header = requests[0]["headers"]["cookie"].asString();
    EXPECT_NE(header.find(";vesk_name=测试玩家;"), std::string::npos) << header;
    EXPECT_EQ(header.find("x;"), std::string::npos) << header;
    // The service took the tester's own login.
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(m_Window.Messages()[0].text, reply));
    EXPECT_TRUE(reply["state"].asBool()) << m_Window.Messages()[0].text;
}

TEST_F(RequestPatternTest, AnotherUsersLoginIsRefusedAndTheRefusalStillReachesTheWindow) {
    // The tester's cookie with the demo user's id.
    LogIn(kTester);
    _RESULTDATA demo;
    demo.uid = L"100001";
    demo.cookies = m_Login.GetUserLoginCookie();
    m_Login.SetLoginSuccessResult(true, &demo);
    RunGameList(m_Window.Handle());
    ASSERT_TRUE(m_Window.AwaitCount(1));
    Json::Value reply;
    ASSERT_TRUE(Json::Reader().parse(m_Window.Messages()[0].text, reply));
    EXPECT_FALSE(reply["state"].asBool());
    EXPECT_EQ(reply["code"].asInt(), 401);
}

TEST_F(RequestPatternTest, WhatCannotBeACookieHeaderSendsNothing) {
    const char* const cookies[] = {
        // A line break or NUL in a value would start another header: the kit refuses the request.
        "{\"vesk_uid\":\"100001\",\"x\":\"a\\r\\nX-Injected: 1\"}",
        "{\"vesk_uid\":\"100001\",\"x\":\"a\\u0000b\"}",
        "not json",
    };
    for (const char* cookie : cookies) {
        _RESULTDATA result;
        result.uid = L"100001";
        result.cookies = CCharacterConversion::GetUnicodeFromeUtf8(cookie);
        m_Login.SetLoginSuccessResult(true, &result);
        RunGameList(m_Window.Handle());
    }
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_TRUE(m_Window.Messages().empty());
    EXPECT_EQ(RequestsOf(kListRoute).size(), 0u) << RequestsOf(kListRoute);
}

TEST_F(RequestPatternTest, TheReplyIsReadOnceUpToTheLimit) {
    LogIn(kDemo);
    const size_t limit = CGetClientGameListThread::kReadLimit;
    const struct {
        size_t size;
        size_t delivered;
    } cases[] = {{limit, limit}, {limit + 1, limit}, {limit + 5000, limit}, {10, 10}};
    for (const auto& test : cases) {
        ASSERT_TRUE(m_Service->SetMisbehaviour({kListRoute, 0, 0, std::string(test.size, 'r'), {}, false}));
        RunGameList(m_Window.Handle());
    }
    ASSERT_TRUE(m_Window.AwaitCount(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(m_Window.Messages()[i].text, std::string(cases[i].delivered, 'r')) << cases[i].size;
    }
}

TEST_F(RequestPatternTest, AReplyWhoseFirstByteIsNulReachesTheWindowEmptyAndAnEmptyOneNotAtAll) {
    LogIn(kDemo);
    ASSERT_TRUE(m_Service->SetMisbehaviour({kListRoute, 0, 0, std::string("\0after", 6), {}, false}));
    RunGameList(m_Window.Handle());
    ASSERT_TRUE(m_Window.AwaitCount(1));
    EXPECT_EQ(m_Window.Messages()[0].text, "");

    ASSERT_TRUE(m_Service->SetMisbehaviour({kListRoute, 0, 0, std::string(), {}, false}));
    RunGameList(m_Window.Handle());
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_EQ(m_Window.Messages().size(), 1u);
    EXPECT_EQ(RequestsOf(kListRoute).size(), 2u);
}

TEST_F(RequestPatternTest, AReplyForAWindowThatIsGoneIsDropped) {
    LogIn(kDemo);
    HWND gone = nullptr;
    {
        RecordingWindow window{{WM_GET_CLIENT_GAME_LIST_FINISH}};
        gone = window.Handle();
    }
    // The heap text is freed when its post fails (a leak checker run of this test sees no leak).
    RunGameList(gone);
    EXPECT_EQ(RequestsOf(kListRoute).size(), 1u);
}

// The service answers long after the requests' time-out (5 s, the comment's 15 s): each request the player waits on tells its
// window the failure its error path tells, with a line in the log, and its worker, given up on and
// cancelled, adds nothing after it.
TEST_F(RequestPatternTest, ARequestThePlayerWaitsOnEndsInItsFailureWhenTheServiceAnswersTooLate) {
    LogIn(kDemo);
    const struct {
        const char* route;
        const char* request;  // the class, as the log names it
        std::function<CHttpThreadBase*(HWND)> make;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        int lateMs = 8000;
    } cases[] = {
        // Start: no answer to play by, for this game.
        {"exeGame.play", "GetGameLoginInfoThread",
         [this](HWND window) { return new GetGameLoginInfoThread(&m_Root, L"1004", window); },
         WM_GAME_LOGIN_INFO_READY, 1004, GetGameLoginInfoThread::kNotAnswered},
        // Pre-register: no reply for this game.
        {"/activity/", "CPreRegisterThread",
         [this](HWND window) { return new CPreRegisterThread(&m_Root, window, L"1002"); },
         WM_PRE_REGISTER_RESULT, 1002, 0},
        // The feedback comment: refused without the service's words.
        {"feedback.clientFeedback", "CAttitudeBackThread",
         [this](HWND window) {
             return new CAttitudeBackThread(&m_Root, L"Great games", L"me@example.test", L"", L"100001",
                                            window);
         },
         WM_FEEDBACK_FAILED, 0, 0, 17000},
        // A game's payment: no payment page.
        {"/pay/", "GetPayTokenThread",
         [this](HWND window) { return new GetPayTokenThread(&m_Root, PayRequestInfo{}, window); },
         WM_PAY_TOKEN_FAILED, 0, 0},
    };
    testsupport::LogCapture log;
    std::vector<std::unique_ptr<RecordingWindow>> windows;
    for (const auto& c : cases) {
        vesk_test::ServiceMisbehaviour late;
        late.route = c.route;
        late.delayMs = c.lateMs;
        ASSERT_TRUE(m_Service->SetMisbehaviour(late));
        windows.push_back(std::make_unique<RecordingWindow>());
        ASSERT_TRUE(c.make(windows.back()->Handle())->Start(true));
    }
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        EXPECT_TRUE(windows[i]->AwaitCount(1)) << "the window heard nothing";
    }
    // Every worker has left its Run: nothing more can come.
    ASSERT_TRUE(CThreadBase::StopDetachedWorkers(30000));
    for (size_t i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(cases[i].request);
        ASSERT_TRUE(windows[i]->Flush());
        const std::vector<RecordedMessage> messages = windows[i]->Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, cases[i].message);
        EXPECT_EQ(messages[0].wParam, cases[i].wParam);
        EXPECT_EQ(messages[0].lParam, cases[i].lParam);
        EXPECT_EQ(log.Count(spdlog::level::warn, std::string(cases[i].request) + " given up"), 1)
            << log.Text(spdlog::level::warn, "HttpThread");
    }
}

// Without a login cookie to send, a request the player waits on cannot even be made: it still tells its window
// its failure, at once, rather than leaving the player waiting for nothing.
TEST_F(RequestPatternTest, ARequestThePlayerWaitsOnThatCannotBeMadeEndsInItsFailure) {
    ExpectEachToTellItsFailureOnce({
        {"play request", [this](HWND window) { return new GetGameLoginInfoThread(&m_Root, L"1004", window); },
         WM_GAME_LOGIN_INFO_READY, 1004, GetGameLoginInfoThread::kNotAnswered},
        {"payment token",
         [this](HWND window) { return new GetPayTokenThread(&m_Root, PayRequestInfo{}, window); },
         WM_PAY_TOKEN_FAILED, 0},
    });
}

// Nobody listens where the service should be: each request the player waits on tells its window the failure
// at once, the one message its time-out would have posted.
TEST_F(RequestPatternTest, ARequestThePlayerWaitsOnEndsInItsFailureWhenTheServiceCannotBeReached) {
    LogIn(kDemo);
    testsupport::TempFolder pictures("/tmp/vesk-refused");
    const std::string picture = pictures.Path() + "/shot.png";
    testsupport::WriteBytes(picture, "picture");
    requests_test::ClosedPort closed;
    UseMainSite(closed.Url());
    constexpr WPARAM kUpload = 3;
    ExpectEachToTellItsFailureOnce({
        {"pre-registration", [this](HWND window) { return new CPreRegisterThread(&m_Root, window, L"1002"); },
         WM_PRE_REGISTER_RESULT, 1002},
        {"feedback comment",
         [this](HWND window) {
             return new CAttitudeBackThread(&m_Root, L"Great games", L"me@example.test", L"", L"100001",
                                            window);
         },
         WM_FEEDBACK_FAILED, 0},
        {"picture upload",
         [&](HWND window) {
             return new CHttpUploadThread(&m_Root, winapi::Utf8ToWide(picture),
                                          CHttpUploadThread::UploadAddress(), window, kUpload);
         },
         WM_REQUEST_TIMEOUT, kUpload},
    });
}

}  // namespace
