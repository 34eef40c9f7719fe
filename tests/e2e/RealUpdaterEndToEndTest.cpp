// VeskClient updated by the real updater, on an X server of the test's own, against the platform service
// offering 1.0.10 as a package made from the program folder (a changed client program, a changed library, an
// added file in a new folder): the check offers it, the client downloads it, the updater ends the client,
// installs it, reports it and starts the client again with "-R Restart", which checks as 1.0.10 and shows
// its client-games tab after the login. Then the updater killed with SIGKILL before each of its file
// operations in turn: each following client start finds a whole installation and shows the login window.
// Where the kill left no journal the installation must already be whole, and the client starts the same in
// every folder that reads the same: it is started there once for each such state.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/ClientEndToEnd.h"

#ifndef REAL_UPDATER
#error "REAL_UPDATER (the path of the built updater program) is not defined"
#endif
#ifndef KILL_AT_FILE_OPERATION
#error "KILL_AT_FILE_OPERATION (the path of the program that kills at a file operation) is not defined"
#endif

namespace {

namespace fs = std::filesystem;
using e2e::Client;
using e2e::ClientFolder;
using e2e::Eventually;
using e2e::Json;
using e2e::Runs;

constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";
constexpr char kCheckRoute[] = "miniClient.checkUpdateNew";
constexpr char kReportRoute[] = "miniClient.installLog";
constexpr char kOld[] = "1.0.0";
constexpr char kNew[] = "1.0.10";
// The library the package changes; the installation holds a copy of it, not a link to the build's.
constexpr char kLibrary[] = "libZorvPacket.so";
constexpr char kAdded[] = "ReleaseNotes/1.0.10.txt";

// A package entry: its name, the file its bytes come from with `suffix` added, its mode.
struct PackageItem {
    std::string name;
    fs::path source;
    std::string suffix;
    unsigned mode;
};

// The whole file, read in large blocks (the programs are tens of MiB, read in every round); empty when it
// cannot be read.
std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes;
    std::error_code error;
    const auto size = fs::file_size(path, error);
    bytes.reserve(error ? 0 : static_cast<size_t>(size));
    std::vector<char> block(1 << 20);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        bytes.append(block.data(), static_cast<size_t>(in.gcount()));
    }
    return bytes;
}

// A file of the build, read once: the build does not change while the test runs.
const std::string& BuildBytes(const fs::path& path) {
    static std::map<fs::path, std::string> read;
    auto found = read.find(path);
    if (found == read.end()) {
        found = read.emplace(path, FileBytes(path)).first;
    }
    return found->second;
}

std::string Bytes(const PackageItem& item) {
    return (item.source.empty() ? std::string() : BuildBytes(item.source)) + item.suffix;
}

void WritePackage(const fs::path& file, const std::vector<PackageItem>& items) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    ASSERT_EQ(archive_write_open_filename(writer, file.c_str()), ARCHIVE_OK);
    for (const PackageItem& item : items) {
        const std::string data = Bytes(item);
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
        EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN);
        EXPECT_EQ(archive_write_data(writer, data.data(), data.size()), static_cast<la_ssize_t>(data.size()));
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
}

std::string Version(const fs::path& config) {
    const std::string text = testsupport::ReadBytes(config);
    const size_t element = text.find("<Version");
    const size_t value = text.find("Value=\"", element);
    if (element == std::string::npos || value == std::string::npos) {
        return "";
    }
    return text.substr(value + 7, text.find('"', value + 7) - value - 7);
}

unsigned Mode(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class RealUpdaterEndToEndTest : public e2e::ClientTest {
protected:
    void TearDown() override {
        // Clients the updater started are not the test's children: they end with the test.
        for (long pid : m_Started) {
            if (Runs(pid)) {
                ::kill(static_cast<pid_t>(pid), SIGKILL);
            }
        }
    }

    // The service with the demo data, offering `version` as the package at `package`.
    void StartServiceWith(const std::string& version, const fs::path& package, bool force = true) {
        ::Json::Value data;
        ::Json::Reader().parse(testsupport::ReadBytes(PLATFORM_DEMO_DATA), data);
        data["update"]["version"] = version;
        data["update"]["force"] = force;
        data["update"]["package_file"] = package.string();
        vesk_test::PlatformServiceProcess::Options options;
        options.dataFile = m_Work.Path() + "/demo.json";
        testsupport::WriteBytes(options.dataFile, ::Json::StyledWriter().write(data));
        m_service = std::make_unique<vesk_test::PlatformServiceProcess>(options);
        ASSERT_TRUE(m_service->Started()) << m_service->StartError();
    }

    // The package of 1.0.10, made from the build's program folder.
    std::vector<PackageItem> NewVersion() const {
        const fs::path build = fs::path(VESK_CLIENT).parent_path();
        return {{"VeskClient", VESK_CLIENT, "\nvesk-test 1.0.10\n", 0755},
                {kLibrary, build / kLibrary, "\nvesk-test 1.0.10\n", 0755},
                {kAdded, {}, "What is new in 1.0.10.\n", 0640}};
    }

    // A program folder with the real updater and its own copy of the library the package changes.
    std::unique_ptr<ClientFolder> Installation() const {
        auto folder = std::make_unique<ClientFolder>(m_service->Port(), REAL_UPDATER);
        fs::remove(folder->Path() / kLibrary);
        fs::copy_file(fs::path(VESK_CLIENT).parent_path() / kLibrary, folder->Path() / kLibrary);
        return folder;
    }

    // Whether the folder holds wholly `version`'s files (an added file may stay after a roll-back).
    static void ExpectWhole(const ClientFolder& folder, const std::vector<PackageItem>& package,
                            const std::string& version) {
        const fs::path build = fs::path(VESK_CLIENT).parent_path();
        for (const PackageItem& item : package) {
            SCOPED_TRACE(item.name);
            const fs::path installed = folder.Path() / item.name;
            if (version == kNew) {
                EXPECT_TRUE(FileBytes(installed) == Bytes(item)) << "not the new file";
                EXPECT_EQ(Mode(installed), item.mode);
            } else if (!item.source.empty()) {
                EXPECT_TRUE(FileBytes(installed) == BuildBytes(item.source)) << "not the old file";
            }
        }
        // No file written beside its target is left in the installation (the work folders below tmp/ are
        // the next update's to clear).
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder.Path(), error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->path().filename() == "tmp") {
                it.disable_recursion_pending();
            }
            EXPECT_EQ(it->path().filename().string().rfind(".vesk-", 0), std::string::npos) << it->path();
        }
    }

    // The socket, of the two a client of `folder` may listen on, whose program shows `window`; empty when
    // none did in time. A client started while the updater still holds the folder's socket listens on the
    // second.
    static std::string AwaitWindowOnEither(const ClientFolder& folder, const std::string& window) {
        const std::vector<std::string> sockets{folder.Socket(), folder.Socket() + ".VeskClient"};
        std::string found;
        Eventually([&] {
            for (const std::string& socket : sockets) {
                if (fs::exists(socket) && !e2e::Ui(socket, {"wait", window, "--timeout", "500"}).is_null()) {
                    found = socket;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Whether a process whose program lies in `folder` runs.
    static bool AnyProgramOf(const fs::path& folder) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos &&
                fs::read_symlink(entry.path() / "exe", error).parent_path() == folder &&
                Runs(std::stol(name))) {
                return true;
            }
            error.clear();
        }
        return false;
    }

    // The client programs of `folder` that run.
    static std::vector<long> ClientsOf(const ClientFolder& folder) {
        std::vector<long> clients;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") == std::string::npos &&
                fs::read_symlink(entry.path() / "exe", error) == fs::path(folder.Program()) &&
                Runs(std::stol(name))) {
                clients.push_back(std::stol(name));
            }
            error.clear();
        }
        return clients;
    }

    // All that a client start without a journal reads of its folder: every entry outside the work folder
    // "tmp" and the log folder, by name, kind, mode and bytes (a link by its target), and whether a client
    // of the folder runs already. Two folders with the same state start the same way.
    static std::string StartState(const ClientFolder& folder) {
        std::string state = AnyProgramOf(folder.Path()) ? "running\n" : "not running\n";
        std::vector<std::string> lines;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(folder.Path(), error);
             it != fs::recursive_directory_iterator(); it.increment(error)) {
            const fs::path relative = fs::relative(it->path(), folder.Path());
            if (relative == "tmp" || relative == "log") {
                it.disable_recursion_pending();
                continue;
            }
            std::string line = relative.string() + " " + std::to_string(Mode(it->path())) + " ";
            if (it->is_symlink()) {
                line += "-> " + fs::read_symlink(it->path(), error).string();
            } else if (it->is_regular_file()) {
                line += std::to_string(std::hash<std::string>{}(FileBytes(it->path())));
            } else {
                line += it->is_directory() ? "folder" : "other";
            }
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        for (const std::string& line : lines) {
            state += line + "\n";
        }
        return state;
    }

    // The process listening on `socket`, remembered so that it ends with the test.
    long ProgramOf(const std::string& socket) {
        const Json answer = e2e::Ui(socket, {"pid"});
        const long pid = answer.is_object() ? answer.value("pid", 0L) : 0L;
        if (pid > 0) {
            m_Started.push_back(pid);
        }
        return pid;
    }

    // The client the updater started once the offered version is installed, showing the login window: its
    // process (0 when none came) and its automation socket.
    long AwaitClientAfterUpdate(const ClientFolder& folder, std::string* socket) {
        if (!Eventually([&] { return Version(folder.Path() / "ZorvConfig.fig") == kNew; })) {
            ADD_FAILURE() << "the new version was not recorded\n" << folder.Logs();
            return 0;
        }
        *socket = AwaitWindowOnEither(folder, kLogin);
        if (socket->empty()) {
            ADD_FAILURE() << "no client showed the login window\n" << folder.Logs();
            return 0;
        }
        return ProgramOf(*socket);
    }

    // The command line of a running process, its arguments joined by blanks (one after the last).
    static std::string CommandLineOf(long pid) {
        std::string commandLine = testsupport::ReadBytes("/proc/" + std::to_string(pid) + "/cmdline");
        std::replace(commandLine.begin(), commandLine.end(), '\0', ' ');
        return commandLine;
    }

    // Ends every process whose program lies in `folder` (all started by this test) and waits until they
    // ended.
    static void EndProgramsOf(const fs::path& folder) {
        std::vector<long> ended;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            const fs::path program = fs::read_symlink(entry.path() / "exe", error);
            if (!error && program.parent_path() == folder) {
                ::kill(static_cast<pid_t>(std::stol(name)), SIGKILL);
                ended.push_back(std::stol(name));
            }
            error.clear();
        }
        for (long pid : ended) {
            EXPECT_TRUE(Eventually([&] { return !Runs(pid); })) << "process " << pid << " did not end";
        }
    }

    testsupport::TempFolder m_Work{"/tmp/vesk-e2e-update"};
    std::vector<long> m_Started;
};

TEST_F(RealUpdaterEndToEndTest, AnOfferedVersionIsInstalledAndTheClientComesBackAsIt) {
    const fs::path package = fs::path(m_Work.Path()) / "ZorvUpdate-1.0.10.zip";
    const std::vector<PackageItem> items = NewVersion();
    WritePackage(package, items);
    StartServiceWith(kNew, package);
    const std::unique_ptr<ClientFolder> folder = Installation();

    Client client(*folder, Display());
    ASSERT_TRUE(client.Started());
    // The check offers 1.0.10 and the package is downloaded; the updater ends this client (whose output the
    // updater and the next client inherit: its end is seen by its process, not by its output's).
    ASSERT_TRUE(Eventually([&] { return !Runs(client.Pid()); }, std::chrono::seconds(180))) << folder->Logs();

    // The client the updater started again.
    std::string socket;
    const long restarted = AwaitClientAfterUpdate(*folder, &socket);
    ASSERT_GT(restarted, 0);
    EXPECT_EQ(CommandLineOf(restarted), folder->Program() + " -R Restart ");

    ExpectWhole(*folder, items, kNew);
    EXPECT_FALSE(fs::exists(folder->Path() / "tmp" / "KivUpdate"));
    EXPECT_FALSE(fs::exists(folder->Path() / "tmp" / "Back"));
    EXPECT_FALSE(fs::exists(folder->Path() / "tmp" / "UpdateJournal"));

    // Two checks: as 1.0.0, then as 1.0.10, which is not offered again.
    const ::Json::Value checks = m_service->RequestsOf(kCheckRoute);
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0]["params"]["version"].asString(), kOld);
    EXPECT_EQ(checks[1]["params"]["version"].asString(), kNew);
    const ::Json::Value reports = m_service->RequestsOf(kReportRoute);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["params"]["version"].asString(), kNew);
    EXPECT_EQ(reports[0]["params"]["type"].asString(), "upgrade");
    EXPECT_TRUE(reports[0]["params"].isMember("ip"));
    EXPECT_EQ(reports[0]["params"]["mac"].asString(), checks[0]["params"]["clientId"].asString())
        << "the report's mac is the client id";

    // The new client logs in and shows its client-games tab.
    ASSERT_FALSE(e2e::Ui(socket, {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
    ASSERT_FALSE(e2e::Ui(socket, {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
    ASSERT_FALSE(e2e::Ui(socket, {"click", kLogin, "loginbtn"}).is_null());
    ASSERT_FALSE(e2e::Ui(socket, {"wait", kMain, "--timeout", "60000"}).is_null()) << folder->Logs();
    ASSERT_FALSE(e2e::Ui(socket, {"click", kMain, "moption#2"}).is_null());
    ASSERT_FALSE(e2e::Ui(socket, {"click", kMain, "mygame_btn"}).is_null());
    EXPECT_TRUE(Eventually([&] {
        const Json dump = e2e::Ui(socket, {"dump", kMain});
        for (const Json& control : dump.is_object() ? dump.value("controls", Json::array()) : Json()) {
            if (control.value("name", "") == "mygame_btn" && control.value("text", "") == "My Games") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(e2e::Ui(socket, {"shot", kMain, "/tmp/vesk-e2e-updated-client-games.png"}).is_null());
    ASSERT_TRUE(e2e::ExitFromMainWindow(socket));
    EXPECT_TRUE(Eventually([&] { return !Runs(restarted); })) << "the new client did not end";
}

TEST_F(RealUpdaterEndToEndTest, AnUpdaterKilledAtAnyFileOperationLeavesAWholeInstallationThatStarts) {
    const fs::path package = fs::path(m_Work.Path()) / "ZorvUpdate-1.0.10.zip";
    const std::vector<PackageItem> items = NewVersion();
    WritePackage(package, items);
    // No newer version is offered to the client starts that follow, whichever version they find.
    StartServiceWith(kOld, package);

    // A start finds a journal (and finishes it) or starts as any client does. Every folder a kill left is
    // checked; the client is started in each that holds a journal, and once for each other state.
    std::set<std::string> started;
    int starts = 0;
    bool ended = false;
    int operation = 1;
    for (; !ended && operation < 1000; ++operation) {
        SCOPED_TRACE("killed before file operation " + std::to_string(operation));
        const std::unique_ptr<ClientFolder> folder = Installation();
        fs::create_directories(folder->Path() / "tmp");
        fs::copy_file(package, folder->Package());

        // The updater as the client starts it, on the same desktop and automation socket.
        std::vector<std::string> arguments{std::to_string(operation),
                                           folder->Path().string(),
                                           (folder->Path() / "ZorvUpdate").string(),
                                           "-UpdateZip",
                                           folder->Path().string() + "/tmp\\ZorvUpdate.zip",
                                           "-LocalVersion",
                                           kOld,
                                           "-UpdateVersion",
                                           kNew};
        messagebox_test::ChildProgram updater(KILL_AT_FILE_OPERATION, arguments,
                                              folder->Environment(Display()));
        const std::string outcome = updater.ReadAll(std::chrono::seconds(120));
        ASSERT_EQ(updater.Wait(std::chrono::seconds(120)), 0) << outcome;
        ASSERT_TRUE(outcome.rfind("killed ", 0) == 0 || outcome.rfind("ended ", 0) == 0) << outcome;
        ended = outcome.rfind("ended ", 0) == 0;
        std::string socket;
        std::unique_ptr<Client> client;
        if (ended) {
            // Never killed: the update is whole and the updater started the client itself.
            EXPECT_EQ(outcome.substr(outcome.rfind(' ') + 1), "0\n") << outcome;
            socket = AwaitWindowOnEither(*folder, kLogin);
            ASSERT_FALSE(socket.empty()) << outcome << folder->Logs();
        } else if (fs::exists(folder->Path() / "tmp" / "UpdateJournal") ||
                   started.insert(StartState(*folder)).second) {
            client = std::make_unique<Client>(*folder, Display());
            ASSERT_TRUE(client->Started());
            socket = AwaitWindowOnEither(*folder, kLogin);
            ASSERT_FALSE(socket.empty()) << outcome << folder->Logs();
            ++starts;
        }

        const std::string version = Version(folder->Path() / "ZorvConfig.fig");
        ASSERT_TRUE(version == kOld || version == kNew) << version;
        ExpectWhole(*folder, items, version);
        EXPECT_FALSE(fs::exists(folder->Path() / "tmp" / "UpdateJournal"));
        // The clients of this round end before the next one makes its folder (a client the updater started
        // before its kill may run beside the one started here).
        if (!socket.empty()) {
            EXPECT_GT(ProgramOf(socket), 0);
        }
        EndProgramsOf(folder->Path());
    }
    EXPECT_TRUE(ended) << "the updater never ran to its end";
    std::printf("%d file operations, %d client starts\n", operation - 1, starts);
}

// "Later" on the offered update, then "Log out" in the title menu: the update is installed on the way, and
// the one client the updater starts shows the login window without logging the same player in again.
TEST_F(RealUpdaterEndToEndTest, LogOutAfterLaterInstallsTheUpdateAndReachesTheLoginWindowWithOneClient) {
    const fs::path package = fs::path(m_Work.Path()) / "ZorvUpdate-1.0.10.zip";
    WritePackage(package, NewVersion());
    StartServiceWith(kNew, package, false);
    const std::unique_ptr<ClientFolder> folder = Installation();

    Client client(*folder, Display());
    ASSERT_TRUE(client.Started());
    ASSERT_TRUE(client.AwaitWindow(kLogin)) << folder->Logs();
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
    ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
    ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
    ASSERT_TRUE(client.AwaitWindow(kMain)) << folder->Logs();
    // The player's update style downloads the offered version; its finish window is answered "Later".
    ASSERT_TRUE(client.AwaitWindow("CUpdateFinishWindow", 180000)) << folder->Logs();
    ASSERT_TRUE(client.Click("CUpdateFinishWindow", "laterrestartbtn"));
    ASSERT_TRUE(client.AwaitGone("CUpdateFinishWindow"));
    ASSERT_TRUE(client.Click(kMain, "titlepicbtn"));
    ASSERT_TRUE(client.AwaitWindow("MenuWnd"));
    ASSERT_TRUE(client.Click("MenuWnd", "titlemenuexit"));

    ASSERT_TRUE(Eventually([&] { return !Runs(client.Pid()); }, std::chrono::seconds(180))) << folder->Logs();
    std::string socket;
    const long restarted = AwaitClientAfterUpdate(*folder, &socket);
    ASSERT_GT(restarted, 0);
    EXPECT_EQ(CommandLineOf(restarted), folder->Program() + " -R Restart -CanNotAutoLogin ");
    EXPECT_EQ(ClientsOf(*folder), std::vector<long>{restarted});
    EXPECT_FALSE(e2e::Ui(socket, {"shot", kLogin, "/tmp/vesk-e2e-logged-out-after-update.png"}).is_null());
}

}  // namespace
