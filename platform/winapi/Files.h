#pragma once
// Files and folders of the Win32 subset. Paths go through winapi::ToNativePath ("\" and "/" are
// both separators, "C:\..." is under the home folder, a relative path is relative to the working
// directory); the narrow (A) forms take paths in the ANSI code page. Failures return FALSE (or
// INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES, 0) and leave the Windows error code for
// GetLastError.
//
// Attributes on this system:
// - FILE_ATTRIBUTE_DIRECTORY for a folder; FILE_ATTRIBUTE_READONLY for a file without any write
//   permission bit; FILE_ATTRIBUTE_NORMAL for any other file.
// - A symbolic link is reported as itself, never followed: FILE_ATTRIBUTE_REPARSE_POINT, with
//   FILE_ATTRIBUTE_DIRECTORY as well when it points at a folder (as a Windows folder link is).
//   Its size is 0. RemoveDirectoryW removes a link to a folder (the link, not the folder),
//   DeleteFileW a link to anything else.
// - A file's creation time is its birth time where the file system keeps one, else the time of
//   its last status change.
//
// Every function may be called from any thread and blocks for the file-system work it does.
// Concurrent calls on the same files are not coordinated, as on Windows.

#include <string>

#include "platform/winapi/WinTypes.h"

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* PFILETIME;
typedef FILETIME* LPFILETIME;

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_DEVICE 0x00000040
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define MOVEFILE_REPLACE_EXISTING 0x00000001
#define MOVEFILE_COPY_ALLOWED 0x00000002
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004
#define MOVEFILE_WRITE_THROUGH 0x00000008

#define COPY_FILE_FAIL_IF_EXISTS 0x00000001
#define COPY_FILE_COPY_SYMLINK 0x00000800

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* PWIN32_FIND_DATAW;
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};
typedef WIN32_FILE_ATTRIBUTE_DATA* LPWIN32_FILE_ATTRIBUTE_DATA;

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

// Full path of a module. Only the main executable (module null) is known here; its native path
// is written. A path that does not fit is cut to size - 1 characters, terminated, size is
// returned and the error is ERROR_INSUFFICIENT_BUFFER. Any other module: 0, ERROR_INVALID_HANDLE.
WINAPI_API DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// One folder (the security attributes are ignored). ERROR_ALREADY_EXISTS when the name is taken,
// ERROR_PATH_NOT_FOUND when the parent folder is missing.
WINAPI_API BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
WINAPI_API BOOL CreateDirectoryA(LPCSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes);
// An empty folder, or a link to a folder. ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (not a folder).
WINAPI_API BOOL RemoveDirectoryW(LPCWSTR pathName);
// A file or a link that does not point at a folder, whatever its permissions.
// ERROR_ACCESS_DENIED for a folder.
WINAPI_API BOOL DeleteFileW(LPCWSTR fileName);
WINAPI_API BOOL DeleteFileA(LPCSTR fileName);

// Copies the content (through links in the source), the permissions and the modification time.
// The target is replaced as a whole (written beside it, then renamed over it), so a link at the
// target is replaced, never written through. failIfExists: ERROR_FILE_EXISTS when the target
// exists. A folder as source or target: ERROR_ACCESS_DENIED.
WINAPI_API BOOL CopyFileW(LPCWSTR existingFileName, LPCWSTR newFileName, BOOL failIfExists);
WINAPI_API BOOL CopyFileA(LPCSTR existingFileName, LPCSTR newFileName, BOOL failIfExists);
// CopyFileW with flags: COPY_FILE_FAIL_IF_EXISTS, and COPY_FILE_COPY_SYMLINK, which copies a
// link as a link with the same target text (a link to a folder too). progressRoutine must be
// null and cancel is not looked at (no progress is reported here).
WINAPI_API BOOL CopyFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, LPVOID progressRoutine,
                            LPVOID data, LPBOOL cancel, DWORD copyFlags);

// Renames a file, a link (as itself) or a folder. An existing target: ERROR_ALREADY_EXISTS unless
// MOVEFILE_REPLACE_EXISTING (a folder is never replaced: ERROR_ACCESS_DENIED). To another file
// system only with MOVEFILE_COPY_ALLOWED, and only files and links (ERROR_NOT_SAME_DEVICE); the
// source is deleted after the copy. MOVEFILE_DELAY_UNTIL_REBOOT cannot be honoured here: FALSE,
// ERROR_ACCESS_DENIED, as for a user without administrator rights on Windows. A null new name is
// only valid with that flag (ERROR_INVALID_PARAMETER otherwise).
WINAPI_API BOOL MoveFileExW(LPCWSTR existingFileName, LPCWSTR newFileName, DWORD flags);
WINAPI_API BOOL MoveFileExA(LPCSTR existingFileName, LPCSTR newFileName, DWORD flags);

// Attributes as described above; INVALID_FILE_ATTRIBUTES with ERROR_FILE_NOT_FOUND (the folder
// exists, the name does not) or ERROR_PATH_NOT_FOUND.
WINAPI_API DWORD GetFileAttributesW(LPCWSTR fileName);
WINAPI_API DWORD GetFileAttributesA(LPCSTR fileName);
// FILE_ATTRIBUTE_READONLY removes every write permission bit; its absence gives the owner write
// permission. Other attributes are ignored. A link is left as it is (TRUE).
WINAPI_API BOOL SetFileAttributesW(LPCWSTR fileName, DWORD fileAttributes);
// GetFileExInfoStandard only: attributes, times and size of the file, folder or link itself.
WINAPI_API BOOL GetFileAttributesExW(LPCWSTR fileName, GET_FILEEX_INFO_LEVELS infoLevel,
                                     LPVOID fileInformation);

// Lists a folder: "folder\pattern" where the pattern may hold "*" and "?" (compared without regard
// to case; "*.*" matches every name, as on Windows), or one name without wildcards. "." and ".."
// are listed when they match. The folder is read at the first call: entries are reported in
// name order and what changes in the folder afterwards is not seen. No match:
// INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND; no such folder: ERROR_PATH_NOT_FOUND.
// FindNextFileW: FALSE with ERROR_NO_MORE_FILES at the end. Every handle must be closed with
// FindClose; a handle may be used from one thread at a time.
WINAPI_API HANDLE FindFirstFileW(LPCWSTR fileName, LPWIN32_FIND_DATAW findFileData);
WINAPI_API BOOL FindNextFileW(HANDLE findFile, LPWIN32_FIND_DATAW findFileData);
WINAPI_API BOOL FindClose(HANDLE findFile);

// --- Free space of a volume ---------------------------------------------------------------------
union ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
};
typedef ULARGE_INTEGER* PULARGE_INTEGER;

// The sizes of the file system that holds `directoryName` (an existing folder or file; null: the
// working directory), in bytes, from statvfs: freeBytesAvailableToCaller the blocks an unprivileged
// user may still use, totalNumberOfBytes the file system's size, totalNumberOfFreeBytes every free block.
// Each output may be null. A missing folder: ERROR_PATH_NOT_FOUND (or ERROR_FILE_NOT_FOUND), outputs
// untouched.
WINAPI_API BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, PULARGE_INTEGER freeBytesAvailableToCaller,
                                    PULARGE_INTEGER totalNumberOfBytes,
                                    PULARGE_INTEGER totalNumberOfFreeBytes);

namespace winapi {
// Replaces the file `target` (native path) as a whole: a new file beside it, written and flushed
// to disk, then renamed over it, so a reader or a crash never sees half a file. A link at the name
// is replaced, not written through. A new file gets `mode` less the umask; an existing file keeps
// its permissions when `keepExistingMode`, else it gets `mode` too. Returns ERROR_SUCCESS, or the
// Windows error of the step that failed (nothing is left behind then; a missing folder is
// ERROR_PATH_NOT_FOUND). Any thread; blocks for the file-system work.
WINAPI_API DWORD ReplaceFileContent(const std::string& target, const std::string& data, unsigned int mode,
                                    bool keepExistingMode = true);
}  // namespace winapi
