// Crash dumps: a copy of CrashProgram crashes in a folder of its own, which is its program folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;

// Reads the file's bytes in binary mode, with no newline translation, into one string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Outcome of one child run: the raw waitpid status, to be decoded with WIFSIGNALED/WTERMSIG, the
// captured stdout and stderr text, and the wall-clock seconds around the run, so that a dump
// name's timestamp can be checked to fall in [started, ended].
struct CrashRun {
    int status = 0;
    std::string out;
    std::string err;
    long started = 0;
    long ended = 0;
};

class MiniDumperTest : public ::testing::Test {
protected:
    // The program is copied into the test's own temp folder, so its program folder, where the
    // dumps are looked for, holds nothing but this test's files. The fixture is built anew for
    // each test, so copy_file never finds the destination already there.
    void SetUp() override {
        m_program = m_folder.Path() + "/CrashProgram";
        fs::copy_file(CRASH_PROGRAM, m_program);
    }

    // Forks a child that sends stdout and stderr to files in the folder and then execs the program
    // copy, with its path as argv[0] and the given words after it. If execv returns, _exit(127)
    // ends the child at once, without running the test process's destructors or atexit handlers.
    // The parent waits for this one child and then reads both files back.
    CrashRun Crash(const std::vector<std::string>& args) {
        CrashRun run;
        const std::string out = m_folder.Path() + "/out.txt";
        const std::string err = m_folder.Path() + "/err.txt";
        // started is taken before fork and ended after waitpid, so any second the program reads
        // while it runs lies in [started, ended]. time() counts whole seconds.
        run.started = static_cast<long>(time(nullptr));
        const pid_t child = fork();
        if (child == 0) {
            freopen(out.c_str(), "w", stdout);
            freopen(err.c_str(), "w", stderr);
            // execv takes char* const[], hence the const_cast. The strings stay alive until execv
            // replaces the process image, and the array must end with nullptr.
            std::vector<char*> argv{const_cast<char*>(m_program.c_str())};
            for (const std::string& arg : args) {
                argv.push_back(const_cast<char*>(arg.c_str()));
            }
            argv.push_back(nullptr);
            execv(m_program.c_str(), argv.data());
            _exit(127);
        }
        waitpid(child, &run.status, 0);
        run.ended = static_cast<long>(time(nullptr));
        run.out = ReadFile(out);
        run.err = ReadFile(err);
        return run;
    }

    // The dump files in the program folder.
    std::vector<std::string> Dumps() const {
        // is_regular_file follows symlinks, so a link that points at a regular file is listed too.
        // The link test uses its own listing for this reason. Directories named like dumps are not
        // listed.
        std::vector<std::string> dumps;
        for (const auto& entry : fs::directory_iterator(m_folder.Path())) {
            if (entry.path().extension() == ".dmp" && entry.is_regular_file()) {
                dumps.push_back(entry.path().filename().string());
            }
        }
        return dumps;
    }

    // Serves both as the copy's program folder and as the place for out.txt and err.txt.
    testsupport::TempFolder m_folder{"/tmp/vesk-minidump"};
    std::string m_program;
};

TEST_F(MiniDumperTest, EachCrashWritesADumpAndEndsTheProcessByItsSignal) {
    struct Case {
        std::vector<std::string> args;
        int signal;
        const char* name;
    };
    // Each case pairs the words passed to CrashProgram with the signal that must end it. The last
    // case repeats SIGSEGV with "thread" added, which the trace labels as a worker-thread crash.
    const Case cases[] = {
        {{"segv"}, SIGSEGV, "SIGSEGV"}, {{"abort"}, SIGABRT, "SIGABRT"},
        {{"bus"}, SIGBUS, "SIGBUS"},    {{"fpe"}, SIGFPE, "SIGFPE"},
        {{"ill"}, SIGILL, "SIGILL"},    {{"segv", "thread"}, SIGSEGV, "SIGSEGV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + (c.args.size() > 1 ? " in a worker thread" : ""));
        // The previous case's dump is removed first, so that each case must produce exactly one
        // dump of its own.
        for (const std::string& old : Dumps()) {
            fs::remove(m_folder.Path() + "/" + old);
        }
        const CrashRun run = Crash(c.args);
        // Asserted first, because WTERMSIG means nothing after a normal exit. The process must end
        // by the signal, not exit once the dump is written.
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
        EXPECT_EQ(WTERMSIG(run.status), c.signal);

        const std::vector<std::string> dumps = Dumps();
        ASSERT_EQ(dumps.size(), 1u);
        // CrashProgram.<seconds>.dmp, written while the program ran.
        const std::string& name = dumps.front();
        ASSERT_EQ(name.rfind("CrashProgram.", 0), 0u) << name;
        // 13 is the length of "CrashProgram." and 4 that of ".dmp". For example,
        // "CrashProgram.1234.dmp" (21 characters) gives substr(13, 4), which is "1234". stol
        // throws on a name with no leading digits, and that fails the test.
        const long seconds = std::stol(name.substr(13, name.size() - 13 - 4));
        EXPECT_GE(seconds, run.started);
        EXPECT_LE(seconds, run.ended);

        const std::string dump = ReadFile(m_folder.Path() + "/" + name);
        EXPECT_NE(dump.find("signal: " + std::to_string(c.signal) + " (" + c.name + ")\n"), std::string::npos)
            << dump;
        // The crashing thread, as the program printed it before crashing.
        ASSERT_EQ(run.out.rfind("thread ", 0), 0u) << run.out;
        // stdout must start with "thread " followed by the crashing thread's id up to the first
        // newline. For example, "thread 42\n" gives substr(7, 2), which is "42".
        const std::string thread = run.out.substr(7, run.out.find('\n') - 7);
        // The dump must name the same id on a line of its own, so it records the thread that
        // crashed rather than the one handling the signal.
        EXPECT_NE(dump.find("\nthread: " + thread + "\n"), std::string::npos) << dump;
        EXPECT_NE(dump.find("CrashHere"), std::string::npos) << dump;
        // Writing the dump succeeded, so nothing may be reported on stderr.
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(MiniDumperTest, ADumpThatCannotBeCreatedIsReportedOnStandardErrorAndTheCrashStillEndsTheProcess) {
    // Folders where the dump files of the next minute would go (the tests may run as root, whom a
    // folder's permissions do not stop).
    const long now = static_cast<long>(time(nullptr));
    // For every second of the next minute, a directory is placed at the plain name and at .1
    // through .9. The expected message names the .9 candidate with error 17.
    for (long second = now; second < now + 60; ++second) {
        const std::string stem = m_folder.Path() + "/CrashProgram." + std::to_string(second);
        fs::create_directory(stem + ".dmp");
        for (int attempt = 1; attempt <= 9; ++attempt) {
            fs::create_directory(stem + "." + std::to_string(attempt) + ".dmp");
        }
    }
    const CrashRun run = Crash({"segv"});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_NE(run.err.find("Failed to create the mini-dump file '" + m_folder.Path() + "/CrashProgram."),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(".9.dmp' (error 17)\n"), std::string::npos) << run.err;

    // The directories still occupy the names. With the extra word "quiet", the same failure must
    // still end the process by SIGABRT, but with stderr left empty.
    const CrashRun quiet = Crash({"abort", "quiet"});
    ASSERT_TRUE(WIFSIGNALED(quiet.status));
    EXPECT_EQ(WTERMSIG(quiet.status), SIGABRT);
    EXPECT_EQ(quiet.err, "");
}

// A link planted at the names the next dumps will have is not followed: the file it points at keeps
// its bytes, and the dump is a new file of its own under the next free name.
TEST_F(MiniDumperTest, ALinkPlantedAtTheDumpsNameIsNotFollowed) {
    const std::string victim = m_folder.Path() + "/victim.txt";
    testsupport::WriteBytes(victim, "the player's file\n");
    const long now = static_cast<long>(time(nullptr));
    // Every plain name of the next minute is a link to victim, so the dump is expected under the
    // ".1.dmp" name.
    for (long second = now; second < now + 60; ++second) {
        fs::create_symlink(victim, m_folder.Path() + "/CrashProgram." + std::to_string(second) + ".dmp");
    }
    const CrashRun run = Crash({"segv"});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    // The victim's bytes are unchanged, so nothing was written through a link.
    EXPECT_EQ(ReadFile(victim), "the player's file\n");

    std::vector<std::string> dumps;
    for (const auto& entry : fs::directory_iterator(m_folder.Path())) {
        // Links are skipped here because Dumps() would count each link to the regular victim file.
        if (entry.path().extension() == ".dmp" && !entry.is_symlink()) {
            dumps.push_back(entry.path().filename().string());
        }
    }
    ASSERT_EQ(dumps.size(), 1u) << run.err;
    EXPECT_NE(dumps.front().find(".1.dmp"), std::string::npos) << dumps.front();
    EXPECT_FALSE(fs::is_symlink(m_folder.Path() + "/" + dumps.front()));
    EXPECT_NE(ReadFile(m_folder.Path() + "/" + dumps.front()).find("signal: 11 (SIGSEGV)"),
              std::string::npos);
}

TEST_F(MiniDumperTest, TwoThreadsCrashingAtOnceLeaveOneWholeDump) {
    const CrashRun run = Crash({"segv", "two"});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    const std::vector<std::string> dumps = Dumps();
    ASSERT_EQ(dumps.size(), 1u);
    const std::string dump = ReadFile(m_folder.Path() + "/" + dumps.front());
    // The first "signal: " in the dump must start the SIGSEGV line.
    EXPECT_EQ(dump.find("signal: 11 (SIGSEGV)\n"), dump.find("signal: "));
    // Searching again from just past the first match must find no second "signal: ". Only one
    // crash record may be in the dump, not two written over each other.
    EXPECT_EQ(dump.find("signal: ", dump.find("signal: ") + 1), std::string::npos) << dump;
    EXPECT_NE(dump.find("CrashHere"), std::string::npos) << dump;
}

TEST_F(MiniDumperTest, ARemovedDumperLeavesTheCrashToTheSystem) {
    // With "uninstalled", no dump may appear, yet SIGSEGV must still end the process.
    const CrashRun run = Crash({"segv", "uninstalled"});
    ASSERT_TRUE(WIFSIGNALED(run.status));
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV);
    EXPECT_TRUE(Dumps().empty());
}

}  // namespace
