// Processes and the shell of the stand-in: command lines split and quoted by the Windows rules,
// programs started with their arguments, folder and descriptors, process handles (waits, exit
// codes, termination, a pid never taken for another process, reaping), snapshots, OpenProcess,
// and ShellExecute of programs, addresses and documents. The started programs are this test
// program itself, which acts as a helper when its first argument asks for it (see
// RunAsHelperWhenAsked), and small recorder scripts written by the tests.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/PrivatePage.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/Sync.h"
#include "tests/support/ForwardingPage.h"
#include "tests/support/TestFiles.h"

namespace {

using testsupport::EnvOverride;
namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

constexpr DWORD kLongWait = 30000;
constexpr auto kAwaitLimit = std::chrono::seconds(30);
constexpr char kHelperSwitch[] = "--process-test-helper";
constexpr uid_t kNobody = 65534;

// ---------------------------------------------------------------------------------------------
// The helper side: "<program> --process-test-helper <mode> ..." does one thing and ends.

void WriteFileAtomically(const std::string& path, const std::string& content) {
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << content;
    }
    std::rename(temporary.c_str(), path.c_str());
}

[[noreturn]] void RunHelper(const std::vector<std::string>& argv) {
    const std::string mode = argv.size() > 2 ? argv[2] : "";
    if (mode == "exit" && argv.size() > 3) {
        _exit(std::atoi(argv[3].c_str()));
    }
    if (mode == "wait") {
        for (;;) {
            pause();
        }
    }
    if (mode == "record" && argv.size() > 3) {
        // Every argument (argv[0] too), one per NUL.
        std::string content;
        for (const auto& argument : argv) {
            content += argument;
            content += '\0';
        }
        WriteFileAtomically(argv[3], content);
        _exit(0);
    }
    if (mode == "cwd" && argv.size() > 3) {
        char folder[4096] = {};
        WriteFileAtomically(argv[3], getcwd(folder, sizeof(folder)) != nullptr ? folder : "");
        _exit(0);
    }
    if (mode == "fds" && argv.size() > 3) {
        // The descriptors above the standard ones, except the one reading the list.
        std::string content;
        DIR* folder = opendir("/proc/self/fd");
        while (dirent* entry = folder != nullptr ? readdir(folder) : nullptr) {
            int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != dirfd(folder)) {
                content += std::string(entry->d_name) + "\n";
            }
        }
        if (folder != nullptr) {
            closedir(folder);
        }
        WriteFileAtomically(argv[3], content);
        _exit(0);
    }
    if (mode == "end-when-told" && argv.size() > 4) {
        // Starts as any program of the client does, says so in the first file, and ends normally (exit, so
        // that what a program does at its normal end runs) once the second file is there.
        WriteFileAtomically(argv[3], "started");
        const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
        while (access(argv[4].c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                _exit(4);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::exit(0);
    }
    if (mode == "foreign") {
        // Becomes another user's process (only possible when started by root) and waits.
        if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
            setresuid(kNobody, kNobody, kNobody) != 0) {
            _exit(3);
        }
        prctl(PR_SET_DUMPABLE, 1);
        for (;;) {
            pause();
        }
    }
    _exit(2);
}

std::vector<std::string> OwnArguments() {
    std::vector<std::string> argv;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string argument; std::getline(in, argument, '\0');) {
        argv.push_back(argument);
    }
    return argv;
}

bool RunAsHelperWhenAsked() {
    std::vector<std::string> argv = OwnArguments();
    if (argv.size() > 1 && argv[1] == kHelperSwitch) {
        RunHelper(argv);
    }
    return false;
}

[[maybe_unused]] const bool kRanAsHelper = RunAsHelperWhenAsked();

// ---------------------------------------------------------------------------------------------
// The test side

std::wstring Wide(const std::string& text) {
    return winapi::Utf8ToWide(text);
}

std::string OwnProgram() {
    return winapi::WideToUtf8(winapi::ProgramPath());
}

std::string OwnFileName() {
    std::string program = OwnProgram();
    return program.substr(program.rfind('/') + 1);
}

// Waits until `done` holds, looking again every few milliseconds; false after the limit.
bool Await(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool AwaitFile(const std::string& path) {
    return Await([&] { return access(path.c_str(), F_OK) == 0; });
}

std::vector<std::string> SplitNul(const std::string& content) {
    std::vector<std::string> parts;
    std::istringstream in(content);
    for (std::string part; std::getline(in, part, '\0');) {
        parts.push_back(part);
    }
    return parts;
}

// Whether this process still has an unreaped child of that pid.
bool HasUnreapedChild(pid_t pid) {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

char ProcessState(pid_t pid) {
    std::string stat = ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '\0' : stat[close + 2];
}

// A started process whose handles close with the object.
class Started {
public:
    Started() = default;
    ~Started() {
        if (m_info.hProcess != nullptr) {
            TerminateProcess(m_info.hProcess, 1);
            CloseHandle(m_info.hProcess);
        }
        if (m_info.hThread != nullptr) {
            CloseHandle(m_info.hThread);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    // CreateProcessW with a command line (and optionally an application name and a folder).
    bool Start(const std::wstring& commandLine, const wchar_t* application = nullptr,
               const wchar_t* folder = nullptr) {
        std::wstring line = commandLine;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        return CreateProcessW(application, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup,
                              &m_info) != FALSE;
    }
    // This program as a helper: the program path, the helper switch, then `arguments` as they
    // stand in a command line.
    bool StartHelper(const std::wstring& arguments) {
        return Start(winapi::QuoteProgramName(winapi::ProgramPath()) + L" " + Wide(kHelperSwitch) + L" " +
                     arguments);
    }
    HANDLE Process() const { return m_info.hProcess; }
    HANDLE Thread() const { return m_info.hThread; }
    pid_t Pid() const { return static_cast<pid_t>(m_info.dwProcessId); }
    DWORD ExitCode() const {
        DWORD code = 0xDEADBEEF;
        EXPECT_TRUE(GetExitCodeProcess(m_info.hProcess, &code));
        return code;
    }
    // Closes both handles now.
    void Close() {
        CloseHandle(m_info.hProcess);
        CloseHandle(m_info.hThread);
        m_info.hProcess = nullptr;
        m_info.hThread = nullptr;
    }

private:
    PROCESS_INFORMATION m_info{};
};

class ProcessTest : public ::testing::Test {
protected:
    TempFolder m_temp{"/tmp/vesk-processtest"};
};

// ---------------------------------------------------------------------------------------------
// Command lines

struct SplitCase {
    const wchar_t* line;
    std::vector<std::wstring> tokens;
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
    const SplitCase cases[] = {
        {L"", {}},
        {L"  \t ", {}},
        {L"prog", {L"prog"}},
        {L"  prog  a   b ", {L"prog", L"a", L"b"}},
        {L"prog a\tb", {L"prog", L"a", L"b"}},
        // The program name: quotes group, backslashes stay.
        {L"\"C:\\Program Files\\Game\\demo.exe\" x", {L"C:\\Program Files\\Game\\demo.exe", L"x"}},
        {L"C:\\dir\\\"a b\"c d", {L"C:\\dir\\a bc", L"d"}},
        {L"C:\\Games\\Demo\\demo.exe port_id=50123 action_id=A language=en ",
         {L"C:\\Games\\Demo\\demo.exe", L"port_id=50123", L"action_id=A", L"language=en"}},
        // Arguments.
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\"b c\"d", {L"p", L"ab cd"}},
        {L"p \"\"", {L"p", L""}},
        {L"p \"\" x", {L"p", L"", L"x"}},
        {L"p a\\b", {L"p", L"a\\b"}},
        {L"p a\\\\b", {L"p", L"a\\\\b"}},
        {L"p a\\\"b", {L"p", L"a\"b"}},
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {L"p \"a\\\\\"", {L"p", L"a\\"}},
        {L"p \"C:\\dir\\\\\" x", {L"p", L"C:\\dir\\", L"x"}},
        // Runs of quotes: every third is literal; two inside a quoted part end it.
        {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
        {L"p \"a\"\"b c\"", {L"p", L"a\"b", L"c"}},
        {L"p \"\"\"", {L"p", L"\""}},
        {L"p \"\"\"\"\"\"", {L"p", L"\"\""}},
        {L"p \"unclosed arg", {L"p", L"unclosed arg"}},
        {L"p {\"USERNAME\":\"123\"}", {L"p", L"{USERNAME:123}"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winapi::SplitCommandLine(c.line), c.tokens) << winapi::WideToUtf8(c.line);
    }
}

TEST(CommandLineTest, QuotedArgumentsSplitBackUnchanged) {
    const std::vector<std::wstring> arguments = {L"plain",         L"",
                                                 L"two words",     L"tab\there",
                                                 L"quote\"inside", L"\"",
                                                 L"ends with\\",   L"back\\\\slashes\\",
                                                 L"\\\"",          L"C:\\Program Files\\",
                                                 L"port_id=1",     L"action_id=a b\"c\\",
                                                 L"{\"k\":\"v\"}", L"中文 名"};
    for (const auto& argument : arguments) {
        const std::wstring line = winapi::BuildCommandLine(L"C:\\Games\\demo.exe", {argument, L"next"});
        const std::vector<std::wstring> expected = {L"C:\\Games\\demo.exe", argument, L"next"};
        EXPECT_EQ(winapi::SplitCommandLine(line), expected) << winapi::WideToUtf8(line);
    }
    EXPECT_EQ(winapi::QuoteCommandLineArgument(L"plain"), L"plain");
    EXPECT_EQ(winapi::QuoteCommandLineArgument(L"a b"), L"\"a b\"");
    EXPECT_EQ(winapi::QuoteCommandLineArgument(L"a\\\"b\\"), L"\"a\\\\\\\"b\\\\\"");
    EXPECT_EQ(winapi::QuoteProgramName(L"C:\\Games\\demo.exe"), L"\"C:\\Games\\demo.exe\"");
}

TEST(CommandLineTest, ProgramNameWithAQuoteIsRefused) {
    // No first token can carry a quote: building one would start another program.
    EXPECT_EQ(winapi::QuoteProgramName(L"/games/a\" --evil \""), L"");
    EXPECT_EQ(winapi::BuildCommandLine(L"/games/a\"b", {L"x"}), L"");
}

TEST(CommandLineTest, CommandLineToArgvGivesOneFreeableBlock) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(L"prog \"a b\" c\\\"d", &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(argv[0], L"prog");
    EXPECT_STREQ(argv[1], L"a b");
    EXPECT_STREQ(argv[2], L"c\"d");
    EXPECT_EQ(argv[3], nullptr);
    EXPECT_EQ(LocalFree(argv), nullptr);

    // An empty line stands for the program itself.
    argv = CommandLineToArgvW(L"", &count);
    ASSERT_NE(argv, nullptr);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(std::wstring(argv[0]), winapi::ProgramPath());
    LocalFree(argv);

    EXPECT_EQ(CommandLineToArgvW(L"x", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CommandLineTest, OwnCommandLineSplitsIntoOwnArguments) {
    std::vector<std::wstring> expected;
    for (const auto& argument : OwnArguments()) {
        expected.push_back(Wide(argument));
    }
    EXPECT_EQ(winapi::SplitCommandLine(GetCommandLineW()), expected);
}

// ---------------------------------------------------------------------------------------------
// Starting programs

TEST_F(ProcessTest, ProgramGetsTheCommandLineAsSplitByTheWindowsRules) {
    const std::string record = m_temp.Path() + "/args";
    const std::wstring arguments =
        L"record " + Wide(record) + L" \"two words\" a\\\\\"b c\" x\\\"y \"\" 中文";
    Started process;
    ASSERT_TRUE(process.StartHelper(arguments)) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(process.ExitCode(), 0u);
    const std::vector<std::string> expected = {OwnProgram(), kHelperSwitch, "record", record, "two words",
                                               "a\\b c",     "x\"y",        "",       "中文"};
    EXPECT_EQ(SplitNul(ReadBytes(record)), expected);
}

TEST_F(ProcessTest, ApplicationNameChoosesTheProgramAndTheLineStaysTheArguments) {
    const std::string record = m_temp.Path() + "/args";
    Started process;
    const std::wstring line = L"shown-name " + Wide(kHelperSwitch) + L" record " + Wide(record);
    ASSERT_TRUE(process.Start(line, winapi::ProgramPath().c_str())) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
    const std::vector<std::string> expected = {"shown-name", kHelperSwitch, "record", record};
    EXPECT_EQ(SplitNul(ReadBytes(record)), expected);
}

TEST_F(ProcessTest, ExeNameMeansTheProgramWithoutTheSuffix) {
    // This program's folder is its program folder: "<name>.exe" there is the program "<name>".
    const std::string folder = winapi::WideToUtf8(winapi::ProgramFolder());
    const std::wstring exeName = Wide(OwnFileName()) + L".EXE";
    const std::wstring windowsPath = Wide(folder) + exeName;
    for (const std::wstring& program : {exeName, windowsPath}) {
        const std::string record = m_temp.Path() + "/args";
        std::remove(record.c_str());
        Started process;
        ASSERT_TRUE(process.Start(winapi::QuoteProgramName(program) + L" " + Wide(kHelperSwitch) +
                                  L" record " + Wide(record)))
            << winapi::WideToUtf8(program) << " " << GetLastError();
        ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
        EXPECT_EQ(SplitNul(ReadBytes(record)).at(0), winapi::WideToUtf8(program));
    }
    EXPECT_EQ(winapi::FindProgram(exeName), OwnProgram());
    EXPECT_EQ(winapi::FindProgram(L"no-such-program-here.exe"), "");
}

TEST_F(ProcessTest, WorkingFolderIsApplied) {
    const std::string record = m_temp.Path() + "/cwd";
    const std::string folder = m_temp.Path() + "/work";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    Started process;
    std::wstring line = winapi::QuoteProgramName(winapi::ProgramPath()) + L" " + Wide(kHelperSwitch) +
                        L" cwd " + Wide(record);
    ASSERT_TRUE(process.Start(line, nullptr, Wide(folder).c_str())) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(ReadBytes(record), folder);
}

TEST_F(ProcessTest, ProgramInheritsNoDescriptorButTheStandardOnes) {
    // A descriptor this process opened without close-on-exec must not reach the program.
    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    const std::string record = m_temp.Path() + "/fds";
    Started process;
    ASSERT_TRUE(process.StartHelper(L"fds " + Wide(record)));
    ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
    close(leaky);
    ASSERT_TRUE(AwaitFile(record));
    EXPECT_EQ(ReadBytes(record), "");
}

struct StartFailure {
    const char* what;
    std::function<std::wstring(const std::string& temp)> line;
    const wchar_t* folder;
    DWORD error;
};

TEST_F(ProcessTest, FailuresToStartAreReported) {
    const std::string file = m_temp.Path() + "/plain.txt";
    WriteBytes(file, "not a program");
    const StartFailure cases[] = {
        {"missing program", [](const std::string& t) { return Wide(t) + L"\\missing.exe"; }, nullptr,
         ERROR_FILE_NOT_FOUND},
        {"missing folder", [](const std::string& t) { return Wide(t) + L"\\nofolder\\x.exe a"; }, nullptr,
         ERROR_PATH_NOT_FOUND},
        {"unknown bare name", [](const std::string&) { return std::wstring(L"no-such-program-anywhere a"); },
         nullptr, ERROR_FILE_NOT_FOUND},
        {"a folder", [](const std::string& t) { return Wide(t); }, nullptr, ERROR_ACCESS_DENIED},
        {"not executable", [](const std::string& t) { return Wide(t) + L"/plain.txt"; }, nullptr,
         ERROR_ACCESS_DENIED},
        {"missing working folder",
         [](const std::string&) { return winapi::QuoteProgramName(winapi::ProgramPath()); },
         L"/no/such/folder", ERROR_DIRECTORY},
        {"empty line", [](const std::string&) { return std::wstring(L"   "); }, nullptr,
         ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        Started process;
        SetLastError(0);
        EXPECT_FALSE(process.Start(c.line(m_temp.Path()), nullptr, c.folder)) << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
        EXPECT_EQ(process.Process(), nullptr) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------
// Handles: waits, exit codes, termination

TEST_F(ProcessTest, ExitCodeIsStillActiveWhileRunningThenTheProgramsCode) {
    for (int code : {0, 42, 255}) {
        Started process;
        ASSERT_TRUE(process.StartHelper(L"exit " + std::to_wstring(code)));
        ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0) << code;
        EXPECT_EQ(process.ExitCode(), static_cast<DWORD>(code));
        // The handle stays signalled and the code stays readable.
        EXPECT_EQ(WaitForSingleObject(process.Thread(), 0), WAIT_OBJECT_0);
        EXPECT_EQ(process.ExitCode(), static_cast<DWORD>(code));
    }
}

TEST_F(ProcessTest, TerminatedWithCode259IsEndedThoughItsCodeReadsAsStillActive) {
    Started process;
    ASSERT_TRUE(process.StartHelper(L"wait"));
    EXPECT_EQ(process.ExitCode(), STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process.Process(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    ASSERT_TRUE(TerminateProcess(process.Process(), STILL_ACTIVE));
    ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
    // Only the wait tells a process that ended with 259 from one that runs.
    EXPECT_EQ(process.ExitCode(), STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(process.Process(), 0), WAIT_OBJECT_0);

    // An ended process cannot be terminated again.
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(process.Process(), 5));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(process.ExitCode(), STILL_ACTIVE);
}

TEST_F(ProcessTest, WaitForMultipleObjectsWakesWhenAProcessEnds) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Started running;
    Started ending;
    ASSERT_TRUE(running.StartHelper(L"wait"));
    ASSERT_TRUE(ending.StartHelper(L"wait"));
    std::thread terminator([&] { TerminateProcess(ending.Process(), 7); });
    HANDLE handles[] = {event, running.Process(), ending.Process()};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, kLongWait), WAIT_OBJECT_0 + 2);
    terminator.join();
    EXPECT_EQ(ending.ExitCode(), 7u);
    EXPECT_EQ(running.ExitCode(), STILL_ACTIVE);
    CloseHandle(event);
}

TEST_F(ProcessTest, HeldHandleKeepsThePidSoItIsNeverTakenForAnotherProcess) {
    Started process;
    ASSERT_TRUE(process.StartHelper(L"exit 3"));
    const pid_t pid = process.Pid();
    ASSERT_EQ(WaitForSingleObject(process.Process(), kLongWait), WAIT_OBJECT_0);
    // While a handle is open the ended process is not reaped: its pid cannot be given to another.
    EXPECT_TRUE(HasUnreapedChild(pid));
    EXPECT_EQ(ProcessState(pid), 'Z');
    EXPECT_FALSE(TerminateProcess(process.Process(), 0));
    EXPECT_EQ(GetProcessId(process.Process()), static_cast<DWORD>(pid));
    // OpenProcess of the pid finds the same object, with its exit code.
    HANDLE again = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(again, nullptr);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(again, &code));
    EXPECT_EQ(code, 3u);
    CloseHandle(again);
    EXPECT_TRUE(HasUnreapedChild(pid));

    // Closing the last handle reaps it (at once, or as soon as a look at it in progress ends).
    process.Close();
    EXPECT_TRUE(Await([&] { return !HasUnreapedChild(pid); }));
    // The pid now names no process of ours, or another one: never the old handle's.
    HANDLE reopened = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (reopened != nullptr) {
        DWORD reopenedCode = 0;
        EXPECT_TRUE(GetExitCodeProcess(reopened, &reopenedCode));
        EXPECT_NE(reopenedCode, 3u);
        CloseHandle(reopened);
    }
}

TEST_F(ProcessTest, ProcessWhoseHandlesAreClosedIsReapedWhenItEnds) {
    Started process;
    ASSERT_TRUE(process.StartHelper(L"wait"));
    const pid_t pid = process.Pid();
    process.Close();
    // Still running, so it cannot be reaped yet; a handle opened by pid now ends it.
    HANDLE opened = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(TerminateProcess(opened, 9));
    ASSERT_EQ(WaitForSingleObject(opened, kLongWait), WAIT_OBJECT_0);
    CloseHandle(opened);
    EXPECT_TRUE(Await([&] { return !HasUnreapedChild(pid); })) << "pid " << pid << " stays a zombie";
}

TEST_F(ProcessTest, ManyShortProcessesLeaveNoZombies) {
    std::vector<pid_t> pids;
    for (int i = 0; i < 8; ++i) {
        Started process;
        ASSERT_TRUE(process.StartHelper(L"exit 0"));
        pids.push_back(process.Pid());
        process.Close();  // most close before their process has ended
    }
    for (pid_t pid : pids) {
        EXPECT_TRUE(Await([&] { return !HasUnreapedChild(pid); })) << "pid " << pid << " stays a zombie";
    }
}

TEST_F(ProcessTest, ImageNameAndIdsOfAProcess) {
    Started process;
    ASSERT_TRUE(process.StartHelper(L"wait"));
    EXPECT_EQ(GetProcessId(process.Process()), static_cast<DWORD>(process.Pid()));
    EXPECT_EQ(GetProcessId(GetCurrentProcess()), GetCurrentProcessId());
    wchar_t path[4096];
    DWORD size = 4096;
    ASSERT_TRUE(QueryFullProcessImageNameW(process.Process(), 0, path, &size));
    EXPECT_EQ(std::wstring(path, size), winapi::ProgramPath());
    DWORD tooSmall = 3;
    EXPECT_FALSE(QueryFullProcessImageNameW(process.Process(), 0, path, &tooSmall));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(GetCurrentProcess(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    EXPECT_EQ(GetProcessId(reinterpret_cast<HANDLE>(0x12345)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(ProcessTest, OtherUsersProcessesAreNeitherOpenedNorListed) {
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, 0), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // Another user's process: when this test runs as root it makes one, else it takes pid 1.
    Started foreign;
    DWORD foreignPid = 1;
    struct stat first {};
    if (geteuid() != 0 && (stat("/proc/1", &first) != 0 || first.st_uid == geteuid())) {
        GTEST_SKIP() << "no process of another user to look at";
    }
    if (geteuid() == 0) {
        ASSERT_TRUE(foreign.StartHelper(L"foreign"));
        foreignPid = static_cast<DWORD>(foreign.Pid());
        ASSERT_TRUE(Await([&] {
            struct stat info {};
            return stat(("/proc/" + std::to_string(foreignPid)).c_str(), &info) == 0 &&
                   info.st_uid == kNobody;
        }));
    }
    SetLastError(0);
    EXPECT_EQ(OpenProcess(PROCESS_TERMINATE, FALSE, foreignPid), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        EXPECT_NE(entry.th32ProcessID, foreignPid);
    }
    CloseHandle(snapshot);
}

// ---------------------------------------------------------------------------------------------
// Snapshots

TEST_F(ProcessTest, SnapshotListsOwnProcessesWithParentAndProgramName) {
    Started child;
    ASSERT_TRUE(child.StartHelper(L"wait"));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);

    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    bool foundChild = false;
    bool foundSelf = false;
    DWORD previous = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        EXPECT_GT(entry.th32ProcessID, previous);
        previous = entry.th32ProcessID;
        if (entry.th32ProcessID == static_cast<DWORD>(child.Pid())) {
            foundChild = true;
            EXPECT_EQ(entry.th32ParentProcessID, GetCurrentProcessId());
            EXPECT_EQ(std::wstring(entry.szExeFile), Wide(OwnFileName()));
        }
        if (entry.th32ProcessID == GetCurrentProcessId()) {
            foundSelf = true;
            EXPECT_GE(entry.cntThreads, 1u);
        }
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(foundChild);
    EXPECT_TRUE(foundSelf);

    // First rewinds; a short record is refused; waits refuse a snapshot.
    ASSERT_TRUE(Process32FirstW(snapshot, &entry));
    PROCESSENTRY32W shortEntry{};
    shortEntry.dwSize = sizeof(shortEntry) - 4;
    EXPECT_FALSE(Process32FirstW(snapshot, &shortEntry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
    EXPECT_EQ(WaitForSingleObject(snapshot, 0), WAIT_FAILED);
    EXPECT_TRUE(CloseHandle(snapshot));
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(CreateToolhelp32Snapshot(0, 0), INVALID_HANDLE_VALUE);
}

// ---------------------------------------------------------------------------------------------
// The shell

class ShellTest : public ProcessTest {
protected:
    // A script that writes its arguments, one per NUL, to `record` (whole, by a rename).
    std::string WriteRecorder(const std::string& name, const std::string& record) {
        const std::string script = m_temp.Path() + "/" + name;
        WriteBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record +
                               ".part'\nmv '" + record + ".part' '" + record + "'\n");
        chmod(script.c_str(), 0700);
        return script;
    }
};

TEST_F(ShellTest, ProgramStartsWithItsParametersSplitByTheWindowsRules) {
    const std::string record = m_temp.Path() + "/args";
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    const std::wstring file = winapi::ProgramPath();
    const std::wstring parameters = Wide(kHelperSwitch) + L" record " + Wide(record) + L" \"a b\" c\\\"d";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
    EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
    ASSERT_NE(info.hProcess, nullptr);
    ASSERT_EQ(WaitForSingleObject(info.hProcess, kLongWait), WAIT_OBJECT_0);
    CloseHandle(info.hProcess);
    const std::vector<std::string> expected = {OwnProgram(), kHelperSwitch, "record", record, "a b", "c\"d"};
    EXPECT_EQ(SplitNul(ReadBytes(record)), expected);
}

// What a window that starts a helper relies on to know the helper's messages: the started process's id.
TEST_F(ShellTest, TheKeptProcessHandleNamesTheStartedProgram) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"open";
    const std::wstring file = winapi::ProgramPath();
    const std::wstring parameters = Wide(kHelperSwitch) + L" wait";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
    ASSERT_NE(info.hProcess, nullptr);
    const DWORD pid = GetProcessId(info.hProcess);
    ASSERT_NE(pid, 0u);
    EXPECT_NE(pid, GetCurrentProcessId());
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    const std::vector<std::string> started = {OwnProgram(), kHelperSwitch, "wait"};
    // The process may not yet run the program when the call returns.
    EXPECT_TRUE(Await([&] { return SplitNul(ReadBytes(cmdline)) == started; })) << ReadBytes(cmdline);
    EXPECT_TRUE(TerminateProcess(info.hProcess, 1));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(GetProcessId(info.hProcess), pid);  // the handle keeps naming it once it has ended
    CloseHandle(info.hProcess);
}

TEST_F(ShellTest, AddressesAndDocumentsGoToTheOpenerAsOneArgument) {
    const std::string record = m_temp.Path() + "/opened";
    EnvOverride opener("VESK_OPENER", WriteRecorder("opener", record).c_str());
    const std::string document = m_temp.Path() + "/read me.txt";
    WriteBytes(document, "text");
    const std::string relativeDocument = "doc;rm -rf x.txt";
    WriteBytes(m_temp.Path() + "/" + relativeDocument, "text");

    struct Case {
        std::wstring file;
        std::wstring directory;
        std::string opened;
    };
    const Case cases[] = {
        {L"https://example.com/a/b c'$(d)", L"", "https://example.com/a/b c'$(d)"},
        {L"HTTP://example.com/", L"", "HTTP://example.com/"},
        {Wide(document), L"", document},
        {Wide(relativeDocument), Wide(m_temp.Path()), m_temp.Path() + "/" + relativeDocument},
        {Wide(m_temp.Path()), L"", m_temp.Path()},
    };
    for (const auto& c : cases) {
        std::remove(record.c_str());
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpFile = c.file.c_str();
        info.lpParameters = L"ignored parameters";
        info.lpDirectory = c.directory.empty() ? nullptr : c.directory.c_str();
        ASSERT_TRUE(ShellExecuteExW(&info)) << winapi::WideToUtf8(c.file) << " " << GetLastError();
        ASSERT_NE(info.hProcess, nullptr);
        ASSERT_EQ(WaitForSingleObject(info.hProcess, kLongWait), WAIT_OBJECT_0);
        CloseHandle(info.hProcess);
        EXPECT_EQ(SplitNul(ReadBytes(record)), std::vector<std::string>{c.opened})
            << winapi::WideToUtf8(c.file);
    }
}

// Every local user reads every command line: an address that may carry a secret reaches the opener, and
// the browser it starts, only as the path of a page only this user can read, which forwards to it.
TEST_F(ShellTest, AnAddressThatMayCarryASecretReachesTheOpenerOnlyThroughAPrivatePage) {
    const std::string runtime = m_temp.Path() + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EnvOverride runtimeFolder("XDG_RUNTIME_DIR", runtime.c_str());
    const std::string record = m_temp.Path() + "/opened";
    const std::string browserRecord = m_temp.Path() + "/browsed";
    const std::string browser = WriteRecorder("browser", browserRecord);
    const std::string opener = m_temp.Path() + "/opener";
    WriteBytes(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + record +
                           ".part'\nmv '" + record + ".part' '" + record + "'\nexec '" + browser +
                           "' \"$@\"\n");
    chmod(opener.c_str(), 0700);
    EnvOverride openerVariable("VESK_OPENER", opener.c_str());

    struct Case {
        std::wstring address;
        std::string secret;
    };
    const Case cases[] = {
        {L"https://site.example/?ct=user&ac=clientLogin&auth=AUTH%2B1&to_url=https%3A%2F%2Fx.example%2F",
         "AUTH"},
        {L"https://login.example/?micro=1&type=google&port=40123&state=STATE123", "STATE123"},
        {L"http://127.0.0.1:8080/page#token=TOKEN9", "TOKEN9"},
        {L"https://USER:PASSWORD@site.example/", "PASSWORD"},
        {L"http:/\\user:secret@127.0.0.1:9/p", "secret"},
        // Characters that would end an attribute, a script string or the script itself stay in the address.
        {L"https://site.example/a?q=\"'</script><b>&x=\u00e9\u66f4\U0001F600\u2028&auth=SECRET", "SECRET"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.address));
        std::remove(record.c_str());
        std::remove(browserRecord.c_str());
        HINSTANCE result = ShellExecuteW(nullptr, L"open", c.address.c_str(), nullptr, nullptr, 1);
        ASSERT_GT(reinterpret_cast<INT_PTR>(result), 32) << GetLastError();
        ASSERT_TRUE(AwaitFile(record));
        ASSERT_TRUE(AwaitFile(browserRecord));
        const std::vector<std::string> opened = SplitNul(ReadBytes(record));
        EXPECT_EQ(SplitNul(ReadBytes(browserRecord)), opened);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].find(c.secret), std::string::npos) << opened[0];
        EXPECT_EQ(opened[0].find("auth="), std::string::npos) << opened[0];
        EXPECT_EQ(opened[0].find("state="), std::string::npos) << opened[0];
        EXPECT_EQ(opened[0].rfind(runtime + "/", 0), 0u) << opened[0];
        struct stat page {};
        ASSERT_EQ(lstat(opened[0].c_str(), &page), 0) << opened[0];
        EXPECT_TRUE(S_ISREG(page.st_mode));
        EXPECT_EQ(page.st_mode & 0777, 0600u);
        EXPECT_EQ(page.st_uid, getuid());
        struct stat folder {};
        ASSERT_EQ(lstat(fs::path(opened[0]).parent_path().c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(testsupport::ReachedAddress(opened[0]),
                  std::optional<std::string>(winapi::WideToUtf8(c.address)))
            << ReadBytes(opened[0]);
    }
}

TEST_F(ShellTest, PrivatePagesLeftBehindAreRemovedOnceTheirTimeIsOver) {
    const std::string runtime = m_temp.Path() + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EnvOverride runtimeFolder("XDG_RUNTIME_DIR", runtime.c_str());
    const std::string fresh = winapi::WritePrivatePage(L"https://site.example/?auth=FRESH");
    const std::string old = winapi::WritePrivatePage(L"https://site.example/?auth=OLD");
    ASSERT_FALSE(fresh.empty());
    ASSERT_FALSE(old.empty());
    const std::string other = fs::path(old).parent_path().string() + "/kept.txt";
    WriteBytes(other, "not a page");
    const struct timeval longAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(old.c_str(), longAgo), 0);
    ASSERT_EQ(utimes(other.c_str(), longAgo), 0);
    winapi::RemoveStalePages(winapi::kPageLifetime);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
}

// A browser reads user information after "http:" or "https:" (any case) and any run of "/" and "\", with the
// tabs and line breaks it drops anywhere: every such address goes through a page, as do a query and a
// fragment. A plain address stays an argument.
TEST(PrivatePageTest, AnAddressGoesThroughAPageWheneverABrowserWouldReadUserInformationInIt) {
    const struct {
        std::wstring address;
        bool page;
    } cases[] = {
        {L"http:/\\user:secret@127.0.0.1:9/p", true},
        {L"HTTP:\\\\user:secret@127.0.0.1/", true},
        {L"https:user:secret@site.example/", true},
        {L"hTTpS:///\\/user@site.example", true},
        {L"http:\t//user:secret@site.example/", true},
        {L"http://\nuser:secret@site.example/", true},
        {L"http://us\ter:sec\r\nret@site.example/", true},
        {L"https://:secret@site.example", true},
        {L"https://site.example/?auth=A", true},
        {L"https://site.example/#token=T", true},
        {L"https://site.example/path/file.html", false},
        {L"HTTP://127.0.0.1:8080/a/b", false},
        {L"https://site.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(winapi::AddressNeedsPrivatePage(c.address), c.page) << winapi::WideToUtf8(c.address);
    }
}

// The page writer forwards to web addresses only, whoever calls it.
TEST_F(ShellTest, APageIsWrittenOnlyForAWebAddress) {
    const std::string runtime = m_temp.Path() + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EnvOverride runtimeFolder("XDG_RUNTIME_DIR", runtime.c_str());
    const struct {
        std::wstring address;
        bool written;
    } cases[] = {
        {L"https://site.example/?auth=A", true},
        {L"HTTP://127.0.0.1:9/#t", true},
        {L"javascript:alert(document.cookie)//?x", false},
        {L"file:///etc/passwd?x", false},
        {L"data:text/html,<script>alert(1)</script>#x", false},
        {L" https://site.example/?auth=A", false},
        {L"/etc/passwd?x", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        const std::string page = winapi::WritePrivatePage(c.address);
        EXPECT_EQ(!page.empty(), c.written) << winapi::WideToUtf8(c.address) << " -> " << page;
    }
}

// Pages go only below a base folder that is the user's own and that nobody else may write in, into a
// "vesk-open" that is a real folder of the user's: with a base another user could change, or a link where
// "vesk-open" would be, the next base serves, and neither writing nor sweeping reaches through the link.
TEST_F(ShellTest, PagesGoOnlyWhereNobodyElseMayChangeThemAndNeverThroughALink) {
    const std::string home = m_temp.Path() + "/home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    EnvOverride homeFolder("HOME", home.c_str());
    // A folder of the player's with files a sweep would take for old pages.
    const std::string player = home + "/Documents";
    ASSERT_EQ(mkdir(player.c_str(), 0700), 0);
    const std::string playersFile = player + "/page-1.html";
    WriteBytes(playersFile, "the player's own");
    const struct timeval longAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(playersFile.c_str(), longAgo), 0);
    const std::string record = m_temp.Path() + "/opened";
    EnvOverride opener("VESK_OPENER", WriteRecorder("opener", record).c_str());

    enum class Next { Cache, HomeCache };
    const struct {
        const char* name;
        mode_t runtimeMode;  // 0: no runtime folder
        mode_t cacheMode;
        bool linkInRuntime;
        bool linkInCache;
        Next next;  // where the page goes instead
    } cases[] = {
        {"a cache base others may write, no runtime folder", 0, 0777, false, false, Next::HomeCache},
        {"a cache base its group may write, a link in it", 0, 0770, false, true, Next::HomeCache},
        {"a runtime folder others may write in", 0777, 0700, false, false, Next::Cache},
        {"a link in the runtime folder", 0700, 0700, true, false, Next::Cache},
        {"a link in the cache base, no runtime folder", 0, 0700, false, true, Next::HomeCache},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = m_temp.Path() + "/base" + std::to_string(++round);
        const std::string runtime = base + "/runtime";
        const std::string cache = base + "/cache";
        ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
        ASSERT_EQ(chmod(cache.c_str(), c.cacheMode), 0);
        if (c.runtimeMode != 0) {
            ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
            ASSERT_EQ(chmod(runtime.c_str(), c.runtimeMode), 0);
        }
        if (c.linkInRuntime) {
            ASSERT_EQ(symlink(player.c_str(), (runtime + "/vesk-open").c_str()), 0);
        }
        if (c.linkInCache) {
            ASSERT_EQ(symlink(player.c_str(), (cache + "/vesk-open").c_str()), 0);
        }
        EnvOverride runtimeFolder("XDG_RUNTIME_DIR", c.runtimeMode != 0 ? runtime.c_str() : nullptr);
        EnvOverride cacheFolder("XDG_CACHE_HOME", cache.c_str());

        const std::wstring address = L"https://site.example/?auth=SECRET" + Wide(std::to_string(round));
        std::remove(record.c_str());
        HINSTANCE result = ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, 1);
        ASSERT_GT(reinterpret_cast<INT_PTR>(result), 32) << GetLastError();
        ASSERT_TRUE(AwaitFile(record));
        const std::vector<std::string> opened = SplitNul(ReadBytes(record));
        ASSERT_EQ(opened.size(), 1u);
        const std::string& page = opened[0];
        const std::string expected = (c.next == Next::Cache ? cache : home + "/.cache") + "/vesk-open/";
        EXPECT_EQ(page.rfind(expected, 0), 0u) << page << " is not in " << expected;
        // The page and its folder are the user's own, with no link on the way from the base.
        char resolved[PATH_MAX] = {};
        ASSERT_NE(realpath(page.c_str(), resolved), nullptr) << page;
        EXPECT_EQ(fs::path(resolved).parent_path(), fs::path(page).parent_path()) << page;
        struct stat folder {};
        ASSERT_EQ(lstat(fs::path(page).parent_path().c_str(), &folder), 0);
        EXPECT_TRUE(S_ISDIR(folder.st_mode));
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
        EXPECT_EQ(folder.st_uid, getuid());
        struct stat file {};
        ASSERT_EQ(lstat(page.c_str(), &file), 0);
        EXPECT_EQ(file.st_uid, getuid());
        EXPECT_EQ(testsupport::ReachedAddress(page), std::optional<std::string>(winapi::WideToUtf8(address)))
            << ReadBytes(page);

        winapi::RemoveStalePages(winapi::kPageLifetime);
        EXPECT_EQ(ReadBytes(playersFile), "the player's own");
        std::vector<std::string> inPlayersFolder;
        for (const auto& entry : fs::directory_iterator(player)) {
            inPlayersFolder.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(inPlayersFolder, std::vector<std::string>{"page-1.html"});
    }
}

// A client that ended early leaves its pages behind: the next one to end normally removes those whose time
// is over, and keeps those a browser may still be about to read, a running client's among them.
TEST_F(ShellTest, AProgramThatEndsNormallyRemovesPagesWhoseTimeIsOver) {
    const std::string runtime = m_temp.Path() + "/runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    EnvOverride runtimeFolder("XDG_RUNTIME_DIR", runtime.c_str());
    const std::string started = m_temp.Path() + "/started";
    const std::string told = m_temp.Path() + "/told";
    Started program;
    ASSERT_TRUE(program.StartHelper(L"end-when-told " + Wide(started) + L" " + Wide(told)));
    ASSERT_TRUE(AwaitFile(started));

    // Written after the program started (and swept at its start).
    const std::string old = winapi::WritePrivatePage(L"https://site.example/?auth=OLD");
    const std::string fresh = winapi::WritePrivatePage(L"https://site.example/?auth=FRESH");
    ASSERT_FALSE(old.empty());
    ASSERT_FALSE(fresh.empty());
    const struct timeval longAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimes(old.c_str(), longAgo), 0);

    WriteBytes(told, "end");
    ASSERT_EQ(WaitForSingleObject(program.Process(), kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(program.ExitCode(), 0u);
    EXPECT_FALSE(fs::exists(old)) << old;
    EXPECT_TRUE(fs::exists(fresh)) << fresh;
}

TEST_F(ShellTest, OtherSchemesVerbsAndMissingFilesAreRefused) {
    const std::string record = m_temp.Path() + "/opened";
    EnvOverride opener("VESK_OPENER", WriteRecorder("opener", record).c_str());
    struct Case {
        const wchar_t* verb;
        std::wstring file;
        INT_PTR result;
        DWORD error;
    };
    const Case cases[] = {
        {L"open", L"file:///etc/passwd", SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {L"open", L"javascript:alert(1)", SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {nullptr, L"mailto:someone@example.com", SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED},
        {L"open", Wide(m_temp.Path()) + L"/missing.txt", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {L"open", Wide(m_temp.Path()) + L"/nofolder/x.exe", SE_ERR_PNF, ERROR_PATH_NOT_FOUND},
        {L"print", L"https://example.com/", SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {L"open", L"", SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SetLastError(0);
        HINSTANCE result = ShellExecuteW(nullptr, c.verb, c.file.c_str(), nullptr, nullptr, 1);
        EXPECT_EQ(reinterpret_cast<INT_PTR>(result), c.result) << winapi::WideToUtf8(c.file);
        EXPECT_EQ(GetLastError(), c.error) << winapi::WideToUtf8(c.file);

        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = c.verb;
        info.lpFile = c.file.c_str();
        EXPECT_FALSE(ShellExecuteExW(&info));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(reinterpret_cast<INT_PTR>(info.hInstApp), c.result);
        EXPECT_EQ(info.hProcess, nullptr);
    }
    // The narrow form, with the verb in capitals, as the client calls it for a resource address.
    HINSTANCE accepted = ShellExecuteA(nullptr, "OPEN", "https://example.com/ok", "", "", 5);
    EXPECT_GT(reinterpret_cast<INT_PTR>(accepted), 32);
    ASSERT_TRUE(AwaitFile(record));
    EXPECT_EQ(SplitNul(ReadBytes(record)), std::vector<std::string>{"https://example.com/ok"});

    SHELLEXECUTEINFOW wrongSize{};
    wrongSize.cbSize = sizeof(wrongSize) - 1;
    EXPECT_FALSE(ShellExecuteExW(&wrongSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ShellTest, MissingOpenerIsNoAssociation) {
    EnvOverride opener("VESK_OPENER", (m_temp.Path() + "/no-opener").c_str());
    HINSTANCE result = ShellExecuteW(nullptr, L"open", L"https://example.com/", nullptr, nullptr, 1);
    EXPECT_EQ(reinterpret_cast<INT_PTR>(result), SE_ERR_NOASSOC);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_ASSOCIATION));
}

}  // namespace
