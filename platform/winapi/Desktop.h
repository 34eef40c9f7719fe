#pragma once
// The size of the desktop: a value kept in the process, 1920 x 1080 until the toolkit shows windows on a
// display (the size of its primary monitor then) or a test or the automation sets another. Any thread;
// nothing blocks.
//
// The desktop is one monitor at (0, 0) of the desktop's size. Its work area (what panels and docks leave
// to windows) is the whole monitor until the toolkit takes it from the display or a test sets another.

#include "platform/winapi/WinTypes.h"

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
// The frame and border of a window: 0, as the toolkit's windows draw no frame of the system's.
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CYDLGFRAME 8

// SM_CXSCREEN and SM_CYSCREEN give the desktop's width and height in pixels; other indexes give 0,
// as Windows does for an index it does not know.
WINAPI_API int GetSystemMetrics(int index);

DECLARE_HANDLE(HMONITOR);

#define MONITOR_DEFAULTTONULL 0x00000000
#define MONITOR_DEFAULTTOPRIMARY 0x00000001
#define MONITOR_DEFAULTTONEAREST 0x00000002
#define MONITORINFOF_PRIMARY 0x00000001

struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
typedef MONITORINFO* LPMONITORINFO;

// The one monitor, whatever the window and flags (a window off the desktop is nearest to it).
WINAPI_API HMONITOR MonitorFromWindow(HWND window, DWORD flags);
// rcMonitor the desktop, rcWork its work area, dwFlags MONITORINFOF_PRIMARY. FALSE
// (ERROR_INVALID_PARAMETER) for another handle, a null info or a cbSize below sizeof(MONITORINFO).
WINAPI_API BOOL GetMonitorInfoW(HMONITOR monitor, LPMONITORINFO info);

namespace winapi {
// Sets the size GetSystemMetrics reports; sizes below 1 are ignored.
WINAPI_API void SetDesktopSize(int width, int height);
// Sets the monitor's work area (desktop coordinates); an empty rectangle gives the whole monitor again.
WINAPI_API void SetWorkArea(const RECT& area);
}  // namespace winapi
