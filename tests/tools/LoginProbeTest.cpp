// login-probe against the platform service: each command prints the message its request brought and
// what the login window would read, and never a secret.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"

namespace {

struct ProbeRun {
    // -1 is kept when popen fails or the probe does not exit normally.
    int exitCode = -1;
    std::string output;
};

class LoginProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Service.Started()) << m_Service.StartError();
        // The probe reads the Deployment.ini written here, which points it at this service.
        ASSERT_TRUE(m_Service.WriteClientDeployment(m_Folder.Path()));
    }
    void TearDown() override {
        // The error_code overload does not throw, so a missing Users folder beside the probe
        // executable is not an error.
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(VESK_LOGIN_PROBE).parent_path() / "Users", ignored);
    }

    ProbeRun Probe(const std::string& arguments) {
        // The shell splits the arguments, so paths must not contain spaces. 2>&1 merges standard
        // error into the output, so the secret checks cover both streams.
        const std::string command = std::string(VESK_LOGIN_PROBE) + " --deployment " + m_Folder.Path() +
                                    "/Deployment.ini " + arguments + " 2>&1";
        ProbeRun run;
        std::FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            return run;
        }
        char buffer[4096];
        size_t count = 0;
        // Output is read until end of file; the exit status is taken only after that, at pclose.
        while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            run.output.append(buffer, count);
        }
        const int status = pclose(pipe);
        // A probe killed by a signal gives -1 rather than a code.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    vesk_test::PlatformServiceProcess m_Service;
    testsupport::TempFolder m_Folder{"/tmp/vesk-probe"};
};

TEST_F(LoginProbeTest, ALoginPrintsItsMessageAndRecordWithoutSecrets) {
    const ProbeRun run = Probe("login demo@vesk.test demo-pass-1");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[login-probe] message: WM_ACCOUNT_LOGIN_READY\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("[login-probe]   uid: 100001\n"), std::string::npos) << run.output;
    // The session cookie must appear as its name and a number in parentheses, while the values
    // listed below must not appear anywhere.
    EXPECT_NE(run.output.find("vesk_session (17)"), std::string::npos) << run.output;
    for (const char* secret : {"demo-pass-1", "d3m0s3ss10n100001", "auth-100001-"}) {
        EXPECT_EQ(run.output.find(secret), std::string::npos) << secret;
    }

    // A wrong password with --mode 1 must still name the small-account message and then print the
    // refusal's state and code.
    const ProbeRun small = Probe("login demo@vesk.test wrong --mode 1");
    EXPECT_NE(small.output.find("message: WM_SMALL_ACCOUNT_LOGIN_READY\n"), std::string::npos)
        << small.output;
    EXPECT_NE(small.output.find("state false, code 400"), std::string::npos) << small.output;
}

TEST_F(LoginProbeTest, EveryCommandNamesItsMessage) {
    const struct {
        std::string arguments;
        std::string message;
    } cases[] = {
        {"captcha", "WM_VERIFY_CODE_READY"},
        {"log 100001 demo@vesk.test", "WM_LOGIN_LOG_SENT"},
        {"token google-token-100001", "WM_THIRD_PARTY_LOGIN_READY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProbeRun run = Probe(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("[login-probe] message: " + c.message + "\n"), std::string::npos)
            << run.output;
        // The third-party token passed on the command line must never be echoed.
        EXPECT_EQ(run.output.find("google-token-100001"), std::string::npos);
    }
    // The loop above already ran one captcha command, so this second run's session id is expected
    // at index 1 of the service's captchas.
    EXPECT_NE(Probe("captcha").output.find(m_Service.Captchas()[1]["session_id"].asString()),
              std::string::npos);
    // An unknown command exits with 2.
    EXPECT_EQ(Probe("nonsense").exitCode, 2);
}

}  // namespace
