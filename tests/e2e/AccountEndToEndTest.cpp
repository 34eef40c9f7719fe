// VeskClient's account side end to end, on an X server of the test's, against the platform service: after
// the login the main window shows the service's greeting, level, unread badge and head picture; a page's
// "vesk_msg_userinfo_update" brings a new name (测试玩家) from the user information request; a page's store
// request opens the purchase page in the home tab; and the close button asks with the exit box, whose
// "exit" ends the client with 0. A pre-registration, in English and in Chinese: refused (the error box, the
// button free again), then taken (the rich box with the game and its points). The windows' pictures stay in
// /tmp (Keep).

#include <gtest/gtest.h>

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/ClientEndToEnd.h"

namespace {

using e2e::Client;
using e2e::ClientFolder;
using e2e::Eventually;
namespace fs = std::filesystem;

constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";
constexpr char kExitBox[] = "CExitMessageBox";

class AccountEndToEndTest : public e2e::ClientTest {
protected:
    static void LogIn(Client& client) {
        ASSERT_TRUE(client.AwaitWindow(kLogin));
        ASSERT_FALSE(
            e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
        ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
        ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
    }

    // The address the home tab's page shows, once it is loaded; empty otherwise.
    static std::string HomeAddress(Client& client) {
        const e2e::Json dump = e2e::Ui(client.Socket(), {"dump", kMain});
        for (const e2e::Json& shown :
             dump.is_object() ? dump.value("pages", e2e::Json::array()) : e2e::Json()) {
            if (shown.value("control", "") == "windowui" && shown.value("shown", false) &&
                !shown.value("loading", true)) {
                return shown.value("address", "");
            }
        }
        return "";
    }

    // Runs a page message of the client's page bridge in the home tab's page.
    static void PageAsks(Client& client, const std::string& request) {
        const std::string script = "window.cefQuery({request: " + request + "})";
        ASSERT_FALSE(e2e::Ui(client.Socket(), {"script", kMain, "windowui", script}).is_null()) << request;
    }
};

TEST_F(AccountEndToEndTest, TheUserIsGreetedWithLevelBadgeAndPictureAndTheExitBoxEndsTheClient) {
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);
    ASSERT_TRUE(client.AwaitWindow(kMain)) << folder.Logs();

    // The service's level and unread count, the greeting and the head picture.
    EXPECT_TRUE(client.AwaitText(kMain, "userlevel", "Lvl. 12"))
        << client.Text(kMain, "userlevel").value_or("-");
    EXPECT_TRUE(client.AwaitText(kMain, "messagelb", "3")) << client.Text(kMain, "messagelb").value_or("-");
    EXPECT_EQ(client.Text(kMain, "textTitle"), "Hi, Demo Player");
    ASSERT_TRUE(Eventually([&] { return !m_service->RequestsOf("/img/avatar/*").empty(); }));
    EXPECT_TRUE(Eventually(
        [&] { return fs::exists(folder.Path() / "Users" / "100001" / "picture" / "userpicture.png"); }));
    const Json::Value levels = m_service->RequestsOf("miniClient.getMyLevel");
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0]["method"].asString(), "POST");
    EXPECT_EQ(levels[0]["params"]["auth"].asString(), "***");
    EXPECT_FALSE(levels[0]["headers"]["cookie"].asString().empty());
    // A picture once the page is there.
    ASSERT_TRUE(Eventually([&] { return HomeAddress(client).rfind(m_service->BaseUrl(), 0) == 0; }));
    Keep(client, kMain, "account-main");

    // The user renamed themselves on the site; a page tells the client, which asks for the user again.
    ASSERT_TRUE(m_service->RenameAccount("demo@vesk.test", "测试玩家"));
    PageAsks(client, R"("vesk_msg_userinfo_update")");
    EXPECT_TRUE(client.AwaitText(kMain, "textTitle", "Hi, 测试玩家"))
        << client.Text(kMain, "textTitle").value_or("-");
    const Json::Value infos = m_service->RequestsOf("user.getInfo");
    ASSERT_FALSE(infos.empty());
    EXPECT_EQ(infos[0]["method"].asString(), "POST");
    EXPECT_EQ(infos[0]["params"]["auth"].asString(), "***");
    EXPECT_FALSE(infos[0]["headers"].isMember("cookie"));
    Keep(client, kMain, "account-main-renamed");

    // A page's store request opens the purchase page in the home tab.
    PageAsks(client, R"(JSON.stringify({type: "to_platform_store", gameId: 5, serverId: "s1"}))");
    std::string address;
    EXPECT_TRUE(Eventually([&] {
        address = HomeAddress(client);
        return address.find("gameId=5&serverId=s1") != std::string::npos;
    })) << address;

    // The close button asks; "exit" ends the client.
    ASSERT_TRUE(client.Click(kMain, "closebtn"));
    ASSERT_TRUE(client.AwaitWindow(kExitBox));
    EXPECT_EQ(client.Text(kExitBox, "optiontitle"), "When closing the main window:");
    Keep(client, kExitBox, "account-exit-box");
    ASSERT_TRUE(client.Click(kExitBox, "directoutopt"));
    ASSERT_TRUE(client.Click(kExitBox, "okbtn"));
    EXPECT_EQ(client.Wait(), 0);
    // The choice was stored.
    const std::string settings =
        testsupport::ReadBytes(folder.Path() / "Users" / "100001" / "UserSetting.data");
    EXPECT_NE(settings.find("<CloseStyle Value=\"1\""), std::string::npos) << settings;
}

// The text of a control of a window of the client listening on `socket`; nullopt when there is none.
std::optional<std::string> TextAt(const std::string& socket, const char* window, const char* control) {
    const e2e::Json dump = e2e::Ui(socket, {"dump", window});
    for (const e2e::Json& entry :
         dump.is_object() ? dump.value("controls", e2e::Json::array()) : e2e::Json()) {
        if (entry.value("name", "") == control) {
            return entry.value("text", "");
        }
    }
    return std::nullopt;
}

// Whether the process has ended (gone, or ended and not yet reaped by its parent).
bool Ended(const std::string& pid) {
    const std::string stat = testsupport::ReadBytes("/proc/" + pid + "/stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && stat.compare(close + 1, 3, " Z ") == 0);
}

TEST_F(AccountEndToEndTest, APagesReloginRestartsAClientThatFindsTheLockFreeAndLogsInByItself) {
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);
    ASSERT_TRUE(client.AwaitWindow(kMain)) << folder.Logs();
    ASSERT_TRUE(Eventually([&] { return HomeAddress(client).rfind(m_service->BaseUrl(), 0) == 0; }));
    const e2e::Json oldAnswer = e2e::Ui(client.Socket(), {"pid"});
    ASSERT_TRUE(oldAnswer.is_object()) << oldAnswer.dump();
    const std::string oldPid = std::to_string(oldAnswer.value("pid", 0));

    PageAsks(client, R"("vesk_msg_relogin")");
    // The old client ends (its output stays open: the new client shares it, so its exit is read from /proc).
    EXPECT_TRUE(Eventually([&] { return Ended(oldPid); }, std::chrono::seconds(90)));

    // The new client logged in by itself (the user's remembered login) and shows its main window. When it
    // started while the old one still listened, it answers on the socket's second name.
    std::string socket;
    std::optional<std::string> level;
    ASSERT_TRUE(Eventually(
        [&] {
            for (const std::string& candidate : {client.Socket() + ".VeskClient", client.Socket()}) {
                level = TextAt(candidate, kMain, "userlevel");
                if (level == "Lvl. 12") {
                    socket = candidate;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(90)))
        << level.value_or("no main window") << folder.Logs();
    const e2e::Json newAnswer = e2e::Ui(socket, {"pid"});
    const std::string newPid = std::to_string(newAnswer.value("pid", 0));
    EXPECT_NE(newPid, oldPid);
    // It found the single-instance lock free: a client that finds it taken runs without the client tab.
    std::vector<std::string> tabs;
    const e2e::Json dump = e2e::Ui(socket, {"dump", kMain});
    for (const e2e::Json& control :
         dump.is_object() ? dump.value("controls", e2e::Json::array()) : e2e::Json()) {
        if (control.value("name", "") == "moption") {
            tabs.push_back(control.value("text", ""));
        }
    }
    EXPECT_EQ(tabs,
              (std::vector<std::string>{"Browser", "Client", "Premium", "Coins", "Points", "Lumenrank"}));

    // It ends as a person ends it.
    ASSERT_FALSE(e2e::Ui(socket, {"click", kMain, "closebtn"}).is_null());
    ASSERT_TRUE(Eventually([&] { return TextAt(socket, kExitBox, "okbtn").has_value(); }));
    ASSERT_FALSE(e2e::Ui(socket, {"click", kExitBox, "directoutopt"}).is_null());
    ASSERT_FALSE(e2e::Ui(socket, {"click", kExitBox, "okbtn"}).is_null());
    EXPECT_TRUE(Eventually([&] { return Ended(newPid); }, std::chrono::seconds(90)));
}

// The main window as `vesk-ui shot` pictures it once the service's greeting, level and unread badge are in:
// no text of it is cut, in each of the seven languages.
TEST_F(AccountEndToEndTest, TheMainWindowShowsEveryTextWholeInEveryLanguage) {
    StartService("1.0.0", false);
    for (const char* code : {"en", "fr", "de", "pt", "cn", "tc", "es"}) {
        SCOPED_TRACE(code);
        ClientFolder folder(m_service->Port());
        testsupport::WriteBytes(folder.Path() / "ClientConfig.ini",
                                std::string("[CLIENT_CONFIG]\nLanguage=") + code + "\n");
        Client client(folder, Display());
        ASSERT_TRUE(client.Started());
        LogIn(client);
        ASSERT_TRUE(client.AwaitWindow(kMain)) << folder.Logs();
        // The service's level 12, in the language's words.
        EXPECT_TRUE(Eventually([&] {
            return client.Text(kMain, "userlevel").value_or("").find("12") != std::string::npos;
        })) << client.Text(kMain, "userlevel").value_or("-");
        EXPECT_TRUE(client.AwaitText(kMain, "messagelb", "3"));
        ASSERT_TRUE(Eventually([&] { return HomeAddress(client).rfind(m_service->BaseUrl(), 0) == 0; }));
        const std::string picture = std::string("/tmp/vesk-e2e-main-whole-") + code + ".png";
        const e2e::Json shot = e2e::Ui(client.Socket(), {"shot", kMain, picture});
        ASSERT_TRUE(shot.is_object());
        EXPECT_EQ(shot.value("cutTexts", -1), 0) << "texts cut in " << picture;
        EXPECT_EQ(shot.value("unknownGlyphs", -1), 0) << "characters without a glyph in " << picture;
        ASSERT_TRUE(client.Click(kMain, "closebtn"));
        ASSERT_TRUE(client.AwaitWindow(kExitBox));
        ASSERT_TRUE(client.Click(kExitBox, "directoutopt"));
        ASSERT_TRUE(client.Click(kExitBox, "okbtn"));
        EXPECT_EQ(client.Wait(), 0);
    }
}

// The language the client runs in, and the texts a person then reads.
struct LanguageCase {
    const char* code;
    const char* greeting;
    const char* level;
    const char* boxTitle;
    const char* failed;
    const char* preRegistered;
};

class AccountLanguageEndToEndTest : public AccountEndToEndTest,
                                    public testing::WithParamInterface<LanguageCase> {};

// A pre-registration the service refuses shows the error box and leaves the button to try again; one it
// takes shows the game and its points, and the button says so. In each language, with the main window's
// greeting, level and badge.
TEST_P(AccountLanguageEndToEndTest, APreRegistrationShowsTheGameAndItsPointsAndTheButtonSaysSo) {
    const LanguageCase& language = GetParam();
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    testsupport::WriteBytes(folder.Path() / "ClientConfig.ini",
                            std::string("[CLIENT_CONFIG]\nLanguage=") + language.code + "\n");
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);
    ASSERT_TRUE(client.AwaitWindow(kMain)) << folder.Logs();
    EXPECT_TRUE(client.AwaitText(kMain, "textTitle", language.greeting))
        << client.Text(kMain, "textTitle").value_or("-");
    EXPECT_TRUE(client.AwaitText(kMain, "userlevel", language.level))
        << client.Text(kMain, "userlevel").value_or("-");
    EXPECT_TRUE(client.AwaitText(kMain, "messagelb", "3"));
    ASSERT_TRUE(Eventually([&] { return HomeAddress(client).rfind(m_service->BaseUrl(), 0) == 0; }));
    Keep(client, kMain, std::string("account-main-") + language.code);

    // The client tab's My Games lists 星河远征, which takes pre-registrations.
    ASSERT_TRUE(client.Click(kMain, "moption#2"));
    ASSERT_TRUE(Eventually([&] {
        for (const e2e::Json& control : client.Controls(kMain)) {
            if (control.value("name", "") == "label_game_name" && control.value("text", "") == "星河远征") {
                return true;
            }
        }
        return false;
    })) << folder.Logs();
    ASSERT_TRUE(client.Click(kMain, "ele_game_item#2"));
    // A game open for pre-registration shows its state's text; its button pre-registers.
    ASSERT_TRUE(client.AwaitText(kMain, "detail_name_label", "星河远征"))
        << client.Text(kMain, "detail_name_label").value_or("-");

    // The service refuses once: the error box, and the button can be pressed again.
    vesk_test::ServiceMisbehaviour refused;
    refused.route = "/activity/";
    refused.body = R"({"state":false,"code":400,"msg":"closed","data":{}})";
    ASSERT_TRUE(m_service->SetMisbehaviour(refused));
    ASSERT_TRUE(client.Click(kMain, "game_btn"));
    constexpr char kBox[] = "CMessageBoxWindow";
    ASSERT_TRUE(client.AwaitWindow(kBox)) << folder.Logs();
    std::string texts;
    for (const e2e::Json& control : client.Controls(kBox)) {
        texts += control.value("text", "") + "|";
    }
    EXPECT_NE(texts.find(language.failed), std::string::npos) << texts;
    Keep(client, kBox, std::string("account-pre-register-failed-") + language.code);
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"close", kBox}).is_null());
    ASSERT_TRUE(client.AwaitGone(kBox));
    bool enabled = false;
    for (const e2e::Json& control : client.Controls(kMain)) {
        enabled = enabled || (control.value("name", "") == "game_btn" && control.value("enabled", false));
    }
    EXPECT_TRUE(enabled);
    ASSERT_TRUE(m_service->ClearMisbehaviour("/activity/"));

    ASSERT_TRUE(client.Click(kMain, "game_btn"));
    constexpr char kRichBox[] = "CRichMessageBoxWindow";
    ASSERT_TRUE(client.AwaitWindow(kRichBox)) << folder.Logs();
    EXPECT_EQ(client.Text(kRichBox, "textTitle"), language.boxTitle);
    Keep(client, kRichBox, std::string("account-pre-register-") + language.code);
    ASSERT_TRUE(client.Click(kRichBox, "okbtn_0"));
    ASSERT_TRUE(client.AwaitGone(kRichBox));
    EXPECT_TRUE(client.AwaitText(kMain, "game_btn", language.preRegistered));
    const Json::Value lists = m_service->RequestsOf("exeGame.updateUserGameList");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists[0]["params"]["gameId"].asString(), "1002");
    Keep(client, kMain, std::string("account-pre-registered-") + language.code);
}

INSTANTIATE_TEST_SUITE_P(
    Languages, AccountLanguageEndToEndTest,
    testing::Values(LanguageCase{"en", "Hi, Demo Player", "Lvl. 12", "Pre-registration",
                                 "Pre-registration failed. Please try again later.", "Pre-registered"},
                    LanguageCase{"cn", "你好, Demo Player", "等级 12", "预约登记", "预约失败，请稍后重试。",
                                 "已预约"}),
    [](const testing::TestParamInfo<LanguageCase>& info) { return std::string(info.param.code); });

}  // namespace
