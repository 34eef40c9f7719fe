#pragma once
// Text between the encodings the client meets: wide text (window texts, paths, settings), UTF-8 (web
// service JSON, cookies, the game bridge) and the ANSI code page (CP_ACP, a process setting). What
// cannot be represented is replaced by the default character, never refused. Also two helpers of
// another kind: one value out of a block of "\r\n"-separated lines, and key names to virtual-key
// codes.
//
// Stateless: every operation is static, runs on the calling thread, may run on any number of threads
// at once and does not block. Objects may be made but hold nothing.

#include <cstdint>
#include <string>
#include <string_view>

#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CCharacterConversion {
public:
    CCharacterConversion();
    ~CCharacterConversion();
    CCharacterConversion& operator=(const CCharacterConversion&);

    // The source ends at its first NUL. 1 with the converted text in the target (replacing what it
    // held; an empty source gives an empty target), 0 with the target unchanged when the conversion
    // fails.
    static int UnicodeToAnsi(std::wstring source, std::string& target);
    static int AnsiToUnicode(std::string source, std::wstring& target);
    static int Utf8ToUnicode(std::string source, std::wstring& target);
    static int UnicodeToUtf8(std::wstring source, std::string& target);
    // The same into a caller's buffer of `size` bytes (characters for the wide one), the source ending at
    // its first NUL: true with the whole text and its terminator in the buffer; false when it does not fit
    // (or cannot be converted), the buffer then holding an empty text. Never writes past `size`.
    static bool UnicodeToUtf8(const wchar_t* source, char* buffer, int size);
    static bool Utf8ToUnicode(const char* source, wchar_t* buffer, int size);

    // The whole source (NULs included) is converted; the result is cut at its first NUL. Never fails:
    // a source that cannot be converted gives an empty text.
    static std::string GetUtf8FromeAnsi(const std::string& ansi);
    static std::string GetUtf8FromeUnicode(const std::wstring& text);
    static std::string GetAnsiFromeUtf8(const std::string& utf8);
    static std::string GetAnsiFromeUnicode(const std::wstring& text);
    static std::wstring GetUnicodeFromeAnsi(const std::string& ansi);
    static std::wstring GetUnicodeFromeUtf8(const std::string& utf8);
    // GetUtf8FromeAnsi and GetAnsiFromeUtf8, appending to the target instead of returning. True when the
    // appended text converts back to exactly the source (nothing was replaced by U+FFFD or the default
    // character, no NUL cut it short): a caller that keeps both may then take one for the other.
    static bool AppendUtf8FromeAnsi(std::string_view ansi, std::string& utf8);
    static bool AppendAnsiFromeUtf8(std::string_view utf8, std::string& ansi);

    // The value after the first occurrence of key (case-sensitive) in text: it starts two characters
    // after the key and ends before the next "\r\n". The value and a NUL are written to value, which
    // must be large enough (at most the length of text plus one). Returns the value's length; when no
    // "\r\n" follows, the value runs to the end of text and the result is -1 minus the index where
    // the value starts. -1 for a null text or key or a key that does not occur (value untouched).
    // When the key ends less than two characters before the end of text, the value is empty and
    // the result is -1 minus the length of text.
    static int GetFieldByKey(const wchar_t* text, const wchar_t* key, wchar_t* value);

    // The virtual-key code of a key's display name ("A" 65, "a" 97, "," 188, "F5" 116, "NumPad -"
    // 109, "Page Up" 33); names compare with case; 0 for an unknown or empty name.
    static uint32_t StrAsc2Dword(std::wstring name);
};
