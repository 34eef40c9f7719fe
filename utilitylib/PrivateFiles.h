#pragma once
// The files that hold the player's data are the user's alone: the folder "Users" of the program folder
// with everything in it (account names, stored passwords and login data, the game records), and the log
// folder. The client makes their folders with mode 0700 and their files with 0600, and tightens one it
// finds open to others (a copy or an archive tool may have left it so) with a warning line that names the
// mode it had.
//
// Paths are native. Links and entries of other users are left alone. Any thread; every function blocks
// for the file-system work it does. Only the functions named Quietly write no log line: the logger uses
// those while it makes its own files.

#include <string>
#include <vector>

#include "utilitylib/UtilityExport.h"

namespace PrivateFiles {

// The program folder's "Users" and "log" folders.
ZORV_UTILITY_API std::string UsersFolder();
ZORV_UTILITY_API std::string LogFolder();

// Whether `path` is `top` or lies under it (by their texts).
ZORV_UTILITY_API bool IsInside(const std::string& path, const std::string& top);

// What a tightening found.
struct Finding {
    std::string path;
    bool folder = false;
    unsigned int mode = 0;   // the permissions it had
    bool tightened = false;  // false: it could not be changed
};

// Makes `folder` and every missing folder above it, and tightens each folder from `top` down to `folder`
// that was there already. The folders from `top` down are made with mode 0700, those above it as any
// other folder; a `folder` outside `top` is only made. False when `folder` is not there in the end.
ZORV_UTILITY_API bool MakeFolders(const std::string& folder, const std::string& top);
ZORV_UTILITY_API bool MakeFoldersQuietly(const std::string& folder, const std::string& top,
                                         std::vector<Finding>& found);

// Before writing `file`: makes its folders as MakeFolders does and tightens the file when it is there.
ZORV_UTILITY_API bool PrepareFile(const std::string& file, const std::string& top);
// After writing `file`, which the writer may just have made with the usual mode: sets it to 0600 without
// a line (what the client made is its own). False when it stays open to others.
ZORV_UTILITY_API bool FinishFile(const std::string& file);

// Tightens the folder or file when it is open to others. True when it is private (now) or not there.
ZORV_UTILITY_API bool Tighten(const std::string& path);
// The same for an open folder or file, named `path` in the line.
ZORV_UTILITY_API bool Tighten(int fd, const std::string& path);
// Tightens the folder and the files directly in it.
ZORV_UTILITY_API void TightenFolderQuietly(const std::string& folder, std::vector<Finding>& found);

// Writes the warning line of each finding.
ZORV_UTILITY_API void Report(const std::vector<Finding>& found);

}  // namespace PrivateFiles
