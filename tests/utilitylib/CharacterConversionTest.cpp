#include "utilitylib/CharacterConversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace {

constexpr UINT kGbk = 936;

// Selects an ANSI code page for one test and puts UTF-8 back afterwards.
class AnsiPage {
public:
    explicit AnsiPage(UINT codePage) { EXPECT_TRUE(winapi::SetAnsiCodePage(codePage)); }
    ~AnsiPage() { winapi::SetAnsiCodePage(CP_UTF8); }
    AnsiPage(const AnsiPage&) = delete;
    AnsiPage& operator=(const AnsiPage&) = delete;
};

const std::string kNulInside("a\0b", 3);
const std::wstring kWideNulInside(L"a\0b", 3);

TEST(CharacterConversionTest, OutParameterFormsStopAtTheFirstNul) {
    struct Case {
        const char* what;
        std::string utf8;
        std::wstring wide;
    };
    const Case cases[] = {
        {"empty", "", L""},
        {"ascii", "abc", L"abc"},
        {"chinese and non-BMP", "\xE4\xB8\xAD\xF0\x9F\x98\x80", std::wstring(L"\u4E2D") + wchar_t(0x1F600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::wstring wide = L"old";
        EXPECT_EQ(1, CCharacterConversion::Utf8ToUnicode(c.utf8, wide));
        EXPECT_EQ(c.wide, wide);
        std::string utf8 = "old";
        EXPECT_EQ(1, CCharacterConversion::UnicodeToUtf8(c.wide, utf8));
        EXPECT_EQ(c.utf8, utf8);
        // UTF-8 is the ANSI page unless one is chosen.
        std::string ansi = "old";
        EXPECT_EQ(1, CCharacterConversion::UnicodeToAnsi(c.wide, ansi));
        EXPECT_EQ(c.utf8, ansi);
        wide = L"old";
        EXPECT_EQ(1, CCharacterConversion::AnsiToUnicode(c.utf8, wide));
        EXPECT_EQ(c.wide, wide);
    }

    std::wstring wide;
    EXPECT_EQ(1, CCharacterConversion::Utf8ToUnicode(kNulInside, wide));
    EXPECT_EQ(L"a", wide);
    std::string narrow;
    EXPECT_EQ(1, CCharacterConversion::UnicodeToUtf8(kWideNulInside, narrow));
    EXPECT_EQ("a", narrow);
    // Invalid input is replaced, not refused.
    EXPECT_EQ(1, CCharacterConversion::Utf8ToUnicode("x\xFFy", wide));
    EXPECT_EQ(L"x\uFFFDy", wide);
}

TEST(CharacterConversionTest, OutParameterFormsUseTheAnsiPage) {
    AnsiPage gbk(kGbk);
    std::string ansi;
    EXPECT_EQ(1, CCharacterConversion::UnicodeToAnsi(L"\u4E2D\u6587", ansi));
    EXPECT_EQ("\xD6\xD0\xCE\xC4", ansi);
    std::wstring wide;
    EXPECT_EQ(1, CCharacterConversion::AnsiToUnicode("\xD6\xD0\xCE\xC4", wide));
    EXPECT_EQ(L"\u4E2D\u6587", wide);
}

// The buffer forms: the whole text with its terminator, or false and an empty text; never a byte past the
// buffer (the guard after it stays).
TEST(CharacterConversionTest, BufferFormsHoldTheWholeTerminatedTextOrNothing) {
    struct Case {
        std::wstring wide;
        std::string utf8;
        int size;  // bytes for UTF-8, characters for wide text
        bool fits;
    };
    const Case cases[] = {
        {L"abc", "abc", 4, true},
        {L"abc", "abc", 3, false},
        {L"", "", 1, true},
        {L"\u00e9\u6e38", "\xc3\xa9\xe6\xb8\xb8", 6, true},
        {L"\u00e9\u6e38", "\xc3\xa9\xe6\xb8\xb8", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8 + " in " + std::to_string(c.size));
        std::vector<char> narrow(static_cast<size_t>(c.size) + 1, '#');
        EXPECT_EQ(CCharacterConversion::UnicodeToUtf8(c.wide.c_str(), narrow.data(), c.size), c.fits);
        EXPECT_EQ(std::string(narrow.data()), c.fits ? c.utf8 : std::string());
        EXPECT_EQ(narrow.back(), '#');
        // The wide buffer of the same size in characters holds the wide text when it held the UTF-8 one.
        const int wideSize = static_cast<int>(c.wide.size()) + (c.fits ? 1 : 0);
        std::vector<wchar_t> wide(static_cast<size_t>(wideSize) + 1, L'#');
        EXPECT_EQ(CCharacterConversion::Utf8ToUnicode(c.utf8.c_str(), wide.data(), wideSize), c.fits);
        EXPECT_EQ(std::wstring(wide.data()), c.fits ? c.wide : std::wstring());
        EXPECT_EQ(wide.back(), L'#');
    }
}

TEST(CharacterConversionTest, ReturningFormsConvertWholeAndCutAtNul) {
    EXPECT_EQ(L"a", CCharacterConversion::GetUnicodeFromeUtf8(kNulInside));
    EXPECT_EQ("a", CCharacterConversion::GetUtf8FromeUnicode(kWideNulInside));
    EXPECT_EQ("a", CCharacterConversion::GetAnsiFromeUtf8(kNulInside));
    EXPECT_EQ("a", CCharacterConversion::GetUtf8FromeAnsi(kNulInside));
    EXPECT_EQ(L"", CCharacterConversion::GetUnicodeFromeUtf8(""));
    EXPECT_EQ("", CCharacterConversion::GetAnsiFromeUnicode(L""));
    EXPECT_EQ(std::wstring(L"\u4E2D") + wchar_t(0x1F600),
              CCharacterConversion::GetUnicodeFromeUtf8("\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    // With UTF-8 as the ANSI page, invalid bytes come out replaced.
    EXPECT_EQ("x\xEF\xBF\xBDy", CCharacterConversion::GetAnsiFromeUtf8("x\x80y"));
}

TEST(CharacterConversionTest, ReturningFormsThroughGbk) {
    AnsiPage gbk(kGbk);
    struct Case {
        const char* what;
        std::string result;
        std::string expected;
    };
    const Case cases[] = {
        {"utf-8 from ansi", CCharacterConversion::GetUtf8FromeAnsi("\xD6\xD0 ok"), "\xE4\xB8\xAD ok"},
        {"ansi from utf-8", CCharacterConversion::GetAnsiFromeUtf8("\xE4\xB8\xAD ok"), "\xD6\xD0 ok"},
        {"ansi from wide", CCharacterConversion::GetAnsiFromeUnicode(L"\u6587"), "\xCE\xC4"},
        // A character GBK lacks becomes the default character, not an error.
        {"missing character", CCharacterConversion::GetAnsiFromeUtf8("a\xF0\x9F\x98\x80z"), "a?z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.expected, c.result);
    }
    EXPECT_EQ(L"\u4E2D\u6587", CCharacterConversion::GetUnicodeFromeAnsi("\xD6\xD0\xCE\xC4"));
}

// Between UTF-8 and the ANSI page the text goes in one pass, without the wide text between them: whatever
// the shape of the text, the result must be the round trip's. The appending forms also tell whether their
// result converts back to the very text; callers keep one form for the other on that word.
TEST(CharacterConversionTest, AnsiAndUtf8FormsGiveWhatTheRoundTripThroughWideTextGives) {
    const std::string longAscii = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> texts = {
        "",
        longAscii,
        std::string("ascii then nul\0\xFF\xFE after it", 26),
        "\xE4\xB8\xAD",            // UTF-8 of U+4E2D
        "\xD6\xD0\xCE\xC4",        // GBK of U+4E2D U+6587, not UTF-8
        "\xC0\xAF overlong",       // an overlong "/"
        "\xED\xA0\x80 surrogate",  // a surrogate, not text
        "\xF4\x90\x80\x80 beyond U+10FFFF",
        "\xE4\xB8 cut short",
        "tail cut short \xF0\x9F\x98",
        "\xF0\x9F\x98\x80 outside GBK",
    };
    // A non-ASCII character on each side of the eight-byte steps of the scan.
    for (const size_t at : {size_t{0}, size_t{7}, size_t{8}, size_t{9}, size_t{16}, longAscii.size()}) {
        for (const std::string& character : {std::string("\xE4\xB8\xAD"), std::string("\xD6\xD0")}) {
            texts.push_back(longAscii.substr(0, at) + character + longAscii.substr(at));
        }
    }
    // Long texts go in pieces: characters of several bytes, broken ones among them, on every side of the
    // pieces' ends.
    std::string utf8Record;
    std::string gbkRecord;
    for (int i = 0; i < 5000; ++i) {
        utf8Record += "{\"name\":\"\xE6\xB8\xB8\xE6\x88\x8F " + std::to_string(i) +
                      (i % 997 == 0 ? "\xE4\xB8" : "") + "\"},";
        gbkRecord +=
            "{\"name\":\"\xD3\xCE\xCF\xB7 " + std::to_string(i) + (i % 997 == 0 ? "\x81" : "") + "\"},";
    }
    texts.push_back(utf8Record);
    texts.push_back(gbkRecord);
    // One of the appending forms; it must append. Returns whether it said the result converts back.
    const auto appending = [](bool (*convert)(std::string_view, std::string&), const std::string& text,
                              std::string& result) {
        result = "kept ";
        const bool exact = convert(text, result);
        EXPECT_EQ(result.substr(0, 5), "kept ") << "the text is appended";
        result.erase(0, 5);
        return exact;
    };
    const auto toUtf8 = [&](const std::string& ansi, std::string& utf8) {
        return appending(&CCharacterConversion::AppendUtf8FromeAnsi, ansi, utf8);
    };
    const auto toAnsi = [&](const std::string& utf8, std::string& ansi) {
        return appending(&CCharacterConversion::AppendAnsiFromeUtf8, utf8, ansi);
    };
    std::string converted;
    {
        AnsiPage gbk(kGbk);
        EXPECT_TRUE(toAnsi(longAscii, converted));
        EXPECT_TRUE(toAnsi("\xE6\xB8\xB8\xE6\x88\x8F", converted));  // 游戏
        EXPECT_EQ(converted, "\xD3\xCE\xCF\xB7");
        EXPECT_TRUE(toUtf8("\xD3\xCE\xCF\xB7", converted));
        EXPECT_FALSE(toAnsi("\xEA\xB0\x80", converted)) << "U+AC00 is not in the page";
        EXPECT_FALSE(toUtf8("\xE4\xB8\xAD", converted)) << "a lead byte without its trail byte";
        EXPECT_FALSE(toAnsi(std::string("a\0b", 3), converted));
    }
    EXPECT_TRUE(toAnsi("\xE4\xB8\xAD", converted));
    EXPECT_FALSE(toUtf8("\xC0\xAF", converted));
    // GB18030 has characters of four bytes: it converts through wide text as before.
    for (const UINT page : {static_cast<UINT>(CP_UTF8), kGbk, 54936u}) {
        AnsiPage ansi(page);
        for (const std::string& text : texts) {
            SCOPED_TRACE("page " + std::to_string(page) + ", text \"" + text.substr(0, 80) + "\"");
            EXPECT_EQ(
                CCharacterConversion::GetAnsiFromeUnicode(CCharacterConversion::GetUnicodeFromeUtf8(text)),
                CCharacterConversion::GetAnsiFromeUtf8(text));
            EXPECT_EQ(
                CCharacterConversion::GetUtf8FromeUnicode(CCharacterConversion::GetUnicodeFromeAnsi(text)),
                CCharacterConversion::GetUtf8FromeAnsi(text));
            std::string utf8;
            const bool utf8Exact = toUtf8(text, utf8);
            EXPECT_EQ(utf8, CCharacterConversion::GetUtf8FromeAnsi(text));
            EXPECT_EQ(utf8Exact, CCharacterConversion::GetAnsiFromeUtf8(utf8) == text);
            std::string ansi;
            const bool ansiExact = toAnsi(text, ansi);
            EXPECT_EQ(ansi, CCharacterConversion::GetAnsiFromeUtf8(text));
            EXPECT_EQ(ansiExact, CCharacterConversion::GetUtf8FromeAnsi(ansi) == text);
        }
    }
}

TEST(CharacterConversionTest, GetFieldByKeyReadsOneLine) {
    const wchar_t* twoLines = L"Name: Tom\r\nAge: 3\r\n";
    struct Case {
        const wchar_t* text;
        const wchar_t* key;
        int result;
        std::wstring value;
    };
    const Case cases[] = {
        {twoLines, L"Age", 1, L"3"},
        {twoLines, L"Name", 3, L"Tom"},
        {L"Age: 3", L"Age", -6, L"3"},  // last line: negative, the value still copied
        {L"A: 1\r\nAge: 42\r\n", L"Age", 2, L"42"},
        {L"Key=v\r\n", L"Ke", 1, L"v"},   // the two characters after the key, whatever they are
        {L"Key: \r\nX", L"Key", 0, L""},  // an empty value
        {L"note Age: 1\r\nAge: 2\r\n", L"Age", 1, L"1"},  // the first occurrence anywhere
        {L"x Age", L"Age", -6, L""},   // key at the very end: empty value, never past the end
        {L"x Age:", L"Age", -7, L""},  // one character after the key
        {L"x Age: ", L"Age", -8, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)) + " / " +
                     testing::PrintToString(std::wstring(c.key)));
        wchar_t value[64];
        std::fill(std::begin(value), std::end(value), L'#');
        EXPECT_EQ(c.result, CCharacterConversion::GetFieldByKey(c.text, c.key, value));
        EXPECT_EQ(c.value, std::wstring(value));
    }
}

TEST(CharacterConversionTest, GetFieldByKeyWithoutAMatchLeavesTheValue) {
    wchar_t value[8] = L"keep";
    EXPECT_EQ(-1, CCharacterConversion::GetFieldByKey(L"Name: Tom\r\n", L"Age", value));
    EXPECT_EQ(-1, CCharacterConversion::GetFieldByKey(L"Name: Tom\r\n", L"name", value));
    EXPECT_EQ(-1, CCharacterConversion::GetFieldByKey(nullptr, L"Age", value));
    EXPECT_EQ(std::wstring(L"keep"), value);
}

TEST(CharacterConversionTest, KeyNamesToVirtualKeyCodes) {
    struct Case {
        std::wstring name;
        uint32_t code;
    };
    const Case cases[] = {
        {L"'", 222},
        {L",", 188},
        {L"-", 189},
        {L".", 190},
        {L"/", 191},
        {L";", 186},
        {L"=", 187},
        {L"[", 219},
        {L"\\", 220},
        {L"]", 221},
        {L"`", 192},
        {L"A", 65},
        {L"a", 97},
        {L"5", 53},
        {L" ", 32},
        {L"Space", 32},
        {L"F1", 112},
        {L"F10", 121},
        {L"F12", 123},
        {L"BackSpace", 8},
        {L"Tab", 9},
        {L"Enter", 13},
        {L"Page Up", 33},
        {L"Page Down", 34},
        {L"End", 35},
        {L"Home", 36},
        {L"Left", 37},
        {L"Up", 38},
        {L"Right", 39},
        {L"Down", 40},
        {L"Insert", 45},
        {L"Delete", 46},
        {L"NumPad 0", 96},
        {L"NumPad 9", 105},
        {L"NumPad *", 106},
        {L"NumPad +", 107},
        {L"NumPad -", 109},
        {L"NumPad .", 110},
        {L"NumPad /", 111},
        // Unknown names, names in another case and the empty name give 0.
        {L"space", 0},
        {L"SPACE", 0},
        {L"", 0},
        {L"F13", 0},
        {L"F0", 0},
        {L"NumPad 10", 0},
        {L"NumPad", 0},
        {L"Space ", 0},
        {L"PageUp", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        EXPECT_EQ(c.code, CCharacterConversion::StrAsc2Dword(c.name));
    }
}

}  // namespace
