// The game bridge end to end with real game processes: the sample game, installed from the package the
// build makes, started by the game manager as the main window starts a game, speaking the bridge in this
// process to a stand-in of the main window (tests/e2e/GameActionWindow.h). Fifty games at once each get
// their own replies; a killed game and a game closed at the client's request are each reported once; a
// game that closes itself is reported once; and the session's log holds no key, no decrypted action
// text and no login parameters.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commlib/VeskServerManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/e2e/GameActionWindow.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MD5.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

#ifndef VESK_SAMPLE_GAME_PACKAGE
#error \
    "VESK_SAMPLE_GAME_PACKAGE is not defined: call vesk_use_game_packages(<test>) in the test's CMakeLists.txt"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::CountActions;
using e2e::GameAction;
using e2e::GameActionWindow;

// Default wait for every output, window and watch wait in this file; one limit keeps a hung game
// from stalling the whole run.
constexpr auto kLimit = std::chrono::seconds(30);
// Passed as text to the window and to GenerateActionIdAndInsert, and as the number 4242 through
// std::atoi as the run config's uid.
constexpr char kUserId[] = "4242";
// Markers of what must never reach the log: the login parameters the bridge hands to a game, a member
// of the games' actions (so also of their decrypted texts), and a member of the window's user_info
// answer (cookie-derived data on its way to the game).
constexpr char kLoginMarker[] = "login-marker-c3e8";
// Sent as the goods_id of each game's pay step; the first test checks the window got it as given
// and the log check checks it never reached the log.
constexpr char kGoodsMarker[] = "goods-marker-9a7b";
// The window answers user_info with this nickname; replies are checked for it and the log for its
// absence.
constexpr char kNickname[] = "nick-marker-61d0";
// Delivered by the bridge to one game; the game prints it back as its last reply, which is
// compared after parsing, so the trailing newline plays no part in that check.
constexpr char kCloseRequest[] = "{\"action\":\"passive_close_game\",\"version\":1}\n";

// Callers join names to this by plain concatenation (`+ "log"`), so the path they build depends on
// the folder text ending as it does.
std::string ProgramFolder() {
    return winapi::WideToUtf8(winapi::ProgramFolder());
}

// Every line of the bridge goes to the log (trace level), so that the log check sees all of them, and
// logs of earlier runs go first. Done before any logger exists: a logger reads the marker when made.
const bool g_fullLog = [] {
    // A missing log folder, as on a first run, only sets `ignored` and is not a failure.
    std::error_code ignored;
    fs::remove_all(ProgramFolder() + "log", ignored);
    // The marker's presence is what counts; the file is created, or overwritten, holding one
    // newline.
    std::ofstream(ProgramFolder() + kLogTraceMarkerName).put('\n');
    // The bool only exists so the lambda runs during static initialization, before any test body
    // and so before any logger is made.
    return true;
}();

// ---------------------------------------------------------------------------------------------
// What the games print

// Standard output of started programs, one pipe each, read by a thread of its own into lines.
class GameOutputs {
public:
    // The eventfd is created before the reader starts, because ReadLoop polls it from its first
    // pass.
    GameOutputs() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        m_reader = std::thread([this] { ReadLoop(); });
    }

    // The stop flag is set under the lock and then the reader is woken, since ReadLoop only checks
    // the flag at the top of each pass; joining before closing descriptors keeps the reader off
    // closed pipes.
    ~GameOutputs() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        Wake();
        m_reader.join();
        // Pipes that never reached end of file are still open here and are closed now.
        for (Output& output : m_outputs) {
            if (output.fd >= 0) {
                ::close(output.fd);
            }
        }
        ::close(m_wake);
    }

    GameOutputs(const GameOutputs&) = delete;
    GameOutputs& operator=(const GameOutputs&) = delete;

    // Runs `start` with this process's standard output led into a new pipe, so that a program it starts
    // writes there; returns the number of that output. Call from the test's thread only.
    size_t Capture(const std::function<void()>& start) {
        int fds[2];
        // With O_CLOEXEC the pipe's own two descriptors do not reach started programs; only the
        // copy placed on descriptor 1 by dup2, which has no close-on-exec, is inherited. On
        // failure `start` still runs with the normal stdout, and Add(-1) keeps output numbers in
        // step with calls, but that output never gets a line.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe";
            start();
            return Add(-1);
        }
        // Flushing first keeps text this process buffered earlier from landing in the game's pipe.
        std::fflush(stdout);
        // A copy of the real stdout, used to put it back after `start`.
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(fds[1], STDOUT_FILENO);
        // Any program started here inherits descriptor 1 as the pipe's write end and keeps writing
        // there after stdout is restored.
        start();
        // Text this process printed during `start` goes into the pipe now, before stdout is
        // switched back.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        ::close(fds[1]);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        // The write end was closed in this process, so the read end reaches end of file once every
        // started writer has closed its copy; non-blocking keeps ReadSome from blocking while it
        // holds the lock.
        return Add(fds[0]);
    }

    // A copy taken under the lock, so the caller may keep using it while the reader appends more
    // lines.
    std::vector<std::string> Lines(size_t index) const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_outputs.at(index).lines;
    }

    // True once `condition` holds over the output's lines; false when `limit` passed first.
    bool Await(size_t index, const std::function<bool(const std::vector<std::string>&)>& condition,
               std::chrono::milliseconds limit = kLimit) const {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate is checked at once and again after every notify_all in ReadSome; it runs
        // with m_lock held, so `condition` must not call Lines or anything else that takes the
        // same non-recursive mutex.
        return m_changed.wait_for(lock, limit, [&] { return condition(m_outputs.at(index).lines); });
    }

    bool AwaitLine(size_t index, const std::string& line, std::chrono::milliseconds limit = kLimit) const {
        return Await(
            index,
            [&](const std::vector<std::string>& lines) {
                // Whole-line match: the line as printed, without its newline, must equal `line`
                // exactly.
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            limit);
    }

private:
    // `fd` is -1 once the pipe reached end of file or could not be made; `pending` holds text
    // after the last newline, not yet a line.
    struct Output {
        int fd = -1;
        std::string pending;
        std::vector<std::string> lines;
    };

    // Outputs are only appended, so the returned index stays valid; the wake makes ReadLoop
    // rebuild its poll set with the new descriptor.
    size_t Add(int fd) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_outputs.push_back(Output{fd, {}, {}});
        Wake();
        return m_outputs.size() - 1;
    }

    void Wake() {
        const uint64_t one = 1;
        // Each write adds one to the eventfd counter; being non-blocking, the write never waits,
        // and its result is not needed.
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof(one));
    }

    void ReadLoop() {
        for (;;) {
            // Slot 0 is always the eventfd; `owners` maps each later poll slot to its output's
            // index, and its first entry is only a placeholder for slot 0.
            std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
            std::vector<size_t> owners{0};
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Stop is seen only here, which is why the destructor has to wake the poll.
                if (m_stopping) {
                    return;
                }
                for (size_t i = 0; i < m_outputs.size(); ++i) {
                    if (m_outputs[i].fd >= 0) {
                        fds.push_back({m_outputs[i].fd, POLLIN, 0});
                        owners.push_back(i);
                    }
                }
            }
            // No timeout: only pipe activity or a Wake ends the wait; an interrupted or failed
            // poll just starts a new pass.
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                uint64_t count = 0;
                // Reading resets the eventfd counter to zero, so several Wakes in a row end one
                // poll, and the next poll blocks again.
                [[maybe_unused]] const ssize_t read = ::read(m_wake, &count, sizeof(count));
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                // revents also reports POLLHUP and POLLERR, so a pipe whose writers all closed
                // reaches ReadSome, reads 0 and is closed there.
                if (fds[i].revents != 0) {
                    ReadSome(owners[i]);
                }
            }
        }
    }

    // At most 4096 bytes per pass; a longer burst is finished over further passes of ReadLoop.
    void ReadSome(size_t index) {
        char buffer[4096];
        std::lock_guard<std::mutex> guard(m_lock);
        Output& output = m_outputs[index];
        const ssize_t count = ::read(output.fd, buffer, sizeof(buffer));
        // A spurious wake-up or an interrupted read changes nothing; the next poll tries again.
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        }
        // Zero means every writer closed; any other error is treated the same way. Text left in
        // `pending` without a newline never becomes a line.
        if (count <= 0) {
            ::close(output.fd);
            output.fd = -1;
        } else {
            output.pending.append(buffer, static_cast<size_t>(count));
            // Example: pending "reply: {}\npau" yields the line "reply: {}" and leaves "pau"
            // pending until its newline arrives.
            for (size_t newline; (newline = output.pending.find('\n')) != std::string::npos;) {
                output.lines.push_back(output.pending.substr(0, newline));
                output.pending.erase(0, newline + 1);
            }
        }
        // Waiters are notified on end of file too, so their conditions are checked again.
        m_changed.notify_all();
    }

    const int m_wake;
    // Mutable so the const Lines and Await can lock it.
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Output> m_outputs;
    bool m_stopping = false;
    // Declared last, so the thread only starts, in the constructor body, after every other member
    // exists.
    std::thread m_reader;
};

// The texts of the output's lines that start with "<tag>: ".
std::vector<std::string> Tagged(const std::vector<std::string>& lines, const std::string& tag) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        // A prefix test; for tag "reply" the line "reply: {\"code\":0}" gives "{\"code\":0}",
        // skipping the tag and the two characters ": ".
        if (line.rfind(tag + ": ", 0) == 0) {
            texts.push_back(line.substr(tag.size() + 2));
        }
    }
    return texts;
}

Json::Value ParseJson(const std::string& text) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string error;
    // A parse failure is recorded, and the test goes on with whatever `root` holds.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &error)) {
        ADD_FAILURE() << "not JSON: " << text;
    }
    return root;
}

// Replies are kept in the order the game printed them, so index i is the game's i-th reply.
std::vector<Json::Value> Replies(const std::vector<std::string>& lines) {
    std::vector<Json::Value> replies;
    for (const std::string& text : Tagged(lines, "reply")) {
        replies.push_back(ParseJson(text));
    }
    return replies;
}

// Counts tagged lines without parsing them; Await conditions use it while the output lock is held.
size_t ReplyCount(const std::vector<std::string>& lines) {
    return Tagged(lines, "reply").size();
}

// The process this program started with the argument "action_id=<actionId>"; -1 when there is none.
pid_t ChildWithActionId(const std::string& actionId) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only /proc entries named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        // The parent's pid is the 4th field of stat, after the name in parentheses.
        const std::string stat = testsupport::ReadBytes(entry.path() / "stat");
        // The search starts after the last ')', because the process name inside the parentheses
        // may itself hold spaces or ')'; after it come the state and then the parent's pid.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        pid_t parent = -1;
        fields >> state >> parent;
        // Only processes whose parent is this test process count.
        if (parent != ::getpid()) {
            continue;
        }
        std::istringstream arguments(testsupport::ReadBytes(entry.path() / "cmdline"));
        // cmdline separates arguments with NUL bytes; an argument has to equal "action_id=<id>"
        // exactly.
        for (std::string argument; std::getline(arguments, argument, '\0');) {
            if (argument == "action_id=" + actionId) {
                return static_cast<pid_t>(std::stoi(name));
            }
        }
    }
    return -1;
}

// Text for failure messages: the names of one game's actions, each followed by a space, e.g. "init
// user_info ".
std::string ActionsOf(const std::vector<GameAction>& actions, int gameId) {
    std::string names;
    for (const GameAction& action : actions) {
        if (action.gameId == gameId) {
            names += action.name + " ";
        }
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// Installing and starting sample games

std::map<std::string, std::string> ReadPackage(const std::string& zip) {
    std::map<std::string, std::string> entries;
    archive* reader = archive_read_new();
    archive_read_support_format_zip(reader);
    // If the zip cannot be opened, the map comes back empty, and SetUp then fails on the first
    // entry it misses.
    if (archive_read_open_filename(reader, zip.c_str(), 65536) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
            std::string bytes;
            char buffer[65536];
            // Reading stops at the entry's end (0) or on an error (negative), keeping the bytes
            // read so far; a name seen twice keeps its last contents.
            for (la_ssize_t count; (count = archive_read_data(reader, buffer, sizeof(buffer))) > 0;) {
                bytes.append(buffer, static_cast<size_t>(count));
            }
            entries[archive_entry_pathname(entry)] = bytes;
        }
    }
    archive_read_free(reader);
    return entries;
}

std::string UpperCase(std::string text) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 127; the log check uses
    // this to look for hex keys in both cases.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Each quote becomes '\'' (close quote, an escaped quote, reopen), e.g. a'b becomes
        // 'a'\''b'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

class GameBridgeEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both this and Load read the sample game's settings file: the first makes it the file in
        // use, the second supplies the manifest key that Encipher and the log check need.
        DeploymentSettings::UseFile(winapi::FromNativePath(VESK_SAMPLE_GAME_SETTINGS));
        std::string error;
        const auto settings =
            DeploymentSettings::Load(winapi::FromNativePath(VESK_SAMPLE_GAME_SETTINGS), &error);
        ASSERT_TRUE(settings) << error;
        m_manifestKey = settings->manifestKey;
        m_manifestKeyHex = settings->manifestKeyHex;
        // Starts from an empty game list, so records from an earlier run are gone before any
        // Install.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));

        m_package = ReadPackage(std::string(VESK_SAMPLE_GAME_PACKAGE) + "sample-game.zip");
        // These are the three entries Install copies out of the package.
        for (const char* name : {"sample-game", "sample-game.ini", "veskmanifest.data"}) {
            ASSERT_EQ(m_package.count(name), 1u) << name << " is not in the package";
        }

        m_window = std::make_unique<GameActionWindow>(kUserId, kNickname);
        ASSERT_NE(m_window->Handle(), nullptr);
        m_bridge = &VeskServerManager::GetInstance();
        ASSERT_NE(m_bridge->GetPort(), 0);
        // The bridge's UI context is set to the window's handle.
        m_bridge->SetUiContext(m_window->Handle(), nullptr);
    }

    void TearDown() override {
        // The bridge is stopped and the games ended before the window is destroyed.
        EndSession();
        m_window.reset();
        EXPECT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({}));
        // An empty name undoes the UseFile call made in SetUp.
        DeploymentSettings::UseFile(L"");
    }

    // The bridge stopped (no message after this), then every game ended and forgotten. Idempotent.
    void EndSession() {
        // Null when SetUp failed before the bridge was fetched.
        if (m_bridge != nullptr) {
            m_bridge->Shutdown();
        }
        VeskGameManager& manager = VeskGameManager::getInstance();
        // Only games this test installed are ended, each the same way; a second call just repeats
        // the same steps.
        for (const auto& [gameId, key] : m_keys) {
            manager.TerminateGameProcess(gameId);
            manager.CloseGame(gameId);
            manager.SetGameRunState(gameId, GameRunStateNotRunning);
        }
    }

    // Installs the sample game from the package as game `gameId`, with a game key of its own in its
    // manifest (the package's own manifest for `packageKey`), and either the steps file (actions) or a
    // start script that adds `arguments` to the game's command line (the record's program).
    void Install(int gameId, const std::string& actions, const std::string& arguments = std::string(),
                 bool packageKey = false) {
        const std::string name = "Bridge Game " + std::to_string(gameId);
        // Each game gets its own folder under the temporary base, named after its game id.
        const fs::path folder = fs::path(m_base.Path()) / "Tolvane" / name;
        testsupport::WriteBytes(folder / "sample-game", m_package["sample-game"]);
        // The copied program gets owner read, write and execute added, so it can be started.
        fs::permissions(folder / "sample-game", fs::perms::owner_all, fs::perm_options::add);
        testsupport::WriteBytes(folder / "sample-game.ini", m_package["sample-game.ini"]);
        std::string key;
        if (packageKey) {
            testsupport::WriteBytes(folder / "veskmanifest.data", m_package["veskmanifest.data"]);
            key = testsupport::ReadBytes(VESK_SAMPLE_GAME_KEY_FILE);
            // Trailing spaces and line ends are dropped from the key file's text, e.g. "abc\r\n"
            // becomes "abc".
            key.erase(key.find_last_not_of(" \r\n") + 1);
        } else {
            // An MD5 hex of "game key <id>" gives each game a different key, so one game's key
            // found in the log is told apart from another's.
            key = MD5("game key " + std::to_string(gameId)).toString();
            testsupport::WriteBytes(
                folder / "veskmanifest.data",
                "{\"ExeRelativePath\":\"sample-game\",\"SecretKey\":\"" + Encipher(key) + "\"}");
        }
        // Recorded for the log check and for EndSession.
        m_keys[gameId] = key;
        std::string program = "sample-game";
        if (!actions.empty()) {
            testsupport::WriteBytes(folder / "sample-game.actions", actions);
        }
        if (!arguments.empty()) {
            program = "start-game";
            // The shell execs the game, which then runs in the script's process; the caller's
            // arguments come first, then `arguments` unquoted, so the shell splits them at spaces.
            testsupport::WriteBytes(folder / program, "#!/bin/sh\nexec " +
                                                          ShellQuoted((folder / "sample-game").string()) +
                                                          " \"$@\" " + arguments + "\n");
            fs::permissions(folder / program, fs::perms::owner_all, fs::perm_options::add);
        }

        AllGameConfigInfoModel record;
        record.game_id = gameId;
        record.game_name = name;
        record.user_select_path = m_base.Path() + "/";
        record.game_folder = record.user_select_path + "Tolvane\\" + name;
        record.local_path = record.game_folder + "\\" + program;
        record.state = 5;
        record.version_code = 1;
        record.version = "1.0.0";
        // Every Install writes all records so far, so games installed before stay in the game
        // list.
        m_records.push_back(record);
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel(m_records));

        GameLoginVeskInfoModel login;
        login.gameId = gameId;
        // Each game's login parameters carry its own id and the marker; the first test checks both
        // come back in that game's init reply.
        login.loginParam =
            std::string("{\"game\":") + std::to_string(gameId) + ",\"token\":\"" + kLoginMarker + "\"}";
        VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(login);
    }

    // Starts the game as the main window does; the number of its output.
    size_t Start(int gameId) {
        GameRunConfig config;
        config.product = "Vesk";
        config.uid = std::atoi(kUserId);
        config.gameId = gameId;
        config.language = "en";
        config.port = m_bridge->GetPort();
        // A fresh action id, registered with the bridge, for each start; it is kept so GamePid can
        // find the process through its command line.
        config.actionId = m_bridge->GenerateActionIdAndInsert(std::to_string(gameId), kUserId);
        m_actionIds[gameId] = config.actionId;
        GameStartResult result = GameStartCreateFailed;
        const size_t output =
            m_outputs.Capture([&] { result = VeskGameManager::getInstance().StartGame(config); });
        // EXPECT rather than ASSERT, so the output number is returned even when the start failed.
        EXPECT_EQ(result, GameStartSuccess) << "game " << gameId;
        return output;
    }

    // The pid of the started game's process.
    pid_t GamePid(int gameId) const { return ChildWithActionId(m_actionIds.at(gameId)); }

    std::string Encipher(const std::string& gameKey) const {
        int cipherLength = 0;
        char* text = utility::AES_CBC_BASE64_Encrypt(reinterpret_cast<const unsigned char*>(gameKey.data()),
                                                     static_cast<int>(gameKey.size()), m_manifestKey.data(),
                                                     0, &cipherLength, m_manifestKey.data());
        // A null result gives an empty secret; the returned buffer is released with std::free.
        std::string secret = text != nullptr ? text : "";
        std::free(text);
        return secret;
    }

    // Every log file of this program's folder holds lines of the bridge and none of the secrets.
    void ExpectLogHoldsNoSecret() {
        // Each secret has a label, so a failure names what leaked rather than printing the secret
        // itself.
        std::vector<std::pair<std::string, std::string>> secrets = {
            {"the manifest key", m_manifestKeyHex},     {"the manifest key", UpperCase(m_manifestKeyHex)},
            {"login parameters", kLoginMarker},         {"a decrypted action", kGoodsMarker},
            {"a decrypted action", "\"action_id\":\""}, {"the user_info answer", kNickname},
        };
        for (const auto& [gameId, key] : m_keys) {
            secrets.push_back({"the key of game " + std::to_string(gameId), key});
            secrets.push_back({"the key of game " + std::to_string(gameId), UpperCase(key)});
        }
        // Lines still buffered in the logger reach the files before they are read.
        CLogger::get()->flush();
        std::string log;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(ProgramFolder() + "log", error)) {
            log += testsupport::ReadBytes(entry.path());
        }
        // The log has to hold a bridge line, so an empty or missing log cannot pass the checks
        // below.
        ASSERT_NE(log.find("[Socket]"), std::string::npos) << "the bridge wrote no log line";
        for (const auto& [what, text] : secrets) {
            EXPECT_EQ(log.find(text), std::string::npos) << "the log holds " << what;
        }
    }

    // Every game folder lives under this temporary folder.
    testsupport::TempFolder m_base{"/tmp/vesk-e2e-bridge"};
    std::array<unsigned char, 16> m_manifestKey{};
    std::string m_manifestKeyHex;
    std::map<std::string, std::string> m_package;
    std::vector<AllGameConfigInfoModel> m_records;
    std::map<int, std::string> m_keys;
    std::map<int, std::string> m_actionIds;
    std::unique_ptr<GameActionWindow> m_window;
    // The bridge's singleton instance, not owned here.
    VeskServerManager* m_bridge = nullptr;
    // Declared last, so it is destroyed first, joining its reader and closing the pipes before the
    // other members go.
    GameOutputs m_outputs;
};

// ---------------------------------------------------------------------------------------------

TEST_F(GameBridgeEndToEndTest, FiftyGamesGetTheirOwnRepliesAndAKilledOrClosedGameIsReportedOnce) {
    // Game ids run from 7100 to 7149; the killed game is 7117 and the closed one is 7133.
    constexpr int kGames = 50;
    constexpr int kFirstGameId = 7100;
    constexpr int kKilled = 17;
    constexpr int kClosed = 33;
    // Each game runs user_info, login_report and pay, stops at pause until SIGUSR1, then runs
    // user_info and support.
    const std::string steps =
        std::string("user_info\nlogin_report {\"login_status\":2}\npay {\"goods_id\":\"") + kGoodsMarker +
        "\"}\npause\nuser_info\nsupport\n";
    for (int i = 0; i < kGames; ++i) {
        // Only the first game uses the package's own manifest and key; the rest use generated
        // keys.
        Install(kFirstGameId + i, steps, std::string(), i == 0);
    }
    std::vector<size_t> outputs;
    for (int i = 0; i < kGames; ++i) {
        // All fifty start before any wait, so their sessions overlap.
        outputs.push_back(Start(kFirstGameId + i));
    }

    // Every game ran its first steps and got its own replies: its own login parameters, its own
    // user_info answer.
    for (int i = 0; i < kGames; ++i) {
        const int gameId = kFirstGameId + i;
        SCOPED_TRACE("game " + std::to_string(gameId));
        // The pause line means the first three steps were answered.
        ASSERT_TRUE(m_outputs.AwaitLine(outputs[i], "pause: waiting for SIGUSR1"));
        const std::vector<Json::Value> replies = Replies(m_outputs.Lines(outputs[i]));
        // init plus the three steps before pause make four replies.
        ASSERT_EQ(replies.size(), 4u);
        EXPECT_EQ(replies[0]["return_action"], "init");
        EXPECT_EQ(replies[0]["code"], 0);
        const Json::Value login = ParseJson(replies[0]["data"]["login_param"].asString());
        EXPECT_EQ(login["game"], gameId);
        EXPECT_EQ(login["token"], kLoginMarker);
        EXPECT_EQ(replies[1]["return_action"], "user_info");
        EXPECT_EQ(replies[1]["data"]["game_id"], gameId);
        EXPECT_EQ(replies[1]["data"]["nickname"], kNickname);
        EXPECT_EQ(replies[2]["return_action"], "login_report");
        EXPECT_EQ(replies[2]["code"], 0);
        EXPECT_EQ(replies[3]["return_action"], "pay");
        EXPECT_EQ(replies[3]["code"], 0);
        EXPECT_EQ(m_window->Count("init", gameId), 1u);
        EXPECT_EQ(m_window->Count("user_info", gameId), 1u);
        EXPECT_EQ(m_window->Count("login_report", gameId), 1u);
        EXPECT_EQ(m_window->Count("pay", gameId), 1u);
    }
    for (const GameAction& action : m_window->Actions()) {
        if (action.name == "login_report") {
            EXPECT_EQ(ParseJson(action.json)["login_status"], 2);
        } else if (action.name == "pay") {
            EXPECT_EQ(ParseJson(action.json)["goods_id"], kGoodsMarker);
        }
    }

    // One game is killed: its lost connection is reported as its close, once.
    const int killedId = kFirstGameId + kKilled;
    // SIGKILL lets the game send nothing more, so only the lost connection can lead to its
    // close_game report.
    const pid_t killedPid = GamePid(killedId);
    ASSERT_GT(killedPid, 0);
    ASSERT_EQ(::kill(killedPid, SIGKILL), 0);
    ASSERT_TRUE(m_window->Await([&](const std::vector<GameAction>& actions) {
        return CountActions(actions, "close_game", killedId) > 0;
    })) << "the killed game was not reported closed";

    // The others carry on: their later actions get their own replies.
    for (int i = 0; i < kGames; ++i) {
        if (i != kKilled) {
            const pid_t pid = GamePid(kFirstGameId + i);
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGUSR1), 0);
        }
    }
    for (int i = 0; i < kGames; ++i) {
        if (i == kKilled) {
            continue;
        }
        const int gameId = kFirstGameId + i;
        SCOPED_TRACE("game " + std::to_string(gameId));
        ASSERT_TRUE(m_outputs.Await(
            outputs[i], [](const std::vector<std::string>& lines) { return ReplyCount(lines) >= 6; }));
        const std::vector<Json::Value> replies = Replies(m_outputs.Lines(outputs[i]));
        EXPECT_EQ(replies[4]["return_action"], "user_info");
        EXPECT_EQ(replies[4]["data"]["game_id"], gameId);
        EXPECT_EQ(replies[5]["return_action"], "support");
        EXPECT_EQ(replies[5]["code"], 0);
    }

    // One game is closed at the client's request: it answers, ends, and is reported closed once.
    const int closedId = kFirstGameId + kClosed;
    // The game prints the request back as a reply, sends passive_close_game, and then exits.
    ASSERT_TRUE(m_bridge->deliver(closedId, kCloseRequest, true));
    ASSERT_TRUE(m_outputs.AwaitLine(outputs[kClosed], "exit: closed at the client's request"));
    const std::vector<std::string> closedLines = m_outputs.Lines(outputs[kClosed]);
    ASSERT_FALSE(Tagged(closedLines, "reply").empty());
    EXPECT_EQ(ParseJson(Tagged(closedLines, "reply").back()), ParseJson(kCloseRequest));
    EXPECT_EQ(ParseJson(Tagged(closedLines, "send").back())["return_action"], "passive_close_game");
    ASSERT_TRUE(m_window->Await([&](const std::vector<GameAction>& actions) {
        return CountActions(actions, "passive_close_game", closedId) > 0;
    })) << "the closed game was not reported closed";

    // Once every watch has ended: each of the two was reported once, nobody else was.
    ASSERT_TRUE(m_bridge->AwaitWatchesForTest(m_bridge->GetWatchesStartedForTest(), kLimit));
    EXPECT_EQ(m_window->Count("close_game", killedId), 1u);
    EXPECT_EQ(m_window->Count("passive_close_game", closedId), 1u);
    for (const GameAction& action : m_window->Actions()) {
        if (action.name == "close_game" || action.name == "passive_close_game" ||
            action.name == "restart_game") {
            EXPECT_TRUE((action.name == "close_game" && action.gameId == killedId) ||
                        (action.name == "passive_close_game" && action.gameId == closedId))
                << action.name << " " << action.json;
        }
    }
    EXPECT_EQ(m_window->FailedDeliveries(), 0u);
    VeskGameManager& manager = VeskGameManager::getInstance();
    EXPECT_FALSE(manager.IsGameRunning(killedId));
    EXPECT_FALSE(manager.IsGameRunning(closedId));
    for (int i = 0; i < kGames; ++i) {
        if (i != kKilled && i != kClosed) {
            EXPECT_TRUE(manager.IsGameRunning(kFirstGameId + i)) << "game " << kFirstGameId + i;
        }
    }

    // The session ends before the log is read, so the bridge writes nothing after the check.
    EndSession();
    ExpectLogHoldsNoSecret();
}

// A game that closes itself (or answers that it closes) is reported once, after its process ended; the
// steps and member options of its command line reach the window as given.
TEST_F(GameBridgeEndToEndTest, AGameThatClosesItselfIsReportedOnceAfterItsSteps) {
    // A game started without a steps file, whose steps and member options come from the start
    // script's arguments.
    struct Case {
        const char* what;
        std::string arguments;
        bool resumeAfterHeartbeat;
        std::string finalAction;
        std::string exitLine;
        std::vector<std::pair<std::string, std::string>> windowMembers;  // action, "member":value
    };
    const std::vector<Case> cases = {
        {"every kind of action, options from the command line, then close_game",
         "heartbeat=1 actions=open_window,login_report,pay,support,pause,close_game pay.goods_id=gem_5 "
         "login_report.login_status=3 open_window.url=https://example.org/offer",
         true,
         "close_game",
         "exit: the game closed itself after close_game",
         {{"open_window", "\"url\":\"https://example.org/offer\""},
          {"login_report", "\"login_status\":3"},
          {"pay", "\"goods_id\":\"gem_5\""},
          {"support", "\"role_name\":\"Knight\""}}},
        {"restart_game",
         "actions=restart_game",
         false,
         "restart_game",
         "exit: the game closed itself after restart_game",
         {}},
        {"passive_close_game sent as a step",
         "actions=user_info,passive_close_game",
         false,
         "passive_close_game",
         "exit: the game answered that it closes",
         {}},
    };
    // Cases use game ids 7301, 7302 and 7303.
    int gameId = 7300;
    for (const Case& test : cases) {
        ++gameId;
        SCOPED_TRACE(test.what);
        Install(gameId, std::string(), test.arguments);
        const size_t output = Start(gameId);
        // Only the first case pauses; the heartbeat reply is awaited before SIGUSR1 resumes it.
        if (test.resumeAfterHeartbeat) {
            ASSERT_TRUE(m_outputs.AwaitLine(output, "pause: waiting for SIGUSR1"));
            ASSERT_TRUE(m_outputs.AwaitLine(output, "heartbeat: h")) << "the heartbeat was not answered";
            const pid_t pid = GamePid(gameId);
            ASSERT_GT(pid, 0);
            ASSERT_EQ(::kill(pid, SIGUSR1), 0);
        }
        ASSERT_TRUE(m_outputs.AwaitLine(output, test.exitLine));
        ASSERT_TRUE(m_window->Await([&](const std::vector<GameAction>& actions) {
            return CountActions(actions, test.finalAction, gameId) > 0;
        })) << ActionsOf(m_window->Actions(), gameId);
        // Waits until every watch started so far has ended before counting, so a second report
        // would be seen.
        ASSERT_TRUE(m_bridge->AwaitWatchesForTest(m_bridge->GetWatchesStartedForTest(), kLimit));
        EXPECT_EQ(m_window->Count(test.finalAction, gameId), 1u);
        // The other final actions must not also produce a close_game report.
        if (test.finalAction != "close_game") {
            EXPECT_EQ(m_window->Count("close_game", gameId), 0u);
        }
        EXPECT_FALSE(VeskGameManager::getInstance().IsGameRunning(gameId));

        // Every action sent got its own reply, accepted, in order (passive_close_game gets none).
        const std::vector<std::string> lines = m_outputs.Lines(output);
        std::vector<std::string> sent;
        for (const std::string& text : Tagged(lines, "send")) {
            const Json::Value action = ParseJson(text);
            // Only sent lines with an "action" member are compared against the replies.
            if (action.isMember("action")) {
                sent.push_back(action["action"].asString());
            }
        }
        std::vector<std::string> answered;
        for (const Json::Value& reply : Replies(lines)) {
            answered.push_back(reply["return_action"].asString());
            // A reply without a "code" member counts as accepted.
            EXPECT_TRUE(!reply.isMember("code") || reply["code"] == 0) << reply.toStyledString();
        }
        EXPECT_EQ(answered, sent);
        for (const auto& [name, member] : test.windowMembers) {
            bool found = false;
            for (const GameAction& action : m_window->Actions()) {
                // A member matches as plain text anywhere in that action's JSON.
                found = found || (action.name == name && action.json.find(member) != std::string::npos);
            }
            EXPECT_TRUE(found) << name << " with " << member;
        }
    }
}

}  // namespace
