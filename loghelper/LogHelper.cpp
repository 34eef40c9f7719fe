/*
 * Front end of the file log. The four variadic methods hand their type, tag and printf-style wide
 * format to Write. Write formats the text with FormatMessageText, after running the format through
 * winapi::ToLibraryWideFormat, and passes the result to the CFileLog member, whose level then
 * decides whether it is written. The class also maps levels and types to names and back, ignoring
 * case, with a fallback for unknown values.
 */
#include "loghelper/LogHelper.h"

#include <algorithm>
#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/winapi/WideFormat.h"

namespace {

// One more than the message limit, leaving room for the terminating zero that vswprintf always
// writes.
constexpr size_t kMessageBuffer = CLogHelper::kMaxMessageLength + 1;
// A message that does not fit is formatted whole in a larger buffer, up to this size, to keep its
// beginning.
constexpr size_t kLargestFormatting = size_t{1} << 20;

// Indexed by enum value: the order must match LogLevel (None 0 through Critical 4) and LogType
// (Debug 0 through Error 3) for the conversions below to work.
const wchar_t* const kLevelNames[] = {L"None", L"Verbose", L"Brief", L"Warning", L"Critical"};
const wchar_t* const kTypeNames[] = {L"Debug", L"Information", L"Warning", L"Error"};

// Folds only ASCII A to Z, and is true only when both strings end together, so "warn" does not
// match "Warning".
bool EqualsIgnoringCase(const wchar_t* a, const wchar_t* b) {
    auto lower = [](wchar_t c) {
        return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    };
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// At most kMaxMessageLength characters. vswprintf fails (-1) for a result longer than its buffer,
// and for a narrow argument it cannot convert (EILSEQ); only the first is a reason to try again.
std::wstring FormatMessageText(const wchar_t* clientFormat, va_list args) {
    if (clientFormat == nullptr) {
        return std::wstring();
    }
    const std::wstring translated = winapi::ToLibraryWideFormat(clientFormat);
    const wchar_t* format = translated.c_str();
    wchar_t buffer[kMessageBuffer] = {};
    va_list attempt;
    // Each attempt uses its own copy, because a va_list consumed by one vswprintf cannot be
    // reused; args itself stays untouched for the caller's va_end.
    va_copy(attempt, args);
    errno = 0;
    int written = std::vswprintf(buffer, kMessageBuffer, format, attempt);
    va_end(attempt);
    if (written >= 0) {
        return std::wstring(buffer, static_cast<size_t>(written));
    }
    // Sizes grow fourfold, starting at four times the first buffer, while they stay at or below 1
    // << 20. An EILSEQ failure or a message needing more space ends the loop. A result that fits
    // is cut back to kMaxMessageLength, which keeps the message's beginning.
    for (size_t size = kMessageBuffer * 4; errno != EILSEQ && size <= kLargestFormatting; size *= 4) {
        std::vector<wchar_t> larger(size);
        va_copy(attempt, args);
        errno = 0;
        written = std::vswprintf(larger.data(), size, format, attempt);
        va_end(attempt);
        if (written >= 0) {
            return std::wstring(
                larger.data(), std::min<size_t>(static_cast<size_t>(written), CLogHelper::kMaxMessageLength));
        }
    }
    // What the C library wrote before it gave up.
    buffer[kMessageBuffer - 1] = L'\0';
    return std::wstring(buffer);
}

}  // namespace

CLogHelper::CLogHelper() = default;

CLogHelper::~CLogHelper() {
    m_FileLog.Close();
}

bool CLogHelper::Initialize(const wchar_t* name) {
    return m_FileLog.Initialize(name);
}

void CLogHelper::Write(LogType type, const wchar_t* tag, const wchar_t* format, va_list args) {
    // The message is formatted even when the level will drop its type, because the filtering
    // happens only inside Log.
    m_FileLog.Log(tag, type, FormatMessageText(format, args).c_str());
}

void CLogHelper::Debug(const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    Write(LogType::Debug, tag, format, args);
    va_end(args);
}

void CLogHelper::Information(const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    Write(LogType::Information, tag, format, args);
    va_end(args);
}

void CLogHelper::Warning(const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    Write(LogType::Warning, tag, format, args);
    va_end(args);
}

void CLogHelper::Error(const wchar_t* tag, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    Write(LogType::Error, tag, format, args);
    va_end(args);
}

const wchar_t* CLogHelper::LogLeveToString(LogLevel level) {
    int index = static_cast<int>(level);
    if (index < 0 || index >= static_cast<int>(sizeof(kLevelNames) / sizeof(kLevelNames[0]))) {
        // Out-of-range values give "None".
        return kLevelNames[0];
    }
    return kLevelNames[index];
}

// A null or unmatched text gives None, the same as the text "None".
LogLevel CLogHelper::StringToLogLevel(const wchar_t* text) {
    if (text != nullptr) {
        for (size_t i = 0; i < sizeof(kLevelNames) / sizeof(kLevelNames[0]); ++i) {
            if (EqualsIgnoringCase(text, kLevelNames[i])) {
                return static_cast<LogLevel>(i);
            }
        }
    }
    return LogLevel::None;
}

const wchar_t* CLogHelper::LogTypeToString(LogType type) {
    int index = static_cast<int>(type);
    if (index < 0 || index >= static_cast<int>(sizeof(kTypeNames) / sizeof(kTypeNames[0]))) {
        // Unknown type values are printed as "Information".
        return kTypeNames[static_cast<int>(LogType::Information)];
    }
    return kTypeNames[index];
}

LogType CLogHelper::StringToLogType(const wchar_t* text) {
    if (text != nullptr) {
        for (size_t i = 0; i < sizeof(kTypeNames) / sizeof(kTypeNames[0]); ++i) {
            if (EqualsIgnoringCase(text, kTypeNames[i])) {
                return static_cast<LogType>(i);
            }
        }
    }
    // A null or unmatched text falls back to Information.
    return LogType::Information;
}
