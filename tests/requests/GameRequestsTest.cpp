// The game requests against the platform service: the game login information and its model, the game
// event, login and user game list reports, the pay token, the exit log, the online-point task and the
// pre-registration. Each request is checked for what it sends (fields, signature, cookie) and what it
// makes of the replies that matter.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/requests/EventReportThread.h"
#include "client/requests/ExitLogThread.h"
#include "client/requests/GetClientGameListThread.h"
#include "client/requests/GetGameLoginInfoThread.h"
#include "client/requests/GetPayTokenThread.h"
#include "client/requests/LogintReportThread.h"
#include "client/requests/OnlinePointTaskReportThread.h"
#include "client/requests/PreRegisterThread.h"
#include "client/requests/RequestMessages.h"
#include "client/requests/UpdateGameListThread.h"
#include "tests/requests/RequestTestSupport.h"
#include "tests/support/RecordingWindow.h"
#include "tests/usersmanager/LogCapture.h"
#include "utilitylib/KivConfig.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/VeskGameManager.h"
#include "utilitylib/VeskUtils.h"

namespace {

using requests_test::kDemo;
using requests_test::kTester;
using Keys = std::vector<std::string>;

// True when a line of `text` starts with `start`.
bool HasLineStarting(const std::string& text, const std::string& start) {
    return ("\n" + text).find("\n" + start) != std::string::npos;
}

// The names of a logged request's parameters, in byte order.
Keys ParamNames(const Json::Value& request) {
    return request["params"].getMemberNames();
}

class GameRequestsTest : public requests_test::ServiceFixture {
protected:
    void SetUp() override {
        StartService();
        LogIn(kDemo);
    }

    // Runs `request` to its end on this thread.
    static void Run(CHttpThreadBase* request) { ASSERT_TRUE(request->Start(false)); }

    // The one logged request of `route`.
    Json::Value OnlyRequestOf(const std::string& route) {
        const Json::Value requests = RequestsOf(route);
        EXPECT_EQ(requests.size(), 1u) << requests;
        return requests.size() == 1 ? requests[0] : Json::Value();
    }

    // The route's reply replaced with `body`.
    void Reply(const std::string& route, const std::string& body) {
        ASSERT_TRUE(m_Service->SetMisbehaviour({route, 0, 0, body, {}, false}));
    }

    // The signature of `params` computed apart from the client.
    std::string Sign(const std::map<std::string, std::string>& params) {
        return vesk_test::ComputeServiceSign(params, m_Service->SigningKey());
    }

    const std::string m_ClientId = VeskConfig::VeskUtils::GetClientId();
    RecordingWindow m_Window{{WM_PRE_REGISTER_RESULT}};
};

// ---------------------------------------------------------------------------------------------------------
// Game login information

constexpr char kPlayRoute[] = "exeGame.play";

GameLoginVeskInfoModel ModelOf(int gameId) {
    return VeskGameManager::getInstance().GetVeskLoginModelFromGameid(gameId);
}

TEST_F(GameRequestsTest, TheSampleGamesLoginInformationIsStoredBeforeTheWindowHearsOfIt) {
    // Its line goes to the log; standard output stays quiet.
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    Run(new GetGameLoginInfoThread(&m_Root, L"1004", m_Window.Handle()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string console = log.Text(spdlog::level::debug, "Tolvane");
    ASSERT_TRUE(m_Window.AwaitCount(1));

    const RecordedMessage message = m_Window.Messages()[0];
    EXPECT_EQ(message.message, static_cast<UINT>(WM_GAME_LOGIN_INFO_READY));
    EXPECT_EQ(message.wParam, 1004u);
    const GameLoginVeskInfoModel model = ModelOf(1004);
    EXPECT_EQ(model.gameId, 1004);
    EXPECT_EQ(model.gameStatus, 2);
    EXPECT_EQ(model.userStatus, 0);
    EXPECT_FALSE(model.isTestUser);
    EXPECT_EQ(model.versionCode, 100);
    EXPECT_EQ(model.version, "1.0.0");
    EXPECT_EQ(model.url, m_Service->BaseUrl() + "/packages/sample-game/parts.json");
    // The object as one sorted line with a line end.
    EXPECT_EQ(model.loginParam, R"({"channel":"vesk","game_id":"1004","server":"demo-1","uid":"100001"})"
                                "\n");

    const Json::Value request = OnlyRequestOf(kPlayRoute);
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_TRUE(request["signature_ok"].asBool());
    EXPECT_EQ(ParamNames(request), (Keys{"ac", "clientId", "ct", "gameId", "sign", "userId"}));
    EXPECT_EQ(request["query"].asString(), "ct=exeGame&ac=play");
    EXPECT_EQ(request["params"]["sign"].asString(),
              Sign({{"clientId", m_ClientId}, {"gameId", "1004"}, {"userId", kDemo.uid}}));
    EXPECT_FALSE(request["headers"]["cookie"].asString().empty());

    // The console shows the reply, but not what the game logs in with.
    EXPECT_TRUE(HasLineStarting(console, "GetGameLoginInfoThread{")) << console;
    EXPECT_EQ(console.find("demo-1"), std::string::npos) << console;
    EXPECT_NE(console.find("\"loginParam\":\"(" + std::to_string(model.loginParam.size()) + " bytes)\""),
              std::string::npos)
        << console;
}

TEST_F(GameRequestsTest, TheServiceTellsATakenDownGameABlockedUserAndANewerVersion) {
    Run(new GetGameLoginInfoThread(&m_Root, L"1003", m_Window.Handle()));
    Run(new GetGameLoginInfoThread(&m_Root, L"1001", m_Window.Handle()));
    ASSERT_TRUE(m_Window.AwaitCount(2));
    EXPECT_EQ(ModelOf(1003).gameStatus, 3);
    EXPECT_EQ(ModelOf(1001).versionCode, 143);
    EXPECT_EQ(ModelOf(1001).version, "1.4.3");

    LogIn(kTester);
    Run(new GetGameLoginInfoThread(&m_Root, L"1004", m_Window.Handle()));
    ASSERT_TRUE(m_Window.AwaitCount(3));
    EXPECT_EQ(ModelOf(1004).userStatus, 1);
}

// Only a reply whose state is true is an answer to play by: everything else (a refusal such as "server
// busy" or "not logged in", a reply the client cannot read) stores nothing and tells the window that no
// answer came, so that nothing reads it as the game being taken down.
TEST_F(GameRequestsTest, EachLoginInfoReplyStoresAndTellsWhatItShould) {
    constexpr LPARAM kAnswer = 0;
    constexpr LPARAM kNoAnswer = GetGameLoginInfoThread::kNotAnswered;
    const struct {
        const char* reply;
        bool stored;     // a new model replaces the earlier one
        LPARAM answer;   // the lParam of WM_GAME_LOGIN_INFO_READY
        int gameStatus;  // of the stored model
        const char* loginParam;
    } cases[] = {
        {R"({"state":true,"data":{"gameStatus":1,"userStatus":0,"isTestUser":false,"versionCode":5,)"
         R"("version":"v","url":"u","loginParam":{"b":2,"a":1}}})",
         true, kAnswer, 1, "{\"a\":1,\"b\":2}\n"},
        // A missing member reads as null.
        {R"({"state":true,"data":{"gameStatus":2}})", true, kAnswer, 2, ""},
        // Taken down is what the data says, never what a refusal implies.
        {R"({"state":true,"data":{"gameStatus":3}})", true, kAnswer, 3, ""},
        // Without data the window still hears, and reads whatever was stored before.
        {R"({"state":true})", false, kAnswer, 0, ""},
        {R"({"state":true,"data":null})", false, kAnswer, 0, ""},
        {R"({"state":false})", false, kNoAnswer, 0, ""},
        {R"({"state":false,"msg":"server busy"})", false, kNoAnswer, 0, ""},
        {R"({"state":false,"msg":"not logged in","data":{"gameStatus":3}})", false, kNoAnswer, 0, ""},
        {R"({"state":null})", false, kNoAnswer, 0, ""},
        {R"({"data":{"gameStatus":1}})", false, kNoAnswer, 0, ""},
        // A number is no text, a text no number: nothing stored.
        {R"({"state":true,"data":{"gameStatus":1,"version":5}})", false, kNoAnswer, 0, ""},
        {R"({"state":true,"data":{"gameStatus":"1"}})", false, kNoAnswer, 0, ""},
        {"not json", false, kNoAnswer, 0, ""},
    };
    int gameId = 5000;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reply);
        ++gameId;
        GameLoginVeskInfoModel before;
        before.gameId = gameId;
        before.gameStatus = 77;
        VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(before);
        Reply(kPlayRoute, test.reply);
        const size_t count = m_Window.Messages().size();
        Run(new GetGameLoginInfoThread(&m_Root, std::to_wstring(gameId), m_Window.Handle()));
        ASSERT_TRUE(m_Window.Flush());
        const std::vector<RecordedMessage> messages = m_Window.Messages();
        ASSERT_EQ(messages.size(), count + 1);
        EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_GAME_LOGIN_INFO_READY));
        EXPECT_EQ(messages.back().wParam, static_cast<WPARAM>(gameId));
        EXPECT_EQ(messages.back().lParam, test.answer);
        const GameLoginVeskInfoModel after = ModelOf(gameId);
        if (test.stored) {
            EXPECT_EQ(after.gameStatus, test.gameStatus);
            EXPECT_EQ(after.loginParam, test.loginParam);
        } else {
            EXPECT_EQ(after.gameStatus, 77);
        }
    }
    EXPECT_EQ(ModelOf(5001).versionCode, 5);
    EXPECT_EQ(ModelOf(5002).versionCode, 0);
}

TEST_F(GameRequestsTest, AFailedLoginInfoRequestTellsTheWindowAndAGameIdThatIsNoNumberSendsNothing) {
    // No reply (the body is cut short): the window hears that no answer came for the game.
    ASSERT_TRUE(m_Service->SetMisbehaviour({kPlayRoute, 0, 0, std::nullopt, 3, false}));
    Run(new GetGameLoginInfoThread(&m_Root, L"1004", m_Window.Handle()));
    ASSERT_TRUE(m_Window.AwaitCount(1));
    EXPECT_EQ(m_Window.Messages()[0].message, static_cast<UINT>(WM_GAME_LOGIN_INFO_READY));
    EXPECT_EQ(m_Window.Messages()[0].wParam, 1004u);
    EXPECT_EQ(m_Window.Messages()[0].lParam, GetGameLoginInfoThread::kNotAnswered);

    Run(new GetGameLoginInfoThread(&m_Root, L"abc", m_Window.Handle()));
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_EQ(m_Window.Messages().size(), 1u);
    EXPECT_EQ(RequestsOf(kPlayRoute).size(), 1u);
}

TEST(GameLoginConsoleTest, LeavesOutOnlyTheLoginParametersValue) {
    const struct {
        const char* reply;
        const char* line;
    } cases[] = {
        {R"({"state":true,"data":{"loginParam":{"ticket":"s3cr3t"},"url":"u"}})",
         R"x(GetGameLoginInfoThread{"data":{"loginParam":"(20 bytes)","url":"u"},"state":true})x"},
        {R"({"state":true,"data":{"loginParam":"s3cr3t"}})",
         R"x(GetGameLoginInfoThread{"data":{"loginParam":"(9 bytes)"},"state":true})x"},
        // Nothing to leave out: the reply as it came.
        {R"({"state":false})", R"(GetGameLoginInfoThread{"state":false})"},
        {R"({"state":true,"data":{"loginParam":null}})",
         R"(GetGameLoginInfoThread{"state":true,"data":{"loginParam":null}})"},
        {"not json", "GetGameLoginInfoThreadnot json"},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(GetGameLoginInfoThread::ConsoleLine(test.reply), test.line);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Reports

TEST_F(GameRequestsTest, AnEventReportSignsAndSendsItsSevenFields) {
    // Its line goes to the log; standard output stays quiet.
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    Run(new EventReportThread(&m_Root, GameEventInfo{"5", "1.0", "game_open"}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string console = log.Text(spdlog::level::debug, "Tolvane");

    CKivConfig config;
    config.LoadConfig();
    const std::string version = CCharacterConversion::GetUtf8FromeUnicode(config.m_strVersion);
    const Json::Value request = OnlyRequestOf("exeGame.gameReport");
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_TRUE(request["signature_ok"].asBool());
    EXPECT_EQ(ParamNames(request), (Keys{"ac", "action", "clientId", "client_version", "ct", "gameId",
                                         "game_version", "operatetime", "sign", "uid"}));
    const Json::Value& params = request["params"];
    EXPECT_EQ(params["action"].asString(), "game_open");
    EXPECT_EQ(params["gameId"].asString(), "5");
    EXPECT_EQ(params["game_version"].asString(), "1.0");
    EXPECT_EQ(params["uid"].asString(), kDemo.uid);
    EXPECT_EQ(params["client_version"].asString(), version);
    const std::string now = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    EXPECT_NEAR(std::stoll(params["operatetime"].asString()), std::stoll(now), 60);
    EXPECT_EQ(params["sign"].asString(), Sign({{"action", "game_open"},
                                               {"clientId", m_ClientId},
                                               {"client_version", version},
                                               {"gameId", "5"},
                                               {"game_version", "1.0"},
                                               {"operatetime", params["operatetime"].asString()},
                                               {"uid", kDemo.uid}}));
    EXPECT_TRUE(HasLineStarting(console, "strContent{\"code\":0")) << console;
}

TEST_F(GameRequestsTest, ALoginReportSendsAServerIdAsUtf8AndSignsItsBytes) {
    const std::string server = "\xe6\xb5\x8b\xe8\xaf\x95 1";  // two Chinese characters, a blank and 1
    // Its line goes to the log; standard output stays quiet.
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    Run(new LogintReportThread(&m_Root, GameLoginReportInfo{"1004", server}));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const std::string console = log.Text(spdlog::level::debug, "Tolvane");

    const Json::Value request = OnlyRequestOf("exeGame.loginReport");
    EXPECT_TRUE(request["signature_ok"].asBool());
    EXPECT_EQ(ParamNames(request), (Keys{"ac", "clientId", "ct", "gameId", "serverId", "sign", "userId"}));
    EXPECT_EQ(request["params"]["serverId"].asString(), server);
    EXPECT_NE(request["body"].asString().find("serverId=%E6%B5%8B%E8%AF%95"), std::string::npos)
        << request["body"];
    EXPECT_EQ(
        request["params"]["sign"].asString(),
        Sign({{"clientId", m_ClientId}, {"gameId", "1004"}, {"serverId", server}, {"userId", kDemo.uid}}));
    EXPECT_TRUE(HasLineStarting(console, "端游登陆上报{\"code\":0")) << console;
}

TEST_F(GameRequestsTest, TheUserGameListUpdateChangesTheNextGameList) {
    // The ids of the next game list the client gets.
    const auto listed = [this]() {
        RecordingWindow window{{WM_GET_CLIENT_GAME_LIST_FINISH}};
        Run(new CGetClientGameListThread(&m_Root, window.Handle()));
        Keys ids;
        Json::Value parsed;
        if (window.AwaitCount(1) && Json::Reader().parse(window.Messages()[0].text, parsed)) {
            for (const Json::Value& game : parsed["data"]["gameInfoList"]) {
                ids.push_back(game["gameId"].asString());
            }
        }
        return ids;
    };
    ASSERT_EQ(listed(), (Keys{"1001", "1002", "1003", "1004"}));

    Run(new CUpdateGameListThread(&m_Root, nullptr, L"1004", 0));
    EXPECT_EQ(listed(), (Keys{"1001", "1002", "1003"}));
    Run(new CUpdateGameListThread(&m_Root, nullptr, L"1004", 1));
    EXPECT_EQ(listed(), (Keys{"1001", "1002", "1003", "1004"}));

    const Json::Value requests = RequestsOf("exeGame.updateUserGameList");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(ParamNames(requests[0]),
              (Keys{"ac", "clientId", "ct", "gameId", "operation", "sign", "userId"}));
    EXPECT_EQ(requests[0]["params"]["operation"].asString(), "0");
    EXPECT_EQ(
        requests[0]["params"]["sign"].asString(),
        Sign({{"userId", kDemo.uid}, {"gameId", "1004"}, {"operation", "0"}, {"clientId", m_ClientId}}));
    EXPECT_TRUE(requests[1]["signature_ok"].asBool());
}

TEST_F(GameRequestsTest, AFailedUserGameListUpdateGoesToTheLog) {
    // A negative operation goes out as it is: the service refuses it.
    Run(new CUpdateGameListThread(&m_Root, nullptr, L"1004", -1));
    EXPECT_EQ(OnlyRequestOf("exeGame.updateUserGameList")["params"]["operation"].asString(), "-1");

    ASSERT_TRUE(m_Service->SetMisbehaviour({"exeGame.updateUserGameList", 0, 0, std::nullopt, 2, false}));
    testsupport::LogCapture log;
    testing::internal::CaptureStderr();
    Run(new CUpdateGameListThread(&m_Root, nullptr, L"1004", 1));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The client's failure text, one line.
    EXPECT_EQ(log.Count(spdlog::level::debug, "transfer closed"), 1);
}

// ---------------------------------------------------------------------------------------------------------
// Pay token

// A window that keeps the texts of the WM_OPEN_PAYMENT it is sent (valid only during the call) and counts
// the failures it hears of.
class PaymentWindow {
public:
    HWND Handle() const { return m_Window.Handle(); }
    std::vector<std::string> Addresses() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Addresses;
    }
    // Once every message posted so far has been handled.
    int Failures() {
        EXPECT_TRUE(m_Window.Flush());
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Failures;
    }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Addresses;
    int m_Failures = 0;
    testsupport::WindowThread m_Window{[this](UINT message, WPARAM wParam, LPARAM) {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (message == WM_OPEN_PAYMENT) {
            m_Addresses.emplace_back(reinterpret_cast<const char*>(wParam));
        } else if (message == WM_PAY_TOKEN_FAILED) {
            ++m_Failures;
        }
    }};
};

PayRequestInfo Payment() {
    PayRequestInfo info;
    info.game_id = 1004;
    info.goods_id = L"gem-pack";
    info.role = L"Ärger";
    info.roleid = L"r-7";
    info.extraInfo = L"{\"x\":1}";
    info.lang = L"en";
    info.is_sub = 0;
    return info;
}

TEST_F(GameRequestsTest, APaymentOpensThePagesAddressOnceTheServiceGaveAToken) {
    PaymentWindow window;
    Run(new GetPayTokenThread(&m_Root, Payment(), window.Handle()));
    // Sent, not posted: the address was handled before the request ended.
    ASSERT_EQ(window.Addresses().size(), 1u);
    const std::string address = window.Addresses()[0];
    const std::string prefix = m_Service->BaseUrl() + "/pay/?ac=payment&is_micro=1&token=";
    ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
    EXPECT_GT(address.size(), prefix.size());

    const Json::Value request = OnlyRequestOf("/pay/");
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_EQ(request["query"].asString(), "ac=setClientPayData&is_micro=1");
    // Neither type nor versionCode while they are 0 and -1; no signature.
    EXPECT_EQ(ParamNames(request), (Keys{"ac", "extraInfo", "game_id", "goods_id", "is_micro", "is_sub",
                                         "lang", "role", "roleid"}));
    EXPECT_EQ(request["params"]["role"].asString(), "\xc3\x84rger");
    EXPECT_FALSE(request["headers"]["cookie"].asString().empty());

    // The page names the game and the goods.
    httplib::Client http = m_Service->MakeClient();
    const auto page = http.Get(address.substr(m_Service->BaseUrl().size()));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Sample Game"), std::string::npos);
    EXPECT_NE(page->body.find("gem-pack"), std::string::npos);

    PayRequestInfo typed = Payment();
    typed.type = 2;
    typed.versionCode = 100;
    Run(new GetPayTokenThread(&m_Root, typed, window.Handle()));
    // The last of the route: after the page.
    const Json::Value requests = RequestsOf("/pay/");
    const Json::Value second = requests[requests.size() - 1];
    EXPECT_EQ(second["params"]["type"].asString(), "2");
    // Its value is masked in the log, as every "code" is.
    EXPECT_TRUE(second["params"].isMember("versionCode"));
}

// A reply without a token opens nothing and tells the window the payment failed, once, with a line in the
// log: the game's player is waiting for the payment page.
TEST_F(GameRequestsTest, ThePaymentTokenStaysOneValueOfTheAddressAndAReplyWithoutOneIsAFailure) {
    PaymentWindow window;
    const struct {
        const char* reply;
        int status;        // 0: the service's own
        const char* tail;  // the address's end after "token="; null: nothing opened
        const char* log;   // a part of the warning logged when nothing opened
    } cases[] = {
        {R"({"state":true,"data":{"token":"ab12"}})", 0, "ab12", nullptr},
        {R"({"state":true,"data":{"token":"a&ac=x#y z"}})", 0, "a%26ac%3Dx%23y%20z", nullptr},
        {R"({"state":false})", 0, nullptr, "token为空"},
        {R"({"state":true,"data":{"token":""}})", 0, nullptr, "token为空"},
        {R"({"state":true,"data":{"token":null}})", 0, nullptr, "token为空"},
        {R"({"state":true,"data":{"token":12}})", 0, nullptr, "token为空"},
        {R"({"state":true,"data":"t"})", 0, nullptr, "token为空"},
        {"not json", 0, nullptr, "no JSON"},
        {"<html><body>Internal Server Error</body></html>", 500, nullptr, "no JSON"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.reply);
        ASSERT_TRUE(m_Service->SetMisbehaviour({"/pay/", 0, test.status, test.reply, {}, false}));
        testsupport::LogCapture log;
        const size_t before = window.Addresses().size();
        const int failuresBefore = window.Failures();
        Run(new GetPayTokenThread(&m_Root, Payment(), window.Handle()));
        const std::vector<std::string> addresses = window.Addresses();
        if (test.tail == nullptr) {
            EXPECT_EQ(addresses.size(), before);
            EXPECT_EQ(window.Failures(), failuresBefore + 1) << "the window did not hear of the failure";
            EXPECT_EQ(log.Count(spdlog::level::warn, test.log), 1) << log.Text(spdlog::level::info, "Tolvane");
        } else {
            ASSERT_EQ(addresses.size(), before + 1);
            EXPECT_EQ(addresses.back(),
                      m_Service->BaseUrl() + "/pay/?ac=payment&is_micro=1&token=" + test.tail);
            EXPECT_EQ(window.Failures(), failuresBefore);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// Exit log

TEST_F(GameRequestsTest, TheExitLogSendsItsNineFieldsWithoutCookieOrSignatureAndStoresTheReply) {
    CResponseParams earlier(R"({"state":false,"code":77})");
    m_Login.SetHttpResponse(&earlier);
    RecordingWindow window;
    Run(new CExitLogThread(&m_Root, L"100001", L"Demo Player", L"1.2.3", L"1700000000", L"1700000001",
                           window.Handle()));
    ASSERT_TRUE(window.AwaitCount(1));
    EXPECT_EQ(window.Messages()[0].message, static_cast<UINT>(WM_LOGIN_LOG_SENT));

    const Json::Value request = OnlyRequestOf("/log-site/clientLog");
    EXPECT_EQ(request["method"].asString(), "GET");
    EXPECT_EQ(request["query"].asString(),
              "describe=Exit&logintime=1700000000&operatenum=6&operateresult=true&operatetime=1700000001&"
              "operatetype=11&uid=100001&userid=Demo%20Player&version=1.2.3");
    EXPECT_FALSE(request["headers"].isMember("cookie"));
    // The service took the exit record, and the login facade holds its reply now.
    EXPECT_EQ(m_Login.GetHttpResponse()->code, 0);
    EXPECT_TRUE(CExitLogThread::WaitForPending(std::chrono::milliseconds(0)));
}

TEST_F(GameRequestsTest, TheWaitForTheExitLogEndsWhenItWasSentOrGivenUpOn) {
    RecordingWindow window;
    // Slower than its time-out: the request is given up on, and the wait ends with it.
    ASSERT_TRUE(m_Service->SetMisbehaviour({"/log-site/clientLog", 8000, 0, std::nullopt, {}, false}));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        (new CExitLogThread(&m_Root, L"100001", L"Demo Player", L"1.2.3", L"1", L"2", window.Handle()))
            ->Start(true));
    EXPECT_FALSE(CExitLogThread::WaitForPending(std::chrono::milliseconds(0)));
    EXPECT_TRUE(CExitLogThread::WaitForPending(std::chrono::seconds(7)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(7));
    ASSERT_TRUE(window.AwaitCount(1));
    EXPECT_EQ(window.Messages()[0].message, static_cast<UINT>(WM_REQUEST_FAILED));
}

// ---------------------------------------------------------------------------------------------------------
// Online-point task and pre-registration

TEST_F(GameRequestsTest, TheOnlinePointTaskGoesOutForARealGameOnly) {
    Run(new OnlinePointTaskReportThread(0, &m_Root, nullptr));
    Run(new OnlinePointTaskReportThread(-4, &m_Root, nullptr));
    Run(new OnlinePointTaskReportThread(1004, &m_Root, nullptr));
    const Json::Value request = OnlyRequestOf("pointTask.onlineTask");
    EXPECT_EQ(request["method"].asString(), "GET");
    EXPECT_EQ(ParamNames(request), (Keys{"ac", "ct", "game_id"}));
    EXPECT_EQ(request["params"]["game_id"].asString(), "1004");
    EXPECT_FALSE(request["headers"]["cookie"].asString().empty());
}

TEST_F(GameRequestsTest, APreRegistrationSignsTheAddresssKeysAndHandsTheWholeReplyOn) {
    Run(new CPreRegisterThread(&m_Root, m_Window.Handle(), L"1002"));
    ASSERT_TRUE(m_Window.AwaitCount(1));
    const RecordedMessage message = m_Window.Messages()[0];
    EXPECT_EQ(message.message, static_cast<UINT>(WM_PRE_REGISTER_RESULT));
    EXPECT_EQ(message.wParam, 1002u);
    EXPECT_EQ(message.text, R"({"code":0,"data":{"point":10},"msg":"ok","point":10,"state":true})");

    const Json::Value request = OnlyRequestOf("/activity/");
    EXPECT_EQ(request["method"].asString(), "GET");
    EXPECT_TRUE(request["signature_ok"].asBool());
    EXPECT_EQ(request["target"].asString().rfind("/activity/?ct=activity&ac=pre_register&", 0), 0u)
        << request["target"];
    EXPECT_EQ(ParamNames(request), (Keys{"ac", "ct", "gameid", "sign"}));
    EXPECT_EQ(request["params"]["sign"].asString(),
              Sign({{"gameid", "1002"}, {"ct", "activity"}, {"ac", "pre_register"}}));
}

// A reply the window can read goes to it whole; any other end of the request is the failure the player is
// shown (no reply text), so that the pre-register button comes back.
TEST_F(GameRequestsTest, APreRegistrationReplyReachesTheWindowOrItsFailureDoes) {
    const struct {
        const char* name;
        std::optional<std::string> body;  // the service's reply replaced by this body
        bool cut;                         // the connection breaks before the reply's first byte
        bool readable;                    // the reply goes to the window; else the failure does
    } cases[] = {
        {"accepted", std::string(R"({"state":true,"point":10})"), false, true},
        // The window reads a refusal itself.
        {"refused", std::string(R"({"state":false,"msg":"no"})"), false, true},
        {"no points", std::string(R"({"state":true})"), false, true},
        {"points as text", std::string(R"({"state":true,"point":"10"})"), false, false},
        {"points as a list", std::string(R"({"state":true,"point":[10]})"), false, false},
        {"not JSON", std::string("not json"), false, false},
        {"empty", std::string(), false, false},
        {"broken connection", std::nullopt, true, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        Misbehave("/activity/", 0, test.body, test.cut);
        const size_t before = m_Window.Messages().size();
        Run(new CPreRegisterThread(&m_Root, m_Window.Handle(), L"42"));
        ASSERT_TRUE(m_Window.Flush());
        const std::vector<RecordedMessage> messages = m_Window.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back().message, static_cast<UINT>(WM_PRE_REGISTER_RESULT));
        EXPECT_EQ(messages.back().wParam, 42u);
        if (test.readable) {
            EXPECT_EQ(messages.back().text, *test.body);
        } else {
            EXPECT_EQ(messages.back().lParam, 0);
        }
    }
}

}  // namespace
