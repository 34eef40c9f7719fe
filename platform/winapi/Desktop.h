#pragma once
// The size of the desktop: a value kept in the process, 1920 x 1080 until the toolkit shows windows on a
// display (the size of its primary monitor then) or a test or the automation sets another. Any thread;
// nothing blocks.

#include "platform/winapi/WinTypes.h"

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// SM_CXSCREEN and SM_CYSCREEN give the desktop's width and height in pixels; other indexes give 0,
// as Windows does for an index it does not know.
WINAPI_API int GetSystemMetrics(int index);

namespace winapi {
// Sets the size GetSystemMetrics reports; sizes below 1 are ignored.
WINAPI_API void SetDesktopSize(int width, int height);
}  // namespace winapi
