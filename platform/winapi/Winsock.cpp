/*
 * Keeps a process-wide count of socket start-ups. WSAStartup checks its arguments, fills the
 * caller's WSADATA and adds one to the count. WSACleanup takes one away and fails once the count
 * is zero.
 */
#include "platform/winapi/Winsock.h"

#include <atomic>
#include <cstring>

namespace {
std::atomic<int> g_startups{0};
constexpr WORD kHighestVersion = MAKEWORD(2, 2);

// Versions compare major first; MAKEWORD puts the major number in the low byte.
int VersionOrder(WORD version) {
    return LOBYTE(version) * 256 + HIBYTE(version);
}
}  // namespace

int WSAStartup(WORD versionRequested, LPWSADATA data) {
    if (data == nullptr) {
        return WSAEFAULT;
    }
    if (VersionOrder(versionRequested) < VersionOrder(MAKEWORD(1, 1))) {
        return WSAVERNOTSUPPORTED;
    }
    std::memset(data, 0, sizeof(*data));
    // MAKEWORD(3,0) orders as 768, which is above 2.2's 514, so 2.2 is granted; MAKEWORD(2,0)
    // orders as 512 and is kept as asked.
    data->wVersion =
        VersionOrder(versionRequested) < VersionOrder(kHighestVersion) ? versionRequested : kHighestVersion;
    data->wHighVersion = kHighestVersion;
    std::strcpy(data->szDescription, "POSIX sockets");
    std::strcpy(data->szSystemStatus, "Running");
    ++g_startups;
    return 0;
}

int WSACleanup() {
    int count = g_startups.load();
    while (count > 0) {
        // On failure compare_exchange_weak reloads count, so a clean-up on another thread or a
        // spurious failure only retries with the fresh value.
        if (g_startups.compare_exchange_weak(count, count - 1)) {
            return 0;
        }
    }
    SetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
}
