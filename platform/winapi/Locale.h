#pragma once
// The user's interface language. Windows keeps it per session; here it is the locale of the
// process environment, read at each call: the first non-empty of LC_ALL, LC_MESSAGES and LANG, else
// the first entry of LANGUAGE ("fr:en" gives "fr"). A value "ll_RR.charset@modifier" names the
// language ll and the region RR ("zh_CN.UTF-8" is Chinese in China); "C", "POSIX" (with or without a
// charset) or no value at all name no language.
//
// Identifiers are those of Windows (0x0804 Chinese in China, 0x0411 Japanese in Japan...), from a
// table of the common languages and regions. A language in the table with a region that is not
// gives the language's neutral identifier (sub-language 0, no region); a language not in the table,
// or none, gives LANG_NEUTRAL, for which every look-up fails.
//
// Any thread; nothing blocks.

#include "platform/winapi/WinTypes.h"

typedef WORD LANGID;
typedef DWORD LCID;
typedef DWORD LCTYPE;

#define MAKELANGID(p, s) ((WORD)((((WORD)(s)) << 10) | (WORD)(p)))
#define PRIMARYLANGID(lgid) ((WORD)(lgid)&0x3ff)
#define SUBLANGID(lgid) ((WORD)(lgid) >> 10)
#define SORT_DEFAULT 0x0
#define MAKELCID(lgid, srtid) ((DWORD)((((DWORD)((WORD)(srtid))) << 16) | ((DWORD)((WORD)(lgid)))))
#define LANGIDFROMLCID(lcid) ((WORD)(lcid))

#define LANG_NEUTRAL 0x00
#define SUBLANG_NEUTRAL 0x00

#define LOCALE_SISO639LANGNAME 0x00000059
#define LOCALE_SISO3166CTRYNAME 0x0000005A

// The identifier of the environment's interface language (above).
WINAPI_API LANGID GetUserDefaultUILanguage();

// One fact of a locale: LOCALE_SISO639LANGNAME (the ISO 639 language name, "zh") or
// LOCALE_SISO3166CTRYNAME (the ISO 3166 region name, "CN"). As on Windows: returns the number of
// characters written with the terminating NUL; size 0 asks for that number and writes nothing.
// 0 on failure: ERROR_INSUFFICIENT_BUFFER when the text does not fit, ERROR_INVALID_PARAMETER for
// an unknown locale, a neutral locale's region, or a null buffer with a non-zero size,
// ERROR_INVALID_FLAGS for another type.
WINAPI_API int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size);
