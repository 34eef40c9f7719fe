// The start-up update check of VeskClient end to end, on an X server of the test's own, against the
// platform service: a check that fails ends the client without a login window; a compulsory newer version
// is downloaded byte for byte and the updater (a recording program) is started once; a broken package or an
// offered version that is no plain number starts nothing. Each window is read and driven with vesk-ui.

#include <gtest/gtest.h>

#include <json/json.h>

#include <memory>
#include <string>

#include "tests/e2e/ClientEndToEnd.h"

namespace {

namespace fs = std::filesystem;
using e2e::Client;
using e2e::ClientFolder;
using vesk_test::ServiceMisbehaviour;

constexpr char kGuidance[] = "CUpdateGuidanceWindow";
constexpr char kLogin[] = "CLoginWindow";
constexpr char kCheckRoute[] = "miniClient.checkUpdateNew";
// The package's route, and its address on the service.
constexpr char kPackageRoute[] = "/update/*";
constexpr char kPackagePath[] = "/update/ZorvUpdate.zip";
constexpr char kInstalledVersion[] = "1.0.0";

class UpdateEndToEndTest : public e2e::ClientTest {
protected:
    // The package as the service serves it.
    std::string ServedPackage() {
        auto client = m_service->MakeClient();
        const auto reply = client.Get(kPackagePath);
        return reply && reply->status == 200 ? reply->body : std::string();
    }

    // A client of `folder` that shows its guidance window; null (a failure recorded) when it did not.
    std::unique_ptr<Client> ClientAtGuidance(const ClientFolder& folder) {
        auto client = std::make_unique<Client>(folder, Display());
        if (!client->Started() || !client->AwaitWindow(kGuidance)) {
            ADD_FAILURE() << "the client did not show " << kGuidance;
            return nullptr;
        }
        return client;
    }

    // The guidance window shows the failure (`text`) with its close button and no login window has come;
    // closing it ends the client with code 0.
    void ExpectFailureShownAndClosingEnds(Client& client, const std::string& picture,
                                          const std::string& text = "Check for updates failed!") {
        ASSERT_TRUE(client.AwaitText(kGuidance, "checkupdatelb", text));
        EXPECT_TRUE(client.Text(kGuidance, "closebtn").has_value()) << "the close button is shown";
        Keep(client, kGuidance, picture);
        for (const std::string& shown : client.ShownWindows()) {
            EXPECT_NE(shown, kLogin);
        }
        ASSERT_TRUE(client.Click(kGuidance, "closebtn"));
        EXPECT_EQ(client.Wait(), 0);
        EXPECT_TRUE(client.TornDown()) << client.Output();
    }
};

TEST_F(UpdateEndToEndTest, AFailingVersionCheckSaysSoAndClosingEndsTheClientWithoutALogin) {
    struct Case {
        const char* what;
        std::optional<ServiceMisbehaviour> misbehaviour;  // none: a site that refuses connections
    };
    const Case cases[] = {
        {"refused", std::nullopt},
        {"empty reply", ServiceMisbehaviour{kCheckRoute, 0, 0, std::string(), {}}},
        // The client gives a request 5000 ms.
        {"past the time-out", ServiceMisbehaviour{kCheckRoute, 8000, 0, {}, {}}},
    };
    StartService("1.0.1", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_service->Reset());
        if (c.misbehaviour) {
            ASSERT_TRUE(m_service->SetMisbehaviour(*c.misbehaviour));
        }
        ClientFolder folder(c.misbehaviour ? m_service->Port() : 1);
        const std::unique_ptr<Client> client = ClientAtGuidance(folder);
        ASSERT_NE(client, nullptr);
        ExpectFailureShownAndClosingEnds(*client, std::string("update-check-failed-") + c.what);
        EXPECT_TRUE(folder.UpdaterCalls().empty());
        EXPECT_FALSE(fs::exists(folder.Package()));
    }
}

TEST_F(UpdateEndToEndTest, ACompulsoryNewerVersionIsDownloadedWholeAndTheUpdaterStartedOnce) {
    StartService("1.0.1", true);
    // The package waits a while, so that the download page can be read and pictured (the client waits 30 s
    // for a reply to begin).
    ASSERT_TRUE(m_service->SetMisbehaviour({kPackageRoute, 4000, 0, {}, {}}));
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.AwaitWindow(kGuidance));
    ASSERT_TRUE(client.AwaitText(kGuidance, "downloadlb", "Downloading new version...1.0.1"));
    EXPECT_FALSE(client.Text(kGuidance, "closebtn").has_value()) << "no close button while downloading";
    Keep(client, kGuidance, "downloading");

    // The updater ends the client once it runs; the recording one does not, so the login comes next.
    ASSERT_TRUE(client.AwaitWindow(kLogin));
    const std::vector<std::string> expected{folder.ExpectedUpdaterCall(kInstalledVersion, "1.0.1")};
    // The updater writes its command line in its own time.
    EXPECT_TRUE(e2e::Eventually([&] { return folder.UpdaterCalls() == expected; }));
    EXPECT_EQ(folder.UpdaterCalls(), expected);
    const std::string package = testsupport::ReadBytes(folder.Package());
    EXPECT_EQ(package.size(), 300u * 1024u);
    EXPECT_TRUE(package == ServedPackage()) << "the package differs from the served one";
    EXPECT_FALSE(fs::exists(folder.Package().string() + ".download"));

    // The check that led there, signed, as the service saw it.
    const Json::Value checks = m_service->RequestsOf(kCheckRoute);
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0]["signature_ok"].asBool());
    EXPECT_EQ(checks[0]["params"]["version"].asString(), kInstalledVersion);

    ASSERT_FALSE(e2e::Ui(client.Socket(), {"close", kLogin}).is_null());
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_EQ(folder.UpdaterCalls().size(), 1u);
}

TEST_F(UpdateEndToEndTest, ABrokenPackageStartsNothingAndSaysTheDownloadFailed) {
    struct Case {
        const char* what;
        ServiceMisbehaviour misbehaviour;
    };
    const Case cases[] = {
        {"short body", {kPackageRoute, 0, 0, {}, std::size_t{1000}}},
        {"404", {kPackageRoute, 0, 404, {}, {}}},
    };
    StartService("1.0.1", true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_service->Reset());
        ASSERT_TRUE(m_service->SetMisbehaviour(c.misbehaviour));
        ClientFolder folder(m_service->Port());
        const std::unique_ptr<Client> client = ClientAtGuidance(folder);
        ASSERT_NE(client, nullptr);
        ExpectFailureShownAndClosingEnds(*client, std::string("download-failed-") + c.what,
                                         "Downloading the new version failed!");
        EXPECT_TRUE(folder.UpdaterCalls().empty());
        EXPECT_FALSE(fs::exists(folder.Package()));
        EXPECT_FALSE(fs::exists(folder.Package().string() + ".download"));
    }
}

TEST_F(UpdateEndToEndTest, AnOfferedVersionThatIsNoPlainNumberStartsNothing) {
    StartService("9.9.9 -UpdateZip x", true);
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.AwaitWindow("CMessageBoxWindow"));
    EXPECT_TRUE(client.AwaitText("CMessageBoxWindow", "contentthree", "Update failed!"));
    Keep(client, "CMessageBoxWindow", "update-failed-box");
    ASSERT_TRUE(client.Click("CMessageBoxWindow", "okonebtn"));
    ASSERT_TRUE(client.AwaitWindow(kLogin));
    EXPECT_TRUE(folder.UpdaterCalls().empty());
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"close", kLogin}).is_null());
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(folder.UpdaterCalls().empty());
}

// The main menu's "Update" shows its window at once, saying that it checks, and then the check's failure when
// the service answers with an error status or not in time: never what the start-up check found.
TEST_F(UpdateEndToEndTest, TheMainMenusUpdateShowsItsCheckAtOnceAndThenTheChecksFailure) {
    constexpr char kMain[] = "CMainWindow";
    constexpr char kPrompt[] = "CUpdatePromptWindow";
    struct Case {
        const char* what;
        ServiceMisbehaviour misbehaviour;
        bool slow;
    };
    const Case cases[] = {
        {"error status", {kCheckRoute, 0, 500, {}, {}}, false},
        // The client gives a request 5000 ms.
        {"past the time-out", {kCheckRoute, 8000, 0, {}, {}}, true},
    };
    // The start-up check finds the installed version the latest.
    StartService(kInstalledVersion, false);
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.AwaitWindow(kLogin)) << folder.Logs();
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
    ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
    ASSERT_TRUE(client.AwaitWindow(kMain)) << folder.Logs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(m_service->SetMisbehaviour(c.misbehaviour));
        ASSERT_TRUE(client.Click(kMain, "mainmenubtn"));
        ASSERT_TRUE(client.AwaitWindow("MenuWnd"));
        ASSERT_TRUE(client.Click("MenuWnd", "checkupdate"));
        ASSERT_TRUE(client.AwaitWindow(kPrompt)) << folder.Logs();
        if (c.slow) {
            EXPECT_EQ(client.Text(kPrompt, "showinfolb").value_or("-"), "Checking for new versions...");
            Keep(client, kPrompt, "menu-update-checking");
        }
        EXPECT_TRUE(client.AwaitText(kPrompt, "showinfolb", "Check for updates failed!"))
            << "it shows \"" << client.Text(kPrompt, "showinfolb").value_or("-") << "\"";
        Keep(client, kPrompt, std::string("menu-update-failed-") + c.what);
        ASSERT_TRUE(client.Click(kPrompt, client.Text(kPrompt, "okbtn") ? "okbtn" : "closebtn"));
        ASSERT_TRUE(client.AwaitGone(kPrompt));
    }
    EXPECT_EQ(m_service->RequestsOf(kCheckRoute).size(), 3u) << "the start-up check and one per click";
    EXPECT_TRUE(folder.UpdaterCalls().empty());
}

}  // namespace

namespace {

// An update a kill stopped left its journal: the client starts the updater, which finishes it, and ends
// before it shows any window or takes the single-instance lock.
TEST_F(UpdateEndToEndTest, AnUnfinishedUpdatesJournalStartsTheUpdaterAndEndsTheClient) {
    StartService("1.0.1", true);
    ClientFolder folder(m_service->Port());
    fs::create_directories(folder.Path() / "tmp");
    testsupport::WriteBytes(folder.Path() / "tmp" / "UpdateJournal",
                            "vesk-update-journal 1\ncopy\n1.0.0\n1.0.1\nend\n");
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(e2e::Eventually([&] { return folder.UpdaterCalls().size() == 1; })) << folder.Logs();
    EXPECT_EQ(folder.UpdaterCalls(), std::vector<std::string>{""});
    EXPECT_TRUE(client.ShownWindows().empty());
    EXPECT_TRUE(m_service->RequestsOf(kCheckRoute).empty()) << "no version check before the update is whole";
}

}  // namespace
