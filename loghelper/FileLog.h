#pragma once
// Level-and-type file log: appends one line per message to a UTF-8 text file of the program folder.
//
// Lines read "[MM/DD/YY HH:MM:SS] [Type] [tag]: message" in local time, end in "\n" and are flushed
// one by one. A level filters the types (LevelAccepts). Every operation may be called from any
// thread; opening, closing and writing are serialised by one lock, so lines never mix. Nothing
// throws and writing failures are not reported.

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "loghelper/LogHelperExport.h"
#include "platform/winapi/Sync.h"

enum class LogLevel : int { None = 0, Verbose = 1, Brief = 2, Warning = 3, Critical = 4 };

enum class LogType : int { Debug = 0, Information = 1, Warning = 2, Error = 3 };

class ZORV_LOGHELPER_API CFileLog {
public:
    // Level Verbose, no file open.
    CFileLog();
    // Closes the file if it is still open.
    ~CFileLog();
    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    // Opens (appending) the file program folder + name, making its missing folders; a null name
    // means "log\" + DefaultLogFileName of today's local date, taken now. A file larger than
    // kMaxKeptSize bytes is deleted first and started anew; the size is not looked at again while
    // logging. True when the file is open; when it is not, later lines are dropped.
    bool Initialize(const wchar_t* name);
    // Writes a ready message when the level lets its type through.
    void Log(const wchar_t* tag, LogType type, const wchar_t* text);
    void Close();
    // Ignores both texts and sets the level to None (nothing is written any more). Returns 1.
    int Update(const wchar_t* section, const wchar_t* value);

    static constexpr long long kMaxKeptSize = 10485759;

private:
    bool Init();
    void LogToFile(const wchar_t* tag, LogType type, const wchar_t* text);
    void ApplySettings();

    // Read without the lock by every writer.
    std::atomic<LogLevel> m_Level;
    CRITICAL_SECTION m_Lock;
    FILE* m_File;
    std::wstring m_Path;
};

namespace loghelper {
// "sys" followed by the year, month and day without leading zeros and ".log" (5 March 2024 gives
// "sys202435.log").
ZORV_LOGHELPER_API std::wstring DefaultLogFileName(const std::tm& localDate);
// One line of the file, with its "\n". Null texts count as empty.
ZORV_LOGHELPER_API std::wstring FormatLogLine(const std::tm& localTime, LogType type, const wchar_t* tag,
                                              const wchar_t* text);
// The level filter: None lets nothing through, Verbose and Critical everything, Brief all but
// Debug, Warning only Warning and Error.
ZORV_LOGHELPER_API bool LevelAccepts(LogLevel level, LogType type);
}  // namespace loghelper
