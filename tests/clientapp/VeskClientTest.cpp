// VeskClient as a whole, run as a process from a program folder of the test's own (the program copied, the
// build's libraries and skin beside it): the browser process's run through a failed update check to its
// tear-down, a renderer process that builds nothing, and the box of a log folder that cannot be made, read
// and answered with vesk-ui.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using messagebox_test::ChildProgram;

constexpr char kUnInitLine[] = "CProcessApp::UnInit";
// The name of the log's trace marker file (utilitylib/Logger.h).
constexpr char kLogTraceMarker[] = "5e0c9a71d4b24f83a6e1c07b39d8f2a6";

// A program folder holding a copy of VeskClient, links to the build's libraries, skin and settings, and a
// copy of the configuration file (the client writes it).
class ProgramFolder {
public:
    ProgramFolder() : m_folder("/tmp/vesk-client"), m_runtime("/tmp/vesk-client-run") {
        const fs::path build = fs::path(VESK_CLIENT).parent_path();
        for (const auto& entry : fs::directory_iterator(build)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".so") != std::string::npos || name == "Skin.zip") {
                fs::create_symlink(entry.path(), Path() / name);
            }
        }
        // The build's settings with a web site that refuses every connection: the start-up update check
        // fails.
        std::string settings = testsupport::ReadBytes(build / "Deployment.ini");
        const size_t site = settings.find("\nSiteUrl=");
        settings.replace(site + 1, settings.find('\n', site + 1) - site - 1, "SiteUrl=http://127.0.0.1:1");
        testsupport::WriteBytes(Path() / "Deployment.ini", settings);
        fs::copy_file(VESK_CLIENT, Program());
        fs::copy_file(build / "ZorvConfig.fig", Path() / "ZorvConfig.fig");
        // The log's trace marker: the client's debug lines (its tear-down's among them) are written.
        testsupport::WriteBytes(Path() / kLogTraceMarker, "");
    }

    fs::path Path() const { return m_folder.Path(); }
    std::string Program() const { return (Path() / "VeskClient").string(); }
    // The folder of the process's named mutexes.
    fs::path Runtime() const { return m_runtime.Path(); }
    bool RuntimeEmpty() const { return fs::is_empty(Runtime()); }

    // The client's shared log: its files in the program folder's log folder, or in the temporary folder
    // (TMPDIR is the program folder) when that cannot be made.
    std::string Log() const {
        std::string log;
        for (const fs::path& folder :
             {Path() / "log", Path() / ("vesk-log-" + std::to_string(::geteuid()))}) {
            std::error_code absent;
            for (const auto& entry : fs::directory_iterator(folder, absent)) {
                if (entry.path().filename().string().rfind("sys_", 0) == 0) {
                    log += testsupport::ReadBytes(entry.path());
                }
            }
        }
        return log;
    }

    // Headless, with the mutexes in Runtime() and `extra` ("NAME=value").
    std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
        extra.push_back("VESK_HEADLESS=1");
        extra.push_back("TMPDIR=" + Path().string());
        extra.push_back("XDG_RUNTIME_DIR=" + Runtime().string());
        extra.push_back("HOME=" + Path().string());
        return extra;
    }

private:
    testsupport::TempFolder m_folder;
    testsupport::TempFolder m_runtime;
};

bool HasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

// Whether the run reached its tear-down: its line is in the log, and standard output stayed quiet.
bool TornDown(const ProgramFolder& folder, const std::string& output) {
    return folder.Log().find(kUnInitLine) != std::string::npos && !HasLine(output, kUnInitLine);
}

struct ClientRun {
    std::string output;
    std::optional<int> exitCode;
};

// The client run to its end, headless, with those arguments.
ClientRun RunClient(const ProgramFolder& folder, const std::vector<std::string>& arguments) {
    ChildProgram client(folder.Program(), arguments, folder.Environment());
    ClientRun run;
    if (client.Started()) {
        run.output = client.ReadAll();
        run.exitCode = client.Wait();
    }
    return run;
}

// vesk-ui's answer as JSON; null when it failed.
nlohmann::json Ui(const std::string& socket, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--socket", socket, "--json"});
    ChildProgram ui(VESK_UI, arguments);
    const std::string output = ui.ReadAll(std::chrono::seconds(60));
    if (ui.Wait(std::chrono::seconds(60)) != 0) {
        return nullptr;
    }
    return nlohmann::json::parse(output, nullptr, false);
}

// Waits for the window `name` of the client behind `socket` (whose automation starts with its first window);
// false when it does not appear.
bool AwaitWindow(ChildProgram& client, const std::string& socket, const std::string& name) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        if (fs::exists(socket)) {
            return !Ui(socket, {"wait", name, "--timeout", "30000"}).is_null();
        }
        client.ReadLine(std::chrono::milliseconds(50));
    }
    return false;
}

// The start-up update check fails against a site that refuses connections: the guidance window says so and
// offers its close button; closing it ends the client. True once it was closed.
bool CloseFailedUpdateCheck(const std::string& socket) {
    constexpr char kGuidance[] = "CUpdateGuidanceWindow";
    for (int attempt = 0; attempt < 300; ++attempt) {
        const nlohmann::json dump = Ui(socket, {"dump", kGuidance});
        if (dump.is_null()) {
            return false;
        }
        for (const auto& control : dump.value("controls", nlohmann::json::array())) {
            if (control.value("name", "") == "closebtn") {
                return !Ui(socket, {"click", kGuidance, "closebtn"}).is_null();
            }
        }
        std::this_thread::yield();
    }
    return false;
}

TEST(VeskClientTest, AFailedUpdateCheckEndsTheRunWithoutALoginWindow) {
    ProgramFolder folder;
    const std::string socket = (folder.Path() / "ui.sock").string();
    ChildProgram client(folder.Program(), {}, folder.Environment({"VESK_AUTOMATION=" + socket}));
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(AwaitWindow(client, socket, "CUpdateGuidanceWindow"));
    ASSERT_TRUE(CloseFailedUpdateCheck(socket));
    const std::string output = client.ReadAll();
    EXPECT_EQ(client.Wait(), 0);
    // A login window would hold the run in its modal loop: the client ended, so none came.
    EXPECT_TRUE(TornDown(folder, output)) << output << folder.Log();
    // The tree's log helper made its folder, and the single-instance mutex was taken.
    EXPECT_TRUE(fs::is_directory(folder.Path() / "log"));
    EXPECT_FALSE(folder.RuntimeEmpty());
}

// A journal of an unfinished update is looked for only in the program folder's own "tmp": one seen through
// a link to another folder is not the client's (the updater refuses it too), so the client says so in its
// log and starts as usual.
TEST(VeskClientTest, AJournalSeenThroughALinkedTmpIsIgnoredAndTheClientStarts) {
    ProgramFolder folder;
    const fs::path elsewhere = folder.Path() / "elsewhere";
    fs::create_directory(elsewhere);
    testsupport::WriteBytes(elsewhere / "UpdateJournal", "vesk-update-journal 1\ncopy\n1.0.0\n1.0.1\nend\n");
    fs::create_directory_symlink(elsewhere, folder.Path() / "tmp");
    const std::string socket = (folder.Path() / "ui.sock").string();
    ChildProgram client(folder.Program(), {}, folder.Environment({"VESK_AUTOMATION=" + socket}));
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(AwaitWindow(client, socket, "CUpdateGuidanceWindow"))
        << "the client did not start; its log:\n"
        << folder.Log();
    ASSERT_TRUE(CloseFailedUpdateCheck(socket));
    const std::string output = client.ReadAll();
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(TornDown(folder, output)) << output << folder.Log();
    EXPECT_NE(folder.Log().find("update journal in \"tmp\" ignored"), std::string::npos) << folder.Log();
    EXPECT_TRUE(fs::exists(elsewhere / "UpdateJournal"));
}

TEST(VeskClientTest, ARendererProcessBuildsNothing) {
    ProgramFolder folder;
    const ClientRun run = RunClient(folder, {"--type=renderer"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(HasLine(run.output, kUnInitLine)) << run.output;
    EXPECT_EQ(folder.Log().find(kUnInitLine), std::string::npos);
    EXPECT_FALSE(fs::exists(folder.Path() / "log"));
    EXPECT_TRUE(folder.RuntimeEmpty());
}

TEST(VeskClientTest, AnEngineThatDoesNotStartIsLoggedAndTheClientStillEnds) {
    ProgramFolder folder;
    // The engine runs on the main thread's loop only: it refuses the multi-threaded loop.
    const ClientRun run = RunClient(folder, {"--multi-threaded-message-loop"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(TornDown(folder, run.output)) << run.output;
    std::string log;
    for (const auto& entry : fs::directory_iterator(folder.Path() / "log")) {
        if (entry.path().filename().string().rfind("sys_", 0) == 0) {
            log += testsupport::ReadBytes(entry.path());
        }
    }
    EXPECT_NE(log.find("the browser engine did not start"), std::string::npos) << log;
}

TEST(VeskClientTest, ALogFolderThatCannotBeMadeShowsItsBoxAndTheClientStillEnds) {
    ProgramFolder folder;
    testsupport::WriteBytes(folder.Path() / "log", "not a folder");
    const std::string socket = (folder.Path() / "ui.sock").string();
    ChildProgram client(folder.Program(), {}, folder.Environment({"VESK_AUTOMATION=" + socket}));
    ASSERT_TRUE(client.Started());

    // The socket exists once the box asks for it; vesk-ui's own wait then finds the box.
    nlohmann::json shown;
    for (int attempt = 0; attempt < 600 && shown.is_null(); ++attempt) {
        if (fs::exists(socket)) {
            shown = Ui(socket, {"wait", "Error", "--timeout", "30000"});
        } else {
            client.ReadLine(std::chrono::milliseconds(50));
        }
    }
    ASSERT_FALSE(shown.is_null());
    const nlohmann::json dump = Ui(socket, {"dump", "Error"});
    ASSERT_FALSE(dump.is_null());
    EXPECT_EQ(dump.value("caption", ""), "Error");
    bool textShown = false;
    for (const auto& control : dump.value("controls", nlohmann::json::array())) {
        textShown = textShown || control.value("text", "") == "LogHelper initialize fail\xEF\xBC\x81";
    }
    EXPECT_TRUE(textShown) << dump.dump();
    if (const char* shot = std::getenv("VESK_TEST_SHOTS")) {
        Ui(socket, {"shot", "Error", std::string(shot) + "/log-helper-box.png"});
    }

    ASSERT_FALSE(Ui(socket, {"click", "Error", "okbtn"}).is_null());
    // The run goes on with the modules started so far: the start flow's update check fails.
    ASSERT_TRUE(CloseFailedUpdateCheck(socket));
    const std::string output = client.ReadAll();
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(TornDown(folder, output)) << output << folder.Log();
}

// A process of the user stuck while it holds the lock the single-instance mutex is made under (here the
// test itself, through a description of that lock file of its own) costs the start a few seconds: the
// client logs that it has no mutex and starts as the first one would, up to the update check.
TEST(VeskClientTest, AStuckSingleInstanceGateDelaysTheStartOnlyBriefly) {
    ProgramFolder folder;
    const std::string gatePath = (folder.Runtime() / "vesk-mutex.gate").string();
    const int gate = ::open(gatePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(::flock(gate, LOCK_EX), 0);
    const std::string socket = (folder.Path() / "ui.sock").string();
    ChildProgram client(folder.Program(), {}, folder.Environment({"VESK_AUTOMATION=" + socket}));
    ASSERT_TRUE(client.Started());
    const bool shown = AwaitWindow(client, socket, "CUpdateGuidanceWindow");
    // A client that still waits for the gate goes on once it is free, and ends at its update check.
    ::close(gate);
    ASSERT_TRUE(shown) << "the client never reached its update check while the gate was held";
    ASSERT_TRUE(CloseFailedUpdateCheck(socket));
    const std::string output = client.ReadAll();
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(TornDown(folder, output)) << output << folder.Log();
    EXPECT_NE(folder.Log().find("the single-instance mutex could not be made"), std::string::npos)
        << folder.Log();
}

// The runtime folder named by a link in a folder of another user's, the name vesk-<uid> in the temporary
// folder taken by that user, and a cache folder its group may write in: the client passes over all three
// and keeps its single-instance mutex in its private folder in the user's data, starting as usual.
TEST(VeskClientTest, ARuntimeFolderOthersCanChangeIsPassedOverForThePrivateOne) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "folders and links of another user can be made only when the test runs as root";
    }
    constexpr uid_t kOtherUser = 65534;
    ProgramFolder folder;
    const fs::path foreign = folder.Path() / "foreign";
    const fs::path taken = folder.Path() / ("vesk-" + std::to_string(::geteuid()));
    for (const fs::path& other : {foreign, taken}) {
        fs::create_directory(other);
        ASSERT_EQ(::chown(other.c_str(), kOtherUser, kOtherUser), 0) << other;
    }
    fs::create_symlink(folder.Runtime(), foreign / "rt");
    fs::create_directory(folder.Path() / ".cache");
    fs::permissions(folder.Path() / ".cache", fs::perms(0775));
    const std::string socket = (folder.Path() / "ui.sock").string();
    ChildProgram client(
        folder.Program(), {},
        folder.Environment({"VESK_AUTOMATION=" + socket, "XDG_RUNTIME_DIR=" + (foreign / "rt").string()}));
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(AwaitWindow(client, socket, "CUpdateGuidanceWindow"));
    const fs::path own = folder.Path() / ".local/share/VeskMiniClient/vesk-runtime";
    std::error_code absent;
    EXPECT_FALSE(fs::is_empty(own, absent) || absent) << "the single-instance mutex is not in " << own;
    EXPECT_TRUE(folder.RuntimeEmpty()) << "a lock was made through the other user's link";
    EXPECT_FALSE(fs::exists(folder.Path() / ".cache" / "vesk-runtime"));
    ASSERT_TRUE(CloseFailedUpdateCheck(socket));
    const std::string output = client.ReadAll();
    EXPECT_EQ(client.Wait(), 0);
    EXPECT_TRUE(TornDown(folder, output)) << output << folder.Log();
}

}  // namespace
