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
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/gamesmainwindow/GameLibraryHarness.h"
#include "tests/support/Eventually.h"
#include "utilitylib/VeskDownConfigUtils.h"

extern char** environ;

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

// The game as an install leaves it under `base`: its record in state 5 and its folder, whose program (when
// on disk) adds a line to the file "started" each time it is started.
void InstallGame(const std::string& base, int gameId, const char* gameName, int installedVersion,
                 bool programOnDisk) {
    const fs::path folder = fs::path(base) / "Tolvane" / gameName;
    AllGameConfigInfoModel record;
    record.game_id = gameId;
    record.game_name = gameName;
    record.user_select_path = base + "/";
    record.game_folder = record.user_select_path + "Tolvane\\" + gameName;
    record.local_path = record.game_folder + "\\start-game";
    record.state = 5;
    record.version_code = installedVersion;
    testsupport::WriteBytes(folder / "readme.txt", gameName);
    if (programOnDisk) {
        testsupport::WriteBytes(folder / "start-game", "#!/bin/sh\necho >> \"$(dirname \"$0\")/started\"\n");
        fs::permissions(folder / "start-game", fs::perms::owner_all, fs::perm_options::add);
    }
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({record}));
}

// The logged requests of `route` for the game.
std::vector<Json::Value> GameRequests(vesk_test::PlatformServiceProcess& service, const std::string& route,
                                      int gameId) {
    std::vector<Json::Value> found;
    for (const Json::Value& entry : service.RequestsOf(route)) {
        if (entry["params"]["gameId"].asString() == std::to_string(gameId)) {
            found.push_back(entry);
        }
    }
    return found;
}

// The service answers the game's play request only after `delay`.
bool DelayPlayReplies(vesk_test::PlatformServiceProcess& service, std::chrono::milliseconds delay) {
    vesk_test::ServiceMisbehaviour late;
    late.route = "exeGame.play";
    late.delayMs = static_cast<int>(delay.count());
    return service.SetMisbehaviour(late);
}

class GameLaunchHarnessTest : public GameLibraryHarness, public ::testing::WithParamInterface<LaunchCase> {
protected:
    GameLaunchHarnessTest() : GameLibraryHarness(ServiceData()) {}

    fs::path GameFolder() const { return fs::path(m_base.Path()) / "Tolvane" / GetParam().gameName; }

    void Install() {
        const LaunchCase& c = GetParam();
        InstallGame(m_base.Path(), c.gameId, c.gameName, c.installedVersion, c.programOnDisk);
    }

    std::vector<Json::Value> RequestsFor(const std::string& route) {
        return GameRequests(m_service, route, GetParam().gameId);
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
    UiJson dump = ChooseGame(c.gameName, "Start");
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

// The service answers the play request only after the request's time-out: Start shows the failure a busy
// service shows and keeps the game; the late reply starts nothing; the next Start, answered in time, starts
// the game.
class SlowPlayHarnessTest : public GameLibraryHarness {
protected:
    static constexpr int kGame = 1004;
    static constexpr char kName[] = "Sample Game";
    static constexpr auto kLate = std::chrono::seconds(8);

    SlowPlayHarnessTest() : GameLibraryHarness(ServiceData()) {}

    // The lines the game's program wrote: one per start.
    int Starts() const {
        std::ifstream file(fs::path(m_base.Path()) / "Tolvane" / kName / "started");
        int lines = 0;
        for (std::string line; std::getline(file, line);) {
            ++lines;
        }
        return lines;
    }
};

TEST_F(SlowPlayHarnessTest, StartShowsTheFailureWhenThePlayRequestTimesOutAndTheNextStartPlays) {
    InstallGame(m_base.Path(), kGame, kName, 100, true);
    const std::unique_ptr<ChildProgram> harness = StartHarness();
    ASSERT_NE(harness, nullptr);
    UiJson dump = ChooseGame(kName, "Start");
    ASSERT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);

    ASSERT_TRUE(DelayPlayReplies(m_service, kLate));
    const auto clicked = std::chrono::steady_clock::now();
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);

    const UiJson box = Await(kBox, [](const UiJson& d) { return !Texts(d, "contentthree").empty(); });
    EXPECT_EQ(TextOf(box, "contentthree"), "The game could not be started. Please try again.") << box.dump();
    Shot(kBox, "game-launch-harness-SlowPlay-box.png");
    ASSERT_EQ(VeskUi({"click", kBox, "okonebtn"}), 0);
    dump = Await(kWindow, [&](const UiJson& d) { return TextOf(d, "game_btn") == "Start"; });
    EXPECT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGame).state, 5);

    // Until well after the service's late reply, nothing starts.
    const auto quiet = clicked + kLate + std::chrono::seconds(2) - std::chrono::steady_clock::now();
    EXPECT_FALSE(testsupport::Eventually([&] { return Starts() > 0; },
                                         std::chrono::duration_cast<std::chrono::milliseconds>(quiet)))
        << "the late reply started the game";

    ASSERT_TRUE(m_service.ClearMisbehaviour("exeGame.play"));
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);
    EXPECT_TRUE(testsupport::Eventually([&] { return Starts() > 0; }, std::chrono::seconds(30)))
        << "the second Start started nothing";
    EXPECT_EQ(Starts(), 1);
    EXPECT_EQ(GameRequests(m_service, "exeGame.play", kGame).size(), 2u);
    CloseHarness(*harness);
}

// A player who clicks Start again while its play request waits for a slow service: a double click, or three
// impatient clicks while no answer comes in time. One request goes out, one game process starts (the game's
// program keeps running, as a game does, and writes its process id once per start), and at most one failure
// box is shown at a time.
struct ImpatientCase {
    const char* name;
    int replyDelayMs;
    int clicks;
    bool answeredInTime;
};

void PrintTo(const ImpatientCase& c, std::ostream* out) {
    *out << c.name;
}

const ImpatientCase kImpatientCases[] = {
    {"DoubleClickQuickReply", 400, 2, true},
    {"DoubleClickSlowReply", 1500, 2, true},
    {"ThreeClicksNoReplyInTime", 8000, 3, false},
};

class ImpatientStartHarnessTest : public GameLibraryHarness,
                                  public ::testing::WithParamInterface<ImpatientCase> {
protected:
    static constexpr int kGame = 1004;
    static constexpr char kName[] = "Sample Game";

    ImpatientStartHarnessTest() : GameLibraryHarness(ServiceData()) {}

    void TearDown() override { EndGames(); }

    // Holds every start the games' file names that is still a running child of `harness`, by a pidfd: ended
    // through it, a game can never be mistaken for another program given its pid once it was reaped. The
    // pid read from the file names that child only while the child is not reaped, which the pidfd, still
    // running after the parent was read, proves.
    void HoldGames(pid_t harness) {
        for (pid_t pid : Started()) {
            if (m_Games.count(pid) != 0) {
                continue;
            }
            const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) {
                continue;
            }
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            const auto close = line.rfind(')');
            long parent = 0;
            char state = 0;
            if (close != std::string::npos) {
                std::istringstream(line.substr(close + 1)) >> state >> parent;
            }
            pollfd ended{pidfd, POLLIN, 0};
            if (parent == harness && poll(&ended, 1, 0) == 0) {
                m_Games.emplace(pid, pidfd);
            } else {
                ::close(pidfd);
            }
        }
    }

    // Ends the games held, and only those.
    void EndGames() {
        for (const auto& [pid, pidfd] : m_Games) {
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            ::close(pidfd);
        }
        m_Games.clear();
    }

    fs::path GameFolder() const { return fs::path(m_base.Path()) / "Tolvane" / kName; }

    // The game's program as a running game: it stays until it is ended.
    void InstallRunningGame() {
        InstallGame(m_base.Path(), kGame, kName, 100, true);
        testsupport::WriteBytes(GameFolder() / "start-game",
                                "#!/bin/sh\necho $$ >> \"$(dirname \"$0\")/started\"\nexec sleep 600\n");
    }

    // The process ids of the starts so far.
    std::vector<pid_t> Started() const {
        std::vector<pid_t> pids;
        std::ifstream file(GameFolder() / "started");
        for (long pid = 0; file >> pid;) {
            pids.push_back(static_cast<pid_t>(pid));
        }
        return pids;
    }

    int BoxesShown() {
        int boxes = 0;
        for (const UiJson& window : m_ui.Json({"list"}).value("windows", UiJson::array())) {
            boxes += window.value("class", "") == kBox && window.value("visible", false) ? 1 : 0;
        }
        return boxes;
    }

    // The games started by the harness that are held (pid to pidfd).
    std::map<pid_t, int> m_Games;
};

// A pid the games' file names may, once that game has ended and was reaped, be another program's: the
// tear-down ends only the games it holds. Here a process of the test's own stands in for such a program.
TEST_F(ImpatientStartHarnessTest, TheTearDownEndsNoProgramThatTookAnEndedGamesPid) {
    fs::create_directories(GameFolder());
    pid_t other = -1;
    char sleepProgram[] = "sleep";
    char duration[] = "600";
    char* arguments[] = {sleepProgram, duration, nullptr};
    ASSERT_EQ(posix_spawnp(&other, "sleep", nullptr, nullptr, arguments, environ), 0);
    std::ofstream(GameFolder() / "started") << other << "\n";

    const int watched = static_cast<int>(syscall(SYS_pidfd_open, other, 0));
    ASSERT_GE(watched, 0);

    TearDown();

    // A kill, sent before TearDown returned, ends a sleeping process well within the bound.
    pollfd ended{watched, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 3000), 0)
        << "the tear-down ended process " << other << ", which was none of the test's games";
    kill(other, SIGKILL);
    int status = 0;
    waitpid(other, &status, 0);
    close(watched);
}

TEST_P(ImpatientStartHarnessTest, StartIsOneAttemptWhileItsPlayRequestWaits) {
    const ImpatientCase& c = GetParam();
    InstallRunningGame();
    const std::unique_ptr<ChildProgram> harness = StartHarness();
    ASSERT_NE(harness, nullptr);
    UiJson dump = ChooseGame(kName, "Start");
    ASSERT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);

    ASSERT_TRUE(DelayPlayReplies(m_service, std::chrono::milliseconds(c.replyDelayMs)));
    for (int click = 0; click < c.clicks; ++click) {
        // A click on the disabled button is no click: its exit code is not the point.
        VeskUi({"click", kWindow, "game_btn"});
    }

    if (c.answeredInTime) {
        dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Running"; });
        EXPECT_EQ(TextOf(dump, "game_btn"), "Running") << Shown(dump);
        EXPECT_EQ(GameRequests(m_service, "exeGame.play", kGame).size(), 1u);
        EXPECT_TRUE(testsupport::Eventually(
            [&] {
                HoldGames(harness->Pid());
                return !m_Games.empty();
            },
            std::chrono::seconds(30)));
        EXPECT_EQ(Started().size(), 1u) << "starts of the game's program";
        EXPECT_EQ(BoxesShown(), 0);
        Shot(kWindow, std::string("game-launch-harness-") + c.name + ".png");
    } else {
        const UiJson box = Await(kBox, [](const UiJson& d) { return !Texts(d, "contentthree").empty(); });
        EXPECT_EQ(TextOf(box, "contentthree"), "The game could not be started. Please try again.")
            << box.dump();
        EXPECT_EQ(GameRequests(m_service, "exeGame.play", kGame).size(), 1u);
        EXPECT_EQ(BoxesShown(), 1);
        Shot(kBox, std::string("game-launch-harness-") + c.name + "-box.png");
        ASSERT_EQ(VeskUi({"click", kBox, "okonebtn"}), 0);
        dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Start"; });
        EXPECT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);
        EXPECT_EQ(BoxesShown(), 0);
        EXPECT_TRUE(Started().empty());
    }
    // The game ends before the client does, so that closing waits for no game.
    HoldGames(harness->Pid());
    EndGames();
    ASSERT_TRUE(m_service.ClearMisbehaviour("exeGame.play"));
    CloseHarness(*harness);
}

INSTANTIATE_TEST_SUITE_P(SlowService, ImpatientStartHarnessTest, ::testing::ValuesIn(kImpatientCases),
                         [](const ::testing::TestParamInfo<ImpatientCase>& info) { return info.param.name; });

bool Enabled(const UiJson& dump, const std::string& name) {
    for (const UiJson& control : dump.value("controls", UiJson::array())) {
        if (control.value("name", "") == name) {
            return control.value("enabled", false);
        }
    }
    return false;
}

// Start on the sample game while the service is slow, then the player picks another game: the sample game
// starts when its answer comes, and the panel on show keeps the other game as it was; the sample game shows
// it runs when it is picked again.
TEST_F(ImpatientStartHarnessTest, AnAnswerThatComesWhileAnotherGameIsShownLeavesThatGamesPanel) {
    InstallRunningGame();
    const std::unique_ptr<ChildProgram> harness = StartHarness();
    ASSERT_NE(harness, nullptr);
    UiJson dump = ChooseGame(kName, "Start");
    ASSERT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);

    ASSERT_TRUE(DelayPlayReplies(m_service, std::chrono::seconds(3)));
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);
    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Starting"; });
    ASSERT_EQ(TextOf(dump, "game_btn"), "Starting") << Shown(dump);
    dump = ChooseGame("Skyward Harbor", "Install");
    ASSERT_EQ(TextOf(dump, "game_btn"), "Install") << Shown(dump);
    ASSERT_TRUE(Started().empty()) << "the answer came before Skyward Harbor was shown: nothing was tested";

    // The window serves the next dump once it has handled the answer that started the game.
    ASSERT_TRUE(testsupport::Eventually([&] { return !Started().empty(); }, std::chrono::seconds(30)))
        << "the sample game was not started";
    dump = Await(kWindow, [](const UiJson&) { return true; });
    EXPECT_EQ(TextOf(dump, "detail_name_label"), "Skyward Harbor") << Shown(dump);
    EXPECT_EQ(TextOf(dump, "game_btn"), "Install") << Shown(dump);
    EXPECT_TRUE(Enabled(dump, "game_btn")) << Shown(dump);
    EXPECT_TRUE(Texts(dump, "close_current_game_btn").empty()) << "a close button beside Skyward Harbor";
    Shot(kWindow, "game-launch-harness-answer-for-another-game.png");

    dump = ChooseGame(kName, "Running");
    EXPECT_EQ(TextOf(dump, "game_btn"), "Running") << Shown(dump);
    EXPECT_FALSE(Enabled(dump, "game_btn")) << Shown(dump);
    EXPECT_FALSE(Texts(dump, "close_current_game_btn").empty()) << Shown(dump);
    Shot(kWindow, "game-launch-harness-answer-shown-again.png");

    for (pid_t pid : Started()) {
        kill(pid, SIGKILL);
    }
    ASSERT_TRUE(m_service.ClearMisbehaviour("exeGame.play"));
    CloseHarness(*harness);
}

// The sample game's files were deleted: Start says it has been removed and offers Install, which asks for the
// folder again. The folder the player chooses in the folder dialog is where the game goes and what the
// records keep; what is left in the old folder stays there.
TEST_F(SlowPlayHarnessTest, AReinstallAfterTheGameWasRemovedGoesIntoTheFolderChosen) {
    constexpr char kInstallWindow[] = "ClientGameInstallWnd";
    InstallGame(m_base.Path(), kGame, kName, 100, false);
    const fs::path oldFolder = fs::path(m_base.Path()) / "Tolvane" / kName;
    testsupport::TempFolder chosen{"/tmp/vesk-library-chosen"};
    const std::unique_ptr<ChildProgram> harness = StartHarness();
    ASSERT_NE(harness, nullptr);
    UiJson dump = ChooseGame(kName, "Start");
    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);
    const UiJson box = Await(kBox, [](const UiJson& d) { return !Texts(d, "contentthree").empty(); });
    ASSERT_EQ(TextOf(box, "contentthree"), "This game has been removed. Please install it again.")
        << box.dump();
    ASSERT_EQ(VeskUi({"click", kBox, "okonebtn"}), 0);
    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Install"; });
    ASSERT_EQ(TextOf(dump, "game_btn"), "Install") << Shown(dump);

    ASSERT_EQ(VeskUi({"click", kWindow, "game_btn"}), 0);
    dump = Await(kInstallWindow, [](const UiJson& d) { return !Texts(d, "install_btn").empty(); });
    ASSERT_FALSE(Texts(dump, "install_btn").empty()) << "no install window";
    ASSERT_EQ(VeskUi({"click", kInstallWindow, "select_dir_btn"}), 0);
    // The folder dialog opens on the window's thread after the click: answered once it is there.
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            return VeskUi({"folder", chosen.Path()}) == 0;
        },
        std::chrono::seconds(30)))
        << "no folder dialog to choose " << chosen.Path() << " in";
    const std::string proposed = chosen.Path() + "/Tolvane";
    dump = Await(kInstallWindow,
                 [&](const UiJson& d) { return TextOf(d, "install_path_label").rfind(proposed, 0) == 0; });
    ASSERT_EQ(TextOf(dump, "install_path_label").rfind(proposed, 0), 0u) << dump.dump();
    Shot(kInstallWindow, "game-launch-harness-reinstall-folder.png");
    ASSERT_EQ(VeskUi({"click", kInstallWindow, "install_btn"}), 0);

    dump = Await(kWindow, [](const UiJson& d) { return TextOf(d, "game_btn") == "Start"; });
    EXPECT_EQ(TextOf(dump, "game_btn"), "Start") << Shown(dump);
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGame);
    EXPECT_EQ(record.state, 5);
    EXPECT_EQ(record.user_select_path, chosen.Path() + "/");
    EXPECT_EQ(fs::path(record.game_folder), fs::path(chosen.Path()) / "Tolvane" / kName);
    EXPECT_TRUE(fs::exists(fs::path(chosen.Path()) / "Tolvane" / kName / "veskmanifest.data"));
    EXPECT_FALSE(fs::exists(oldFolder / "veskmanifest.data")) << "the game went to the old folder";
    EXPECT_TRUE(fs::exists(oldFolder / "readme.txt"));
    Shot(kWindow, "game-launch-harness-reinstalled.png");
    CloseHarness(*harness);
}

}  // namespace
