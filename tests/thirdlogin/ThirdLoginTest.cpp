// The provider-login helper's steps against the platform service in this process (its HTTPS listener
// with the build's development certificate), the test playing the user's browser; and the program's
// refusals when started without its window or provider.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Messages.h"
#include "tests/support/Eventually.h"
#include "tests/support/SelfSignedServer.h"
#include "thirdlogin/ThirdLogin.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/Logger.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kLimit = 30s;

std::string ProgramFolder() {
    return fs::read_symlink("/proc/self/exe").parent_path().string() + "/";
}

Json::Value ParseJson(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::istringstream stream(text);
    std::string errors;
    Json::parseFromStream(builder, stream, &value, &errors);
    return value;
}

// One platform service with an HTTPS listener presenting `certificate`.
std::unique_ptr<platform_service::PlatformService> StartService(const std::string& certificate,
                                                                const std::string& key) {
    platform_service::PlatformService::Options options;
    options.signingKey = "0123456789abcdef0123456789abcdef";
    std::string error;
    EXPECT_TRUE(platform_service::LoadDemoData(VESK_DEMO_DATA, options.data, error)) << error;
    options.apiPort = 0;
    options.tlsCertFile = certificate;
    options.tlsKeyFile = key;
    auto service = std::make_unique<platform_service::PlatformService>(std::move(options));
    EXPECT_TRUE(service->Start()) << "the service did not start with " << certificate;
    return service;
}

// The helper running on a thread of its own, with what it opened and handed over.
class RunningHelper {
public:
    // `browser`: whether a browser comes up for the page it opens.
    RunningHelper(const std::wstring& provider, const platform_service::PlatformService& service,
                  std::chrono::milliseconds timeout = std::chrono::minutes(5), bool browser = true) {
        thirdlogin::Setup setup;
        setup.loginSiteRoot = L"http://127.0.0.1:" + std::to_wstring(service.Port()) + L"/login-site";
        setup.api.host = "127.0.0.1";
        setup.api.port = service.ApiPort();
        setup.timeout = timeout;
        setup.send = [this](const std::string& body) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Sent.push_back(body);
            return true;
        };
        setup.open = [this, browser](const std::wstring& url) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Opened.push_back(winapi::WideToUtf8(url));
            return browser;
        };
        setup.listening = [this](int port) { m_Port = port; };
        m_Result = std::async(std::launch::async,
                              [provider, setup] { return thirdlogin::RunLogin(provider, setup); });
    }
    ~RunningHelper() {
        if (m_Result.valid() && m_Result.wait_for(0s) != std::future_status::ready) {
            // Ends it the way a cancelled login does, so that no thread outlives the test.
            Local("/?state=" + httplib::detail::encode_query_param(State()));
            m_Result.wait_for(kLimit);
        }
    }

    // The page it opened, once it did.
    std::string Page() {
        EXPECT_TRUE(testsupport::Eventually([this] { return !Opened().empty(); }, kLimit))
            << "the helper opened no page";
        const auto opened = Opened();
        return opened.empty() ? std::string() : opened.front();
    }
    std::string State() {
        const std::string page = Page();
        const auto at = page.find("&state=");
        return at == std::string::npos ? std::string() : page.substr(at + 7);
    }
    std::vector<std::string> Opened() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Opened;
    }
    std::vector<std::string> Sent() {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Sent;
    }
    // A request to the helper's local server as the browser sends it.
    httplib::Result Local(const std::string& target) {
        Page();
        httplib::Client client("127.0.0.1", m_Port);
        client.set_read_timeout(kLimit);
        // As a browser sends it: the library would otherwise undo part of the query's encoding.
        client.set_url_encode(false);
        return client.Get(target.c_str());
    }
    // The browser on the page it opened: the login site answers with a redirect to the helper, which is
    // followed (with `extra` added to the page's query first).
    httplib::Result Browse(const platform_service::PlatformService& service, const std::string& extra = "") {
        const std::string page = Page();
        const std::string prefix = "http://127.0.0.1:" + std::to_string(service.Port());
        EXPECT_EQ(page.rfind(prefix, 0), 0u) << page;
        httplib::Client site("127.0.0.1", service.Port());
        auto redirect = site.Get((page.substr(prefix.size()) + extra).c_str());
        EXPECT_TRUE(redirect && redirect->status == 302) << "the login site did not send the browser back";
        if (!redirect || redirect->status != 302) {
            return redirect;
        }
        // The library hands the Location header over decoded; encoded again, it is what a browser follows.
        // The state is URL-safe, so the last "&state=" is where the token ends.
        const std::string location = redirect->get_header_value("Location");
        const std::string back = "http://127.0.0.1:" + std::to_string(m_Port) + "/?";
        EXPECT_EQ(location.rfind(back, 0), 0u) << "sent back to another place";
        const std::string query = location.substr(std::min(back.size(), location.size()));
        const std::size_t stateAt = query.rfind("&state=");
        if (query.rfind("token=", 0) != 0 || stateAt == std::string::npos) {
            return Local("/?" + query);
        }
        return Local("/?token=" + httplib::detail::encode_query_param(query.substr(6, stateAt - 6)) +
                     query.substr(stateAt));
    }
    // Whether it ended within the limit, with its exit code.
    bool Ended(int* code) {
        if (m_Result.wait_for(kLimit) != std::future_status::ready) {
            return false;
        }
        *code = m_Result.get();
        return true;
    }
    bool StillWaiting() { return m_Result.wait_for(0s) != std::future_status::ready; }

private:
    std::mutex m_Lock;
    std::vector<std::string> m_Opened;
    std::vector<std::string> m_Sent;
    std::atomic<int> m_Port{0};
    std::future<int> m_Result;
};

// Whether `reply` is the page a person reads in the browser when the login ended, or failed: the heading
// says how it went, and it sends the person back to the client.
::testing::AssertionResult IsResultPage(const httplib::Result& reply, bool loggedIn, int status = 200) {
    if (!reply) {
        return ::testing::AssertionFailure() << "no reply";
    }
    const std::string heading = loggedIn ? "<h1>You are logged in</h1>" : "<h1>The login failed</h1>";
    if (reply->status != status || reply->get_header_value("Content-Type").rfind("text/html", 0) != 0 ||
        reply->body.find(heading) == std::string::npos ||
        reply->body.find("Return to the Tolvane client") == std::string::npos) {
        return ::testing::AssertionFailure() << "status " << reply->status << ", "
                                             << reply->get_header_value("Content-Type") << ": " << reply->body;
    }
    return ::testing::AssertionSuccess();
}

class ThirdLoginTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The system store the helper trusts is the build's development CA; nothing goes through a proxy.
        setenv("SSL_CERT_FILE", VESK_DEV_TLS "/ca.pem", 1);
        for (const char* name :
             {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
            unsetenv(name);
        }
        // Every line of the helper reaches the log, so that a secret in any of them would be seen.
        std::ofstream(ProgramFolder() + kLogTraceMarkerName).put('\n');
        fs::remove_all(ProgramFolder() + "log");
    }

    void SetUp() override {
        m_Service = StartService(VESK_DEV_TLS "/server.pem", VESK_DEV_TLS "/server.key");
    }

    std::vector<platform_service::LoggedRequest> Exchanges() const {
        std::vector<platform_service::LoggedRequest> exchanges;
        for (const auto& request : m_Service->Requests()) {
            if (request.route == "user.clientTokenLogin") {
                exchanges.push_back(request);
            }
        }
        return exchanges;
    }

    static std::string LogText() {
        CLogger::get()->flush();
        std::string text;
        if (!fs::exists(ProgramFolder() + "log")) {
            return text;
        }
        for (const auto& entry : fs::directory_iterator(ProgramFolder() + "log")) {
            std::ifstream in(entry.path());
            text += std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    std::unique_ptr<platform_service::PlatformService> m_Service;
};

TEST_F(ThirdLoginTest, AProviderLoginIsExchangedOverHttpsAndHandedOverWhole) {
    struct Case {
        const wchar_t* provider;
        const char* loginId;  // the account the user picks at the provider; empty: its first
        const char* expected;
        std::size_t longerThan;
    };
    const Case cases[] = {
        {L"google", "", "demo@vesk.test", 0},
        {L"discord", "long.reply@vesk.test", "long.reply@vesk.test", 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        m_Service->Reset();
        RunningHelper helper(c.provider, *m_Service);
        const std::string page = helper.Page();
        const std::string state = helper.State();
        EXPECT_GE(state.size(), 22u) << "a state of fewer than 128 bits";
        EXPECT_EQ(state.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                  std::string::npos);
        EXPECT_NE(page.find("/login-site/?micro=1&type=" + winapi::WideToUtf8(c.provider) + "&port="),
                  std::string::npos)
            << page;

        auto reply = helper.Browse(*m_Service, *c.loginId ? std::string("&login_id=") + c.loginId : "");
        EXPECT_TRUE(IsResultPage(reply, true));
        int code = -2;
        ASSERT_TRUE(helper.Ended(&code)) << "the helper went on after its login";
        EXPECT_EQ(code, 0);

        const auto sent = helper.Sent();
        ASSERT_EQ(sent.size(), 1u);
        const Json::Value login = ParseJson(sent[0]);
        EXPECT_TRUE(login["state"].isBool() && login["state"].asBool());
        EXPECT_EQ(login["data"]["login_id"].asString(), c.expected);
        EXPECT_GT(sent[0].size(), c.longerThan);

        // Exactly the token the site issued went over the HTTPS listener, once.
        const auto exchanges = Exchanges();
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].headers.count("host"), 1u);

        const std::string log = LogText();
        EXPECT_EQ(log.find(state), std::string::npos) << "the state reached the log";
        EXPECT_EQ(log.find(login["data"]["auth"].asString()), std::string::npos)
            << "the auth reached the log";
        EXPECT_EQ(log.find("tk+"), std::string::npos) << "the token reached the log";
        EXPECT_EQ(log.find("clientTokenLogin&token"), std::string::npos)
            << "the exchange path reached the log";
        EXPECT_NE(log.find("[ThirdLogin]: Send login info to win"), std::string::npos) << log;
    }
}

TEST_F(ThirdLoginTest, TheIssuedTokenIsUsedUpByTheExchange) {
    RunningHelper helper(L"live", *m_Service);
    EXPECT_TRUE(IsResultPage(helper.Browse(*m_Service), true));
    httplib::Client control("127.0.0.1", m_Service->Port());
    auto tokens = control.Get("/__control/tokens", {{"X-Control-Token", m_Service->ControlToken()}});
    ASSERT_TRUE(tokens);
    const Json::Value list = ParseJson(tokens->body);
    ASSERT_EQ(list.size(), 1u) << tokens->body;
    EXPECT_TRUE(list[0]["used"].asBool());
    const std::string token = list[0]["token"].asString();
    for (const char* special : {"+", "/", "=", "&"}) {
        EXPECT_NE(token.find(special), std::string::npos) << "the token lacks " << special;
    }
    // The service's log masks the token; its length shows the exchange carried it whole.
    const auto exchanges = Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].params.count("token"), 1u);
    EXPECT_EQ(exchanges[0].params.count("state"), 0u)
        << "the token's characters made parameters of their own";
    EXPECT_EQ(exchanges[0].params.size(), 3u) << "ct, ac and token, nothing split off the token";
}

// What reaches the local port before a real answer: refused or failed, the helper keeps waiting, and
// nothing goes to the service for a request without the state.
TEST_F(ThirdLoginTest, RequestsThatAreNotTheLoginAreAnsweredAndTheHelperWaitsOn) {
    RunningHelper helper(L"google", *m_Service);
    const std::string state = httplib::detail::encode_query_param(helper.State());

    struct Case {
        std::string target;
        int status;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"/?token=stolen", 403, "{\"code\":403}"},
        {"/?token=stolen&state=another", 403, "{\"code\":403}"},
        {"/?token=stolen&state=" + state.substr(1), 403, "{\"code\":403}"},
        {"/x?token=stolen&state=" + state, 404, "{\"code\":404}"},
    };
    for (const Case& c : cases) {
        auto reply = helper.Local(c.target);
        ASSERT_TRUE(reply) << c.target;
        EXPECT_EQ(reply->status, c.status) << c.target;
        EXPECT_EQ(reply->body, c.body) << c.target;
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
        EXPECT_TRUE(helper.StillWaiting()) << c.target;
    }
    EXPECT_TRUE(Exchanges().empty()) << "a request without the state reached the service";

    // A reply of the service that is no login reply: 500, the browser's page says the login failed and to
    // try again from the client, and the helper goes on waiting.
    for (const std::string& body : {std::string("{\"state\":\"true\",\"data\":{}}"), std::string("<html>")}) {
        platform_service::Misbehaviour misbehaviour;
        misbehaviour.route = "user.clientTokenLogin";
        misbehaviour.body = body;
        m_Service->SetMisbehaviour(misbehaviour);
        auto reply = helper.Local("/?token=whatever&state=" + state);
        EXPECT_TRUE(IsResultPage(reply, false, 500)) << body;
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->body.find("try again"), std::string::npos) << reply->body;
        EXPECT_FALSE(reply->has_header("EXCEPTION_WHAT"));
        EXPECT_TRUE(helper.StillWaiting());
    }
    m_Service->ClearAllMisbehaviour();
    EXPECT_TRUE(helper.Sent().empty());

    // The user cancelled: the right state, no token.
    EXPECT_TRUE(IsResultPage(helper.Local("/?state=" + state), false));
    int code = -2;
    ASSERT_TRUE(helper.Ended(&code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(helper.Sent().empty());
}

// Exchanges that give no login end the helper and hand nothing over, and the browser's page says the login
// failed: a token the service refuses, and a service whose certificate the system does not trust.
TEST_F(ThirdLoginTest, ARefusedOrUntrustedExchangeHandsNothingOverAndThePageSaysItFailed) {
    {
        RunningHelper helper(L"google", *m_Service);
        auto reply = helper.Local("/?token=" + httplib::detail::encode_query_param("tk+forged/&=") +
                                  "&state=" + httplib::detail::encode_query_param(helper.State()));
        EXPECT_TRUE(IsResultPage(reply, false));
        int code = -2;
        ASSERT_TRUE(helper.Ended(&code));
        EXPECT_TRUE(helper.Sent().empty());
        EXPECT_EQ(Exchanges().size(), 1u);
    }

    const std::string folder = ProgramFolder() + "foreign-tls/";
    fs::create_directories(folder);
    ASSERT_TRUE(testsupport::WriteSelfSignedCertificate(folder + "server.pem", folder + "server.key"));
    auto foreign = StartService(folder + "server.pem", folder + "server.key");
    RunningHelper helper(L"google", *foreign);
    EXPECT_TRUE(IsResultPage(helper.Browse(*foreign), false));
    int code = -2;
    ASSERT_TRUE(helper.Ended(&code));
    EXPECT_TRUE(helper.Sent().empty());
    for (const auto& request : foreign->Requests()) {
        EXPECT_NE(request.route, "user.clientTokenLogin") << "the token went to a server nobody vouches for";
    }
    EXPECT_NE(LogText().find("verify error"), std::string::npos);
}

TEST_F(ThirdLoginTest, NothingComingBackEndsTheHelperAtItsTimeOut) {
    RunningHelper helper(L"google", *m_Service, 200ms);
    int code = -2;
    ASSERT_TRUE(helper.Ended(&code)) << "the time-out did not end the helper";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(helper.Opened().size(), 1u);
    EXPECT_TRUE(helper.Sent().empty());
}

// No browser comes up for the page: nobody can come back, so the helper ends at once and says why.
TEST_F(ThirdLoginTest, APageNoBrowserCouldOpenEndsTheHelperAtOnce) {
    RunningHelper helper(L"google", *m_Service, std::chrono::minutes(5), /*browser=*/false);
    int code = -2;
    ASSERT_TRUE(helper.Ended(&code)) << "the helper went on waiting for a browser that never came";
    EXPECT_EQ(code, thirdlogin::kExitNoBrowser);
    EXPECT_EQ(helper.Opened().size(), 1u);
    EXPECT_TRUE(helper.Sent().empty());
    EXPECT_NE(LogText().find("no web browser could be started"), std::string::npos) << LogText();
}

TEST(ThirdLoginTextsTest, ProxyTextsAndApiAddressesAreReadAsWritten) {
    struct ProxyCase {
        const char* text;
        bool detected;
        const char* host;
        int port;
    };
    const ProxyCase proxies[] = {
        {"http://proxy.test:3128", true, "proxy.test", 3128},
        {"http://proxy.test:8080/", true, "proxy.test", 8080},
        {"localhost:9000", true, "127.0.0.1", 9000},
        {"http://proxy.test", false, "", 0},
        {"http=proxy.test:3128;https=proxy.test:3129", false, "", 0},
        {"socks5://proxy.test:1080", false, "", 0},
    };
    for (const ProxyCase& c : proxies) {
        const thirdlogin::Proxy proxy = thirdlogin::ParseProxyText(c.text);
        EXPECT_EQ(proxy.detected, c.detected) << c.text;
        EXPECT_EQ(proxy.host, c.host) << c.text;
        EXPECT_EQ(proxy.port, c.port) << c.text;
    }

    struct ApiCase {
        const char* url;
        bool valid;
        const char* host;
        int port;
    };
    const ApiCase apis[] = {
        {"https://127.0.0.1:47616", true, "127.0.0.1", 47616},
        {"https://api.vesk.test", true, "api.vesk.test", 443},
        {"https://api.vesk.test/", true, "api.vesk.test", 443},
        {"http://127.0.0.1:47616", false, "", 0},
        {"https://127.0.0.1:0", false, "", 0},
        {"https://127.0.0.1:47616/path", false, "", 0},
        {"https://", false, "", 0},
        {"", false, "", 0},
    };
    for (const ApiCase& c : apis) {
        const auto api = thirdlogin::ParseApiSiteUrl(c.url);
        ASSERT_EQ(api.has_value(), c.valid) << c.url;
        if (api) {
            EXPECT_EQ(api->host, c.host);
            EXPECT_EQ(api->port, c.port);
        }
    }
    EXPECT_NE(thirdlogin::NewState(), thirdlogin::NewState());
}

// The program itself: without a login window of the process that started it, or without a provider, it
// ends with -1 before opening anything.
TEST(ThirdLoginProgramTest, EndsAtOnceWithoutItsWindowOrAProvider) {
    const std::string folder = ProgramFolder();
    const std::string opened = folder + "opened.txt";
    const std::string opener = folder + "record-opener";
    std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << opened << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    fs::remove(opened);
    setenv("VESK_OPENER", opener.c_str(), 1);

    const auto run = [](std::vector<std::string> arguments) {
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    EXPECT_EQ(run({VESK_THIRD_LOGIN, "google"}), 255) << "no window at all";

    // A "VeskLogin" of this process, which did not start the program: the shell in between did.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = L"ThirdLoginTestWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, L"ThirdLoginTestWindow", L"VeskLogin", WS_POPUP, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(run({"/bin/sh", "-c", std::string("'") + VESK_THIRD_LOGIN + "' google; exit $?"}), 255)
        << "a window of another process";
    EXPECT_EQ(run({VESK_THIRD_LOGIN}), 255) << "no provider";
    DestroyWindow(window);
    EXPECT_FALSE(fs::exists(opened)) << "something was opened";
}

}  // namespace
