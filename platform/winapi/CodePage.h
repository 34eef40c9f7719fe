#pragma once
// Code pages through iconv: the pages of one- and two-byte characters (936 among them) through tables
// built once per process from iconv's answers, the others through iconv itself. Wide text is wchar_t (one
// code point per element here). The ANSI code page (CP_ACP) is a process setting, UTF-8 unless changed
// with winapi::SetAnsiCodePage.

#include <string>
#include <string_view>

#include "platform/winapi/WinTypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

// As on Windows: srcLen -1 converts up to and including the terminating NUL; dstLen 0 asks for
// the size. Returns the number of units written (or needed), 0 on failure (GetLastError tells).
// Without the ERR_INVALID_CHARS flags, what cannot be converted becomes the default character.
WINAPI_API int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst,
                                   int dstLen);
WINAPI_API int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                                   LPCSTR defaultChar, LPBOOL usedDefaultChar);
WINAPI_API UINT GetACP();

namespace winapi {
// Selects the process's ANSI code page (for example 936). false, and nothing changes, for a code
// page that cannot be converted here. Any thread; takes effect for conversions that start later.
WINAPI_API bool SetAnsiCodePage(UINT codePage);

// Conversions the stand-ins use at their own boundaries; invalid input is replaced, never refused.
WINAPI_API std::wstring Utf8ToWide(const std::string& text);
WINAPI_API std::string WideToUtf8(const std::wstring& text);

// Between the ANSI code page and UTF-8 in one pass, without wide text between them. What is appended to
// `out` is what MultiByteToWideChar and then WideCharToMultiByte (flags 0) give for the text, the wide
// text cut at its first NUL: what cannot be converted becomes U+FFFD, or "?" in the ANSI page. Returns
// true when the appended text converts back to exactly `text` (nothing was replaced and no NUL cut it
// short), so that a caller holding both may take one for the other. Any thread; allocates nothing but
// what `out` grows by.
WINAPI_API bool AppendAnsiAsUtf8(std::string_view text, std::string& out);
WINAPI_API bool AppendUtf8AsAnsi(std::string_view text, std::string& out);
}  // namespace winapi
