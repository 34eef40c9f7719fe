// VeskClient from its start to its end as a person uses it, on an X server of the test's own, against the
// platform service: the guidance window read, the login, the main window with its six tabs, the requests the
// service saw, a page's popup opening the common-tab window, and the end with code 0; and an offered update
// with the update style "ask when newer": the prompt, download and finish windows, and "Later" starting the
// updater (a recording program) at the client's exit.

#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>

#include "tests/e2e/ClientEndToEnd.h"

namespace {

namespace fs = std::filesystem;
using e2e::Client;
using e2e::ClientFolder;

constexpr char kGuidance[] = "CUpdateGuidanceWindow";
constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";
constexpr char kExitBox[] = "CExitMessageBox";
constexpr char kCheckRoute[] = "miniClient.checkUpdateNew";
constexpr char kPackageRoute[] = "/update/*";
constexpr char kInstalledVersion[] = "1.0.0";

using e2e::Eventually;

class ClientEndToEndTest : public e2e::ClientTest {
protected:
    // Logs the demo player in through the login window.
    static void LogIn(Client& client) {
        ASSERT_TRUE(client.AwaitWindow(kLogin));
        ASSERT_FALSE(
            e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
        ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
        ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
    }

    // Closes the main window as a person does: its close button, then "exit" in the exit box it asks with.
    static void CloseMainWindow(Client& client, const char* picture = nullptr) {
        ASSERT_TRUE(client.Click(kMain, "closebtn"));
        ASSERT_TRUE(client.AwaitWindow(kExitBox));
        if (picture) {
            Keep(client, kExitBox, picture);
        }
        ASSERT_TRUE(client.Click(kExitBox, "directoutopt"));
        ASSERT_TRUE(client.Click(kExitBox, "okbtn"));
    }
};

TEST_F(ClientEndToEndTest, FromTheUpdateCheckThroughTheLoginToTheMainWindowAndItsPopupToTheEnd) {
    StartService(kInstalledVersion, false);
    // The check waits a while, so that the guidance window can be read.
    ASSERT_TRUE(m_service->SetMisbehaviour({kCheckRoute, 3000, 0, {}, {}}));
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.AwaitWindow(kGuidance));
    EXPECT_EQ(client.Text(kGuidance, "textTitle"), "Tolvane Update Guide");
    EXPECT_EQ(client.Text(kGuidance, "checkupdatelb"), "Checking for new versions...");
    Keep(client, kGuidance, "client-guidance");

    // The installed version is the latest: the guidance window closes and the login comes.
    LogIn(client);
    ASSERT_TRUE(client.AwaitWindow(kMain));
    std::vector<std::string> tabs;
    ASSERT_TRUE(Eventually([&] {
        tabs.clear();
        for (const e2e::Json& control : client.Controls(kMain)) {
            if (control.value("name", "") == "moption") {
                tabs.push_back(control.value("text", ""));
            }
        }
        return tabs.size() == 6;
    })) << tabs.size()
        << " tabs";
    EXPECT_EQ(tabs,
              (std::vector<std::string>{"Browser", "Client", "Premium", "Coins", "Points", "Lumenrank"}));
    Keep(client, kMain, "client-main");

    // What the service saw: the signed version check, and the game list with the login's cookie header.
    const Json::Value checks = m_service->RequestsOf(kCheckRoute);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]["signature_ok"].asBool());
    Json::Value lists;
    ASSERT_TRUE(Eventually([&] {
        lists = m_service->RequestsOf("exeGame.userGameList");
        return !lists.empty();
    }));
    EXPECT_TRUE(lists[0]["signature_ok"].asBool());
    const std::string cookie = lists[0]["headers"]["cookie"].asString();
    EXPECT_NE(cookie.find("vesk_uid="), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("vesk_session="), std::string::npos) << cookie;

    // A page of the main window, once the site's page is there (the first is a blank one), opens a window
    // for another page: the common-tab window.
    ASSERT_TRUE(Eventually([&] {
        const e2e::Json dump = e2e::Ui(client.Socket(), {"dump", kMain});
        for (const e2e::Json& shown :
             dump.is_object() ? dump.value("pages", e2e::Json::array()) : e2e::Json()) {
            if (shown.value("control", "") == "windowui" && !shown.value("loading", true) &&
                shown.value("address", "").rfind(m_service->BaseUrl(), 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    const std::string popup = "(() => { const a = document.createElement('a'); a.href = '" +
                              m_service->BaseUrl() +
                              "/point/'; a.target = '_blank'; document.body.appendChild(a); a.click(); })()";
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"script", kMain, "windowui", popup}).is_null());
    ASSERT_TRUE(client.AwaitWindow("CommonTabWindow")) << folder.Logs();
    Keep(client, "CommonTabWindow", "client-common-tab");

    // Closing the main window (its close button, "exit" in the exit box) closes the sub-window with it and
    // ends the client.
    CloseMainWindow(client, "client-exit-box");
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(client.TornDown()) << client.Output();
    EXPECT_TRUE(folder.UpdaterCalls().empty());
}

TEST_F(ClientEndToEndTest, AskingStyleShowsPromptDownloadAndFinishAndLaterStartsTheUpdaterAtTheEnd) {
    StartService("1.0.1", false);
    // The package waits a while, so that the download window can be read.
    ASSERT_TRUE(m_service->SetMisbehaviour({kPackageRoute, 4000, 0, {}, {}}));
    ClientFolder folder(m_service->Port());
    // The demo player chose "ask when newer" (1).
    testsupport::WriteBytes(folder.Path() / "Users" / "100001" / "UserSetting.data",
                            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UserSetting>\n"
                            "<UpdateStyle Value=\"1\"/>\n</UserSetting>\n");
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);

    constexpr char kPrompt[] = "CUpdatePromptWindow";
    ASSERT_TRUE(client.AwaitWindow(kPrompt));
    EXPECT_TRUE(client.AwaitText(kPrompt, "showinfolb", "The latest version 1.0.1"));
    EXPECT_EQ(client.Text(kPrompt, "versionlb"), "Current version 1.0.0");
    EXPECT_EQ(client.Text(kPrompt, "updatebtn"), "Update");
    EXPECT_FALSE(client.Text(kPrompt, "okbtn").has_value());
    Keep(client, kPrompt, "client-prompt");
    ASSERT_TRUE(client.Click(kPrompt, "updatebtn"));

    constexpr char kDownload[] = "CKivUpdateWindow";
    ASSERT_TRUE(client.AwaitWindow(kDownload));
    EXPECT_EQ(client.Text(kDownload, "versionlb"), "Current version 1.0.0");
    Keep(client, kDownload, "client-download");

    constexpr char kFinish[] = "CUpdateFinishWindow";
    ASSERT_TRUE(client.AwaitWindow(kFinish));
    EXPECT_EQ(
        client.Text(kFinish, "updateedit"),
        "The new version 1.0.1 download is complete. You need to restart for the changes to take effect "
        "after the installation.");
    EXPECT_EQ(client.Text(kFinish, "immediaterestartbtn"), "Update");
    EXPECT_EQ(client.Text(kFinish, "laterrestartbtn"), "Later");
    Keep(client, kFinish, "client-finish");
    ASSERT_TRUE(client.Click(kFinish, "laterrestartbtn"));
    ASSERT_TRUE(client.AwaitGone(kFinish));
    EXPECT_TRUE(folder.UpdaterCalls().empty()) << "the updater waits for the client's end";

    ASSERT_TRUE(client.AwaitWindow(kMain));
    CloseMainWindow(client);
    EXPECT_EQ(client.Wait(), 0);
    const std::vector<std::string> expected{folder.ExpectedUpdaterCall(kInstalledVersion, "1.0.1")};
    // The updater writes its command line in its own time.
    EXPECT_TRUE(Eventually([&] { return folder.UpdaterCalls() == expected; }));
    EXPECT_EQ(folder.UpdaterCalls(), expected);
    EXPECT_EQ(testsupport::ReadBytes(folder.Package()).size(), 300u * 1024u);
}

}  // namespace
