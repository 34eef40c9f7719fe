#include "platform/winapi/PrivatePage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/PosixIo.h"

namespace {

constexpr char kFolderName[] = "vesk-open";
// The client's own folder in the user's data folder.
constexpr char kClientFolderName[] = "VeskMiniClient";
constexpr char kPagePrefix[] = "page-";
constexpr char kPageSuffix[] = ".html";
constexpr mode_t kFolderMode = 0700;

using winapi::posix::FileDescriptor;

using winapi::detail::TrustedFolder;
using winapi::detail::WhenMissing;
using winapi::detail::WhenOpen;
// The open folder pages go into, and its path as the browser is given it.
using PageFolder = TrustedFolder;

// Whether nobody but the user may change the entries of the folder: it is root's or the user's and nobody
// else may write in it, or it is sticky, where others may add entries but neither rename nor remove one
// that is not theirs.
bool KeepsItsEntries(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && (folder.st_uid == 0 || folder.st_uid == geteuid()) &&
           ((folder.st_mode & 022) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

// The names of `path` from its start, in order.
std::deque<std::string> NamesOf(const std::string& path) {
    std::deque<std::string> names;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        if (end > start) {
            names.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// The open folder the walk stands in, and its name there.
struct Step {
    FileDescriptor folder;
    std::string name;
};

// One step of OpenTrustedPath from the walk's current folder: into the folder `name` (made when missing
// with `missing`), or, for a link it may follow, back to "/" for an absolute target and the target's names
// put before the names still to walk. false when the walk must stop: the path is refused.
bool EnterName(std::vector<Step>* walk, const std::string& name, WhenMissing missing, int* links,
               std::deque<std::string>* names) {
    const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int current = walk->back().folder.Get();
    struct stat info {};
    if (fstatat(current, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        if ((info.st_uid != 0 && info.st_uid != geteuid()) || ++*links > winapi::detail::kMaxTrustedLinks) {
            return false;
        }
        std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = readlinkat(current, name.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            return false;
        }
        target.resize(static_cast<size_t>(length));
        if (target[0] == '/') {
            walk->erase(walk->begin() + 1, walk->end());
        }
        std::deque<std::string> rest = NamesOf(target);
        names->insert(names->begin(), rest.begin(), rest.end());
        return true;
    }
    FileDescriptor next(openat(current, name.c_str(), flags));
    if (!next.Valid() && errno == ENOENT && missing == WhenMissing::Make &&
        (mkdirat(current, name.c_str(), kFolderMode) == 0 || errno == EEXIST)) {
        next = FileDescriptor(openat(current, name.c_str(), flags));
    }
    if (!next.Valid() || fstat(next.Get(), &info) != 0 || !KeepsItsEntries(info)) {
        return false;
    }
    walk->push_back({std::move(next), name});
    return true;
}

// A folder pages' folders may go into.
struct Base {
    std::string path;      // empty: the user's own folder in the temporary folder
    bool makeWhenMissing;  // the user's cache and data folders are made for the user alone, as XDG asks
};

// The bases in the order they serve: the runtime folder (the user's alone and gone at log-out), the cache
// folder, the home folder's own cache folder, the client's own folder in the user's data, so that an
// address still opens where every cache folder is open to others, and last the user's own temporary
// folder, for a user whose home holds no folder that serves.
std::vector<Base> Bases() {
    std::vector<Base> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        bases.push_back({runtime, false});
    }
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && cache[0] == '/') {
        bases.push_back({cache, true});
    }
    const std::string home = winapi::HomeFolder();
    if (!home.empty() && home[0] == '/' && (bases.empty() || bases.back().path != home + "/.cache")) {
        bases.push_back({home + "/.cache", true});
    }
    const std::string data = winapi::WideToUtf8(winapi::KnownFolderPath(CSIDL_LOCAL_APPDATA));
    if (!data.empty() && data[0] == '/') {
        bases.push_back({data + "/" + kClientFolderName, true});
    }
    bases.push_back({std::string(), true});
    return bases;
}

// The pages' folder of `base` when the base may serve and holds (or, with `missing`, was given) a folder of
// the user's own for pages, that folder open. Everything after works relative to it, so that nothing
// swapped in by path later changes where pages go or what is removed.
std::optional<PageFolder> OpenPageFolderIn(const Base& base, WhenMissing missing) {
    const WhenMissing make =
        missing == WhenMissing::Make && base.makeWhenMissing ? WhenMissing::Make : WhenMissing::Leave;
    const std::optional<TrustedFolder> opened = base.path.empty()
                                                    ? winapi::detail::OpenUserTempFolder(make)
                                                    : winapi::detail::OpenTrustedPath(base.path, make);
    if (!opened || !winapi::detail::IsOwnFolder(opened->folder.Get(), winapi::detail::Access::NoWrite)) {
        return std::nullopt;
    }
    FileDescriptor folder =
        winapi::detail::OpenPrivateFolder(opened->folder.Get(), kFolderName, missing, WhenOpen::Close);
    if (!folder.Valid()) {
        return std::nullopt;
    }
    return PageFolder{std::move(folder), winapi::detail::JoinPath(opened->path, kFolderName)};
}

// The folder new pages go into: that of the first base that serves.
std::optional<PageFolder> OpenPageFolder() {
    for (const Base& base : Bases()) {
        if (std::optional<PageFolder> folder = OpenPageFolderIn(base, WhenMissing::Make)) {
            return folder;
        }
    }
    return std::nullopt;
}

// Whether `address` is an http or https address (the scheme in any case, nothing before it).
bool IsWebAddress(const std::wstring& address) {
    const size_t colon = address.find(L':');
    if (colon == std::wstring::npos) {
        return false;
    }
    std::wstring scheme = address.substr(0, colon);
    for (wchar_t& c : scheme) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return scheme == L"http" || scheme == L"https";
}

// A page name no other page has: the prefix, random letters and digits, the suffix.
std::string NewPageName() {
    return kPagePrefix + winapi::posix::RandomSuffix() + kPageSuffix;
}

bool IsPageName(const std::string& name) {
    const size_t prefix = sizeof kPagePrefix - 1;
    const size_t suffix = sizeof kPageSuffix - 1;
    return name.size() > prefix + suffix && name.compare(0, prefix, kPagePrefix) == 0 &&
           name.compare(name.size() - suffix, suffix, kPageSuffix) == 0;
}

std::string HtmlEscaped(const std::wstring& text) {
    std::wstring escaped;
    for (wchar_t c : text) {
        switch (c) {
            case L'&':
                escaped += L"&amp;";
                break;
            case L'<':
                escaped += L"&lt;";
                break;
            case L'>':
                escaped += L"&gt;";
                break;
            case L'"':
                escaped += L"&quot;";
                break;
            case L'\'':
                escaped += L"&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return winapi::WideToUtf8(escaped);
}

// A script string's content: only characters that can neither end the string nor the script element
// stay as they are; every other one is a \u escape (two for a character beyond the first plane).
std::string ScriptEscaped(const std::wstring& text) {
    static const std::wstring kKept = L":/?=.-_~%+,;@!$*()[]#&";
    std::string escaped;
    const auto unit = [&escaped](unsigned value) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\u%04x", value & 0xFFFFu);
        escaped += buffer;
    };
    for (wchar_t c : text) {
        const auto code = static_cast<unsigned>(c);
        if (code < 0x80 && ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                            (c >= L'0' && c <= L'9') || kKept.find(c) != std::wstring::npos)) {
            escaped += static_cast<char>(c);
        } else if (code > 0xFFFF) {
            const unsigned rest = code - 0x10000;
            unit(0xD800 + (rest >> 10));
            unit(0xDC00 + (rest & 0x3FF));
        } else {
            unit(code);
        }
    }
    return escaped;
}

// Removes the entry `name` of the open folder when it is still the file `page` (device and inode).
void RemovePage(int folder, const std::string& name, const struct stat& page) {
    struct stat now {};
    if (fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == page.st_dev &&
        now.st_ino == page.st_ino) {
        unlinkat(folder, name.c_str(), 0);
    }
}

// Removes the pages of the open folder last changed more than `age` ago. The listing reads a copy of the
// descriptor, and an entry is looked at and removed as itself, never through a link.
void RemoveStalePagesOf(int folder, std::chrono::seconds age) {
    const int listed = fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (listed < 0) {
        return;
    }
    DIR* listing = fdopendir(listed);
    if (listing == nullptr) {
        close(listed);
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsPageName(name)) {
            continue;
        }
        struct stat info {};
        if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            now - info.st_mtime > age.count()) {
            unlinkat(folder, name.c_str(), 0);
        }
    }
    closedir(listing);
}

// Pages of a process that ended before their time are removed when the next one starts, and when one ends
// normally (another may have ended early meanwhile). The age rule keeps the pages a browser may still be
// about to read, a running process's and this one's own included.
struct StalePagesRemoval {
    StalePagesRemoval() { winapi::RemoveStalePages(winapi::kPageLifetime); }
    ~StalePagesRemoval() { winapi::RemoveStalePages(winapi::kPageLifetime); }
    StalePagesRemoval(const StalePagesRemoval&) = delete;
    StalePagesRemoval& operator=(const StalePagesRemoval&) = delete;
} g_StalePagesRemoval;

}  // namespace

namespace winapi {

bool AddressNeedsPrivatePage(const std::wstring& address) {
    // A browser reads user information after any run of "/" and "\" that follows the scheme, and drops tabs
    // and line breaks anywhere, so the authority of an address is not reliably found by its text: an "@"
    // anywhere sends the address through a page, as a query and a fragment do.
    return address.find_first_of(L"?#@") != std::wstring::npos;
}

std::string ForwardingPage(const std::wstring& address) {
    const std::string html = HtmlEscaped(address);
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           html +
           "\">\n"
           "<script>location.replace(\"" +
           ScriptEscaped(address) +
           "\");</script>\n"
           "</head><body><a href=\"" +
           html + "\">" + html + "</a></body></html>\n";
}

std::string PrivatePageFolder() {
    const std::optional<PageFolder> folder = OpenPageFolder();
    return folder ? folder->path : std::string();
}

std::string WritePrivatePage(const std::wstring& address) {
    if (!IsWebAddress(address)) {
        return {};
    }
    std::optional<PageFolder> folder = OpenPageFolder();
    if (!folder) {
        return {};
    }
    std::string name;
    FileDescriptor file;
    for (int attempt = 0; attempt < 8 && !file.Valid(); ++attempt) {
        name = NewPageName();
        // New, of mode 0600, and never through a link.
        file = FileDescriptor(openat(folder->folder.Get(), name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file.Valid() && errno != EEXIST) {
            return {};
        }
    }
    struct stat page {};
    if (!file.Valid() || fstat(file.Get(), &page) != 0) {
        return {};
    }
    const std::string text = ForwardingPage(address);
    const bool written = winapi::posix::WriteAll(file.Get(), text.data(), text.size());
    if (file.Close() != 0 || !written) {
        RemovePage(folder->folder.Get(), name, page);
        return {};
    }
    std::string path = folder->path + "/" + name;
    // The removal keeps the folder open: it removes the page from where it was written.
    std::thread([folder = std::make_shared<PageFolder>(std::move(*folder)), name, page] {
        std::this_thread::sleep_for(kPageLifetime);
        RemovePage(folder->folder.Get(), name, page);
    }).detach();
    return path;
}

void RemoveStalePages(std::chrono::seconds age) {
    for (const Base& base : Bases()) {
        if (std::optional<PageFolder> folder = OpenPageFolderIn(base, WhenMissing::Leave)) {
            RemoveStalePagesOf(folder->folder.Get(), age);
        }
    }
}

}  // namespace winapi

namespace winapi::detail {

std::optional<TrustedFolder> OpenTrustedPath(const std::string& path, WhenMissing missing) {
    if (path.empty() || path[0] != '/') {
        return std::nullopt;
    }
    std::vector<Step> walk;
    walk.push_back({FileDescriptor(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), std::string()});
    struct stat info {};
    if (!walk[0].folder.Valid() || fstat(walk[0].folder.Get(), &info) != 0 || !KeepsItsEntries(info)) {
        return std::nullopt;
    }
    std::deque<std::string> names = NamesOf(path);
    int links = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        if (name == ".") {
            continue;
        }
        if (name == "..") {
            // The folder the walk came from: it passed already, and is where ".." leads without a link.
            if (walk.size() > 1) {
                walk.pop_back();
            }
            continue;
        }
        if (!EnterName(&walk, name, missing, &links, &names)) {
            return std::nullopt;
        }
    }
    std::string walked;
    for (size_t i = 1; i < walk.size(); ++i) {
        walked += "/" + walk[i].name;
    }
    return TrustedFolder{std::move(walk.back().folder), walked.empty() ? "/" : walked};
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    return (folder == "/" ? std::string() : folder) + "/" + name;
}

bool IsOwnFolder(int folder, Access closed) {
    struct stat info {};
    const mode_t others = closed == Access::NoEntry ? 077 : 022;
    return fstat(folder, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & others) == 0;
}

FileDescriptor OpenPrivateFolder(int base, const char* name, WhenMissing missing, WhenOpen open) {
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FileDescriptor folder(openat(base, name, flags));
    if (!folder.Valid() && errno == ENOENT && missing == WhenMissing::Make) {
        if (mkdirat(base, name, kFolderMode) != 0 && errno != EEXIST) {
            return FileDescriptor();
        }
        folder = FileDescriptor(openat(base, name, flags));
    }
    if (!folder.Valid()) {
        return FileDescriptor();
    }
    struct stat info {};
    if (fstat(folder.Get(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
        return FileDescriptor();
    }
    if ((info.st_mode & 07777) != kFolderMode &&
        (open == WhenOpen::Refuse || fchmod(folder.Get(), kFolderMode) != 0 ||
         fstat(folder.Get(), &info) != 0 || (info.st_mode & 07777) != kFolderMode)) {
        return FileDescriptor();
    }
    return folder;
}

std::optional<TrustedFolder> OpenUserTempFolder(WhenMissing missing) {
    const char* temporary = std::getenv("TMPDIR");
    std::optional<TrustedFolder> parent =
        OpenTrustedPath(temporary != nullptr && temporary[0] == '/' ? temporary : "/tmp", WhenMissing::Leave);
    if (!parent) {
        return std::nullopt;
    }
    const std::string name = "vesk-" + std::to_string(geteuid());
    FileDescriptor folder = OpenPrivateFolder(parent->folder.Get(), name.c_str(), missing, WhenOpen::Refuse);
    if (!folder.Valid()) {
        return std::nullopt;
    }
    return TrustedFolder{std::move(folder), JoinPath(parent->path, name)};
}

}  // namespace winapi::detail
