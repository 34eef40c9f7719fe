/*
 * Process, shortcut, registry and network helpers for the updater and the cache cleaner, written
 * against a Windows-style layer over a POSIX system. Ending processes works from one process
 * snapshot: matches are filtered by program name and by running from the program folder. Ending
 * the client records handles to its descendants in g_Noted, which a later end of the browser
 * consumes and empties. The shortcut and install-folder helpers share the names below, and OpenKey
 * closes each registry key when it goes out of scope.
 */
#include "updater/ShellFolder.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Shortcuts.h"
#include "platform/winapi/Sync.h"
#include "utilitylib/CharacterConversion.h"

namespace {

// One budget for the whole wait, shared across all handles by WaitForAll rather than granted to
// each.
constexpr DWORD kWaitMilliseconds = 10000;

// The name as programs are named here: without a final ".exe", in lower case.
std::wstring ProgramKey(const std::wstring& name) {
    // "VeskClient.EXE" and "veskclient" both give "veskclient". A bare ".exe" stays as it is,
    // because the name must be longer than the suffix.
    std::wstring lower = name;
    for (auto& c : lower) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    const std::wstring suffix = L".exe";
    if (lower.size() > suffix.size() &&
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
        lower.resize(lower.size() - suffix.size());
    }
    return lower;
}

bool RunsFromProgramFolder(HANDLE process) {
    // QueryFullProcessImageNameW sets size to the characters written, so the string takes exactly
    // that length. The folder part keeps its final '/' and matches only a ProgramFolder spelled
    // the same way.
    wchar_t path[4096] = {};
    DWORD size = static_cast<DWORD>(sizeof(path) / sizeof(path[0]));
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) {
        return false;
    }
    const std::wstring full(path, size);
    const size_t slash = full.rfind(L'/');
    return slash != std::wstring::npos && full.substr(0, slash + 1) == winapi::ProgramFolder();
}

struct Snapshot {
    std::vector<PROCESSENTRY32W> entries;
    // Copies every entry out before closing the handle, so the list outlives it. Entries are
    // appended, so each Snapshot should be taken once.
    bool Take() {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot == INVALID_HANDLE_VALUE) {
            return false;
        }
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
            entries.push_back(entry);
        }
        CloseHandle(snapshot);
        return true;
    }
    // Every process below `pid`, children first found first.
    std::vector<DWORD> Descendants(DWORD pid) const {
        // Each parent's children are all found in one pass over the entries, and the stack then
        // takes the most recently found process next. seen starts with pid, so a cycle of parent
        // numbers never adds pid and never adds any process twice.
        std::vector<DWORD> found;
        std::set<DWORD> seen{pid};
        std::vector<DWORD> parents{pid};
        while (!parents.empty()) {
            const DWORD parent = parents.back();
            parents.pop_back();
            for (const PROCESSENTRY32W& entry : entries) {
                if (entry.th32ParentProcessID == parent && seen.insert(entry.th32ProcessID).second) {
                    found.push_back(entry.th32ProcessID);
                    parents.push_back(entry.th32ProcessID);
                }
            }
        }
        return found;
    }
};

// The client's descendants noted when it was ended: handles keep them from being mistaken for a later
// process of the same number.
std::mutex g_NotedLock;
// Guarded by g_NotedLock. It is filled when the client is ended and drained when the browser is.
std::vector<HANDLE>* g_Noted = new std::vector<HANDLE>();

bool WaitForAll(const std::vector<HANDLE>& processes) {
    // A single deadline: with 10000 ms and a first wait that takes 4000 ms, the second gets at
    // most about 6000. Once the deadline has passed, each remaining handle is only polled with 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    bool ended = true;
    for (HANDLE process : processes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        // The wait comes before the && so that every handle is still waited for after one has
        // timed out.
        ended = WaitForSingleObject(process, wait) == WAIT_OBJECT_0 && ended;
    }
    return ended;
}

}  // namespace

int CShellFolder::KillProcessFromName(const wchar_t* exeName) {
    // A null name becomes empty, and an empty key returns 0 before any snapshot is taken.
    const std::wstring key = ProgramKey(exeName != nullptr ? exeName : L"");
    Snapshot snapshot;
    if (key.empty() || !snapshot.Take()) {
        return 0;
    }
    const DWORD self = GetCurrentProcessId();
    std::vector<HANDLE> ended;
    for (const PROCESSENTRY32W& entry : snapshot.entries) {
        // The caller itself is skipped, so asking to end its own program name never ends the
        // caller.
        if (entry.th32ProcessID == self || ProgramKey(entry.szExeFile) != key) {
            continue;
        }
        // A process that cannot be opened is passed over and does not turn the result into 0.
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        if (!RunsFromProgramFolder(process)) {
            CloseHandle(process);
            continue;
        }
        // The key is already lower case, so any spelling of the client's name notes its
        // descendants, and they are taken from this same snapshot.
        if (key == L"veskclient") {
            // Noted before the client ends: afterwards they are no longer its descendants.
            std::lock_guard<std::mutex> guard(g_NotedLock);
            for (DWORD child : snapshot.Descendants(entry.th32ProcessID)) {
                if (child == self) {
                    continue;
                }
                if (HANDLE noted = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, child)) {
                    g_Noted->push_back(noted);
                }
            }
        }
        TerminateProcess(process, 0);
        ended.push_back(process);
    }
    // Every noted handle is moved into ended, so it is waited for and closed below. The list is
    // then emptied, so a second browser end finds none.
    if (key == L"zorvbrowser") {
        std::lock_guard<std::mutex> guard(g_NotedLock);
        for (HANDLE noted : *g_Noted) {
            // One that has ended already refuses; it is waited for all the same.
            TerminateProcess(noted, 0);
            ended.push_back(noted);
        }
        g_Noted->clear();
    }
    const bool all = WaitForAll(ended);
    for (HANDLE process : ended) {
        CloseHandle(process);
    }
    // 1 only when each waited handle signalled before the shared deadline. When nothing matched,
    // the list is empty and the result is 1.
    return all ? 1 : 0;
}

int CShellFolder::FindRunProcess(const wchar_t* exeName) {
    Snapshot snapshot;
    if (exeName == nullptr || !snapshot.Take()) {
        return 0;
    }
    for (const PROCESSENTRY32W& entry : snapshot.entries) {
        // An exact, case-sensitive match on the whole snapshot name, with no ".exe" handling and
        // no folder check, unlike KillProcessFromName.
        if (std::wcscmp(entry.szExeFile, exeName) == 0) {
            return 1;
        }
    }
    return 0;
}

bool CSystemInvoke::GetIPAddress(wchar_t* address) {
    if (address == nullptr) {
        return false;
    }
    address[0] = L'\0';
    char host[256] = {};
    // One byte is held back, so the zeroed buffer still ends in a terminator if the name fills the
    // rest.
    if (gethostname(host, sizeof(host) - 1) != 0) {
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) {
        return false;
    }
    std::string chosen;
    for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* ip = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        if (inet_ntop(AF_INET, &ip->sin_addr, text, sizeof(text)) == nullptr) {
            continue;
        }
        const bool loopback = std::string(text).rfind("127.", 0) == 0;
        if (chosen.empty() || (!loopback && chosen.rfind("127.", 0) == 0)) {
            chosen = text;
        }
    }
    freeaddrinfo(list);
    if (chosen.empty()) {
        return false;
    }
    const std::wstring wide = winapi::Utf8ToWide(chosen);
    std::wcscpy(address, wide.c_str());
    return true;
}

namespace {

constexpr wchar_t kInstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Tolvane";
constexpr wchar_t kInstallValue[] = L"TolvaneKivDir";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"KivLogger";
constexpr char kShortcutName[] = "Quellmoor";
constexpr char kUninstallName[] = "Uninstall";
constexpr char kMenuFolder[] = "Tolvane";

// A key of the registry's store, closed when the object ends.
class OpenKey {
public:
    // Both work under HKEY_LOCAL_MACHINE with full access: Create makes the key when it is
    // missing, while Open only opens one that exists.
    bool Create(const wchar_t* path) {
        return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &m_Key, nullptr) == ERROR_SUCCESS;
    }
    bool Open(const wchar_t* path) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &m_Key) == ERROR_SUCCESS;
    }
    ~OpenKey() {
        if (m_Key != nullptr) {
            RegCloseKey(m_Key);
        }
    }
    HKEY Get() const { return m_Key; }

private:
    HKEY m_Key = nullptr;
};

std::string ShortcutPath(int csidl, const std::string& folder, const char* name) {
    // Joins the pieces with one '/' between them and skips empty ones: root "/home/u/Desktop", no
    // folder and name "Quellmoor" give "/home/u/Desktop/Quellmoor.desktop". An unknown root gives
    // an empty path, which callers treat as failure.
    const std::string root = winapi::WideToUtf8(winapi::KnownFolderPath(csidl));
    if (root.empty()) {
        return std::string();
    }
    std::string path = root;
    for (const std::string& part : {folder, std::string(name) + ".desktop"}) {
        if (!part.empty()) {
            path += (path.back() == '/' ? "" : "/") + part;
        }
    }
    return path;
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

int CShellFolder::CreateKivQuickWay(const wchar_t* installFolder) {
    if (installFolder == nullptr || *installFolder == L'\0') {
        return 0;
    }
    // Trailing slashes are trimmed so the joined program paths hold single separators; "/" alone
    // is kept.
    std::string folder = winapi::ToNativePath(installFolder);
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    // Programs carry no ".exe" here.
    const std::string client = folder + "/VeskClient";
    const std::string uninstaller = folder + "/Uninstall";
    if (!IsRegularFile(client) || !IsRegularFile(uninstaller)) {
        return 0;
    }
    const std::string desktop = ShortcutPath(CSIDL_DESKTOP, std::string(), kShortcutName);
    const std::string menuClient = ShortcutPath(CSIDL_PROGRAMS, kMenuFolder, kShortcutName);
    const std::string menuUninstall = ShortcutPath(CSIDL_PROGRAMS, kMenuFolder, kUninstallName);
    // menuUninstall is not checked, because it shares menuClient's root and is empty only when
    // that is.
    if (desktop.empty() || menuClient.empty()) {
        return 0;
    }
    std::error_code error;
    // Errors are left to the shortcut writes below, which need these folders.
    std::filesystem::create_directories(std::filesystem::path(desktop).parent_path(), error);
    std::filesystem::create_directories(std::filesystem::path(menuClient).parent_path(), error);
    // Written in order and stopped at the first failure, so a 0 can leave earlier shortcuts in
    // place.
    const bool written =
        winapi::WriteShortcut(desktop, kShortcutName, client, folder, kShortcutName) &&
        winapi::WriteShortcut(menuClient, kShortcutName, client, folder, kShortcutName) &&
        winapi::WriteShortcut(menuUninstall, kUninstallName, uninstaller, folder, kUninstallName);
    return written ? 1 : 0;
}

int CShellFolder::DeleteKivQuickWay() {
    std::error_code error;
    std::filesystem::remove(ShortcutPath(CSIDL_DESKTOP, std::string(), kShortcutName), error);
    std::filesystem::remove(ShortcutPath(CSIDL_PROGRAMS, kMenuFolder, kShortcutName), error);
    std::filesystem::remove(ShortcutPath(CSIDL_PROGRAMS, kMenuFolder, kUninstallName), error);
    // The folder only when nothing else was put there.
    const std::string folder = ShortcutPath(CSIDL_PROGRAMS, std::string(), kMenuFolder);
    // The folder's path is built as if it were a shortcut and then loses the ".desktop" that
    // ShortcutPath added. rmdir fails on a folder that still holds entries, and its result is
    // ignored.
    if (!folder.empty()) {
        ::rmdir(folder.substr(0, folder.size() - std::strlen(".desktop")).c_str());
    }
    return 1;
}

int CShellFolder::GetOldKivInstallDir(wchar_t* folder) {
    if (folder == nullptr) {
        return 0;
    }
    folder[0] = L'\0';
    OpenKey key;
    if (!key.Open(kInstallKey)) {
        return 0;
    }
    // Stored as UTF-8 bytes, terminator included.
    char bytes[MAX_PATH * 4] = {};
    // One byte is held back so the value always ends in a terminator. MAX_PATH * 4 bytes covers
    // MAX_PATH characters at up to four UTF-8 bytes each.
    DWORD size = sizeof(bytes) - 1;
    DWORD type = 0;
    // The bytes are read raw and decoded as UTF-8, the form in which SetKivInstallDir stores them.
    if (RegQueryValueExW(key.Get(), kInstallValue, nullptr, &type, reinterpret_cast<BYTE*>(bytes), &size) !=
        ERROR_SUCCESS) {
        return 0;
    }
    return CCharacterConversion::Utf8ToUnicode(bytes, folder, MAX_PATH) ? 1 : 0;
}

int CShellFolder::SetKivInstallDir(const wchar_t* folder) {
    if (folder == nullptr) {
        return 0;
    }
    char bytes[MAX_PATH * 4] = {};
    if (!CCharacterConversion::UnicodeToUtf8(folder, bytes, sizeof(bytes))) {
        return 0;
    }
    OpenKey key;
    if (!key.Create(kInstallKey)) {
        return 0;
    }
    // The size counts the terminator: a 4-byte folder stores 5 bytes.
    const auto size = static_cast<DWORD>(std::strlen(bytes) + 1);
    return RegSetValueExW(key.Get(), kInstallValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(bytes), size) ==
                   ERROR_SUCCESS
               ? 1
               : 0;
}

bool CSystemInvoke::GetMACAddress(wchar_t* address) {
    if (address == nullptr) {
        return false;
    }
    address[0] = L'\0';
    std::vector<std::string> adapters;
    std::error_code error;
    // With the error_code form, a missing /sys/class/net leaves the list empty, giving false
    // instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net", error)) {
        adapters.push_back(entry.path().filename().string());
    }
    // Sorted so the chosen adapter does not depend on listing order: "eth0" comes before "wlan0".
    std::sort(adapters.begin(), adapters.end());
    for (const std::string& adapter : adapters) {
        if (adapter == "lo") {
            continue;
        }
        std::ifstream file("/sys/class/net/" + adapter + "/address");
        std::string text;
        unsigned bytes[6] = {};
        // A failed read, a line that is not six hex pairs, or an all-zero address moves on to the
        // next adapter.
        if (!std::getline(file, text) ||
            std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &bytes[0], &bytes[1], &bytes[2], &bytes[3],
                        &bytes[4], &bytes[5]) != 6 ||
            (bytes[0] | bytes[1] | bytes[2] | bytes[3] | bytes[4] | bytes[5]) == 0) {
            continue;
        }
        // 18 wide characters: 17 for six pairs and five colons, and one for the terminator.
        std::swprintf(address, 18, L"%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3],
                      bytes[4], bytes[5]);
        return true;
    }
    return false;
}

bool CSystemInvoke::StartupRun() {
    const std::wstring program = winapi::ProgramPath();
    OpenKey key;
    // Open, not Create: the Run key must already exist.
    if (program.empty() || !key.Open(kRunKey)) {
        return false;
    }
    // The whole path, however long.
    const auto size = static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                          size) == ERROR_SUCCESS;
}

bool CSystemInvoke::DeleteStartupRun() {
    OpenKey key;
    if (!key.Open(kRunKey)) {
        return false;
    }
    const LSTATUS status = RegDeleteValueW(key.Get(), kRunValue);
    // A value that is already missing counts as removed, so a second call still gives true.
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}
