#pragma once
// INI files (the client's settings, the deployment settings, the updater's files). Files are UTF-8;
// a UTF-8 byte-order mark is accepted and kept. Lines are "[section]", "key=value", comments (";" or
// "#" first) and blank lines; sections and keys are compared without regard to case. Line ends
// may be LF or CR LF; a file keeps the style it has ("\n" for a new file).
//
// File names go through winapi::ToNativePath; a relative name is relative to the working
// directory (Windows would look in its own folder). The wide forms take wide text; the narrow (A)
// forms take and return text in the ANSI code page, with sizes in bytes.
//
// Any thread; each call blocks for the file access. Calls of the process never interleave on a
// file; a write replaces the whole file at once (a temporary file in the same folder, then a
// rename), so a reader or a crash never meets half a file.

#include "platform/winapi/WinTypes.h"

// Copies the value of key in section into returned (at most size units, always terminated) and
// returns the number of units copied without the terminator. Surrounding blanks and one pair of
// surrounding quotes (' or ") are removed from the value. A missing file, section or key gives
// defaultValue (null: empty; trailing blanks removed). A value longer than the buffer is cut and
// size - 1 is returned.
// A null key lists the section's key names, a null section the file's section names: each name
// followed by a NUL, and one more NUL at the end; when the buffer is too small the last name is
// cut, two NULs end the buffer and size - 2 is returned. A list never uses the default: a missing
// file or section lists nothing (an empty list, 0).
WINAPI_API DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned,
                                          DWORD size, LPCWSTR fileName);
WINAPI_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                                          DWORD size, LPCSTR fileName);

// The leading decimal number of the value (an optional sign, then digits; limited to the 32-bit
// range), returned as UINT as Windows does (-1 gives 0xFFFFFFFF). defaultValue when the file,
// section or key is missing or the value does not start with a number.
WINAPI_API UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
WINAPI_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);

// Sets key=value in section, creating the file, the section (at the end of the file) or the key (at
// the end of its section) as needed; an existing key keeps its place and spelling. A null value
// deletes the key, a null key deletes the whole section (header, entries and comments in it).
// Other lines, comments included, keep their text and order. The file's folder must exist.
// FALSE with GetLastError on failure: ERROR_INVALID_PARAMETER for a null section (unless key and
// value are null too, which only asks for pending writes to be flushed, and there are none) and for
// texts that would change the file's structure when read back (a line break anywhere, "=" in a key,
// a key starting with ";", "#" or "["); the file-system error otherwise.
WINAPI_API BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);
WINAPI_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR fileName);
