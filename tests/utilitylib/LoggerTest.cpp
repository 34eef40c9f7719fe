/*
 * Checks the shared logger against the files it writes. Tests ask CLogger::get for a logger by
 * name, write through it or straight into its first sink, then read back the dated file in the
 * program folder's log folder, or in a per-user folder under TMPDIR when that folder cannot be
 * used. A trace marker beside the program decides a logger's level when the logger is created, so
 * each test starts and ends without one. Getting a logger appends to today's file and prunes older
 * ones, so tests that count or read whole files first clear the files earlier runs left under
 * their name.
 */
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;

// The test program's folder is its program folder: the logs and the marker live there.
fs::path ProgramFolder() {
    // Resolves the running binary through /proc/self/exe, so the folder follows the test program
    // wherever it runs from, not the working directory.
    return fs::read_symlink("/proc/self/exe").parent_path();
}
fs::path LogFolder() {
    return ProgramFolder() / "log";
}
fs::path MarkerPath() {
    return ProgramFolder() / kLogTraceMarkerName;
}

// Formats a day in local time as YYYY-MM-DD, the form used in file names and at the start of each
// line; the 16-byte buffer holds those 10 characters and the terminator.
std::string LocalDate(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

std::time_t Now() {
    return std::time(nullptr);
}

// Local midnight `days` days from today, plus a minute.
std::time_t AfterMidnight(int days) {
    // Takes today's local date, so the result is a local day boundary rather than a multiple of
    // 86400 seconds.
    std::time_t now = Now();
    std::tm local{};
    localtime_r(&now, &local);
    // mktime normalises an overflowing day: day 31 plus 1 becomes the 1st of the next month.
    local.tm_mday += days;
    local.tm_hour = 0;
    local.tm_min = 1;
    local.tm_sec = 0;
    // -1 lets mktime decide daylight saving, so the result stays 00:01 local even across a change.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

fs::path LogFile(const fs::path& folder, const std::string& name, std::time_t day) {
    // Builds the name as name, underscore, local date, ".log".
    return folder / (name + "_" + LocalDate(day) + ".log");
}

std::vector<std::string> ReadLines(const fs::path& path) {
    // Binary mode keeps any carriage return inside the line; a missing file yields no lines.
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Removes what earlier runs left for a logger name, in the given folder.
void RemoveLogs(const fs::path& folder, const std::string& name) {
    std::error_code error;
    // A missing folder is not an error: there is nothing to remove.
    if (!fs::is_directory(folder, error))
        return;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string file = entry.path().filename().string();
        // rfind at position 0 is a starts-with test on name plus underscore.
        if (file.rfind(name + "_", 0) == 0)
            fs::remove_all(entry.path(), error);
    }
}

void RemoveMarker() {
    std::error_code error;
    fs::remove_all(MarkerPath(), error);
}

// Passes this file and line as the source, so tests can check the [LoggerTest.cpp:N] part; unlike
// VESK_LOG it adds no tag.
#define LOG_HERE(logger, lvl, text) \
    (logger)->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::lvl, text)

class LoggerTest : public ::testing::Test {
protected:
    // The level is fixed when a logger is created, so a marker left behind would change loggers
    // made in the next test.
    void SetUp() override { RemoveMarker(); }
    void TearDown() override { RemoveMarker(); }
};

TEST_F(LoggerTest, WarningLinesHaveTheAgreedForm) {
    RemoveLogs(LogFolder(), "form");
    auto logger = CLogger::get("form");
    // Without the marker the level is warn, so this debug line is dropped.
    LOG_HERE(logger, debug, "not written without the marker");
    // The line number expected in the source part is that of the call below.
    const int line = __LINE__ + 1;
    LOG_HERE(logger, warn, "disk \xE5\x85\xA8 full");

    const std::string content = ReadBytes(LogFile(LogFolder(), "form", Now()));
    EXPECT_EQ(std::string::npos, content.find("not written"));
    EXPECT_EQ(std::string::npos, content.find('\r'));
    const std::vector<std::string> lines = ReadLines(LogFile(LogFolder(), "form", Now()));
    // One line only: the debug call and the debug init line are both below warn.
    ASSERT_EQ(1u, lines.size());
    // Date and time with milliseconds, UTC offset, level name, thread id, source file and line,
    // then the message.
    const std::regex form(
        R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [+-]\d\d:\d\d\] \[warning\] \[T (\d+)\] )"
        R"(\[LoggerTest\.cpp:(\d+)\] disk .+ full)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, form)) << lines[0];
    // The thread number is the kernel thread id from gettid.
    EXPECT_EQ(std::to_string(::gettid()), match[1].str());
    EXPECT_EQ(std::to_string(line), match[2].str());
    // Characters 1 to 10, just after the opening bracket, are the local date.
    EXPECT_EQ(0, lines[0].compare(1, 10, LocalDate(Now())));
}

TEST_F(LoggerTest, MarkerAtCreationDecidesTheLevel) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        spdlog::level::level_enum level;
    };
    // Only a file with the marker's name turns on trace; a folder of that name does not.
    const Case cases[] = {
        {"level_none", [] {}, spdlog::level::warn},
        {"level_file", [] { std::ofstream(MarkerPath()) << ""; }, spdlog::level::trace},
        {"level_folder", [] { fs::create_directory(MarkerPath()); }, spdlog::level::warn},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveMarker();
        c.prepare();
        // Each case uses a new name, since an existing logger keeps the level it was created with.
        EXPECT_EQ(c.level, CLogger::get(c.name)->level());
    }
}

TEST_F(LoggerTest, TraceLoggerStartsWithItsInitLineAndKeepsItsLevel) {
    RemoveLogs(LogFolder(), "traced");
    // The marker must exist before get, as the level is read at creation.
    std::ofstream(MarkerPath()) << "";
    auto logger = CLogger::get("traced");
    LOG_HERE(logger, debug, "first debug");
    RemoveMarker();
    // Removing the marker later changes nothing for this logger, only for new ones.
    LOG_HERE(logger, trace, "after the marker is gone");
    // A logger created after the marker is gone starts at warn.
    EXPECT_EQ(spdlog::level::warn, CLogger::get("untraced")->level());
    logger->flush();  // trace lines are not flushed one by one

    const std::vector<std::string> lines = ReadLines(LogFile(LogFolder(), "traced", Now()));
    // The logger writes its own init line first, at debug, followed by the two lines above.
    ASSERT_EQ(3u, lines.size());
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(R"(\] \[debug\] \[T \d+\] \[Logger\.cpp:\d+\] )"
                                                       R"(CLogger init successful\.$)")))
        << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("[debug]"));
    EXPECT_NE(std::string::npos, lines[1].find("first debug"));
    EXPECT_NE(std::string::npos, lines[2].find("[trace]"));
}

TEST_F(LoggerTest, EveryCallerGetsTheSameLogger) {
    // Without a name, get returns the logger named "sys".
    EXPECT_EQ(CLogger::get(), CLogger::get());
    EXPECT_EQ(CLogger::get(), CLogger::get("sys"));
    EXPECT_EQ("sys", CLogger::get()->name());

    // Threads asking for a new name at the same moment all receive the one logger.
    std::promise<void> go;
    // The shared future lets all eight threads wait on one signal, so their first get calls for
    // "raced" overlap.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<spdlog::logger*>> askers;
    for (int i = 0; i < 8; ++i) {
        askers.push_back(std::async(std::launch::async, [start] {
            start.wait();
            // Each result becomes a raw pointer so a set can count distinct loggers.
            return CLogger::get("raced").get();
        }));
    }
    go.set_value();
    std::set<spdlog::logger*> seen;
    for (auto& asker : askers)
        seen.insert(asker.get());
    EXPECT_EQ(1u, seen.size());
    EXPECT_EQ(CLogger::get("raced").get(), *seen.begin());
}

TEST_F(LoggerTest, EmptyNameIsRefused) {
    try {
        CLogger::get("");
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& error) {
        // The message is compared byte for byte.
        EXPECT_STREQ("loggerName \xE4\xB8\xBA\xE7\xA9\xBA", error.what());
    }
}

TEST_F(LoggerTest, OutputMessagePutsATagPlaceholderFirst) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // The "[{}]: " prefix is added in every case, even to empty text or to text that already
    // starts with it; its placeholder later takes the tag.
    const Case cases[] = {
        {"listen on {}", "[{}]: listen on {}"},
        {"", "[{}]: "},
        {"no placeholder", "[{}]: no placeholder"},
        {"[{}]: already", "[{}]: [{}]: already"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, CLogger::getOutPutMsg(c.text));
    EXPECT_EQ(L"[{}]: \u540D {}", CLogger::getOutPutMsg(std::wstring(L"\u540D {}")));
    // "listen on {}" becomes "[{}]: listen on {}"; formatting with "Socket" and 80 gives
    // "[Socket]: listen on 80".
    EXPECT_EQ("[Socket]: listen on 80",
              fmt::format(fmt::runtime(CLogger::getOutPutMsg("listen on {}")), "Socket", 80));
}

TEST_F(LoggerTest, LogMacroWritesTagFileAndLine) {
    // VESK_LOG writes to the "sys" logger, whose file may already hold lines from earlier tests
    // and runs.
    const fs::path file = LogFile(LogFolder(), "sys", Now());
    const int line = __LINE__ + 1;
    VESK_LOG(warn, "Socket", "listen on {} failed", 8080);
    VESK_LOG(err, L"Login", L"user {} \u6E38", L"tom");
    VESK_LOG(critical, "Socket", "plain text");
    VESK_LOG(warn, "Socket", "missing {} {}", 1);  // reported by spdlog, never thrown
    VESK_LOG(err, L"Login", L"missing {} {}", 1);

    const std::vector<std::string> lines = ReadLines(file);
    ASSERT_GE(lines.size(), 4u);
    // Only the final four lines of the file are checked.
    const std::vector<std::string> last(lines.end() - 4, lines.end());
    EXPECT_NE(std::string::npos,
              last[0].find("[LoggerTest.cpp:" + std::to_string(line) + "] [Socket]: listen on 8080 failed"))
        << last[0];
    EXPECT_NE(std::string::npos, last[1].find("[error]")) << last[1];
    EXPECT_NE(std::string::npos, last[1].find("] [Login]: user tom \xE6\xB8\xB8")) << last[1];
    EXPECT_NE(std::string::npos, last[2].find("[critical]"));
    EXPECT_NE(std::string::npos, last[2].find("] [Socket]: plain text"));
    // The bad format is written as a line naming the format text.
    EXPECT_NE(std::string::npos, last[3].find("bad log format text \"missing {} {}\"")) << last[3];
}

TEST_F(LoggerTest, NewDayStartsANewFileAndKeepsThirty) {
    RemoveLogs(LogFolder(), "rot");
    fs::create_directories(LogFolder());
    const std::time_t now = Now();
    std::vector<fs::path> older;  // today first, then each day before
    // Thirty files: today's and one for each of the 29 days before.
    for (int day = 0; day < 30; ++day) {
        older.push_back(LogFile(LogFolder(), "rot", now - day * 24 * 3600));
        std::ofstream(older.back()) << "old\n";
    }
    auto logger = CLogger::get("rot");
    // The first sink is the one that writes the dated files.
    auto& sink = logger->sinks().front();

    // The sink goes by the time of each message, so a message dated after midnight rotates.
    for (int days = 1; days <= 2; ++days) {
        const std::time_t when = AfterMidnight(days);
        // A message built by hand carries a chosen time and goes to the sink directly, bypassing
        // the logger's clock.
        spdlog::details::log_msg message(spdlog::source_loc{}, "rot", spdlog::level::warn, "after midnight");
        message.time = std::chrono::system_clock::from_time_t(when);
        sink->log(message);
        sink->flush();

        const std::vector<std::string> lines = ReadLines(LogFile(LogFolder(), "rot", when));
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(0, lines[0].compare(1, 10, LocalDate(when))) << lines[0];
        EXPECT_NE(std::string::npos, lines[0].find("after midnight"));
        // The oldest file goes, the next oldest stays, and thirty remain.
        EXPECT_FALSE(fs::exists(older[30 - days]));
        EXPECT_TRUE(fs::exists(older[29 - days]));
        EXPECT_TRUE(fs::exists(older[0]));
        int count = 0;
        for (const auto& entry : fs::directory_iterator(LogFolder())) {
            count += entry.path().filename().string().rfind("rot_", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(30, count);
    }
    // Files are appended to, never emptied.
    EXPECT_EQ("old", ReadLines(older[0]).front());
    RemoveLogs(LogFolder(), "rot");  // no dated files from the future stay behind
}

// Days the client was not started leave gaps: the newest thirty dated files stay all the same, at
// the logger's start and at each new day.
TEST_F(LoggerTest, ThirtyFilesAreKeptWhateverTheGapsBetweenTheirDays) {
    RemoveLogs(LogFolder(), "gaps");
    fs::create_directories(LogFolder());
    const std::time_t now = Now();
    std::vector<fs::path> seeded;  // newest first: yesterday, then every other day before
    for (int file = 0; file < 40; ++file) {
        // Forty files, 1, 3, 5 and so on up to 79 days back.
        seeded.push_back(LogFile(LogFolder(), "gaps", now - (1 + 2 * file) * 24 * 3600));
        std::ofstream(seeded.back()) << "old\n";
    }
    const fs::path unrelated = LogFolder() / "gaps_notes.log";
    std::ofstream(unrelated) << "kept\n";
    const auto countDated = [] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(LogFolder())) {
            const std::string file = entry.path().filename().string();
            // "gaps_2" matches dated names, whose year begins with 2, and leaves gaps_notes.log
            // out.
            count += file.rfind("gaps_2", 0) == 0 ? 1 : 0;
        }
        return count;
    };

    auto logger = CLogger::get("gaps");
    // At creation today's file and the 29 newest seeded files stay: seeded[0] to seeded[28] remain
    // and seeded[29] onward go.
    EXPECT_EQ(countDated(), 30);
    EXPECT_TRUE(fs::exists(LogFile(LogFolder(), "gaps", now)));
    EXPECT_TRUE(fs::exists(seeded[28]));
    EXPECT_FALSE(fs::exists(seeded[29]));
    EXPECT_TRUE(fs::exists(unrelated));

    spdlog::details::log_msg message(spdlog::source_loc{}, "gaps", spdlog::level::warn, "next day");
    message.time = std::chrono::system_clock::from_time_t(AfterMidnight(1));
    logger->sinks().front()->log(message);
    EXPECT_EQ(countDated(), 30);
    // The next day's file makes seeded[28] the oldest beyond thirty.
    EXPECT_FALSE(fs::exists(seeded[28]));
    RemoveLogs(LogFolder(), "gaps");
}

// Points the temporary folder at a folder of the test while it lives.
class TmpDirOverride {
public:
    fs::path FallbackFolder() const {
        // The fallback folder is named per user, by effective user id.
        return fs::path(m_folder.Path()) / ("vesk-log-" + std::to_string(::geteuid()));
    }

private:
    testsupport::TempFolder m_folder{"/tmp/vesk-loggertest"};
    // Declared after m_folder, so the folder exists before TMPDIR points at it, and TMPDIR is
    // restored before the folder goes.
    testsupport::EnvOverride m_tmpDir{"TMPDIR", m_folder.Path().c_str()};
};

TEST_F(LoggerTest, FileThatCannotBeOpenedFallsBackToTheTemporaryFolder) {
    TmpDirOverride temp;
    RemoveLogs(LogFolder(), "blocked");
    // A folder in the log file's place makes opening the file fail.
    fs::create_directories(LogFile(LogFolder(), "blocked", Now()));  // a folder where the file should be

    std::shared_ptr<spdlog::logger> logger;
    ASSERT_NO_THROW(logger = CLogger::get("blocked"));
    LOG_HERE(logger, warn, "still logging");

    const std::string content = ReadBytes(LogFile(temp.FallbackFolder(), "blocked", Now()));
    EXPECT_NE(std::string::npos, content.find("cannot be used")) << content;
    EXPECT_NE(std::string::npos, content.find("still logging")) << content;
    struct stat st {};
    ASSERT_EQ(0, ::stat(temp.FallbackFolder().c_str(), &st));
    // The fallback folder is created with owner-only access.
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    RemoveLogs(LogFolder(), "blocked");
}

TEST_F(LoggerTest, LogFolderThatCannotBeCreatedFallsBack) {
    TmpDirOverride temp;
    // The program's log folder is moved aside and a plain file takes its name for this test.
    fs::create_directories(LogFolder());
    const fs::path saved = ProgramFolder() / "log.saved-by-test";
    std::error_code error;
    fs::remove_all(saved, error);
    // The real log folder is moved aside; Restore's destructor puts it back even when an ASSERT
    // ends the test early.
    fs::rename(LogFolder(), saved);
    std::ofstream(LogFolder()) << "not a folder";
    struct Restore {
        fs::path saved;
        ~Restore() {
            std::error_code ignored;
            fs::remove(LogFolder(), ignored);
            fs::rename(saved, LogFolder(), ignored);
        }
    } restore{saved};

    std::shared_ptr<spdlog::logger> logger;
    ASSERT_NO_THROW(logger = CLogger::get("nofolder"));
    LOG_HERE(logger, err, "written elsewhere");
    EXPECT_NE(std::string::npos,
              ReadBytes(LogFile(temp.FallbackFolder(), "nofolder", Now())).find("written elsewhere"));
}

TEST_F(LoggerTest, UnsafeTemporaryFolderMeansWritingNowhere) {
    TmpDirOverride temp;
    RemoveLogs(LogFolder(), "nowhere");
    fs::create_directories(LogFile(LogFolder(), "nowhere", Now()));
    // A fallback folder others may write to is not used.
    fs::create_directory(temp.FallbackFolder());
    // Set explicitly, since create_directory's mode is narrowed by the umask.
    ASSERT_EQ(0, ::chmod(temp.FallbackFolder().c_str(), 0777));

    std::shared_ptr<spdlog::logger> logger;
    ASSERT_NO_THROW(logger = CLogger::get("nowhere"));
    EXPECT_NO_THROW(LOG_HERE(logger, err, "lost"));
    // Nothing is written to a folder others may write to, and logging still does not throw.
    EXPECT_TRUE(fs::is_empty(temp.FallbackFolder()));
    RemoveLogs(LogFolder(), "nowhere");
}

}  // namespace

// Addresses in the log keep neither query nor fragment, where an auth or a token rides, nor more than
// 200 characters.
TEST(LoggableAddressTest, AddressesLoseTheirQueryAndFragment) {
    // The path part alone is 318 characters, so it is cut to 200 and marked with "...".
    const std::string longPath = "https://site.test/" + std::string(300, 'p');
    const struct {
        std::string address;
        std::string shown;
    } cases[] = {
        {"https://site.test/?ct=user&ac=clientLogin&auth=AUTH-7&to_url=https%3A%2F%2Fx",
         "https://site.test/"},
        {"https://pay.test/order#token=T1", "https://pay.test/order"},
        {"https://site.test/games/7", "https://site.test/games/7"},
        {"", ""},
        {longPath + "?auth=A", longPath.substr(0, 200) + "..."},
    };
    for (const auto& c : cases) {
        // The narrow and wide forms must agree.
        EXPECT_EQ(LoggableAddress(c.address), c.shown) << c.address;
        EXPECT_EQ(LoggableAddress(winapi::Utf8ToWide(c.address)), winapi::Utf8ToWide(c.shown)) << c.address;
    }
}
