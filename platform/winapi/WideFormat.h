#pragma once
// Wide printf formats as the client writes them. In the client's platform a wide format's %s and %c
// take a wide text and character, %hs and %hc narrow ones, %S and %C the other width, and %I64d a
// 64-bit integer; the C library here reads %s as narrow. The helpers that format wide texts for the
// client (the log helper, the toolkit's strings) run their formats through this translation first.

#include <string>

#include "platform/winapi/WinTypes.h"

namespace winapi {
// The same format with the C library's meaning: %s becomes %ls, %hs becomes %s, %I64d becomes %lld,
// and so on; flags, widths, precisions and every other conversion stay as written. Null gives an
// empty format. Pure; any thread.
WINAPI_API std::wstring ToLibraryWideFormat(const wchar_t* format);
}  // namespace winapi
