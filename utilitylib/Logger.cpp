#include "utilitylib/Logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>

#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/PrivateFiles.h"

namespace {

constexpr char kSharedLoggerName[] = "sys";
constexpr char kLinePattern[] = "[%Y-%m-%d %T.%e %z] [%l] [T %t] [%s:%#] %v";
constexpr uint16_t kKeptFiles = 30;

// Creation of a logger is checked and registered under this one lock, so that two threads asking
// for a new name at once receive the same logger.
std::mutex g_createMutex;
// Folders and files of the log found open to others while a logger was made under g_createMutex; they
// are reported once the lock is released (reporting logs).
std::vector<PrivateFiles::Finding> g_logFindings;

// A daily file "<stem>_YYYY-MM-DD<extension>" that keeps the newest kKeptFiles dated files of its
// name, gaps between the days or not: the packaged sink's own limit walks back day by day and stops
// at the first missing day, so a client not started every day would keep its logs for ever. The
// dated files are counted when the sink is made and at each change of day.
class KeptDailySink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit KeptDailySink(const std::string& nativeBase)
        : m_daily(nativeBase, 0, 0, false, 0, PrivateFileEvents()), m_base(nativeBase) {
        m_day = DayOf(std::chrono::system_clock::now());
        Prune();
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        m_daily.log(message);
        const int day = DayOf(message.time);
        if (day != m_day) {
            m_day = day;
            Prune();
        }
    }
    void flush_() override { m_daily.flush(); }
    void set_pattern_(const std::string& pattern) override { m_daily.set_pattern(pattern); }
    void set_formatter_(std::unique_ptr<spdlog::formatter> formatter) override {
        m_daily.set_formatter(std::move(formatter));
    }

private:
    // Each day's file is the user's alone, also the one started at midnight.
    static spdlog::file_event_handlers PrivateFileEvents() {
        spdlog::file_event_handlers events;
        events.after_open = [](const spdlog::filename_t&, std::FILE* file) {
            if (file != nullptr) {
                (void)::fchmod(::fileno(file), 0600);
            }
        };
        return events;
    }

    static int DayOf(spdlog::log_clock::time_point when) {
        const std::time_t time = spdlog::log_clock::to_time_t(when);
        std::tm local{};
        localtime_r(&time, &local);
        return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    }

    // "<stem>_" + 10 characters of date (digits and two '-') + extension.
    bool IsDatedFile(const std::string& file, const std::string& prefix, const std::string& extension) const {
        if (file.size() != prefix.size() + 10 + extension.size() ||
            file.compare(0, prefix.size(), prefix) != 0 ||
            file.compare(prefix.size() + 10, extension.size(), extension) != 0) {
            return false;
        }
        for (size_t i = 0; i < 10; ++i) {
            const char c = file[prefix.size() + i];
            if ((i == 4 || i == 7) ? c != '-' : (c < '0' || c > '9')) {
                return false;
            }
        }
        return true;
    }

    void Prune() {
        const std::filesystem::path base(m_base);
        const std::string prefix = base.stem().string() + "_";
        const std::string extension = base.extension().string();
        std::vector<std::string> dated;
        std::error_code error;
        for (std::filesystem::directory_iterator it(base.parent_path(), error), end; !error && it != end;
             it.increment(error)) {
            const std::string file = it->path().filename().string();
            if (IsDatedFile(file, prefix, extension)) {
                dated.push_back(file);
            }
        }
        if (dated.size() <= kKeptFiles) {
            return;
        }
        // The dates are written year first with fixed widths: the names sort as the days do.
        std::sort(dated.begin(), dated.end(), std::greater<std::string>());
        for (size_t i = kKeptFiles; i < dated.size(); ++i) {
            std::error_code ignored;
            std::filesystem::remove(base.parent_path() / dated[i], ignored);
        }
    }

    spdlog::sinks::daily_file_sink_st m_daily;
    std::string m_base;
    int m_day = 0;
};

std::shared_ptr<spdlog::sinks::sink> MakeDailySink(const std::string& nativeBase) {
    return std::make_shared<KeptDailySink>(nativeBase);
}

// The user's own folder for logs in the temporary folder: created for the user alone, and used only
// when it is a real folder of this user that nobody else may write to (the temporary folder is
// shared with every user of the machine).
bool PrepareFallbackFolder(std::string& folder) {
    std::error_code error;
    std::filesystem::path temp = std::filesystem::temp_directory_path(error);
    if (error)
        temp = "/tmp";
    const uid_t user = ::geteuid();
    folder = (temp / ("vesk-log-" + std::to_string(user))).string();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != user || (st.st_mode & 022) != 0)
        return false;
    folder += "/";
    return true;
}

}  // namespace

std::shared_ptr<spdlog::logger> CLogger::get() {
    return get(kSharedLoggerName);
}

std::shared_ptr<spdlog::logger> CLogger::get(const std::string& name) {
    if (name.empty())
        init(name);  // refuses the name
    if (std::shared_ptr<spdlog::logger> logger = spdlog::get(name))
        return logger;
    std::vector<PrivateFiles::Finding> found;
    {
        std::lock_guard<std::mutex> lock(g_createMutex);
        init(name);
        found.swap(g_logFindings);
    }
    PrivateFiles::Report(found);
    return spdlog::get(name);
}

std::string CLogger::getOutPutMsg(std::string message) {
    std::string text;
    text.reserve(message.size() + 6);
    text.append("[{}]: ");
    text.append(message);
    return text;
}

std::wstring CLogger::getOutPutMsg(std::wstring message) {
    std::wstring text;
    text.reserve(message.size() + 6);
    text.append(L"[{}]: ");
    text.append(message);
    return text;
}

CLogger& CLogger::operator=(const CLogger&) {
    return *this;
}

void CLogger::init(const std::string& name) {
    if (name.empty())
        throw std::invalid_argument("loggerName 为空");
    if (hasLogger(name))
        return;

    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    const std::wstring programFolder(folder);
    std::wstring wideName;
    CCharacterConversion::AnsiToUnicode(name, wideName);
    const std::string nativeBase = winapi::ToNativePath(programFolder + L"log\\" + wideName + L".log");

    // The log tells what the player did: its folder and files are the user's alone.
    const std::string logFolder = winapi::ToNativePath(programFolder + L"log");
    if (PrivateFiles::MakeFoldersQuietly(logFolder, logFolder, g_logFindings)) {
        PrivateFiles::TightenFolderQuietly(logFolder, g_logFindings);
    }

    // A log that cannot be opened must not take its callers down: every module asks for the logger,
    // and none of them could do anything about it.
    std::shared_ptr<spdlog::sinks::sink> sink;
    std::string problem;
    std::string fallbackBase;
    try {
        sink = MakeDailySink(nativeBase);
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (!sink) {
        std::string fallbackFolder;
        if (PrepareFallbackFolder(fallbackFolder)) {
            fallbackBase = fallbackFolder + winapi::WideToUtf8(wideName) + ".log";
            try {
                sink = MakeDailySink(fallbackBase);
            } catch (const std::exception&) {
                sink.reset();
            }
        }
        if (!sink) {
            sink = std::make_shared<spdlog::sinks::null_sink_mt>();
            fallbackBase.clear();
        }
    }

    auto logger = std::make_shared<spdlog::logger>(name, sink);
    logger->set_pattern(kLinePattern, spdlog::pattern_time_type::local);
    logger->set_level(getLogLevel(programFolder));
    logger->flush_on(spdlog::level::debug);
    try {
        spdlog::register_logger(logger);
    } catch (const spdlog::spdlog_ex&) {
        return;  // registered past this lock (straight through spdlog); that logger is the one
    }
    logger->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::debug,
                "CLogger init successful.");
    if (!problem.empty()) {
        logger->log(spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, spdlog::level::warn,
                    "log file {} cannot be used ({}); writing to {}", nativeBase, problem,
                    fallbackBase.empty() ? std::string("nowhere") : fallbackBase);
    }
}

bool CLogger::hasLogger(const std::string& name) {
    return spdlog::get(name) != nullptr;
}

spdlog::level::level_enum CLogger::getLogLevel(std::wstring programFolder) {
    // Only a plain file switches tracing on; a folder of that name or nothing at all leaves warn.
    const std::string marker = winapi::ToNativePath(programFolder + winapi::Utf8ToWide(kLogTraceMarkerName));
    struct stat st {};
    if (::stat(marker.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return spdlog::level::trace;
    return spdlog::level::warn;
}
