/*
 * Implements CSystemOperate's static services on the platform's registry, process, shell and
 * socket calls. The startup entry and the version reads go through RegistryKey, which opens keys
 * under HKEY_LOCAL_MACHINE in the 32-bit view and closes them when it leaves scope. GetIPAddress
 * resolves the host name with getaddrinfo and uses an interface address when the first result is a
 * loopback one. KillProcessFromName compares processes by ProgramKey, and it ends a match only
 * when the program's image lies in the program folder.
 */
#include "utilitylib/SystemOperate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Registry.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/Sync.h"
#include "utilitylib/CharacterConversion.h"

namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunValue[] = L"TolvaneKiv";
constexpr wchar_t kIeKey[] = L"SOFTWARE\\Microsoft\\Internet Explorer";
constexpr wchar_t kIeValue[] = L"Version";
constexpr wchar_t kFlashKey[] = L"SOFTWARE\\Macromedia\\FlashPlayer";
constexpr wchar_t kFlashValue[] = L"CurrentVersion";
// 31 characters and the terminating zero.
constexpr size_t kVersionChars = 32;

std::wstring Lower(const std::wstring& text) {
    std::wstring lower = text;
    for (auto& c : lower) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return lower;
}

// The name as programs are named here: without a final ".exe", in lower case.
std::wstring ProgramKey(const std::wstring& name) {
    std::wstring lower = Lower(name);
    const std::wstring suffix = L".exe";
    // The strict > keeps a name that is exactly ".exe". For example, "Tool.EXE" becomes "tool.exe"
    // and then "tool".
    if (lower.size() > suffix.size() &&
        lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0) {
        lower.resize(lower.size() - suffix.size());
    }
    return lower;
}

class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    bool Open(const wchar_t* path, REGSAM access) {
        // KEY_WOW64_32KEY is added to every access, so reads and writes both use the 32-bit view
        // of the registry.
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, access | KEY_WOW64_32KEY, &m_key) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool ReadVersion(const wchar_t* keyPath, const wchar_t* valueName, wchar_t* out) {
    if (out == nullptr) {
        return false;
    }
    RegistryKey key;
    if (!key.Open(keyPath, KEY_READ)) {
        return false;
    }
    // One element more than is accepted, so that a value stored without its terminating zero
    // still ends in one.
    wchar_t buffer[kVersionChars + 1] = {};
    // The size is 32 characters, or 64 bytes, so the extra element is never written by the query.
    // A longer value fails with a status other than the two accepted below, and the result is
    // false.
    DWORD size = static_cast<DWORD>(kVersionChars * sizeof(wchar_t));
    LSTATUS status =
        RegQueryValueExW(key.Get(), valueName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    // The key exists but the value is missing, so the result is true with an empty text.
    if (status == ERROR_FILE_NOT_FOUND) {
        buffer[0] = L'\0';
    }
    std::wcscpy(out, buffer);
    return true;
}

bool IsLoopback(const std::string& address) {
    return address.compare(0, 4, "127.") == 0;
}

// The IPv4 addresses the host name resolves to, in the resolver's order.
std::vector<std::string> ResolveHostName(const std::string& host) {
    std::vector<std::string> addresses;
    addrinfo hints{};
    // Only IPv4 results are asked for. SOCK_STREAM keeps to one entry per address instead of one
    // per socket type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // On failure no list was allocated, so there is nothing to free.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) {
        return addresses;
    }
    for (addrinfo* item = list; item != nullptr; item = item->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
            addresses.push_back(text);
        }
    }
    freeaddrinfo(list);
    return addresses;
}

// Whether the process of `process` runs this program folder's program named `key`.
bool IsProgramFolderProcess(HANDLE process, const std::wstring& key) {
    wchar_t path[4096] = {};
    // A path longer than 4096 characters makes the query fail, and that process is skipped.
    DWORD size = static_cast<DWORD>(sizeof(path) / sizeof(path[0]));
    if (!QueryFullProcessImageNameW(process, 0, path, &size)) {
        return false;
    }
    // The query set size to the characters written, not counting the terminating zero.
    const std::wstring full(path, size);
    const size_t slash = full.rfind(L'/');
    if (slash == std::wstring::npos) {
        return false;
    }
    // The directory part keeps its final slash for the comparison with ProgramFolder. The file
    // name is reduced by ProgramKey just as the caller's name was.
    return full.substr(0, slash + 1) == winapi::ProgramFolder() && ProgramKey(full.substr(slash + 1)) == key;
}

}  // namespace

bool CSystemOperate::StartupRun() {
    const std::wstring program = winapi::ProgramPath();
    if (program.empty()) {
        return false;
    }
    RegistryKey key;
    if (!key.Open(kRunKey, KEY_WRITE)) {
        return false;
    }
    // The size is in bytes and counts the terminating zero. For example, a 10-character path gives
    // 22 bytes.
    const auto size = static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.Get(), kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(program.c_str()),
                          size) == ERROR_SUCCESS;
}

bool CSystemOperate::DeleteStartupRun() {
    RegistryKey key;
    if (!key.Open(kRunKey, KEY_WRITE)) {
        return false;
    }
    // Switching it off when it is off already is no failure.
    LSTATUS status = RegDeleteValueW(key.Get(), kRunValue);
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool CSystemOperate::GetIPAddress(wchar_t* ipAddress) {
    if (ipAddress == nullptr) {
        return false;
    }
    const std::string host = winapi::HostName();
    if (host.empty()) {
        return false;
    }
    const std::vector<std::string> resolved = ResolveHostName(host);
    if (resolved.empty()) {
        return false;
    }
    std::string address = resolved.front();
    // The address is replaced only when the first local address is not loopback too. Otherwise the
    // loopback address is written.
    if (IsLoopback(address)) {
        const std::vector<std::string> local = winapi::LocalIPv4Addresses();
        if (!local.empty() && !IsLoopback(local.front())) {
            address = local.front();
        }
    }
    std::wstring wide;
    if (CCharacterConversion::AnsiToUnicode(address, wide) != 1 || wide.empty()) {
        return false;
    }
    // The caller's buffer must hold the dotted address and its zero, at most 16 characters.
    std::wcscpy(ipAddress, wide.c_str());
    return true;
}

bool CSystemOperate::KillProcessFromName(const wchar_t* name) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    if (!Process32FirstW(snapshot, &entry)) {
        CloseHandle(snapshot);
        return false;
    }
    // A null name becomes an empty key, which matches nothing. The list is still walked and the
    // result is true.
    const std::wstring key = ProgramKey(name != nullptr ? name : L"");
    do {
        // Inside do-while, continue still runs Process32NextW, so the walk goes on.
        if (key.empty() || ProgramKey(entry.szExeFile) != key) {
            continue;
        }
        HANDLE process =
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        // Checked through the handle, which stays with the process it was opened for.
        if (IsProgramFolderProcess(process, key)) {
            // A failed termination is not reported, and the result stays true.
            TerminateProcess(process, 0);
        }
        CloseHandle(process);
    } while (Process32NextW(snapshot, &entry));
    CloseHandle(snapshot);
    return true;
}

bool CSystemOperate::GetIeVersion(wchar_t* version) {
    return ReadVersion(kIeKey, kIeValue, version);
}

bool CSystemOperate::GetFlashVersion(wchar_t* version) {
    return ReadVersion(kFlashKey, kFlashValue, version);
}

bool CSystemOperate::RunExecute(HWND window, const wchar_t* file, const wchar_t* parameters) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No process handle is asked for, so nothing is left to close after the call.
    info.fMask = SEE_MASK_DEFAULT;
    info.hwnd = window;
    info.lpVerb = L"open";
    info.lpFile = file;
    info.lpParameters = parameters;
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}
