#pragma once
// Paths at the file-system boundary. The client writes paths the Windows way ("Users\shared\list.data",
// "C:\Tolvane\"); the stand-ins accept "\" and "/" alike as separators and hand out native paths
// ("/" separators). A path that starts with a drive ("C:\...") stands for the same path under the
// user's home folder.
//
// Native names need not be UTF-8: a byte that is not part of a valid UTF-8 sequence becomes the
// wide character U+DC80..U+DCFF in FromNativePath, and ToNativePath turns it back into the same
// byte, so every name read from a folder can be handed back to the system. (A "\" inside a
// native name cannot be: the client reads it as a separator.)
//
// Every function here may be called from any thread and does not block (the executable's path is
// read once, at the first call).

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi {
// The native (UTF-8) form of a client path: "\" becomes "/", a drive prefix becomes the home folder.
WINAPI_API std::string ToNativePath(const std::wstring& path);
// The same for a narrow path in the ANSI code page.
WINAPI_API std::string ToNativePathA(const std::string& path);
// The client's wide form of a native path (decoded from UTF-8, separators unchanged).
WINAPI_API std::wstring FromNativePath(const std::string& nativePath);
// Full path of the main executable (/proc/self/exe), native; "" when it cannot be read.
WINAPI_API std::wstring ProgramPath();
// Folder of the main executable (/proc/self/exe), with a trailing "/".
WINAPI_API std::wstring ProgramFolder();
// The user's home folder, native, without a trailing "/" ("" stands for "/"): $HOME when it is
// an absolute path, else the passwd entry of the user. Any thread; does not block.
WINAPI_API std::string HomeFolder();
// True for "\" and "/".
inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace winapi
