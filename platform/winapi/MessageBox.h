#pragma once
// MessageBoxW and re-parenting windows.
//
// A message box is modal: the calling thread waits in it until the box is answered. Its caption and text
// always go to standard error as one line, so that a box shown where nobody looks still leaves a trace.
// Who shows the box is the presenter the window toolkit registers: it draws the box as a window of its
// own, which the desktop shows and automation lists and answers. Without a presenter, or when the
// presenter finds neither a desktop nor automation to answer it, the box answers IDOK at once.
// The toolkit shows on the desktop only the windows of one thread (the first that made a window): a box
// of another thread is answered by automation only.

#include <vector>

#include "platform/winapi/WinTypes.h"
#include "platform/winapi/WindowGeometry.h"

// Button sets.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_ABORTRETRYIGNORE 0x00000002L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_RETRYCANCEL 0x00000005L
#define MB_TYPEMASK 0x0000000FL
// Icons.
#define MB_ICONHAND 0x00000010L
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0L
// Default button.
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define MB_DEFBUTTON3 0x00000200L
#define MB_DEFMASK 0x00000F00L

// `owner` may be NULL; the caption NULL is "Error". Returns the ID of the button pressed (IDOK...), IDCANCEL
// or IDNO... as the box's close box answers (the set's cancelling button), or 0 for a button set this
// stand-in does not know (ERROR_INVALID_PARAMETER).
WINAPI_API int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);

// Makes `newParent` (NULL: none, a top-level window again) the window's parent and returns the previous
// one. The window's rectangle keeps its numbers: a WS_CHILD window is then placed in the new parent's
// client area and moves with it. NULL for a window that does not exist (ERROR_INVALID_WINDOW_HANDLE) and
// for a parent that is the window itself or one of its descendants (ERROR_INVALID_PARAMETER).
WINAPI_API HWND SetParent(HWND window, HWND newParent);

namespace winapi {

// The buttons of a button set, in the order they are shown, with the ID each answers; empty for a set
// that is not known.
WINAPI_API std::vector<int> MessageBoxButtons(UINT type);
// What the box answers when it is closed without a button: IDCANCEL where the set has a cancel button,
// IDOK for MB_OK, 0 otherwise (closing is refused).
WINAPI_API int MessageBoxCloseAnswer(UINT type);

// Shows the box and returns the ID of the button pressed; 0 when it cannot be shown (no desktop and no
// automation), which the box takes as IDOK. Called on the thread of MessageBoxW.
typedef int (*MessageBoxPresenter)(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// One process-wide presenter (the window toolkit's); NULL removes it.
WINAPI_API void SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace winapi
