// Costs of the game bridge, timed as a whole program over loopback: the round trip of one action (a
// game sends an encrypted "user_info", the bridge decrypts it and sends it to the main window, whose
// handler answers through deliver, and the game receives and decrypts the answer) with 1 and with 50
// games connected; two and ten actions sent without waiting, until the last answer; the actions per
// second of 50 games sending at once, in several rounds; and the
// client's memory per idle connected game. The games are protocol clients on threads of this process
// (tests/support/BridgeClient.h). The main window's handler is the client's own: a Browser::CMainWindow
// over a login facade with the user's cookie, whose message handler a window on a UI thread of its own
// runs for every message the bridge sends it, so each user_info is answered by the client's code (the
// cookie parsed, the answer written and delivered).
//
// Paired with a bare peer in one run (bench/Pairs.h): a loopback TCP server on one thread that answers
// every frame at once with a frame of the bridge's answer size, the games' side unchanged (the same
// clients encrypt and decrypt the same frames). One game's round trip pairs with the peer's ping-pong,
// the 50 games' actions per second with the peer's echo, each quiet and with every processor busy in
// another process. Then the client's processor use with 50 games connected and idle.
//
// The bridge accepts a game only under the key the game manager read when it started the game: every
// client is a game started first through the game manager, whose program ends at once.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

#include "bench/Pairs.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "commlib/VeskServerManager.h"
#include "login/LoginFacade.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/BridgeClient.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/RecordingWindow.h"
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
using testsupport::EncryptBridgeFrame;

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
constexpr auto kThroughputTime = std::chrono::seconds(1);
constexpr int kPairs = 5;
constexpr int kPairedRoundTrips = 5000;
constexpr auto kIdleTime = std::chrono::seconds(5);

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void Require(bool condition, const std::string& what) {
    if (!condition) {
        throw Failure(what);
    }
}

// The main window's message handler on a UI thread of its own, as the bridge meets it: the bridge's messages
// to the window are handed to a Browser::CMainWindow's HandleCustomMessage on that thread. The window's
// modules are a root with the login facade, which holds the user's cookie and level.
class MainWindowHandler {
public:
    MainWindowHandler() {
        _RESULTDATA data;
        data.uid = winapi::Utf8ToWide(kUserId);
        data.name = L"bench";
        data.cookies = LR"({"vesk_uid":"4242","vesk_name":"bench","vesk_user_img":"","vesk_auth":"a"})";
        m_login.SetLoginSuccessResult(true, &data);
        m_login.SetLevelInfo(1, "");
        m_root.SetModule(ModuleNumber::kLoginFacade, &m_login);
    }
    ~MainWindowHandler() {
        // The UI thread ends first, so that no handler runs while the window goes.
        m_thread.reset();
        m_window = nullptr;
    }
    MainWindowHandler(const MainWindowHandler&) = delete;
    MainWindowHandler& operator=(const MainWindowHandler&) = delete;

    HWND Handle() const { return m_thread->Handle(); }

private:
    FakeRootFacade m_root;
    CLoginFacade m_login{&m_root};
    CefRefPtr<Browser::CMainWindow> m_window = new Browser::CMainWindow(&m_root);
    std::unique_ptr<testsupport::WindowThread> m_thread = std::make_unique<testsupport::WindowThread>(
        [window = m_window.get()](UINT message, WPARAM wParam, LPARAM lParam) {
            if (message == WM_GAME_ACTION || message == WM_ONLINE_POINT_TASK) {
                BOOL handled = FALSE;
                window->HandleCustomMessage(message, wParam, lParam, handled);
            }
        });
};

// A game connected to the bridge, its init answered.
struct ConnectedGame {
    std::unique_ptr<BridgeClient> client;
    std::string userInfo;  // the game's user_info action
};

// The peer: one thread polling a listening socket and its connections; every frame (text up to a TAB)
// is answered at once with `answer` (a whole frame, TAB included).
class EchoPeer {
public:
    explicit EchoPeer(std::string answer) : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        Require(m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    ::listen(m_listener, 256) == 0 &&
                    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0,
                "the peer cannot listen");
        m_port = ntohs(address.sin_port);
        Require(::pipe2(m_stop, O_CLOEXEC) == 0, "the peer cannot make its pipe");
        m_thread = std::thread([this] { Serve(); });
    }
    ~EchoPeer() {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_stop[1], &byte, 1);
        m_thread.join();
        ::close(m_stop[0]);
        ::close(m_stop[1]);
        ::close(m_listener);
    }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    int Port() const { return m_port; }

private:
    void Serve() {
        std::vector<pollfd> fds{{m_stop[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        char buffer[65536];
        for (;;) {
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                break;
            }
            if (fds[1].revents & POLLIN) {
                const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                    fds.push_back({fd, POLLIN, 0});
                }
            }
            for (size_t i = 2; i < fds.size(); ++i) {
                if (fds[i].revents == 0) {
                    continue;
                }
                const ssize_t count = ::read(fds[i].fd, buffer, sizeof(buffer));
                if (count <= 0) {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    continue;
                }
                std::string answers;
                for (ssize_t j = 0; j < count; ++j) {
                    if (buffer[j] == '\t') {
                        answers += m_answer;
                    }
                }
                size_t sent = 0;
                while (sent < answers.size()) {
                    const ssize_t written =
                        ::send(fds[i].fd, answers.data() + sent, answers.size() - sent, MSG_NOSIGNAL);
                    if (written <= 0) {
                        break;
                    }
                    sent += static_cast<size_t>(written);
                }
            }
            fds.erase(std::remove_if(fds.begin() + 2, fds.end(), [](const pollfd& p) { return p.fd < 0; }),
                      fds.end());
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            ::close(fds[i].fd);
        }
    }

    std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    int m_stop[2] = {-1, -1};
    std::thread m_thread;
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

        m_window = std::make_unique<MainWindowHandler>();
        Require(m_window->Handle() != nullptr, "cannot make the window");
        m_bridge = &VeskServerManager::GetInstance();
        Require(m_bridge->GetPort() != 0, "the bridge does not listen");
        m_bridge->SetUiContext(m_window->Handle(), nullptr);
    }

    ~Bench() {
        m_peerClients.clear();
        m_peer.reset();
        m_games.clear();
        if (m_bridge != nullptr) {
            m_bridge->Shutdown();
        }
        m_window.reset();
        for (int gameId = kFirstGameId; gameId < kFirstGameId + kAllGames; ++gameId) {
            VeskGameManager::getInstance().CloseGame(gameId);
            VeskGameManager::getInstance().SetGameRunState(gameId, GameRunStateNotRunning);
        }
        EndGames();
        [[maybe_unused]] const bool cleared = VeskDownConfigUtils::UpdateAllGameConfigModel({});
        DeploymentSettings::UseFile(L"");
        std::error_code ignored;
        fs::remove_all(m_base, ignored);
    }

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    void Run() {
        bench::PrintLoad("at the start");
        ConnectGames(1);
        RoundTrips("1 game connected", 1);
        StartPeer();
        PairedRoundTrips("quiet");
        {
            bench::LoadGenerator load;
            PairedRoundTrips("every processor busy in another process");
        }
        Pipelined(2);
        Pipelined(10);
        ConnectGames(kManyGames);
        RoundTrips("50 games connected, one action at a time", kManyGames);
        Throughput();
        IdleCost();
        IdleMemory();
        bench::PrintLoad("at the end");
    }

private:
    // Games whose program waits until the bench ends them, started through the game manager as the main
    // window starts a game: each game's manifest key (the same for all) becomes the key the bridge expects
    // of it. The bridge serves a game's action id only while its game runs.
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
            std::ofstream(folder / "game") << "#!/bin/sh\necho $$ >> '" << GamesFile() << "'\nexec sleep 3600\n";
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

    std::string GamesFile() const { return m_base + "/games.pid"; }

    void EndGames() {
        std::ifstream games(GamesFile());
        for (long pid = 0; games >> pid;) {
            if (pid > 1) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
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
        Require(reply && reply->find("\"code\":0") != std::string::npos,
                "init was not accepted: " + reply.value_or("(no reply)"));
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

    // The peer, answering with a frame of the size of the bridge's answer to user_info, and as many
    // clients of it as there are games.
    void StartPeer() {
        Require(m_games.front().client->SendAction(m_games.front().userInfo), "cannot send user_info");
        const std::optional<std::string> answer = m_games.front().client->ReadMessage();
        Require(answer.has_value(), "user_info was not answered");
        m_peer = std::make_unique<EchoPeer>(EncryptBridgeFrame(*answer, m_key, m_iv) + "\t");
    }

    void ConnectPeerClients(size_t count) {
        while (m_peerClients.size() < count) {
            ConnectedGame client;
            client.client = std::make_unique<BridgeClient>(m_key, m_iv);
            Require(client.client->Connect(m_peer->Port()), "cannot connect to the peer");
            client.userInfo = m_games.front().userInfo;
            m_peerClients.push_back(std::move(client));
        }
    }

    static double MedianRoundTripMicros(ConnectedGame& game) {
        std::vector<double> micros;
        micros.reserve(kPairedRoundTrips);
        for (int i = 0; i < kPairedRoundTrips; ++i) {
            micros.push_back(std::chrono::duration<double, std::micro>(RoundTrip(game)).count());
        }
        return bench::SpreadOf(micros).median;
    }

    // One game's round trip against the peer's ping-pong of the same frames (goal: at most 2x).
    void PairedRoundTrips(const char* condition) {
        ConnectPeerClients(1);
        bench::ComparePairs(
            std::string("round trip of one game vs TCP ping-pong, ") + condition + " (median of " +
                std::to_string(kPairedRoundTrips) + " round trips per measurement; goal: ratio <= 2)",
            "us", kPairs, [&] { return MedianRoundTripMicros(m_games.front()); },
            [&] { return MedianRoundTripMicros(m_peerClients.front()); });
    }

    // Every connected game on a thread of its own sends user_info after user_info, each once the
    // answer to the one before has arrived, paired with as many clients of the peer doing the same;
    // quiet, then with every processor busy in another process (goal: >= 20000 actions/s quiet, and at
    // least half the quiet figure when busy).
    void Throughput() {
        ConnectPeerClients(m_games.size());
        std::vector<std::chrono::nanoseconds> all;
        const auto project = [&] {
            size_t actions = 0;
            const double seconds = ThroughputRound(m_games, all, actions);
            return static_cast<double>(actions) / seconds;
        };
        const auto peer = [&] {
            std::vector<std::chrono::nanoseconds> ignored;
            size_t actions = 0;
            const double seconds = ThroughputRound(m_peerClients, ignored, actions);
            return static_cast<double>(actions) / seconds;
        };
        std::vector<double> quiet;
        std::vector<double> busy;
        const auto recording = [&](std::vector<double>& into) {
            return [&, &into = into] {
                into.push_back(project());
                return into.back();
            };
        };
        const std::string what = std::to_string(m_games.size()) + " games sending at once vs TCP echo, ";
        bench::ComparePairs(what + "quiet (goal: >= 20000 actions/s)", "actions/s", kPairs, recording(quiet),
                            peer, false);
        Report("50 games sending at once, quiet", std::move(all), ", each game waiting for its answer");
        all.clear();
        {
            bench::LoadGenerator load;
            bench::ComparePairs(what + "every processor busy in another process", "actions/s", kPairs,
                                recording(busy), peer, false);
        }
        Report("50 games sending at once, busy", std::move(all), ", each game waiting for its answer");
        const double quietMedian = bench::SpreadOf(quiet, false).median;
        const bench::Spread busySpread = bench::SpreadOf(busy, false);
        std::printf("busy / quiet actions per second: best %.2f, median %.2f, worst %.2f (goal: >= 0.5)\n",
                    busySpread.best / quietMedian, busySpread.median / quietMedian,
                    busySpread.worst / quietMedian);
    }

    // One round; its round trips are added to `samples`, their number to `actions`; the seconds it took.
    static double ThroughputRound(std::vector<ConnectedGame>& games,
                                  std::vector<std::chrono::nanoseconds>& samples, size_t& actions) {
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        std::atomic<int> failures{0};
        std::vector<std::vector<std::chrono::nanoseconds>> perGame(games.size());
        std::vector<std::thread> threads;
        for (size_t i = 0; i < games.size(); ++i) {
            threads.emplace_back([&, i] {
                while (!go.load()) {
                    std::this_thread::yield();
                }
                try {
                    while (!stop.load(std::memory_order_relaxed)) {
                        perGame[i].push_back(RoundTrip(games[i]));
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

    // The processor time the process (the bridge's threads; the games' clients sleep) takes while the
    // connected games send nothing (goal: under 1% of one processor).
    void IdleCost() {
        const double cpuStart = bench::ProcessSeconds();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(kIdleTime);  // the measuring period itself
        const double cpu = bench::ProcessSeconds() - cpuStart;
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("%zu games connected and idle: %.3f%% of one processor over %.1f s (goal: < 1%%)\n",
                    m_games.size(), 100.0 * cpu / seconds, seconds);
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
    std::unique_ptr<MainWindowHandler> m_window;
    VeskServerManager* m_bridge = nullptr;
    std::vector<ConnectedGame> m_games;
    std::unique_ptr<EchoPeer> m_peer;
    std::vector<ConnectedGame> m_peerClients;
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
