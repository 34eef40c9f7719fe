// The game library as a person uses it: the main window in its harness under an X server of the test's,
// against the platform service, driven with the real vesk-ui. My Games opens by itself for a user whose last
// game was a client game; Install asks for the folder, downloads the sample game's package in its parts from
// the service, unpacks it and offers Start; the item menu uninstalls it again. Pictures of each step stay in
// the test's build folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/HarnessTestSupport.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"

namespace {

using messagebox_test::ChildProgram;
using UiJson = nlohmann::json;
namespace fs = std::filesystem;

constexpr char kWindow[] = "CMainWindow";
constexpr char kInstallWindow[] = "ClientGameInstallWnd";
constexpr char kMenu[] = "MenuWnd";

fs::path ProgramFolder() {
    return fs::path(VESK_HARNESS).parent_path();
}

using harness_test::Texts;

std::string TextOf(const UiJson& dump, const std::string& name) {
    const std::vector<std::string> texts = Texts(dump, name);
    return texts.empty() ? std::string() : texts.front();
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool AwaitLine(ChildProgram& program, const std::string& line) {
    for (std::optional<std::string> read = program.ReadLine(); read; read = program.ReadLine()) {
        if (*read == line) {
            return true;
        }
    }
    return false;
}

class GameLibraryHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_display.Display().empty());
        ASSERT_TRUE(m_service.Started());
        ASSERT_TRUE(harness_test::PrepareProgramFolder(VESK_PROGRAM_FOLDER, ProgramFolder(), m_service));
        // The user last played a client game, and installs games under the test's folder.
        testsupport::WriteBytes(
            ProgramFolder() / "ClientConfig.ini",
            "[CLIENT_CONFIG]\nLastGameType=Client\nLastInstallPath=" + m_base.Path() + "/\n");
    }

    UiJson Await(const char* window, const std::function<bool(const UiJson&)>& ready) {
        return m_ui.Await({"dump", window}, ready, std::chrono::seconds(60));
    }
    int VeskUi(const std::vector<std::string>& arguments) { return m_ui.Run(arguments); }
    void Shot(const char* window, const std::string& file) {
        EXPECT_EQ(VeskUi({"shot", window, (fs::path(VESK_PICTURES) / file).string()}), 0) << file;
    }
    bool Requested(const std::string& what) {
        for (const Json::Value& entry : m_service.Requests()) {
            if (entry["route"].asString() == what || entry["path"].asString().find(what) == 0) {
                return true;
            }
        }
        return false;
    }

    testsupport::XvfbServer m_display;
    vesk_test::PlatformServiceProcess m_service;
    testsupport::TempFolder m_folder{"/tmp/vesk-library-harness"};
    testsupport::TempFolder m_base{"/tmp/vesk-library-games"};
    std::string m_socket = m_folder.Path() + "/ui.sock";
    harness_test::VeskUi m_ui{VESK_UI, m_socket};
};

TEST_F(GameLibraryHarnessTest, InstallsTheSampleGameFromTheServiceAndUninstallsItFromItsMenu) {
    // The demo user's login (the service checks its auth cookie).
    ChildProgram harness(VESK_HARNESS,
                         {"--cookie", R"({"vesk_uid":"100001","vesk_auth":"demo-auth-100001"})"},
                         {"VESK_AUTOMATION=" + m_socket, "DISPLAY=" + m_display.Display()});
    ASSERT_TRUE(harness.Started());
    ASSERT_TRUE(AwaitLine(harness, "ready"));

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

    EXPECT_EQ(VeskUi({"click", kWindow, "closebtn"}), 0);
    EXPECT_TRUE(AwaitLine(harness, "closed"));
    EXPECT_EQ(harness.Wait(), std::optional<int>(0));
}

}  // namespace
