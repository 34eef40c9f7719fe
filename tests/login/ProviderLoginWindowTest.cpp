// The login window's provider buttons with the real provider-login helper: login-host and the helper run
// from this test's folder (their program folder) against the platform service and its HTTPS listener; a
// small script stands in for the user's browser. A provider's account logs in through the user's browser,
// the helper exchanges the site's one-time token over HTTPS and hands the login to the window, and no log
// keeps what would let another log in.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/login/LoginHostDriver.h"
#include "utilitylib/Logger.h"

namespace {

using namespace login_host_test;

fs::path ProgramFolder() {
    return fs::path(VESK_PROVIDER_LOGIN_FOLDER);
}

// Every log the programs of the folder wrote.
std::string Logs() {
    std::string text;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(ProgramFolder() / "log", ignored)) {
        text += testsupport::ReadBytes(entry.path());
    }
    return text;
}

// The children of process `parent` that have ended and were not reaped (`defunct`), or those still running:
// "pid name" each.
std::vector<std::string> ChildrenOf(pid_t parent, bool defunct) {
    std::vector<std::string> children;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc", ignored)) {
        const std::string stat = testsupport::ReadBytes(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        long parentId = 0;
        fields >> state >> parentId;
        if (parentId == parent && (state == 'Z') == defunct) {
            children.push_back(entry.path().filename().string() + " " +
                               stat.substr(stat.find('(') + 1, close - stat.find('(') - 1));
        }
    }
    return children;
}

std::vector<std::string> DefunctChildren(pid_t parent) {
    return ChildrenOf(parent, true);
}

class ProviderLoginWindowTest : public ProviderHelperTest {
protected:
    ProviderLoginWindowTest()
        : ProviderHelperTest("/tmp/vesk-provider-login", ProgramFolder(), VESK_DEV_TLS) {}

    static void SetUpTestSuite() { PrepareFolder(ProgramFolder(), VESK_LOGIN_HOST, VESK_THIRD_LOGIN); }

    // The site's tokens handed out so far: [{"token", "used", ...}].
    UiJson Tokens() {
        auto client = m_Service.MakeClient();
        auto reply = client.Get("/__control/tokens", m_Service.ControlHeaders());
        EXPECT_TRUE(reply && reply->status == 200) << "the service's tokens could not be read";
        return reply ? UiJson::parse(reply->body, nullptr, false) : UiJson::array();
    }
};

TEST_F(ProviderLoginWindowTest, AProviderButtonLogsTheProvidersAccountInThroughTheUsersBrowser) {
    struct Case {
        const char* button;
        const char* pick;  // what the user picks at the provider; empty: its first account
        const char* uid;
        const char* loginId;
    };
    const Case cases[] = {
        {"googlebtn", "", "100001", "demo@vesk.test"},
        // A login reply of more than 4 KiB.
        {"discordbtn", "&login_id=long.reply@vesk.test", "100004", "long.reply@vesk.test"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        Clean();
        // Every line of the programs' logs is written, so that none may hold a secret.
        testsupport::WriteBytes(ProgramFolder() / kLogTraceMarkerName, "");
        ASSERT_TRUE(m_Service.Reset());
        const std::size_t tokensBefore = Tokens().size();
        testsupport::WriteBytes(ProgramFolder() / "browser.pick", c.pick);
        auto host = StartHost({"-CanNotAutoLogin"});
        ASSERT_EQ(VeskUi({"click", "CLoginWindow", c.button}), 0);
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("result true"));
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>(std::string("uid ") + c.uid));
        // The helper answered the browser's return once, well.
        const std::string browserPage = AwaitBrowserPage(ProgramFolder(), "<h1>You are logged in</h1>");
        EXPECT_NE(browserPage.find("<h1>You are logged in</h1>"), std::string::npos) << browserPage;

        // The site was asked to authorize, then exactly its token was exchanged over HTTPS, once.
        const Json::Value requests = m_Service.Requests();
        std::vector<std::string> steps;
        for (const auto& entry : requests) {
            if (entry["path"].asString() == "/login-site/" ||
                entry["route"].asString() == "user.clientTokenLogin") {
                steps.push_back(entry["route"].asString() == "user.clientTokenLogin" ? "exchange"
                                                                                     : "authorize");
            }
        }
        EXPECT_EQ(steps, (std::vector<std::string>{"authorize", "exchange"}));
        const UiJson tokens = Tokens();
        ASSERT_EQ(tokens.size(), tokensBefore + 1) << tokens.dump();
        const UiJson& token = tokens.back();
        EXPECT_TRUE(token.value("used", false)) << "the exchange did not carry the issued token whole";

        // Nothing that would let another log in reached a log: the token, the state, the auth.
        const std::string page = testsupport::ReadBytes(ProgramFolder() / "browser-pages.txt");
        const auto stateAt = page.find("&state=");
        ASSERT_NE(stateAt, std::string::npos) << page;
        const std::string state =
            page.substr(stateAt + 7, page.find_first_of("&\n", stateAt + 7) - stateAt - 7);
        // Every local user reads the browser's command line: it was given a private page, not the state.
        const std::string arguments = testsupport::ReadBytes(ProgramFolder() / "browser-args.txt");
        EXPECT_EQ(arguments.find(state), std::string::npos) << "the state was the browser's argument";
        EXPECT_EQ(arguments.find("state="), std::string::npos) << arguments;
        EXPECT_EQ(arguments.find("port="), std::string::npos) << arguments;
        const std::string logs = Logs();
        EXPECT_NE(logs.find("[ThirdLogin]: Send login info to win"), std::string::npos)
            << "the helper did not hand the login over: " << logs;
        EXPECT_EQ(logs.find(state), std::string::npos) << "the state reached a log";
        EXPECT_EQ(logs.find(token.value("token", "(none)")), std::string::npos)
            << "the token reached a log";
        EXPECT_EQ(logs.find(std::string("auth-") + c.uid + "-"), std::string::npos)
            << "the auth reached a log";
        EXPECT_EQ(host->Wait(), std::optional<int>(0));
    }
}

// A provider login that gives no login: the exchange fails (the service's certificate is not one the system
// trusts), or no browser can be started for the provider's page. The login window says so under the account
// field, the browser's page says the login failed, and the ended helper does not stay behind as a defunct
// child of the client.
TEST_F(ProviderLoginWindowTest, AProviderLoginThatFailsSaysSoAndLeavesNoDefunctHelper) {
    struct Case {
        const char* what;
        std::string environment;
        const char* message;
        const char* page;  // what the browser shows; null: no browser came up
    };
    const Case cases[] = {
        {"untrusted certificate", "SSL_CERT_FILE=" + (ProgramFolder() / "no-such-ca.pem").string(),
         "The provider login failed. Please try again.", "<h1>The login failed</h1>"},
        {"no browser", "VESK_OPENER=" + (ProgramFolder() / "no-such-browser").string(),
         "No web browser could be started.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clean();
        auto host = StartHost({"-CanNotAutoLogin"}, {c.environment});
        ASSERT_EQ(VeskUi({"click", "CLoginWindow", "googlebtn"}), 0);
        const UiJson dump = AwaitDump("CLoginWindow", [](const UiJson& d) {
            return !Control(d, "usererrormsg").empty();
        });
        EXPECT_EQ(Control(dump, "usererrormsg").value("text", ""), c.message) << dump.dump();
        EXPECT_TRUE(Control(dump, "loginbtn").value("enabled", false));
        const std::string page = AwaitBrowserPage(ProgramFolder(), c.page != nullptr ? c.page : "");
        if (c.page != nullptr) {
            EXPECT_NE(page.find(c.page), std::string::npos) << page;
            EXPECT_NE(page.find("Return to the Tolvane client"), std::string::npos) << page;
        } else {
            EXPECT_EQ(page, "");
        }
        const std::vector<std::string> defunct = AwaitValue<std::vector<std::string>>(
            [&] { return DefunctChildren(host->Pid()); },
            [](const std::vector<std::string>& list) { return list.empty(); });
        EXPECT_TRUE(defunct.empty()) << "still defunct: " << defunct.front();
        if (std::string(c.what) == "untrusted certificate") {
            EXPECT_NE(Logs().find("verify error"), std::string::npos) << Logs();
        }
        std::string picture;
        EXPECT_EQ(VeskUi({"shot", "CLoginWindow", (ProgramFolder() / (std::string(c.what) + ".png")).string()},
                         &picture),
                  0)
            << picture;
        EXPECT_EQ(VeskUi({"close", "CLoginWindow"}), 0);
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("result false"));
    }
}

// The user presses a second provider button while the first provider's page is still open in the browser:
// the first helper is ended and reaped, and only the second one waits for the user.
TEST_F(ProviderLoginWindowTest, ASecondProviderButtonEndsTheWaitingHelperAndLeavesNoDefunctOne) {
    // The user stays at the provider, so each helper waits.
    testsupport::WriteBytes(ProgramFolder() / "browser.hold", "");
    auto host = StartHost({"-CanNotAutoLogin"});
    const auto helpers = [&] {
        std::vector<std::string> running;
        for (const std::string& child : ChildrenOf(host->Pid(), false)) {
            if (child.find("VeskThirdLogin") != std::string::npos) {
                running.push_back(child);
            }
        }
        return running;
    };
    const auto pagesHold = [](const char* provider) {
        return AwaitValue<std::string>(
            [] { return testsupport::ReadBytes(ProgramFolder() / "browser-pages.txt"); },
            [provider](const std::string& pages) { return pages.find(provider) != std::string::npos; });
    };
    ASSERT_EQ(VeskUi({"click", "CLoginWindow", "googlebtn"}), 0);
    ASSERT_NE(pagesHold("type=google").find("type=google"), std::string::npos)
        << "the first helper opened no page";
    const std::vector<std::string> first = helpers();
    ASSERT_EQ(first.size(), 1u) << "helpers running: " << first.size();

    ASSERT_EQ(VeskUi({"click", "CLoginWindow", "facebookbtn"}), 0);
    ASSERT_NE(pagesHold("type=facebook").find("type=facebook"), std::string::npos)
        << "the second helper opened no page";
    const std::vector<std::string> second = AwaitValue<std::vector<std::string>>(
        helpers, [&](const std::vector<std::string>& list) { return list.size() == 1 && list != first; });
    EXPECT_EQ(second.size(), 1u) << "helpers running after the second button";
    EXPECT_NE(second, first) << "the first helper still runs: " << first.front();
    const std::vector<std::string> defunct = AwaitValue<std::vector<std::string>>(
        [&] { return DefunctChildren(host->Pid()); },
        [](const std::vector<std::string>& list) { return list.empty(); });
    EXPECT_TRUE(defunct.empty()) << "still defunct: " << defunct.front();
    // The window still awaits the second provider: nothing was shown as failed.
    EXPECT_TRUE(Control(Dump("CLoginWindow"), "usererrormsg").empty());

    // The user gives up at the second provider: that helper ends too.
    const std::string pages = testsupport::ReadBytes(ProgramFolder() / "browser-pages.txt");
    const std::string page = pages.substr(pages.rfind("http"));
    const auto portAt = page.find("&port=") + 6;
    const auto stateAt = page.find("&state=") + 7;
    httplib::Client helper("127.0.0.1", std::stoi(page.substr(portAt, page.find('&', portAt) - portAt)));
    EXPECT_TRUE(helper.Get(
        ("/?state=" + page.substr(stateAt, page.find_first_of("&\n", stateAt) - stateAt)).c_str()));
    EXPECT_TRUE(AwaitValue<std::vector<std::string>>(helpers, [](const std::vector<std::string>& list) {
                    return list.empty();
                }).empty());

    EXPECT_EQ(VeskUi({"close", "CLoginWindow"}), 0);
    EXPECT_EQ(host->ReadLine(), std::optional<std::string>("result false"));
}

}  // namespace
