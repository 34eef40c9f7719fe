#pragma once
// Windows, window classes, message queues, sent and posted messages and timers of one process.
//
// A window belongs to the thread that created it, and its procedure runs only on that thread. Each
// thread gets a message queue the first time it needs one (its first window, its first
// GetMessageW/PeekMessageW/SendMessageW, or the first PostThreadMessageW to it). PostMessageW queues
// to the owner's queue; SendMessageW from another thread blocks until the owner handles the message
// inside its GetMessageW/PeekMessageW, and meanwhile handles what is sent to the sending thread. When
// a thread ends, its windows cease to exist and sends waiting for it are answered 0.
//
// Window handles are never reused, so a handle of a window that is gone stays invalid for ever and a
// message for it is dropped. Every function may be called from any thread unless its comment says
// otherwise; no lock is held while a window procedure or a timer procedure runs.

#include "platform/winapi/WinTypes.h"


typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* PMSG;
typedef MSG* LPMSG;

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
typedef WNDCLASSW* LPWNDCLASSW;

struct WNDCLASSEXW {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
    HICON hIconSm;
};
typedef WNDCLASSEXW* LPWNDCLASSEXW;

struct CREATESTRUCTW {
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};
typedef CREATESTRUCTW* LPCREATESTRUCTW;

struct COPYDATASTRUCT {
    ULONG_PTR dwData;
    DWORD cbData;
    LPVOID lpData;
};
typedef COPYDATASTRUCT* PCOPYDATASTRUCT;

#define MAKEINTATOM(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))

// Parent of a message-only window: it receives messages but is never shown.
#define HWND_MESSAGE ((HWND)(LONG_PTR)-3)
#define CW_USEDEFAULT ((int)0x80000000)

// Messages, with their Windows numbers.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_SIZE 0x0005
#define WM_ACTIVATE 0x0006
#define WM_SETFOCUS 0x0007
#define WM_KILLFOCUS 0x0008
#define WM_ENABLE 0x000A
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_ACTIVATEAPP 0x001C
#define WM_SETCURSOR 0x0020
#define WM_GETMINMAXINFO 0x0024
#define WM_COPYDATA 0x004A
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCCALCSIZE 0x0083
#define WM_NCHITTEST 0x0084
#define WM_NCPAINT 0x0085
#define WM_NCACTIVATE 0x0086
#define WM_KEYFIRST 0x0100
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_KEYLAST 0x0109
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_MOUSEFIRST 0x0200
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_LBUTTONDBLCLK 0x0203
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_RBUTTONDBLCLK 0x0206
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSELAST 0x020E
#define WM_MOUSEHOVER 0x02A1
#define WM_MOUSELEAVE 0x02A3
#define WM_HOTKEY 0x0312
#define WM_USER 0x0400
#define WM_APP 0x8000

// PeekMessageW options.
#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001
#define PM_NOYIELD 0x0002

// Get/SetWindowLongPtrW indexes.
#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
#define GWL_USERDATA (-21)

// Window styles.
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_MINIMIZE 0x20000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CLIPSIBLINGS 0x04000000L
#define WS_CLIPCHILDREN 0x02000000L
#define WS_MAXIMIZE 0x01000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_THICKFRAME 0x00040000L
#define WS_SIZEBOX WS_THICKFRAME
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_MINIMIZEBOX 0x00020000L
#define WS_MAXIMIZEBOX 0x00010000L
#define WS_OVERLAPPEDWINDOW \
    (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

#define WS_EX_DLGMODALFRAME 0x00000001L
#define WS_EX_TOPMOST 0x00000008L
#define WS_EX_ACCEPTFILES 0x00000010L
#define WS_EX_TRANSPARENT 0x00000020L
#define WS_EX_TOOLWINDOW 0x00000080L
#define WS_EX_WINDOWEDGE 0x00000100L
#define WS_EX_CLIENTEDGE 0x00000200L
#define WS_EX_CONTROLPARENT 0x00010000L
#define WS_EX_STATICEDGE 0x00020000L
#define WS_EX_APPWINDOW 0x00040000L
#define WS_EX_LAYERED 0x00080000L
#define WS_EX_NOACTIVATE 0x08000000L

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#define SW_FORCEMINIMIZE 11

// --- Classes -------------------------------------------------------------------------------------
// Class names are process-wide and compared without case. A second registration of a name fails with
// ERROR_CLASS_ALREADY_EXISTS; a WNDCLASSEXW whose cbSize is wrong fails with ERROR_INVALID_PARAMETER.
// The result is the class atom (0 on failure), usable as MAKEINTATOM(atom) in place of the name.
WINAPI_API ATOM RegisterClassW(const WNDCLASSW* wndClass);
WINAPI_API ATOM RegisterClassExW(const WNDCLASSEXW* wndClass);
// Fails with ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
WINAPI_API BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);

// --- Windows -------------------------------------------------------------------------------------
// Creates a window owned by the calling thread and calls its procedure with WM_NCCREATE, then WM_CREATE,
// both with a CREATESTRUCTW whose lpCreateParams is `param`. FALSE from WM_NCCREATE (the window then gets
// WM_NCDESTROY) or -1 from WM_CREATE (the window is destroyed) fails the creation: the result is NULL.
// `parent` HWND_MESSAGE makes a message-only window (no parent). The window text starts as `windowName`;
// WS_VISIBLE in `style` makes it visible. A child's id is `menu`. Blocks only while its procedure runs.
WINAPI_API HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                                int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                LPVOID param);
// Owner thread only (another thread gets ERROR_ACCESS_DENIED). Calls WM_DESTROY, destroys the child windows
// of the same thread, then WM_NCDESTROY; afterwards the handle is invalid, the window's timers are gone,
// its queued posted messages are dropped and sends still waiting for it are answered 0. Child windows owned
// by other threads are left alone.
WINAPI_API BOOL DestroyWindow(HWND window);
WINAPI_API BOOL IsWindow(HWND window);
// The parent (or owner) given at creation or through GWLP_HWNDPARENT; NULL for none and for message-only
// windows.
WINAPI_API HWND GetParent(HWND window);
// The owner thread's id (0 for a window that does not exist); the process id goes to *processId.
WINAPI_API DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
// GWLP_USERDATA, GWLP_WNDPROC, GWLP_ID, GWLP_HINSTANCE, GWLP_HWNDPARENT, GWL_STYLE, GWL_EXSTYLE. The setter
// returns the previous value and clears the last error on success, so that a previous 0 is recognisable.
WINAPI_API LONG_PTR GetWindowLongPtrW(HWND window, int index);
WINAPI_API LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value);

// WM_NCCREATE -> TRUE; WM_CLOSE -> DestroyWindow; WM_SETTEXT, WM_GETTEXT, WM_GETTEXTLENGTH act on the kept
// window text; anything else -> 0.
WINAPI_API LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls `proc` (a procedure taken from GWLP_WNDPROC); 0 when it is NULL.
WINAPI_API LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window text is kept by the window: these read and write it directly from any thread, without
// sending WM_SETTEXT/WM_GETTEXT. GetWindowTextW copies at most maxCount - 1 characters and a NUL and
// returns the number copied.
WINAPI_API BOOL SetWindowTextW(HWND window, LPCWSTR text);
WINAPI_API int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount);
WINAPI_API int GetWindowTextLengthW(HWND window);
// Visibility is the WS_VISIBLE style (SW_MINIMIZE/SW_MAXIMIZE/SW_RESTORE keep WS_MINIMIZE/WS_MAXIMIZE);
// nothing is drawn and no message is sent. Returns whether the window was visible before.
WINAPI_API BOOL ShowWindow(HWND window, int showCommand);
// True when the window and all its parents have WS_VISIBLE.
WINAPI_API BOOL IsWindowVisible(HWND window);

// --- Messages ------------------------------------------------------------------------------------
// Queues to the window owner's queue, and never blocks. NULL as window posts to the calling thread like
// PostThreadMessageW. FALSE (ERROR_INVALID_WINDOW_HANDLE) for a window that does not exist.
WINAPI_API BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message without a window to the thread. FALSE (ERROR_INVALID_THREAD_ID) for a thread that is
// not one of this process.
WINAPI_API BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// On the owner thread calls the procedure directly. From another thread, blocks until the owner has
// handled the message in its GetMessageW/PeekMessageW (or its own wait in SendMessageW), handling
// messages sent to the calling thread meanwhile. 0 (ERROR_INVALID_WINDOW_HANDLE) for a window that does
// not exist; 0 when it is destroyed, or its thread ends, before the message was handled.
WINAPI_API LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calling thread only. Handles every message sent to the thread, then returns, in this order, the first
// posted message that passes the filters, WM_QUIT once the posted messages queued before it are done
// (whatever the filters), or a due timer's WM_TIMER; waits while there is none. `window` NULL takes
// messages of every window of the thread and thread messages, (HWND)-1 thread messages only, a window of
// the thread only that window's. `first`..`last` is the message range (both 0: all).
// Returns 0 for WM_QUIT, -1 (ERROR_INVALID_WINDOW_HANDLE) when `window` is not a window of this thread.
WINAPI_API BOOL GetMessageW(LPMSG msg, HWND window, UINT first, UINT last);
// The same without waiting: FALSE when there is no message. PM_NOREMOVE leaves the message queued.
WINAPI_API BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT removeFlags);
// There is no keyboard layout here, so no character message is produced; typed characters arrive as
// WM_CHAR. Returns nonzero for key messages, as on Windows.
WINAPI_API BOOL TranslateMessage(const MSG* msg);
// Calls the procedure of the message's window (on its owner thread only), or the TIMERPROC of a timer
// message when that timer still exists with that procedure. A message for a window that is gone is
// dropped (0).
WINAPI_API LRESULT DispatchMessageW(const MSG* msg);
// One number per name (compared without case), from 0xC000 up; 0 for an empty name.
WINAPI_API UINT RegisterWindowMessageW(LPCWSTR name);
// Ends the calling thread's message loop: its GetMessageW returns 0 with wParam `exitCode`.
WINAPI_API void PostQuitMessage(int exitCode);

// --- Timers --------------------------------------------------------------------------------------
// A window timer (window not NULL) belongs to the window's thread and is keyed by (window, id); setting
// it again replaces it. A thread timer (window NULL) belongs to the calling thread; with id 0 or an id
// that is not one of the thread's timers it gets a new id, which is returned. The period is clamped to
// 10 ms .. 0x7FFFFFFF ms. Each due timer yields one WM_TIMER (wParam id, lParam the TIMERPROC) at a
// time, however many periods have passed. Returns 0 for a window that does not exist.
WINAPI_API UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse, TIMERPROC proc);
WINAPI_API BOOL KillTimer(HWND window, UINT_PTR id);

// --- Time and threads ----------------------------------------------------------------------------
// Milliseconds since an arbitrary start (the monotonic clock); the 32-bit form wraps after 49.7 days.
WINAPI_API DWORD GetTickCount();
WINAPI_API ULONGLONG GetTickCount64();
// The Linux thread id (gettid).
WINAPI_API DWORD GetCurrentThreadId();

// --- The desktop's part of the loop ------------------------------------------------------------------
namespace winapi {

// Lets the thread that runs a desktop event loop (the toolkit's display) serve it while the thread's
// message runtime waits: every wait of the runtime on that thread (GetMessageW, a cross-thread
// SendMessageW, and so the modal loops built on them) calls Wait instead of sleeping, and whatever wakes
// the thread (a posted or sent message from any thread, a timer falling due) calls Wake.
class IThreadWaiter {
public:
    virtual ~IThreadWaiter() = default;
    // On the waiting thread, with no lock of the runtime held: returns once Wake was called since the
    // last return (from any thread, before or during this call), or after `timeoutMs` (-1: no limit),
    // or after it handled some of the desktop's events. Must not call back into a wait.
    virtual void Wait(int timeoutMs) = 0;
    // Any thread; never blocks.
    virtual void Wake() = 0;
};

// Calling thread: its waits go to `waiter` from now on (null: back to sleeping). The waiter must outlive
// its use by the thread.
WINAPI_API void SetThreadWaiter(IThreadWaiter* waiter);

// Called (on the calling thread of ShowWindow, SetWindowPos, SetParent or a GWL_STYLE change of WS_VISIBLE or
// WS_CHILD) after a window's visibility, parent, minimised or maximised state changed, so that a desktop
// showing the window can follow. Null by default; one process-wide observer, set before windows are shown.
typedef void (*VisibilityObserver)(HWND window);
WINAPI_API void SetVisibilityObserver(VisibilityObserver observer);
WINAPI_API VisibilityObserver GetVisibilityObserver();

}  // namespace winapi
