// The bridge's process watches with real game processes: a close, restart or answered close request
// is reported to the window only once the game's process has ended (ending it when it does not end by
// itself), a lost connection is reported once its game has ended, and shutting the bridge down ends
// a watch that is still waiting.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "commlib/GameBridgeMessages.h"
#include "commlib/VeskServerManager.h"
#include "tests/commlib/BridgeTestGames.h"
#include "tests/support/BridgeClient.h"
#include "tests/support/LogLines.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskGameManager.h"

namespace {

using namespace bridgetest;
using testsupport::BridgeClient;
using Clock = std::chrono::steady_clock;
using Actions = std::vector<std::pair<std::string, std::string>>;

constexpr auto kStep = std::chrono::milliseconds(30);

class ProcessWatchTest : public BridgeFixture {
protected:
    VeskBridgeTimings Timings() override {
        VeskBridgeTimings timings;
        timings.watchStep = kStep;
        return timings;
    }

    bool GameRuns() { return VeskGameManager::getInstance().IsGameRunning(kGameA); }

    // The window's game actions other than the init of each connection.
    Actions WatchActions() {
        Actions actions;
        for (const auto& action : m_window.Actions()) {
            if (action.first != "init") {
                actions.push_back(action);
            }
        }
        return actions;
    }
};

TEST_F(ProcessWatchTest, AGameThatDoesNotEndIsEndedAfterThreeChecksThenReported) {
    struct Case {
        std::string name;
        std::string action;
        bool replied;  // the bridge answers the game at once
    };
    const std::string actionId = m_manager->GenerateActionIdAndInsert(std::to_string(kGameA), "1001");
    const Case cases[] = {
        {"close_game", Action("close_game", actionId), true},
        {"restart_game", Action("restart_game", actionId), true},
        {"passive_close_game",
         "{\"return_action\":\"passive_close_game\",\"action_id\":\"" + actionId +
             "\",\"code\":0,\"version\":1}",
         false},
    };
    size_t reported = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_games.Start(kGameA, actionId, m_manager->GetPort()));
        std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);

        const auto requested = Clock::now();
        ASSERT_TRUE(game->SendAction(c.action));
        if (c.replied) {
            EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", c.name));
        } else {
            ExpectNothingPending(*game);
        }
        ASSERT_TRUE(m_window.AwaitCount(WM_GAME_ACTION, 2 * (reported + 1)));
        ++reported;
        const auto message = m_window.Records(WM_GAME_ACTION).back();
        EXPECT_EQ(message.name, c.name);
        EXPECT_EQ(message.json, "{\"game_id\":301}\n");
        // Checks after 1, 3 and 6 steps found it running; it was ended before the message.
        EXPECT_GE(message.at - requested, 6 * kStep);
        EXPECT_FALSE(GameRuns());

        // Its connection then breaks: no second report.
        game->ShutdownWrite();
        ASSERT_TRUE(game->AwaitClosed());
    }
    ASSERT_TRUE(m_manager->AwaitWatchesForTest(std::size(cases), kLimit));
    EXPECT_EQ(m_manager->GetWatchesStartedForTest(), std::size(cases));
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(WatchActions(), (Actions{{"close_game", "{\"game_id\":301}\n"},
                                       {"restart_game", "{\"game_id\":301}\n"},
                                       {"passive_close_game", "{\"game_id\":301}\n"}}));
}

TEST_F(ProcessWatchTest, AGameThatEndsByItselfIsReportedAfterItsReply) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);

    ASSERT_TRUE(game->SendAction(Action("close_game", actionId)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "close_game"));
    const auto replied = Clock::now();
    // The game ends by itself (as a game does when asked to close).
    ASSERT_TRUE(VeskGameManager::getInstance().TerminateGameProcess(kGameA));

    ASSERT_TRUE(m_manager->AwaitWatchesForTest(1, kLimit));
    ASSERT_TRUE(m_window.Flush());
    const auto records = m_window.Records(WM_GAME_ACTION);
    EXPECT_EQ(WatchActions(), (Actions{{"close_game", "{\"game_id\":301}\n"}}));
    EXPECT_GE(records.back().at, replied);
}

// The game ends by itself between the watch's last check and its kill: the kill finds nothing to end,
// and the game is reported closed all the same.
TEST_F(ProcessWatchTest, AGameThatEndsJustBeforeTheKillIsReportedClosed) {
    const std::shared_ptr<spdlog::logger> logger = CLogger::get();
    std::atomic<bool> endedBeforeTheKill{false};
    testsupport::OnLogLine hook("睡眠: 3s, gameId:301", [&] {
        endedBeforeTheKill = VeskGameManager::getInstance().TerminateGameProcess(kGameA);
    });
    const spdlog::level::level_enum level = logger->level();
    logger->set_level(spdlog::level::info);  // the watch's checks are logged at info

    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    ASSERT_TRUE(game->SendAction(Action("close_game", actionId)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "close_game"));
    const bool watched = m_manager->AwaitWatchesForTest(1, kLimit);
    logger->set_level(level);
    ASSERT_TRUE(watched);
    EXPECT_TRUE(endedBeforeTheKill);
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(WatchActions(), (Actions{{"close_game", "{\"game_id\":301}\n"}}));
    EXPECT_FALSE(GameRuns());
}

// A game answers the close request and ends at once: its answer may be read after its end, and the game
// is still reported closed as answered, once (not as a lost connection).
TEST_F(ProcessWatchTest, AnAnswerToTheCloseRequestReadAfterTheGameEndedIsReportedOnce) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    ASSERT_TRUE(VeskGameManager::getInstance().TerminateGameProcess(kGameA));
    ASSERT_FALSE(GameRuns());

    ASSERT_TRUE(game->SendAction("{\"return_action\":\"passive_close_game\",\"action_id\":\"" + actionId +
                                 "\",\"code\":0,\"version\":1}"));
    ExpectNothingPending(*game);
    game->ShutdownWrite();
    ASSERT_TRUE(game->AwaitClosed());

    ASSERT_TRUE(m_window.AwaitCount(WM_GAME_ACTION, 2));
    ASSERT_TRUE(m_manager->AwaitWatchesForTest(m_manager->GetWatchesStartedForTest(), kLimit));
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(WatchActions(), (Actions{{"passive_close_game", "{\"game_id\":301}\n"}}));
}

TEST_F(ProcessWatchTest, ALostConnectionIsReportedOnceItsGameHasEnded) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    game->ShutdownWrite();
    ASSERT_TRUE(game->AwaitClosed());
    ASSERT_TRUE(VeskGameManager::getInstance().TerminateGameProcess(kGameA));

    ASSERT_TRUE(m_window.AwaitCount(WM_GAME_ACTION, 2));
    ASSERT_TRUE(m_manager->AwaitWatchesForTest(1, kLimit));
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(WatchActions(), (Actions{{"close_game", "{\"game_id\":301}\n"}}));
    EXPECT_EQ(m_manager->GetWatchesStartedForTest(), 1u);
}

TEST_F(ProcessWatchTest, ALostConnectionOfAGameThatKeepsRunningIsNotReported) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    const auto lost = Clock::now();
    game->ShutdownWrite();
    ASSERT_TRUE(game->AwaitClosed());

    ASSERT_TRUE(m_manager->AwaitWatchesForTest(1, kLimit));
    // Checks after 1, 3, 6 and 10 steps.
    EXPECT_GE(Clock::now() - lost, 10 * kStep);
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(WatchActions(), Actions{});
    EXPECT_TRUE(GameRuns());

    // The game may connect again and is served as before.
    std::unique_ptr<BridgeClient> again = Join(kKeyA, actionId);
    ASSERT_TRUE(m_manager->deliver(kGameA, "welcome back\n", true));
    EXPECT_EQ(again->ReadMessage().value_or("(none)"), "welcome back\n");
}

TEST_F(ProcessWatchTest, AConnectionThatLeavesDuringACloseWatchStartsNoSecondWatch) {
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    ASSERT_TRUE(game->SendAction(Action("close_game", actionId)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "close_game"));
    game->ShutdownWrite();
    ASSERT_TRUE(game->AwaitClosed());

    ASSERT_TRUE(m_manager->AwaitWatchesForTest(1, kLimit));
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(m_manager->GetWatchesStartedForTest(), 1u);
    EXPECT_EQ(WatchActions(), (Actions{{"close_game", "{\"game_id\":301}\n"}}));
}

TEST_F(ProcessWatchTest, ConnectionsWithoutABoundGameStartNoWatch) {
    StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Connect(kKeyA);
    ExpectNothingPending(*game);
    game->ShutdownWrite();
    ASSERT_TRUE(game->AwaitClosed());
    EXPECT_EQ(m_manager->GetWatchesStartedForTest(), 0u);
}

TEST_F(ProcessWatchTest, ShutdownEndsAWaitingWatchWithoutAReport) {
    m_manager->SetTimingsForTest(
        VeskBridgeTimings{std::chrono::seconds(30), std::chrono::seconds(1800), std::chrono::hours(1)});
    const std::string actionId = StartGame(kGameA);
    std::unique_ptr<BridgeClient> game = Join(kKeyA, actionId);
    ASSERT_TRUE(game->SendAction(Action("close_game", actionId)));
    EXPECT_EQ(game->ReadMessage().value_or("(none)"), CodeReply(0, "Success", "close_game"));
    EXPECT_EQ(m_manager->GetWatchesStartedForTest(), 1u);

    m_manager->Shutdown();
    EXPECT_TRUE(m_manager->AwaitWatchesForTest(1, std::chrono::milliseconds(0)));
    ASSERT_TRUE(m_window.Flush());
    EXPECT_EQ(WatchActions(), Actions{});
    EXPECT_TRUE(GameRuns());
}

}  // namespace
