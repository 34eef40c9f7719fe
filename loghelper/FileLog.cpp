/*
 * Writes log lines to one file, with a single critical section guarding opening, closing and
 * writing. Initialize builds the path from FileOps::GetCurrentDir plus either the given name or a
 * dated default name. It prepares the file's place, through PrivateFiles when the path lies in the
 * log folder and through FileOps otherwise, then Init opens the file for appending. Log filters by
 * the atomic level without the lock, then LogToFile stamps the line with the local time, converts
 * it to UTF-8, writes it and flushes it under the lock. Update and ApplySettings change only the
 * level.
 */
#include "loghelper/FileLog.h"

#include <sys/stat.h>

#include <cwchar>

#include "loghelper/LogHelper.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/PrivateFiles.h"

namespace {

// The size of FileOps::GetCurrentDir's out buffer.
constexpr size_t kFolderBuffer = 1024;

// Enters the critical section for the guard's scope and leaves it on every return path, so
// Initialize, Close, Update and LogToFile never overlap.
class LockGuard {
public:
    explicit LockGuard(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(m_section); }
    ~LockGuard() { LeaveCriticalSection(m_section); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    CRITICAL_SECTION* m_section;
};

// localtime_r fills a caller-owned tm instead of a shared static one, so threads formatting lines
// at the same time each get their own fields.
std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

}  // namespace

namespace loghelper {

std::wstring DefaultLogFileName(const std::tm& localDate) {
    wchar_t name[64] = {};
    // The size passed is the array's count of wide characters (64), which is what swprintf
    // expects, not its size in bytes.
    std::swprintf(name, sizeof(name) / sizeof(name[0]), L"sys%u%u%u.log",
                  static_cast<unsigned>(localDate.tm_year + 1900),
                  static_cast<unsigned>(localDate.tm_mon + 1), static_cast<unsigned>(localDate.tm_mday));
    return name;
}

std::wstring FormatLogLine(const std::tm& localTime, LogType type, const wchar_t* tag, const wchar_t* text) {
    wchar_t stamp[64] = {};
    // The year is taken modulo 100 and the month is shifted by one: tm_year 124 with tm_mon 2
    // prints the date part as "03/.../24".
    std::swprintf(stamp, sizeof(stamp) / sizeof(stamp[0]), L"[%02d/%02d/%02d %02d:%02d:%02d] [",
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_year % 100, localTime.tm_hour,
                  localTime.tm_min, localTime.tm_sec);
    std::wstring line = stamp;
    line += CLogHelper::LogTypeToString(type);
    line += L"] [";
    line += tag != nullptr ? tag : L"";
    line += L"]: ";
    line += text != nullptr ? text : L"";
    line += L'\n';
    return line;
}

bool LevelAccepts(LogLevel level, LogType type) {
    switch (level) {
        case LogLevel::None:
            return false;
        case LogLevel::Brief:
            return type != LogType::Debug;
        case LogLevel::Warning:
            return type == LogType::Warning || type == LogType::Error;
        case LogLevel::Verbose:
        case LogLevel::Critical:
        default:
            // Any value outside the enum also falls through to this branch and lets every type
            // through.
            return true;
    }
}

}  // namespace loghelper

// The level starts at Verbose, so every type passes until Update is called, and m_File stays null
// until Initialize succeeds.
CFileLog::CFileLog() : m_Level(LogLevel::Verbose), m_File(nullptr) {
    InitializeCriticalSection(&m_Lock);
}

CFileLog::~CFileLog() {
    // Close takes m_Lock itself, so it must run before the critical section is deleted.
    Close();
    DeleteCriticalSection(&m_Lock);
}

bool CFileLog::Initialize(const wchar_t* name) {
    LockGuard guard(&m_Lock);
    wchar_t folder[kFolderBuffer] = {};
    FileOps::GetCurrentDir(folder);
    // The name is appended straight to the folder text; no separator is inserted between them
    // here.
    m_Path = folder;
    if (name != nullptr) {
        m_Path += name;
    } else {
        m_Path += L"log\\";
        m_Path += loghelper::DefaultLogFileName(LocalNow());
    }
    // The log tells what the player did: in the log folder it is the user's alone.
    const std::string path = winapi::ToNativePath(m_Path);
    const std::string logFolder = PrivateFiles::LogFolder();
    const bool isPrivate = PrivateFiles::IsInside(path, logFolder);
    // Both PrivateFiles results are ignored, and FinishFile runs only once the file has opened, so
    // Initialize's result reflects only whether the file opened.
    if (isPrivate) {
        (void)PrivateFiles::PrepareFile(path, logFolder);
    } else {
        FileOps::MakeSureDirExist(m_Path.c_str());
    }
    const bool opened = Init();
    if (opened && isPrivate) {
        (void)PrivateFiles::FinishFile(path);
    }
    return opened;
}

void CFileLog::Log(const wchar_t* tag, LogType type, const wchar_t* text) {
    // The level is read relaxed and without m_Lock, so a Log racing with Update may still write
    // one line under the old level.
    if (loghelper::LevelAccepts(m_Level.load(std::memory_order_relaxed), type)) {
        LogToFile(tag, type, text);
    }
}

void CFileLog::Close() {
    LockGuard guard(&m_Lock);
    if (m_File != nullptr) {
        std::fclose(m_File);
        m_File = nullptr;
    }
}

int CFileLog::Update(const wchar_t*, const wchar_t*) {
    LockGuard guard(&m_Lock);
    ApplySettings();
    return 1;
}

// Caller holds m_Lock.
bool CFileLog::Init() {
    if (m_File != nullptr) {
        std::fclose(m_File);
        m_File = nullptr;
    }
    const std::string path = winapi::ToNativePath(m_Path);
    struct stat info {};
    // Only a regular file larger than the limit is removed; a missing path or a directory skips
    // this step, and if remove fails the old file is appended to.
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > kMaxKeptSize) {
        std::remove(path.c_str());
    }
    // "e": the log stays out of the programs this one starts.
    m_File = std::fopen(path.c_str(), "a+e");
    return m_File != nullptr;
}

void CFileLog::LogToFile(const wchar_t* tag, LogType type, const wchar_t* text) {
    LockGuard guard(&m_Lock);
    if (m_File == nullptr) {
        return;
    }
    // The time is taken inside the lock, so stamps never go backwards through the file, and the
    // flush puts each line in the file before the next writer gets the lock.
    const std::string line = winapi::WideToUtf8(loghelper::FormatLogLine(LocalNow(), type, tag, text));
    std::fwrite(line.data(), 1, line.size(), m_File);
    std::fflush(m_File);
}

// Caller holds m_Lock. Where a real level setting was to come from is not settled: it reads as None.
void CFileLog::ApplySettings() {
    m_Level.store(LogLevel::None, std::memory_order_relaxed);
}
