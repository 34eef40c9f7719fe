#pragma once
// The common dialog that opens one file (GetOpenFileNameW) of the Win32 subset.
//
// The dialog is modal: the calling thread waits in it until a file is chosen or the dialog is cancelled.
// Who shows it is the presenter the window toolkit registers: a window of its own that the desktop shows
// and automation lists, fills and answers. Without a presenter, or when the presenter finds neither a
// desktop nor automation to answer it, the dialog counts as cancelled at once, so that nothing waits for
// a person who is not there.
//
// A chosen file always exists and is no folder; lpstrFile receives its native path (winapi::FromNativePath
// form, "/" separators), which every file function of the subset takes.
//
// Of OPENFILENAMEW, these are looked at: hwndOwner (disabled while the dialog runs, when it is a window of
// the calling thread), lpstrFilter (pairs of a label and its patterns, "*.jpg;*.png;", each text ended by
// a NUL and the list by a second one; patterns are matched without regard to case) with nFilterIndex
// (1-based, 0 the first pair), lpstrFile and nMaxFile (the buffer of the chosen path, in characters),
// lpstrFileTitle and nMaxFileTitle (the chosen file's name, when given), lpstrInitialDir (the folder the
// dialog opens in; the user's home folder when it is missing or no folder) and lpstrTitle (the dialog's
// caption; when null the dialog's own "Open", in the player's language). Flags are kept as given;
// OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST hold always, one file is chosen (OFN_ALLOWMULTISELECT is not
// offered). On success nFileOffset and nFileExtension index the name and its extension in lpstrFile
// (nFileExtension 0 for a name without one).

#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/WinTypes.h"

#define OFN_READONLY 0x00000001
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000

// CommDlgExtendedError's codes that the dialog reports.
#define CDERR_STRUCTSIZE 0x0001
#define CDERR_INITIALIZATION 0x0002
#define FNERR_BUFFERTOOSMALL 0x3003

typedef UINT_PTR(CALLBACK* LPOFNHOOKPROC)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

struct OPENFILENAMEW {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;
    LPCWSTR lpstrFilter;
    LPWSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;
    LPWSTR lpstrFile;
    DWORD nMaxFile;
    LPWSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCWSTR lpstrInitialDir;
    LPCWSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCWSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCWSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
typedef OPENFILENAMEW* LPOPENFILENAMEW;

// TRUE with the chosen file's path in lpstrFile. FALSE when the dialog was cancelled or could not be shown
// (CommDlgExtendedError 0), for a null or wrongly sized structure or a missing buffer (CDERR_STRUCTSIZE,
// CDERR_INITIALIZATION), and when the path does not fit lpstrFile (FNERR_BUFFERTOOSMALL; lpstrFile is
// then left empty).
WINAPI_API BOOL GetOpenFileNameW(LPOPENFILENAMEW info);
// The reason of the calling thread's last failed GetOpenFileNameW; 0 after a cancel or a success.
WINAPI_API DWORD CommDlgExtendedError();

namespace winapi {

struct FileDialogFilter {
    std::wstring label;                  // "Files(*.JPEG,*.PNG)"
    std::vector<std::wstring> patterns;  // "*.jpg", "*.png" (empty patterns left out)
};

struct FileDialogRequest {
    HWND owner;                             // null, or a window of the calling thread
    std::wstring caption;                   // lpstrTitle; empty: the dialog's own
    std::vector<FileDialogFilter> filters;  // in the order given; may be empty (every file is offered)
    size_t filter;                          // index of the filter in use (0 when there are none)
    std::wstring start;                     // native folder the dialog opens in
};

enum class FileDialogAnswer {
    kChosen,     // *file holds an existing file's native path
    kCancelled,  // the person (or automation) cancelled
    kNotShown,   // nobody could answer it: neither a desktop nor automation
};

// Shows the dialog on the calling thread (the thread of GetOpenFileNameW) and waits for its answer.
typedef FileDialogAnswer (*FileDialogPresenter)(const FileDialogRequest& request, std::wstring* file);
// One process-wide presenter (the window toolkit's); null removes it.
WINAPI_API void SetFileDialogPresenter(FileDialogPresenter presenter);

// True when the file name (no folder) matches one of the patterns: "*" stands for any run of characters,
// "?" for one; letters are compared without regard to case. An empty list matches every name. Pure.
WINAPI_API bool FileNameMatches(const std::wstring& name, const std::vector<std::wstring>& patterns);

// The filters of a double-NUL-ended filter text (lpstrFilter); a label without patterns is dropped. Pure.
WINAPI_API std::vector<FileDialogFilter> ParseFileDialogFilter(const wchar_t* filter);

}  // namespace winapi
