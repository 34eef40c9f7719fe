#pragma once
// Where windows are, which one has the keyboard focus and is in front, enabling, the cursor and the
// keyboard state of the Win32 subset.
//
// There is no screen here: each window keeps a rectangle (given at creation, CW_USEDEFAULT counting as
// 0) that MoveWindow and SetWindowPos change. A top-level or owned window's rectangle is in desktop
// coordinates; a WS_CHILD window's is relative to its parent's client area. Windows have no frame: the
// client area is the whole window. A change of size sends WM_SIZE (SIZE_RESTORED, the new width and
// height), a change of position WM_MOVE (the new client origin).
//
// The process has one keyboard focus and one foreground window (one desktop, one keyboard). SetFocus
// gives the old focus window WM_KILLFOCUS (wParam the new one) and the new one WM_SETFOCUS (wParam the
// old one); the messages are sent when the window belongs to the calling thread, posted otherwise.
// A focus or foreground window that is destroyed simply stops being one.
//
// Each window also keeps its normal (restored) rectangle: the rectangle it has while it is neither
// minimised nor maximised. Moves and sizes made while WS_MINIMIZE or WS_MAXIMIZE is set leave it alone, so
// GetWindowPlacement gives the rectangle a restore goes back to.
//
// The cursor position and the key states are values kept in the process, changed by tests and the
// automation (winapi::SetCursorPosition, winapi::SetKeyDown).
//
// Every function may be called from any thread. Those that send a message block while the owner
// handles it (SendMessageW's rules); nothing else blocks.

#include <vector>

#include "platform/winapi/Messages.h"
#include "platform/winapi/WinTypes.h"

#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#endif
#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#endif

#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))

// SetWindowPos flags and insert-after values.
#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_NOREDRAW 0x0008
#define SWP_NOACTIVATE 0x0010
#define SWP_FRAMECHANGED 0x0020
#define SWP_SHOWWINDOW 0x0040
#define SWP_HIDEWINDOW 0x0080
#define SWP_NOCOPYBITS 0x0100
#define SWP_NOOWNERZORDER 0x0200
#define SWP_NOSENDCHANGING 0x0400
#define HWND_TOP ((HWND)0)
#define HWND_BOTTOM ((HWND)1)
#define HWND_TOPMOST ((HWND)(LONG_PTR)-1)
#define HWND_NOTOPMOST ((HWND)(LONG_PTR)-2)

// GetWindow relations.
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5

// WM_SIZE kinds.
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2

// WM_SYSCOMMAND commands.
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120

// Dialog results.
#ifndef IDOK
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#endif

// Cursors (LoadCursorW with a null module).
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_UPARROW MAKEINTRESOURCEW(32516)
#define IDC_SIZE MAKEINTRESOURCEW(32640)
#define IDC_ICON MAKEINTRESOURCEW(32641)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_NO MAKEINTRESOURCEW(32648)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// Virtual keys.
#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_NUMPAD0 0x60
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE

// --- Placement -----------------------------------------------------------------------------------
struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};
typedef WINDOWPLACEMENT* PWINDOWPLACEMENT;
typedef WINDOWPLACEMENT* LPWINDOWPLACEMENT;

#define WPF_SETMINPOSITION 0x0001
#define WPF_RESTORETOMAXIMIZED 0x0002
#define WPF_ASYNCWINDOWPLACEMENT 0x0004

// As on Windows, both fail (ERROR_INVALID_PARAMETER) unless placement->length is sizeof(WINDOWPLACEMENT),
// and with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist.
// Get: showCmd is SW_SHOWMINIMIZED, SW_SHOWMAXIMIZED or SW_SHOWNORMAL by the window's style; flags 0;
// the minimised and maximised positions (-1, -1); rcNormalPosition the normal rectangle (desktop
// coordinates, or the parent's client coordinates for a WS_CHILD window).
WINAPI_API BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement);
// Set: the normal rectangle becomes rcNormalPosition, then the window is shown by showCmd: maximised it
// covers the desktop, minimised it keeps its rectangle, otherwise (SW_HIDE included) it takes the normal
// rectangle. WM_MOVE / WM_SIZE follow as for SetWindowPos.
WINAPI_API BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement);

// --- Position and size ---------------------------------------------------------------------------
// FALSE (ERROR_INVALID_WINDOW_HANDLE) for a window that does not exist. `repaint` changes nothing here.
WINAPI_API BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
// SWP_NOMOVE / SWP_NOSIZE keep position / size; SWP_SHOWWINDOW / SWP_HIDEWINDOW show / hide;
// HWND_TOPMOST / HWND_NOTOPMOST set / clear WS_EX_TOPMOST unless SWP_NOZORDER. Other flags change nothing.
WINAPI_API BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags);
// Desktop coordinates.
WINAPI_API BOOL GetWindowRect(HWND window, LPRECT rect);
// (0, 0, width, height).
WINAPI_API BOOL GetClientRect(HWND window, LPRECT rect);
WINAPI_API BOOL ClientToScreen(HWND window, LPPOINT point);
WINAPI_API BOOL ScreenToClient(HWND window, LPPOINT point);
// WS_MINIMIZE / WS_MAXIMIZE.
WINAPI_API BOOL IsIconic(HWND window);
WINAPI_API BOOL IsZoomed(HWND window);

// --- Relations -----------------------------------------------------------------------------------
// GW_OWNER: the owner of a window without WS_CHILD (the parent given at creation); NULL otherwise and for
// the other relations, which are not modelled.
WINAPI_API HWND GetWindow(HWND window, UINT relation);

// --- Enabling ------------------------------------------------------------------------------------
// Clears or sets WS_DISABLED; when the state changes, sends WM_ENABLE (wParam the new state). A window
// that is disabled loses the keyboard focus. Returns whether the window was disabled before.
WINAPI_API BOOL EnableWindow(HWND window, BOOL enable);
WINAPI_API BOOL IsWindowEnabled(HWND window);

// --- Focus and foreground ------------------------------------------------------------------------
// Returns the previous focus window. NULL takes the focus away from every window.
WINAPI_API HWND SetFocus(HWND window);
WINAPI_API HWND GetFocus();
// Makes the window the foreground window and gives it the focus (unless it already has it or one of
// its child windows has).
WINAPI_API BOOL SetForegroundWindow(HWND window);
WINAPI_API HWND GetForegroundWindow();
WINAPI_API HWND GetActiveWindow();
WINAPI_API HWND SetActiveWindow(HWND window);

// --- Cursor and keys -----------------------------------------------------------------------------
WINAPI_API BOOL GetCursorPos(LPPOINT point);
WINAPI_API BOOL SetCursorPos(int x, int y);
// A cursor handle names its id; only system cursors (null module) exist.
WINAPI_API HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
// Returns the previous cursor.
WINAPI_API HCURSOR SetCursor(HCURSOR cursor);
WINAPI_API HCURSOR GetCursor();
// The high bit (the result is negative) while the key is down.
WINAPI_API short GetKeyState(int virtualKey);
WINAPI_API short GetAsyncKeyState(int virtualKey);

// Window regions. A region is a polygon kept as its corner points (nothing clips here); once given to
// SetWindowRgn the window owns it and frees it when it gets another or is destroyed. The fill mode is kept
// but only ALTERNATE and WINDING are accepted.
#define ALTERNATE 1
#define WINDING 2
typedef struct VeskRegion* HRGN;
// Null for fewer than three points or an unknown fill mode.
WINAPI_API HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode);
// Frees a region not given to a window (the GDI call the client uses for it).
WINAPI_API BOOL DeleteObject(HRGN region);
// The window's region becomes `region` (null: none); `redraw` is not used. A window shown on the desktop
// takes the shape there too, for drawing and for the pointer. 0 for a window that does not exist (the
// region is then still the caller's), else nonzero.
WINAPI_API int SetWindowRgn(HWND window, HRGN region, BOOL redraw);

namespace winapi {
WINAPI_API void SetCursorPosition(int x, int y);
// Records a key as pressed or released (VK_SHIFT/VK_CONTROL/VK_MENU also for their left forms).
WINAPI_API void SetKeyDown(int virtualKey, bool down);
// The id a cursor handle names (32649 for IDC_HAND); 0 for none.
WINAPI_API int CursorId(HCURSOR cursor);
// The corner points of the window's region, in window coordinates, and its fill mode when `fillMode` is
// given; false when it has none.
WINAPI_API bool GetWindowRegionPoints(HWND window, std::vector<POINT>* points, int* fillMode = nullptr);
}  // namespace winapi

namespace winapi::detail {
// Called by the message runtime: a window's rectangle at creation, and its end.
void RecordWindowCreated(HWND window, int x, int y, int width, int height);
void ForgetWindow(HWND window);
}  // namespace winapi::detail
