#pragma once
// Shared by the login library's tests: the platform service with a client deployment that points at it,
// a module tree with the login facade and the log helper, a window on its own thread that records the
// login messages (copying the text of the sent ones while they are handled), request objects whose end
// a test can await, and a look through the log folder for secrets.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DeploymentSettings.h"

namespace login_test {

namespace fs = std::filesystem;

constexpr auto kAwaitLimit = std::chrono::seconds(30);

inline fs::path ProgramFolder() {
    return fs::path(winapi::WideToUtf8(winapi::ProgramFolder()));
}

struct Heard {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::wstring text;  // a sent message's text, copied while it was handled
};

// Records the login messages; WM_VERIFY_CODE_READY's and WM_LOCAL_DATA_LOGIN_READY's texts are copied.
class LoginWindow {
public:
    HWND Handle() const { return m_Window.Handle(); }

    std::vector<Heard> Messages() const {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Messages;
    }
    bool AwaitCount(size_t count) const {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, kAwaitLimit, [&] { return m_Messages.size() >= count; });
    }
    bool Flush() { return m_Window.Flush(); }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Messages.clear();
    }

private:
    void Record(UINT message, WPARAM wParam, LPARAM lParam) {
        Heard heard{message, wParam, lParam, {}};
        if (message == WM_VERIFY_CODE_READY && wParam != 0) {
            heard.text = reinterpret_cast<const wchar_t*>(wParam);
        } else if (message == WM_LOCAL_DATA_LOGIN_READY && lParam != 0) {
            heard.text = reinterpret_cast<const wchar_t*>(lParam);
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Messages.push_back(heard);
        m_Changed.notify_all();
    }

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::vector<Heard> m_Messages;
    testsupport::WindowThread m_Window{
        [this](UINT message, WPARAM wParam, LPARAM lParam) { Record(message, wParam, lParam); }};
};

// Counts request objects alive; a request's end is its object's end.
class Lifetimes {
public:
    void Add(int delta) {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Live += delta;
        m_Changed.notify_all();
    }
    bool AwaitNone() {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, kAwaitLimit, [&] { return m_Live == 0; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    int m_Live = 0;
};

// A request whose end the test can await.
template <typename Request>
class Tracked : public Request {
public:
    template <typename... Args>
    explicit Tracked(Lifetimes& lifetimes, Args&&... args)
        : Request(std::forward<Args>(args)...), m_Lifetimes(lifetimes) {
        m_Lifetimes.Add(1);
    }
    ~Tracked() override { m_Lifetimes.Add(-1); }

private:
    Lifetimes& m_Lifetimes;
};

inline std::vector<UINT> MessageNumbers(const std::vector<Heard>& heard) {
    std::vector<UINT> numbers;
    for (const Heard& item : heard) {
        numbers.push_back(item.message);
    }
    return numbers;
}

// Every file under the program folder's log folder that holds one of the texts, with the text.
inline std::vector<std::string> SecretsInLogs(const std::vector<std::string>& secrets) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(ProgramFolder() / "log", ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_regular_file()) {
            continue;
        }
        const std::string bytes = testsupport::ReadBytes(it->path());
        for (const std::string& secret : secrets) {
            if (!secret.empty() && bytes.find(secret) != std::string::npos) {
                found.push_back(it->path().filename().string() + ": " + secret);
            }
        }
    }
    return found;
}

// The service, a client deployment pointing at it, and the module tree with a fresh login facade.
class ServiceFixture : public ::testing::Test {
protected:
    explicit ServiceFixture(vesk_test::PlatformServiceProcess::Options options = {}) : m_Service(options) {}

    void SetUp() override {
        ASSERT_TRUE(m_Service.Started()) << m_Service.StartError();
        ASSERT_TRUE(m_Service.WriteClientDeployment(m_Deployment.Path()));
        DeploymentSettings::UseFile(winapi::FromNativePath(m_Deployment.Path() + "/Deployment.ini"));
        ASSERT_TRUE(m_LogHelper.Initialize(nullptr));
        m_Root.SetModule(ModuleNumber::kLoginFacade, &m_Facade);
        m_Root.SetModule(ModuleNumber::kLogHelper, &m_LogHelper);
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
        ASSERT_NE(m_Window.Handle(), nullptr);
    }

    void TearDown() override {
        EXPECT_TRUE(m_Requests.AwaitNone());
        DeploymentSettings::UseFile(L"");
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
    }

    vesk_test::PlatformServiceProcess m_Service;
    testsupport::TempFolder m_Deployment{"/tmp/vesk-login-deploy"};
    CLoginFacade m_Facade{nullptr};
    CLogHelper m_LogHelper;
    FakeRootFacade m_Root;
    Lifetimes m_Requests;
    LoginWindow m_Window;
};

}  // namespace login_test
