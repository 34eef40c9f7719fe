#pragma once
// The shell's special folders, file type names and shortcuts, on the XDG folders of the desktop:
//   CSIDL_DESKTOP        the XDG desktop folder ($XDG_CONFIG_HOME/user-dirs.dirs), else ~/Desktop
//   CSIDL_PERSONAL       the XDG documents folder, else ~/Documents
//   CSIDL_APPDATA        $XDG_CONFIG_HOME, else ~/.config                  (roaming data)
//   CSIDL_LOCAL_APPDATA  $XDG_DATA_HOME, else ~/.local/share               (local data)
//   CSIDL_PROGRAMS       the applications folder of the local data folder  (start menu)
//   CSIDL_COMMON_APPDATA the first folder of $XDG_DATA_DIRS, else /usr/local/share
// Relative values of the XDG variables are ignored, as the XDG rules say. The folders are
// reported whether or not they exist (SHGetFolderPathW creates one on request). Paths are native.
//
// Any thread; the functions block for the few file reads they make.

#include <string>

#include "platform/winapi/Files.h"
#include "platform/winapi/WinTypes.h"

typedef LONG HRESULT;
#ifndef S_OK
#define S_OK ((HRESULT)0L)
#endif
#ifndef S_FALSE
#define S_FALSE ((HRESULT)1L)
#endif
#ifndef E_FAIL
#define E_FAIL ((HRESULT)0x80004005L)
#endif
#ifndef E_INVALIDARG
#define E_INVALIDARG ((HRESULT)0x80070057L)
#endif
#ifndef E_OUTOFMEMORY
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#endif
#ifndef SUCCEEDED
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#endif
#ifndef FAILED
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#endif

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

// An item list names one folder here; it is opaque to callers and freed with ILFree.
struct ItemIdList;
typedef ItemIdList ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;

// The item list of a special folder; E_INVALIDARG for a folder not listed above. The caller frees
// *ppidl with ILFree.
WINAPI_API HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* ppidl);
// Writes the folder's path into path (MAX_PATH wide characters); FALSE (path empty) when it does
// not fit.
WINAPI_API BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path);
WINAPI_API void ILFree(LPITEMIDLIST pidl);
// The path of a special folder into path (MAX_PATH wide characters). CSIDL_FLAG_CREATE in csidl
// creates the folder and its missing parents (owner-only permissions, as XDG asks); the token and
// flags are not looked at. E_FAIL when the path does not fit or cannot be created.
WINAPI_API HRESULT SHGetFolderPathW(HWND owner, int csidl, HANDLE token, DWORD flags, LPWSTR path);

#define SHGFI_USEFILEATTRIBUTES 0x000000010
#define SHGFI_TYPENAME 0x000000400

struct SHFILEINFOW {
    HICON hIcon;
    int iIcon;
    DWORD dwAttributes;
    WCHAR szDisplayName[MAX_PATH];
    WCHAR szTypeName[80];
};

// SHGFI_TYPENAME only: "File folder" for a folder, "<EXT> File" for a name with an extension
// (its text after the last ".", in capitals), "File" otherwise. The file must exist unless
// SHGFI_USEFILEATTRIBUTES is given (then fileAttributes tells whether it is a folder). 0 on
// failure, 1 otherwise; the other members of the record are zeroed.
WINAPI_API DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo,
                                    UINT flags);

namespace winapi {
// Native path of a special folder (CSIDL flags ignored), or "" for an unknown one.
WINAPI_API std::wstring KnownFolderPath(int csidl);

// What a shortcut holds. The target is a client path (made native here); name and comment are
// free text.
struct Shortcut {
    std::wstring target;
    std::wstring name;
    std::wstring comment;
};

// Writes a shortcut as a desktop entry file (Type=Application, Name, Exec with the target as one
// quoted argument, Comment when not empty), executable so that desktops will launch it. The file
// is replaced as a whole. false with GetLastError set when the folder is missing or the file cannot
// be written, and for a target holding control characters (ERROR_INVALID_NAME).
WINAPI_API bool WriteShortcutFile(const std::wstring& file, const Shortcut& shortcut);
}  // namespace winapi
