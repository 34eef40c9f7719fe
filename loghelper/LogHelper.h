#pragma once
// The exception log of the client: one CLogHelper, shared by every module and thread, writing
// through its CFileLog (see FileLog.h for the file, the line format and the level filter).
//
// The writing operations take a printf-style wide format with the client's platform's meaning: %s is
// a wide text and %hs a narrow one (decoded by the C library's locale, so only ASCII is safe there),
// %I64d a 64-bit integer (winapi::ToLibraryWideFormat). They format at most
// kMaxMessageLength characters: a longer message is cut, never dropped. They may be called from
// any thread, block only for the write of one line, throw nothing and report nothing.

#include <cstdarg>

#include "loghelper/FileLog.h"
#include "loghelper/LogHelperExport.h"

class ZORV_LOGHELPER_API CLogHelper {
public:
    // Level Verbose, no file open.
    CLogHelper();
    // Closes the file.
    ~CLogHelper();
    CLogHelper(const CLogHelper&) = delete;
    CLogHelper& operator=(const CLogHelper&) = delete;

    // CFileLog::Initialize: null means the default daily file "log\sys<year><month><day>.log".
    bool Initialize(const wchar_t* name);

    void Debug(const wchar_t* tag, const wchar_t* format, ...);
    void Information(const wchar_t* tag, const wchar_t* format, ...);
    void Warning(const wchar_t* tag, const wchar_t* format, ...);
    void Error(const wchar_t* tag, const wchar_t* format, ...);

    // Names of levels and types. Unknown values give "None" and "Information"; unknown (or null)
    // texts give None and Information. Texts are compared without regard to case.
    static const wchar_t* LogLeveToString(LogLevel level);
    static LogLevel StringToLogLevel(const wchar_t* text);
    static const wchar_t* LogTypeToString(LogType type);
    static LogType StringToLogType(const wchar_t* text);

    static constexpr int kMaxMessageLength = 4095;

private:
    void Write(LogType type, const wchar_t* tag, const wchar_t* format, va_list args);

    CFileLog m_FileLog;
};
