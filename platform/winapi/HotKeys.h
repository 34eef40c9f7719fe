#pragma once
// System-wide hot keys of the Win32 subset.
//
// There is no keyboard hook here: a registered combination reaches its window when something presses it
// through winapi::PressHotKey (tests, and the window toolkit's automation "hotkey" command). Keys typed
// into the process's own windows on a display stay ordinary key messages; no grab is taken on the
// desktop. WM_HOTKEY is posted as Windows posts it: wParam the id, lParam MAKELPARAM(modifiers, key).
//
// Every function may be called from any thread; none blocks. A window's hot keys end with the window.

#include <vector>

#include "platform/winapi/Messages.h"
#include "platform/winapi/WinTypes.h"

#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define MOD_WIN 0x0008
#define MOD_NOREPEAT 0x4000

// FALSE with ERROR_HOTKEY_ALREADY_REGISTERED when the combination (MOD_NOREPEAT aside) is registered
// already, ERROR_INVALID_WINDOW_HANDLE for a window that does not exist, ERROR_WINDOW_OF_OTHER_THREAD
// for a window of another thread. A null window posts WM_HOTKEY to the calling thread's queue. As on
// Windows, registering an id the window already has keeps the old combination too.
WINAPI_API BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey);
// Ends every hot key of that window (or, for null, of the calling thread) with that id; FALSE with
// ERROR_HOTKEY_NOT_REGISTERED when there was none.
WINAPI_API BOOL UnregisterHotKey(HWND window, int id);

namespace winapi {

struct HotKey {
    HWND window;  // null: posted to `thread`
    DWORD thread;
    int id;
    UINT modifiers;  // MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN
    UINT virtualKey;
};

// Presses a combination as the user would: posts WM_HOTKEY to whoever registered it. False when nobody
// did (or the post failed).
WINAPI_API bool PressHotKey(UINT modifiers, UINT virtualKey);
// The registered hot keys, in registration order.
WINAPI_API std::vector<HotKey> ListHotKeys();

}  // namespace winapi

namespace winapi::detail {
// Called when a window ends.
void ForgetHotKeys(HWND window);
}  // namespace winapi::detail
