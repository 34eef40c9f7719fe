// The game library as a person uses it (GameLibraryHarness.h): Install asks for the folder, downloads the
// sample game's package in its parts from the service, unpacks it and offers Start; the item menu uninstalls
// it again. Pictures of each step stay in the test's build folder.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/gamesmainwindow/GameLibraryHarness.h"

namespace {

using namespace game_library_test;

constexpr char kInstallWindow[] = "ClientGameInstallWnd";
constexpr char kMenu[] = "MenuWnd";
constexpr char kBox[] = "CMessageBoxWindow";

using GameLibraryHarnessTest = GameLibraryHarness;

// The loaded page the main window shows (its address, and the control it is shown over); empty while none.
const UiJson* LoadedPage(const UiJson& dump) {
    if (!dump.is_object() || !dump.contains("pages") || !dump.at("pages").is_array()) {
        return nullptr;
    }
    for (const UiJson& page : dump.at("pages")) {
        if (page.value("shown", false) && !page.value("loading", true)) {
            return &page;
        }
    }
    return nullptr;
}

std::string ShownPage(const UiJson& dump) {
    const UiJson* page = LoadedPage(dump);
    return page ? page->value("address", "") : std::string();
}

std::string ShownPageControl(const UiJson& dump) {
    const UiJson* page = LoadedPage(dump);
    return page ? page->value("control", "") : std::string();
}

TEST_F(GameLibraryHarnessTest, InstallsTheSampleGameFromTheServiceAndUninstallsItFromItsMenu) {
    // The demo user's login (the service checks its auth cookie).
    const std::unique_ptr<ChildProgram> harness = StartHarness();
    ASSERT_NE(harness, nullptr);

    // My Games lists the user's games (the taken-down one left out), the first one shown.
    UiJson dump = Await(kWindow, [](const UiJson& d) {
        return Contains(Texts(d, "label_game_name"), "Sample Game") && TextOf(d, "game_btn") == "Install";
    });
    const std::vector<std::string> names = Texts(dump, "label_game_name");
    EXPECT_EQ(names, (std::vector<std::string>{"Skyward Harbor", "星河远征", "Sample Game"})) << dump.dump();
    EXPECT_EQ(TextOf(dump, "detail_name_label"), "Skyward Harbor");
    Shot(kWindow, "game-library-harness-list.png");

    ASSERT_EQ(VeskUi({"click", kWindow, "ele_game_item#3"}), 0);
    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "detail_name_label") == "Sample Game"; });
    ASSERT_EQ(TextOf(dump, "detail_name_label"), "Sample Game");
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);
    dump = Await(kInstallWindow, [](const UiJson& d) { return !Texts(d, "install_btn").empty(); });
    ASSERT_FALSE(Texts(dump, "install_btn").empty()) << "no install window";
    Shot(kInstallWindow, "game-library-harness-install.png");
    ASSERT_EQ(VeskUi({"click", kInstallWindow, "install_btn"}), 0);

    // Downloaded from the service, unpacked, and ready to start.
    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Start"; });
    EXPECT_EQ(TextOf(dump, "game_btn"), "Start") << dump.dump();
    EXPECT_TRUE(Requested("/packages/sample-game/sample-game.zip.001"));
    EXPECT_TRUE(Requested("/packages/sample-game/sample-game.zip.002"));
    EXPECT_TRUE(fs::exists(fs::path(m_base.Path()) / "Tolvane" / "Sample Game" / "veskmanifest.data"));
    // The list's pictures were fetched as soon as it was built (long before a package is in), not only for
    // a game whose page is opened.
    for (const char* game : {"1001", "1002", "1004"}) {
        EXPECT_TRUE(Requested(std::string("/img/games/") + game + "/icon_b")) << game;
    }
    Shot(kWindow, "game-library-harness-installed.png");

    // The settings button opens the item menu; its entry uninstalls the game.
    ASSERT_EQ(VeskUi({"click", kWindow, "unistall_game_btn"}), 0);
    const UiJson menu = Await(kMenu, [](const UiJson& d) { return !Texts(d, "ele_unistall_game").empty(); });
    ASSERT_FALSE(Texts(menu, "ele_unistall_game").empty());
    ASSERT_EQ(VeskUi({"hover", kMenu, "ele_unistall_game", "on"}), 0);
    Shot(kMenu, "game-library-harness-menu.png");
    ASSERT_EQ(VeskUi({"click", kMenu, "ele_unistall_game"}), 0);
    dump =
        Await(kWindow, [](const UiJson& d) { return !Contains(Texts(d, "label_game_name"), "Sample Game"); });
    EXPECT_FALSE(Contains(Texts(dump, "label_game_name"), "Sample Game"));
    EXPECT_FALSE(fs::exists(fs::path(m_base.Path()) / "Tolvane" / "Sample Game" / "veskmanifest.data"));

    // The panel shows the game next to it, and the page under the panel shows that game too.
    EXPECT_EQ(TextOf(dump, "detail_name_label"), "星河远征");
    const std::string nextPage = m_service.BaseUrl() + "/exe/?ac=game&game=1002";
    dump = Await(kWindow, [&](const UiJson& d) { return ShownPage(d) == nextPage; });
    EXPECT_EQ(ShownPage(dump), nextPage) << dump.dump();
    Shot(kWindow, "game-library-harness-uninstalled.png");

    // All Games' Install of the uninstalled game offers it again in My Games, with its own pictures (the
    // picture shows them).
    ASSERT_EQ(VeskUi({"click", kWindow, "allgames_btn"}), 0);
    const std::string allGames = m_service.BaseUrl() + "/exe/";
    dump = Await(kWindow, [&](const UiJson& d) { return ShownPage(d) == allGames; });
    ASSERT_EQ(ShownPage(dump), allGames) << dump.dump();
    ASSERT_EQ(VeskUi({"script", kWindow, ShownPageControl(dump),
                      "window.cefQuery({request: JSON.stringify({type: 'to_client_game_detail', gameId: "
                      "1004})}), 1"}),
              0);
    dump = Await(kWindow, [](const UiJson& d) {
        return TextOf(d, "detail_name_label") == "Sample Game" && TextOf(d, "game_btn") == "Install";
    });
    EXPECT_EQ(TextOf(dump, "detail_name_label"), "Sample Game");
    EXPECT_EQ(TextOf(dump, "game_btn"), "Install");
    Shot(kWindow, "game-library-harness-install-again.png");

    CloseHarness(*harness);
}

// The service's parts list named a wrong MD5 for the sample game's last part: the download fails its check
// and the player keeps it (Cancel). Once the list is right again, Continue completes the install.
TEST_F(GameLibraryHarnessTest, ContinueCompletesADownloadThatFailedItsCheckOnceThePartsListIsRight) {
    const std::string partsList = "/packages/sample-game/parts.json";
    httplib::Client service("127.0.0.1", m_service.Port());
    const httplib::Result listed = service.Get(partsList.c_str());
    ASSERT_TRUE(listed && listed->status == 200) << "the service gave no parts list";
    UiJson list = UiJson::parse(listed->body, nullptr, false);
    ASSERT_TRUE(list.contains("data") && list["data"].size() == 2) << listed->body;
    list["data"][1]["md5"] = std::string(32, '0');
    vesk_test::ServiceMisbehaviour wrongDigest;
    wrongDigest.route = partsList;
    wrongDigest.body = list.dump();
    ASSERT_TRUE(m_service.SetMisbehaviour(wrongDigest));

    const std::unique_ptr<ChildProgram> harness = StartHarness();
    ASSERT_NE(harness, nullptr);
    Await(kWindow, [](const UiJson& d) { return Contains(Texts(d, "label_game_name"), "Sample Game"); });
    ASSERT_EQ(VeskUi({"click", kWindow, "ele_game_item#3"}), 0);
    UiJson dump =
        Await(kWindow, [](const UiJson& d) { return TextOf(d, "detail_name_label") == "Sample Game"; });
    ASSERT_EQ(TextOf(dump, "game_btn"), "Install") << dump.dump();
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);
    Await(kInstallWindow, [](const UiJson& d) { return !Texts(d, "install_btn").empty(); });
    ASSERT_EQ(VeskUi({"click", kInstallWindow, "install_btn"}), 0);

    // The failed check's question; Cancel keeps the download.
    const UiJson box = Await(kBox, [](const UiJson& d) { return !TextOf(d, "contentfour").empty(); });
    ASSERT_NE(TextOf(box, "contentfour").find("could not be downloaded"), std::string::npos) << box.dump();
    Shot(kBox, "game-library-harness-check-failed.png");
    ASSERT_EQ(VeskUi({"click", kBox, "cancletwobtn"}), 0);
    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Continue"; });
    ASSERT_EQ(TextOf(dump, "game_btn"), "Continue") << dump.dump();

    ASSERT_TRUE(m_service.ClearMisbehaviour(partsList));
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);

    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Start"; });
    EXPECT_EQ(TextOf(dump, "game_btn"), "Start") << dump.dump();
    EXPECT_TRUE(fs::exists(fs::path(m_base.Path()) / "Tolvane" / "Sample Game" / "veskmanifest.data"));
    // The item no longer tells of the stopped download.
    const auto noDownloadShown = [](const UiJson& d) {
        const std::vector<std::string> shown = Texts(d, "label_game_download_status");
        return std::all_of(shown.begin(), shown.end(), [](const std::string& text) { return text.empty(); });
    };
    dump = Await(kWindow, noDownloadShown);
    EXPECT_TRUE(noDownloadShown(dump)) << dump.dump();
    Shot(kWindow, "game-library-harness-continued.png");

    CloseHarness(*harness);
}

}  // namespace
