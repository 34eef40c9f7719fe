#include "utilitylib/UpdateTempFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/winapi/Paths.h"

namespace {

constexpr char kTempFolderName[] = "tmp";
constexpr mode_t kTempFolderMode = 0755;

bool OwnedByRootOrTheUser(const struct stat& info) {
    return info.st_uid == 0 || info.st_uid == ::geteuid();
}

// Whether nobody but its owner (root or the user) may change the entries of the folder: nobody else may
// write in it, or it is sticky (others may add entries, but neither rename nor remove one not theirs).
bool KeepsItsEntries(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && OwnedByRootOrTheUser(folder) &&
           ((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

// The folder at the absolute `path`, opened one folder at a time from "/" without following a link, each
// folder on the way keeping its entries; -1 when it is no such folder.
int OpenFolderFromRoot(const std::string& path) {
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    if (path.empty() || path[0] != '/') {
        return -1;
    }
    int folder = ::open("/", flags);
    struct stat info {};
    if (folder < 0 || ::fstat(folder, &info) != 0 || !KeepsItsEntries(info)) {
        if (folder >= 0) {
            ::close(folder);
        }
        return -1;
    }
    for (size_t start = 1; start < path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string name = path.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        const int next = name == ".." ? -1 : ::openat(folder, name.c_str(), flags);
        ::close(folder);
        folder = next;
        if (folder < 0 || ::fstat(folder, &info) != 0 || !KeepsItsEntries(info)) {
            if (folder >= 0) {
                ::close(folder);
            }
            return -1;
        }
    }
    return folder;
}

}  // namespace

CUpdateTempFolder::~CUpdateTempFolder() {
    Close();
}

bool CUpdateTempFolder::Open(const std::wstring& programFolder, WhenMissing missing) {
    Close();
    const int program = OpenFolderFromRoot(winapi::ToNativePath(programFolder));
    if (program < 0) {
        return false;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int folder = ::openat(program, kTempFolderName, flags);
    if (folder < 0 && errno == ENOENT && missing == WhenMissing::kMake &&
        (::mkdirat(program, kTempFolderName, kTempFolderMode) == 0 || errno == EEXIST)) {
        folder = ::openat(program, kTempFolderName, flags);
    }
    ::close(program);
    struct stat info {};
    if (folder >= 0 && (::fstat(folder, &info) != 0 || !S_ISDIR(info.st_mode) ||
                        !OwnedByRootOrTheUser(info) || (info.st_mode & 022) != 0)) {
        ::close(folder);
        folder = -1;
    }
    m_Folder = folder;
    return m_Folder >= 0;
}

std::wstring CUpdateTempFolder::PathOf(const std::wstring& name) const {
    if (m_Folder < 0) {
        return std::wstring();
    }
    // The system resolves this name to the open folder itself, whatever stands at its path now.
    return L"/proc/self/fd/" + std::to_wstring(m_Folder) + L"/" + name;
}

void CUpdateTempFolder::Close() {
    if (m_Folder >= 0) {
        ::close(m_Folder);
        m_Folder = -1;
    }
}
