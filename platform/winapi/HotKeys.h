#pragma once
// System-wide hot keys of the Win32 subset.
//
// A registered combination reaches its window when something presses it through winapi::PressHotKey
// (tests, and the window toolkit's automation "hotkey" command), and, where the process shows its windows
// on a desktop, when a person presses it anywhere on that desktop: the desktop (SetHotKeyDesktop, set by
// the window toolkit) takes the combination for the process as long as it is registered, so a combination
// that another program holds there cannot be registered, as on Windows. WM_HOTKEY is posted as Windows
// posts it: wParam the id, lParam MAKELPARAM(modifiers, key).
//
// Every function may be called from any thread; none blocks for long (taking a combination on the desktop
// is one round trip to it). A window's hot keys end with the window.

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
    bool onDesktop;  // taken on the desktop too, so a person's press reaches it
};

// What the desktop said to a combination it was asked to take.
enum class DesktopGrab {
    kTaken,          // the desktop's presses of it come to this process
    kHeldElsewhere,  // another program holds it: the registration fails
    kNotOnDesktop,   // this thread shows nothing on a desktop (or the desktop takes no keys): the process's
                     // own
};

// The desktop that takes registered combinations. `take` runs on the registering thread, `release` on any
// thread (for a combination `take` answered kTaken); neither may call the functions of this header. Null by
// default (every hot key stays the process's own); one process-wide desktop, set before hot keys are
// registered.
struct HotKeyDesktop {
    DesktopGrab (*take)(UINT modifiers, UINT virtualKey);
    void (*release)(UINT modifiers, UINT virtualKey);
};
WINAPI_API void SetHotKeyDesktop(const HotKeyDesktop* desktop);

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
