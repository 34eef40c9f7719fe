#include "utilitylib/CharacterConversion.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace {

// Converts a NUL-terminated source; returns false when the system refuses it (size 0).
bool ToWideTerminated(UINT codePage, const std::string& source, std::wstring& target) {
    const int size = MultiByteToWideChar(codePage, 0, source.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return false;
    std::vector<wchar_t> buffer(static_cast<size_t>(size) + 1, L'\0');
    if (MultiByteToWideChar(codePage, 0, source.c_str(), -1, buffer.data(), size) <= 0)
        return false;
    target.assign(buffer.data());
    return true;
}

bool ToNarrowTerminated(UINT codePage, const std::wstring& source, std::string& target) {
    const int size = WideCharToMultiByte(codePage, 0, source.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return false;
    std::vector<char> buffer(static_cast<size_t>(size) + 1, '\0');
    if (WideCharToMultiByte(codePage, 0, source.c_str(), -1, buffer.data(), size, nullptr, nullptr) <= 0) {
        return false;
    }
    target.assign(buffer.data());
    return true;
}

// Converts the whole source in one call, into room for the most it can give (one wide character per
// byte at most); the result is cut at its first NUL and empty on failure.
std::wstring ToWideWhole(UINT codePage, const char* source, size_t length) {
    if (length == 0 || length >= static_cast<size_t>(INT32_MAX))
        return std::wstring();
    std::wstring buffer(length + 1, L'\0');
    const int size = MultiByteToWideChar(codePage, 0, source, static_cast<int>(length), buffer.data(),
                                         static_cast<int>(length));
    if (size <= 0)
        return std::wstring();
    buffer.resize(std::min(static_cast<size_t>(size), buffer.find(L'\0')));
    return buffer;
}

std::wstring ToWideWhole(UINT codePage, const std::string& source) {
    return ToWideWhole(codePage, source.data(), source.size());
}

// At most four bytes per wide character in every page here (UTF-8 and GB18030 included).
constexpr size_t kMostBytesPerCharacter = 4;

std::string ToNarrowWhole(UINT codePage, const std::wstring& source) {
    if (source.empty() || source.size() >= static_cast<size_t>(INT32_MAX) / kMostBytesPerCharacter)
        return std::string();
    const size_t room = source.size() * kMostBytesPerCharacter;
    std::string buffer(room + 1, '\0');
    const int size = WideCharToMultiByte(codePage, 0, source.data(), static_cast<int>(source.size()),
                                         buffer.data(), static_cast<int>(room), nullptr, nullptr);
    if (size <= 0)
        return std::string();
    buffer.resize(std::min(static_cast<size_t>(size), buffer.find('\0')));
    return buffer;
}

// ---- Texts that a conversion leaves as they are ----

// Pages whose bytes below 0x80 are ASCII, one byte for one character, without shift states: ASCII text
// reads the same in them as in UTF-8.
bool IsAsciiCompatible(UINT codePage) {
    switch (codePage) {
        case CP_UTF8:
        case 874:
        case 932:
        case 936:
        case 949:
        case 950:
        case 20127:
        case 20866:
        case 20936:
        case 51932:
        case 51949:
        case 54936:
            return true;
        default:
            return (codePage >= 1250 && codePage <= 1258) || (codePage >= 28591 && codePage <= 28606);
    }
}

// Bytes up to the first that is not ASCII (the whole length when all are).
size_t AsciiPrefix(const char* text, size_t length) {
    size_t i = 0;
    uint64_t word;
    while (length - i >= sizeof(word)) {
        std::memcpy(&word, text + i, sizeof(word));
        if ((word & 0x8080808080808080u) != 0)
            break;
        i += sizeof(word);
    }
    while (i < length && static_cast<unsigned char>(text[i]) < 0x80)
        ++i;
    return i;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const char* text, size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length) {
        i += AsciiPrefix(text + i, length - i);
        if (i == length)
            break;
        const unsigned char lead = bytes[i];
        size_t need = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            need = 2;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            need = 3;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (length - i <= need || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= need; ++k) {
            if ((bytes[i + k] & 0xC0u) != 0x80u)
                return false;
        }
        i += need + 1;
    }
    return true;
}

size_t UpToNul(const std::string& text) {
    const void* nul = std::memchr(text.data(), '\0', text.size());
    return nul == nullptr ? text.size() : static_cast<size_t>(static_cast<const char*>(nul) - text.data());
}

// Between the ANSI page and UTF-8 (either way), the bytes of text that the conversion gives back
// unchanged, cut at the first NUL as the conversion cuts them: any such text in a UTF-8 ANSI page when
// it is well-formed, ASCII in the other pages that hold it as is. `length` is the text's length up to its
// first NUL. Text in neither form keeps the length of its ASCII beginning in `same`.
bool ConvertsToItself(UINT ansiPage, const std::string& text, size_t length, size_t& same) {
    same = IsAsciiCompatible(ansiPage) ? AsciiPrefix(text.data(), length) : 0;
    return same == length || (ansiPage == CP_UTF8 && IsValidUtf8(text.data(), length));
}

// Where a piece of text may end so that converting the pieces one by one gives what converting the whole
// gives: before a byte that starts a UTF-8 character, or in the ANSI pages after a byte below 0x30, which
// none of them uses inside a character of several bytes.
bool PieceMayEndAt(const std::string& text, size_t at, UINT from) {
    if (from == CP_UTF8)
        return (static_cast<unsigned char>(text[at]) & 0xC0u) != 0x80u;
    return static_cast<unsigned char>(text[at - 1]) < 0x30;
}

// Large texts (a list of games) go in pieces of about this size: buffers of the whole text's size in wide
// characters cost more in fresh memory than the conversion itself.
constexpr size_t kPiece = 16 * 1024;

// The first `length` bytes of text (none of them NUL) from one page to the other through wide text; an
// ASCII beginning of `same` bytes, which both pages hold alike, is kept as it is. Stateless pages only
// (those of IsAsciiCompatible).
std::string ConvertRest(const std::string& text, size_t length, size_t same, UINT from, UINT to) {
    std::string converted;
    converted.reserve(length + length / 2);
    converted.append(text, 0, same);
    size_t at = same;
    while (at < length) {
        size_t end = std::min(length, at + kPiece);
        if (end < length) {
            size_t boundary = end;
            while (boundary > at && !PieceMayEndAt(text, boundary, from))
                --boundary;
            end = boundary > at ? boundary : length;
        }
        converted += ToNarrowWhole(to, ToWideWhole(from, text.data() + at, end - at));
        at = end;
    }
    return converted;
}

struct NamedKey {
    const wchar_t* name;
    uint32_t code;
};

constexpr NamedKey kSingleCharacterKeys[] = {
    {L"'", 222}, {L",", 188}, {L"-", 189},  {L".", 190}, {L"/", 191}, {L";", 186},
    {L"=", 187}, {L"[", 219}, {L"\\", 220}, {L"]", 221}, {L"`", 192},
};

constexpr NamedKey kNamedKeys[] = {
    {L"Space", 32},     {L"F1", 112},       {L"F2", 113},       {L"F3", 114},       {L"F4", 115},
    {L"F5", 116},       {L"F6", 117},       {L"F7", 118},       {L"F8", 119},       {L"F9", 120},
    {L"F10", 121},      {L"F11", 122},      {L"F12", 123},      {L"BackSpace", 8},  {L"Tab", 9},
    {L"Enter", 13},     {L"Page Up", 33},   {L"Page Down", 34}, {L"End", 35},       {L"Home", 36},
    {L"Left", 37},      {L"Right", 39},     {L"Up", 38},        {L"Down", 40},      {L"Insert", 45},
    {L"Delete", 46},    {L"NumPad 0", 96},  {L"NumPad 1", 97},  {L"NumPad 2", 98},  {L"NumPad 3", 99},
    {L"NumPad 4", 100}, {L"NumPad 5", 101}, {L"NumPad 6", 102}, {L"NumPad 7", 103}, {L"NumPad 8", 104},
    {L"NumPad 9", 105}, {L"NumPad *", 106}, {L"NumPad +", 107}, {L"NumPad -", 109}, {L"NumPad .", 110},
    {L"NumPad /", 111},
};

}  // namespace

CCharacterConversion::CCharacterConversion() = default;
CCharacterConversion::~CCharacterConversion() = default;
CCharacterConversion& CCharacterConversion::operator=(const CCharacterConversion&) {
    return *this;
}

int CCharacterConversion::UnicodeToAnsi(std::wstring source, std::string& target) {
    return ToNarrowTerminated(CP_ACP, source, target) ? 1 : 0;
}

int CCharacterConversion::AnsiToUnicode(std::string source, std::wstring& target) {
    return ToWideTerminated(CP_ACP, source, target) ? 1 : 0;
}

int CCharacterConversion::Utf8ToUnicode(std::string source, std::wstring& target) {
    return ToWideTerminated(CP_UTF8, source, target) ? 1 : 0;
}

int CCharacterConversion::UnicodeToUtf8(std::wstring source, std::string& target) {
    return ToNarrowTerminated(CP_UTF8, source, target) ? 1 : 0;
}

std::string CCharacterConversion::GetUtf8FromeAnsi(const std::string& ansi) {
    const UINT page = GetACP();
    const size_t length = UpToNul(ansi);
    size_t same = 0;
    if (ConvertsToItself(page, ansi, length, same))
        return ansi.substr(0, length);
    if (!IsAsciiCompatible(page))
        return ToNarrowWhole(CP_UTF8, ToWideWhole(CP_ACP, ansi));
    return ConvertRest(ansi, length, same, CP_ACP, CP_UTF8);
}

std::string CCharacterConversion::GetUtf8FromeUnicode(const std::wstring& text) {
    return ToNarrowWhole(CP_UTF8, text);
}

std::string CCharacterConversion::GetAnsiFromeUtf8(const std::string& utf8) {
    const UINT page = GetACP();
    const size_t length = UpToNul(utf8);
    size_t same = 0;
    if (ConvertsToItself(page, utf8, length, same))
        return utf8.substr(0, length);
    if (!IsAsciiCompatible(page))
        return ToNarrowWhole(CP_ACP, ToWideWhole(CP_UTF8, utf8));
    return ConvertRest(utf8, length, same, CP_UTF8, CP_ACP);
}

std::string CCharacterConversion::GetAnsiFromeUnicode(const std::wstring& text) {
    return ToNarrowWhole(CP_ACP, text);
}

std::wstring CCharacterConversion::GetUnicodeFromeAnsi(const std::string& ansi) {
    return ToWideWhole(CP_ACP, ansi);
}

std::wstring CCharacterConversion::GetUnicodeFromeUtf8(const std::string& utf8) {
    return ToWideWhole(CP_UTF8, utf8);
}

int CCharacterConversion::GetFieldByKey(const wchar_t* text, const wchar_t* key, wchar_t* value) {
    if (text == nullptr || key == nullptr)
        return -1;
    const wchar_t* found = std::wcsstr(text, key);
    if (found == nullptr)
        return -1;
    const size_t textLength = std::wcslen(text);
    // The two characters after the key separate it from its value, whatever they are. A key too
    // close to the end leaves an empty value at the end of the text; never read past it.
    size_t start = static_cast<size_t>(found - text) + std::wcslen(key) + 2;
    if (start > textLength)
        start = textLength;
    const wchar_t* lineEnd = std::wcsstr(text + start, L"\r\n");
    const size_t end = lineEnd != nullptr ? static_cast<size_t>(lineEnd - text) : textLength;
    if (value != nullptr) {
        std::wmemcpy(value, text + start, end - start);
        value[end - start] = L'\0';
    }
    if (lineEnd == nullptr)
        return -1 - static_cast<int>(start);
    return static_cast<int>(end - start);
}

uint32_t CCharacterConversion::StrAsc2Dword(std::wstring name) {
    if (name.size() == 1) {
        for (const NamedKey& key : kSingleCharacterKeys) {
            if (name == key.name)
                return key.code;
        }
        return static_cast<uint32_t>(name[0]);
    }
    for (const NamedKey& key : kNamedKeys) {
        if (name == key.name)
            return key.code;
    }
    return 0;
}
