#pragma once
// The shell's folder dialog (SHBrowseForFolderW) of the Win32 subset.
//
// The dialog is modal: the calling thread waits in it until a folder is chosen or the dialog is
// cancelled. Who shows it is the presenter the window toolkit registers: a window of its own that the
// desktop shows and automation lists, fills and answers. Without a presenter, or when the presenter
// finds neither a desktop nor automation to answer it, the dialog counts as cancelled at once, so that
// nothing waits for a person who is not there.
//
// A chosen folder always exists; its item list names its native path (winapi::FromNativePath form,
// "/" separators), which SHGetPathFromIDListW (KnownFolders.h) writes out. The caller frees the list
// with CoTaskMemFree (or ILFree).
//
// Of BROWSEINFOW, these are looked at: hwndOwner (disabled while the dialog runs, when it is a window
// of the calling thread), lpszTitle (the text above the folders), ulFlags (BIF_STATUSTEXT adds a
// status line) and pszDisplayName (receives the chosen folder's name, MAX_PATH characters). Every
// folder here is a file-system folder, so BIF_RETURNONLYFSDIRS holds whether given or not. The dialog
// starts in the user's home folder; pidlRoot and the callback (lpfn, lParam) are not used.

#include <string>

#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/WinTypes.h"

#define BIF_RETURNONLYFSDIRS 0x00000001
#define BIF_DONTGOBELOWDOMAIN 0x00000002
#define BIF_STATUSTEXT 0x00000004
#define BIF_EDITBOX 0x00000010
#define BIF_NEWDIALOGSTYLE 0x00000040
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)

typedef int(CALLBACK* BFFCALLBACK)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOW {
    HWND hwndOwner;
    PCIDLIST_ABSOLUTE pidlRoot;
    LPWSTR pszDisplayName;
    LPCWSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
typedef BROWSEINFOW* LPBROWSEINFOW;

// The chosen folder's item list, or null when the dialog was cancelled (or could not be shown, or
// `info` is null). iImage is set to 0.
WINAPI_API PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);

namespace winapi {

struct FolderDialogRequest {
    HWND owner;          // null, or a window of the calling thread
    std::wstring title;  // lpszTitle ("" for none)
    UINT flags;          // ulFlags
    std::wstring start;  // native folder the dialog opens in
};

enum class FolderDialogAnswer {
    kChosen,     // *folder holds an existing folder's native path
    kCancelled,  // the person (or automation) cancelled
    kNotShown,   // nobody could answer it: neither a desktop nor automation
};

// Shows the dialog on the calling thread (the thread of SHBrowseForFolderW) and waits for its answer.
typedef FolderDialogAnswer (*FolderDialogPresenter)(const FolderDialogRequest& request, std::wstring* folder);
// One process-wide presenter (the window toolkit's); null removes it.
WINAPI_API void SetFolderDialogPresenter(FolderDialogPresenter presenter);

}  // namespace winapi
