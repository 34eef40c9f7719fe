/*
 * Implements the Win32 file, folder and listing functions on POSIX calls. Each entry point turns
 * the caller's wide or ANSI path into a native path and runs a helper inside Guarded. Failure is
 * reported through SetLastError, with errno mapped by PathError or ErrorFromErrno. Entries are
 * examined with statx without following a final link, so links are reported, removed and renamed
 * as themselves. A copy that may replace its target writes a temporary and renames it over the
 * target. FindFirstFileW reads a whole listing into a FindState, which FindNextFileW walks and
 * FindClose frees; the states live in a map keyed by handle and guarded by a mutex.
 */
#include "platform/winapi/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/winapi/Paths.h"
#include "platform/winapi/PosixIo.h"

namespace {

using winapi::posix::ErrorFromErrno;
using winapi::posix::RandomSuffix;
using winapi::posix::WriteAll;

// Added to Unix seconds so they count from the FILETIME epoch instead.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
// 1 MiB (1048576 bytes), allocated once per copy.
constexpr size_t kCopyChunk = 1 << 20;

// Win32 functions do not throw; the only exception the work below can meet is a failed
// allocation, which becomes the error Windows reports for it.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return failure;
    }
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Examples: "a" gives ".", "/a" gives "/" and "/a/b" gives "/a".
std::string ParentOf(const std::string& native) {
    size_t slash = native.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : native.substr(0, slash);
}

// Empty when the path ends in '/', which FindFirstNative treats as a name that is not found.
std::string NameOf(const std::string& native) {
    size_t slash = native.find_last_of('/');
    return slash == std::string::npos ? native : native.substr(slash + 1);
}

// Windows tells a missing name in an existing folder (ERROR_FILE_NOT_FOUND) from a missing folder
// on the way (ERROR_PATH_NOT_FOUND).
DWORD MissingError(const std::string& native) {
    struct stat parent {};
    // stat follows links, so a parent that is a link to a folder also counts as an existing
    // folder.
    if (stat(ParentOf(native).c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)) {
        return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_PATH_NOT_FOUND;
}

DWORD PathError(int error, const std::string& native) {
    // Only ENOENT needs the file-or-folder distinction; other errno values map directly.
    return error == ENOENT ? MissingError(native) : ErrorFromErrno(error);
}

// The path without trailing separators (the root stays "/"); trailing reports whether there were any.
std::string WithoutTrailingSeparators(const std::string& native, bool& trailing) {
    std::string path = native;
    trailing = false;
    // "/a/b//" becomes "/a/b" with trailing true. "//" stops at "/", because the size must stay
    // above 1.
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
        trailing = true;
    }
    return path;
}

FILETIME ToFileTime(const struct statx_timestamp& time) {
    int64_t seconds = time.tv_sec + kSecondsFrom1601To1970;
    // Ticks are 100-ns units, so tv_sec 0 gives 11644473600 * 10^7 = 116444736000000000. Times
    // before the FILETIME epoch clamp to 0.
    uint64_t ticks = seconds < 0 ? 0 : static_cast<uint64_t>(seconds) * 10000000ULL + time.tv_nsec / 100;
    // Split into the low and high 32-bit halves that FILETIME stores.
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFULL), static_cast<DWORD>(ticks >> 32)};
}

// What the functions below know of one entry, never looking through a link at its end.
struct EntryInfo {
    struct statx st {};
    bool isLink = false;
    bool isFolder = false;  // a real folder, not a link to one
    DWORD attributes = 0;
};

bool QueryEntry(int dirFd, const char* path, EntryInfo& info, int& error) {
    // STATX_BTIME is asked for so that creation time can come from birth time where the file
    // system keeps it.
    unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    // AT_SYMLINK_NOFOLLOW examines a link itself, and AT_NO_AUTOMOUNT keeps the look from mounting
    // an automount point.
    if (statx(dirFd, path, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &info.st) != 0) {
        error = errno;
        return false;
    }
    info.isLink = S_ISLNK(info.st.stx_mode);
    info.isFolder = S_ISDIR(info.st.stx_mode);
    if (info.isLink) {
        struct statx target {};
        // This second statx follows the link only to learn whether it ends at a folder; a dangling
        // link counts as a link to a file.
        bool toFolder =
            statx(dirFd, path, AT_NO_AUTOMOUNT, STATX_TYPE, &target) == 0 && S_ISDIR(target.stx_mode);
        info.attributes = FILE_ATTRIBUTE_REPARSE_POINT | (toFolder ? FILE_ATTRIBUTE_DIRECTORY : 0);
    } else if (info.isFolder) {
        info.attributes = FILE_ATTRIBUTE_DIRECTORY;
    } else if ((info.st.stx_mode & 0222) == 0) {
        info.attributes = FILE_ATTRIBUTE_READONLY;
    } else {
        info.attributes = FILE_ATTRIBUTE_NORMAL;
    }
    return true;
}

// Sets the last error when the entry cannot be examined.
bool QueryPath(const std::string& native, EntryInfo& info) {
    // An empty path is refused before any system call.
    if (native.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    int error = 0;
    if (!QueryEntry(AT_FDCWD, native.c_str(), info, error)) {
        SetLastError(PathError(error, native));
        return false;
    }
    return true;
}

// An entry named by a path that may end in separators.
struct NamedEntry {
    std::string path;       // without the trailing separators
    bool trailing = false;  // whether the path had any
    EntryInfo info;
};

// Sets the last error when the entry cannot be examined.
bool QueryNamedEntry(const std::string& native, NamedEntry& entry) {
    entry.path = WithoutTrailingSeparators(native, entry.trailing);
    return QueryPath(entry.path, entry.info);
}

// What the attribute functions report: a path ending in a separator must name a folder (or a link
// to one). Sets the last error on failure.
bool QueryAttributes(const std::string& native, EntryInfo& info) {
    NamedEntry entry;
    if (!QueryNamedEntry(native, entry)) {
        return false;
    }
    // "file.txt/" names a file, so it gives ERROR_INVALID_NAME even though the file exists.
    if (entry.trailing && !(entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    info = entry.info;
    return true;
}

// The two ends of a copy or a move.
struct CopyEnds {
    EntryInfo source;
    bool targetExists = false;  // something already has the target's name
    EntryInfo target;           // when it does
};

// Sets the last error when the source cannot be examined or the target has no name.
bool QueryEnds(const std::string& from, const std::string& to, CopyEnds& ends) {
    if (!QueryPath(from, ends.source)) {
        return false;
    }
    if (to.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    int error = 0;
    // A failed look at the target, for any reason, counts as no target; the later copy or rename
    // reports its own errors.
    ends.targetExists = QueryEntry(AT_FDCWD, to.c_str(), ends.target, error);
    return true;
}

uint64_t ReportedSize(const EntryInfo& info) {
    // Links and folders report size 0, whatever statx gives for them.
    return (info.isLink || info.isFolder) ? 0 : info.st.stx_size;
}

void FillTimesAndSize(const EntryInfo& info, FILETIME& creation, FILETIME& access, FILETIME& write,
                      DWORD& sizeHigh, DWORD& sizeLow) {
    // Creation time falls back to ctime, the last status change, when the file system reports no
    // birth time.
    creation = ToFileTime((info.st.stx_mask & STATX_BTIME) ? info.st.stx_btime : info.st.stx_ctime);
    access = ToFileTime(info.st.stx_atime);
    write = ToFileTime(info.st.stx_mtime);
    uint64_t size = ReportedSize(info);
    sizeHigh = static_cast<DWORD>(size >> 32);
    sizeLow = static_cast<DWORD>(size & 0xFFFFFFFFULL);
}

std::wstring AnsiPath(LPCSTR path) {
    return winapi::FromNativePath(winapi::ToNativePathA(path));
}

// A caller's path, wide or narrow (in the ANSI code page), as a native path.
std::string NativePath(LPCWSTR path) {
    return winapi::ToNativePath(path);
}

std::string NativePath(LPCSTR path) {
    return winapi::ToNativePathA(path);
}

// ---- copying ----

using winapi::posix::FileDescriptor;

// Copies the bytes of source to target; errno tells on failure.
bool CopyBytes(int source, int target) {
    std::vector<char> buffer(kCopyChunk);
    for (;;) {
        // read may return fewer bytes than asked for; each piece is written in full before the
        // next read.
        ssize_t got = read(source, buffer.data(), buffer.size());
        if (got < 0) {
            // Interrupted reads are retried; any other error leaves errno set for the caller.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteAll(target, buffer.data(), static_cast<size_t>(got))) {
            return false;
        }
    }
}

// Fills the open target from the source and gives it the source's permissions and times.
bool FillTarget(int source, const struct stat& sourceStat, FileDescriptor& target) {
    if (!CopyBytes(source, target.Get())) {
        return false;
    }
    // Only the 0777 permission bits are copied, so set-id and sticky bits are left off.
    if (fchmod(target.Get(), sourceStat.st_mode & 0777) != 0) {
        return false;
    }
    // Times are set after the bytes, since writing would change the modification time again.
    struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
    if (futimens(target.Get(), times) != 0) {
        return false;
    }
    // Close is checked because a delayed write error may show only there.
    return target.Close() == 0;
}

BOOL CopyRegularFile(const std::string& from, const std::string& to, bool failIfExists) {
    struct stat sourceStat {};
    if (stat(from.c_str(), &sourceStat) != 0) {
        return Fail(PathError(errno, from));
    }
    // Opening a pipe or a device could block or never end; Windows copies files only.
    if (!S_ISREG(sourceStat.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // O_NONBLOCK keeps the open from waiting if the name now names a FIFO or device. The fstat
    // below repeats the regular-file test on what was actually opened.
    FileDescriptor source(open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (source.Get() < 0) {
        return Fail(PathError(errno, from));
    }
    if (fstat(source.Get(), &sourceStat) != 0 || !S_ISREG(sourceStat.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    // Clears O_NONBLOCK, so the copy's reads block normally.
    fcntl(source.Get(), F_SETFL, 0);

    if (failIfExists) {
        // O_EXCL refuses any existing name, a link included, in one step.
        FileDescriptor target(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (target.Get() < 0) {
            return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : PathError(errno, to));
        }
        if (!FillTarget(source.Get(), sourceStat, target)) {
            int error = errno;
            // A partly written copy is removed, so a failed copy leaves no target behind.
            unlink(to.c_str());
            return Fail(ErrorFromErrno(error));
        }
        return TRUE;
    }

    // The temporary lies in the target's folder, so the rename stays on one file system and
    // replaces the target in one step. A reader sees the old file or the full new one, never a
    // partial one. mkostemp fills in the XXXXXX and creates the file as 0600 until FillTarget sets
    // the source's mode.
    std::string temporary = ParentOf(to) + "/.vesk-copy-XXXXXX";
    FileDescriptor target(mkostemp(temporary.data(), O_CLOEXEC));
    if (target.Get() < 0) {
        return Fail(PathError(errno, to));
    }
    // On failure the temporary is removed and any existing target stays as it was.
    if (!FillTarget(source.Get(), sourceStat, target) || rename(temporary.c_str(), to.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return Fail(ErrorFromErrno(error));
    }
    return TRUE;
}

BOOL CopyLink(const std::string& from, const std::string& to, bool failIfExists) {
    std::vector<char> buffer(256);
    ssize_t length = 0;
    for (;;) {
        // readlink does not report truncation: a result that fills the buffer may have been cut,
        // so the buffer doubles (256, 512, ...) until the text fits with room to spare.
        length = readlink(from.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            return Fail(PathError(errno, from));
        }
        if (static_cast<size_t>(length) < buffer.size()) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    std::string target(buffer.data(), static_cast<size_t>(length));
    if (failIfExists) {
        // symlink never replaces an existing name, so it enforces failIfExists by itself.
        if (symlink(target.c_str(), to.c_str()) != 0) {
            return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : PathError(errno, to));
        }
        return TRUE;
    }
    std::string temporary;
    for (int attempt = 0;; ++attempt) {
        // symlink has no form that picks a free name, so random names are tried until one is free,
        // up to 102 attempts.
        temporary = ParentOf(to) + "/.vesk-link-" + RandomSuffix();
        if (symlink(target.c_str(), temporary.c_str()) == 0) {
            break;
        }
        if (errno != EEXIST || attempt > 100) {
            return Fail(PathError(errno, to));
        }
    }
    // rename replaces an existing file or link at the target in one step.
    if (rename(temporary.c_str(), to.c_str()) != 0) {
        int error = errno;
        unlink(temporary.c_str());
        return Fail(ErrorFromErrno(error));
    }
    return TRUE;
}

BOOL CopyNative(const std::string& from, const std::string& to, DWORD flags) {
    bool failIfExists = (flags & COPY_FILE_FAIL_IF_EXISTS) != 0;
    CopyEnds ends;
    if (!QueryEnds(from, to, ends)) {
        return FALSE;
    }
    if (ends.targetExists) {
        // A target that is a folder, or a link to one, is never replaced, whatever the flags.
        if (ends.target.attributes & FILE_ATTRIBUTE_DIRECTORY) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // This early check answers ERROR_FILE_EXISTS at once; the O_EXCL open or symlink call
        // still refuses a name that appears in the meantime.
        if (failIfExists) {
            return Fail(ERROR_FILE_EXISTS);
        }
    }
    // Without COPY_FILE_COPY_SYMLINK a link is followed, and its target's bytes are copied.
    if (ends.source.isLink && (flags & COPY_FILE_COPY_SYMLINK)) {
        return CopyLink(from, to, failIfExists);
    }
    // Folders cannot be copied, and neither can links to folders unless they are copied as links.
    if (ends.source.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return CopyRegularFile(from, to, failIfExists);
}

// ---- the functions on native paths ----

BOOL CreateDirectoryNative(const std::string& native) {
    if (native.empty()) {
        return Fail(ERROR_PATH_NOT_FOUND);
    }
    // The 0777 mode is reduced by the process umask.
    if (mkdir(native.c_str(), 0777) != 0) {
        // ENOENT here means a missing parent, so it always gives ERROR_PATH_NOT_FOUND.
        return Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    }
    return TRUE;
}

BOOL DeleteFileNative(const std::string& native) {
    NamedEntry entry;
    if (!QueryNamedEntry(native, entry)) {
        return FALSE;
    }
    // The folder test comes first, so "dir/" gives ERROR_ACCESS_DENIED, and only a non-folder with
    // a trailing separator gives ERROR_INVALID_NAME. A link to a folder also counts as a folder
    // here.
    if (entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (entry.trailing) {
        return Fail(ERROR_INVALID_NAME);
    }
    if (unlink(entry.path.c_str()) != 0) {
        return Fail(PathError(errno, entry.path));
    }
    return TRUE;
}

BOOL MoveNative(const std::string& fromNative, const std::string& toNative, DWORD flags) {
    bool trailing = false;
    std::string from = WithoutTrailingSeparators(fromNative, trailing);
    std::string to = WithoutTrailingSeparators(toNative, trailing);
    bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
    CopyEnds ends;
    if (!QueryEnds(from, to, ends)) {
        return FALSE;
    }
    if (ends.targetExists) {
        // Without MOVEFILE_REPLACE_EXISTING, any existing target refuses the move.
        if (!replace) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        // Replacing works only between non-folders; a link to a folder is not isFolder and can be
        // replaced.
        if (ends.target.isFolder || ends.source.isFolder) {
            return Fail(ERROR_ACCESS_DENIED);
        }
    }

    int result = 0;
    if (replace) {
        result = rename(from.c_str(), to.c_str());
    } else {
        // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the
        // rename.
        result = renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system that cannot refuse atomically; the check above has to do.
            result = rename(from.c_str(), to.c_str());
        }
    }
    if (result == 0) {
        return TRUE;
    }
    // EXDEV means the two paths lie on different file systems, where rename cannot work.
    if (errno != EXDEV) {
        return Fail(errno == ENOENT ? MissingError(to) : ErrorFromErrno(errno));
    }
    // A real folder is never copied across file systems.
    if (!(flags & MOVEFILE_COPY_ALLOWED) || ends.source.isFolder) {
        return Fail(ERROR_NOT_SAME_DEVICE);
    }
    // The copy keeps links as links and refuses an existing target unless the move replaces.
    if (!CopyNative(from, to, COPY_FILE_COPY_SYMLINK | (replace ? 0 : COPY_FILE_FAIL_IF_EXISTS))) {
        return FALSE;
    }
    if (unlink(from.c_str()) != 0) {
        // The copy stays; the source is still there too, so nothing is lost, but the move did not happen.
        return Fail(ErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetAttributesNative(const std::string& native) {
    EntryInfo info;
    return QueryAttributes(native, info) ? info.attributes : INVALID_FILE_ATTRIBUTES;
}

// ---- listing ----

struct FindState {
    // entries holds the whole listing; next is the index of the entry FindNextFileW hands out.
    std::vector<WIN32_FIND_DATAW> entries;
    size_t next = 0;
};

// Open listings by handle, so that a handle that is not (or no longer) one is refused.
std::mutex g_findMutex;
std::unordered_map<HANDLE, std::unique_ptr<FindState>>& FindStates() {
    // A function-local static is built on first use, so its construction order among other globals
    // does not matter.
    static std::unordered_map<HANDLE, std::unique_ptr<FindState>> states;
    return states;
}

wchar_t Fold(wchar_t c) {
    return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
}

// Example: "*.TXT" against "a.txt". The star records n = 0; '.' fails on 'a', so the name resumes
// at 1, where ".txt" matches case-folded.
bool MatchWildcards(const std::wstring& pattern, const std::wstring& name) {
    size_t p = 0;
    size_t n = 0;
    size_t star = std::wstring::npos;
    size_t resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == L'?' || Fold(pattern[p]) == Fold(name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == L'*') {
            star = p++;
            resume = n;
        } else if (star != std::wstring::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty rest.
    while (p < pattern.size() && pattern[p] == L'*') {
        ++p;
    }
    return p == pattern.size();
}

// Windows lets "name.*" match "name" as well, which is what makes "*.*" match every name.
bool MatchesPattern(const std::wstring& pattern, const std::wstring& name) {
    if (MatchWildcards(pattern, name)) {
        return true;
    }
    size_t size = pattern.size();
    // Example: "*.*" against "README". MatchWildcards fails for lack of a dot, then "*" alone is
    // tried and matches.
    return size >= 2 && pattern[size - 2] == L'.' && pattern[size - 1] == L'*' &&
           name.find(L'.') == std::wstring::npos && MatchWildcards(pattern.substr(0, size - 2), name);
}

WIN32_FIND_DATAW MakeFindData(const std::wstring& name, const EntryInfo& info) {
    WIN32_FIND_DATAW data{};
    data.dwFileAttributes = info.attributes;
    FillTimesAndSize(info, data.ftCreationTime, data.ftLastAccessTime, data.ftLastWriteTime,
                     data.nFileSizeHigh, data.nFileSizeLow);
    // cFileName holds MAX_PATH characters, so a longer name is cut to MAX_PATH - 1 characters plus
    // the NUL.
    size_t length = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), data.cFileName);
    data.cFileName[length] = L'\0';
    return data;
}

bool ReadFolder(const std::string& folder, const std::wstring& pattern,
                std::vector<WIN32_FIND_DATAW>& entries) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        int error = errno;
        SetLastError(error == ENOENT || error == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
        return false;
    }
    // Closes the folder on every return path.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    std::vector<std::pair<std::wstring, WIN32_FIND_DATAW>> found;
    // readdir signals both the end and an error by returning null, so errno is cleared before each
    // call to tell them apart.
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::wstring name = winapi::FromNativePath(entry->d_name);
        EntryInfo info;
        int error = 0;
        // An entry that vanished between the listing and the look is simply not reported.
        if (MatchesPattern(pattern, name) && QueryEntry(dirfd(dir), entry->d_name, info, error)) {
            found.emplace_back(name, MakeFindData(name, info));
        }
        errno = 0;
    }
    if (errno != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    // Sorted by wide code unit, so "B" comes before "a". "." and ".." are included whenever the
    // pattern matches them, as "*" does.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& item : found) {
        entries.push_back(item.second);
    }
    return true;
}

// Runs `native` on the native form of a caller's path; a null path is ERROR_INVALID_PARAMETER.
template <typename Result, typename Char, typename Native>
Result OnPath(const Char* path, Result failure, Native native) {
    // Serves both the W and the A functions: the NativePath overload chosen by Char picks the wide
    // or ANSI conversion.
    return Guarded<Result>(failure, [&] {
        if (path == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return failure;
        }
        return native(NativePath(path));
    });
}

// The copy functions' common part; null paths are ERROR_INVALID_PARAMETER.
template <typename Char>
BOOL CopyPaths(const Char* existingFileName, const Char* newFileName, DWORD flags) {
    // Both names are needed; a null one fails before any conversion.
    if (existingFileName == nullptr || newFileName == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return CopyNative(NativePath(existingFileName), NativePath(newFileName), flags);
}

HANDLE FindFirstNative(const std::string& native, LPWIN32_FIND_DATAW findData) {
    if (native.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string name = NameOf(native);
    std::string folder = ParentOf(native);
    // A path ending in '/' leaves no name to look for.
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto state = std::make_unique<FindState>();
    // Without wildcards the path is examined directly, giving one entry without reading the
    // folder.
    if (name.find_first_of("*?") == std::string::npos) {
        EntryInfo info;
        if (!QueryPath(native, info)) {
            return INVALID_HANDLE_VALUE;
        }
        state->entries.push_back(MakeFindData(winapi::FromNativePath(name), info));
    } else if (!ReadFolder(folder, winapi::FromNativePath(name), state->entries)) {
        return INVALID_HANDLE_VALUE;
    }
    // A wildcard that matches nothing fails here rather than returning a handle to an empty
    // listing.
    if (state->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *findData = state->entries[0];
    state->next = 1;
    // The state's heap address serves as the handle and is distinct for each live listing.
    HANDLE handle = state.get();
    std::lock_guard<std::mutex> lock(g_findMutex);
    // From here the map owns the state until FindClose.
    FindStates().emplace(handle, std::move(state));
    return handle;
}

}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    return Guarded<DWORD>(0, [&]() -> DWORD {
        // Only the null module, the program itself, is known.
        if (module != nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (fileName == nullptr || size == 0) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::wstring path = winapi::ProgramPath();
        if (path.empty()) {
            SetLastError(ERROR_GEN_FAILURE);
            return 0;
        }
        // Example: for a 10-character path, size 5 copies 4 characters and the NUL, returns 5 and
        // sets ERROR_INSUFFICIENT_BUFFER; size 11 returns 10.
        if (path.size() < size) {
            std::copy(path.begin(), path.end(), fileName);
            fileName[path.size()] = L'\0';
            return static_cast<DWORD>(path.size());
        }
        std::copy(path.begin(), path.begin() + (size - 1), fileName);
        fileName[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    });
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES) {
    return OnPath<BOOL>(pathName, FALSE, CreateDirectoryNative);
}

BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES) {
    return OnPath<BOOL>(pathName, FALSE, CreateDirectoryNative);
}

BOOL RemoveDirectoryW(LPCWSTR pathName) {
    return OnPath<BOOL>(pathName, FALSE, [](const std::string& native) {
        NamedEntry entry;
        if (!QueryNamedEntry(native, entry)) {
            return FALSE;
        }
        if (!(entry.info.attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            return Fail(ERROR_DIRECTORY);
        }
        // A link to a folder is removed as a link, so rmdir never reaches the folder it points at.
        int result = entry.info.isLink ? unlink(entry.path.c_str()) : rmdir(entry.path.c_str());
        if (result != 0) {
            // A non-empty folder comes back as ENOTEMPTY or EEXIST; both map to
            // ERROR_DIR_NOT_EMPTY.
            return Fail(errno == EEXIST || errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY
                                                              : PathError(errno, entry.path));
        }
        return TRUE;
    });
}

BOOL DeleteFileW(LPCWSTR fileName) {
    return OnPath<BOOL>(fileName, FALSE, DeleteFileNative);
}

BOOL DeleteFileA(LPCSTR fileName) {
    return OnPath<BOOL>(fileName, FALSE, DeleteFileNative);
}

BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists) {
    // The W copy goes through CopyFileExW, while the A form calls CopyPaths directly with narrow
    // paths.
    return CopyFileExW(existingFileName, newFileName, nullptr, nullptr, nullptr,
                       failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists) {
    return Guarded<BOOL>(FALSE, [&] {
        return CopyPaths(existingFileName, newFileName, failIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
    });
}

BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPVOID progressRoutine, LPVOID, LPBOOL,
                 DWORD copyFlags) {
    return Guarded<BOOL>(FALSE, [&] {
        // Progress callbacks are never run, so a call that passes one is refused rather than
        // silently ignored.
        return progressRoutine != nullptr ? Fail(ERROR_INVALID_PARAMETER)
                                          : CopyPaths(existingFileName, newFileName, copyFlags);
    });
}

BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags) {
    return Guarded<BOOL>(FALSE, [&] {
        if (existingFileName == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        // Nothing here can carry out a rename at the next start of the system.
        if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        // A null new name is meaningful only with MOVEFILE_DELAY_UNTIL_REBOOT, where Windows
        // deletes at restart. Testing the flag first makes that case ERROR_ACCESS_DENIED as well.
        if (newFileName == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        return MoveNative(winapi::ToNativePath(existingFileName), winapi::ToNativePath(newFileName), flags);
    });
}

BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags) {
    return Guarded<BOOL>(FALSE, [&] {
        if (existingFileName == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        // ANSI names are turned into wide native-form names, so MoveFileExW applies the same
        // checks in the same order.
        std::wstring from = AnsiPath(existingFileName);
        if (newFileName == nullptr) {
            return MoveFileExW(from.c_str(), nullptr, flags);
        }
        return MoveFileExW(from.c_str(), AnsiPath(newFileName).c_str(), flags);
    });
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
    return OnPath<DWORD>(fileName, INVALID_FILE_ATTRIBUTES, GetAttributesNative);
}

DWORD GetFileAttributesA(LPCSTR fileName) {
    return OnPath<DWORD>(fileName, INVALID_FILE_ATTRIBUTES, GetAttributesNative);
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes) {
    return OnPath<BOOL>(fileName, FALSE, [fileAttributes](const std::string& native) {
        NamedEntry entry;
        if (!QueryNamedEntry(native, entry)) {
            return FALSE;
        }
        // chmod would change the file the link points at, which may lie anywhere.
        if (entry.info.isLink) {
            return TRUE;
        }
        mode_t mode = entry.info.st.stx_mode & 07777;
        // Setting read-only clears every write bit, while clearing it adds only the owner's: 0644
        // becomes 0444, and 0444 becomes 0644.
        mode_t wanted = (fileAttributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~static_cast<mode_t>(0222))
                                                                   : (mode | S_IWUSR);
        // chmod runs only when the mode actually changes.
        if (wanted != mode && chmod(entry.path.c_str(), wanted) != 0) {
            return Fail(PathError(errno, entry.path));
        }
        return TRUE;
    });
}

BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel, LPVOID fileInformation) {
    return Guarded<BOOL>(FALSE, [&] {
        // Only GetFileExInfoStandard is served, whose data is a WIN32_FILE_ATTRIBUTE_DATA.
        if (fileName == nullptr || fileInformation == nullptr || infoLevel != GetFileExInfoStandard) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        EntryInfo info;
        if (!QueryAttributes(winapi::ToNativePath(fileName), info)) {
            return FALSE;
        }
        auto* data = static_cast<LPWIN32_FILE_ATTRIBUTE_DATA>(fileInformation);
        data->dwFileAttributes = info.attributes;
        FillTimesAndSize(info, data->ftCreationTime, data->ftLastAccessTime, data->ftLastWriteTime,
                         data->nFileSizeHigh, data->nFileSizeLow);
        return TRUE;
    });
}

HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData) {
    return Guarded<HANDLE>(INVALID_HANDLE_VALUE, [&] {
        if (fileName == nullptr || findFileData == nullptr) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        return FindFirstNative(winapi::ToNativePath(fileName), findFileData);
    });
}

BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData) {
    return Guarded<BOOL>(FALSE, [&] {
        FindState* state = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_findMutex);
            auto found = FindStates().find(findFile);
            if (found != FindStates().end()) {
                state = found->second.get();
            }
        }
        // A handle not in the map, including one already closed, gives ERROR_INVALID_HANDLE.
        if (state == nullptr) {
            return Fail(ERROR_INVALID_HANDLE);
        }
        if (findFileData == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (state->next >= state->entries.size()) {
            return Fail(ERROR_NO_MORE_FILES);
        }
        *findFileData = state->entries[state->next++];
        return TRUE;
    });
}

BOOL FindClose(HANDLE findFile) {
    return Guarded<BOOL>(FALSE, [&] {
        std::unique_ptr<FindState> state;
        {
            std::lock_guard<std::mutex> lock(g_findMutex);
            auto found = FindStates().find(findFile);
            if (found == FindStates().end()) {
                return Fail(ERROR_INVALID_HANDLE);
            }
            // The state is moved out of the map, so it is freed after the lock is released.
            state = std::move(found->second);
            FindStates().erase(found);
        }
        return TRUE;
    });
}

// --- Free space of a volume ---------------------------------------------------------------------
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                         PULARGE_INTEGER totalNumberOfBytes, PULARGE_INTEGER totalNumberOfFreeBytes) {
    return Guarded<BOOL>(FALSE, [&] {
        // A null directory means the current folder.
        const std::string native = directoryName ? NativePath(directoryName) : std::string(".");
        struct statvfs volume {};
        if (::statvfs(native.empty() ? "." : native.c_str(), &volume) != 0) {
            return Fail(PathError(errno, native));
        }
        // statvfs counts blocks in f_frsize units; f_bsize is the fallback when that is 0.
        const ULONGLONG unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
        if (freeBytesAvailableToCaller) {
            // f_bavail counts blocks free to unprivileged callers, f_bfree all free blocks. For
            // example, 1000 blocks of 4096 bytes give 4096000.
            freeBytesAvailableToCaller->QuadPart = static_cast<ULONGLONG>(volume.f_bavail) * unit;
        }
        if (totalNumberOfBytes) {
            totalNumberOfBytes->QuadPart = static_cast<ULONGLONG>(volume.f_blocks) * unit;
        }
        if (totalNumberOfFreeBytes) {
            totalNumberOfFreeBytes->QuadPart = static_cast<ULONGLONG>(volume.f_bfree) * unit;
        }
        return TRUE;
    });
}
