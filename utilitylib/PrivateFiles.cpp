/*
 * Makes and tightens the private folders and files. Every check goes through a descriptor opened
 * without following links, so fstat and fchmod act on the very entry that was examined.
 * TightenOpened is the single place that changes a mode and records a Finding. The public
 * functions gather findings into a local list and pass it to Report, except the Quietly ones and
 * FinishFile. MakeFoldersQuietly builds the tree with MakeFolderTree, then walks each level from
 * the top down.
 */
#include "utilitylib/PrivateFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winapi/Paths.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"

namespace PrivateFiles {

namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// The entry is the name appended to the folder FileOps::GetCurrentDir gives, turned into a native
// path. Trailing slashes are removed, except for a lone "/".
std::string ProgramFolderEntry(const wchar_t* name) {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    std::string path = winapi::ToNativePath(std::wstring(folder) + name);
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Tightens the open entry when it is this user's folder or regular file and open to others; a finding
// is added when it was.
bool TightenOpened(int fd, const std::string& path, std::vector<Finding>& found) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return false;
    }
    const bool folder = S_ISDIR(info.st_mode);
    // Other users' entries and special files are never changed and make no finding. For them the
    // result only says whether they are already closed to group and others.
    if ((!folder && !S_ISREG(info.st_mode)) || info.st_uid != ::geteuid()) {
        return (info.st_mode & 077) == 0;
    }
    if ((info.st_mode & 077) == 0) {
        return true;
    }
    Finding finding;
    finding.path = path;
    finding.folder = folder;
    // A folder found at 0755 is recorded with mode 0755 and set to 0700. The finding is kept even
    // when fchmod fails.
    finding.mode = info.st_mode & 07777;
    finding.tightened = ::fchmod(fd, folder ? kFolderMode : kFileMode) == 0;
    found.push_back(finding);
    return finding.tightened;
}

bool TightenPath(const std::string& path, std::vector<Finding>& found) {
    // O_NONBLOCK keeps the open of a FIFO from waiting. A missing entry counts as private, while a
    // symbolic link fails under O_NOFOLLOW and gives false.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return errno == ENOENT;
    }
    const bool closed = TightenOpened(fd, path, found);
    ::close(fd);
    return closed;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Makes the folder and the missing ones above it with `mode` (the umask only takes bits away from it).
bool MakeFolderTree(const std::string& folder, mode_t mode) {
    // Recursion climbs to an existing folder: for "/a/b/c" with only "/a" present it makes "/a/b",
    // then "/a/b/c". A relative path stops where ParentOf finds no slash. EEXIST with a folder
    // there covers another process making it at the same moment.
    if (folder.empty() || IsFolder(folder)) {
        return !folder.empty();
    }
    const std::string parent = ParentOf(folder);
    if (!parent.empty() && parent != folder && !MakeFolderTree(parent, mode)) {
        return false;
    }
    return ::mkdir(folder.c_str(), mode) == 0 || (errno == EEXIST && IsFolder(folder));
}

}  // namespace

bool IsInside(const std::string& pathText, const std::string& topText) {
    const std::string path = WithoutTrailingSlashes(pathText);
    const std::string top = WithoutTrailingSlashes(topText);
    // The '/' check keeps "/x/Users2" from counting as inside "/x/Users". A top of "/" contains
    // every absolute path.
    return !top.empty() &&
           (path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                            (top == "/" || path[top.size()] == '/')));
}

std::string UsersFolder() {
    return ProgramFolderEntry(L"Users");
}

std::string LogFolder() {
    return ProgramFolderEntry(L"log");
}

bool MakeFoldersQuietly(const std::string& folderPath, const std::string& topPath,
                        std::vector<Finding>& found) {
    const std::string folder = WithoutTrailingSlashes(folderPath);
    const std::string top = WithoutTrailingSlashes(topPath);
    if (!IsInside(folder, top)) {
        // Not a private place: made as any other folder.
        return MakeFolderTree(folder, 0777);
    }
    const std::string aboveTop = ParentOf(top);
    // Folders above the top get the usual mode; only the top and below get 0700. Folders newly
    // made that way are already private and make no finding later.
    if ((!aboveTop.empty() && !MakeFolderTree(aboveTop, 0777)) || !MakeFolderTree(folder, kFolderMode)) {
        return false;
    }
    // Walks each level: for top "/p/Users" and folder "/p/Users/a/b" it tightens "/p/Users",
    // "/p/Users/a" and "/p/Users/a/b". A level that cannot be tightened does not fail the call;
    // only its finding says so.
    std::string path = top;
    TightenPath(path, found);
    size_t at = top.size();
    while (at < folder.size()) {
        const size_t next = folder.find('/', at + 1);
        path = folder.substr(0, next == std::string::npos ? folder.size() : next);
        TightenPath(path, found);
        at = next == std::string::npos ? folder.size() : next;
    }
    return true;
}

bool MakeFolders(const std::string& folder, const std::string& top) {
    std::vector<Finding> found;
    const bool made = MakeFoldersQuietly(folder, top, found);
    Report(found);
    return made;
}

bool PrepareFile(const std::string& file, const std::string& top) {
    std::vector<Finding> found;
    const std::string parent = ParentOf(file);
    // A file name with no slash has no parent here, so nothing is made and the result is false.
    const bool made = !parent.empty() && MakeFoldersQuietly(parent, top, found);
    if (made) {
        TightenPath(file, found);
    }
    Report(found);
    return made;
}

bool FinishFile(const std::string& file) {
    std::vector<Finding> ignored;
    return TightenPath(file, ignored);
}

bool Tighten(const std::string& path) {
    std::vector<Finding> found;
    const bool closed = TightenPath(path, found);
    Report(found);
    return closed;
}

bool Tighten(int fd, const std::string& path) {
    std::vector<Finding> found;
    const bool closed = TightenOpened(fd, path, found);
    Report(found);
    return closed;
}

void TightenFolderQuietly(const std::string& folder, std::vector<Finding>& found) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    TightenOpened(fd, folder, found);
    // Once fdopendir succeeds the stream owns fd, and closedir closes it. Only when fdopendir
    // fails is fd closed directly.
    DIR* entries = ::fdopendir(fd);
    if (entries == nullptr) {
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // openat resolves the name within the already opened folder. Subfolders and other
        // non-regular entries are skipped, so only files directly in the folder are tightened.
        const int file =
            ::openat(::dirfd(entries), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (file < 0) {
            continue;
        }
        struct stat info {};
        if (::fstat(file, &info) == 0 && S_ISREG(info.st_mode)) {
            TightenOpened(file, folder + "/" + name, found);
        }
        ::close(file);
    }
    ::closedir(entries);
}

void Report(const std::vector<Finding>& found) {
    for (const Finding& finding : found) {
        VESK_LOG(warn, "Tolvane", "the private {} {} had mode {:o}: {}", finding.folder ? "folder" : "file",
                 finding.path, finding.mode,
                 finding.tightened ? (finding.folder ? "now 0700" : "now 0600") : "it could not be changed");
    }
}

}  // namespace PrivateFiles
