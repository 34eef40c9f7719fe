// The request path end to end: a request thread built as the client's requests are (signed parameters,
// GET or stepwise form POST, the whole reply read and parsed) against the platform service, reporting to
// a window that runs the message loop. Every request must end in exactly one outcome at its window and
// be freed, whatever the service does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commlib/HttpThreadBase.h"
#include "platform/winapi/CodePage.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/RecordingWindow.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/VeskUtils.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using vesk_test::PlatformServiceProcess;
using vesk_test::ServiceMisbehaviour;

constexpr auto kAwaitLimit = std::chrono::seconds(30);
constexpr char kEchoRoute[] = "client.echo";

// What the window hears. Reply and refusal carry the HTTP status in wParam and the reply text as a heap
// std::string; a failure of the HTTP client carries the kit's error code and its message.
constexpr UINT kReplyMessage = WM_USER + 101;    // the service accepted the request ("state" true)
constexpr UINT kRefusedMessage = WM_USER + 102;  // "state" false, or a reply that is no envelope
constexpr UINT kFailedMessage = WM_USER + 103;   // the HTTP client failed
constexpr UINT kTimeoutMessage = WM_USER + 104;  // TimeoutExit
const std::set<UINT> kTextMessages = {kReplyMessage, kRefusedMessage, kFailedMessage};

enum class Method { kGet, kPost };

// Live request objects of the whole program.
struct LiveCount {
    std::mutex lock;
    std::condition_variable changed;
    int live = 0;
    int postSteps = 0;  // Proceed calls of the last POST

    void Add(int delta) {
        std::lock_guard<std::mutex> guard(lock);
        live += delta;
        changed.notify_all();
    }
    bool AwaitNoneLive() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kAwaitLimit, [&] { return live == 0; });
    }
};
LiveCount g_Requests;

// One signed request to the service, made the way the client's requests are made.
struct RequestSpec {
    std::wstring address;                       // with its fixed query
    std::map<std::string, std::string> query;   // the fixed query's keys: signed, not added again
    std::map<std::string, std::string> params;  // signed and sent (UTF-8)
    Method method = Method::kPost;
    // Sent in place of the signed value: a parameter changed after signing.
    std::map<std::string, std::string> changedAfterSigning;
    bool utf8 = false;
    // Generous unless the case is about the limit: sanitizer builds are slow.
    DWORD timeOut = 20000;
};

class SignedRequest : public CHttpThreadBase {
public:
    SignedRequest(HWND window, RequestSpec request) : m_Window(window), m_Spec(std::move(request)) {
        m_TimeOut = m_Spec.timeOut;
        g_Requests.Add(1);
    }
    ~SignedRequest() override { g_Requests.Add(-1); }

private:
    void Run() override {
        try {
            std::map<std::string, std::string> signedMap = m_Spec.params;
            signedMap.insert(m_Spec.query.begin(), m_Spec.query.end());
            signedMap["clientId"] = VeskConfig::VeskUtils::GetClientId();
            const std::string sign = VeskConfig::VeskUtils::GenerateSignature(signedMap);

            m_HttpClient.SetUseUtf8(m_Spec.utf8);
            for (const auto& [name, value] : signedMap) {
                if (m_Spec.query.count(name) != 0) {
                    continue;
                }
                const auto changed = m_Spec.changedAfterSigning.find(name);
                const std::string& sent =
                    changed != m_Spec.changedAfterSigning.end() ? changed->second : value;
                m_HttpClient.AddParam(winapi::Utf8ToWide(name), winapi::Utf8ToWide(sent), 0);
            }
            m_HttpClient.AddParam(L"sign", winapi::Utf8ToWide(sign), 0);

            if (m_Spec.method == Method::kGet) {
                m_Response = m_HttpClient.RequestGet(m_Spec.address, FALSE);
            } else {
                m_HttpClient.BeginPost(m_Spec.address, FALSE);
                CHttpPostStatW stat;
                int steps = 0;
                while (m_Response == nullptr) {
                    m_HttpClient.Query(stat);
                    m_Response = m_HttpClient.Proceed(1024);
                    ++steps;
                }
                std::lock_guard<std::mutex> guard(g_Requests.lock);
                g_Requests.postSteps = steps;
            }

            std::string reply;
            char buffer[4096];
            while (const DWORD count = m_Response->ReadContent(buffer, sizeof buffer)) {
                reply.append(buffer, count);
            }
            const CResponseParams parsed(reply.c_str());
            PostResult(m_Window, parsed.state ? kReplyMessage : kRefusedMessage, m_Response->GetStatus(),
                       std::make_unique<std::string>(reply));
        } catch (const httpclientexceptionW& e) {
            PostResult(m_Window, kFailedMessage, e.GetErrorCode(), std::make_unique<std::string>(e.what()));
        }
    }

    void TimeoutExit() override { PostMessageW(m_Window, kTimeoutMessage, 0, 0); }

    HWND m_Window;
    RequestSpec m_Spec;
};

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(PlatformServiceProcess::ParseJson(text, value)) << text;
    return value;
}

// A port on 127.0.0.1 that nobody listens on: bound once by the system, then released.
int UnusedPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (probe >= 0) {
        close(probe);
    }
    return port;
}

class RequestPathTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The client id is kept in the user's data folder: this program gets a folder of its own.
        s_DataHome = vesk_test::detail::MakeTempFolder("vesk-requestpath-");
        ASSERT_FALSE(s_DataHome.empty());
        setenv("XDG_DATA_HOME", s_DataHome.c_str(), 1);

        s_Service = new PlatformServiceProcess();
        ASSERT_TRUE(s_Service->Started()) << s_Service->StartError();
        // The client side's settings: the service's address and signing key.
        ASSERT_TRUE(s_Service->WriteClientDeployment(s_DataHome));
        DeploymentSettings::UseFile(winapi::Utf8ToWide(s_DataHome + "Deployment.ini"));
    }

    static void TearDownTestSuite() {
        delete s_Service;
        s_Service = nullptr;
        std::error_code ignored;
        std::filesystem::remove_all(s_DataHome, ignored);
    }

    void SetUp() override {
        ASSERT_NE(s_Service, nullptr);
        ASSERT_TRUE(s_Service->Started());
        ASSERT_TRUE(s_Service->Reset());
    }

    void TearDown() override {
        // Every request is freed, also after a failure of the test.
        EXPECT_TRUE(g_Requests.AwaitNoneLive()) << "request objects still alive";
    }

    static std::wstring Address(const std::string& query = "/?ct=client&ac=echo") {
        return winapi::Utf8ToWide(s_Service->BaseUrl() + query);
    }

    static RequestSpec EchoRequest(Method method, std::map<std::string, std::string> params) {
        RequestSpec request;
        request.address = Address();
        request.query = {{"ct", "client"}, {"ac", "echo"}};
        request.params = std::move(params);
        request.method = method;
        return request;
    }

    static void Start(const RecordingWindow& window, RequestSpec request, bool async = true) {
        EXPECT_TRUE((new SignedRequest(window.Handle(), std::move(request)))->Start(async));
    }

    // The one message the window got once every request is over; fails when it got another number.
    static RecordedMessage OnlyOutcome(RecordingWindow& window) {
        EXPECT_TRUE(g_Requests.AwaitNoneLive());
        EXPECT_TRUE(window.Flush());
        std::vector<RecordedMessage> messages = window.Messages();
        EXPECT_EQ(messages.size(), 1u) << "the request did not end in exactly one outcome";
        return messages.empty() ? RecordedMessage{0, 0, 0, {}} : messages.front();
    }

    static std::string s_DataHome;
    static PlatformServiceProcess* s_Service;
};

std::string RequestPathTest::s_DataHome;
PlatformServiceProcess* RequestPathTest::s_Service = nullptr;

// Requests running at once each get their own reply, once, signed with the one client id.
TEST_F(RequestPathTest, ConcurrentRequestsAreEachAnsweredOnce) {
    constexpr int kRequests = 16;
    RecordingWindow window(kTextMessages);
    for (int i = 0; i < kRequests; ++i) {
        Start(window, EchoRequest(Method::kGet, {{"n", std::to_string(i)}}));
    }
    ASSERT_TRUE(g_Requests.AwaitNoneLive());
    ASSERT_TRUE(window.Flush());
    const std::vector<RecordedMessage> messages = window.Messages();
    ASSERT_EQ(messages.size(), static_cast<size_t>(kRequests));
    std::multiset<std::string> numbers;
    std::set<std::string> ids;
    for (const RecordedMessage& message : messages) {
        ASSERT_EQ(message.message, kReplyMessage) << message.text;
        const Json::Value data = ParseJson(message.text)["data"];
        numbers.insert(data["n"].asString());
        ids.insert(data["clientId"].asString());
    }
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(numbers.count(std::to_string(i)), 1u) << "request " << i;
    }
    ASSERT_EQ(ids.size(), 1u) << "requests sent different client ids";
    EXPECT_EQ(*ids.begin(), VeskConfig::VeskUtils::GetClientId());
    EXPECT_FALSE(ids.begin()->empty());
}

TEST_F(RequestPathTest, ASignedRequestIsAccepted) {
    struct Case {
        Method method;
        bool utf8;
    };
    // The long value makes the form body several 1024-byte steps long.
    const std::map<std::string, std::string> params = {
        {"userId", "7"}, {"name", "\xe5\xbc\xa0\xe4\xb8\x89 x"}, {"note", std::string(3000, 'n')}};
    for (const Case& c : {Case{Method::kGet, false}, Case{Method::kPost, false}, Case{Method::kPost, true}}) {
        SCOPED_TRACE(testing::Message()
                     << (c.method == Method::kGet ? "GET" : "POST") << (c.utf8 ? " utf8" : ""));
        ASSERT_TRUE(s_Service->Reset());
        RequestSpec request = EchoRequest(c.method, params);
        request.utf8 = c.utf8;
        RecordingWindow window(kTextMessages);
        Start(window, request);
        const RecordedMessage outcome = OnlyOutcome(window);
        ASSERT_EQ(outcome.message, kReplyMessage) << outcome.text;
        EXPECT_EQ(outcome.wParam, 200u);
        const Json::Value data = ParseJson(outcome.text)["data"];
        for (const auto& [name, value] : params) {
            EXPECT_EQ(data[name].asString(), value) << name;
        }
        EXPECT_EQ(data["clientId"].asString(), VeskConfig::VeskUtils::GetClientId());

        const Json::Value logged = s_Service->RequestsOf(kEchoRoute);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0]["signature_ok"].asBool());
        EXPECT_EQ(logged[0]["method"].asString(), c.method == Method::kGet ? "GET" : "POST");
        if (c.method == Method::kPost) {
            std::lock_guard<std::mutex> guard(g_Requests.lock);
            EXPECT_GT(g_Requests.postSteps, 3) << "the body did not go out in 1024-byte steps";
        }
    }
}

TEST_F(RequestPathTest, AParameterChangedAfterSigningIsRefused) {
    for (Method method : {Method::kGet, Method::kPost}) {
        SCOPED_TRACE(method == Method::kGet ? "GET" : "POST");
        ASSERT_TRUE(s_Service->Reset());
        RequestSpec request = EchoRequest(method, {{"userId", "7"}, {"gameId", "100"}});
        request.changedAfterSigning = {{"gameId", "101"}};
        RecordingWindow window(kTextMessages);
        Start(window, request);
        const RecordedMessage outcome = OnlyOutcome(window);
        ASSERT_EQ(outcome.message, kRefusedMessage) << outcome.text;
        const CResponseParams reply(outcome.text.c_str());
        EXPECT_FALSE(reply.state);
        EXPECT_EQ(reply.code, 401);

        const Json::Value logged = s_Service->RequestsOf(kEchoRoute);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_FALSE(logged[0]["signature_ok"].asBool());
        EXPECT_EQ(logged[0]["params"]["gameId"].asString(), "101");
    }
}

// Values are encoded by the HTTP client: separators in a value stay in that value.
TEST_F(RequestPathTest, AValueHoldingSeparatorsCannotAddParameters) {
    const std::string crafted = "x&userId=999&admin=1&sign=0";
    for (Method method : {Method::kGet, Method::kPost}) {
        SCOPED_TRACE(method == Method::kGet ? "GET" : "POST");
        ASSERT_TRUE(s_Service->Reset());
        RecordingWindow window(kTextMessages);
        Start(window, EchoRequest(method, {{"userId", "7"}, {"note", crafted}}));
        const RecordedMessage outcome = OnlyOutcome(window);
        ASSERT_EQ(outcome.message, kReplyMessage) << outcome.text;
        const Json::Value data = ParseJson(outcome.text)["data"];
        EXPECT_EQ(data["note"].asString(), crafted);
        EXPECT_EQ(data["userId"].asString(), "7");
        EXPECT_FALSE(data.isMember("admin"));

        const Json::Value logged = s_Service->RequestsOf(kEchoRoute);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_TRUE(logged[0]["signature_ok"].asBool());
        // ct, ac, userId, note, clientId, sign.
        EXPECT_EQ(logged[0]["params"].size(), 6u) << logged[0]["params"].toStyledString();
    }
}

// The service holds its reply far beyond the request's limit and the await limits: only the cancel of
// the given-up client lets the worker end and the object be freed.
TEST_F(RequestPathTest, AnOverrunReportsOneTimeOutAndTheCancelledWorkerEnds) {
    ServiceMisbehaviour slow;
    slow.route = kEchoRoute;
    slow.delayMs = 120000;
    ASSERT_TRUE(s_Service->SetMisbehaviour(slow));
    for (Method method : {Method::kGet, Method::kPost}) {
        SCOPED_TRACE(method == Method::kGet ? "GET" : "POST");
        RequestSpec request = EchoRequest(method, {{"userId", "7"}});
        request.timeOut = 500;
        RecordingWindow window(kTextMessages);
        Start(window, request);
        EXPECT_EQ(OnlyOutcome(window).message, kTimeoutMessage);
    }
}

// Synchronous start: the caller gets control back after the limit, the window hears nothing, and the
// request is cancelled and freed.
TEST_F(RequestPathTest, ASynchronousOverrunReturnsAndTheRequestIsCancelled) {
    ServiceMisbehaviour slow;
    slow.route = kEchoRoute;
    slow.delayMs = 120000;
    ASSERT_TRUE(s_Service->SetMisbehaviour(slow));
    RequestSpec request = EchoRequest(Method::kPost, {{"userId", "7"}});
    request.timeOut = 500;
    RecordingWindow window(kTextMessages);
    const auto start = Clock::now();
    Start(window, request, false);
    EXPECT_GE(Clock::now() - start, milliseconds(500));
    ASSERT_TRUE(g_Requests.AwaitNoneLive());
    ASSERT_TRUE(window.Flush());
    EXPECT_TRUE(window.Messages().empty());
}

TEST_F(RequestPathTest, EachFailureEndsInItsOutcomeOnce) {
    struct Case {
        const char* name;
        std::optional<ServiceMisbehaviour> misbehaviour;
        bool nobodyListens;
        UINT message;
        WPARAM wParam;  // status for replies and refusals, error code for failures
    };
    ServiceMisbehaviour errorStatus;
    errorStatus.route = kEchoRoute;
    errorStatus.status = 500;
    errorStatus.body = R"({"state":false,"code":500,"msg":"internal error"})";
    ServiceMisbehaviour cutBody;
    cutBody.route = kEchoRoute;
    cutBody.cutAfter = 10;
    ServiceMisbehaviour notJson;
    notJson.route = kEchoRoute;
    notJson.notJson = true;
    const Case cases[] = {
        {"refused connection", std::nullopt, true, kFailedMessage, httpkit::kConnectFailed},
        {"error status", errorStatus, false, kRefusedMessage, 500},
        {"cut body", cutBody, false, kFailedMessage, httpkit::kReceiveFailed},
        {"non-JSON body", notJson, false, kRefusedMessage, 200},
    };
    for (const Case& c : cases) {
        for (Method method : {Method::kGet, Method::kPost}) {
            SCOPED_TRACE(testing::Message() << c.name << (method == Method::kGet ? " GET" : " POST"));
            ASSERT_TRUE(s_Service->Reset());
            if (c.misbehaviour) {
                ASSERT_TRUE(s_Service->SetMisbehaviour(*c.misbehaviour));
            }
            RequestSpec request = EchoRequest(method, {{"userId", "7"}});
            if (c.nobodyListens) {
                const int port = UnusedPort();
                ASSERT_NE(port, 0);
                request.address = L"http://127.0.0.1:" + std::to_wstring(port) + L"/?ct=client&ac=echo";
            }
            RecordingWindow window(kTextMessages);
            Start(window, request);
            const RecordedMessage outcome = OnlyOutcome(window);
            EXPECT_EQ(outcome.message, c.message) << outcome.text;
            EXPECT_EQ(outcome.wParam, c.wParam) << outcome.text;
            if (c.message == kRefusedMessage) {
                EXPECT_FALSE(CResponseParams(outcome.text.c_str()).state);
            }
        }
    }
}

}  // namespace
