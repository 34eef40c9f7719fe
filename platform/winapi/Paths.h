#pragma once
// Paths at the file-system boundary. The client writes paths the Windows way ("Users\shared\list.data",
// "C:\Tolvane\"); the stand-ins accept "\" and "/" alike as separators and hand out native paths
// ("/" separators). A path that starts with a drive ("C:\...") stands for the same path under the
// user's home folder.

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi {
// The native (UTF-8) form of a client path: "\" becomes "/", a drive prefix becomes the home folder.
WINAPI_API std::string ToNativePath(const std::wstring& path);
// The same for a narrow path in the ANSI code page.
WINAPI_API std::string ToNativePathA(const std::string& path);
// The client's wide form of a native path (decoded from UTF-8, separators unchanged).
WINAPI_API std::wstring FromNativePath(const std::string& nativePath);
// Folder of the main executable (/proc/self/exe), with a trailing "/".
WINAPI_API std::wstring ProgramFolder();
// True for "\" and "/".
inline bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
}  // namespace winapi
