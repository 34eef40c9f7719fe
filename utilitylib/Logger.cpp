#include "utilitylib/Logger.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/null_sink.h>

#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"

namespace {

constexpr char kSharedLoggerName[] = "sys";
constexpr char kLinePattern[] = "[%Y-%m-%d %T.%e %z] [%l] [T %t] [%s:%#] %v";
constexpr uint16_t kKeptFiles = 30;

// Creation of a logger is checked and registered under this one lock, so that two threads asking
// for a new name at once receive the same logger.
std::mutex g_createMutex;

std::shared_ptr<spdlog::sinks::sink> MakeDailySink(const std::string& nativeBase) {
    return std::make_shared<spdlog::sinks::daily_file_sink_mt>(nativeBase, 0, 0, false, kKeptFiles);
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
    std::lock_guard<std::mutex> lock(g_createMutex);
    init(name);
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
