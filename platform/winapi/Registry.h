#pragma once
// The few registry keys and values the client uses.
//
// - The Run key ("Software\Microsoft\Windows\CurrentVersion\Run", any case, under
//   HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE) always exists and is the user's XDG autostart folder
//   ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart): its value <name> is the desktop entry
//   <name>.desktop. Setting it (REG_SZ or REG_EXPAND_SZ, a command line: a text that names an
//   existing file as a whole is that program alone, else it is split by the Windows rules, the
//   first token the program as CreateProcessW finds it) writes the entry with the program and its
//   arguments quoted by the desktop-entry rules; reading it gives back the text that was set;
//   deleting it removes the entry. A value name that cannot be a file name (empty, holding a
//   separator or a control character, "." or "..") is ERROR_INVALID_PARAMETER.
// - Every other key and value lives in a small store file of the user,
//   $XDG_DATA_HOME/vesk-registry/registry.txt (else ~/.local/share/...), replaced as a whole on
//   every change and changed under a file lock, so that processes of the user see each other's
//   values. HKEY_LOCAL_MACHINE is kept per user as well: there is no machine-wide store a user
//   may write. A key must be created (RegCreateKeyExW) before it can be opened; the Run key and
//   the keys above it exist from the start. A store file that cannot be read is never
//   overwritten: every call then fails with ERROR_BADKEY until it is mended or removed.
// Key paths and value names are compared without regard to case; "\" and "/" both separate key
// names. The registry views (KEY_WOW64_32KEY, KEY_WOW64_64KEY) are one view here. Access rights
// are accepted and not enforced.
//
// The functions return ERROR_SUCCESS or a Windows error code (they do not set the last error):
// ERROR_FILE_NOT_FOUND for a key or value that does not exist, ERROR_INVALID_HANDLE for a key
// handle that is not open, ERROR_MORE_DATA when a value does not fit the caller's buffer.
//
// Any thread; the functions block for the file work they do.

#include "platform/winapi/WinTypes.h"

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef HKEY* PHKEY;
typedef BYTE* LPBYTE;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)((LONG)0x80000000))
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)((LONG)0x80000001))
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)((LONG)0x80000002))

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0x00000000
#define REG_CREATED_NEW_KEY 0x00000001
#define REG_OPENED_EXISTING_KEY 0x00000002

#ifndef ERROR_MORE_DATA
#define ERROR_MORE_DATA 234L
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif

// Opens an existing key under a root (or under an open key). An empty or null subKey opens the
// key itself again. The handle is closed with RegCloseKey.
WINAPI_API LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM desired, PHKEY result);
// Opens a key, creating it and its missing parents first. disposition (optional) tells which.
// The class, options and security attributes are not looked at.
WINAPI_API LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                                   REGSAM desired, LPSECURITY_ATTRIBUTES security, PHKEY result,
                                   LPDWORD disposition);
// Stores the bytes as given (a text value holds wchar_t elements, sizeof(wchar_t) bytes each,
// with or without its terminating zero). A null or empty name is the key's default value.
WINAPI_API LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                  DWORD size);
// type (optional) receives the value's type. data null: size receives the byte count. Otherwise
// size gives the buffer's size in bytes and receives the byte count; ERROR_MORE_DATA (nothing
// written) when the value does not fit. The bytes come back as they were set (a Run value as a
// text with its terminating zero).
WINAPI_API LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                    LPDWORD size);
WINAPI_API LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);
// Closes a handle of RegOpenKeyExW/RegCreateKeyExW; the roots need no closing (ERROR_SUCCESS).
WINAPI_API LSTATUS RegCloseKey(HKEY key);
