#pragma once
// File and folder operations for every module (FileOps), and the shell's special folders and
// shortcuts (ShellOps). Paths are wide C strings in the client's form: "\" and "/" are both
// separators, "C:\..." lies under the home folder, a relative path is relative to the working
// directory (see platform/winapi/Paths.h). Paths handed out are native ("/" separators).
//
// Out buffers: FileOps' path buffers hold kPathBufferChars (1024) wide characters, ShellOps' hold
// 260 (MAX_PATH). They are always terminated and never overrun: a result that does not fit is
// refused (the buffer is left empty), never cut, since a cut path names another file.
//
// The recursive walks never follow symbolic links: a link inside the tree is deleted or moved as
// itself, copied as a link (same target text), skipped by DeleteDirectoryIfEmpty and counted as
// nothing by GetDirectorySize.
//
// Stateless; callable from any thread; every function blocks for the file-system work it does.
// Concurrent operations on the same folders are not coordinated. Nothing throws; nothing is
// logged except the standard output and error lines of DeleteFilesWithExtension.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "utilitylib/UtilityExport.h"

namespace FileOps {

constexpr int kPathBufferChars = 1024;

// The separator of this system's own paths.
constexpr char kPathSeparator = '/';
// `folder` and `name` joined by kPathSeparator, without doubling a separator ("\" or "/") that `folder`
// already ends with; an empty folder gives `name`. A "\" in `name` (a relative path written the Windows
// way, such as a manifest's "bin\game.exe") becomes kPathSeparator too. The paths of a game's files are
// built with it, so that what reaches a program's command line or a log is a path of this system.
ZORV_UTILITY_API std::string JoinPath(const std::string& folder, const std::string& name);

// Full path of the main executable; empty when it does not fit.
ZORV_UTILITY_API void GetMainProgramPath(wchar_t* path);
// File name part of that path.
ZORV_UTILITY_API void GetMainProgramName(wchar_t* name);
// Folder of the main executable with its trailing separator, whatever the working directory.
ZORV_UTILITY_API void GetCurrentDir(wchar_t* dir);

// 1 when the path exists and is not a folder (a link to a file counts as a file).
ZORV_UTILITY_API int FileExist(const wchar_t* path);
// 1 when the path exists and is a folder (a link to a folder counts as a folder).
ZORV_UTILITY_API int DirExist(const wchar_t* path);

// One folder; true only when it was created.
ZORV_UTILITY_API bool MakeDir(const wchar_t* path);
ZORV_UTILITY_API bool CreateDirectoryW(const wchar_t* path);
// Treats the path as a file's path: creates every missing folder above its last separator ("\" or
// "/"), relative paths included; a path ending in a separator makes all its folders. 1 on
// success (a folder that another thread creates meanwhile is no failure), 0 for a null or empty
// path or a creation that failed.
ZORV_UTILITY_API int MakeSureDirExist(const wchar_t* path);

// DeleteFileW's result (0 for a null or empty path).
ZORV_UTILITY_API int RemoveFile(const wchar_t* path);
ZORV_UTILITY_API int DeleteFileW(const wchar_t* path);
// CopyFileW's result.
ZORV_UTILITY_API int CpFile(const wchar_t* from, const wchar_t* to, int failIfExists);
ZORV_UTILITY_API int CopyFileW(const wchar_t* from, const wchar_t* to, int failIfExists);
// Moves a file, also to another file system. With overwrite 0 an existing target file gives 0
// and nothing moves.
ZORV_UTILITY_API int MvFile(const wchar_t* from, const wchar_t* to, int overwrite);
ZORV_UTILITY_API int MoveFileW(const wchar_t* from, const wchar_t* to, int overwrite);
// Nothing can be scheduled for the next start of the system here: always 0, as for a user
// without administrator rights on Windows.
ZORV_UTILITY_API int MoveFileAfterReboot(const wchar_t* from, const wchar_t* to);
ZORV_UTILITY_API int DeleteFileAfterReboot(const wchar_t* path);

// Deletes each file directly inside the folder; sub-folders stay.
ZORV_UTILITY_API void DeleteFiles(const wchar_t* dir);
// Deletes each file directly inside the folder whose name ends in the extension (dot included,
// compared without regard to case), writing "Deleting file: <name>" to standard output for each,
// "Error deleting file: <error>" to standard error when one fails, and "Error finding files in
// the folder." to standard error when the folder cannot be listed.
ZORV_UTILITY_API void DeleteFilesWithExtension(const wchar_t* dir, const wchar_t* extension);
// Not recursive: removes the folder when it is empty. Recursive: deletes the folder with
// everything in it (read-only entries too); a link, at the top or inside, is removed as itself.
// 1 when everything is gone, including a folder that did not exist; 0 when anything failed (the
// walk still deletes what it can).
ZORV_UTILITY_API int DeleteDirectory(const wchar_t* dir, bool recursive);
// Removes the empty branches of the tree and the folder itself when it ends up empty; files are
// never deleted. Always true.
ZORV_UTILITY_API bool DeleteDirectoryIfEmpty(const wchar_t* dir);
// Copies the content of from into the existing folder to, creating missing sub-folders; files
// are replaced when overwrite is not 0, else an existing file is a failure. A link in the target
// where a folder or (with overwrite) a file goes is replaced, never followed. The folder to itself
// is never copied when it lies inside from. Stops at the first failure: 0 then, or when from
// cannot be listed; 1 when everything was copied.
ZORV_UTILITY_API int CopyDirectory(const wchar_t* from, const wchar_t* to, int overwrite);
// Moves the content of from into to (replacing files, creating missing sub-folders; to itself is
// skipped when inside from; a link in the target is replaced, never followed); failures are
// ignored and the emptied source folders stay.
ZORV_UTILITY_API void MoveDirectory(const wchar_t* from, const wchar_t* to);

// Deletes the folder (a native path) with everything in it, walking by descriptors (openat,
// unlinkat, O_NOFOLLOW): a link, at the top or inside, is removed as itself, and a folder swapped for
// a link while the walk runs is never followed. Read-only folders are made writable to empty them.
// onFile, when given, hears of each entry other than a folder: its path and 0, or the errno of its
// failed removal. A missing folder is nothing to do (true); a file at the top is no folder tree
// (false). False when anything could not be deleted.
ZORV_UTILITY_API bool DeleteTreeWithoutFollowing(
    const std::string& nativePath, const std::function<void(const std::string&, int)>& onFile = {});

// Size in bytes of the file (through a link), 0 when it cannot be examined or is a folder;
// 0xFFFFFFFF for a file of 4 GiB or more.
ZORV_UTILITY_API unsigned int GetFileSize(const wchar_t* path);
// Sum of the sizes of all files of the tree, in 32-bit arithmetic (it wraps). A folder that
// cannot be listed counts 1 (so a missing folder measures 1).
ZORV_UTILITY_API unsigned int GetDirectorySize(const wchar_t* dir);
// What ReadRegularFile found.
enum class ReadFileResult { kRead, kCannotOpen, kLink, kNotRegular, kTooLarge, kReadFailed };
// Reads the file into bytes when it is a regular file of at most `limit` bytes. The last part of the
// path is not followed when it is a link (kLink), and the file is opened without waiting: a named pipe
// or a device is refused at once (kNotRegular), never read from. At most limit + 1 bytes are read, so a
// file that grew past the limit after its size was looked at is refused (kTooLarge) without being read
// whole. bytes is empty unless the result is kRead.
[[nodiscard]] ZORV_UTILITY_API ReadFileResult ReadRegularFile(const wchar_t* path, std::size_t limit,
                                                              std::string& bytes);

// Seconds since 1970-01-01 UTC, 0 when the file cannot be examined. The creation time is the
// file's birth time where the file system keeps one, else its last status change.
ZORV_UTILITY_API int64_t GetFileCreationTime(const wchar_t* path);
ZORV_UTILITY_API int64_t GetFileLastWriteTime(const wchar_t* path);
ZORV_UTILITY_API int64_t GetFileLastAccessTime(const wchar_t* path);

// The last "." of the whole path (it may lie in a folder name), null when there is none or the
// path is null.
ZORV_UTILITY_API const wchar_t* GetFileExtName(const wchar_t* path);
ZORV_UTILITY_API wchar_t* GetFileExtName(wchar_t* path);
// The text behind the last separator, or the path itself.
ZORV_UTILITY_API const wchar_t* GetFileBaseName(const wchar_t* path);
ZORV_UTILITY_API wchar_t* GetFileBaseName(wchar_t* path);
// The part before the last separator (without it) into parentDir (kPathBufferChars); 0 when
// there is no separator or the part does not fit.
ZORV_UTILITY_API int GetFileParentDir(const wchar_t* path, wchar_t* parentDir);
// The shell's type name of an existing file ("TXT File"), at most count - 1 characters and a
// terminator. 0 when the file does not exist or count is not positive.
ZORV_UTILITY_API int GetFileTypeName(const wchar_t* path, wchar_t* typeName, int count);
// Replaces each of \ / : * ? " < > | _ . by "-" in place; meant for a base name without extension.
ZORV_UTILITY_API void FilterIllegalChars(wchar_t* name);

}  // namespace FileOps

namespace ShellOps {

// The desktop folder; 1 on success.
ZORV_UTILITY_API int GetDesktopPath(wchar_t* path);
// The start-menu programs folder (the applications folder of the user's data folder).
ZORV_UTILITY_API int GetProgramsPath(wchar_t* path);
// The roaming application-data folder followed by "\Microsoft\Internet Explorer\Quick Launch".
ZORV_UTILITY_API int GetIEQuickLaunchPath(wchar_t* path);
// Writes a shortcut into folder as a desktop entry file. Its target is text when text is neither
// null nor empty, else target, else the running program. Its file is folder\name, a ".lnk" suffix
// of the name becoming ".desktop"; without a name, the target's file name without its extension
// followed by ".desktop" (0 when the target has no separator). Its shown name is the file name
// without ".desktop"; its comment the description. The hot key and show command have no meaning
// for such files and are not stored. 1 when the file was written, 0 for a null folder or a
// failure (a missing folder is not created).
ZORV_UTILITY_API int CreateFileShortcut(const wchar_t* target, const wchar_t* folder, const wchar_t* name,
                                        const wchar_t* text, uint16_t hotKey, const wchar_t* description,
                                        int showCommand);

}  // namespace ShellOps
