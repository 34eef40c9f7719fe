// The real cache cleaner in a program folder of the test's own, driven with vesk-ui: without an argument it
// does nothing; "Clear" ends the folder's client and deletes every file below "Cache", removing links without
// following them and keeping the folders.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"

// Declared so that posix_spawn hands each child the test's own environment, which includes
// VESK_HEADLESS and VESK_AUTOMATION once SetUp has set them.
extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Starts the program at the path in arguments[0], with all the arguments as its argv; posix_spawn
// does not search PATH, so the path must be complete. A failure to start is a non-fatal test
// failure naming the program.
pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // posix_spawn takes non-const char pointers, and the strings only need to live through the
        // call.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // The argv array must end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0) << arguments[0];
    return pid;
}

// Polls with WNOHANG until the child is reaped or `limit` passes. On a timeout it kills and reaps
// the child and returns -1. Otherwise it returns the exit code, or 128 plus the signal number, so
// a child ended by SIGKILL (9) gives 137.
int AwaitExit(pid_t pid, std::chrono::seconds limit) {
    int status = 0;
    if (!testsupport::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        kill(pid, SIGKILL);
        // Reaping after the kill leaves no zombie behind.
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ClearCacheProgramTest : public testing::Test {
protected:
    // The built cleaner is copied into a fresh "client" folder, so the folder it treats as its own
    // belongs to the test. The two variables reach every child spawned afterwards: the cleaner
    // runs headless and opens its automation socket at Socket().
    void SetUp() override {
        m_Folder = fs::path(m_Root.Path()) / "client";
        fs::create_directories(m_Folder);
        fs::copy_file(VESK_CLEARCACHE_PROGRAM, m_Folder / "VeskClearCache");
        setenv("VESK_HEADLESS", "1", 1);
        setenv("VESK_AUTOMATION", Socket().c_str(), 1);
    }
    // Only VESK_AUTOMATION is unset; VESK_HEADLESS stays set in the process.
    void TearDown() override { unsetenv("VESK_AUTOMATION"); }

    std::string Socket() const { return (fs::path(m_Root.Path()) / "ui.sock").string(); }

    // vesk-ui's output; nothing when it failed.
    std::optional<std::string> Ui(const std::string& arguments) {
        // stderr is merged in so that a failing command's message appears in the failure output.
        const std::string command =
            std::string(VESK_UI) + " --socket " + Socket() + " " + arguments + " 2>&1";
        std::string output;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            std::array<char, 4096> buffer{};
            while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
                output += buffer.data();
            }
            // A nonzero status means vesk-ui failed; the empty optional then makes the callers'
            // ASSERT_TRUE and EXPECT_TRUE fail.
            if (pclose(pipe) != 0) {
                ADD_FAILURE() << command << ": " << output;
                return std::nullopt;
            }
        }
        return output;
    }

    testsupport::TempFolder m_Root{"/tmp/vesk-clearcache"};
    fs::path m_Folder;
};

TEST_F(ClearCacheProgramTest, WithoutAnArgumentItEndsAtOnceWithoutAWindow) {
    EXPECT_EQ(AwaitExit(Spawn({(m_Folder / "VeskClearCache").string()}), 30s), 0);
    // The automation socket only appears when a window is made, so its absence shows that none
    // was.
    EXPECT_FALSE(fs::exists(Socket())) << "no window was made";
}

// The window's texts in each language it is checked in; its pictures before and after "Clear" are kept for
// a person to look at.
struct LanguageCase {
    // Written as the Language in ClientConfig.ini, and used to name the pictures.
    const char* code;
    // The button text, expected in quotes in the window's dump.
    const char* clearButton;
    // The status text awaited after "Clear".
    const char* finished;
};
const LanguageCase kLanguages[] = {
    {"en", "Clear", "Cache cleared successfully."},
    {"fr", "Vider", "Cache vid\u00e9 avec succ\u00e8s."},
};

TEST_F(ClearCacheProgramTest, ClearEndsTheClientAndDeletesTheCacheFilesOnly) {
    // Every language reuses the same folders, so each pass deletes and rebuilds Cache and
    // "outside".
    for (const LanguageCase& language : kLanguages) {
        SCOPED_TRACE(language.code);
        const fs::path cache = m_Folder / "Cache";
        const fs::path outside = fs::path(m_Root.Path()) / "outside";
        fs::remove_all(cache);
        fs::remove_all(outside);
        testsupport::WriteBytes(m_Folder / "ClientConfig.ini",
                                std::string("[CLIENT_CONFIG]\nLanguage=") + language.code + "\n");
        testsupport::WriteBytes(cache / "a" / "one", "1");
        testsupport::WriteBytes(cache / "a" / "two", "2");
        testsupport::WriteBytes(cache / "b" / "deep" / "three", "3");
        testsupport::WriteBytes(outside / "keep.txt", "keep");
        // Links inside Cache that point outside it; only the links may go, and keep.txt is read
        // back afterwards.
        fs::create_symlink(outside / "keep.txt", cache / "b" / "to-file");
        fs::create_directory_symlink(outside, cache / "to-folder");
        // The folder's client, holding on until it is ended.
        fs::remove(m_Folder / "VeskClient");
        // /bin/sleep runs under the folder's client name for 600 seconds, long enough that only
        // the cleaner can end it within the test.
        fs::copy_file("/bin/sleep", m_Folder / "VeskClient");
        const pid_t client = Spawn({(m_Folder / "VeskClient").string(), "600"});

        // Removing the previous pass's socket means the wait below succeeds only once this cleaner
        // has opened its own socket.
        fs::remove(Socket());
        const pid_t cleaner = Spawn({(m_Folder / "VeskClearCache").string(), "TolvaneClient"});
        ASSERT_TRUE(testsupport::Eventually([&] { return fs::exists(Socket()); }, 30s));
        ASSERT_TRUE(Ui("wait CClearCacheWindow --timeout 30000"));
        const std::string before = Ui("dump CClearCacheWindow").value_or("");
        EXPECT_NE(before.find(std::string("\"") + language.clearButton + "\""), std::string::npos) << before;
        const std::string picture = std::string(VESK_PICTURES) + "/clearcache-" + language.code;
        EXPECT_TRUE(Ui("shot CClearCacheWindow " + picture + "-before.png"));

        ASSERT_TRUE(Ui("click CClearCacheWindow clearbtn"));
        std::string dump;
        EXPECT_TRUE(testsupport::Eventually(
            [&] {
                dump = Ui("dump CClearCacheWindow").value_or("");
                return dump.find(language.finished) != std::string::npos;
            },
            30s))
            << dump;
        // A full bar reads "3/3" here, which matches the three regular files written above.
        EXPECT_NE(dump.find("value=\"3/3\""), std::string::npos) << "a full bar: " << dump;
        EXPECT_TRUE(Ui("shot CClearCacheWindow " + picture + "-after.png"));
        // By AwaitExit's encoding, 128 + SIGKILL means the cleaner killed the client.
        EXPECT_EQ(AwaitExit(client, 30s), 128 + SIGKILL) << "the client was ended";

        std::vector<std::string> left;
        // The iterator does not follow directory links. A trailing "/" marks folders, so only the
        // three real folders may remain, and every file and both links must be gone.
        for (auto it = fs::recursive_directory_iterator(cache); it != fs::recursive_directory_iterator();
             ++it) {
            left.push_back(fs::relative(it->path(), cache).string() + (it->is_directory() ? "/" : ""));
        }
        // Directory iteration order is unspecified.
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"a/", "b/", "b/deep/"}));
        EXPECT_EQ(testsupport::ReadBytes(outside / "keep.txt"), "keep");

        // The cleaner has to exit before the next pass spawns another one on the same socket.
        ASSERT_TRUE(Ui("click CClearCacheWindow closebtn"));
        EXPECT_EQ(AwaitExit(cleaner, 30s), 0);
    }
}

}  // namespace
