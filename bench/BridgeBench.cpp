// Costs of the game bridge, timed as a whole program over loopback: the round trip of one action (a
// game sends an encrypted "user_info", the bridge decrypts it and sends it to the main window, whose
// handler answers through deliver, and the game receives and decrypts the answer) with 1 and with 50
// games connected; two and ten actions sent without waiting, until the last answer; the actions per
// second of 50 games sending at once, in several rounds; and the
// client's memory per idle connected game. The games are protocol clients on threads of this process
// (tests/support/BridgeClient.h), the main window a window on a UI thread of its own
// (tests/e2e/GameActionWindow.h).
//
// The bridge accepts a game only under the key the game manager read when it started the game: every
// client is a game started first through the game manager, whose program ends at once.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "commlib/VeskServerManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/e2e/GameActionWindow.h"
#include "tests/support/BridgeClient.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

#ifndef VESK_PROGRAM_FOLDER
#error "VESK_PROGRAM_FOLDER is not defined"
#endif

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testsupport::BridgeClient;
using testsupport::BridgeKey;

constexpr char kUserId[] = "4242";
constexpr char kGameKeyHex[] = "5b1e0f9d3c7a4e28b6d0a9f1c2e3d4b5";
constexpr int kManyGames = 50;
constexpr int kIdleGames = 200;
// Games connected before the idle ones are counted: their first connections also grow pools and arenas
// that stay.
constexpr int kUncountedIdleGames = 8;
constexpr int kFirstGameId = 1000;
constexpr int kAllGames = kManyGames + kUncountedIdleGames + kIdleGames;
constexpr int kWarmUpRoundTrips = 2000;
constexpr int kMeasuredRoundTrips = 20000;
constexpr auto kThroughputTime = std::chrono::seconds(3);
constexpr int kThroughputRounds = 5;

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Require(bool condition, const std::string& what) {
    if (!condition) {
        throw Failure(what);
    }
}

// A game connected to the bridge, its init answered.
struct ConnectedGame {
    std::unique_ptr<BridgeClient> client;
    std::string userInfo;  // the game's user_info action
};

class Bench {
public:
    Bench() {
        char pattern[] = "/tmp/vesk-bridge-bench-XXXXXX";
        Require(::mkdtemp(pattern) != nullptr, "cannot make a temporary folder");
        m_base = pattern;
        const std::wstring settingsFile =
            winapi::Utf8ToWide(std::string(VESK_PROGRAM_FOLDER) + "Deployment.ini");
        DeploymentSettings::UseFile(settingsFile);
        std::string error;
        const auto settings = DeploymentSettings::Load(settingsFile, &error);
        Require(settings.has_value(), "deployment settings: " + error);
        m_iv = settings->bridgeIv;
        m_key = *utility::KeyFromHex(kGameKeyHex);
        Require(VeskDownConfigUtils::UpdateAllGameConfigModel({}), "cannot write the game records");
        StartGames(settings->manifestKey);

        m_window =
            std::make_unique<e2e::GameActionWindow>(kUserId, "bench", e2e::GameActionWindow::Recording::Drop);
        Require(m_window->Handle() != nullptr, "cannot make the window");
        m_bridge = &VeskServerManager::GetInstance();
        Require(m_bridge->GetPort() != 0, "the bridge does not listen");
        m_bridge->SetUiContext(m_window->Handle(), nullptr);
    }

    ~Bench() {
        m_games.clear();
        if (m_bridge != nullptr) {
            m_bridge->Shutdown();
        }
        m_window.reset();
        for (int gameId = kFirstGameId; gameId < kFirstGameId + kAllGames; ++gameId) {
            VeskGameManager::getInstance().CloseGame(gameId);
            VeskGameManager::getInstance().SetGameRunState(gameId, GameRunStateNotRunning);
        }
        [[maybe_unused]] const bool cleared = VeskDownConfigUtils::UpdateAllGameConfigModel({});
        DeploymentSettings::UseFile(L"");
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void Run() {
        ConnectGames(1);
        RoundTrips("1 game connected", 1);
        Pipelined(2);
        Pipelined(10);
        ConnectGames(kManyGames);
        RoundTrips("50 games connected, one action at a time", kManyGames);
        Throughput();
        IdleMemory();
    }

private:
    // Games whose program ends at once, started through the game manager as the main window starts
    // a game: each game's manifest key (the same for all) becomes the key the bridge expects of it.
    void StartGames(const std::array<unsigned char, 16>& manifestKey) {
        int cipherLength = 0;
        char* secret =
            utility::AES_CBC_BASE64_Encrypt(reinterpret_cast<const unsigned char*>(kGameKeyHex), 32,
                                            manifestKey.data(), 0, &cipherLength, manifestKey.data());
        Require(secret != nullptr, "cannot encipher the game key");
        const std::string manifest =
            std::string("{\"ExeRelativePath\":\"game\",\"SecretKey\":\"") + secret + "\"}";
        std::free(secret);
        std::vector<AllGameConfigInfoModel> records;
        for (int gameId = kFirstGameId; gameId < kFirstGameId + kAllGames; ++gameId) {
            const std::string name = "Bench Game " + std::to_string(gameId);
            const fs::path folder = fs::path(m_base) / "Tolvane" / name;
            fs::create_directories(folder);
            std::ofstream(folder / "game") << "#!/bin/sh\nexit 0\n";
            fs::permissions(folder / "game", fs::perms::owner_all, fs::perm_options::add);
            std::ofstream(folder / "veskmanifest.data") << manifest;
            AllGameConfigInfoModel record;
            record.game_id = gameId;
            record.game_name = name;
            record.user_select_path = m_base + "/";
            record.game_folder = record.user_select_path + "Tolvane\\" + name;
            record.local_path = record.game_folder + "\\game";
            record.state = 5;
            records.push_back(record);
        }
        Require(VeskDownConfigUtils::UpdateAllGameConfigModel(records), "cannot write the game records");
        VeskGameManager& manager = VeskGameManager::getInstance();
        for (int gameId = kFirstGameId; gameId < kFirstGameId + kAllGames; ++gameId) {
            GameRunConfig config;
            config.gameId = gameId;
            config.language = "en";
            config.port = 1;
            config.actionId = "0";
            Require(manager.StartGame(config) == GameStartSuccess, "cannot start a game");
            Require(manager.GetGameAesKeyFromGameid(gameId) == kGameKeyHex, "the game key was not read");
        }
    }

    ConnectedGame Connect(int index) {
        ConnectedGame game;
        game.client = std::make_unique<BridgeClient>(m_key, m_iv);
        Require(game.client->Connect(m_bridge->GetPort()), "cannot connect");
        const std::string actionId =
            m_bridge->GenerateActionIdAndInsert(std::to_string(1000 + index), kUserId);
        Require(
            game.client->SendAction("{\"action\":\"init\",\"action_id\":\"" + actionId + "\",\"version\":1}"),
            "cannot send init");
        const std::optional<std::string> reply = game.client->ReadMessage();
        Require(reply && reply->find("\"code\":0") != std::string::npos, "init was not accepted");
        game.userInfo = "{\"action\":\"user_info\",\"action_id\":\"" + actionId + "\",\"version\":1}";
        return game;
    }

    void ConnectGames(int count) {
        while (static_cast<int>(m_games.size()) < count) {
            m_games.push_back(Connect(static_cast<int>(m_games.size())));
        }
    }

    // One user_info there and its answer back; the time it took.
    static std::chrono::nanoseconds RoundTrip(ConnectedGame& game) {
        const Clock::time_point start = Clock::now();
        Require(game.client->SendAction(game.userInfo), "cannot send user_info");
        const std::optional<std::string> answer = game.client->ReadMessage();
        const Clock::time_point end = Clock::now();
        Require(answer && answer->find("\"return_action\":\"user_info\"") != std::string::npos,
                "user_info was not answered");
        return end - start;
    }

    // `goal`: the text after the count, e.g. "; goal: median < 200 us".
    static void Report(const char* what, std::vector<std::chrono::nanoseconds> samples, const char* goal) {
        std::sort(samples.begin(), samples.end());
        const auto at = [&](double fraction) {
            const size_t index = std::min(samples.size() - 1, static_cast<size_t>(fraction * samples.size()));
            return std::chrono::duration<double, std::micro>(samples[index]).count();
        };
        std::printf("round trip, %s: median %.1f us, p99 %.1f us, max %.1f us (%zu round trips%s)\n", what,
                    at(0.5), at(0.99), std::chrono::duration<double, std::micro>(samples.back()).count(),
                    samples.size(), goal);
    }

    // Round trips one after the other, taking the first `games` connected games in turn.
    void RoundTrips(const char* what, int games) {
        for (int i = 0; i < kWarmUpRoundTrips; ++i) {
            RoundTrip(m_games[static_cast<size_t>(i % games)]);
        }
        std::vector<std::chrono::nanoseconds> samples;
        samples.reserve(kMeasuredRoundTrips);
        for (int i = 0; i < kMeasuredRoundTrips; ++i) {
            samples.push_back(RoundTrip(m_games[static_cast<size_t>(i % games)]));
        }
        Report(what, std::move(samples), "; goal: median < 200 us");
    }

    // One game sends `count` user_info actions without waiting, then reads the answers; the time until
    // the last answer arrived. Small frames written back to back must not wait for acknowledgements.
    void Pipelined(int count) {
        ConnectedGame& game = m_games.front();
        const auto burst = [&] {
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < count; ++i) {
                Require(game.client->SendAction(game.userInfo), "cannot send user_info");
            }
            for (int i = 0; i < count; ++i) {
                const std::optional<std::string> answer = game.client->ReadMessage();
                Require(answer && answer->find("\"return_action\":\"user_info\"") != std::string::npos,
                        "user_info was not answered");
            }
            return Clock::now() - start;
        };
        constexpr int kBursts = 1000;
        for (int i = 0; i < kBursts / 10; ++i) {
            burst();
        }
        std::vector<std::chrono::nanoseconds> samples;
        samples.reserve(kBursts);
        for (int i = 0; i < kBursts; ++i) {
            samples.push_back(burst());
        }
        const std::string what =
            std::to_string(count) + " actions sent without waiting, until the last answer";
        Report(what.c_str(), std::move(samples), "; goal: about one round trip per action, far below 40 ms");
    }

    // Every connected game on a thread of its own sends user_info after user_info, each once the
    // answer to the one before has arrived; in several rounds, since one round's figure depends on
    // where the system happens to place the threads.
    void Throughput() {
        std::vector<double> rates;
        std::vector<std::chrono::nanoseconds> all;
        for (int round = 0; round < kThroughputRounds; ++round) {
            size_t actions = 0;
            const double seconds = ThroughputRound(all, actions);
            rates.push_back(static_cast<double>(actions) / seconds);
            std::printf(
                "throughput, %zu games sending at once, round %d: %.0f actions/s (%zu actions in %.2f s)\n",
                m_games.size(), round + 1, rates.back(), actions, seconds);
        }
        std::sort(rates.begin(), rates.end());
        std::printf(
            "throughput, %zu games sending at once: lowest %.0f, median %.0f, highest %.0f actions/s "
            "over %d rounds (goal: >= 20000)\n",
            m_games.size(), rates.front(), rates[rates.size() / 2], rates.back(), kThroughputRounds);
        Report("50 games sending at once", std::move(all), ", each game waiting for its answer");
    }

    // One round; its round trips are added to `samples`, their number to `actions`; the seconds it took.
    double ThroughputRound(std::vector<std::chrono::nanoseconds>& samples, size_t& actions) {
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::vector<std::vector<std::chrono::nanoseconds>> perGame(m_games.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < m_games.size(); ++i) {
            threads.emplace_back([&, i] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                try {
                    while (!stop.load(std::memory_order_relaxed)) {
                        perGame[i].push_back(RoundTrip(m_games[i]));
                    }
                } catch (const Failure&) {
                    failures.fetch_add(1);
                }
            });
        }
        const Clock::time_point start = Clock::now();
        go.store(true);
        std::this_thread::sleep_for(
            kThroughputTime);  // the measuring period itself, not a wait for a condition
        stop.store(true);
        for (std::thread& thread : threads) {
            thread.join();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        Require(failures.load() == 0, "round trips failed under load");
        actions = 0;
        for (const auto& game : perGame) {
            actions += game.size();
            samples.insert(samples.end(), game.begin(), game.end());
        }
        return seconds;
    }

    static long ResidentBytes() {
        std::ifstream statm("/proc/self/statm");
        long size = 0;
        long resident = 0;
        statm >> size >> resident;
        return resident * ::sysconf(_SC_PAGESIZE);
    }

    // The resident memory that idle connected games (init answered, nothing sent since) add to the
    // process, per game. The games' own side is a socket and a small object each; it is counted too.
    void IdleMemory() {
        std::vector<ConnectedGame> idle;
        idle.reserve(kIdleGames);
        const int first = static_cast<int>(m_games.size());
        for (int i = first; i < first + kUncountedIdleGames; ++i) {
            idle.push_back(Connect(i));
        }
        const long before = ResidentBytes();
        for (int i = first + kUncountedIdleGames; i < first + kUncountedIdleGames + kIdleGames; ++i) {
            idle.push_back(Connect(i));
        }
        const long after = ResidentBytes();
        std::printf(
            "memory per idle connected game: %.1f KiB (resident growth over %d games; goal: < 64 KiB)\n",
            static_cast<double>(after - before) / 1024.0 / kIdleGames, kIdleGames);
    }

    std::string m_base;
    BridgeKey m_key{};
    BridgeKey m_iv{};
    std::unique_ptr<e2e::GameActionWindow> m_window;
    VeskServerManager* m_bridge = nullptr;
    std::vector<ConnectedGame> m_games;
};

}  // namespace

int main() {
    // Client and bridge ends of the idle connections, beside everything else.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096) {
        files.rlim_cur = std::min<rlim_t>(4096, files.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    try {
        Bench bench;
        bench.Run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "BridgeBench: %s\n", error.what());
        return 1;
    }
    return 0;
}
