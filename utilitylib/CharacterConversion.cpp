/*
 * Converts text between wide strings, UTF-8 and the ANSI code page through four local helpers. The
 * "Terminated" pair stops at the source's first NUL and reports failure. The "Whole" pair converts
 * every character and gives an empty text on failure. The int and pointer-buffer methods use the
 * terminated pair, and the Get methods use the whole pair, except the ANSI/UTF-8 ones, which go
 * through one winapi pass. Two lookup tables back the key-name conversion, and GetFieldByKey scans
 * a "\r\n"-separated block without converting anything.
 */
#include "utilitylib/CharacterConversion.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace {

// Converts a NUL-terminated source; returns false when the system refuses it (size 0).
bool ToWideTerminated(UINT codePage, const std::string& source, std::wstring& target) {
    // With -1 as the length the system measures through the terminator, so size counts the NUL
    // too: "ab" gives 3.
    const int size = MultiByteToWideChar(codePage, 0, source.c_str(), -1, nullptr, 0);
    if (size <= 0)
        return false;
    // The extra element keeps the buffer terminated even when the second call fills every slot it
    // was given; assign then stops at the first NUL.
    std::vector<wchar_t> buffer(static_cast<size_t>(size) + 1, L'\0');
    if (MultiByteToWideChar(codePage, 0, source.c_str(), -1, buffer.data(), size) <= 0)
        return false;
    target.assign(buffer.data());
    return true;
}

bool ToNarrowTerminated(UINT codePage, const std::wstring& source, std::string& target) {
    // Size includes the terminator here too, so an empty source gives 1, succeeds, and leaves an
    // empty target.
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
    // An empty source returns at once, since a zero-length conversion reports 0, which would read
    // as failure; lengths at INT32_MAX or above cannot be passed as int.
    if (length == 0 || length >= static_cast<size_t>(INT32_MAX))
        return std::wstring();
    std::wstring buffer(length + 1, L'\0');
    const int size = MultiByteToWideChar(codePage, 0, source, static_cast<int>(length), buffer.data(),
                                         static_cast<int>(length));
    if (size <= 0)
        return std::wstring();
    // Embedded NULs are converted like any character, so the result is cut at the first one:
    // "a\0b" converts to three characters and keeps L"a". Without a NUL, find gives npos and size
    // stands.
    buffer.resize(std::min(static_cast<size_t>(size), buffer.find(L'\0')));
    return buffer;
}

std::wstring ToWideWhole(UINT codePage, const std::string& source) {
    return ToWideWhole(codePage, source.data(), source.size());
}

// At most four bytes per wide character in every page here (UTF-8 and GB18030 included).
constexpr size_t kMostBytesPerCharacter = 4;

std::string ToNarrowWhole(UINT codePage, const std::wstring& source) {
    // The bound keeps size times four, the room passed as int, within range.
    if (source.empty() || source.size() >= static_cast<size_t>(INT32_MAX) / kMostBytesPerCharacter)
        return std::string();
    // Ten wide characters get 40 bytes of room, plus one for the terminator.
    const size_t room = source.size() * kMostBytesPerCharacter;
    std::string buffer(room + 1, '\0');
    const int size = WideCharToMultiByte(codePage, 0, source.data(), static_cast<int>(source.size()),
                                         buffer.data(), static_cast<int>(room), nullptr, nullptr);
    if (size <= 0)
        return std::string();
    buffer.resize(std::min(static_cast<size_t>(size), buffer.find('\0')));
    return buffer;
}

struct NamedKey {
    const wchar_t* name;
    uint32_t code;
};

// Punctuation keys whose virtual-key code is not the character's own value; any other single
// character falls back to its own code.
constexpr NamedKey kSingleCharacterKeys[] = {
    {L"'", 222}, {L",", 188}, {L"-", 189},  {L".", 190}, {L"/", 191}, {L";", 186},
    {L"=", 187}, {L"[", 219}, {L"\\", 220}, {L"]", 221}, {L"`", 192},
};

// Multi-character display names, compared whole and with case: "f5" matches nothing.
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
// Nothing to copy, since the class holds no data.
CCharacterConversion& CCharacterConversion::operator=(const CCharacterConversion&) {
    return *this;
}

// The helper reads the by-value source through c_str, so an embedded NUL ends the conversion
// there.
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

namespace {

// `text` and its terminator into `buffer` of `size` elements when it fits; else an empty text there.
template <typename Char>
bool CopyWhole(const std::basic_string<Char>& text, Char* buffer, int size) {
    // With a null buffer or no room, nothing can be written, not even the empty text.
    if (buffer == nullptr || size <= 0) {
        return false;
    }
    // The terminator needs its own slot: a 5-character text needs size 6 or more, and size 5
    // leaves an empty text and false.
    if (text.size() >= static_cast<size_t>(size)) {
        buffer[0] = Char();
        return false;
    }
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = Char();
    return true;
}

}  // namespace

bool CCharacterConversion::UnicodeToUtf8(const wchar_t* source, char* buffer, int size) {
    std::string text;
    // A null or unconvertible source still leaves an empty text in the buffer when it has room, so
    // the caller never reads earlier contents.
    if (source == nullptr || !ToNarrowTerminated(CP_UTF8, source, text)) {
        CopyWhole(std::string(), buffer, size);
        return false;
    }
    return CopyWhole(text, buffer, size);
}

bool CCharacterConversion::Utf8ToUnicode(const char* source, wchar_t* buffer, int size) {
    std::wstring text;
    if (source == nullptr || !ToWideTerminated(CP_UTF8, source, text)) {
        CopyWhole(std::wstring(), buffer, size);
        return false;
    }
    return CopyWhole(text, buffer, size);
}

std::string CCharacterConversion::GetUtf8FromeAnsi(const std::string& ansi) {
    std::string utf8;
    // The input size is only a starting capacity; UTF-8 may come out longer than the ANSI bytes.
    utf8.reserve(ansi.size());
    AppendUtf8FromeAnsi(ansi, utf8);
    return utf8;
}

std::string CCharacterConversion::GetUtf8FromeUnicode(const std::wstring& text) {
    return ToNarrowWhole(CP_UTF8, text);
}

std::string CCharacterConversion::GetAnsiFromeUtf8(const std::string& utf8) {
    std::string ansi;
    ansi.reserve(utf8.size());
    AppendAnsiFromeUtf8(utf8, ansi);
    return ansi;
}

std::string CCharacterConversion::GetAnsiFromeUnicode(const std::wstring& text) {
    return ToNarrowWhole(CP_ACP, text);
}

// One pass between the two, without the wide text that the path through it would fill and throw away:
// the result is the same.
bool CCharacterConversion::AppendUtf8FromeAnsi(std::string_view ansi, std::string& utf8) {
    return winapi::AppendAnsiAsUtf8(ansi, utf8);
}

bool CCharacterConversion::AppendAnsiFromeUtf8(std::string_view utf8, std::string& ansi) {
    return winapi::AppendUtf8AsAnsi(utf8, ansi);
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
    // The first match wins, compared with case; an empty key matches at the very start of text.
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
    // The start is encoded in a negative result: L"Name: Bob" with no line end gives start 6 and
    // returns -7.
    if (lineEnd == nullptr)
        return -1 - static_cast<int>(start);
    return static_cast<int>(end - start);
}

uint32_t CCharacterConversion::StrAsc2Dword(std::wstring name) {
    // A single character tries the punctuation table first: L"," gives 188, L"A" gives 65.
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
    // A name in neither table, the empty one included, gives 0.
    return 0;
}
