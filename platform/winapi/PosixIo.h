#pragma once
// File-system helpers shared by the stand-in's own sources; not part of the Win32 surface and not
// exported. Every function may be called from any thread.

#include <sys/types.h>

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi::posix {

// The Windows error code closest to an errno value.
DWORD ErrorFromErrno(int error);

// Writes all bytes, retrying after interruptions. false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// Ten random letters and digits, for names of temporary files.
std::string RandomSuffix();

// Replaces the file `target` (native path) as a whole: a new file beside it, written and flushed
// to disk, then renamed over it, so a reader or a crash never sees half a file. A link at the name
// is replaced, not written through. An existing file keeps its permissions; a new one gets
// `createMode` less the umask. Returns ERROR_SUCCESS, or the Windows error of the step that failed
// (nothing is left behind then; a missing folder is ERROR_PATH_NOT_FOUND).
DWORD ReplaceFileContent(const std::string& target, const std::string& data, mode_t createMode);

}  // namespace winapi::posix
