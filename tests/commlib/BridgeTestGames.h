#pragma once
// What the game bridge's tests share: games installed and started for real (this test program,
// started again as a small game that only waits), and a window on a UI thread that records the
// bridge's window messages and may answer them inside its handler.
//
// The game stand-in: when this program starts with VESK_BRIDGE_GAME_STUB in its environment it acts
// before any test runs and never reaches them:
//   wait       stays until ended (at most two minutes, and not beyond the test program's own end)
//   action-id  prints the bridge's action id of ("5", "7") on standard output and ends
//   exit-while-serving  prints "served" once the bridge answered its own connection's heartbeat,
//              then ends through exit(), without shutting the bridge down
//
// Everything here is used from the test's thread, except the window, whose procedure runs on its own
// thread; its accessors may be called from any thread.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commlib/GameBridgeMessages.h"
#include "commlib/VeskServerManager.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "tests/support/BridgeClient.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

namespace bridgetest {

inline constexpr char kStubVariable[] = "VESK_BRIDGE_GAME_STUB";
inline constexpr char kManifestKeyHex[] = "8c1f0e2d3b4a59687766554433221100";
inline constexpr char kBridgeIvHex[] = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
inline constexpr auto kLimit = std::chrono::seconds(30);

struct GameStub {
    GameStub() {
        const char* mode = std::getenv(kStubVariable);
        if (mode == nullptr) {
            return;
        }
        const std::string stubMode = mode;
        if (stubMode == "action-id") {
            const std::string id = VeskServerManager::GetInstance().GenerateActionId("5", "7");
            std::printf("%s\n", id.c_str());
            std::fflush(stdout);
            ::_exit(0);
        }
        if (stubMode == "exit-while-serving") {
            // The process ends (static destruction included) while the bridge serves a connection.
            VeskServerManager& bridge = VeskServerManager::GetInstance();
            testsupport::BridgeClient client(testsupport::BridgeKey{}, testsupport::BridgeKey{});
            const bool served = client.Connect(bridge.GetPort()) && client.SendHeartbeat() &&
                                client.ReadFrame().value_or("") == "h";
            std::printf("%s\n", served ? "served" : "not served");
            std::fflush(stdout);
            std::exit(0);
        }
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (int second = 0; second < 120; ++second) {
            ::sleep(1);
        }
        ::_exit(0);
    }
};
inline const GameStub g_gameStub;

inline testsupport::BridgeKey Key(const char* hex) {
    return *utility::KeyFromHex(hex);
}

inline testsupport::BridgeKey BridgeIv() {
    return Key(kBridgeIvHex);
}

// Records WM_GAME_ACTION (name and JSON copied during the call) and WM_ONLINE_POINT_TASK (its
// wParam); a handler, when set, runs inside WM_GAME_ACTION on the window's thread after recording.
class ActionWindow {
public:
    struct Record {
        UINT message = 0;
        std::string name;  // WM_GAME_ACTION
        std::string json;  // WM_GAME_ACTION
        WPARAM value = 0;  // WM_ONLINE_POINT_TASK
        std::chrono::steady_clock::time_point at;
    };
    using Handler = std::function<void(const std::string& name, const std::string& json)>;

    ActionWindow() = default;
    ActionWindow(const ActionWindow&) = delete;
    ActionWindow& operator=(const ActionWindow&) = delete;

    HWND Handle() const { return m_window.Handle(); }

    void SetHandler(Handler handler) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_handler = std::move(handler);
    }

    std::vector<Record> Records(UINT message) const {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<Record> found;
        for (const Record& record : m_records) {
            if (record.message == message) {
                found.push_back(record);
            }
        }
        return found;
    }

    // Game actions as (name, json) pairs, in arrival order.
    std::vector<std::pair<std::string, std::string>> Actions() const {
        std::vector<std::pair<std::string, std::string>> actions;
        for (const Record& record : Records(WM_GAME_ACTION)) {
            actions.emplace_back(record.name, record.json);
        }
        return actions;
    }

    // True once `count` messages of that number arrived; false when the limit passed first.
    bool AwaitCount(UINT message, size_t count, std::chrono::milliseconds limit = kLimit) const {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, limit, [&] {
            size_t seen = 0;
            for (const Record& record : m_records) {
                seen += record.message == message ? 1 : 0;
            }
            return seen >= count;
        });
    }

    // Returns once every message sent or posted to the window before the call was handled.
    bool Flush() { return m_window.Flush(kLimit); }

private:
    void OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != WM_GAME_ACTION && message != WM_ONLINE_POINT_TASK) {
            return;
        }
        Handler handler;
        Record record;
        record.message = message;
        record.at = std::chrono::steady_clock::now();
        if (message == WM_GAME_ACTION) {
            record.name = wParam != 0 ? reinterpret_cast<const char*>(wParam) : "";
            record.json = lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
        } else {
            record.value = wParam;
        }
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_records.push_back(record);
            handler = m_handler;
            m_changed.notify_all();
        }
        if (handler && message == WM_GAME_ACTION) {
            handler(record.name, record.json);
        }
    }

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    Handler m_handler;
    std::vector<Record> m_records;
    // Last: its thread ends before the state above goes.
    testsupport::WindowThread m_window{
        [this](UINT message, WPARAM wParam, LPARAM lParam) { OnMessage(message, wParam, lParam); }};
};

// Deployment settings of the test (UseFile) and games installed in a temporary folder; every game
// this object started is ended and forgotten, and the records emptied, when it goes.
class BridgeGames {
public:
    BridgeGames() {
        const std::string ini = m_folder.Path() + "/Deployment.ini";
        testsupport::WriteBytes(
            ini,
            std::string("[Deployment]\nSiteUrl=http://127.0.0.1:1\nPurchaseUrl=http://127.0.0.1:1/pay\n") +
                "LoginSiteUrl=http://127.0.0.1:1/login-site\nLogSiteUrl=http://127.0.0.1:1/log-site\n"
                "CorporateUrl=https://corporate.example.test/\n"
                "SigningKey=0123456789abcdef0123456789abcdef\nManifestKey=" +
                kManifestKeyHex + "\nBridgeIv=" + kBridgeIvHex + "\n");
        DeploymentSettings::UseFile(winapi::FromNativePath(ini));
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    }
    ~BridgeGames() {
        VeskGameManager& manager = VeskGameManager::getInstance();
        for (int gameId : m_started) {
            if (manager.IsGameRunning(gameId)) {
                manager.TerminateGameProcess(gameId);
            }
            manager.CloseGame(gameId);
            manager.SetGameRunState(gameId, GameRunStateNotRunning);
        }
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        DeploymentSettings::UseFile(L"");
    }
    BridgeGames(const BridgeGames&) = delete;
    BridgeGames& operator=(const BridgeGames&) = delete;

    // A record of an installed game whose program is this test program and whose manifest holds the
    // key (32 hexadecimal characters) enciphered with the manifest key.
    void Install(int gameId, const std::string& keyHex) {
        const std::string name = "Game" + std::to_string(gameId);
        const std::filesystem::path folder = m_folder.Path() + "/Tolvane/" + name;
        std::filesystem::create_directories(folder / "bin");
        std::error_code linkError;
        std::filesystem::create_hard_link("/proc/self/exe", folder / "bin" / "game", linkError);
        if (linkError) {
            std::filesystem::copy_file("/proc/self/exe", folder / "bin" / "game",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        testsupport::WriteBytes(
            folder / "veskmanifest.data",
            "{\"ExeRelativePath\":\"bin\\\\game\",\"SecretKey\":\"" + Encipher(keyHex) + "\"}");
        AllGameConfigInfoModel record;
        record.game_id = gameId;
        record.game_name = name;
        record.user_select_path = m_folder.Path() + "/";
        record.game_folder = m_folder.Path() + "/Tolvane\\" + name;
        record.local_path = record.game_folder + "\\bin\\game";
        record.state = 5;
        record.version_code = 1;
        record.version = "1.0.0";
        std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
        list.push_back(record);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(list));
    }

    // Starts the installed game (it waits until ended) as the client would.
    bool Start(int gameId, const std::string& actionId, int port) {
        testsupport::EnvOverride stub(kStubVariable, "wait");
        GameRunConfig config;
        config.product = "Vesk";
        config.uid = 1001;
        config.gameId = gameId;
        config.language = "en";
        config.port = port;
        config.actionId = actionId;
        const bool started = VeskGameManager::getInstance().StartGame(config) == GameStartSuccess;
        m_started.push_back(gameId);
        return started;
    }

private:
    static std::string Encipher(const std::string& keyHex) {
        const testsupport::BridgeKey key = Key(kManifestKeyHex);
        int cipherLength = 0;
        char* text = utility::AES_CBC_BASE64_Encrypt(reinterpret_cast<const unsigned char*>(keyHex.data()),
                                                     static_cast<int>(keyHex.size()), key.data(), 0,
                                                     &cipherLength, key.data());
        std::string result = text != nullptr ? text : "";
        std::free(text);
        return result;
    }

    testsupport::TempFolder m_folder{"/tmp/vesk-bridge"};
    std::vector<int> m_started;
};

// ---------------------------------------------------------------------------------------------
// A bridge with two installed games and a window: the fixture of the bridge's tests.

inline constexpr int kGameA = 301;
inline constexpr int kGameB = 302;
inline constexpr char kKeyA[] = "0123456789abcdef0123456789abcdef";
inline constexpr char kKeyB[] = "fedcba9876543210fedcba9876543210";
inline constexpr char kWrongKey[] = "ffeeddccbbaa99887766554433221100";
inline constexpr char kZeroKey[] = "00000000000000000000000000000000";
inline constexpr size_t kReadCap = 5242880;

inline std::string Action(const std::string& name, const std::string& actionId,
                          const std::string& extra = "") {
    return "{\"action\":\"" + name + "\",\"action_id\":\"" + actionId + "\",\"version\":1" + extra + "}";
}

inline std::string CodeReply(int code, const std::string& msg, const std::string& action) {
    return "{\"code\":" + std::to_string(code) + ",\"msg\":\"" + msg + "\",\"return_action\":\"" + action +
           "\"}\n";
}

inline std::string ErrorReply(int code) {
    return CodeReply(code, GetVeskErrorText(code), "exception");
}

inline std::string ActionIdOf(const std::string& json) {
    const std::optional<Json::Value> root = jsonread::Parse(json);
    return root ? jsonread::MemberString(*root, "action_id").value_or("") : "";
}

class BridgeFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_games.Install(kGameA, kKeyA);
        m_games.Install(kGameB, kKeyB);
        m_manager = &VeskServerManager::GetInstance();
        ASSERT_GT(m_manager->GetPort(), 0);
        m_manager->SetTimingsForTest(Timings());
        m_manager->SetUiContext(m_window.Handle(), nullptr);
    }

    // The waits of the bridge for the test: short process-watch steps by default.
    virtual VeskBridgeTimings Timings() {
        VeskBridgeTimings timings;
        timings.watchStep = std::chrono::milliseconds(20);
        return timings;
    }

    void TearDown() override {
        m_manager->SetUiContext(nullptr, nullptr);
        m_manager->Shutdown();
    }

    // Starts the game as the client does: an action id for (game id, user), the game's process.
    std::string StartGame(int gameId, const std::string& user = "1001") {
        const std::string actionId = m_manager->GenerateActionIdAndInsert(std::to_string(gameId), user);
        EXPECT_TRUE(m_games.Start(gameId, actionId, m_manager->GetPort()));
        return actionId;
    }

    std::unique_ptr<testsupport::BridgeClient> Connect(const char* keyHex) {
        auto client = std::make_unique<testsupport::BridgeClient>(Key(keyHex), BridgeIv());
        EXPECT_TRUE(client->Connect(m_manager->GetPort()));
        return client;
    }

    // A connection that passed its "init".
    std::unique_ptr<testsupport::BridgeClient> Join(const char* keyHex, const std::string& actionId) {
        std::unique_ptr<testsupport::BridgeClient> client = Connect(keyHex);
        EXPECT_TRUE(client->SendAction(Action("init", actionId)));
        const std::optional<std::string> reply = client->ReadMessage();
        EXPECT_TRUE(reply && reply->rfind("{\"code\":0,", 0) == 0) << reply.value_or("(none)");
        return client;
    }

    // The next frame is the answer to a heartbeat sent now: nothing else was waiting before it.
    static void ExpectNothingPending(testsupport::BridgeClient& client) {
        ASSERT_TRUE(client.SendHeartbeat());
        EXPECT_EQ(client.ReadFrame().value_or("(none)"), "h");
    }

    BridgeGames m_games;
    ActionWindow m_window;
    VeskServerManager* m_manager = nullptr;
};

}  // namespace bridgetest
