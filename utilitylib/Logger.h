#pragma once
// The process's diagnostic log: named spdlog loggers, each writing to a daily file
// "log/<name>_YYYY-MM-DD.log" in the program folder (a new file at local midnight, 30 files kept,
// existing files appended to). Lines read
//   [2024-05-01 12:00:00.123 +08:00] [warning] [T 4242] [Socket.cpp:88] [Socket]: listen on 8000
// A logger is at trace level when the trace marker (a plain file named kLogTraceMarkerName in the
// program folder) exists when the logger is created, else at warn; it flushes every line of level
// debug and above.
//
// Loggers may be used from any thread. get() may be called from any thread; it blocks only while a
// logger is being created (opening its file). When the log file cannot be opened, the logger
// writes to the user's folder in the temporary folder instead, or nowhere; get() still succeeds.
//
// How to log: VESK_LOG(level, tag, text, values...) with a level of spdlog (trace, debug, info, warn,
// err, critical), the module's tag and a format text of fmt whose "{}" take the values:
//   VESK_LOG(warn, "Socket", "listen on {} failed: {}", port, error);
//   VESK_LOG(info, L"Login", L"user {} logged in", userName);   // wide text, wide values
// The line then carries the calling file and line, and its message starts with "[Socket]: ".
// The format text is read at run time and never throws: a text that does not match its values gives
// no line of its own; spdlog's error handler reports it on stderr (narrow text), or an error line
// in the log names the text (wide text).

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <fmt/xchar.h>
#include <spdlog/spdlog.h>

#include "platform/winapi/CodePage.h"
#include "utilitylib/UtilityExport.h"

// Name of the trace marker file in the program folder (no extension).
inline constexpr char kLogTraceMarkerName[] = "5e0c9a71d4b24f83a6e1c07b39d8f2a6";

class ZORV_UTILITY_API CLogger {
public:
    // The logger "sys", which every module shares; created on first use.
    static std::shared_ptr<spdlog::logger> get();
    // The logger of that name, created on first use: every caller receives the same logger. An empty
    // name throws std::invalid_argument ("loggerName 为空") and registers nothing.
    static std::shared_ptr<spdlog::logger> get(const std::string& name);

    // "[{}]: " followed by the message unchanged: the first "{}" takes the module's tag.
    static std::string getOutPutMsg(std::string message);
    static std::wstring getOutPutMsg(std::wstring message);

    CLogger& operator=(const CLogger&);

private:
    static void init(const std::string& name);
    static bool hasLogger(const std::string& name);
    static spdlog::level::level_enum getLogLevel(std::wstring programFolder);
};

namespace vesk_log {

// The work of VESK_LOG; call it through the macro, which supplies the source location.
template <typename Tag, typename... Args>
void Write(const spdlog::source_loc& where, spdlog::level::level_enum level, const Tag& tag,
           const std::string& text, Args&&... args) {
    const std::shared_ptr<spdlog::logger> logger = CLogger::get();
    if (!logger->should_log(level))
        return;
    logger->log(where, level, fmt::runtime(CLogger::getOutPutMsg(text)), tag, std::forward<Args>(args)...);
}

// Wide text is formatted wide, then written as UTF-8.
template <typename Tag, typename... Args>
void Write(const spdlog::source_loc& where, spdlog::level::level_enum level, const Tag& tag,
           const std::wstring& text, Args&&... args) {
    const std::shared_ptr<spdlog::logger> logger = CLogger::get();
    if (!logger->should_log(level))
        return;
    std::wstring message;
    try {
        message = fmt::format(fmt::runtime(CLogger::getOutPutMsg(text)), tag, std::forward<Args>(args)...);
    } catch (const fmt::format_error& error) {
        logger->log(where, spdlog::level::err, "bad log format text \"{}\": {}", winapi::WideToUtf8(text),
                    error.what());
        return;
    }
    logger->log(where, level, "{}", winapi::WideToUtf8(message));
}

}  // namespace vesk_log

#define VESK_LOG(lvl, tag, ...)                                                                             \
    ::vesk_log::Write(::spdlog::source_loc{__FILE__, __LINE__, SPDLOG_FUNCTION}, ::spdlog::level::lvl, tag, \
                      __VA_ARGS__)
