/*
 * Wraps file, folder and shell operations as C-style functions over wide Windows-style paths,
 * calling the Win32 functions that platform/winapi provides and, for stat, reading and deletion,
 * POSIX calls on the native path that winapi::ToNativePath gives. Most exported functions answer a
 * null argument with 0, false or an empty output, and run their work inside Guarded or GuardedVoid
 * so no exception escapes. The copy and move walks go through ForEachEntry, replace links in the
 * target instead of following them, and skip the destination folder by device and inode when it
 * lies inside the source. Recursive deletion walks by open folder handles, and shortcuts are
 * written as .desktop files.
 */
#include "utilitylib/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/Logger.h"

namespace {

// The size GetIEQuickLaunchPath assumes for its caller's buffer.
constexpr size_t kShellPathChars = MAX_PATH;

// Exported functions never let an exception out; the only one the work below can meet is a
// failed allocation.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

template <typename Body>
void GuardedVoid(Body&& body) {
    try {
        body();
    } catch (...) {
    }
}

bool IsSeparator(wchar_t c) {
    return winapi::IsPathSeparator(c);
}

size_t LastSeparator(const std::wstring& path) {
    // Either slash kind counts; npos when the path has none.
    return path.find_last_of(L"\\/");
}

// folder\name, without doubling a separator the folder already ends with.
std::wstring Join(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder;
    // An empty folder still gets a separator: Join(L"", L"a") gives L"\\a", while Join(L"C:\\x/",
    // L"f") gives L"C:\\x/f".
    if (path.empty() || !IsSeparator(path.back())) {
        path.push_back(L'\\');
    }
    path += name;
    return path;
}

// Every listing returns these pseudo-entries; the walks skip them so they never enter the folder
// itself or its parent again.
bool IsDots(const wchar_t* name) {
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

// Any entry flagged as a reparse point is treated as a link.
bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
bool IsFolder(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Calls visit for every entry of the folder except "." and ".."; visit returns false to stop.
// false when the folder cannot be listed.
template <typename Visit>
bool ForEachEntry(const std::wstring& folder, Visit&& visit) {
    WIN32_FIND_DATAW data{};
    // The pattern "*.*" matches every entry; the find handle is closed whatever visit returns, and
    // true means only that the folder was listed, even when visit stopped early.
    HANDLE find = ::FindFirstFileW(Join(folder, L"*.*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        return false;
    }
    do {
        if (!IsDots(data.cFileName) && !visit(data)) {
            break;
        }
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
    return true;
}

// Room is needed for the text and its NUL: with capacity 4, "abc" fits, while "abcd" leaves an
// empty string and false.
bool CopyOut(const std::wstring& text, wchar_t* out, size_t capacity) {
    if (text.size() >= capacity) {
        out[0] = L'\0';
        return false;
    }
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return true;
}

std::wstring MainProgramPath() {
    std::wstring buffer(FileOps::kPathBufferChars, L'\0');
    for (;;) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::wstring();
        }
        // A length equal to the buffer size means the name was cut off, so the buffer doubles and
        // the call repeats; a length of 0 gives an empty string.
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// What the C runtime's stat tells on Windows: it looks through links.
bool StatFile(const wchar_t* path, struct statx& info) {
    if (path == nullptr) {
        return false;
    }
    std::string native = winapi::ToNativePath(path);
    // Birth time is asked for too, and callers check stx_mask before using it; a path that maps to
    // an empty native path counts as a failure.
    return !native.empty() &&
           statx(AT_FDCWD, native.c_str(), AT_NO_AUTOMOUNT, STATX_BASIC_STATS | STATX_BTIME, &info) == 0;
}

// Identity of a folder, to recognise the copy's target inside its source whatever path spells it.
struct FolderId {
    // Stays false when the folder could not be statted, and an invalid id equals nothing, so a
    // target that does not exist yet is never skipped.
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId& other) const {
        return valid && other.valid && device == other.device && inode == other.inode;
    }
};

FolderId IdOf(const std::wstring& folder) {
    FolderId id;
    struct stat info {};
    std::string native = winapi::ToNativePath(folder);
    // stat follows links, so a link to the target folder gets the target's identity; anything that
    // is not a folder gives an invalid id.
    if (!native.empty() && stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        id.valid = true;
        id.device = info.st_dev;
        id.inode = info.st_ino;
    }
    return id;
}

bool EqualNoCase(const std::wstring& a, const std::wstring& b) {
    // Lowers each character with towlower, so letters outside ASCII compare according to the
    // current C locale.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

bool RemoveLink(const std::wstring& path, DWORD attributes) {
    // A link flagged as a folder is removed as a folder and any other link as a file; what it
    // points to is left alone.
    return IsFolder(attributes) ? ::RemoveDirectoryW(path.c_str()) != FALSE
                                : ::DeleteFileW(path.c_str()) != FALSE;
}

// Works depth first, so emptied subfolders go before `folder` itself, and RemoveDirectoryW leaves
// any folder that still holds something. Links are neither entered nor removed, and failures are
// ignored.
void PruneEmptyFolders(const std::wstring& folder) {
    DWORD attributes = ::GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsFolder(attributes) || IsLink(attributes)) {
        return;
    }
    bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        if (IsFolder(data.dwFileAttributes) && !IsLink(data.dwFileAttributes)) {
            PruneEmptyFolders(Join(folder, data.cFileName));
        }
        return true;
    });
    // Only a folder that could be listed is removed; one that could not be looked into stays.
    if (listed) {
        ::RemoveDirectoryW(folder.c_str());
    }
}

// A link in the target is replaced, never followed: what it leads to lies outside the tree being
// written. True when no link is left at the path.
bool RemoveLinkInTarget(const std::wstring& destination) {
    const DWORD attributes = ::GetFileAttributesW(destination.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || !IsLink(attributes) ||
           RemoveLink(destination, attributes);
}

// The target folder of a source folder: an existing real folder, or one made in place of a link.
bool MakeTargetFolder(const std::wstring& destination) {
    // An existing real folder is reused as it is, so its contents are merged with what is copied
    // or moved in.
    if (!RemoveLinkInTarget(destination)) {
        return false;
    }
    return FileOps::DirExist(destination.c_str()) || ::CreateDirectoryW(destination.c_str(), nullptr);
}

// True only when `from` could be listed and every entry was copied; a failing entry stops the walk
// because its false is handed back to ForEachEntry. `target` is the identity of the destination
// root.
bool CopyTree(const std::wstring& from, const std::wstring& to, int overwrite, const FolderId& target) {
    bool ok = true;
    bool listed = ForEachEntry(from, [&](const WIN32_FIND_DATAW& data) {
        std::wstring source = Join(from, data.cFileName);
        std::wstring destination = Join(to, data.cFileName);
        if (IsLink(data.dwFileAttributes)) {
            // Links are copied as links; without overwrite an existing destination makes the copy
            // fail.
            DWORD flags = COPY_FILE_COPY_SYMLINK | (overwrite ? 0 : COPY_FILE_FAIL_IF_EXISTS);
            ok =
                (!overwrite || RemoveLinkInTarget(destination)) &&
                ::CopyFileExW(source.c_str(), destination.c_str(), nullptr, nullptr, nullptr, flags) != FALSE;
        } else if (IsFolder(data.dwFileAttributes)) {
            // The destination root lies inside the source, so copying it would copy the copy
            // again; copying C:\a into C:\a\b skips C:\a\b.
            if (IdOf(source) == target) {
                return true;
            }
            ok = MakeTargetFolder(destination) && CopyTree(source, destination, overwrite, target);
        } else {
            ok = (!overwrite || RemoveLinkInTarget(destination)) &&
                 ::CopyFileW(source.c_str(), destination.c_str(), overwrite ? FALSE : TRUE) != FALSE;
        }
        return ok;
    });
    return listed && ok;
}

// Moves each entry of `from` into `to`, merging into folders already there and replacing files and
// links. Failures are ignored and the walk goes on; source folders stay behind after their entries
// have moved.
void MoveTree(const std::wstring& from, const std::wstring& to, const FolderId& target) {
    ForEachEntry(from, [&](const WIN32_FIND_DATAW& data) {
        std::wstring source = Join(from, data.cFileName);
        std::wstring destination = Join(to, data.cFileName);
        if (IsFolder(data.dwFileAttributes) && !IsLink(data.dwFileAttributes)) {
            // The same skip as in CopyTree, so a destination inside the source is not moved into
            // itself.
            if (IdOf(source) == target) {
                return true;
            }
            if (MakeTargetFolder(destination)) {
                MoveTree(source, destination, target);
            }
        } else if (RemoveLinkInTarget(destination)) {
            ::MoveFileExW(source.c_str(), destination.c_str(),
                          MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
        }
        return true;
    });
}

// Adds only the low 32 bits of each file's size, and the unsigned total wraps modulo 2^32. Links
// are neither counted nor entered. A folder that cannot be listed counts as 1, so each unlisted
// subfolder adds 1 to the total.
unsigned int DirectorySize(const std::wstring& folder) {
    unsigned int total = 0;
    bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
        if (IsLink(data.dwFileAttributes)) {
            return true;
        }
        if (IsFolder(data.dwFileAttributes)) {
            total += DirectorySize(Join(folder, data.cFileName));
        } else {
            total += data.nFileSizeLow;
        }
        return true;
    });
    return listed ? total : 1u;
}

// `path` must hold MAX_PATH characters; it is emptied first so it holds no stale text when 0 comes
// back. The item list is freed whether or not a path was found.
int GetSpecialFolder(int csidl, wchar_t* path) {
    if (path == nullptr) {
        return 0;
    }
    path[0] = L'\0';
    LPITEMIDLIST pidl = nullptr;
    if (FAILED(SHGetSpecialFolderLocation(nullptr, csidl, &pidl))) {
        return 0;
    }
    BOOL found = SHGetPathFromIDListW(pidl, path);
    ILFree(pidl);
    return found ? 1 : 0;
}

}  // namespace

namespace FileOps {

// Backslashes in `name` become kPathSeparator while `folder` is kept as given. A folder already
// ending in either slash gets no second one, and an empty folder gives just the converted name:
// JoinPath("a", "b\\c") gives a, b and c joined by kPathSeparator.
std::string JoinPath(const std::string& folder, const std::string& name) {
    std::string tail = name;
    std::replace(tail.begin(), tail.end(), '\\', kPathSeparator);
    if (folder.empty()) {
        return tail;
    }
    const char last = folder.back();
    return last == '\\' || last == '/' ? folder + tail : folder + kPathSeparator + tail;
}

// `path` must hold kPathBufferChars characters; a longer program path, or any failure, leaves it
// empty.
void GetMainProgramPath(wchar_t* path) {
    if (path == nullptr) {
        return;
    }
    path[0] = L'\0';
    GuardedVoid([&] { CopyOut(MainProgramPath(), path, kPathBufferChars); });
}

void GetMainProgramName(wchar_t* name) {
    if (name == nullptr) {
        return;
    }
    name[0] = L'\0';
    GuardedVoid([&] {
        std::wstring path = MainProgramPath();
        size_t separator = LastSeparator(path);
        CopyOut(separator == std::wstring::npos ? path : path.substr(separator + 1), name, kPathBufferChars);
    });
}

// Gives the program's folder with its trailing separator, not the process's working folder; it
// stays empty when the program path has no separator.
void GetCurrentDir(wchar_t* dir) {
    if (dir == nullptr) {
        return;
    }
    dir[0] = L'\0';
    GuardedVoid([&] {
        std::wstring path = MainProgramPath();
        size_t separator = LastSeparator(path);
        if (separator != std::wstring::npos) {
            CopyOut(path.substr(0, separator + 1), dir, kPathBufferChars);
        }
    });
}

int FileExist(const wchar_t* path) {
    if (path == nullptr) {
        return 0;
    }
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !IsFolder(attributes) ? 1 : 0;
}

int DirExist(const wchar_t* path) {
    if (path == nullptr) {
        return 0;
    }
    DWORD attributes = ::GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && IsFolder(attributes) ? 1 : 0;
}

// Creates only the last level and fails when that already exists; MakeSureDirExist builds the
// whole chain.
bool MakeDir(const wchar_t* path) {
    return path != nullptr && ::CreateDirectoryW(path, nullptr) == TRUE;
}

// Inside this namespace the name hides the system function, which is why this file reaches the
// system one as ::CreateDirectoryW.
bool CreateDirectoryW(const wchar_t* path) {
    return MakeDir(path);
}

// The path is taken as a file path, so only the folders before its last separator are made. For
// "C:\\games\\pkg\\data.bin" with C:\\games present, the levels are C:, C:\\games and
// C:\\games\\pkg; only C:\\games\\pkg is created. A name without any separator needs no folder and
// gives 1.
int MakeSureDirExist(const wchar_t* path) {
    if (path == nullptr || path[0] == L'\0') {
        return 0;
    }
    return Guarded(0, [&] {
        std::wstring copy = path;
        std::replace(copy.begin(), copy.end(), L'/', L'\\');
        size_t last = copy.find_last_of(L'\\');
        if (last == std::wstring::npos) {
            return 1;
        }
        // Each level ends before a separator; empty levels ("a\\b") and the root are not levels.
        std::wstring folder = copy.substr(0, last);
        std::vector<size_t> levels;
        for (size_t i = 1; i <= folder.size(); ++i) {
            if ((i == folder.size() || folder[i] == L'\\') && folder[i - 1] != L'\\') {
                levels.push_back(i);
            }
        }
        size_t missing = levels.size();
        // Walks back from the deepest level to the deepest one that exists; every level below it
        // is then created in order.
        while (missing > 0 && !DirExist(folder.substr(0, levels[missing - 1]).c_str())) {
            --missing;
        }
        for (size_t k = missing; k < levels.size(); ++k) {
            std::wstring level = folder.substr(0, levels[k]);
            // A folder made elsewhere between the check and the create counts as success, as long
            // as it is a folder.
            if (!::CreateDirectoryW(level.c_str(), nullptr) &&
                !(GetLastError() == ERROR_ALREADY_EXISTS && DirExist(level.c_str()))) {
                return 0;
            }
        }
        return 1;
    });
}

int RemoveFile(const wchar_t* path) {
    return path != nullptr ? ::DeleteFileW(path) : 0;
}

int DeleteFileW(const wchar_t* path) {
    return RemoveFile(path);
}

int CpFile(const wchar_t* from, const wchar_t* to, int failIfExists) {
    return from != nullptr && to != nullptr ? ::CopyFileW(from, to, failIfExists) : 0;
}

int CopyFileW(const wchar_t* from, const wchar_t* to, int failIfExists) {
    return CpFile(from, to, failIfExists);
}

int MvFile(const wchar_t* from, const wchar_t* to, int overwrite) {
    if (from == nullptr || to == nullptr) {
        return 0;
    }
    // Without overwrite, an existing non-folder at `to` refuses the move up front; otherwise
    // MoveFileExW replaces it.
    if (!overwrite && FileExist(to)) {
        return 0;
    }
    return ::MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING);
}

int MoveFileW(const wchar_t* from, const wchar_t* to, int overwrite) {
    return MvFile(from, to, overwrite);
}

// Both steps only register work for the next restart: first the deletion of whatever is at `to`,
// whose result is ignored, then the move itself, whose result is returned. A null `to` registers
// the deletion of `from`.
int MoveFileAfterReboot(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr) {
        return 0;
    }
    const DWORD flags = MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING;
    if (to != nullptr) {
        ::MoveFileExW(to, nullptr, flags);
    }
    return ::MoveFileExW(from, to, flags);
}

int DeleteFileAfterReboot(const wchar_t* path) {
    return MoveFileAfterReboot(path, nullptr);
}

// Deletes only what lies directly in `dir` and is not flagged as a folder; subfolders are not
// entered and failures are ignored.
void DeleteFiles(const wchar_t* dir) {
    if (dir == nullptr) {
        return;
    }
    GuardedVoid([&] {
        std::wstring folder = dir;
        ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
            if (!IsFolder(data.dwFileAttributes)) {
                ::DeleteFileW(Join(folder, data.cFileName).c_str());
            }
            return true;
        });
    });
}

// `extension` must include its dot: it is compared, ignoring case, with the name from its last dot
// on, so L".tmp" matches "a.TMP" but not "a.tmp.bak", and a name without a dot never matches. Only
// files directly in `dir` are deleted.
void DeleteFilesWithExtension(const wchar_t* dir, const wchar_t* extension) {
    if (dir == nullptr || extension == nullptr) {
        return;
    }
    GuardedVoid([&] {
        std::wstring folder = dir;
        std::wstring wanted = extension;
        bool listed = ForEachEntry(folder, [&](const WIN32_FIND_DATAW& data) {
            if (IsFolder(data.dwFileAttributes)) {
                return true;
            }
            std::wstring name = data.cFileName;
            size_t dot = name.find_last_of(L'.');
            if (dot == std::wstring::npos || !EqualNoCase(name.substr(dot), wanted)) {
                return true;
            }
            VESK_LOG(debug, "FileOps", "Deleting file: {}", winapi::WideToUtf8(name));
            if (!::DeleteFileW(Join(folder, data.cFileName).c_str())) {
                VESK_LOG(debug, "FileOps", "Error deleting file: {}", GetLastError());
            }
            return true;
        });
        if (!listed) {
            VESK_LOG(debug, "FileOps", "Error finding files in the folder.");
        }
    });
}

int DeleteDirectory(const wchar_t* dir, bool recursive) {
    if (dir == nullptr || dir[0] == L'\0') {
        return 0;
    }
    // Without `recursive`, only an empty folder is removed.
    if (!recursive) {
        return ::RemoveDirectoryW(dir);
    }
    // Walked by handle (openat, O_NOFOLLOW): a link swapped in during the walk is removed as itself, and
    // no path grows past what the system can name.
    return Guarded(0, [&] { return DeleteTreeWithoutFollowing(winapi::ToNativePath(dir)) ? 1 : 0; });
}

// Always true; removes each empty folder in the tree under `dir`, and `dir` itself once it is
// empty, keeping any folder that holds files.
bool DeleteDirectoryIfEmpty(const wchar_t* dir) {
    if (dir != nullptr) {
        GuardedVoid([&] { PruneEmptyFolders(dir); });
    }
    return true;
}

int CopyDirectory(const wchar_t* from, const wchar_t* to, int overwrite) {
    if (from == nullptr || to == nullptr) {
        return 0;
    }
    // The destination's identity is taken before copying so the walk can skip it when it lies
    // inside `from`; `to` itself is not created here. The result is 0 at the first failing entry,
    // and entries copied before it stay.
    return Guarded(0, [&] { return CopyTree(from, to, overwrite, IdOf(to)) ? 1 : 0; });
}

void MoveDirectory(const wchar_t* from, const wchar_t* to) {
    if (from == nullptr || to == nullptr) {
        return;
    }
    GuardedVoid([&] { MoveTree(from, to, IdOf(to)); });
}

namespace {

// Declared ahead because it and RemoveEntryAt call each other, one level per folder.
bool DeleteEntriesAt(int folder, const std::string& folderPath,
                     const std::function<void(const std::string&, int)>& onFile);

// Removes the entry `name` of the open folder `parent`. A folder is opened without following a link,
// so whatever stands there now (a link swapped in included) is what is removed.
bool RemoveEntryAt(int parent, const std::string& name, const std::string& path,
                   const std::function<void(const std::string&, int)>& onFile) {
    // With O_NOFOLLOW a link fails with ELOOP and a file fails with ENOTDIR; both are then
    // unlinked as themselves below.
    int folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder its owner cannot read or search gets owner rwx added and is opened again, but only
    // after a look that does not follow links confirms it is a real folder.
    if (folder < 0 && errno == EACCES) {
        struct stat info {};
        if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
            ::fchmodat(parent, name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0) == 0) {
            folder = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
    }
    if (folder < 0) {
        // Already gone counts as removed.
        if (errno == ENOENT) {
            return true;
        }
        if (errno != ENOTDIR && errno != ELOOP) {
            return false;
        }
        // onFile hears of each non-folder entry, with 0 on success or the errno of the failed
        // unlink; folders are not reported to it.
        const int error = ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
        if (onFile) {
            onFile(path, error);
        }
        return error == 0 || error == ENOENT;
    }
    struct stat info {};
    // Its entries can only go once it is writable.
    if (::fstat(folder, &info) == 0 && (info.st_mode & S_IRWXU) != S_IRWXU) {
        ::fchmod(folder, (info.st_mode & 07777) | S_IRWXU);
    }
    // The folder removal is tried even when some entry stayed, and then fails because a folder
    // must be empty; the descriptor is closed before the folder is removed.
    const bool emptied = DeleteEntriesAt(folder, path, onFile);
    ::close(folder);
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && emptied;
}

bool DeleteEntriesAt(int folder, const std::string& folderPath,
                     const std::function<void(const std::string&, int)>& onFile) {
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
    // listed and `folder` stays open for the openat calls.
    const int listing = ::dup(folder);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (entries == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return false;
    }
    // All names are read before anything is removed, so the removals cannot disturb the listing.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    ::closedir(entries);
    bool ok = true;
    for (const std::string& name : names) {
        // RemoveEntryAt comes first so every entry is tried even after one fails; the result is
        // false if any failed.
        ok = RemoveEntryAt(folder, name, folderPath + "/" + name, onFile) && ok;
    }
    return ok;
}

}  // namespace

// Removes the folder tree at `nativePath` without following any link inside it; a link at the path
// itself is removed as a link, leaving what it points to. A path that does not exist counts as
// removed, and a file or any other non-folder entry is refused with false.
bool DeleteTreeWithoutFollowing(const std::string& nativePath,
                                const std::function<void(const std::string&, int)>& onFile) {
    return Guarded(false, [&] {
        std::string path = nativePath;
        // Trailing slashes are dropped so the last name is found: "/tmp/x/" gives parent "/tmp"
        // and name "x", a bare "x" gives parent ".", and "/" stays "/".
        while (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISDIR(info.st_mode) && !S_ISLNK(info.st_mode)) {
            return false;  // a file is no folder tree
        }
        const size_t slash = path.rfind('/');
        const std::string parentPath =
            slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        // The parent is opened by path and may pass through links; only the last name and
        // everything below it are kept from being followed.
        const int parent = ::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) {
            return false;
        }
        const bool removed = RemoveEntryAt(parent, name, path, onFile);
        ::close(parent);
        return removed;
    });
}

unsigned int GetFileSize(const wchar_t* path) {
    return Guarded(0u, [&] {
        struct statx info {};
        // 0 for a path that cannot be statted or is a folder; links are followed.
        if (!StatFile(path, info) || S_ISDIR(info.stx_mode)) {
            return 0u;
        }
        // A wrapped size would pass any size limit a caller checks; the largest value does not.
        return info.stx_size > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<unsigned int>(info.stx_size);
    });
}

// Fills `bytes` with the whole regular file when it holds at most `limit` bytes; `bytes` stays
// empty whenever the result is not kRead.
ReadFileResult ReadRegularFile(const wchar_t* path, std::size_t limit, std::string& bytes) {
    bytes.clear();
    if (path == nullptr || *path == L'\0') {
        return ReadFileResult::kCannotOpen;
    }
    return Guarded(ReadFileResult::kReadFailed, [&] {
        const std::string native = winapi::ToNativePath(path);
        // O_NOFOLLOW turns a link at the last name into ELOOP, reported as kLink; O_NONBLOCK keeps
        // the open of a pipe from waiting before its type is checked.
        const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            return errno == ELOOP ? ReadFileResult::kLink : ReadFileResult::kCannotOpen;
        }
        ReadFileResult result = ReadFileResult::kRead;
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            result = ReadFileResult::kReadFailed;
        } else if (!S_ISREG(info.st_mode)) {
            result = ReadFileResult::kNotRegular;
        } else {
            // One byte past the limit is read to tell a file of exactly `limit` bytes from a
            // longer one: with limit 100, a 101-byte file reads 101 bytes and gives kTooLarge.
            // SIZE_MAX is kept as it is because limit + 1 would wrap to 0.
            const std::size_t most = limit == SIZE_MAX ? limit : limit + 1;
            // The buffer starts at no more than 64 KiB and doubles up to `most`, so a small file
            // never allocates the whole limit.
            std::string read(std::min<std::size_t>(most, 64 * 1024), '\0');
            std::size_t done = 0;
            for (;;) {
                if (done == read.size()) {
                    if (read.size() >= most) {
                        break;
                    }
                    read.resize(std::min(most, read.size() * 2));
                }
                const ssize_t got = ::read(fd, read.data() + done, read.size() - done);
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    result = ReadFileResult::kReadFailed;
                    break;
                }
                if (got == 0) {
                    break;
                }
                done += static_cast<std::size_t>(got);
            }
            if (result == ReadFileResult::kRead && done > limit) {
                result = ReadFileResult::kTooLarge;
            }
            if (result == ReadFileResult::kRead) {
                read.resize(done);
                bytes = std::move(read);
            }
        }
        ::close(fd);
        return result;
    });
}

// 1 for null, the same value DirectorySize gives for a folder it cannot list.
unsigned int GetDirectorySize(const wchar_t* dir) {
    if (dir == nullptr) {
        return 1;
    }
    return Guarded(1u, [&] { return DirectorySize(dir); });
}

int64_t GetFileCreationTime(const wchar_t* path) {
    return Guarded<int64_t>(0, [&]() -> int64_t {
        struct statx info {};
        if (!StatFile(path, info)) {
            return 0;
        }
        // In seconds: the birth time when the file system reports one, else the status-change
        // time, and 0 when the file cannot be statted. Links are followed.
        return (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_ctime.tv_sec;
    });
}

int64_t GetFileLastWriteTime(const wchar_t* path) {
    return Guarded<int64_t>(0, [&]() -> int64_t {
        struct statx info {};
        return StatFile(path, info) ? info.stx_mtime.tv_sec : 0;
    });
}

int64_t GetFileLastAccessTime(const wchar_t* path) {
    return Guarded<int64_t>(0, [&]() -> int64_t {
        struct statx info {};
        return StatFile(path, info) ? info.stx_atime.tv_sec : 0;
    });
}

// Points into the caller's string at its last dot, wherever that dot is: "a.b\\c" gives ".b\\c".
// Null when there is no dot.
const wchar_t* GetFileExtName(const wchar_t* path) {
    return path != nullptr ? std::wcsrchr(path, L'.') : nullptr;
}

wchar_t* GetFileExtName(wchar_t* path) {
    return path != nullptr ? std::wcsrchr(path, L'.') : nullptr;
}

// Points into `path` just past the last character IsPathSeparator accepts: at `path` itself when
// there is none, and at the terminating NUL when the path ends with one.
const wchar_t* GetFileBaseName(const wchar_t* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const wchar_t* base = path;
    for (const wchar_t* c = path; *c != L'\0'; ++c) {
        if (IsSeparator(*c)) {
            base = c + 1;
        }
    }
    return base;
}

wchar_t* GetFileBaseName(wchar_t* path) {
    return const_cast<wchar_t*>(GetFileBaseName(static_cast<const wchar_t*>(path)));
}

// Copies the path up to its last separator, leaving the separator out: "C:\\a\\b.txt" gives
// "C:\\a", and "\\b.txt" gives an empty string with 1. A bare name gives 0, and `parentDir` must
// hold kPathBufferChars characters.
int GetFileParentDir(const wchar_t* path, wchar_t* parentDir) {
    if (path == nullptr || parentDir == nullptr) {
        return 0;
    }
    parentDir[0] = L'\0';
    const wchar_t* base = GetFileBaseName(path);
    if (base == path) {
        return 0;
    }
    size_t length = static_cast<size_t>(base - path) - 1;
    if (length >= static_cast<size_t>(kPathBufferChars)) {
        return 0;
    }
    std::wmemcpy(parentDir, path, length);
    parentDir[length] = L'\0';
    return 1;
}

int GetFileTypeName(const wchar_t* path, wchar_t* typeName, int count) {
    if (path == nullptr || typeName == nullptr || count <= 0) {
        return 0;
    }
    typeName[0] = L'\0';
    SHFILEINFOW info{};
    if (!SHGetFileInfoW(path, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_DEVICE, &info, sizeof(info),
                        SHGFI_TYPENAME)) {
        return 0;
    }
    // Cut to count - 1 characters and NUL-terminated; `typeName` is empty whenever 0 is returned.
    size_t length = std::min(std::wcslen(info.szTypeName), static_cast<size_t>(count) - 1);
    std::wmemcpy(typeName, info.szTypeName, length);
    typeName[length] = L'\0';
    return 1;
}

void FilterIllegalChars(wchar_t* name) {
    if (name == nullptr) {
        return;
    }
    for (wchar_t* c = name; *c != L'\0'; ++c) {
        if (std::wcschr(L"\\/:*?\"<>|_.", *c) != nullptr) {
            *c = L'-';
        }
    }
}

}  // namespace FileOps

namespace ShellOps {

int GetDesktopPath(wchar_t* path) {
    return GetSpecialFolder(CSIDL_DESKTOP, path);
}

int GetProgramsPath(wchar_t* path) {
    return GetSpecialFolder(CSIDL_PROGRAMS, path);
}

// The Quick Launch subfolder of the application data folder; `path` must hold MAX_PATH characters,
// and a longer result leaves it empty with 0.
int GetIEQuickLaunchPath(wchar_t* path) {
    if (!GetSpecialFolder(CSIDL_APPDATA, path)) {
        return 0;
    }
    return Guarded(0, [&] {
        std::wstring full = std::wstring(path) + L"\\Microsoft\\Internet Explorer\\Quick Launch";
        return CopyOut(full, path, kShellPathChars) ? 1 : 0;
    });
}

// Writes a .desktop file into `folder`; the uint16_t and the last int arguments are not used.
// `target` defaults to the program's own path, and a non-empty `text` replaces it as what the
// shortcut opens.
int CreateFileShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* name, const wchar_t* text,
                       uint16_t, const wchar_t* description, int) {
    if (folder == nullptr) {
        return 0;
    }
    return Guarded(0, [&] {
        std::wstring targetPath = target != nullptr ? target : MainProgramPath();
        std::wstring linkTarget = (text != nullptr && text[0] != L'\0') ? std::wstring(text) : targetPath;
        const std::wstring suffix = L".desktop";
        std::wstring fileName;
        if (name != nullptr) {
            fileName = name;
            const std::wstring lnk = L".lnk";
            // A name ending in ".lnk" in any case gets ".desktop" in its place, so "Game.LNK"
            // becomes "Game.desktop"; a name without that ending is used as it stands, so "Game"
            // is written with no suffix.
            if (fileName.size() >= lnk.size() &&
                EqualNoCase(fileName.substr(fileName.size() - lnk.size()), lnk)) {
                fileName.replace(fileName.size() - lnk.size(), lnk.size(), suffix);
            }
        } else {
            size_t separator = LastSeparator(targetPath);
            if (separator == std::wstring::npos) {
                return 0;
            }
            // Without a name, the target's base name less its extension is used:
            // "C:\\bin\\run.exe" gives "run.desktop". A leading dot is not an extension, so
            // "\\.tool" gives ".tool.desktop"; a target path without a separator gives 0.
            std::wstring base = targetPath.substr(separator + 1);
            size_t dot = base.find_last_of(L'.');
            if (dot != std::wstring::npos && dot > 0) {
                base.erase(dot);
            }
            if (base.empty()) {
                return 0;
            }
            fileName = base + suffix;
        }
        std::wstring shownName = fileName;
        // The shown name drops a ".desktop" ending, matched case-sensitively, unless that ending
        // is the whole name.
        if (shownName.size() > suffix.size() &&
            shownName.compare(shownName.size() - suffix.size(), suffix.size(), suffix) == 0) {
            shownName.erase(shownName.size() - suffix.size());
        }
        winapi::Shortcut shortcut{linkTarget, shownName, description != nullptr ? description : L""};
        return winapi::WriteShortcutFile(Join(folder, fileName.c_str()), shortcut) ? 1 : 0;
    });
}

}  // namespace ShellOps
