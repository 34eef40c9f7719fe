#pragma once
// Processes of the Win32 subset, on posix_spawn, pidfd handles and /proc; and the machine's host
// name and IPv4 addresses.
//
// Process handles are kernel objects of the handle table of Sync.h: CloseHandle closes them,
// WaitForSingleObject/WaitForMultipleObjects wait for the process to end (signalled once it has
// ended). A handle is tied to its process, not to its number: it never refers to another process
// that later gets the same pid. A process started here is not reaped (its pid stays taken) while
// a handle to it is open, as on Windows; once the last handle is closed it is reaped as soon as it
// ends, so it never stays a zombie.
//
// Only processes of the same user are seen: the snapshot lists only them and OpenProcess refuses
// others (ERROR_ACCESS_DENIED). Access rights are accepted and not enforced: every handle may
// query, wait for and terminate its process.
//
// Every function may be called from any thread. None blocks beyond the system calls it makes (the
// snapshot reads /proc); waiting is done with the wait functions of Sync.h. Failures return FALSE
// (or null) and leave the Windows error code for GetLastError.

#include <string>
#include <vector>

#include "platform/winapi/Sync.h"
#include "platform/winapi/WinTypes.h"

// Process access rights (accepted, not enforced).
#define PROCESS_TERMINATE 0x0001
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS 0x1FFFFF

// Creation flags accepted and without effect here (no consoles, no priority classes).
#define CREATE_NEW_CONSOLE 0x00000010
#define CREATE_NEW_PROCESS_GROUP 0x00000200
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000
#define DETACHED_PROCESS 0x00000008
#define NORMAL_PRIORITY_CLASS 0x00000020

#define STARTF_USESHOWWINDOW 0x00000001

#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

// The start-up record: accepted and not looked at (standard input, output and error are those
// of the calling process).
struct STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// Starts a program. The program is applicationName when given, else the first token of
// commandLine (a quoted token may hold blanks). The command line is split by the Windows rules
// (winapi::SplitCommandLine) into the program's arguments, its first token becoming argv[0]; with
// a null command line argv[0] is applicationName.
//
// Finding the program (paths are client paths, see Paths.h):
// - a name without a separator is looked for in the program folder, then in the folders of PATH;
// - a path with a separator is taken as it is (a relative one from the working directory);
// - a name or path ending ".exe" (any case) that does not exist means the same file without the
//   suffix, when that exists ("VeskClient.exe" is the program "VeskClient" of the program folder).
// Missing: ERROR_FILE_NOT_FOUND (ERROR_PATH_NOT_FOUND when its folder is missing); a folder or a
// file that cannot be executed: ERROR_ACCESS_DENIED or ERROR_BAD_EXE_FORMAT.
//
// The new process gets the caller's environment (environment must be null; another block is
// ERROR_INVALID_PARAMETER), currentDirectory as its working directory when given (a missing folder
// is ERROR_DIRECTORY), the caller's standard input, output and error, and no other descriptor:
// kernel handles are never inherited, whatever inheritHandles says. The security attributes,
// creation flags and start-up record are not looked at (startupInfo may not be null).
//
// processInformation receives two handles, both of which the caller closes: hProcess, and hThread,
// a second handle to the same process object standing for its main thread (signalled with the
// process; GetExitCodeThread does not apply to it). dwProcessId is the pid and dwThreadId the tid
// of its main thread (the same number here).
WINAPI_API BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                               LPSECURITY_ATTRIBUTES processAttributes,
                               LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles,
                               DWORD creationFlags, LPVOID environment, LPCWSTR currentDirectory,
                               LPSTARTUPINFOW startupInfo, LPPROCESS_INFORMATION processInformation);

// A handle to a running process of the same user, or to a child of this process whose end has
// not been reaped yet (then the object CreateProcessW made for it). ERROR_INVALID_PARAMETER for a
// pid of no such process (0 included), ERROR_ACCESS_DENIED for another user's process.
WINAPI_API HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// STILL_ACTIVE (259) while the process runs; afterwards its exit code:
// - a child of this process that returned or called exit: that code (0 to 255 on this system);
// - a process ended by TerminateProcess of this process: the exit code given there;
// - a child ended by another signal: 128 + the signal number;
// - any other process: 0 (the system keeps the exit code only for the parent).
// A process can end with the code 259, so a caller that must know whether it still runs asks
// WaitForSingleObject(process, 0) == WAIT_TIMEOUT instead.
// The current-process pseudo handle gives STILL_ACTIVE.
WINAPI_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

// Ends the process at once (SIGKILL through its pidfd); exitCode becomes the code GetExitCodeProcess
// reports. Returns when the signal is sent, not when the process is gone: wait on the handle for
// that. A process that has already ended: FALSE with ERROR_ACCESS_DENIED, as on Windows.
// The current-process pseudo handle ends the calling process at once (no clean-up runs).
WINAPI_API BOOL TerminateProcess(HANDLE process, UINT exitCode);

// The pseudo handle of the calling process ((HANDLE)-1); it need not be closed.
WINAPI_API HANDLE GetCurrentProcess();
// The pid of a process handle (or of the pseudo handle); 0 with ERROR_INVALID_HANDLE otherwise.
WINAPI_API DWORD GetProcessId(HANDLE process);

#define PROCESS_NAME_NATIVE 0x00000001

// The full native path of the process's program (/proc/<pid>/exe). size: in, the buffer's size
// in characters; out, the length written without the terminating zero. ERROR_INSUFFICIENT_BUFFER
// when it does not fit; ERROR_ACCESS_DENIED or ERROR_INVALID_PARAMETER when it cannot be read
// (the process has ended, or is another user's).
WINAPI_API BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR exeName, LPDWORD size);

// The calling process's command line: its arguments quoted by winapi::QuoteCommandLineArgument
// and joined with blanks, so that winapi::SplitCommandLine gives them back. The text stays valid
// until the process ends.
WINAPI_API LPWSTR GetCommandLineW();

// Snapshots of the processes. Only TH32CS_SNAPPROCESS is supported (ERROR_INVALID_PARAMETER
// otherwise; processId is not looked at). The snapshot is taken once, from /proc, and lists the
// user's own processes in ascending pid: th32ProcessID, th32ParentProcessID, cntThreads and
// szExeFile, the file name of the process's program without its folder (as the system names it:
// no ".exe" is added). Free it with CloseHandle; one thread at a time may walk it.
#define TH32CS_SNAPPROCESS 0x00000002

struct PROCESSENTRY32W {
    DWORD dwSize;
    DWORD cntUsage;
    DWORD th32ProcessID;
    ULONG_PTR th32DefaultHeapID;
    DWORD th32ModuleID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    LONG pcPriClassBase;
    DWORD dwFlags;
    WCHAR szExeFile[MAX_PATH];
};
typedef PROCESSENTRY32W* LPPROCESSENTRY32W;

// INVALID_HANDLE_VALUE on failure.
WINAPI_API HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId);
// entry->dwSize must be at least sizeof(PROCESSENTRY32W) (ERROR_BAD_LENGTH). First rewinds the
// snapshot; both give FALSE with ERROR_NO_MORE_FILES after the last entry.
WINAPI_API BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
WINAPI_API BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);

namespace winapi {

// Splits a command line by the Windows rules (those of CommandLineToArgvW):
// - blanks and tabs before the first token are skipped;
// - the first token is the program name: up to the first blank or tab outside quotes; quotes only
//   open and close quoted parts in it and backslashes are plain characters;
// - the other tokens are separated by blanks and tabs outside quotes; 2n backslashes before a
//   quote give n backslashes and the quote opens or closes a quoted part; 2n+1 backslashes before
//   a quote give n backslashes and a literal quote; other backslashes are plain; in a run of
//   quotes every third counts as a literal quote, so two quotes inside a quoted part give one
//   literal quote and end the quoted part, and "" outside quotes is an empty part.
// An empty or blank text gives no token. Any thread.
WINAPI_API std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// One argument in the form SplitCommandLine reads back unchanged (not for the first token, see
// QuoteProgramName): left bare when it is not empty and holds no blank, tab or quote; otherwise
// quoted, with the backslashes before a quote or the closing quote doubled.
WINAPI_API std::wstring QuoteCommandLineArgument(const std::wstring& argument);
// The program name as a first token: always in quotes. "" for a name holding a quote, which no
// first token can carry (BuildCommandLine then gives "" as well).
WINAPI_API std::wstring QuoteProgramName(const std::wstring& program);
// A whole command line: QuoteProgramName(program), then each argument quoted, blank-separated.
WINAPI_API std::wstring BuildCommandLine(const std::wstring& program,
                                         const std::vector<std::wstring>& arguments);

// The native path of the program a client names, as CreateProcessW finds it (see there: in the
// program folder any file of the name counts, in PATH only files that may be executed); "" with
// the last error set when there is none. Any thread; reads the file system.
WINAPI_API std::string FindProgram(const std::wstring& name);

// The machine's host name (gethostname); "" when it cannot be read.
WINAPI_API std::string HostName();
// The IPv4 addresses of the machine's interfaces that are up, in dotted decimal form, in the
// system's order with the loopback addresses last. Any thread.
WINAPI_API std::vector<std::string> LocalIPv4Addresses();

}  // namespace winapi
