#pragma once
// OutputDebugString of the Win32 subset. There is no debugger channel here: the text goes to standard
// error, where a person running the program or a test reading its output sees it.
//
// Each call writes one line with one write, so that lines of several threads do not mix; a line break is
// added when the text does not end with one. A null text writes nothing. Any thread; blocks only for the
// write.

#include "platform/winapi/WinTypes.h"

// The text in the ANSI code page.
WINAPI_API void OutputDebugStringA(LPCSTR text);
WINAPI_API void OutputDebugStringW(LPCWSTR text);
