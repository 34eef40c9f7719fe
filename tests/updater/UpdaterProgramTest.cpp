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

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"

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

class UpdaterProgramTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Service.Started());
        // The program's window stays off any desktop the test runs on.
        setenv("VESK_HEADLESS", "1", 1);
        m_Install = fs::path(m_Root.Path()) / "install";
        fs::create_directories(m_Install / "tmp");
        fs::copy_file(fs::path(VESK_UPDATER_PROGRAM), m_Install / "ZorvUpdate");
        fs::copy_file(fs::path(VESK_PROGRAM_FOLDER) / "ZorvConfig.fig", m_Install / "ZorvConfig.fig");
        ASSERT_TRUE(vesk_test::WriteDeploymentIni(m_Install.string(), m_Service.ClientKeys()));
        // The installed client: a program that runs until it is ended.
        fs::copy_file("/bin/sleep", m_Install / "VeskClient");
        testsupport::WriteBytes(m_Install / "data.txt", "old data");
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

}  // namespace
