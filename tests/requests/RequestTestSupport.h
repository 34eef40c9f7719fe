#pragma once
// What the request tests share: the platform service the client's deployment points at, a demo login whose
// cookie the login facade holds, a root facade with the login and games main facades, and a wait that runs
// the test thread's messages (the games main facade posts its tasks to this thread).

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "login/LoginFacade.h"
#include "platform/winapi/Messages.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/ResultData.h"
#include "utilitylib/ThreadBase.h"

namespace requests_test {

struct DemoAccount {
    const char* loginId;
    const char* password;
    const char* uid;
};
constexpr DemoAccount kDemo = {"demo@vesk.test", "demo-pass-1", "100001"};
constexpr DemoAccount kTester = {"lin.tester", "tester-pass-2", "100002"};

// Runs the messages of this thread until `done` holds or `limit` passed; false then.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// What `window` was told by the requests it started: the window's messages once it heard the first, every
// request worker left its Run (so nothing more can come) and what they posted arrived.
inline std::vector<RecordedMessage> EveryMessage(RecordingWindow& window,
                                                 const char* silence = "the window heard nothing") {
    EXPECT_TRUE(window.AwaitCount(1)) << silence;
    EXPECT_TRUE(CThreadBase::StopDetachedWorkers(30000));
    EXPECT_TRUE(window.Flush());
    return window.Messages();
}

// A port of 127.0.0.1 where nobody listens for as long as the object lives: it is bound (so no other
// program takes it meanwhile) but never listened on, so a connection to it is refused.
class ClosedPort {
public:
    ClosedPort() {
        m_Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Socket < 0 || ::bind(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no port to leave closed";
            return;
        }
        m_Port = ntohs(address.sin_port);
    }
    ~ClosedPort() {
        if (m_Socket >= 0) {
            ::close(m_Socket);
        }
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_Port); }

private:
    int m_Socket = -1;
    int m_Port = 0;
};

class ServiceFixture : public testing::Test {
protected:
    // `dataFile`: the service's demo data; empty for its own.
    void StartService(const std::string& dataFile = "") {
        vesk_test::PlatformServiceProcess::Options options;
        options.dataFile = dataFile;
        m_Service = std::make_unique<vesk_test::PlatformServiceProcess>(options);
        ASSERT_TRUE(m_Service->Started());
        m_Client = std::make_unique<testsupport::TempFolder>("/tmp/vesk-requests");
        ASSERT_TRUE(m_Service->WriteClientDeployment(m_Client->Path()));
        DeploymentSettings::UseFile(
            CCharacterConversion::GetUnicodeFromeUtf8(m_Client->Path() + "/Deployment.ini"));
        m_Root.SetModule(ModuleNumber::kLoginFacade, &m_Login);
        m_Root.SetModule(ModuleNumber::kGamesMainFacade, &m_Games);
    }

    void TearDown() override {
        DeploymentSettings::UseFile(L"");
        m_Service.reset();
    }

    // Logs `account` in at the service and gives the login facade the reply's cookie (or `cookie` instead).
    void LogIn(const DemoAccount& account, const std::string& cookie = "") {
        httplib::Client http = m_Service->MakeClient();
        const auto reply =
            http.Post("/user/?ac=login&micro=1",
                      httplib::Params{{"login_id", account.loginId}, {"login_pwd", account.password}});
        ASSERT_TRUE(reply && reply->status == 200);
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(reply->body, parsed) && parsed["state"].asBool()) << reply->body;
        _RESULTDATA result;
        result.uid = CCharacterConversion::GetUnicodeFromeUtf8(account.uid);
        result.cookies = CCharacterConversion::GetUnicodeFromeUtf8(
            cookie.empty() ? Json::FastWriter().write(parsed["data"]["cookies"]) : cookie);
        m_Login.SetLoginSuccessResult(true, &result);
    }

    // The service forgets earlier misbehaviour and requests, then answers `route` only after `delayMs`, with
    // `body` in place of its reply when given, and with `cut` breaks the connection before the reply's first
    // byte.
    void Misbehave(const std::string& route, int delayMs, const std::optional<std::string>& body, bool cut) {
        ASSERT_TRUE(m_Service->Reset());
        vesk_test::ServiceMisbehaviour misbehaviour;
        misbehaviour.route = route;
        misbehaviour.delayMs = delayMs;
        misbehaviour.body = body;
        if (cut) {
            misbehaviour.cutAfter = 0;
        }
        ASSERT_TRUE(m_Service->SetMisbehaviour(misbehaviour));
    }

    // The client's deployment names `siteUrl` as the web service's main site from now on.
    void UseMainSite(const std::string& siteUrl) {
        vesk_test::DeploymentKeys keys = m_Service->ClientKeys();
        keys.siteUrl = siteUrl;
        ASSERT_TRUE(vesk_test::WriteDeploymentIni(m_Client->Path(), keys));
        DeploymentSettings::UseFile(
            CCharacterConversion::GetUnicodeFromeUtf8(m_Client->Path() + "/Deployment.ini"));
    }

    // The logged requests of `route`.
    Json::Value RequestsOf(const std::string& route) { return m_Service->RequestsOf(route); }

    std::unique_ptr<vesk_test::PlatformServiceProcess> m_Service;
    std::unique_ptr<testsupport::TempFolder> m_Client;
    FakeRootFacade m_Root;
    CLoginFacade m_Login{&m_Root};
    CGamesMainFacade m_Games{&m_Root};
};

}  // namespace requests_test
