// The sub-account window as a person meets it: login-host with "-SmallAccount", run from this test's folder
// (its program folder, holding the real provider-login helper) against the platform service and its HTTPS
// listener, driven from outside with vesk-ui; a small script stands in for the user's browser.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/login/LoginHostDriver.h"
#include "tests/support/PngPixel.h"
#include "utilitylib/PasswordCrypt.h"

namespace {

using namespace login_host_test;

constexpr char kWindow[] = "CUserSmallNumberWindow";
constexpr char kGamePage[] = "http://127.0.0.1/play/?game=1001";

fs::path ProgramFolder() {
    return fs::path(VESK_SMALL_ACCOUNT_FOLDER);
}

// The User entries under SmallNumber of the main user's file: (UserName, Password, Url).
struct Stored {
    std::string name;
    std::string password;
    std::string url;
};

std::vector<Stored> StoredSubAccounts(const std::string& uid) {
    const std::string text = testsupport::ReadBytes(ProgramFolder() / "Users" / uid / "UserSetting.data");
    std::vector<Stored> users;
    const auto attribute = [](const std::string& element, const std::string& name) {
        const std::string start = name + "=\"";
        const auto at = element.find(start);
        return at == std::string::npos
                   ? std::string()
                   : element.substr(at + start.size(),
                                    element.find('"', at + start.size()) - at - start.size());
    };
    for (auto at = text.find("<User "); at != std::string::npos; at = text.find("<User ", at + 1)) {
        std::string element = text.substr(at, text.find('>', at) - at);
        for (auto amp = element.find("&amp;"); amp != std::string::npos;
             amp = element.find("&amp;", amp + 1)) {
            element.replace(amp, 5, "&");
        }
        users.push_back(
            {attribute(element, "UserName"), attribute(element, "Password"), attribute(element, "Url")});
    }
    return users;
}

class SmallAccountWindowTest : public ProviderHelperTest {
protected:
    SmallAccountWindowTest() : ProviderHelperTest("/tmp/vesk-small-account", ProgramFolder(), VESK_DEV_TLS) {}

    static void SetUpTestSuite() { PrepareFolder(ProgramFolder(), VESK_LOGIN_HOST, VESK_THIRD_LOGIN); }

    void SetUp() override {
        ProviderHelperTest::SetUp();
        std::error_code ignored;
        fs::remove(ProgramFolder() / "foreign-record.txt", ignored);
    }

    void TearDown() override {
        // A test that took the helper away and stopped early puts it back.
        std::error_code ignored;
        if (fs::exists(ProgramFolder() / "VeskThirdLogin.away", ignored)) {
            fs::rename(ProgramFolder() / "VeskThirdLogin.away", ProgramFolder() / "VeskThirdLogin", ignored);
        }
        ProviderHelperTest::TearDown();
    }

    // login-host logged in as `account`, its sub-account window open for kGamePage.
    std::unique_ptr<ChildProgram> OpenWindow(const std::string& account, const std::string& password,
                                             const std::string& uid) {
        auto host = StartHost({"-CanNotAutoLogin", "-SmallAccount", kGamePage});
        LogInOnForm(account, password);
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("result true"));
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("uid " + uid));
        EXPECT_EQ(VeskUi({"wait", kWindow, "--timeout", "30000"}), 0)
            << "the sub-account window did not open";
        return host;
    }

    using LoginHostTest::Dump;
    UiJson Dump() { return LoginHostTest::Dump(kWindow); }
    UiJson AwaitDump(const std::function<bool(const UiJson&)>& ready) {
        return LoginHostTest::AwaitDump(kWindow, ready);
    }
    int Width() { return WidthOf(kWindow); }
    void Click(const std::string& control) { EXPECT_EQ(VeskUi({"click", kWindow, control}), 0) << control; }
    void Bind(const std::string& name, const std::string& password) {
        EXPECT_EQ(VeskUi({"settext", kWindow, "username", name}), 0);
        EXPECT_EQ(VeskUi({"settext", kWindow, "password", password}), 0);
        Click("saveaccounbtn");
    }
    std::size_t LoginRequests() { return m_Service.RequestsOf("/user/").size(); }
};

TEST_F(SmallAccountWindowTest, BindsByPasswordRefusingWhatItMustAndOpensThePageWithoutAnotherLogin) {
    auto host = OpenWindow("demo@vesk.test", "demo-pass-1", "100001");
    UiJson dump = Dump();
    EXPECT_EQ(Width(), 470);
    EXPECT_FALSE(Control(dump, "nousershow").empty());
    EXPECT_TRUE(Control(dump, "smallnumlist").empty());

    Click("newaccountbtn");
    EXPECT_EQ(Width(), 940);

    // The provider's account is the main one: a note says so and nothing is added.
    Click("googlebtn");
    EXPECT_EQ(VeskUi({"wait", "CMessageBoxWindow", "--timeout", "30000"}), 0) << "no note";
    std::string note;
    VeskUi({"dump", "CMessageBoxWindow"}, &note);
    EXPECT_NE(note.find("Account already exists"), std::string::npos) << note;
    EXPECT_EQ(VeskUi({"close", "CMessageBoxWindow"}), 0);
    EXPECT_TRUE(StoredSubAccounts("100001").empty());

    // The checks before any request.
    const std::size_t before = LoginRequests();
    struct Refusal {
        std::string name;
        std::string password;
        std::string field;
        std::string text;
    };
    const Refusal refusals[] = {
        {"", "", "usershow", "Account can not be empty!"},
        {"lin.tester", "", "passwordshow", "Password can not be empty!"},
        {"demo@vesk.test", "demo-pass-1", "usershow", "Account already exists"},
    };
    for (const Refusal& r : refusals) {
        Bind(r.name, r.password);
        dump = Dump();
        EXPECT_EQ(Control(dump, r.field).value("text", ""), r.text) << r.name;
        EXPECT_TRUE(Control(dump, "saveaccounbtn").value("enabled", false)) << r.name;
        Click("username");
    }
    EXPECT_EQ(LoginRequests(), before) << "a refused bind reached the service";

    // A good bind: the item, the file entry with the password encrypted and the site's login address.
    Bind("lin.tester", "tester-pass-2");
    dump = AwaitDump([](const UiJson& d) { return !Control(d, "nicknamebtn", "lin.tester").empty(); });
    ASSERT_FALSE(Control(dump, "nicknamebtn", "lin.tester").empty()) << dump.dump();
    EXPECT_TRUE(Control(dump, "nousershow").empty());
    const auto stored = StoredSubAccounts("100001");
    ASSERT_EQ(stored.size(), 1u) << testsupport::ReadBytes(ProgramFolder() / "Users" / "100001" /
                                                           "UserSetting.data");
    EXPECT_EQ(stored[0].name, "lin.tester");
    EXPECT_EQ(stored[0].url, m_Service.BaseUrl() + "/user/?ac=login&micro=1");
    std::wstring password;
    EXPECT_TRUE(PasswordDecode(std::wstring(stored[0].password.begin(), stored[0].password.end()), password));
    EXPECT_EQ(password, L"tester-pass-2");

    // The same name again is refused from the file.
    Bind("lin.tester", "tester-pass-2");
    EXPECT_EQ(Control(Dump(), "usershow").value("text", ""), "Account already exists");

    // Logged in once since the start: the page opens with it at once.
    const std::size_t logins = LoginRequests();
    Click("nicknamebtn");
    EXPECT_EQ(host->ReadLine(),
              std::optional<std::string>(std::string("account_data ") + kGamePage + " lin.tester"));
    EXPECT_EQ(host->ReadLine(), std::optional<std::string>("closed"));
    EXPECT_EQ(LoginRequests(), logins);
    host->Wait();
}

// The pixels of `rect` (client coordinates) in the window's picture at `path`, row by row.
std::vector<uint32_t> PixelsOf(const std::string& path, const UiJson& rect) {
    std::vector<uint32_t> pixels;
    if (rect.size() != 4) {
        return pixels;
    }
    testsupport::LookAtPng(testsupport::ReadBytes(path), [&](auto pixelAt) {
        for (int y = rect[1].get<int>(); y < rect[3].get<int>(); ++y) {
            for (int x = rect[0].get<int>(); x < rect[2].get<int>(); ++x) {
                pixels.push_back(pixelAt(x, y));
            }
        }
    });
    return pixels;
}

// A bind the service does not answer in time leaves its message under the name; a bind that then goes
// through takes it away with the typed name and password, and the pane looks as it did before either.
TEST_F(SmallAccountWindowTest, ABindAfterAnUnansweredOneLeavesThePaneAsItWas) {
    auto host = OpenWindow("demo@vesk.test", "demo-pass-1", "100001");
    Click("newaccountbtn");
    const UiJson before = Dump();
    const std::string pictureBefore = ProgramFolder() / "bind-pane-before.png";
    ASSERT_EQ(VeskUi({"shot", kWindow, pictureBefore}), 0);

    vesk_test::ServiceMisbehaviour late;
    late.route = "/user/";
    late.delayMs = 8000;
    ASSERT_TRUE(m_Service.SetMisbehaviour(late));
    Bind("lin.tester", "tester-pass-2");
    UiJson dump = AwaitDump([](const UiJson& d) { return !Control(d, "usershow").empty(); });
    EXPECT_EQ(Control(dump, "usershow").value("text", ""), "The server did not answer. Please try again.");
    ASSERT_TRUE(m_Service.ClearMisbehaviour("/user/"));

    Bind("lin.tester", "tester-pass-2");
    dump = AwaitDump([](const UiJson& d) { return !Control(d, "nicknamebtn", "lin.tester").empty(); });
    ASSERT_FALSE(Control(dump, "nicknamebtn", "lin.tester").empty()) << dump.dump();
    EXPECT_TRUE(Control(dump, "usershow").empty()) << Control(dump, "usershow").dump();
    EXPECT_EQ(Control(dump, "username").value("text", "x"), "");
    const std::string pictureAfter = ProgramFolder() / "bind-pane-after.png";
    ASSERT_EQ(VeskUi({"shot", kWindow, pictureAfter}), 0);
    // The pane's texts are where they were and drawn as they were.
    struct Shown {
        const char* name;
        const char* text;
    };
    for (const Shown& shown : {Shown{"", "Login with"}, Shown{"saveaccounbtn", "Bind Account"}}) {
        SCOPED_TRACE(shown.text);
        const UiJson rect = Control(before, shown.name, shown.text).value("rect", UiJson::array());
        EXPECT_EQ(Control(dump, shown.name, shown.text).value("rect", UiJson::array()), rect);
        const std::vector<uint32_t> drawn = PixelsOf(pictureBefore, rect);
        ASSERT_FALSE(drawn.empty());
        EXPECT_TRUE(PixelsOf(pictureAfter, rect) == drawn) << "drawn otherwise than before the binds";
    }
    Click("closebtn");
    EXPECT_EQ(host->ReadLine(), std::optional<std::string>("closed"));
    host->Wait();
}

// Through a provider with the real helper: the user's browser comes back with the token, the helper
// exchanges it over HTTPS and hands the login to this window, which keeps the provider as the login method.
TEST_F(SmallAccountWindowTest, AProviderBindKeepsTheProviderAndTheMainAccountIsRefused) {
    auto host = OpenWindow("lin.tester", "tester-pass-2", "100002");
    Click("newaccountbtn");
    Click("facebookbtn");
    UiJson dump = AwaitDump(
        [](const UiJson& d) { return !Control(d, "nicknamebtn", "social.player@vesk.test").empty(); });
    ASSERT_FALSE(Control(dump, "nicknamebtn", "social.player@vesk.test").empty()) << dump.dump();
    auto stored = StoredSubAccounts("100002");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "social.player@vesk.test");
    EXPECT_EQ(stored[0].url, "facebook");
    EXPECT_EQ(stored[0].password, "");
    const std::string browserPage = AwaitBrowserPage(ProgramFolder(), "<h1>You are logged in</h1>");
    EXPECT_NE(browserPage.find("<h1>You are logged in</h1>"), std::string::npos) << browserPage;

    // While the window waits for its helper, a login reply sent by a process it did not start is not
    // taken: the browser holds back, and another program hands in a login of its own.
    testsupport::WriteBytes(ProgramFolder() / "browser.hold", "");
    Click("googlebtn");
    const std::string pages = AwaitValue<std::string>(
        [] { return testsupport::ReadBytes(ProgramFolder() / "browser-pages.txt"); },
        [](const std::string& text) { return text.find("type=google") != std::string::npos; });
    ASSERT_NE(pages.find("type=google"), std::string::npos) << "the helper opened no page";
    testsupport::WriteBytes(ProgramFolder() / "foreign-login.json",
                            "{\"state\":true,\"code\":0,\"msg\":\"ok\",\"data\":{\"uid\":\"100004\","
                            "\"nid\":\"vk100004\",\"login_id\":\"long.reply@vesk.test\",\"name\":\"x\","
                            "\"user_img\":\"\",\"auth\":\"a\",\"cookies\":{\"vesk_uid\":\"100004\"}}}");
    ChildProgram foreign(
        VESK_THIRD_LOGIN_STAND_IN, {"google"},
        {"VESK_THIRD_LOGIN_REPLY=" + (ProgramFolder() / "foreign-login.json").string(),
         "VESK_THIRD_LOGIN_RECORD=" + (ProgramFolder() / "foreign-record.txt").string(), RuntimeFolder()});
    EXPECT_EQ(foreign.Wait(), std::optional<int>(0));
    EXPECT_EQ(testsupport::ReadBytes(ProgramFolder() / "foreign-record.txt"), "google answer 0\n");
    EXPECT_TRUE(Control(Dump(), "nicknamebtn", "long.reply@vesk.test").empty());
    EXPECT_EQ(StoredSubAccounts("100002").size(), 1u);
    // The user gives up at the provider: the helper ends.
    const std::string page = pages.substr(pages.rfind("http"));
    const std::string port =
        page.substr(page.find("&port=") + 6, page.find("&state=") - page.find("&port=") - 6);
    const std::string state = page.substr(
        page.find("&state=") + 7, page.find_first_of("\n", page.find("&state=")) - page.find("&state=") - 7);
    httplib::Client helper("127.0.0.1", std::stoi(port));
    auto cancelled = helper.Get(("/?state=" + state).c_str());
    ASSERT_TRUE(cancelled);
    EXPECT_NE(cancelled->body.find("<h1>The login failed</h1>"), std::string::npos) << cancelled->body;
    // The window hears that its helper ended without a login, and says so under the account field.
    const char* failed = "The provider login failed. Please try again.";
    dump = AwaitDump([&](const UiJson& d) { return !Control(d, "usershow", failed).empty(); });
    EXPECT_FALSE(Control(dump, "usershow", failed).empty()) << dump.dump();

    // Removing the last sub-account: the list gives way to the empty note, the file loses it.
    EXPECT_EQ(VeskUi({"hover", kWindow, "useramallnumber", "on"}), 0);
    Click("deletebtn");
    dump = Dump();
    EXPECT_FALSE(Control(dump, "nousershow").empty());
    EXPECT_TRUE(Control(dump, "nicknamebtn", "social.player@vesk.test").empty());
    EXPECT_TRUE(StoredSubAccounts("100002").empty());

    std::string closing;
    EXPECT_EQ(VeskUi({"close", kWindow}, &closing), 0) << closing;
    std::string listed;
    VeskUi({"list"}, &listed);
    EXPECT_EQ(host->ReadLine(), std::optional<std::string>("closed")) << listed;
    host->Wait();
}

// The helper cannot be started (it is not in the program folder): the provider button says the bind failed
// under the account field at once, as the login window says a provider login failed, instead of waiting for a
// helper that never ran.
TEST_F(SmallAccountWindowTest, AProviderBindWhoseHelperDoesNotStartSaysSo) {
    auto host = OpenWindow("lin.tester", "tester-pass-2", "100002");
    const fs::path helper = ProgramFolder() / "VeskThirdLogin";
    const fs::path away = ProgramFolder() / "VeskThirdLogin.away";
    fs::rename(helper, away);
    Click("newaccountbtn");
    Click("googlebtn");
    const char* failed = "The provider login failed. Please try again.";
    const UiJson dump = AwaitDump([&](const UiJson& d) { return !Control(d, "usershow", failed).empty(); });
    fs::rename(away, helper);
    EXPECT_FALSE(Control(dump, "usershow", failed).empty()) << dump.dump();
    std::string picture;
    EXPECT_EQ(VeskUi({"shot", kWindow, (ProgramFolder() / "helper-not-started.png").string()}, &picture), 0)
        << picture;
    EXPECT_EQ(testsupport::ReadBytes(ProgramFolder() / "browser-pages.txt"), "");

    // Once the helper is back, the next button starts it: the provider's page opens.
    testsupport::WriteBytes(ProgramFolder() / "browser.hold", "");
    Click("facebookbtn");
    const std::string pages = AwaitValue<std::string>(
        [] { return testsupport::ReadBytes(ProgramFolder() / "browser-pages.txt"); },
        [](const std::string& text) { return text.find("type=facebook") != std::string::npos; });
    EXPECT_NE(pages.find("type=facebook"), std::string::npos) << "the helper opened no page";
    if (pages.find("&state=") != std::string::npos) {
        const std::string page = pages.substr(pages.rfind("http"));
        const auto portAt = page.find("&port=") + 6;
        const auto stateAt = page.find("&state=") + 7;
        httplib::Client running("127.0.0.1", std::stoi(page.substr(portAt, page.find('&', portAt) - portAt)));
        EXPECT_TRUE(running.Get(
            ("/?state=" + page.substr(stateAt, page.find_first_of("&\n", stateAt) - stateAt)).c_str()));
    }

    EXPECT_EQ(VeskUi({"close", kWindow}), 0);
    EXPECT_EQ(host->ReadLine(), std::optional<std::string>("closed"));
    host->Wait();
}

}  // namespace
