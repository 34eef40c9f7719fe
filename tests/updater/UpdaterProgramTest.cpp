// The real updater program in a program folder of the test's own, against the platform service: it ends the
// running client, replaces the files, records the version, reports the installation and starts the client
// again; a journal a kill left is finished at its next start, whatever its command line.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/PngPixel.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct ZipItem {
    std::string name;
    std::string data;
    unsigned mode;
};

std::string ZipBytes(const std::vector<ZipItem>& items) {
    std::vector<char> buffer(4 * 1024 * 1024);
    size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    EXPECT_EQ(archive_write_open_memory(writer, buffer.data(), buffer.size(), &used), ARCHIVE_OK);
    for (const ZipItem& item : items) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        EXPECT_GE(archive_write_header(writer, entry), ARCHIVE_WARN);
        archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return std::string(buffer.data(), used);
}

pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << arguments[0];
    return pid;
}

// The exit status of `pid`; -1 when it has not ended within the limit (it is then killed).
int AwaitExit(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    const bool ended = testsupport::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

// The files and folders below `folder` (itself included) whose mode is not the user's alone: 0600 for a file,
// 0700 for a folder; each with its mode.
std::vector<std::string> NotPrivate(const fs::path& folder) {
    std::vector<std::string> open;
    const auto check = [&open](const fs::path& path) {
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) {
            return;
        }
        const unsigned mode = info.st_mode & 07777;
        if ((S_ISDIR(info.st_mode) && mode != 0700) || (S_ISREG(info.st_mode) && mode != 0600)) {
            char text[16] = {};
            std::snprintf(text, sizeof text, "%o", mode);
            open.push_back(path.string() + " " + text);
        }
    };
    if (!fs::exists(folder)) {
        return open;
    }
    check(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        check(entry.path());
    }
    return open;
}

class UpdaterProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Service.Started());
        // The program's window stays off any desktop the test runs on.
        setenv("VESK_HEADLESS", "1", 1);
        m_Install = fs::path(m_Root.Path()) / "install";
        PrepareInstallation(m_Install);
    }

    void PrepareInstallation(const fs::path& folder) {
        fs::create_directories(folder / "tmp");
        fs::copy_file(fs::path(VESK_UPDATER_PROGRAM), folder / "ZorvUpdate");
        fs::copy_file(fs::path(VESK_PROGRAM_FOLDER) / "ZorvConfig.fig", folder / "ZorvConfig.fig");
        ASSERT_TRUE(vesk_test::WriteDeploymentIni(folder.string(), m_Service.ClientKeys()));
        // The installed client: a program that runs until it is ended.
        fs::copy_file("/bin/sleep", folder / "VeskClient");
        testsupport::WriteBytes(folder / "data.txt", "old data");
    }

    void TearDown() override {
        if (m_Client > 0) {
            kill(m_Client, SIGKILL);
            waitpid(m_Client, nullptr, 0);
        }
    }

    // The new client records how it was started.
    std::string NewClient() const { return "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/restarted.txt\"\n"; }

    testsupport::TempFolder m_Root{"/tmp/vesk-updater-program"};
    vesk_test::PlatformServiceProcess m_Service;
    fs::path m_Install;
    pid_t m_Client = -1;
};

TEST_F(UpdaterProgramTest, AnUpdateEndsTheClientReplacesItsFilesReportsAndStartsTheNewClient) {
    m_Client = Spawn({(m_Install / "VeskClient").string(), "600"});
    const fs::path package = m_Install / "tmp" / "ZorvUpdate.zip";
    testsupport::WriteBytes(package, ZipBytes({{"VeskClient", NewClient(), 0755},
                                               {"data.txt", "new data", 0644},
                                               {"added/more.txt", "added", 0640}}));

    const pid_t updater = Spawn({(m_Install / "ZorvUpdate").string(), "-UpdateZip", package.string(),
                                 "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.10"});
    EXPECT_EQ(AwaitExit(updater, 60s), 0);
    // The running client was ended first.
    int status = 0;
    EXPECT_EQ(waitpid(m_Client, &status, WNOHANG), m_Client);
    m_Client = -1;

    EXPECT_EQ(testsupport::ReadBytes(m_Install / "data.txt"), "new data");
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "added/more.txt"), "added");
    struct stat info {};
    ASSERT_EQ(stat((m_Install / "added/more.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Version(m_Install / "ZorvConfig.fig"), "1.0.10");
    EXPECT_FALSE(fs::exists(m_Install / "tmp/KivUpdate"));
    EXPECT_FALSE(fs::exists(m_Install / "tmp/Back"));
    EXPECT_FALSE(fs::exists(m_Install / "tmp/UpdateJournal"));
    EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(m_Install / "restarted.txt"); }, 30s))
        << "the new client was not started";
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "restarted.txt"), "-R Restart\n");

    const Json::Value reports = m_Service.RequestsOf("miniClient.installLog");
    ASSERT_EQ(reports.size(), 1u) << reports.toStyledString();
    EXPECT_EQ(reports[0]["method"], "POST");
    EXPECT_EQ(reports[0]["params"]["version"], "1.0.10");
    EXPECT_EQ(reports[0]["params"]["type"], "upgrade");
    EXPECT_FALSE(reports[0]["params"]["mac"].asString().empty());
    EXPECT_FALSE(reports[0]["params"].isMember("sign"));

    // What the updater wrote of the player's is the user's alone.
    EXPECT_TRUE(fs::exists(m_Install / "log"));
    EXPECT_EQ(NotPrivate(m_Install / "log"), std::vector<std::string>());
    EXPECT_EQ(NotPrivate(m_Install / "Users"), std::vector<std::string>());
}

// The client started after the update logs in by itself unless the command line says it may not (an update
// installed on the way of a log-out); the switch may stand anywhere, in any case, with "/" for "-".
TEST_F(UpdaterProgramTest, TheClientStartedAfterTheUpdateCarriesANoAutoLoginOfTheCommandLine) {
    const fs::path package = m_Install / "tmp" / "ZorvUpdate.zip";
    const std::vector<std::string> update = {"-UpdateZip", package.string(), "-LocalVersion",
                                             "1.0.0",      "-UpdateVersion", "1.0.10"};
    struct Case {
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::string started;
    };
    const Case cases[] = {
        {{}, {}, "-R Restart\n"},
        {{}, {"-CanNotAutoLogin"}, "-R Restart -CanNotAutoLogin\n"},
        {{"/cannotautologin"}, {}, "-R Restart -CanNotAutoLogin\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = {(m_Install / "ZorvUpdate").string()};
        arguments.insert(arguments.end(), c.before.begin(), c.before.end());
        arguments.insert(arguments.end(), update.begin(), update.end());
        arguments.insert(arguments.end(), c.after.begin(), c.after.end());
        SCOPED_TRACE(testing::PrintToString(arguments));
        fs::remove(m_Install / "restarted.txt");
        testsupport::WriteBytes(package, ZipBytes({{"VeskClient", NewClient(), 0755}}));

        EXPECT_EQ(AwaitExit(Spawn(arguments), 60s), 0);
        EXPECT_EQ(Version(m_Install / "ZorvConfig.fig"), "1.0.10");
        ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(m_Install / "restarted.txt"); }, 30s))
            << "the new client was not started";
        EXPECT_TRUE(testsupport::Eventually(
            [&] { return testsupport::ReadBytes(m_Install / "restarted.txt") == c.started; }, 30s))
            << testsupport::ReadBytes(m_Install / "restarted.txt");
    }
}

// What a kill during the copy leaves: the journal at "copy", a whole back-up, a mixed installation. The next
// start, even without any argument, rolls back, records the old version and starts the client.
TEST_F(UpdaterProgramTest, AJournalIsFinishedWhateverTheCommandLine) {
    testsupport::WriteBytes(m_Install / "data.txt", "new data");
    testsupport::WriteBytes(m_Install / "tmp/Back/data.txt", "old data");
    fs::remove(m_Install / "VeskClient");
    testsupport::WriteBytes(m_Install / "VeskClient", NewClient());
    fs::permissions(m_Install / "VeskClient", static_cast<fs::perms>(0755));
    testsupport::WriteBytes(m_Install / "tmp/UpdateJournal",
                            "vesk-update-journal 1\ncopy\n1.0.0\n1.0.10\nend\n");

    const pid_t updater = Spawn({(m_Install / "ZorvUpdate").string()});
    EXPECT_EQ(AwaitExit(updater, 60s), 0);
    EXPECT_EQ(testsupport::ReadBytes(m_Install / "data.txt"), "old data");
    EXPECT_EQ(Version(m_Install / "ZorvConfig.fig"), "1.0.0");
    EXPECT_FALSE(fs::exists(m_Install / "tmp/UpdateJournal"));
    EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(m_Install / "restarted.txt"); }, 30s));
    // The report names the version that was offered, after a roll-back too.
    const Json::Value reports = m_Service.RequestsOf("miniClient.installLog");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0]["params"]["version"], "1.0.10");
}

// The package in the program folder's "tmp" goes once the update it brought is installed and recorded, also
// when the installation is finished from a journal; after a roll-back, and anywhere else, it stays.
TEST_F(UpdaterProgramTest, TheInstalledPackageLeavesTmpOnlyOnceItIsInstalled) {
    enum class Run { kCommandLine, kJournalDone, kJournalCopy };
    struct Case {
        const char* name;
        Run run;
        const char* package;  // relative to the program folder
        const char* dataAfter;
        bool packageStays;
    };
    const Case cases[] = {
        {"installed from tmp", Run::kCommandLine, "tmp/ZorvUpdate.zip", "new data", false},
        {"installed from another folder", Run::kCommandLine, "packages/ZorvUpdate.zip", "new data", true},
        {"journal of a whole copy finished", Run::kJournalDone, "tmp/ZorvUpdate.zip", "new data", false},
        {"journal of a broken copy rolled back", Run::kJournalCopy, "tmp/ZorvUpdate.zip", "old data", true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = fs::path(m_Root.Path()) / ("case" + std::to_string(++number));
        PrepareInstallation(folder);
        const fs::path package = folder / c.package;
        fs::create_directories(package.parent_path());
        testsupport::WriteBytes(package, ZipBytes({{"data.txt", "new data", 0644}}));
        std::vector<std::string> command{(folder / "ZorvUpdate").string()};
        if (c.run == Run::kCommandLine) {
            command.insert(command.end(), {"-UpdateZip", package.string(), "-LocalVersion", "1.0.0",
                                           "-UpdateVersion", "1.0.10"});
        } else {
            // What a kill left: during the copy (rolled back) or after it (only the clean-up is left).
            testsupport::WriteBytes(folder / "data.txt", "new data");
            testsupport::WriteBytes(folder / "tmp/Back/data.txt", "old data");
            testsupport::WriteBytes(folder / "tmp/UpdateJournal",
                                    std::string("vesk-update-journal 1\n") +
                                        (c.run == Run::kJournalDone ? "done" : "copy") +
                                        "\n1.0.0\n1.0.10\nend\n");
        }
        EXPECT_EQ(AwaitExit(Spawn(command), 60s), 0);
        EXPECT_EQ(testsupport::ReadBytes(folder / "data.txt"), c.dataAfter);
        EXPECT_FALSE(fs::exists(folder / "tmp/UpdateJournal"));
        EXPECT_EQ(fs::exists(package), c.packageStays)
            << (c.packageStays ? "the package was removed" : "the installed package stayed");
    }
}

TEST_F(UpdaterProgramTest, ABadCommandLineShowsNothingAndEndsWithZero) {
    const std::string package = (m_Install / "tmp" / "ZorvUpdate.zip").string();
    testsupport::WriteBytes(package, ZipBytes({{"data.txt", "new data", 0644}}));
    const std::vector<std::vector<std::string>> lines = {
        {"-UpdateZip", package, "-LocalVersion", "1.0.0"},
        {"-UpdateZip", package, "-LocalVersion", "1.0.0", "-UpdateVersion", ""},
        {"-UpdateZip", (m_Install / "tmp").string(), "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.1"},
        {"-UpdateZip", package, "-LocalVersion", std::string(300, '1'), "-UpdateVersion", "1.0.1"},
    };
    for (const auto& line : lines) {
        std::vector<std::string> arguments = {(m_Install / "ZorvUpdate").string()};
        arguments.insert(arguments.end(), line.begin(), line.end());
        EXPECT_EQ(AwaitExit(Spawn(arguments), 60s), 0);
        EXPECT_EQ(testsupport::ReadBytes(m_Install / "data.txt"), "old data");
    }
}

// vesk-ui's answer as JSON (null when it failed) for the program listening on `socket`.
nlohmann::json Ui(const std::string& socket, const std::string& arguments) {
    const std::string command =
        std::string(VESK_UI) + " --socket " + socket + " --json " + arguments + " 2>/dev/null";
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return nullptr;
    }
    std::array<char, 4096> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
        output += buffer.data();
    }
    if (pclose(pipe) != 0) {
        return nullptr;
    }
    return nlohmann::json::parse(output, nullptr, false);
}

// Every file below `folder` with its bytes, and every folder (a name ending "/").
std::map<std::string, std::string> TreeOf(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) {
            tree[name + "/"] = "";
        } else {
            tree[name] = testsupport::ReadBytes(entry.path());
        }
    }
    return tree;
}

// The program folder's "tmp" a link to a folder elsewhere holding work folders, a back-up and a journal: an
// update fails there as one whose package cannot be unpacked (the window stays with its close button;
// nothing is recorded, reported or started), a start without a command line finds no journal to finish,
// and what the folder elsewhere holds stays as it was.
TEST_F(UpdaterProgramTest, ATmpThatIsALinkIsNeverWorkedThrough) {
    const fs::path elsewhere = fs::path(m_Root.Path()) / "elsewhere";
    for (const char* file : {"KivUpdate/keep.txt", "Back/keep.txt", "Back/data.txt"}) {
        fs::create_directories((elsewhere / file).parent_path());
        testsupport::WriteBytes(elsewhere / file, std::string("held ") + file);
    }
    testsupport::WriteBytes(elsewhere / "UpdateJournal", "vesk-update-journal 1\ncopy\n1.0.0\n1.0.10\nend\n");
    fs::remove_all(m_Install / "tmp");
    fs::create_directory_symlink(elsewhere, m_Install / "tmp");
    const fs::path package = m_Install / "packages" / "ZorvUpdate.zip";
    fs::create_directories(package.parent_path());
    testsupport::WriteBytes(package,
                            ZipBytes({{"VeskClient", NewClient(), 0755}, {"data.txt", "new data", 0644}}));
    const auto held = TreeOf(elsewhere);
    const std::string version = Version(m_Install / "ZorvConfig.fig");
    const std::string socket = (fs::path(m_Root.Path()) / "ui.sock").string();
    constexpr char kWindow[] = "CUpdateProgressWindow";

    const struct {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"an update", {"-UpdateZip", package.string(), "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.10"}},
        {"a start without a command line", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(socket);
        std::vector<std::string> arguments{(m_Install / "ZorvUpdate").string()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        setenv("VESK_AUTOMATION", socket.c_str(), 1);
        const pid_t updater = Spawn(arguments);
        unsetenv("VESK_AUTOMATION");
        if (!c.arguments.empty()) {
            ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(socket); }, 30s));
            ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --timeout 30000").is_null());
            // The close button is enabled once the update has failed.
            EXPECT_TRUE(testsupport::Eventually(
                [&] { return !Ui(socket, std::string("click ") + kWindow + " closebtn").is_null(); }, 30s,
                100ms));
        }
        EXPECT_EQ(AwaitExit(updater, 60s), 0);
        EXPECT_EQ(TreeOf(elsewhere), held);
        EXPECT_EQ(testsupport::ReadBytes(m_Install / "data.txt"), "old data");
        EXPECT_EQ(Version(m_Install / "ZorvConfig.fig"), version);
        EXPECT_FALSE(fs::exists(m_Install / "restarted.txt"));
        EXPECT_TRUE(fs::exists(package));
        EXPECT_TRUE(fs::is_symlink(m_Install / "tmp"));
        EXPECT_EQ(m_Service.RequestsOf("miniClient.installLog").size(), 0u);
    }
}

// The minimise button hides the window behind its notification-area icon with a balloon; a right click on
// the icon leaves it hidden, a left double-click brings it back, a click on an icon that is not there is
// refused.
TEST_F(UpdaterProgramTest, TheMinimisedWindowComesBackOnADoubleClickOnItsIcon) {
    const std::string socket = (fs::path(m_Root.Path()) / "ui.sock").string();
    const fs::path package = m_Install / "tmp" / "ZorvUpdate.zip";
    // A refused package: the window stays, with its close button enabled.
    testsupport::WriteBytes(package, ZipBytes({{"../evil.txt", "evil", 0644}}));
    setenv("VESK_AUTOMATION", socket.c_str(), 1);
    const pid_t updater = Spawn({(m_Install / "ZorvUpdate").string(), "-UpdateZip", package.string(),
                                 "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.10"});
    unsetenv("VESK_AUTOMATION");
    ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(socket); }, 30s));
    constexpr char kWindow[] = "CUpdateProgressWindow";
    ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --timeout 30000").is_null());
    ASSERT_FALSE(Ui(socket, std::string("click ") + kWindow + " minbtn").is_null());
    ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --gone --timeout 30000").is_null());

    const nlohmann::json tray = Ui(socket, "tray");
    ASSERT_TRUE(tray.is_object());
    ASSERT_EQ(tray["icons"].size(), 1u) << tray.dump();
    const nlohmann::json icon = tray["icons"][0];
    EXPECT_EQ(icon["info"], "Installing Tolvane client 1.0.10...");
    EXPECT_EQ(icon["tip"], "Installing Tolvane client 1.0.10");
    const std::string window = icon["window"].get<std::string>();
    const int id = icon["id"].get<int>();

    struct Case {
        const char* what;
        std::string click;
        bool answered;
        bool shown;
    };
    const Case cases[] = {
        {"right button", std::to_string(id) + " right", true, false},
        {"another icon", std::to_string(id + 1) + " double", false, false},
        {"left double-click", std::to_string(id) + " double", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Ui(socket, "tray " + window + " " + c.click).is_null(), !c.answered);
        const auto shown = [&] {
            const nlohmann::json listed = Ui(socket, "list");
            for (const nlohmann::json& each : listed.value("windows", nlohmann::json::array())) {
                if (each.value("class", "") == kWindow && each.value("visible", false)) {
                    return true;
                }
            }
            return false;
        };
        // The icon's message is posted: a window that comes back is awaited; one that stays hidden is
        // looked at once (the next case would show it, had a click done so).
        EXPECT_EQ(c.shown ? testsupport::Eventually(shown, 30s) : shown(), c.shown);
    }
    ASSERT_FALSE(Ui(socket, std::string("click ") + kWindow + " closebtn").is_null());
    EXPECT_EQ(AwaitExit(updater, 60s), 0);
}

// The desktop names the window by its caption: the text of the player's language, in each of the seven.
TEST_F(UpdaterProgramTest, TheWindowsCaptionIsATextOfThePlayersLanguage) {
    const fs::path package = m_Install / "tmp" / "ZorvUpdate.zip";
    // A refused package: the window stays until it is closed.
    testsupport::WriteBytes(package, ZipBytes({{"../evil.txt", "evil", 0644}}));
    const struct {
        const char* code;
        const char* caption;
    } cases[] = {
        {"en", "Tolvane Client Update"},
        {"fr", "Mise à jour du client Tolvane"},
        {"de", "Tolvane-Client-Aktualisierung"},
        {"pt", "Atualização do cliente Tolvane"},
        {"es", "Actualización del cliente Tolvane"},
        {"cn", "Tolvane 客户端更新"},
        {"tc", "Tolvane 用戶端更新"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        testsupport::WriteBytes(m_Install / "ClientConfig.ini",
                                std::string("[CLIENT_CONFIG]\nLanguage=") + c.code + "\n");
        const std::string socket =
            (fs::path(m_Root.Path()) / ("ui-" + std::string(c.code) + ".sock")).string();
        setenv("VESK_AUTOMATION", socket.c_str(), 1);
        const pid_t updater = Spawn({(m_Install / "ZorvUpdate").string(), "-UpdateZip", package.string(),
                                     "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.10"});
        unsetenv("VESK_AUTOMATION");
        constexpr char kWindow[] = "CUpdateProgressWindow";
        // A step that fails still closes the window (or AwaitExit ends the program), for the next language.
        std::string caption = "(no window)";
        if (testsupport::Eventually([&] { return fs::exists(socket); }, 30s) &&
            !Ui(socket, std::string("wait ") + kWindow + " --timeout 30000").is_null()) {
            const nlohmann::json listed = Ui(socket, "list");
            for (const nlohmann::json& each : listed.value("windows", nlohmann::json::array())) {
                if (each.value("class", "") == kWindow) {
                    caption = each.value("caption", "");
                }
            }
        }
        EXPECT_EQ(caption, c.caption);
        // The close button works once the package has been refused.
        EXPECT_TRUE(testsupport::Eventually(
            [&] { return !Ui(socket, std::string("click ") + kWindow + " closebtn").is_null(); }, 30s,
            100ms));
        EXPECT_EQ(AwaitExit(updater, 60s), 0);
    }
}

// On a desktop, the minimise balloon goes to the desktop's notification service over the session bus (here a
// bus of the test's own, watched with dbus-monitor); without a session bus the balloon is only left out: the
// icon still brings the window back and the program ends as usual.
TEST_F(UpdaterProgramTest, TheMinimiseBalloonIsADesktopNotificationWhenThereIsASessionBus) {
    testsupport::XvfbServer desktop;
    ASSERT_FALSE(desktop.Display().empty()) << "Xvfb did not start";
    struct Case {
        const char* what;
        bool bus;
    };
    const Case cases[] = {{"session bus", true}, {"no session bus", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TempFolder runtime("/tmp/vesk-updater-runtime");
        const std::string socket = runtime.Path() + "/ui.sock";
        std::vector<std::string> environment{
            "DISPLAY=" + desktop.Display(), "VESK_HEADLESS=", "VESK_AUTOMATION=" + socket,
            "XDG_RUNTIME_DIR=" + runtime.Path(), "DBUS_SESSION_BUS_ADDRESS="};
        std::unique_ptr<messagebox_test::ChildProgram> bus;
        std::unique_ptr<messagebox_test::ChildProgram> monitor;
        if (c.bus) {
            bus = std::make_unique<messagebox_test::ChildProgram>(
                "/usr/bin/dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--print-address"});
            const std::string address = bus->ReadLine().value_or("");
            ASSERT_FALSE(address.empty()) << "dbus-daemon did not start";
            environment.back() = "DBUS_SESSION_BUS_ADDRESS=" + address;
            monitor = std::make_unique<messagebox_test::ChildProgram>(
                "/usr/bin/dbus-monitor", std::vector<std::string>{"--address", address});
            // It watches once it has said so (the bus's names handed to it).
            ASSERT_TRUE(monitor->ReadLine().has_value()) << "dbus-monitor did not start";
        }
        const fs::path package = m_Install / "tmp" / "ZorvUpdate.zip";
        testsupport::WriteBytes(package, ZipBytes({{"../evil.txt", "evil", 0644}}));
        messagebox_test::ChildProgram updater(
            (m_Install / "ZorvUpdate").string(),
            {"-UpdateZip", package.string(), "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.10"},
            environment);
        ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(socket); }, 30s));
        constexpr char kWindow[] = "CUpdateProgressWindow";
        ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --timeout 30000").is_null());
        ASSERT_FALSE(Ui(socket, std::string("click ") + kWindow + " minbtn").is_null());
        ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --gone --timeout 30000").is_null());
        if (c.bus) {
            std::string seen;
            bool notified = false;
            while (!notified) {
                const std::optional<std::string> line = monitor->ReadLine(std::chrono::seconds(30));
                if (!line) {
                    break;
                }
                seen += *line + "\n";
                notified = seen.find("member=Notify") != std::string::npos &&
                           seen.find("string \"Installing Tolvane client 1.0.10...\"") != std::string::npos;
            }
            EXPECT_TRUE(notified) << seen;
        }
        const nlohmann::json tray = Ui(socket, "tray");
        ASSERT_TRUE(tray.is_object());
        ASSERT_EQ(tray["icons"].size(), 1u) << tray.dump();
        const std::string icon = tray["icons"][0]["window"].get<std::string>() + " " +
                                 std::to_string(tray["icons"][0]["id"].get<int>());
        ASSERT_FALSE(Ui(socket, "tray " + icon + " double").is_null());
        ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --timeout 30000").is_null());
        ASSERT_FALSE(Ui(socket, std::string("click ") + kWindow + " closebtn").is_null());
        updater.ReadAll(std::chrono::seconds(60));
        EXPECT_EQ(updater.Wait(std::chrono::seconds(60)), 0);
    }
}

// On a desktop with a tray (trayer at the top right of the screen), the icon of the window hidden by its
// minimise button shows in the tray, and one real click on it (the desktop's activation of an icon) brings
// the window back on the screen.
TEST_F(UpdaterProgramTest, OneClickOnTheIconInTheDesktopsTrayBringsTheHiddenWindowBack) {
    testsupport::XvfbServer desktop;
    ASSERT_FALSE(desktop.Display().empty()) << "Xvfb did not start";
    messagebox_test::ChildProgram tray("/usr/bin/trayer",
                                       {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                        "--width", "200", "--height", "40", "--transparent", "false"},
                                       {"DISPLAY=" + desktop.Display()});
    ASSERT_TRUE(tray.Started());
    testsupport::TempFolder runtime("/tmp/vesk-updater-runtime");
    const std::string socket = runtime.Path() + "/ui.sock";
    const fs::path package = m_Install / "tmp" / "ZorvUpdate.zip";
    // A refused package: the window stays until it is closed.
    testsupport::WriteBytes(package, ZipBytes({{"../evil.txt", "evil", 0644}}));
    messagebox_test::ChildProgram updater(
        (m_Install / "ZorvUpdate").string(),
        {"-UpdateZip", package.string(), "-LocalVersion", "1.0.0", "-UpdateVersion", "1.0.10"},
        {"DISPLAY=" + desktop.Display(), "VESK_HEADLESS=", "VESK_AUTOMATION=" + socket,
         "XDG_RUNTIME_DIR=" + runtime.Path(), "DBUS_SESSION_BUS_ADDRESS="});
    ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(socket); }, 30s));
    constexpr char kWindow[] = "CUpdateProgressWindow";
    ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --timeout 30000").is_null());
    const auto onScreen = [&] {
        return desktop.Run({"xdotool", "search", "--onlyvisible", "--name", "^Tolvane Client Update$"});
    };
    ASSERT_TRUE(testsupport::Eventually(onScreen, 30s)) << "the window is not on the screen";
    ASSERT_FALSE(Ui(socket, std::string("click ") + kWindow + " minbtn").is_null());
    ASSERT_FALSE(Ui(socket, std::string("wait ") + kWindow + " --gone --timeout 30000").is_null());
    EXPECT_TRUE(testsupport::Eventually([&] { return !onScreen(); }, 30s))
        << "the window stayed on the screen";

    // The icon: the client's mark (its accent colour) in the tray.
    const std::string capture = runtime.Path() + "/tray.png";
    long marked = 0;
    long sumX = 0;
    long sumY = 0;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            marked = sumX = sumY = 0;
            if (!desktop.Capture(1720, 0, 200, 40, capture)) {
                return false;
            }
            testsupport::LookAtPng(testsupport::ReadBytes(capture), [&](auto pixelAt) {
                for (int y = 0; y < 40; ++y) {
                    for (int x = 0; x < 200; ++x) {
                        if ((pixelAt(x, y) & 0xFFFFFF) == 0xDE3F05) {
                            ++marked;
                            sumX += x;
                            sumY += y;
                        }
                    }
                }
            });
            return marked >= 100;
        },
        30s))
        << "the icon does not show in the tray";
    ASSERT_TRUE(desktop.Pointer(
        {"mousemove", std::to_string(1720 + sumX / marked), std::to_string(sumY / marked), "click", "1"}));
    EXPECT_TRUE(testsupport::Eventually(onScreen, 30s))
        << "one click on the icon did not bring the window back";

    ASSERT_FALSE(Ui(socket, std::string("click ") + kWindow + " closebtn").is_null());
    updater.ReadAll(std::chrono::seconds(60));
    EXPECT_EQ(updater.Wait(std::chrono::seconds(60)), 0);
}

}  // namespace
