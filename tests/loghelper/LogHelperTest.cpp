// The level-and-type file log (CLogHelper, CFileLog) and the mutex guard (CSimpleMutex). Log files
// live in this test program's folder, which is its program folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "loghelper/FileLog.h"
#include "loghelper/LogHelper.h"
#include "loghelper/SimpleMutex.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"

namespace {

using testsupport::ReadBytes;

// Upper bound for each condition-variable wait below, so a guard that never hands over fails the
// case instead of hanging the run.
constexpr auto kAwaitLimit = std::chrono::seconds(10);

// Fills a std::tm directly in its own conventions: MakeTime(2024, 3, 5, 9, 7, 3) gives tm_year
// 124, tm_mon 2, tm_mday 5; all other fields stay zero and nothing is normalised through mktime.
std::tm MakeTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// Gives -1 when stat fails, so a file that is missing is told apart from one that is empty (0).
long long FileSize(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

// Splits on '\n' only; getline drops the newline and a final newline adds no empty element, so
// "a\nb\n" gives {"a", "b"}, while a '\r' would stay at the end of its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The message part of a line: what follows "]: ".
std::string MessageOf(const std::string& line) {
    // Uses the first "]: ", so a message that itself holds "]: " comes back whole; a line without
    // it gives the same empty text as an empty message.
    size_t at = line.find("]: ");
    return at == std::string::npos ? std::string() : line.substr(at + 3);
}

// Each case logs to a file of its own under log/ in the program folder and removes it afterwards.
class LogFileTest : public ::testing::Test {
protected:
    // Builds one file name per case from suite and test name; '/' is replaced because
    // parameterised names contain it and it would otherwise open subfolders under log.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            if (c == '/') {
                c = '-';
            }
        }
        // The relative name, with backslashes, is what the log's Initialize receives; m_path is
        // the same file as a native path for the C library and stat calls.
        m_relativeName = L"log\\" + winapi::Utf8ToWide(name) + L".log";
        m_path = winapi::ToNativePath(winapi::ProgramFolder() + m_relativeName);
        // Starts every case from no file, so lines left by an earlier run cannot be counted.
        std::remove(m_path.c_str());
    }
    // Only the case's file is removed; the log folder itself stays for later cases.
    void TearDown() override { std::remove(m_path.c_str()); }

    std::wstring m_relativeName;
    std::string m_path;
};

// ---------------------------------------------------------------------------------------------
// File name, line format, filter and names

TEST(LogFileNameTest, DefaultNameHasTheDateWithoutLeadingZeros) {
    struct Case {
        int year, month, day;
        const wchar_t* name;
    };
    // Month and day go in without leading zeros: 2024-03-05 gives "sys202435.log", while two-digit
    // parts like 11 and 12 appear whole.
    const Case cases[] = {{2024, 3, 5, L"sys202435.log"},
                          {2024, 11, 12, L"sys20241112.log"},
                          {2025, 1, 31, L"sys2025131.log"},
                          {2030, 10, 1, L"sys2030101.log"}};
    for (const Case& c : cases) {
        EXPECT_EQ(loghelper::DefaultLogFileName(MakeTime(c.year, c.month, c.day)), c.name);
    }
}

TEST(LogLineTest, ReadsDateTimeTypeTagAndMessage) {
    struct Case {
        std::tm time;
        LogType type;
        const wchar_t* tag;
        const wchar_t* text;
        const wchar_t* line;
    };
    // Covers the stamp as MM/DD/YY HH:MM:SS with zero padding, an empty text, null tag and text
    // written as empty brackets and message, and an unknown type (9) written as Information.
    const Case cases[] = {
        {MakeTime(2024, 3, 5, 9, 7, 3), LogType::Error, L"Catch Error", L"CFoo::Bar boom",
         L"[03/05/24 09:07:03] [Error] [Catch Error]: CFoo::Bar boom\n"},
        {MakeTime(2009, 12, 31, 23, 59, 59), LogType::Debug, L"t", L"",
         L"[12/31/09 23:59:59] [Debug] [t]: \n"},
        {MakeTime(2024, 1, 1), LogType::Information, nullptr, nullptr,
         L"[01/01/24 00:00:00] [Information] []: \n"},
        {MakeTime(2024, 1, 1), LogType::Warning, L"w", L"x", L"[01/01/24 00:00:00] [Warning] [w]: x\n"},
        {MakeTime(2024, 1, 1), static_cast<LogType>(9), L"w", L"x",
         L"[01/01/24 00:00:00] [Information] [w]: x\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(loghelper::FormatLogLine(c.time, c.type, c.tag, c.text), c.line);
    }
}

TEST(LevelFilterTest, FollowsTheTable) {
    struct Case {
        LogLevel level;
        bool debug, information, warning, error;
    };
    // Critical accepts every type just as Verbose does; Brief drops only Debug, Warning keeps
    // Warning and Error, None keeps nothing.
    const Case cases[] = {
        {LogLevel::None, false, false, false, false}, {LogLevel::Verbose, true, true, true, true},
        {LogLevel::Brief, false, true, true, true},   {LogLevel::Warning, false, false, true, true},
        {LogLevel::Critical, true, true, true, true},
    };
    for (const Case& c : cases) {
        // The level's name is streamed with each failure to show which row broke.
        const auto level = CLogHelper::LogLeveToString(c.level);
        EXPECT_EQ(loghelper::LevelAccepts(c.level, LogType::Debug), c.debug) << level;
        EXPECT_EQ(loghelper::LevelAccepts(c.level, LogType::Information), c.information) << level;
        EXPECT_EQ(loghelper::LevelAccepts(c.level, LogType::Warning), c.warning) << level;
        EXPECT_EQ(loghelper::LevelAccepts(c.level, LogType::Error), c.error) << level;
    }
}

TEST(LogNamesTest, LevelsConvertBothWays) {
    // Values outside the enumeration, 5 and -1, are named "None".
    const std::pair<LogLevel, const wchar_t*> names[] = {
        {LogLevel::None, L"None"},           {LogLevel::Verbose, L"Verbose"},
        {LogLevel::Brief, L"Brief"},         {LogLevel::Warning, L"Warning"},
        {LogLevel::Critical, L"Critical"},   {static_cast<LogLevel>(5), L"None"},
        {static_cast<LogLevel>(-1), L"None"}};
    for (const auto& [level, name] : names) {
        EXPECT_STREQ(CLogHelper::LogLeveToString(level), name);
    }
    // Matching ignores case but must be whole: "Info" and "Brief " with a trailing space give
    // None, as do the empty text and null.
    const std::pair<const wchar_t*, LogLevel> texts[] = {
        {L"brief", LogLevel::Brief},       {L"VERBOSE", LogLevel::Verbose}, {L"wArNiNg", LogLevel::Warning},
        {L"Critical", LogLevel::Critical}, {L"none", LogLevel::None},       {L"Info", LogLevel::None},
        {L"Brief ", LogLevel::None},       {L"", LogLevel::None},           {nullptr, LogLevel::None}};
    for (const auto& [text, level] : texts) {
        // A null text cannot be converted for the failure message, so "null" is printed instead.
        EXPECT_EQ(CLogHelper::StringToLogLevel(text), level) << (text ? winapi::WideToUtf8(text) : "null");
    }
}

TEST(LogNamesTest, TypesConvertBothWays) {
    // Types outside the enumeration, 4 and -1, are named "Information".
    const std::pair<LogType, const wchar_t*> names[] = {{LogType::Debug, L"Debug"},
                                                        {LogType::Information, L"Information"},
                                                        {LogType::Warning, L"Warning"},
                                                        {LogType::Error, L"Error"},
                                                        {static_cast<LogType>(4), L"Information"},
                                                        {static_cast<LogType>(-1), L"Information"}};
    for (const auto& [type, name] : names) {
        EXPECT_STREQ(CLogHelper::LogTypeToString(type), name);
    }
    // No prefix matching: "warn" falls back to Information, the same result as the empty text and
    // null.
    const std::pair<const wchar_t*, LogType> texts[] = {
        {L"error", LogType::Error},      {L"DEBUG", LogType::Debug},
        {L"Warning", LogType::Warning},  {L"information", LogType::Information},
        {L"warn", LogType::Information}, {L"", LogType::Information},
        {nullptr, LogType::Information}};
    for (const auto& [text, type] : texts) {
        EXPECT_EQ(CLogHelper::StringToLogType(text), type) << (text ? winapi::WideToUtf8(text) : "null");
    }
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(LogHelperDefaultFileTest, DefaultFileIsTodaysInTheLogFolder) {
    // Path of today's default log file, built from local time in the same way as the default name.
    auto today = [] {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return winapi::ToNativePath(winapi::ProgramFolder() + L"log\\" +
                                    loghelper::DefaultLogFileName(local));
    };
    const std::string before = today();
    // Remembered so that a file that already held today's lines is not deleted afterwards.
    const bool existed = access(before.c_str(), F_OK) == 0;
    {
        // The inner scope destroys the log before the file is read back.
        CLogHelper log;
        ASSERT_TRUE(log.Initialize(nullptr));
        log.Error(L"Catch Error", L"default file");
    }
    const std::string after = today();  // midnight may have passed in between
    // The earlier name wins when it exists; only when it is absent, as after midnight, is the
    // later one read.
    const std::string& path = access(before.c_str(), F_OK) == 0 ? before : after;
    const std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_FALSE(lines.empty());
    // The last line is checked because today's file may already hold lines from earlier runs.
    EXPECT_EQ(MessageOf(lines.back()), "default file");
    if (!existed) {
        std::remove(path.c_str());
    }
}

TEST_F(LogFileTest, LinesAreAppendedInTheDocumentedFormat) {
    // Only the stamp's shape can be checked, since it holds the current time.
    const std::regex stamp(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\] )");
    {
        CLogHelper log;
        ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
        log.Error(L"Catch Error", L"CFoo::Bar %s (%d)", L"bad thing", 7);
        log.Debug(L"d", L"debug");
        log.Information(L"i", L"info");
    }
    {
        CLogHelper log;
        // A second log on the same file appends after the first one's lines instead of starting
        // the file again.
        ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
        log.Warning(L"\u6807\u7b7e", L"\u4e2d\u6587 %s", L"\u6587\u672c");
    }
    const std::vector<std::string> lines = Lines(ReadBytes(m_path));
    const std::string expected[] = {
        "[Error] [Catch Error]: CFoo::Bar bad thing (7)", "[Debug] [d]: debug", "[Information] [i]: info",
        winapi::WideToUtf8(L"[Warning] [\u6807\u7b7e]: \u4e2d\u6587 \u6587\u672c")};
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, stamp)) << lines[i];
        // The stamp must open the line, not just appear somewhere in it.
        EXPECT_EQ(match.position(0), 0) << lines[i];
        EXPECT_EQ(match.suffix().str(), expected[i]);
    }
    // Lines end in "\n" alone; no carriage return is written anywhere in the file.
    EXPECT_EQ(ReadBytes(m_path).find('\r'), std::string::npos);
}

// The client writes its formats with its platform's meaning: %s and %c wide, %hs and %hc narrow, %S
// the other width, %I64d 64 bits.
TEST_F(LogFileTest, FormatsHaveTheClientPlatformsMeaning) {
    {
        CLogHelper log;
        ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
        log.Error(L"t", L"CFoo::Bar %s", L"wide text");
        log.Error(L"t", L"%hs and %S", "narrow", "other");
        log.Error(L"t", L"%ls and %ws", L"long", L"explicit");
        // Width and precision apply to wide strings: "%-6s" pads "left" to six on the right,
        // "%5.2s" keeps "cu" right-aligned in five, and "%*s" takes its width 4 from the argument
        // list.
        log.Error(L"t", L"[%-6s][%5.2s][%*s]", L"left", L"cut", 4, L"r");
        // "%c" reads a wide character, "%hc" a narrow one, and "%C" the other width, narrow here.
        log.Error(L"t", L"%c%hc%C", L'w', 'n', 'o');
        // "%I64d" and "%I64u" read 64-bit values, "%Id" a size_t, and "%%s" prints a literal "%"
        // followed by "s".
        log.Error(L"t", L"%I64d %I64u %Id %d%%s", -5000000000LL, 18000000000ULL, size_t{7}, 3);
        log.Error(L"t", L"\u4e2d %s %hs", L"\u6587", "end");
    }
    const std::vector<std::string> lines = Lines(ReadBytes(m_path));
    const std::string expected[] = {"CFoo::Bar wide text",
                                    "narrow and other",
                                    "long and explicit",
                                    "[left  ][   cu][   r]",
                                    "wno",
                                    "-5000000000 18000000000 7 3%s",
                                    winapi::WideToUtf8(L"\u4e2d \u6587 end")};
    ASSERT_EQ(lines.size(), std::size(expected));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(MessageOf(lines[i]), expected[i]);
    }
}

TEST_F(LogFileTest, LongMessagesAreCutAt4095Characters) {
    // Lengths on both sides of the limit: 4094 and 4095 stay whole, while 4096, 10000 and 100000
    // are all cut to 4095.
    const size_t lengths[] = {4094, 4095, 4096, 10000, 100000};
    CLogHelper log;
    ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
    for (size_t length : lengths) {
        log.Error(L"cut", L"%s", std::wstring(length, L'x').c_str());
    }
    // Cut inside the format's own text too, not only inside an argument.
    log.Error(L"cut", (std::wstring(5000, L'y') + L"%d").c_str(), 1);
    const std::vector<std::string> lines = Lines(ReadBytes(m_path));
    ASSERT_EQ(lines.size(), std::size(lengths) + 1);
    for (size_t i = 0; i < std::size(lengths); ++i) {
        // Expected length is min(length, 4095), e.g. 10000 gives 4095 'x' characters.
        EXPECT_EQ(MessageOf(lines[i]), std::string(std::min<size_t>(lengths[i], 4095), 'x')) << lengths[i];
    }
    // The cut falls before "%d", so the argument 1 never reaches the line.
    EXPECT_EQ(MessageOf(lines.back()), std::string(4095, 'y'));
}

TEST_F(LogFileTest, AFullFileIsReplacedAtInitialize) {
    struct Case {
        long long size;
        bool replaced;
    };
    // The size limit is exactly 10485760 bytes: a file of that size is emptied when the log opens
    // it, one byte less is kept and appended to, and an empty file is simply appended to.
    for (const Case& c : {Case{10485760, true}, Case{10485759, false}, Case{0, false}}) {
        {
            std::FILE* file = std::fopen(m_path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            // Opening with "w" empties the file and ftruncate then extends it with zero bytes to
            // the exact size, without writing anything.
            ASSERT_EQ(ftruncate(fileno(file), c.size), 0);
            std::fclose(file);
        }
        CLogHelper log;
        ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
        log.Error(L"size", L"line");
        const std::string line = winapi::WideToUtf8(loghelper::FormatLogLine(
            std::tm{}, LogType::Error, L"size", L"line"));  // same length as any stamp
        // After Initialize the file holds its old size, or zero when replaced, plus exactly the
        // one line just written.
        EXPECT_EQ(FileSize(m_path), (c.replaced ? 0 : c.size) + static_cast<long long>(line.size()))
            << c.size;
    }
}

TEST_F(LogFileTest, AfterUpdateNothingIsWritten) {
    CLogHelper log;
    ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
    log.Error(L"before", L"written");
    // A CFileLog opened on the same file as the helper appends to it as well, as the two lines
    // read back show.
    CFileLog direct;
    ASSERT_TRUE(direct.Initialize(m_relativeName.c_str()));
    direct.Log(L"direct", LogType::Debug, L"written too");
    // Update returns 1 here with arbitrary arguments; from then on this CFileLog writes nothing.
    EXPECT_EQ(direct.Update(L"any", L"thing"), 1);
    direct.Log(L"direct", LogType::Error, L"dropped");
    const std::vector<std::string> lines = Lines(ReadBytes(m_path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(MessageOf(lines[0]), "written");
    EXPECT_EQ(MessageOf(lines[1]), "written too");
}

// Three ways a line has no file to go to: a log never initialised, an Initialize that failed, and
// a file already closed.
TEST_F(LogFileTest, WithoutAFileLinesAreDropped) {
    CLogHelper notInitialized;
    notInitialized.Error(L"tag", L"nowhere");

    // The log folder itself cannot be opened as a file.
    const std::wstring folder = winapi::ProgramFolder() + L"log";
    // The result is ignored because the folder may already exist from earlier cases.
    mkdir(winapi::ToNativePath(folder).c_str(), 0755);
    CLogHelper log;
    EXPECT_FALSE(log.Initialize(L"log"));
    log.Error(L"tag", L"nowhere");

    CFileLog file;
    ASSERT_TRUE(file.Initialize(m_relativeName.c_str()));
    file.Close();
    file.Log(L"tag", LogType::Error, L"after close");
    // Initialize created the case's file, but nothing reached it: the size stays 0.
    EXPECT_EQ(FileSize(m_path), 0);
}

TEST_F(LogFileTest, MissingFoldersAreMade) {
    const std::wstring nested = L"log\\nested-logtest\\deeper\\file.log";
    const std::string path = winapi::ToNativePath(winapi::ProgramFolder() + nested);
    {
        CLogHelper log;
        ASSERT_TRUE(log.Initialize(nested.c_str()));
        log.Error(L"tag", L"nested");
    }
    EXPECT_EQ(MessageOf(Lines(ReadBytes(path)).at(0)), "nested");
    std::remove(path.c_str());
    // Folders are removed deepest first, since rmdir removes only empty folders.
    rmdir(winapi::ToNativePath(winapi::ProgramFolder() + L"log\\nested-logtest\\deeper").c_str());
    rmdir(winapi::ToNativePath(winapi::ProgramFolder() + L"log\\nested-logtest").c_str());
}

// The permissions of a file or folder, 0 when it is not there.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    // lstat does not follow a symbolic link; the 07777 mask keeps the permission, setuid, setgid
    // and sticky bits and drops the file-type bits.
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The log tells what the player did: the log folder, the folders made in it and the log files are the
// user's alone, whatever the umask lets through.
TEST_F(LogFileTest, TheLogFoldersAndFilesAreMadeForTheUserAlone) {
    // With umask 022 a plain create would give 0755 folders and 0644 files, so finding 0700 and
    // 0600 shows the log sets the modes itself.
    const mode_t oldMask = umask(022);
    const std::wstring nested = L"log\\private-logtest\\made.log";
    const std::string path = winapi::ToNativePath(winapi::ProgramFolder() + nested);
    const std::string folder = winapi::ToNativePath(winapi::ProgramFolder() + L"log\\private-logtest");
    {
        CLogHelper log;
        const bool initialized = log.Initialize(nested.c_str());
        // The umask is restored before the assertion, since a failed ASSERT returns at once and
        // would leave the whole process with the changed mask.
        umask(oldMask);
        ASSERT_TRUE(initialized);
        log.Error(L"tag", L"made");
    }
    EXPECT_EQ(ModeOf(winapi::ToNativePath(winapi::ProgramFolder() + L"log")), 0700u);
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);
    std::remove(path.c_str());
    rmdir(folder.c_str());
}

// A log folder or file found open to others is tightened when the log opens it, and the client's log
// says what it found.
TEST_F(LogFileTest, ALogFolderAndFileFoundOpenToOthersAreTightenedAndLogged) {
    const std::string folder = winapi::ToNativePath(winapi::ProgramFolder() + L"log");
    testsupport::LogCapture captured;
    // The folder may exist already; chmod then forces it open to others whatever mode it had.
    ASSERT_EQ(mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    testsupport::WriteBytes(m_path, "");
    ASSERT_EQ(chmod(m_path.c_str(), 0644), 0);
    {
        CLogHelper log;
        ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
        log.Error(L"tag", L"line");
    }
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(m_path), 0600u);
    // The warnings name the old mode in octal without a leading zero and the new one with it, and
    // each appears exactly once.
    EXPECT_EQ(captured.Count(spdlog::level::warn, "had mode 755: now 0700"), 1);
    EXPECT_EQ(captured.Count(spdlog::level::warn, "had mode 644: now 0600"), 1);
}

TEST_F(LogFileTest, LinesOfManyThreadsNeverMix) {
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    CLogHelper log;
    ASSERT_TRUE(log.Initialize(m_relativeName.c_str()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kLines; ++i) {
                // Each line carries its thread's index, that thread's running number and 100
                // copies of the thread's own letter, so any mixing of two lines is visible.
                log.Information(L"thread", L"%d:%d:%s", t, i, std::wstring(100, L'a' + t).c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::regex line(
        R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\] \[Information\] \[thread\]: (\d):(\d+):([a-d]{100}))");
    std::vector<int> next(kThreads, 0);
    for (const std::string& text : Lines(ReadBytes(m_path))) {
        std::smatch match;
        // regex_match must cover the whole line, so a line with parts of another thread's text
        // fails.
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        const int t = std::stoi(match[1]);
        // Each thread's lines must appear in the order it wrote them, counted separately per
        // thread.
        EXPECT_EQ(std::stoi(match[2]), next[t]++);
        EXPECT_EQ(match[3].str(), std::string(100, static_cast<char>('a' + t)));
    }
    // Every thread's lines are all present: none lost and none extra.
    EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// ---------------------------------------------------------------------------------------------
// CSimpleMutex

class SimpleMutexTest : public ::testing::Test {
protected:
    // Runs on a new thread because a thread that already owns a mutex would take it again; the
    // zero timeout tries without blocking, and an abandoned mutex counts as taken and is released
    // again.
    static bool OtherThreadGetsIt(const std::wstring& name) {
        bool got = false;
        std::thread other([&] {
            HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
            DWORD result = WaitForSingleObject(mutex, 0);
            got = result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
            if (got) {
                ReleaseMutex(mutex);
            }
            CloseHandle(mutex);
        });
        other.join();
        return got;
    }

    // The temp folder is declared first because members are built in declaration order, and the
    // environment override uses its path.
    testsupport::TempFolder m_temp{"/tmp/vesk-logtest"};
    testsupport::EnvOverride m_runtimeFolder{"XDG_RUNTIME_DIR", m_temp.Path().c_str()};
};

TEST_F(SimpleMutexTest, GuardsOwnTheNamedMutexOneAfterTheOther) {
    // The process id keeps the name apart from the same test running in another process.
    const std::wstring name = L"vesk-logtest-guard-" + std::to_wstring(getpid());
    std::mutex lock;
    std::condition_variable changed;
    bool firstReleased = false;
    bool secondOwnedBeforeRelease = false;
    bool secondDone = false;
    bool secondStarting = false;

    auto first = std::make_unique<CSimpleMutex>(name.c_str());
    // While the first guard lives, another thread cannot take the mutex.
    EXPECT_FALSE(OtherThreadGetsIt(name));
    std::thread second([&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            secondStarting = true;
        }
        changed.notify_all();
        // Blocks here until the first guard is released.
        CSimpleMutex guard(name.c_str());
        std::lock_guard<std::mutex> state(lock);
        // True only if this guard got the mutex and read the flag before the main thread set it.
        secondOwnedBeforeRelease = !firstReleased;
        secondDone = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> state(lock);
        ASSERT_TRUE(changed.wait_for(state, kAwaitLimit, [&] { return secondStarting; }));
        // Set only after the second thread has signalled it is starting, just before the first
        // guard is destroyed.
        firstReleased = true;
    }
    first.reset();
    {
        std::unique_lock<std::mutex> state(lock);
        EXPECT_TRUE(changed.wait_for(state, kAwaitLimit, [&] { return secondDone; }));
    }
    second.join();
    EXPECT_FALSE(secondOwnedBeforeRelease);
}

TEST_F(SimpleMutexTest, ACopyOwnsOnceMoreAndEachReleasesItsOwn) {
    const std::wstring name = L"vesk-logtest-copy-" + std::to_wstring(getpid());
    auto original = std::make_unique<CSimpleMutex>(name.c_str());
    // Copying owns the mutex once more on the same thread, so the two guards hold two ownerships.
    auto copy = std::make_unique<CSimpleMutex>(*original);
    original.reset();
    // Destroying the original releases only its own ownership; the copy still holds the mutex, so
    // another thread cannot take it.
    EXPECT_FALSE(OtherThreadGetsIt(name)) << "the copy's ownership went with the original";
    copy.reset();
    // Every guard gone: the handle was closed, so the name no longer exists.
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
}

}  // namespace
