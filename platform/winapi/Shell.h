#pragma once
// The shell's "open" of the Win32 subset: programs, web addresses and documents.
//
// What `file` is decides what happens (verb "open", or none; other verbs: SE_ERR_NOASSOC):
// - an address ("scheme:..."): http and https addresses are handed to the opener; any other
//   scheme ("file:", "mailto:", "javascript:", ...) is refused (SE_ERR_ACCESSDENIED). An address that
//   may carry a secret (an "@" of user information, a query or a fragment) is never an argument: the opener
//   gets the path of a private page that forwards to it (platform/winapi/PrivatePage.h; SE_ERR_OOM
//   when it cannot be written; when no folder may hold it, an error box owned by the window says so
//   first, unless ShellExecuteExW is asked for no boxes with SEE_MASK_FLAG_NO_UI);
// - a program: an existing file with execute permission, or whose name ends ".exe". It is
//   started with `parameters` split by the Windows rules for arguments
//   (winapi::SplitCommandLine), never through a shell; the program's native path is argv[0];
// - any other existing file or folder (a document): handed to the opener.
// Finding the file: a relative path is taken from `directory` when one is given, else from the
// working directory; a name ending ".exe" (any case) that does not exist means the same file
// without the suffix when that exists; a bare name found in neither way is looked for as
// CreateProcessW looks for a program (winapi::FindProgram: the program folder, then PATH).
// A missing file is SE_ERR_FNF, a missing folder SE_ERR_PNF.
// The opener is the program named by the environment variable VESK_OPENER when it is set and not
// empty, else xdg-open (found in PATH); it gets one argument, the address, the private page's or the
// document's absolute native path, and no parameters. It is started and not waited for.
//
// `directory`, when given, is the started program's working directory (also the opener's). The
// window owns the error box above; the show command is not looked at. Started processes get the caller's
// environment and standard streams and no other descriptor, and are reaped when they end (see Process.h).
//
// Any thread; returns once the process is started (it does not wait for it), or once the error box is
// answered.

#include "platform/winapi/Process.h"
#include "platform/winapi/WinTypes.h"

// Results of ShellExecuteW at or below 32 (failures).
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_NO_UI 0x00000400

// Greater than 32 on success; otherwise one of the SE_ERR_ values (SE_ERR_FNF for a missing
// file or program, SE_ERR_PNF for a missing folder, SE_ERR_ACCESSDENIED for a refused address or
// a program that cannot be executed, SE_ERR_NOASSOC for another verb or when the opener cannot be
// started, SE_ERR_OOM when the process cannot be created), with the matching last error.
WINAPI_API HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters,
                                   LPCWSTR directory, INT showCommand);
// The same with texts in the ANSI code page.
WINAPI_API HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                   INT showCommand);

struct SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
};
typedef SHELLEXECUTEINFOW* LPSHELLEXECUTEINFOW;

// The same as ShellExecuteW; cbSize must be sizeof(SHELLEXECUTEINFOW) (ERROR_INVALID_PARAMETER).
// TRUE on success; FALSE with the last error set (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_NO_ASSOCIATION, ...) and hInstApp holding the SE_ERR_ value.
// With SEE_MASK_NOCLOSEPROCESS, hProcess receives a handle to the started process (the program,
// or the opener's own process for an address or a document), which the caller closes; otherwise,
// and on failure, it is null. The other mask bits are accepted and without effect.
WINAPI_API BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

typedef HANDLE HLOCAL;

// Splits a command line as winapi::SplitCommandLine does. An empty text gives one argument, the
// program's own path (as on Windows). The result is one block (an array of pointers followed by
// the texts) that the caller frees with LocalFree; numArgs receives the count. Null with
// ERROR_INVALID_PARAMETER for a null numArgs.
WINAPI_API LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs);
// Frees a block of CommandLineToArgvW; null is allowed. Returns null.
WINAPI_API HLOCAL LocalFree(HLOCAL memory);
