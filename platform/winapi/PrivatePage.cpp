#include "platform/winapi/PrivatePage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"

namespace {

constexpr char kFolderName[] = "vesk-open";
constexpr char kPagePrefix[] = "page-";
constexpr char kPageSuffix[] = ".html";

// `path` is a real folder (not a link) of this user that nobody else may enter or list.
bool IsOwnPrivateFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

// `path` made (with its missing parents) as a folder of mode 0700; false when it is not then one of
// this user's own folders of that mode.
bool MakePrivateFolder(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        mkdir(path.substr(0, slash).c_str(), 0700);
    }
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        return false;
    }
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) {
        return false;
    }
    return IsOwnPrivateFolder(path);
}

// The runtime folder is the user's alone and gone at log-out; the cache folder serves where there is
// none.
std::string BaseFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && IsOwnPrivateFolder(runtime)) {
        return runtime;
    }
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') {
        return cache;
    }
    return winapi::HomeFolder() + "/.cache";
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

// Pages of a process that ended before their time are removed when the next one starts.
struct StalePagesRemoval {
    StalePagesRemoval() { winapi::RemoveStalePages(winapi::kPageLifetime); }
} g_StalePagesRemoval;

}  // namespace

namespace winapi {

bool AddressNeedsPrivatePage(const std::wstring& address) {
    if (address.find_first_of(L"?#") != std::wstring::npos) {
        return true;
    }
    const size_t separator = address.find(L"://");
    const size_t start = separator == std::wstring::npos ? 0 : separator + 3;
    const size_t end = address.find(L'/', start);
    return address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start).find(L'@') !=
           std::wstring::npos;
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
    const std::string folder = BaseFolder() + "/" + kFolderName;
    return MakePrivateFolder(folder) ? folder : std::string();
}

std::string WritePrivatePage(const std::wstring& address) {
    const std::string folder = PrivatePageFolder();
    if (folder.empty()) {
        return {};
    }
    std::string path = folder + "/" + kPagePrefix + "XXXXXX" + kPageSuffix;
    // mkstemps makes the file new, of mode 0600, and never follows a link.
    const int file = mkstemps(path.data(), static_cast<int>(sizeof kPageSuffix - 1));
    if (file < 0) {
        return {};
    }
    const std::string page = ForwardingPage(address);
    size_t written = 0;
    while (written < page.size()) {
        const ssize_t step = write(file, page.data() + written, page.size() - written);
        if (step < 0 && errno == EINTR) {
            continue;
        }
        if (step <= 0) {
            break;
        }
        written += static_cast<size_t>(step);
    }
    if (close(file) != 0 || written != page.size()) {
        unlink(path.c_str());
        return {};
    }
    std::thread([path] {
        std::this_thread::sleep_for(kPageLifetime);
        unlink(path.c_str());
    }).detach();
    return path;
}

void RemoveStalePages(std::chrono::seconds age) {
    const std::string folder = BaseFolder() + "/" + kFolderName;
    if (!IsOwnPrivateFolder(folder)) {
        return;
    }
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) {
        return;
    }
    const time_t now = std::time(nullptr);
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (!IsPageName(name)) {
            continue;
        }
        const std::string path = folder + "/" + name;
        struct stat info {};
        if (lstat(path.c_str(), &info) == 0 && now - info.st_mtime > age.count()) {
            unlink(path.c_str());
        }
    }
    closedir(listing);
}

}  // namespace winapi
