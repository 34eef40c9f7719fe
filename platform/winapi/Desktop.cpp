#include "platform/winapi/Desktop.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace {
// Width and height in one word, so that a reader never sees the width of one size and the height
// of another.
std::atomic<uint64_t> g_desktopSize{(uint64_t{1920} << 32) | 1080u};

std::mutex g_workAreaLock;
RECT g_workArea{0, 0, 0, 0};  // empty: the whole monitor

// The one monitor's handle: any value that is not null and never a window's.
HMONITOR TheMonitor() {
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x4D4F4E31));
}
}  // namespace

int GetSystemMetrics(int index) {
    const uint64_t size = g_desktopSize.load();
    switch (index) {
        case SM_CXSCREEN:
            return static_cast<int>(size >> 32);
        case SM_CYSCREEN:
            return static_cast<int>(size & 0xffffffffu);
        default:
            return 0;
    }
}

HMONITOR MonitorFromWindow(HWND, DWORD) {
    return TheMonitor();
}

BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info) {
    if (monitor != TheMonitor() || !info || info->cbSize < sizeof(MONITORINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    info->rcMonitor = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    {
        std::lock_guard<std::mutex> guard(g_workAreaLock);
        const bool empty = g_workArea.right <= g_workArea.left || g_workArea.bottom <= g_workArea.top;
        info->rcWork = empty ? info->rcMonitor : g_workArea;
    }
    info->dwFlags = MONITORINFOF_PRIMARY;
    return TRUE;
}

namespace winapi {
void SetWorkArea(const RECT& area) {
    std::lock_guard<std::mutex> guard(g_workAreaLock);
    g_workArea = area;
}

void SetDesktopSize(int width, int height) {
    if (width < 1 || height < 1) {
        return;
    }
    g_desktopSize.store((static_cast<uint64_t>(width) << 32) | static_cast<uint32_t>(height));
}
}  // namespace winapi
