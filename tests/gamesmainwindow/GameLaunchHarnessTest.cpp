// The launch rules of an installed game as a person meets them (GameLibraryHarness.h): Start asks the service
// for the game's login information, and each refusal shows its box and leaves the game as its rule says,
// started never. A started game is played end to end by tests/e2e (GameLaunchEndToEndTest, and the demo
// session).
//
// The service's data is its demo data with one game listed that its login information then calls taken
// down: a game taken down while the user's list still showed it (the demo data's own taken-down game is
// never listed, so it could not be started).
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/gamesmainwindow/GameLibraryHarness.h"
#include "tests/support/Eventually.h"
#include "utilitylib/VeskDownConfigUtils.h"

#ifndef PLATFORM_DEMO_DATA
#error "PLATFORM_DEMO_DATA (the platform service's demo data) is not defined"
#endif

namespace {

using namespace game_library_test;

constexpr char kBox[] = "CMessageBoxWindow";
constexpr int kTakenDownGame = 1003;

const HarnessUser kTester{"100002", "测试玩家"};  // blocked on the sample game

struct LaunchCase {
    const char* name;  // names the test and its pictures
    HarnessUser user;
    int gameId;
    const char* gameName;  // as My Games lists it; also its folder's name
    int installedVersion;
    bool programOnDisk;
    const char* boxText;
    const char* answer;  // the box's control that answers it
    // Afterwards: the game the panel shows, its button and version; the state of the started game's record,
    // none when the record and the game's folder are gone (and the game left the panel).
    const char* shown;
    const char* button;
    const char* version;
    std::optional<int> recordState;
    // The service's answer to the play request in place of its own, when set; cut short when `playCut`.
    const char* playReply = nullptr;
    bool playCut = false;
};

const LaunchCase kCases[] = {
    // Closed, not confirmed: the game goes whatever the answer, and the panel shows the game after it.
    {"TakenDown", kDemoUser, kTakenDownGame, "Lantern Keep", 91, true,
     "This game has been taken down and can no longer be played. It will be removed from your computer.",
     "closebtn", "Sample Game", "Install", "1.0.0", std::nullopt},
    {"Blocked", kTester, 1004, "Sample Game", 100, true,
     "Your account has been blocked and cannot enter this game.", "okonebtn", "Sample Game", "Start", "1.0.0",
     5},
    {"NewerVersion", kDemoUser, 1001, "Skyward Harbor", 142, true,
     "A new version of this game is available. Please update it first.", "okonebtn", "Skyward Harbor",
     "Update", "1.4.3", 5},
    {"ProgramGone", kDemoUser, 1004, "Sample Game", 100, false,
     "This game has been removed. Please install it again.", "okonebtn", "Sample Game", "Install", "1.0.0",
     -1},
    // No answer to play by: the game stays as it is, to be started again.
    {"ServerBusy", kDemoUser, 1004, "Sample Game", 100, true,
     "The game could not be started. Please try again.", "okonebtn", "Sample Game", "Start", "1.0.0", 5,
     R"({"state":false,"msg":"server busy"})"},
    {"NotLoggedIn", kDemoUser, 1004, "Sample Game", 100, true,
     "The game could not be started. Please try again.", "okonebtn", "Sample Game", "Start", "1.0.0", 5,
     R"({"state":false,"code":401,"msg":"not logged in"})"},
    {"NoReply", kDemoUser, 1004, "Sample Game", 100, true, "The game could not be started. Please try again.",
     "okonebtn", "Sample Game", "Start", "1.0.0", 5, nullptr, true},
};

void PrintTo(const LaunchCase& c, std::ostream* out) {
    *out << c.name;
}

// What the library shows, for a failure's message.
std::string Shown(const UiJson& dump) {
    std::string shown = "games:";
    for (const std::string& name : Texts(dump, "label_game_name")) {
        shown += " \"" + name + "\"";
    }
    for (const char* control : {"detail_name_label", "detail_version_label", "game_btn"}) {
        shown += std::string(", ") + control + ": \"" + TextOf(dump, control) + "\"";
    }
    return shown;
}

// The demo data, with the taken-down game listed as released while its login information says taken down.
vesk_test::PlatformServiceProcess::Options ServiceData() {
    std::ifstream demo(PLATFORM_DEMO_DATA);
    UiJson data = UiJson::parse(demo, nullptr, false);
    for (UiJson& game : data["games"]) {
        if (game.value("game_id", 0) == kTakenDownGame) {
            game["status"] = 2;
            game["play"]["game_status"] = 3;
        }
    }
    const fs::path file = ProgramFolder() / "launch-demo.json";
    testsupport::WriteBytes(file, data.dump(2));
    vesk_test::PlatformServiceProcess::Options options;
    options.dataFile = file.string();
    return options;
}

class GameLaunchHarnessTest : public GameLibraryHarness, public ::testing::WithParamInterface<LaunchCase> {
protected:
    GameLaunchHarnessTest() : GameLibraryHarness(ServiceData()) {}

    fs::path GameFolder() const { return fs::path(m_base.Path()) / "Tolvane" / GetParam().gameName; }

    // The game as an install leaves it: its record in state 5 and its folder, whose program (when on
    // disk) leaves a mark when it is started.
    void Install() {
        const LaunchCase& c = GetParam();
        AllGameConfigInfoModel record;
        record.game_id = c.gameId;
        record.game_name = c.gameName;
        record.user_select_path = m_base.Path() + "/";
        record.game_folder = record.user_select_path + "Tolvane\\" + c.gameName;
        record.local_path = record.game_folder + "\\start-game";
        record.state = 5;
        record.version_code = c.installedVersion;
        testsupport::WriteBytes(GameFolder() / "readme.txt", c.gameName);
        if (c.programOnDisk) {
            testsupport::WriteBytes(GameFolder() / "start-game",
                                    "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n");
            fs::permissions(GameFolder() / "start-game", fs::perms::owner_all, fs::perm_options::add);
        }
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));
    }

    // The logged requests of `route` for the game.
    std::vector<Json::Value> RequestsFor(const std::string& route) {
        std::vector<Json::Value> found;
        for (const Json::Value& entry : m_service.RequestsOf(route)) {
            if (entry["params"]["gameId"].asString() == std::to_string(GetParam().gameId)) {
                found.push_back(entry);
            }
        }
        return found;
    }

    std::vector<std::string> ListOperations() {
        std::vector<std::string> operations;
        for (const Json::Value& entry : RequestsFor("exeGame.updateUserGameList")) {
            EXPECT_TRUE(entry["signature_ok"].asBool());
            operations.push_back(entry["params"]["operation"].asString());
        }
        return operations;
    }
};

TEST_P(GameLaunchHarnessTest, StartShowsTheRulesBoxAndLeavesTheGameAsTheRuleSays) {
    const LaunchCase& c = GetParam();
    Install();
    const std::unique_ptr<ChildProgram> harness = StartHarness(c.user);
    ASSERT_NE(harness, nullptr);

    // The installed game, chosen in My Games, offers Start.
    UiJson dump =
        Await(kWindow, [&](const UiJson& d) { return Contains(Texts(d, "label_game_name"), c.gameName); });
    const std::vector<std::string> names = Texts(dump, "label_game_name");
    const auto listed = std::find(names.begin(), names.end(), c.gameName);
    ASSERT_NE(listed, names.end()) << Shown(dump);
    const std::string item = "ele_game_item#" + std::to_string(listed - names.begin() + 1);
    ASSERT_EQ(VeskUi({"click", kWindow, item}), 0);
    dump = Await(kWindow, [&](const UiJson& d) {
        return TextOf(d, "detail_name_label") == c.gameName && TextOf(d, "game_btn") == "Start";
    });
    ASSERT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);
    if (c.playReply || c.playCut) {
        vesk_test::ServiceMisbehaviour play;
        play.route = "exeGame.play";
        if (c.playReply) {
            play.body = c.playReply;
        }
        if (c.playCut) {
            play.cutAfter = 3;
        }
        ASSERT_TRUE(m_service.SetMisbehaviour(play));
    }
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);

    // The rule's box, a warning.
    const UiJson box = Await(kBox, [](const UiJson& d) { return !Texts(d, "contentthree").empty(); });
    EXPECT_EQ(TextOf(box, "textTitle"), "Note") << box.dump();
    EXPECT_EQ(TextOf(box, "contentthree"), c.boxText) << box.dump();
    Shot(kBox, std::string("game-launch-harness-") + c.name + "-box.png");
    ASSERT_EQ(VeskUi({"click", kBox, c.answer}), 0);

    const std::vector<Json::Value> played = RequestsFor("exeGame.play");
    ASSERT_EQ(played.size(), 1u);
    EXPECT_TRUE(played[0]["signature_ok"].asBool());
    dump = Await(kWindow, [&](const UiJson& d) {
        return TextOf(d, "detail_name_label") == c.shown && TextOf(d, "game_btn") == c.button &&
               Contains(Texts(d, "label_game_name"), c.gameName) == c.recordState.has_value();
    });
    EXPECT_EQ(TextOf(dump, "detail_name_label"), c.shown) << Shown(dump);
    EXPECT_EQ(TextOf(dump, "game_btn"), c.button) << Shown(dump);
    EXPECT_EQ(TextOf(dump, "detail_version_label"), c.version) << Shown(dump);
    EXPECT_EQ(Contains(Texts(dump, "label_game_name"), c.gameName), c.recordState.has_value()) << Shown(dump);
    if (c.recordState) {
        EXPECT_TRUE(ListOperations().empty());
    } else {
        // The service is told the user's list lost the game.
        testsupport::Eventually([&] { return !ListOperations().empty(); }, std::chrono::seconds(15));
        EXPECT_EQ(ListOperations(), std::vector<std::string>{"0"});
    }
    Shot(kWindow, std::string("game-launch-harness-") + c.name + "-after.png");

    // The records file and the game's folder.
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(c.gameId);
    if (c.recordState) {
        EXPECT_EQ(record.game_id, c.gameId);
        EXPECT_EQ(record.state, *c.recordState);
        EXPECT_EQ(record.version_code, c.installedVersion);
        EXPECT_TRUE(fs::exists(GameFolder() / "readme.txt"));
    } else {
        EXPECT_NE(record.game_id, c.gameId);
        EXPECT_FALSE(fs::exists(GameFolder()));
    }
    // Nothing was started.
    EXPECT_FALSE(fs::exists(GameFolder() / "started"));
    for (const Json::Value& report : RequestsFor("exeGame.gameReport")) {
        EXPECT_NE(report["params"]["action"].asString(), "game_open");
    }
    CloseHarness(*harness);
}

INSTANTIATE_TEST_SUITE_P(Rules, GameLaunchHarnessTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LaunchCase>& info) { return info.param.name; });

}  // namespace
