#pragma once
// COM and OLE start-up, and GDI+, of the Win32 subset. Nothing here needs them (the window toolkit draws
// with cairo, and the only COM class is the audio one of CoreAudio.h): they succeed and do nothing beyond
// COM's per-thread count (CoreAudio.h), which CoInitialize and OleInitialize add to as CoInitializeEx does.
// Any thread.

#include "platform/winapi/CoreAudio.h"
#include "platform/winapi/WinTypes.h"

// S_OK on the thread's first call, S_FALSE on later ones; CoUninitialize balances one call.
WINAPI_API HRESULT CoInitialize(LPVOID reserved);
// As CoInitialize; OleUninitialize balances one call.
WINAPI_API HRESULT OleInitialize(LPVOID reserved);
WINAPI_API void OleUninitialize();

namespace Gdiplus {

enum Status { Ok = 0, GenericError = 1, InvalidParameter = 2 };

typedef void (*DebugEventProc)(int level, char* message);

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    DebugEventProc DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};

struct GdiplusStartupOutput {
    void* NotificationHook = nullptr;
    void* NotificationUnhook = nullptr;
};

// Ok with a token for GdiplusShutdown; InvalidParameter for a null token or input.
WINAPI_API Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                                 GdiplusStartupOutput* output);
WINAPI_API void GdiplusShutdown(ULONG_PTR token);

}  // namespace Gdiplus
