// Ending the client's processes: only the user's processes of that program in the caller's folder, any
// letter case, waited for; the client's descendants (the web engine's helpers, run from elsewhere) end with
// the name that stands for them. And the other shell helpers: shortcuts, the recorded installation folder,
// the autostart entry, the hardware address.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WinTypes.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"
#include "updater/ShellFolder.h"

// Declared here so that Spawn can hand the test's own environment to each child through
// posix_spawn.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts arguments[0] by its path (posix_spawn does not search PATH) and passes the rest as argv;
// the argv pointers point into `arguments`, which must therefore outlive the call. A failed spawn
// fails the expectation.
pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // The exec convention needs a null pointer to end argv.
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// Whether the process is there and has not ended (an ended one may wait to be reaped by a parent).
bool Runs(pid_t pid) {
    // The state letter comes two characters after the last ')'. rfind is used because the command
    // name may itself hold ')'. For example, in "123 (sh) S ..." close is 7 and text[9] is 'S'. A
    // pid with no /proc entry reads as empty text and so counts as not running.
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

// The children of `pid`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    // The main thread's children file lists children started from that thread. The shell below is
    // single-threaded, so this lists all of its children; a missing file gives an empty list.
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; file >> child;) {
        children.push_back(child);
    }
    return children;
}

// The earlier copy is removed first because copy_file fails when its target already exists. Both
// copies carry the same name, so only their folder tells them apart.
TEST(ShellFolderTest, EndsTheFoldersClientAndItsHelpersButNotAnotherFoldersProgram) {
    const fs::path folder = winapi::WideToUtf8(winapi::ProgramFolder());
    fs::remove(folder / "VeskClient");
    fs::copy_file("/bin/sh", folder / "VeskClient");
    testsupport::TempFolder elsewhere("/tmp/vesk-shellfolder");
    fs::copy_file("/bin/sleep", fs::path(elsewhere.Path()) / "VeskClient");

    // The client with two helpers that run a program from elsewhere.
    const pid_t client = Spawn({(folder / "VeskClient").string(), "-c", "sleep 600 & sleep 601; :"});
    // This process runs sleep under the client's name but from another folder, so it must survive
    // both kills.
    const pid_t other = Spawn({(fs::path(elsewhere.Path()) / "VeskClient").string(), "602"});
    std::vector<pid_t> helpers;
    // The shell forks its two sleeps after Spawn returns, so the test polls for them. The trailing
    // ":" keeps the shell as the parent of "sleep 601" instead of letting it exec that last
    // command in its own place.
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            helpers = ChildrenOf(client);
            return helpers.size() == 2;
        },
        30s))
        << "helpers seen: " << helpers.size();

    // The name is given in another letter case and with ".EXE". The return of 1 means success
    // here, as the call for an absent name below also shows.
    EXPECT_EQ(CShellFolder::KillProcessFromName(L"veskclient.EXE"), 1);
    int status = 0;
    // With WNOHANG, waitpid returns the pid only if the client has already ended, so the kill must
    // wait for the end before it returns.
    EXPECT_EQ(waitpid(client, &status, WNOHANG), client) << "ended and waited for";
    EXPECT_TRUE(Runs(other)) << "another folder's program of that name";
    // The helpers are sleep programs run from outside the program folder, so ending the client by
    // its name leaves them running.
    for (pid_t helper : helpers) {
        EXPECT_TRUE(Runs(helper)) << "a helper ends with the name that stands for it";
    }

    // Ending the helpers is not waited for, hence the polling below.
    EXPECT_EQ(CShellFolder::KillProcessFromName(L"ZorvBrowser.exe"), 1);
    for (pid_t helper : helpers) {
        EXPECT_TRUE(testsupport::Eventually([&] { return !Runs(helper); }, 30s)) << helper;
    }
    EXPECT_TRUE(Runs(other));
    EXPECT_EQ(CShellFolder::KillProcessFromName(L"NoSuchProgram.exe"), 1);

    // `other` is this test's child: it is killed and reaped so that it does not outlive the test.
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

}  // namespace

// The shell helpers' files and values, in a home of the test's own: the shortcuts as desktop entries, the
// recorded installation folder, the autostart entry and the adapter's hardware address.
namespace {

// Members are built in declaration order, so m_Home exists before the overrides read its path;
// moving the overrides above it would read a folder that does not yet exist.
class ShellHelpersTest : public testing::Test {
protected:
    fs::path Home() const { return fs::path(m_Home.Path()); }

    testsupport::TempFolder m_Home{"/tmp/vesk-shell-home"};
    testsupport::EnvOverride m_HomeVariable{"HOME", m_Home.Path().c_str()};
    testsupport::EnvOverride m_Config{"XDG_CONFIG_HOME", (m_Home.Path() + "/config").c_str()};
    testsupport::EnvOverride m_Data{"XDG_DATA_HOME", (m_Home.Path() + "/data").c_str()};
};

TEST_F(ShellHelpersTest, ShortcutsStartTheClientAndTheUninstallerInTheInstallationFolder) {
    struct Case {
        const char* folder;
        const char* exec;  // the Exec line's program, quoted by the desktop-entry rules
    };
    // In the second case, '"', '$' and '\' inside the quoted argument get a backslash, and that
    // backslash is then doubled by the string-value rules, which gives \\" and \\$ in the file;
    // '%' becomes "%%".
    const Case cases[] = {
        {"Tolvane", "\"INSTALL/Tolvane/VeskClient\""},
        {"Tol vane \"$1\" 100%", "\"INSTALL/Tol vane \\\\\"\\\\$1\\\\\" 100%%/VeskClient\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const fs::path install = Home() / "install" / c.folder;
        fs::create_directories(install);
        testsupport::WriteBytes(install / "VeskClient", "client");
        // Without the uninstaller nothing is made.
        EXPECT_EQ(CShellFolder::CreateKivQuickWay(winapi::FromNativePath(install.string()).c_str()), 0);
        EXPECT_FALSE(fs::exists(Home() / "Desktop" / "Quellmoor.desktop"));
        testsupport::WriteBytes(install / "Uninstall", "uninstall");

        // The folder is given with a trailing "/", yet the Path line expected below has none, so
        // the separator must be dropped.
        ASSERT_EQ(CShellFolder::CreateKivQuickWay(winapi::FromNativePath(install.string() + "/").c_str()), 1);
        // The menu folder is "Tolvane" in both cases, whatever the installation folder is called.
        const fs::path menu = Home() / "data" / "applications" / "Tolvane";
        const fs::path desktop = Home() / "Desktop" / "Quellmoor.desktop";
        for (const fs::path& entry : {desktop, menu / "Quellmoor.desktop", menu / "Uninstall.desktop"}) {
            EXPECT_TRUE(fs::exists(entry)) << entry;
            EXPECT_EQ(fs::status(entry).permissions() & fs::perms::owner_exec, fs::perms::owner_exec)
                << entry;
        }
        std::string exec = c.exec;
        // "INSTALL" is 7 characters long and is replaced by the absolute path of the test's
        // install folder.
        exec.replace(exec.find("INSTALL"), 7, (Home() / "install").string());
        const std::string text = testsupport::ReadBytes(desktop);
        EXPECT_NE(text.find("\nName=Quellmoor\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nExec=" + exec + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("\nPath=" + install.string() + "\n"), std::string::npos) << text;
        EXPECT_NE(testsupport::ReadBytes(menu / "Uninstall.desktop").find("/Uninstall\"\n"),
                  std::string::npos);

        EXPECT_EQ(CShellFolder::DeleteKivQuickWay(), 1);
        EXPECT_FALSE(fs::exists(desktop));
        EXPECT_FALSE(fs::exists(menu));
        EXPECT_EQ(CShellFolder::DeleteKivQuickWay(), 1) << "nothing left to delete is no failure";
    }
}

TEST_F(ShellHelpersTest, TheInstallationFolderIsRecordedWholeOrNotReadAtAll) {
    // The buffer is filled with 'x' so that an empty string read back shows the call wrote a
    // terminator even when it returned 0.
    wchar_t read[MAX_PATH] = {L'x'};
    EXPECT_EQ(CShellFolder::GetOldKivInstallDir(read), 0) << "nothing recorded yet";
    struct Case {
        std::wstring folder;
        bool readBack;
    };
    const Case cases[] = {
        {L"C:\\Tolvane\\Jeux é 游戏\\", true},
        {L"C:\\" + std::wstring(MAX_PATH - 4, L'a'), true},
        // One character more than a MAX_PATH buffer holds with its terminator.
        {L"C:\\" + std::wstring(MAX_PATH - 3, L'a'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.size());
        ASSERT_EQ(CShellFolder::SetKivInstallDir(c.folder.c_str()), 1);
        std::fill(std::begin(read), std::end(read), L'x');
        EXPECT_EQ(CShellFolder::GetOldKivInstallDir(read), c.readBack ? 1 : 0);
        EXPECT_EQ(std::wstring(read), c.readBack ? c.folder : std::wstring());
    }
}

TEST_F(ShellHelpersTest, TheProgramStartsWithTheSessionUnderItsWholePath) {
    // The entry lies under XDG_CONFIG_HOME, which the fixture points into its own home.
    const fs::path entry = Home() / "config" / "autostart" / "KivLogger.desktop";
    ASSERT_TRUE(CSystemInvoke::StartupRun());
    const std::string text = testsupport::ReadBytes(entry);
    // /proc/self/exe resolves to the absolute path of the test binary, which Exec must hold in
    // quotes.
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    EXPECT_NE(text.find("\nExec=\"" + program + "\"\n"), std::string::npos) << text;
    EXPECT_TRUE(CSystemInvoke::DeleteStartupRun());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(CSystemInvoke::DeleteStartupRun()) << "already off";
}

TEST(SystemInvokeTest, TheHardwareAddressIsOneOfTheMachinesAdapters) {
    std::vector<std::string> adapters;
    // Loopback and all-zero addresses are skipped. Only 17-character addresses are kept,
    // upper-cased, to match the form the call writes.
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        std::string address = testsupport::ReadBytes(entry.path() / "address");
        address = address.substr(0, address.find('\n'));
        std::transform(address.begin(), address.end(), address.begin(), ::toupper);
        if (entry.path().filename() != "lo" && address != "00:00:00:00:00:00" && address.size() == 17) {
            adapters.push_back(address);
        }
    }
    // 17 characters of "XX:XX:XX:XX:XX:XX" plus the terminator.
    wchar_t address[18] = {};
    // The call must succeed exactly when the machine has at least one such adapter.
    ASSERT_EQ(CSystemInvoke::GetMACAddress(address), !adapters.empty());
    if (!adapters.empty()) {
        EXPECT_NE(std::find(adapters.begin(), adapters.end(), winapi::WideToUtf8(address)), adapters.end())
            << winapi::WideToUtf8(address);
    }
}

}  // namespace
