#pragma once
// The notification area and icon resources of the Win32 subset.
//
// There is no task bar here: the notification-area icons a program adds are kept in the process,
// keyed by (window, id), where tests and the automation read them (winapi::GetTrayIcons) and where a
// test makes a mouse message "happen" over an icon (winapi::SimulateTrayMouse), which posts the icon's
// callback message to its window as the shell would.
//
// Icons are handles that name a module and a resource id; no picture is read. Loading the same id of
// the same module twice gives the same handle (the icons are shared, as LoadIconW's are), so
// DestroyIcon has nothing to free.
//
// Every function may be called from any thread; none blocks beyond a short internal lock, and none
// calls a window procedure.

#include <optional>
#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#endif
#ifndef MAKEINTRESOURCEW
#define MAKEINTRESOURCEW(i) ((LPWSTR)((ULONG_PTR)((WORD)(i))))
#endif

#ifndef GUID_DEFINED
#define GUID_DEFINED
struct GUID {
    unsigned long Data1;
    unsigned short Data2;
    unsigned short Data3;
    unsigned char Data4[8];
};
#endif

// Shell_NotifyIconW operations.
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002

// NOTIFYICONDATAW.uFlags: which members an operation takes.
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
#define NIF_STATE 0x00000008
#define NIF_INFO 0x00000010

// NOTIFYICONDATAW.dwInfoFlags: the balloon's icon.
#define NIIF_NONE 0x00000000
#define NIIF_INFO 0x00000001
#define NIIF_WARNING 0x00000002
#define NIIF_ERROR 0x00000003

// LoadImageW types and options.
#define IMAGE_BITMAP 0
#define IMAGE_ICON 1
#define IMAGE_CURSOR 2
#define LR_DEFAULTCOLOR 0x00000000
#define LR_LOADFROMFILE 0x00000010
#define LR_DEFAULTSIZE 0x00000040
#define LR_SHARED 0x00008000

// The system's own icons (LoadIconW with a null module).
#define IDI_APPLICATION MAKEINTRESOURCEW(32512)
#define IDI_ERROR MAKEINTRESOURCEW(32513)
#define IDI_QUESTION MAKEINTRESOURCEW(32514)
#define IDI_WARNING MAKEINTRESOURCEW(32515)
#define IDI_INFORMATION MAKEINTRESOURCEW(32516)

#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L

struct NOTIFYICONDATAW {
    DWORD cbSize;  // sizeof(NOTIFYICONDATAW); other sizes are refused
    HWND hWnd;
    UINT uID;
    UINT uFlags;
    UINT uCallbackMessage;
    HICON hIcon;
    WCHAR szTip[128];
    DWORD dwState;
    DWORD dwStateMask;
    WCHAR szInfo[256];
    union {
        UINT uTimeout;
        UINT uVersion;
    };
    WCHAR szInfoTitle[64];
    DWORD dwInfoFlags;
    GUID guidItem;
    HICON hBalloonIcon;
};
typedef NOTIFYICONDATAW* PNOTIFYICONDATAW;

// NIM_ADD adds the icon of (hWnd, uID) with the members uFlags names (a window that does not exist,
// or an icon that is there already, fails); NIM_MODIFY replaces the members uFlags names of an icon
// that is there; NIM_DELETE removes it. Texts are taken up to their first NUL and never beyond their
// array (a tip holds at most 127 characters). FALSE on failure, with ERROR_INVALID_PARAMETER (wrong
// cbSize, unknown operation), ERROR_INVALID_WINDOW_HANDLE or ERROR_FILE_NOT_FOUND (no such icon for
// NIM_MODIFY/NIM_DELETE) or ERROR_ALREADY_EXISTS (NIM_ADD of an icon that is there).
WINAPI_API BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data);

// The icon `name` (an id made with MAKEINTRESOURCEW) of `instance`. Any id of a non-null module is
// taken to exist (the stand-in cannot look inside a module); with a null module only the system's
// IDI_ icons exist. A name that is not an id fails with ERROR_RESOURCE_NAME_NOT_FOUND, returning null.
WINAPI_API HICON LoadIconW(HINSTANCE instance, LPCWSTR name);
// IMAGE_ICON as LoadIconW (the size is kept with the handle; 0 means the default 32); other types and
// LR_LOADFROMFILE fail with ERROR_RESOURCE_TYPE_NOT_FOUND, returning null. The result is an HICON
// given as HANDLE.
WINAPI_API HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT options);
// TRUE for an icon handle of LoadIconW/LoadImageW (which stays valid: icons are shared), else FALSE.
WINAPI_API BOOL DestroyIcon(HICON icon);

namespace winapi {

// One notification-area icon as the shell would hold it.
struct TrayIcon {
    HWND window = nullptr;
    UINT id = 0;
    UINT callbackMessage = 0;  // 0 when no NIF_MESSAGE was given
    HICON icon = nullptr;
    std::wstring tip;
    std::wstring infoTitle;
    std::wstring info;
    DWORD infoFlags = 0;
};

// What an icon handle names.
struct IconResource {
    HINSTANCE module = nullptr;
    int id = 0;
    int width = 0;
    int height = 0;
};

// The icons of the process, in the order they were added.
WINAPI_API std::vector<TrayIcon> GetTrayIcons();
// The module and id an icon handle of LoadIconW/LoadImageW names; nullopt for any other value.
WINAPI_API std::optional<IconResource> DescribeIcon(HICON icon);
// Does what a mouse message over the icon (window, id) does: posts the icon's callback message to its
// window with wParam the id and lParam `mouseMessage` (WM_RBUTTONUP, WM_LBUTTONDBLCLK, ...). False when
// there is no such icon, it has no callback message, or the post fails.
WINAPI_API bool SimulateTrayMouse(HWND window, UINT id, UINT mouseMessage);
// Called after every successful change of the icons (on the thread that made it, with no lock held), so
// that a desktop with a tray can show them. Null by default; one process-wide observer.
typedef void (*TrayObserver)();
WINAPI_API void SetTrayObserver(TrayObserver observer);

}  // namespace winapi
