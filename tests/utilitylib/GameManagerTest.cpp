#include "utilitylib/VeskGameManager.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Sync.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/VeskDownConfigUtils.h"

extern char** environ;

// ---------------------------------------------------------------------------------------------
// The moment a game's process starts: this program's posix_spawn stands in front of the C library's
// (the process stand-in starts programs with it) and notes which key the game manager held for the
// watched game right then.

namespace spawnwatch {
// Game id whose key the interposed posix_spawn reads; 0 turns the note-taking off, so spawns made
// while no game is watched pass straight through.
std::atomic<int> g_watchedGame{0};
// Counts spawns seen while a game is watched; tests reset it to 0 before each start they check.
std::atomic<int> g_spawns{0};
// Holds the key read at the latest watched spawn and is not cleared between spawns, so after a
// failed start it still shows the key held when the spawn was tried.
std::string g_keyAtSpawn;
}  // namespace spawnwatch

// Default visibility keeps the symbol exported, so callers that resolve posix_spawn dynamically
// can reach this one instead of the C library's; it takes a note when a game is watched and then
// always hands the call on with the same arguments.
extern "C" __attribute__((visibility("default"))) int posix_spawn(pid_t* pid, const char* path,
                                                                  const posix_spawn_file_actions_t* actions,
                                                                  const posix_spawnattr_t* attributes,
                                                                  char* const argv[], char* const envp[]) {
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                          char* const[], char* const[]);
    // RTLD_NEXT yields the next definition after this program's, the C library's; as a
    // function-local static it is looked up once, on the first call.
    static const Spawn real = reinterpret_cast<Spawn>(::dlsym(RTLD_NEXT, "posix_spawn"));
    // Loaded once, so the check and the lookup below use the same id even if a test changes the
    // watched game meanwhile.
    const int watched = spawnwatch::g_watchedGame.load();
    if (watched != 0) {
        // This runs before the real spawn, so the key read here is whatever the manager had
        // registered before creating the process; an empty string means nothing was registered
        // yet.
        spawnwatch::g_keyAtSpawn = VeskGameManager::getInstance().GetGameAesKeyFromGameid(watched);
        ++spawnwatch::g_spawns;
    }
    // The real result returns unchanged, so StartGame sees a failed spawn exactly as it would
    // without this hook.
    return real(pid, path, actions, attributes, argv, envp);
}

// ---------------------------------------------------------------------------------------------
// The game stand-in: this test program, started again by StartGame with VESK_GAME_STUB in its
// environment, acts as a small game before any test runs. It reports its pid and arguments (and the
// pid of a child it started) over the Unix socket named by VESK_GAME_STUB_SOCKET, then acts by mode:
//   wait    stay until ended (at most a minute, so that nothing outlives a failed test for long)
//   exit    end at once with code 0
//   parent  start a child that waits, report its pid too, then wait

namespace {

// Its presence in the environment is what turns this program into a game; its value picks the
// mode.
constexpr char kStubModeVariable[] = "VESK_GAME_STUB";
constexpr char kStubSocketVariable[] = "VESK_GAME_STUB_SOCKET";

// Splits /proc/self/cmdline at the NUL bytes that end each argument, so an argument holding blanks
// or quotes arrives whole. For example, the bytes "a b\0c\0" give the two arguments "a b" and "c".
std::vector<std::string> OwnArguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    std::string argument;
    // The last argument also ends in a NUL, so the read after it finds end of file and adds no
    // empty entry.
    while (std::getline(in, argument, '\0')) {
        arguments.push_back(argument);
    }
    return arguments;
}

// Sends the whole report over one connection and closes it; the listener reads until end of file,
// so the close marks the end of the report. A failed socket, connect or write is dropped silently,
// and the test then sees no report within its limit.
void StubReport(const char* socketPath, const std::string& report) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the buffer keeps the zeroed last byte as terminator; a longer
    // path is cut short the same way at both ends.
    std::strncpy(address.sun_path, socketPath, sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
        const char* data = report.data();
        std::size_t left = report.size();
        // A write may take fewer bytes than asked; the loop advances past what was taken until all
        // is sent or a write fails.
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written <= 0) {
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    ::close(fd);
}

// Each sleep is its own call, so a signal that cuts one second short does not stretch the limit;
// the loop still stops after 60 calls.
void StubWait() {
    for (int second = 0; second < 60; ++second) {
        ::sleep(1);
    }
}

struct GameStub {
    GameStub() {
        const char* mode = std::getenv(kStubModeVariable);
        if (mode == nullptr) {
            return;
        }
        const std::string stubMode = mode;
        const char* socketPath = std::getenv(kStubSocketVariable);
        // One key=value per line: pid first, then each argument in order, then child when one was
        // started; StubListener::Next parses the same prefixes.
        std::string report = "pid=" + std::to_string(::getpid()) + "\n";
        for (const std::string& argument : OwnArguments()) {
            report += "arg=" + argument + "\n";
        }
        if (stubMode == "parent") {
            // The child's environment holds only the wait mode and no socket variable, so it waits
            // without reporting; its pid reaches the test through the parent's report instead.
            char childMode[] = "VESK_GAME_STUB=wait";
            char* childEnvironment[] = {childMode, nullptr};
            char childName[] = "game-child";
            char* childArguments[] = {childName, nullptr};
            pid_t child = -1;
            // Re-executes this program; in the fresh process g_watchedGame is 0, so the interposed
            // posix_spawn takes no note. When the spawn fails, no child line is written and the
            // test's childPid stays 0.
            if (::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, childArguments, childEnvironment) ==
                0) {
                report += "child=" + std::to_string(child) + "\n";
            }
        }
        if (socketPath != nullptr) {
            StubReport(socketPath, report);
        }
        if (stubMode == "exit") {
            ::_exit(0);
        }
        // Every mode other than exit waits here, parent mode and unknown modes included.
        StubWait();
        ::_exit(0);
    }
};
// Must sit at namespace scope so that its construction happens before main.
const GameStub g_gameStub;

// ---------------------------------------------------------------------------------------------
// Test side

using testsupport::EnvOverride;
using testsupport::TempFolder;
using testsupport::WriteBytes;

constexpr auto kProcessLimit = std::chrono::seconds(30);
// Bound for each wait on a process end and each poll for a report: 30000 ms, that is 30 s.
constexpr DWORD kProcessLimitMs = 30000;
// The same text is written as ManifestKey in SetUp, so keys enciphered with it here decipher under
// the settings the manager reads.
constexpr char kManifestKeyHex[] = "8c1f0e2d3b4a59687766554433221100";

// What a started stub told about itself.
struct StubReportData {
    // Stays 0 when the report had no pid line.
    DWORD pid = 0;
    DWORD childPid = 0;
    std::vector<std::string> arguments;  // argv[0] first
};

// The listening end of the stubs' reports.
class StubListener {
public:
    // Binds and listens with a backlog of 8. A failure is recorded as a test failure but the
    // object still exists, and Next then returns nothing after the limit. bind fails on a path
    // where a file already exists, which the destructor's unlink prevents for later listeners.
    explicit StubListener(const std::string& socketPath) : m_path(socketPath) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Uses the same truncation rule as StubReport, so both ends compute the same address for a
        // path of any length.
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 8) != 0) {
            ADD_FAILURE() << "cannot listen on " << socketPath << ": " << std::strerror(errno);
        }
    }
    // Unlinks the socket file even when binding failed; unlinking a path that is not there simply
    // fails.
    ~StubListener() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        ::unlink(m_path.c_str());
    }
    // A copy would give two owners to the one descriptor and socket file.
    StubListener(const StubListener&) = delete;
    StubListener& operator=(const StubListener&) = delete;

    const std::string& Path() const { return m_path; }

    // The next stub's report; nothing when none arrives within the limit.
    std::optional<StubReportData> Next() {
        // Waits up to the limit for a connection, so Next returns empty instead of blocking
        // forever in accept.
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(kProcessLimitMs)) != 1) {
            return std::nullopt;
        }
        // Reports are taken one connection at a time; StartStub calls Next right after each start,
        // so each report belongs to the start just made.
        const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            return std::nullopt;
        }
        std::string text;
        char buffer[1024];
        for (;;) {
            pollfd readable{connection, POLLIN, 0};
            if (::poll(&readable, 1, static_cast<int>(kProcessLimitMs)) != 1) {
                break;
            }
            const ssize_t count = ::read(connection, buffer, sizeof(buffer));
            if (count <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(count));
        }
        ::close(connection);
        // Lines with other prefixes are skipped. A repeated pid or child line keeps its last
        // value, while each arg line adds one argument.
        StubReportData report;
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("pid=", 0) == 0) {
                // stoul throws on a non-number, and gtest reports that exception as a failure of
                // the calling test.
                report.pid = static_cast<DWORD>(std::stoul(line.substr(4)));
            } else if (line.rfind("child=", 0) == 0) {
                report.childPid = static_cast<DWORD>(std::stoul(line.substr(6)));
            } else if (line.rfind("arg=", 0) == 0) {
                report.arguments.push_back(line.substr(4));
            }
        }
        return report;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

// Turns pairs of hex digits into bytes, e.g. "0aff" becomes bytes 0x0a and 0xff. A trailing odd
// digit is dropped, and checking hex[i] before hex[i + 1] keeps reads within the terminator.
std::string KeyBytes(const char* hex) {
    std::string bytes;
    for (std::size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return bytes;
}

// The game key as a manifest holds it: enciphered with the manifest key, in Base64.
std::string EncipherGameKey(const std::string& gameKey) {
    const std::string key = KeyBytes(kManifestKeyHex);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    int cipherLength = 0;
    // The key bytes serve both as key and as IV. The returned C string is heap memory, released
    // with std::free below.
    char* text = utility::AES_CBC_BASE64_Encrypt(reinterpret_cast<const unsigned char*>(gameKey.data()),
                                                 static_cast<int>(gameKey.size()), keyBytes, 0, &cipherLength,
                                                 keyBytes);
    // A null result becomes an empty string rather than constructing a std::string from a null
    // pointer.
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

// A handle to a process this test watches; closed with the object.
class WatchedProcess {
public:
    // PROCESS_ALL_ACCESS lets one handle wait, read the exit code and terminate. A failed open
    // leaves a null handle, which IsOpen reports.
    explicit WatchedProcess(DWORD pid) : m_handle(OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid)) {}
    ~WatchedProcess() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
        }
    }
    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    bool IsOpen() const { return m_handle != nullptr; }
    HANDLE Handle() const { return m_handle; }
    // False both when the handle never opened and when the process outlives kProcessLimitMs.
    bool AwaitEnd() const {
        return m_handle != nullptr && WaitForSingleObject(m_handle, kProcessLimitMs) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_handle;
};

// The manager is a process-wide singleton that outlives every fixture, so SetUp and TearDown reset
// the files and entries it reads.
class GameManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string ini = m_folder.Path() + "/Deployment.ini";
        WriteBytes(
            ini,
            std::string("[Deployment]\nSiteUrl=http://127.0.0.1:1\nPurchaseUrl=http://127.0.0.1:1/pay\n") +
                "LoginSiteUrl=http://127.0.0.1:1/login-site\nLogSiteUrl=http://127.0.0.1:1/log-site\n"
                "CorporateUrl=https://corporate.example.test/\n"
                "SigningKey=0123456789abcdef0123456789abcdef\nManifestKey=" +
                kManifestKeyHex + "\nBridgeIv=00112233445566778899aabbccddeeff\n");
        // This switches the settings for the whole process; TearDown switches back by passing an
        // empty path.
        DeploymentSettings::UseFile(winapi::FromNativePath(ini));
        // Empties list.data so that no test sees records from an earlier one.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
    }

    // Loops over every id StartStub was called with, failed starts included; ending, closing and
    // clearing the run state leaves no entry behind for the next test.
    void TearDown() override {
        VeskGameManager& manager = VeskGameManager::getInstance();
        for (int gameId : m_startedIds) {
            manager.TerminateGameProcess(gameId);
            manager.CloseGame(gameId);
            manager.SetGameRunState(gameId, GameRunStateNotRunning);
        }
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        DeploymentSettings::UseFile(L"");
    }

    // The trailing "/" matters: game_folder and local_path are built by appending to it.
    std::string Base() const { return m_folder.Path() + "/"; }

    // A record of an installed game in list.data whose program (base\Tolvane\<name>\bin\demo) is this
    // test program; its manifest holds the game key enciphered, or is left out without a key.
    AllGameConfigInfoModel InstallGame(int gameId, const std::string& name,
                                       const std::optional<std::string>& gameKey) {
        // The record keeps backslash paths while the files are made at the slash path. For "Demo
        // Game", local_path is Base()+"Tolvane\\Demo Game\\bin\\demo" and the file is
        // m_folder/Tolvane/Demo Game/bin/demo, so a start only works if the manager maps one onto
        // the other.
        AllGameConfigInfoModel record;
        record.game_id = gameId;
        record.game_name = name;
        record.user_select_path = Base();
        record.game_folder = Base() + "Tolvane\\" + name;
        record.local_path = record.game_folder + "\\bin\\demo";
        // State 5 is the state installed records carry in these tests, and InitGameData leaves it
        // unchanged.
        record.state = 5;
        record.version_code = 3;
        record.version = "1.0.3";
        const std::filesystem::path folder = m_folder.Path() + "/Tolvane/" + name;
        std::filesystem::create_directories(folder / "bin");
        // A copy, not a link: a program reached through a link that leads out of the game folder is
        // no program of the game's.
        std::filesystem::copy_file("/proc/self/exe", folder / "bin" / "demo",
                                   std::filesystem::copy_options::overwrite_existing);
        // Written after create_directories, so the game folder already exists.
        WriteManifest(name, gameKey);
        // EXPECT instead of ASSERT because the fatal assertions need a function returning void.
        EXPECT_TRUE(StoreRecord(record));
        return record;
    }

    // Removes any earlier manifest first, so calling with no key leaves the game without one; the
    // second-start test uses this to change the key between starts.
    void WriteManifest(const std::string& name, const std::optional<std::string>& gameKey) {
        const std::filesystem::path manifest = m_folder.Path() + "/Tolvane/" + name + "/veskmanifest.data";
        std::error_code ignored;
        std::filesystem::remove(manifest, ignored);
        // ExeRelativePath is escaped once for C++ and once for JSON, so the parsed value is
        // bin\demo.
        if (gameKey) {
            WriteBytes(manifest, "{\"ExeRelativePath\":\"bin\\\\demo\",\"SecretKey\":\"" +
                                     EncipherGameKey(*gameKey) + "\"}");
        }
    }

    // Adds or replaces the record in list.data.
    static bool StoreRecord(const AllGameConfigInfoModel& record) {
        // Reads list.data itself rather than the manager's memory, and writes the whole list back;
        // every stored entry with the id is replaced.
        std::vector<AllGameConfigInfoModel> list = VeskDownConfigUtils::GetAllGameConfigArray();
        bool replaced = false;
        for (AllGameConfigInfoModel& stored : list) {
            if (stored.game_id == record.game_id) {
                stored = record;
                replaced = true;
            }
        }
        if (!replaced) {
            list.push_back(record);
        }
        return VeskDownConfigUtils::UpdateAllGameConfigModel(list);
    }

    // Port and language are fixed so the expected arguments can be written literally; only the
    // action id varies per test.
    static GameRunConfig RunConfig(int gameId, const std::string& actionId = "A") {
        GameRunConfig config;
        config.product = "Vesk";
        config.uid = 1001;
        config.gameId = gameId;
        config.language = "en";
        config.port = 50123;
        config.actionId = actionId;
        return config;
    }

    // StartGame with the stand-in in the given mode; its report when it started.
    std::optional<StubReportData> StartStub(const GameRunConfig& config, const char* mode,
                                            GameStartResult* result = nullptr) {
        EnvOverride stubMode(kStubModeVariable, mode);
        EnvOverride stubSocket(kStubSocketVariable, m_listener.Path().c_str());
        const GameStartResult started = VeskGameManager::getInstance().StartGame(config);
        // Recorded even when the start failed, so TearDown also tidies after failed starts.
        m_startedIds.push_back(config.gameId);
        if (result != nullptr) {
            *result = started;
        }
        if (started != GameStartSuccess) {
            return std::nullopt;
        }
        return m_listener.Next();
    }

    // Declared before m_listener because members are built in declaration order: the folder must
    // exist before the listener binds its socket inside it.
    TempFolder m_folder{"/tmp/vesk-gamemanager"};
    StubListener m_listener{m_folder.Path() + "/stub.sock"};
    std::vector<int> m_startedIds;
};

// ---------------------------------------------------------------------------------------------
// Starting a game

TEST_F(GameManagerTest, StartRunsTheProgramWithTheBridgeArgumentsAndRecordsItsKey) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    const AllGameConfigInfoModel record =
        InstallGame(41, "Demo Game", std::string("0123456789abcdef0123456789abcdef"));

    GameStartResult result = GameStartCreateFailed;
    const auto report = StartStub(RunConfig(41), "wait", &result);
    ASSERT_EQ(result, GameStartSuccess);
    ASSERT_TRUE(report) << "the started game never reported";

    // The program path has a blank: it must still arrive as one argument, as this system writes it (the
    // record keeps "\\"), followed by the three the bridge needs, each exactly as built.
    ASSERT_NE(record.local_path.find('\\'), std::string::npos);
    // The first expected argument is the slash form of the stored backslash path, so StartGame
    // converts the record's path before passing it as the program's own name.
    const std::vector<std::string> expected = {Base() + "Tolvane/Demo Game/bin/demo", "port_id=50123",
                                               "action_id=A", "language=en"};
    EXPECT_EQ(report->arguments, expected);

    EXPECT_TRUE(manager.IsGameRunning(41));
    EXPECT_EQ(manager.GetGameRunState(41), GameRunStateRunning);
    // This is the plain key InstallGame enciphered into the manifest, read back deciphered at
    // start.
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(41), "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(manager.GetLatestGameAesKey(), "0123456789abcdef0123456789abcdef");
    // Starting a game leaves the stored install state as it was.
    EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(41).state, 5);
}

// A game may send "init" the moment it runs: its key is registered before its process starts, and
// dropped again when the start fails.
TEST_F(GameManagerTest, TheKeyIsRegisteredBeforeTheProcessStartsAndDroppedWhenItCannot) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    const std::string key = "00112233445566778899aabbccddeeff";
    const AllGameConfigInfoModel record = InstallGame(46, "Fast Game", key);
    // Watching id 46 makes the interposed posix_spawn record the key registered at the moment of
    // spawning.
    spawnwatch::g_watchedGame = 46;
    spawnwatch::g_spawns = 0;
    GameStartResult result = GameStartCreateFailed;
    ASSERT_TRUE(StartStub(RunConfig(46), "wait", &result));
    ASSERT_EQ(result, GameStartSuccess);
    EXPECT_EQ(spawnwatch::g_spawns.load(), 1);
    // Equality shows the key was registered before posix_spawn ran.
    EXPECT_EQ(spawnwatch::g_keyAtSpawn, key);
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(46), key);
    EXPECT_TRUE(manager.TerminateGameProcess(46));
    manager.CloseGame(46);

    // Read-only permission removes the execute bit while the file stays present, so the spawn is
    // tried and fails: the result is CreateFailed, not ExeMissing.
    std::filesystem::permissions(winapi::ToNativePathA(record.local_path), std::filesystem::perms::owner_read);
    spawnwatch::g_spawns = 0;
    EXPECT_FALSE(StartStub(RunConfig(46), "wait", &result));
    // Reset before the checks so later spawns in this process are not noted.
    spawnwatch::g_watchedGame = 0;
    EXPECT_EQ(result, GameStartCreateFailed);
    // One spawn was tried, and the key was registered at that moment. After the failure, the key
    // is gone from both the lookup and the list of running keys.
    EXPECT_EQ(spawnwatch::g_spawns.load(), 1);
    EXPECT_EQ(spawnwatch::g_keyAtSpawn, key);
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(46), "");
    const std::vector<std::string> keys = manager.GetAllRunGameAesKeys();
    EXPECT_EQ(std::count(keys.begin(), keys.end(), key), 0);
}

TEST_F(GameManagerTest, ArgumentValuesCannotSplitOrAddArguments) {
    InstallGame(42, "Quoting", std::nullopt);
    // The action id holds blanks, quotes, a fake "port_id=" and a trailing backslash. Exactly four
    // arguments arriving shows each value travelled as one argument, without shell-style
    // splitting.
    const auto report = StartStub(RunConfig(42, "A B \"port_id=1\" \\"), "wait");
    ASSERT_TRUE(report);
    ASSERT_EQ(report->arguments.size(), 4u);
    EXPECT_EQ(report->arguments[1], "port_id=50123");
    EXPECT_EQ(report->arguments[2], "action_id=A B \"port_id=1\" \\");
    EXPECT_EQ(report->arguments[3], "language=en");
}

TEST_F(GameManagerTest, MissingProgramGivesResultOneAndMarksTheRecord) {
    struct MissingCase {
        const char* name;
        std::string localPath;  // relative to the base folder; empty stays empty
    };
    // Each case overwrites the same record for id 43 with state 5, so every case starts from an
    // installed-looking record.
    const MissingCase cases[] = {
        {"empty path", ""},
        {"no such file", "Tolvane\\Gone\\bin\\demo"},
        {"a folder", "Tolvane\\Gone\\bin"},
    };
    // The folder exists so that the third case finds a directory rather than nothing.
    std::filesystem::create_directories(m_folder.Path() + "/Tolvane/Gone/bin");
    VeskGameManager& manager = VeskGameManager::getInstance();
    for (const MissingCase& c : cases) {
        SCOPED_TRACE(c.name);
        AllGameConfigInfoModel record;
        record.game_id = 43;
        record.game_name = "Gone";
        record.user_select_path = Base();
        record.game_folder = Base() + "Tolvane\\Gone";
        // An empty localPath stays empty instead of becoming Base() alone, which would name the
        // base folder itself.
        record.local_path = c.localPath.empty() ? "" : Base() + c.localPath;
        record.state = 5;
        ASSERT_TRUE(StoreRecord(record));

        GameStartResult result = GameStartSuccess;
        EXPECT_FALSE(StartStub(RunConfig(43), "wait", &result));
        EXPECT_EQ(result, GameStartExeMissing);
        const AllGameConfigInfoModel stored = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(43);
        EXPECT_EQ(stored.game_id, 43);
        // A missing program sets the state to -1 in list.data while local_path keeps its stored
        // value.
        EXPECT_EQ(stored.state, -1);
        EXPECT_EQ(stored.local_path, record.local_path);
        EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(43).state, -1) << "the in-memory record follows";
        EXPECT_FALSE(manager.IsGameRunning(43));
        EXPECT_EQ(manager.GetGameRunState(43), GameRunStateNotRunning);
    }
}

TEST_F(GameManagerTest, StartOfAGameWithoutRecordIsAMissingProgramAndAddsNoRecord) {
    GameStartResult result = GameStartSuccess;
    EXPECT_FALSE(StartStub(RunConfig(44), "wait", &result));
    EXPECT_EQ(result, GameStartExeMissing);
    // With no record for id 44, no record is added either; the -1 marking applies only to a game
    // already listed.
    EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
}

TEST_F(GameManagerTest, ProgramThatCannotRunGivesResultTwoAndChangesNothing) {
    struct FailCase {
        const char* name;
        std::string content;
        std::filesystem::perms permissions;
    };
    // Both files are present but cannot be started: a script without execute permission, and an
    // executable file with no interpreter line.
    const FailCase cases[] = {
        {"not executable", "#!/bin/sh\nexit 0\n",
         std::filesystem::perms::owner_read | std::filesystem::perms::owner_write},
        {"not a program", "just text, no program\n", std::filesystem::perms::owner_all},
    };
    VeskGameManager& manager = VeskGameManager::getInstance();
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string program = m_folder.Path() + "/Tolvane/Broken/bin/demo";
        // The same path is used in every case; the content is rewritten before the permissions are
        // set.
        WriteBytes(program, c.content);
        std::filesystem::permissions(program, c.permissions);
        AllGameConfigInfoModel record;
        record.game_id = 45;
        record.game_name = "Broken";
        record.user_select_path = Base();
        record.game_folder = Base() + "Tolvane\\Broken";
        record.local_path = program;
        record.state = 5;
        ASSERT_TRUE(StoreRecord(record));

        GameStartResult result = GameStartSuccess;
        EXPECT_FALSE(StartStub(RunConfig(45), "wait", &result));
        EXPECT_EQ(result, GameStartCreateFailed);
        // Unlike a missing program, a failed start leaves the stored state at 5.
        EXPECT_EQ(VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(45).state, 5);
        EXPECT_FALSE(manager.IsGameRunning(45));
        EXPECT_EQ(manager.GetGameRunState(45), GameRunStateNotRunning);
    }
}

TEST_F(GameManagerTest, SecondStartReplacesTheEntryAndKeysFollowAscendingIds) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(7, "Seven", std::string("77777777777777777777777777777777"));
    InstallGame(3, "Three", std::string("33333333333333333333333333333333"));

    const auto first = StartStub(RunConfig(7), "wait");
    ASSERT_TRUE(first);
    WatchedProcess firstProcess(first->pid);
    // The key changes between starts and the second start shows the new one, so the entry's key is
    // read from the manifest on each start.
    WriteManifest("Seven", std::string("7777777777777777777777777777777a"));
    const auto second = StartStub(RunConfig(7), "wait");
    ASSERT_TRUE(second);
    EXPECT_NE(first->pid, second->pid);
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(7), "7777777777777777777777777777777a");
    EXPECT_EQ(manager.GetLatestGameAesKey(), "7777777777777777777777777777777a");
    // A single entry for id 7 after two starts: the second start replaced the first.
    EXPECT_EQ(manager.GetAllRunGameAesKeys(), std::vector<std::string>{"7777777777777777777777777777777a"});

    // The entry now names the second process: ending the game ends that one, not the first.
    WatchedProcess secondProcess(second->pid);
    EXPECT_TRUE(manager.TerminateGameProcess(7));
    EXPECT_TRUE(secondProcess.AwaitEnd());
    // With a zero timeout, WAIT_TIMEOUT means the first process still runs, since the manager no
    // longer refers to it.
    EXPECT_EQ(WaitForSingleObject(firstProcess.Handle(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Ended by hand, because neither the manager nor TearDown refers to the first process any
    // more.
    TerminateProcess(firstProcess.Handle(), 0);

    ASSERT_TRUE(StartStub(RunConfig(3), "wait"));
    EXPECT_EQ(manager.GetLatestGameAesKey(), "33333333333333333333333333333333");
    // Keys come in ascending game id order, 3 before 7, although 7 started first.
    EXPECT_EQ(manager.GetAllRunGameAesKeys(), (std::vector<std::string>{"33333333333333333333333333333333",
                                                                        "7777777777777777777777777777777a"}));

    manager.SetGameRunState(3, GameRunStateNotRunning);
    EXPECT_EQ(manager.GetGameRunState(7), GameRunStateRunning) << "started twice, held once";
    manager.SetGameRunState(7, GameRunStateNotRunning);
    EXPECT_EQ(manager.GetGameRunState(7), GameRunStateNotRunning);
}

TEST_F(GameManagerTest, GameWithoutManifestStartsWithAnEmptyKey) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(46, "Keyed", std::string("46464646464646464646464646464646"));
    InstallGame(47, "Keyless", std::nullopt);
    ASSERT_TRUE(StartStub(RunConfig(46), "wait"));
    ASSERT_TRUE(StartStub(RunConfig(47), "wait"));
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(47), "");
    // A keyless game still gets an entry whose key is empty, and that empty key becomes the
    // latest.
    EXPECT_EQ(manager.GetLatestGameAesKey(), "") << "the latest start replaces the latest key";
    EXPECT_EQ(manager.GetAllRunGameAesKeys(),
              (std::vector<std::string>{"46464646464646464646464646464646", ""}));
}

// ---------------------------------------------------------------------------------------------
// Running and ending

TEST_F(GameManagerTest, UnknownIdsAreNotRunningAndAddNothing) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(48, "Known", std::string("48484848484848484848484848484848"));
    ASSERT_TRUE(StartStub(RunConfig(48), "wait"));
    const std::vector<std::string> keys = manager.GetAllRunGameAesKeys();

    // Tried for -1, 0 and an id never installed. Each lookup answers false or empty, and the
    // unchanged key list shows no entry was created.
    for (int gameId : {-1, 0, 49}) {
        SCOPED_TRACE(gameId);
        EXPECT_FALSE(manager.IsGameRunning(gameId));
        EXPECT_FALSE(manager.TerminateGameProcess(gameId));
        EXPECT_EQ(manager.GetGameAesKeyFromGameid(gameId), "");
    }
    EXPECT_EQ(manager.GetAllRunGameAesKeys(), keys);
    EXPECT_TRUE(manager.IsGameRunning(48));
}

TEST_F(GameManagerTest, GameThatEndedIsNotRunningWhateverItsExitCode) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(50, "Ends", std::nullopt);

    const auto exited = StartStub(RunConfig(50), "exit");
    ASSERT_TRUE(exited);
    // The stub ends at once and the manager reaps it at once: a handle opened now may find it gone.
    const auto pid = static_cast<pid_t>(exited->pid);
    // Signal 0 only tests whether the pid exists; ESRCH means the process has ended and been
    // reaped, not left as a zombie.
    ASSERT_TRUE(testsupport::Eventually([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; },
                                        std::chrono::milliseconds(kProcessLimitMs)))
        << "pid " << pid << " did not end, or was never reaped";
    EXPECT_FALSE(manager.IsGameRunning(50));
    EXPECT_FALSE(manager.TerminateGameProcess(50)) << "a game that has ended cannot be ended";

    // 259 is the code that stands for "still active"; a game that ends with it has still ended.
    const auto ended259 = StartStub(RunConfig(50), "wait");
    ASSERT_TRUE(ended259);
    WatchedProcess process(ended259->pid);
    ASSERT_TRUE(process.IsOpen());
    EXPECT_TRUE(manager.IsGameRunning(50));
    // The test ends the process itself with that exit code, so IsGameRunning cannot judge by the
    // exit code alone.
    ASSERT_TRUE(TerminateProcess(process.Handle(), STILL_ACTIVE));
    ASSERT_TRUE(process.AwaitEnd());
    DWORD exitCode = 0;
    ASSERT_TRUE(GetExitCodeProcess(process.Handle(), &exitCode));
    ASSERT_EQ(exitCode, STILL_ACTIVE);
    EXPECT_FALSE(manager.IsGameRunning(50));
}

// An ended game is reaped at once, not kept as a zombie until the client exits; its entry (and key)
// stays until the bridge closes it. The test opens no handle of its own, which would keep it unreaped.
TEST_F(GameManagerTest, AGameThatEndedByItselfIsReapedWhileItsEntryStays) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    const std::string key = "0123456789abcdef0123456789abcdef";
    InstallGame(53, "Reaped", key);
    const auto report = StartStub(RunConfig(53), "exit");
    ASSERT_TRUE(report);
    const pid_t pid = static_cast<pid_t>(report->pid);
    // waitid with WNOWAIT peeks at an ended, unreaped child without reaping it, so the check does
    // not change what it checks. With WNOHANG a call that finds nothing still returns 0 but leaves
    // si_pid at 0, hence the pid comparison.
    const auto zombie = [pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == pid;
    };

    EXPECT_TRUE(testsupport::Eventually([&] { return !manager.IsGameRunning(53) && !zombie(); },
                                        std::chrono::milliseconds(kProcessLimitMs)))
        << "pid " << pid << (zombie() ? " stays a zombie" : " still runs");
    // The key stays available after the process is gone, until the entry is closed.
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(53), key);
    EXPECT_FALSE(manager.TerminateGameProcess(53));
}

TEST_F(GameManagerTest, TerminateEndsTheGameAndItsChild) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(51, "Parent", std::nullopt);
    const auto report = StartStub(RunConfig(51), "parent");
    ASSERT_TRUE(report);
    // A nonzero child pid means parent mode spawned its waiting child before reporting.
    ASSERT_NE(report->childPid, 0u);
    WatchedProcess game(report->pid);
    WatchedProcess child(report->childPid);
    ASSERT_TRUE(game.IsOpen());
    ASSERT_TRUE(child.IsOpen());

    EXPECT_TRUE(manager.TerminateGameProcess(51));
    EXPECT_TRUE(game.AwaitEnd());
    // The child ends too, so termination reaches more than the one pid the manager started.
    EXPECT_TRUE(child.AwaitEnd());
    EXPECT_FALSE(manager.IsGameRunning(51));
    EXPECT_EQ(manager.GetAllRunGameAesKeys().size(), 1u) << "the entry stays after the game was ended";
    // CloseGame gives false here, yet afterwards the entry and its key are gone.
    EXPECT_FALSE(manager.CloseGame(51));
    EXPECT_TRUE(manager.GetAllRunGameAesKeys().empty());
}

TEST_F(GameManagerTest, ClientExitEndsTheGamesShownAsRunning) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(52, "Shown", std::nullopt);
    InstallGame(53, "Closed", std::nullopt);
    const auto shown = StartStub(RunConfig(52), "wait");
    const auto closed = StartStub(RunConfig(53), "wait");
    ASSERT_TRUE(shown);
    ASSERT_TRUE(closed);
    // The game reported itself closed: the client no longer shows it as running.
    manager.SetGameRunState(53, GameRunStateNotRunning);
    WatchedProcess shownProcess(shown->pid);

    // Gives false here although one game was ended; the test judges by the effects instead.
    EXPECT_FALSE(manager.TerminateAllRunningGameProcessWhenExitClient());
    EXPECT_TRUE(shownProcess.AwaitEnd());
    EXPECT_FALSE(manager.IsGameRunning(52));
    // The game marked not running is left alone, and its process still runs.
    EXPECT_TRUE(manager.IsGameRunning(53));
}

// ---------------------------------------------------------------------------------------------
// Records

AllGameConfigInfoModel Record(int gameId, int state, const std::string& name = "Game") {
    // Only id, state and name are set; the other fields keep their defaults.
    AllGameConfigInfoModel record;
    record.game_id = gameId;
    record.state = state;
    record.game_name = name;
    return record;
}

std::vector<int> IdsOf(const std::vector<AllGameConfigInfoModel>& records) {
    std::vector<int> ids;
    for (const AllGameConfigInfoModel& record : records) {
        ids.push_back(record.game_id);
    }
    return ids;
}

TEST_F(GameManagerTest, RecordsMapMirrorsEveryListWritten) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    ASSERT_TRUE(
        VeskDownConfigUtils::UpdateAllGameConfigModel({Record(9, 5), Record(2, 1), Record(9, 2, "Later")}));
    // Memory holds one record per id in ascending order, whatever order the written list had.
    EXPECT_EQ(IdsOf(manager.GetAllGameConfigArray()), (std::vector<int>{2, 9}));
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(9).game_name, "Later")
        << "a later record of an id wins";
    EXPECT_EQ(manager.GetAllGameConfigMap().size(), 2u);
    // Ascending ids, a repeat of the last one, then lower ones and a repeat of the first.
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(
        {Record(1, 5), Record(3, 5), Record(3, 2, "Later"), Record(2, 1), Record(1, 3, "Again")}));
    // Ids 1, 3, 3, 2, 1 become 1, 2, 3, and each repeated id keeps its later record.
    EXPECT_EQ(IdsOf(manager.GetAllGameConfigArray()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(3).game_name, "Later");
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(1).game_name, "Again");
    // Restores a list containing id 2, so the update below changes an existing record.
    ASSERT_TRUE(
        VeskDownConfigUtils::UpdateAllGameConfigModel({Record(9, 5), Record(2, 1), Record(9, 2, "Later")}));

    // Goes through VeskDownConfigUtils, so both list.data and the manager's memory change.
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(Record(2, 4)));
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(2).state, 4);
    // A shorter list drops the missing ids from memory as well.
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(5, 5)}));
    EXPECT_EQ(IdsOf(manager.GetAllGameConfigArray()), (std::vector<int>{5}));
}

TEST_F(GameManagerTest, MemoryOnlyUpdatesLeaveTheFileAlone) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(4, 5)}));
    // The manager's own update and delete touch memory only: id 6 appears there and is removed
    // there, but list.data keeps just id 4.
    manager.UpdateAllGameConfigWithSimpleModel(Record(6, 2));
    manager.UpdateAllGameConfigWithSimpleModel(Record(4, 1));
    EXPECT_EQ(IdsOf(manager.GetAllGameConfigArray()), (std::vector<int>{4, 6}));
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(4).state, 1);
    EXPECT_TRUE(manager.DelegeAllGameConfigFromGameid(6));
    EXPECT_EQ(IdsOf(manager.GetAllGameConfigArray()), (std::vector<int>{4}));

    // GetGameState gives 5 while memory holds state 1 for id 4.
    EXPECT_EQ(manager.GetGameState(4), 5) << "the state comes from list.data";
    EXPECT_EQ(manager.GetGameState(6), -1);
    EXPECT_EQ(IdsOf(VeskDownConfigUtils::GetAllGameConfigArray()), (std::vector<int>{4}));
}

TEST_F(GameManagerTest, LookingUpAnUnknownIdAddsNoRecord) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(8, 5)}));
    // The default model for an unknown id has -1 in id, state and version_code. The lookup inserts
    // nothing, unlike a map's operator[].
    const AllGameConfigInfoModel missing = manager.GetGameConfigInfoModelFromGameid(99);
    EXPECT_EQ(missing.game_id, -1);
    EXPECT_EQ(missing.state, -1);
    EXPECT_EQ(missing.version_code, -1);
    EXPECT_TRUE(missing.game_name.empty());
    EXPECT_EQ(IdsOf(manager.GetAllGameConfigArray()), (std::vector<int>{8}));
    EXPECT_EQ(manager.GetAllGameConfigMap().count(99), 0u);
}

TEST_F(GameManagerTest, InitGameDataMarksUnfinishedWorkInterruptedAndLoadsTheList) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({Record(10, -1), Record(11, 0), Record(12, 1),
                                                               Record(13, 2), Record(14, 3), Record(15, 4),
                                                               Record(16, 5)}));
    manager.InitGameData();

    // Of the seven states only -1, 2 and 5 survive; 0, 1, 3 and 4 all become 1, on disk and in
    // memory alike.
    const std::map<int, int> expected = {{10, -1}, {11, 1}, {12, 1}, {13, 2}, {14, 1}, {15, 1}, {16, 5}};
    std::map<int, int> onDisk;
    for (const AllGameConfigInfoModel& record : VeskDownConfigUtils::GetAllGameConfigArray()) {
        onDisk[record.game_id] = record.state;
    }
    EXPECT_EQ(onDisk, expected);
    std::map<int, int> inMemory;
    for (const AllGameConfigInfoModel& record : manager.GetAllGameConfigArray()) {
        inMemory[record.game_id] = record.state;
    }
    EXPECT_EQ(inMemory, expected) << "memory follows the file";
}

TEST_F(GameManagerTest, UninstallRemovesTheFilesAndTheRecordOnly) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    InstallGame(54, "Removed", std::string("54545454545454545454545454545454"));
    const std::string outside = m_folder.Path() + "/Tolvane/Kept/file.txt";
    WriteBytes(outside, "another game's file");
    ASSERT_TRUE(StartStub(RunConfig(54), "wait"));

    // The game is still running when it is uninstalled.
    manager.UninstallGame(54);

    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() + "/Tolvane/Removed"));
    // Only the game's own folder goes; a sibling folder under Tolvane and its file stay.
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_EQ(manager.GetGameState(54), -1);
    EXPECT_EQ(manager.GetGameConfigInfoModelFromGameid(54).game_id, -1);
    // The running entry is untouched: its key and run state survive the record's removal.
    EXPECT_EQ(manager.GetGameAesKeyFromGameid(54), "54545454545454545454545454545454");
    EXPECT_EQ(manager.GetGameRunState(54), GameRunStateRunning);
}

// ---------------------------------------------------------------------------------------------
// Login models, run states, second instance

TEST_F(GameManagerTest, LoginModelsAreKeptPerGameAboveZero) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    // Zero, a negative id and an id never stored all give the same default model.
    for (int gameId : {0, -3, 61}) {
        SCOPED_TRACE(gameId);
        const GameLoginVeskInfoModel model = manager.GetVeskLoginModelFromGameid(gameId);
        EXPECT_EQ(model.gameId, -1);
        EXPECT_EQ(model.gameStatus, 0);
        EXPECT_EQ(model.userStatus, 0);
        EXPECT_FALSE(model.isTestUser);
        EXPECT_TRUE(model.loginParam.empty());
        EXPECT_EQ(model.versionCode, -1);
        EXPECT_TRUE(model.version.empty());
        EXPECT_TRUE(model.url.empty());
    }

    GameLoginVeskInfoModel ignored;
    ignored.gameId = 0;
    ignored.loginParam = "{\"token\":\"zero\"}";
    // An update with id 0 is dropped, so models are kept only for ids above 0.
    manager.UpdateGameLoginVeskInfoModel(ignored);
    EXPECT_TRUE(manager.GetVeskLoginModelFromGameid(0).loginParam.empty());

    GameLoginVeskInfoModel model;
    model.gameId = 61;
    model.gameStatus = 3;
    model.userStatus = 1;
    model.isTestUser = true;
    // The trailing newline is part of the value and comes back unchanged.
    model.loginParam = "{\"token\":\"abc\"}\n";
    model.versionCode = 12;
    model.version = "1.2";
    model.url = "http://127.0.0.1/game";
    manager.UpdateGameLoginVeskInfoModel(model);
    GameLoginVeskInfoModel stored = manager.GetVeskLoginModelFromGameid(61);
    EXPECT_EQ(stored.gameStatus, 3);
    EXPECT_EQ(stored.userStatus, 1);
    EXPECT_TRUE(stored.isTestUser);
    EXPECT_EQ(stored.loginParam, model.loginParam);
    EXPECT_EQ(stored.versionCode, 12);
    EXPECT_EQ(stored.version, "1.2");
    EXPECT_EQ(stored.url, model.url);

    model.loginParam = "{\"token\":\"def\"}\n";
    // A second update for the same id replaces the stored model.
    manager.UpdateGameLoginVeskInfoModel(model);
    EXPECT_EQ(manager.GetVeskLoginModelFromGameid(61).loginParam, model.loginParam);
    // Storing 61 creates nothing for a neighbouring id.
    EXPECT_EQ(manager.GetVeskLoginModelFromGameid(62).gameId, -1);
}

TEST_F(GameManagerTest, RunStateTakesOnlyItsTwoValues) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    EXPECT_EQ(manager.GetGameRunState(70), GameRunStateNotRunning);
    // A value outside the two states is ignored and leaves the previous one in place, whether that
    // was not running or running.
    manager.SetGameRunState(70, static_cast<GameRunState>(5));
    EXPECT_EQ(manager.GetGameRunState(70), GameRunStateNotRunning);
    manager.SetGameRunState(70, GameRunStateRunning);
    manager.SetGameRunState(70, static_cast<GameRunState>(5));
    EXPECT_EQ(manager.GetGameRunState(70), GameRunStateRunning);
    manager.SetGameRunState(70, GameRunStateNotRunning);
    EXPECT_EQ(manager.GetGameRunState(70), GameRunStateNotRunning);
    // A run state set by hand does not make IsGameRunning true.
    EXPECT_FALSE(manager.IsGameRunning(70)) << "the run state is not a started process";
}

TEST_F(GameManagerTest, OnlyTheFirstInstanceShowsTheGameTab) {
    VeskGameManager& manager = VeskGameManager::getInstance();
    // Starts true; afterwards it is the inverse of the last flag passed to
    // UpdateMiniClienOverOpenStatus.
    EXPECT_TRUE(manager.CanShowClientGameTab());
    manager.UpdateMiniClienOverOpenStatus(true);
    EXPECT_FALSE(manager.CanShowClientGameTab());
    manager.UpdateMiniClienOverOpenStatus(false);
    EXPECT_TRUE(manager.CanShowClientGameTab());
}

}  // namespace
