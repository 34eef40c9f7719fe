#pragma once
// The balloons of the notification-area icons, counted: what a desktop that shows balloons as notifications
// follows, so that the same text given twice is shown twice. Any thread; a short internal lock only.

#include "platform/winapi/WinTypes.h"

namespace winapi {

// How many balloons (Shell_NotifyIconW with NIF_INFO and a text; the same text again counts too) icon `id` of
// `window` was given since it was added; 0 when there is no such icon.
WINAPI_API unsigned TrayBalloonCount(HWND window, UINT id);

}  // namespace winapi
