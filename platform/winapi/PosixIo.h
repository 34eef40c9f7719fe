#pragma once
// File-system helpers shared by the stand-in's own sources; not part of the Win32 surface and not
// exported. Every function may be called from any thread.

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi::posix {

// The Windows error code closest to an errno value.
DWORD ErrorFromErrno(int error);

// Writes all bytes, retrying after interruptions. false with errno set on failure.
bool WriteAll(int fd, const char* data, size_t size);

// Ten random letters and digits, for names of temporary files.
std::string RandomSuffix();

}  // namespace winapi::posix
