#include "updater/ShellFolder.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Sync.h"

namespace {

constexpr DWORD kWaitMilliseconds = 10000;

// The name as programs are named here: without a final ".exe", in lower case.
std::wstring ProgramKey(const std::wstring& name) {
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
std::vector<HANDLE>* g_Noted = new std::vector<HANDLE>();

bool WaitForAll(const std::vector<HANDLE>& processes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMilliseconds);
    bool ended = true;
    for (HANDLE process : processes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const DWORD wait = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        ended = WaitForSingleObject(process, wait) == WAIT_OBJECT_0 && ended;
    }
    return ended;
}

}  // namespace

int CShellFolder::KillProcessFromName(const wchar_t* exeName) {
    const std::wstring key = ProgramKey(exeName != nullptr ? exeName : L"");
    Snapshot snapshot;
    if (key.empty() || !snapshot.Take()) {
        return 0;
    }
    const DWORD self = GetCurrentProcessId();
    std::vector<HANDLE> ended;
    for (const PROCESSENTRY32W& entry : snapshot.entries) {
        if (entry.th32ProcessID == self || ProgramKey(entry.szExeFile) != key) {
            continue;
        }
        HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (process == nullptr) {
            continue;
        }
        if (!RunsFromProgramFolder(process)) {
            CloseHandle(process);
            continue;
        }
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
    return all ? 1 : 0;
}

int CShellFolder::FindRunProcess(const wchar_t* exeName) {
    Snapshot snapshot;
    if (exeName == nullptr || !snapshot.Take()) {
        return 0;
    }
    for (const PROCESSENTRY32W& entry : snapshot.entries) {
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
