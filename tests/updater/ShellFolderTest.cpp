// Ending the client's processes: only the user's processes of that program in the caller's folder, any
// letter case, waited for; the client's descendants (the web engine's helpers, run from elsewhere) end with
// the name that stands for them.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"
#include "updater/ShellFolder.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

// Whether the process is there and has not ended (an ended one may wait to be reaped by a parent).
bool Runs(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z' &&
           text[close + 2] != 'X';
}

// The children of `pid`, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; file >> child;) {
        children.push_back(child);
    }
    return children;
}

TEST(ShellFolderTest, EndsTheFoldersClientAndItsHelpersButNotAnotherFoldersProgram) {
    const fs::path folder = winapi::WideToUtf8(winapi::ProgramFolder());
    fs::remove(folder / "VeskClient");
    fs::copy_file("/bin/sh", folder / "VeskClient");
    testsupport::TempFolder elsewhere("/tmp/vesk-shellfolder");
    fs::copy_file("/bin/sleep", fs::path(elsewhere.Path()) / "VeskClient");

    // The client with two helpers that run a program from elsewhere.
    const pid_t client = Spawn({(folder / "VeskClient").string(), "-c", "sleep 600 & sleep 601; :"});
    const pid_t other = Spawn({(fs::path(elsewhere.Path()) / "VeskClient").string(), "602"});
    std::vector<pid_t> helpers;
    ASSERT_TRUE(testsupport::Eventually(
        [&] {
            helpers = ChildrenOf(client);
            return helpers.size() == 2;
        },
        30s))
        << "helpers seen: " << helpers.size();

    EXPECT_EQ(CShellFolder::KillProcessFromName(L"veskclient.EXE"), 1);
    int status = 0;
    EXPECT_EQ(waitpid(client, &status, WNOHANG), client) << "ended and waited for";
    EXPECT_TRUE(Runs(other)) << "another folder's program of that name";
    for (pid_t helper : helpers) {
        EXPECT_TRUE(Runs(helper)) << "a helper ends with the name that stands for it";
    }

    EXPECT_EQ(CShellFolder::KillProcessFromName(L"ZorvBrowser.exe"), 1);
    for (pid_t helper : helpers) {
        EXPECT_TRUE(testsupport::Eventually([&] { return !Runs(helper); }, 30s)) << helper;
    }
    EXPECT_TRUE(Runs(other));
    EXPECT_EQ(CShellFolder::KillProcessFromName(L"NoSuchProgram.exe"), 1);

    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

}  // namespace
