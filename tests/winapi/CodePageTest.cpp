/*
 * Checks the Windows code-page conversion calls and the winapi helpers built on them
 * (SetAnsiCodePage, Utf8ToWide, WideToUtf8, AppendAnsiAsUtf8, AppendUtf8AsAnsi) against fixed
 * cases and against iconv. ToWide and ToNarrow make the usual two calls: the first asks for the
 * size, the second converts. IconvDecode and IconvEncode compute the expected results
 * independently. Tests that switch the process-wide ANSI page depend on the fixture's TearDown to
 * switch it back to UTF-8, so the next test starts from the default.
 */
#include "platform/winapi/CodePage.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Code page 936; the page table further down pairs it with iconv's "CP936".
constexpr UINT kGbk = 936;

// Both directions through the Windows interface, the way callers use it: ask the size, then convert.
struct Narrowed {
    // Bytes written by the second call; it stays 0 when the size query fails.
    int result = 0;
    // GetLastError taken right after the size query, not after the conversion.
    DWORD error = 0;
    std::string text;
    BOOL usedDefault = FALSE;
};

// Returns the marker "<failed>" whenever the size query yields 0. Because a zero length is refused
// as an invalid parameter, an empty input also gives the marker. The second call must return the
// same size as the first.
std::wstring ToWide(UINT codePage, const std::string& text, DWORD flags = 0, DWORD* error = nullptr) {
    const int size =
        MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // Read before anything else runs, so no later call can overwrite the error.
    if (error != nullptr)
        *error = GetLastError();
    if (size <= 0)
        return L"<failed>";
    // The input length is explicit, not -1, so no terminator is counted and `out` holds exactly
    // the converted text.
    std::wstring out(static_cast<size_t>(size), L'\0');
    EXPECT_EQ(size, MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0],
                                        size));
    return out;
}

Narrowed ToNarrow(UINT codePage, const std::wstring& text, DWORD flags = 0, const char* defaultChar = nullptr,
                  bool askUsedDefault = false) {
    Narrowed n;
    // Passes a pointer only on request, because CP_UTF8 refuses any lpUsedDefaultChar with
    // ERROR_INVALID_PARAMETER (see RefusesBadArguments).
    BOOL* used = askUsedDefault ? &n.usedDefault : nullptr;
    const int size = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr,
                                         0, defaultChar, used);
    n.error = GetLastError();
    // On failure `text` stays empty and `result` stays 0; callers read `error` instead.
    if (size <= 0)
        return n;
    n.text.assign(static_cast<size_t>(size), '\0');
    n.result = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), &n.text[0],
                                   size, defaultChar, used);
    return n;
}

// Tests that select another ANSI code page put the default back.
class CodePageTest : public ::testing::Test {
protected:
    // GetACP is expected to be CP_UTF8 at the start of a test, so a failed reset is reported in
    // the test that changed the page.
    void TearDown() override { ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8)); }
};

struct DecodeCase {
    const char* what;
    UINT codePage;
    std::string narrow;
    std::wstring wide;
};

TEST_F(CodePageTest, DecodesNarrowText) {
    // Replacement counts differ by case: the overlong C0 AF gives one U+FFFD per byte, while the
    // cut E4 B8 gives a single one. In GBK, 81 20 replaces only the lead byte and keeps 0x20 as a
    // space. The four-byte case shows that wchar_t holds a whole code point here.
    const DecodeCase cases[] = {
        {"ascii", CP_UTF8, "plain", L"plain"},
        {"two and three byte utf-8", CP_UTF8, "h\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87", L"h\u00E9 \u4E2D\u6587"},
        {"four byte utf-8 is one element", CP_UTF8, "\xF0\x9F\x98\x80!",
         std::wstring(1, wchar_t(0x1F600)) + L"!"},
        {"embedded NUL kept with a length", CP_UTF8, std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
        {"stray byte replaced", CP_UTF8,
         "a\xFF"
         "b",
         L"a\uFFFDb"},
        {"cut sequence is one replacement", CP_UTF8, "a\xE4\xB8", L"a\uFFFD"},
        {"cut sequence before ascii", CP_UTF8, "\xE4\xB8z", L"\uFFFDz"},
        {"overlong form replaced bytewise", CP_UTF8, "\xC0\xAF", L"\uFFFD\uFFFD"},
        {"encoded surrogate replaced", CP_UTF8, "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF replaced", CP_UTF8, "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"gbk", kGbk, "\xD6\xD0\xCE\xC4 ok", L"\u4E2D\u6587 ok"},
        {"gbk euro sign", kGbk, "\x80", L"\u20AC"},
        {"gbk bad pair keeps the second byte", kGbk, "\x81\x20x", L"\uFFFD x"},
        {"gbk cut lead byte at the end", kGbk, "a\xD6", L"a\uFFFD"},
    };
    for (const DecodeCase& c : cases) {
        // Labels any failure with the case's description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.wide, ToWide(c.codePage, c.narrow));
    }
}

struct EncodeCase {
    const char* what;
    UINT codePage;
    std::wstring wide;
    const char* defaultChar;
    std::string narrow;
    BOOL usedDefault;
};

TEST_F(CodePageTest, EncodesWideText) {
    // The usedDefault column only matters for GBK rows; UTF-8 rows never ask for it.
    const EncodeCase cases[] = {
        {"utf-8 all lengths", CP_UTF8, std::wstring(L"a\u00E9\u4E2D") + wchar_t(0x1F600), nullptr,
         "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", FALSE},
        {"lone surrogate replaced", CP_UTF8, std::wstring(L"a") + wchar_t(0xD800), nullptr, "a\xEF\xBF\xBD",
         FALSE},
        {"beyond U+10FFFF replaced", CP_UTF8, std::wstring(1, wchar_t(0x110000)), nullptr, "\xEF\xBF\xBD",
         FALSE},
        {"gbk", kGbk, L"\u4E2D\u6587\u6D4B\u8BD5", nullptr, "\xD6\xD0\xCE\xC4\xB2\xE2\xCA\xD4", FALSE},
        {"gbk lacks the character", kGbk, std::wstring(L"a") + wchar_t(0x1F600) + L"b", nullptr, "a?b", TRUE},
        {"caller's default character", kGbk, std::wstring(L"a") + wchar_t(0x1F600) + L"b", "*", "a*b", TRUE},
        {"double-byte default character", kGbk, std::wstring(L"a") + wchar_t(0x1F600), "\xA1\xA1",
         "a\xA1\xA1", TRUE},
        {"surrogate in gbk takes the default", kGbk, std::wstring(1, wchar_t(0xDC00)), nullptr, "?", TRUE},
    };
    for (const EncodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Asking for usedDefault with CP_UTF8 would make the call fail outright, so it is asked
        // only for other pages.
        const bool mayAsk = c.codePage != CP_UTF8;
        const Narrowed n = ToNarrow(c.codePage, c.wide, 0, c.defaultChar, mayAsk);
        EXPECT_EQ(c.narrow, n.text);
        // The second call's return value must equal the byte count, e.g. 10 for "a", é, 中 and
        // U+1F600 (1+2+3+4).
        EXPECT_EQ(static_cast<int>(c.narrow.size()), n.result);
        if (mayAsk) {
            EXPECT_EQ(c.usedDefault, n.usedDefault);
        }
    }
}

TEST_F(CodePageTest, GbkRoundTripKeepsEveryCharacterItHas) {
    // Every character here exists in GBK, so no default character is used and decoding must
    // restore the text exactly.
    std::wstring wide =
        L"\u5B89\u88C5\u8DEF\u5F84 C:\\Tolvane\\\u6E38\u620F \u00B7\u2014\u2018\u201C\u3001\u3002";
    const Narrowed n = ToNarrow(kGbk, wide, 0, nullptr, true);
    EXPECT_FALSE(n.usedDefault);
    EXPECT_EQ(wide, ToWide(kGbk, n.text));
}

// iconv's own conversions, one call over the whole text, replacing as the stand-in promises: a byte that
// begins no character becomes U+FFFD and the next byte starts afresh, a character cut short at the end
// becomes U+FFFD; nothing when `strict` and anything was replaced.
std::optional<std::wstring> IconvDecode(const char* page, const std::string& text, bool strict = false) {
    // "WCHAR_T" is iconv's name for the platform's wchar_t encoding, so the buffer can be appended
    // to a std::wstring directly.
    const iconv_t cd = iconv_open("WCHAR_T", page);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << page;
    std::wstring out;
    char* in = const_cast<char*>(text.data());
    size_t left = text.size();
    bool replaced = false;
    // Each pass fills at most 256 wide characters and appends whatever was converted before iconv
    // stopped.
    while (left > 0) {
        wchar_t buffer[256];
        char* at = reinterpret_cast<char*>(buffer);
        size_t room = sizeof(buffer);
        const size_t result = iconv(cd, &in, &left, &at, &room);
        const int error = errno;
        out.append(buffer, (sizeof(buffer) - room) / sizeof(wchar_t));
        if (result != static_cast<size_t>(-1))
            break;
        // E2BIG only means the buffer is full; the loop goes on with a fresh buffer from where
        // iconv stopped.
        if (error == E2BIG)
            continue;
        replaced = true;
        out.push_back(L'\uFFFD');
        // EINVAL means the text ends inside a character, so the rest becomes a single U+FFFD.
        if (error == EINVAL)
            break;
        // On EILSEQ one byte is skipped and decoding restarts at the next one. For 81 20 78 in
        // CP936 this gives U+FFFD, then " x".
        ++in;
        --left;
        // A call with null arguments resets the converter's shift state before the restart.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    // In strict mode any replacement means failure; the pair loop maps this to "<failed>", the
    // same marker ToWide gives.
    if (strict && replaced)
        return std::nullopt;
    return out;
}

// Character by character; what the page lacks, and what is not a character, becomes "?".
std::string IconvEncode(const char* page, const std::wstring& text, bool& usedDefault) {
    const iconv_t cd = iconv_open(page, "WCHAR_T");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << page;
    std::string out;
    usedDefault = false;
    for (const wchar_t c : text) {
        const auto cp = static_cast<uint32_t>(c);
        char buffer[16];
        char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(&c));
        size_t left = sizeof(c);
        char* at = buffer;
        size_t room = sizeof(buffer);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF ||
            iconv(cd, &in, &left, &at, &room) == static_cast<size_t>(-1)) {
            out.push_back('?');
            usedDefault = true;
        } else {
            out.append(buffer, sizeof(buffer) - room);
        }
    }
    iconv_close(cd);
    return out;
}

// The pages of one- and two-byte characters convert through tables of their own: every byte, every pair of
// bytes and every character must come out as iconv has it, the replacements and the one-pass conversions
// between the ANSI page and UTF-8 included, and the one-pass conversions must tell exactly when their result
// converts back to the text.
TEST_F(CodePageTest, PagesOfOneAndTwoByteCharactersConvertAsIconvDoes) {
    const struct {
        UINT codePage;
        const char* iconvName;
    } kPages[] = {{936, "CP936"},   {949, "CP949"},    {950, "CP950"},       {932, "CP932"},
                  {1252, "CP1252"}, {20866, "KOI8-R"}, {28595, "ISO-8859-5"}};
    // Every pair of bytes; read as one text, pairs also meet across the pairs' ends.
    std::string pairs;
    // 65536 two-byte pairs, 131072 bytes in all. Because the text is read as a whole, a pair's
    // second byte can also begin the next character.
    for (int b = 0; b < 256; ++b) {
        for (int t = 0; t < 256; ++t) {
            pairs += static_cast<char>(b);
            pairs += static_cast<char>(t);
        }
    }
    // U+0000 is left out, then four values above the BMP follow, the last of which, 0x110000, is
    // not a valid character.
    std::wstring characters;
    for (uint32_t cp = 1; cp < 0x10000; ++cp)
        characters.push_back(static_cast<wchar_t>(cp));
    for (const uint32_t cp : {0x10000u, 0x1F600u, 0x10FFFFu, 0x110000u})
        characters.push_back(static_cast<wchar_t>(cp));

    for (const auto& page : kPages) {
        SCOPED_TRACE(page.iconvName);
        // The trailing lone 0x81 adds the case of a text that ends right after that byte.
        EXPECT_EQ(*IconvDecode(page.iconvName, pairs + "\x81"), ToWide(page.codePage, pairs + "\x81"));
        // Each pair is also checked alone with MB_ERR_INVALID_CHARS: iconv's strict result and
        // ToWide must agree on both the characters and the refusals. ASSERT stops at the first
        // pair that differs instead of reporting thousands.
        for (size_t at = 0; at < pairs.size(); at += 2) {
            const std::string pair = pairs.substr(at, 2);
            const std::optional<std::wstring> expected = IconvDecode(page.iconvName, pair, true);
            ASSERT_EQ(expected.value_or(L"<failed>"), ToWide(page.codePage, pair, MB_ERR_INVALID_CHARS))
                << "bytes " << int(uint8_t(pair[0])) << " " << int(uint8_t(pair[1]));
        }
        bool usedDefault = false;
        const std::string encoded = IconvEncode(page.iconvName, characters, usedDefault);
        const Narrowed n = ToNarrow(page.codePage, characters, 0, nullptr, true);
        EXPECT_EQ(encoded, n.text);
        EXPECT_EQ(usedDefault, n.usedDefault != FALSE);

        // The Append helpers convert through the process's ANSI page, so it must be this page for
        // the checks that follow.
        ASSERT_TRUE(winapi::SetAnsiCodePage(page.codePage));
        std::string withoutNul = pairs;
        // The iconv-based expectation is cut at the first NUL, and a NUL early in the pairs would
        // leave almost nothing to compare. The NULs are removed here, and "a\0b" covers the NUL
        // case on its own.
        withoutNul.erase(std::remove(withoutNul.begin(), withoutNul.end(), '\0'), withoutNul.end());
        // Adds a UTF-8 sequence cut short in the middle of the text. Read as ANSI, the same bytes
        // are simply one more input.
        const std::string utf8 = winapi::WideToUtf8(characters) + "\xE4\xB8 cut short";
        for (const std::string& text : {withoutNul, encoded, utf8, std::string("a\0b", 3)}) {
            std::string toUtf8;
            // The returned flag must be true exactly when converting the result back gives the
            // original bytes again.
            const bool utf8Exact = winapi::AppendAnsiAsUtf8(text, toUtf8);
            std::wstring wide = *IconvDecode(page.iconvName, text);
            // find returns npos when there is no NUL, so min keeps the whole string in that case.
            wide.resize(std::min(wide.size(), wide.find(L'\0')));
            ASSERT_EQ(winapi::WideToUtf8(wide), toUtf8);
            std::string back;
            (void)winapi::AppendUtf8AsAnsi(toUtf8, back);
            EXPECT_EQ(utf8Exact, back == text);

            std::string toAnsi;
            // The reverse direction, checked the same way: AppendUtf8AsAnsi must agree with
            // Utf8ToWide followed by IconvEncode, and its flag must mean an exact round trip.
            const bool ansiExact = winapi::AppendUtf8AsAnsi(text, toAnsi);
            wide = winapi::Utf8ToWide(text);
            wide.resize(std::min(wide.size(), wide.find(L'\0')));
            ASSERT_EQ(IconvEncode(page.iconvName, wide, usedDefault), toAnsi);
            back.clear();
            (void)winapi::AppendAnsiAsUtf8(toAnsi, back);
            EXPECT_EQ(ansiExact, back == text);
        }
    }
}

TEST_F(CodePageTest, StrictFlagsRefuseWhatWouldBeReplaced) {
    DWORD error = 0;
    // 0xFF can never start a UTF-8 sequence, so with MB_ERR_INVALID_CHARS the call fails with
    // ERROR_NO_UNICODE_TRANSLATION instead of replacing it.
    EXPECT_EQ(L"<failed>", ToWide(CP_UTF8, "a\xFF", MB_ERR_INVALID_CHARS, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), error);
    EXPECT_EQ(L"<failed>", ToWide(kGbk, "\x81\x20", MB_ERR_INVALID_CHARS, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), error);
    EXPECT_EQ(L"ok", ToWide(CP_UTF8, "ok", MB_ERR_INVALID_CHARS, &error));

    // A lone low surrogate is refused in the narrowing direction too, when WC_ERR_INVALID_CHARS is
    // set.
    const Narrowed n = ToNarrow(CP_UTF8, std::wstring(1, wchar_t(0xDFFF)), WC_ERR_INVALID_CHARS);
    EXPECT_EQ(0, n.result);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), n.error);
}

TEST_F(CodePageTest, MinusOneLengthIncludesTheTerminator) {
    wchar_t wide[8];
    // With length -1 the terminator is counted: the three bytes of 中 plus "a" give 2 wide
    // characters, plus the NUL makes 3.
    EXPECT_EQ(3, MultiByteToWideChar(CP_UTF8, 0,
                                     "\xE4\xB8\xAD"
                                     "a",
                                     -1, nullptr, 0));
    ASSERT_EQ(3, MultiByteToWideChar(CP_UTF8, 0,
                                     "\xE4\xB8\xAD"
                                     "a",
                                     -1, wide, 8));
    EXPECT_EQ(std::wstring(L"\u4E2Da"), std::wstring(wide));
    EXPECT_EQ(L'\0', wide[2]);

    char narrow[8];
    // 中 takes 3 bytes, "a" takes 1 and the terminator 1, so 5.
    EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, L"\u4E2Da", -1, nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, L"\u4E2Da", -1, narrow, 8, nullptr, nullptr));
    EXPECT_STREQ(
        "\xE4\xB8\xAD"
        "a",
        narrow);

    // An empty string with -1 converts to just its terminator, while an explicit length of 0 is
    // refused.
    EXPECT_EQ(1, MultiByteToWideChar(CP_UTF8, 0, "", -1, wide, 8));
    EXPECT_EQ(L'\0', wide[0]);
}

TEST_F(CodePageTest, SmallBufferFailsAndExactBufferFits) {
    wchar_t wide[4] = {L'x', L'x', L'x', L'x'};
    // With -1, "abcd" needs 5 elements and the buffer has 4, so the call writes nothing and fails.
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    // With an explicit length of 4 no terminator is needed, so the same buffer is exactly big
    // enough.
    EXPECT_EQ(4, MultiByteToWideChar(CP_UTF8, 0, "abcd", 4, wide, 4));
    EXPECT_EQ(std::wstring(L"abcd"), std::wstring(wide, 4));

    char narrow[3];
    // Three bytes are needed for one character; two are not enough for part of it.
    EXPECT_EQ(0, WideCharToMultiByte(CP_UTF8, 0, L"\u4E2D", 1, narrow, 2, nullptr, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(3, WideCharToMultiByte(CP_UTF8, 0, L"\u4E2D", 1, narrow, 3, nullptr, nullptr));
}

TEST_F(CodePageTest, RefusesBadArguments) {
    struct Case {
        const char* what;
        std::function<int()> call;
        DWORD error;
    };
    wchar_t wide[4];
    char narrow[4];
    BOOL used = FALSE;
    const Case cases[] = {
        {"null source", [&] { return MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {"zero length", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {"length below -1", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {"negative buffer size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, -1); },
         ERROR_INVALID_PARAMETER},
        {"null buffer with a size", [&] { return MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {"unknown code page", [&] { return MultiByteToWideChar(12345, 0, "abc", 3, wide, 4); },
         ERROR_INVALID_PARAMETER},
        {"unknown code page, wide",
         [&] { return WideCharToMultiByte(12345, 0, L"abc", 3, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"null wide source",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, nullptr, 3, narrow, 4, nullptr, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"utf-8 takes no other flag", [&] { return MultiByteToWideChar(CP_UTF8, 0x1, "abc", 3, wide, 4); },
         ERROR_INVALID_FLAGS},
        {"utf-8 has no default character",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, narrow, 4, "?", nullptr); },
         ERROR_INVALID_PARAMETER},
        {"utf-8 reports no default use",
         [&] { return WideCharToMultiByte(CP_UTF8, 0, L"abc", 3, narrow, 4, nullptr, &used); },
         ERROR_INVALID_PARAMETER},
        {"strict flag only for utf-8 and gb18030",
         [&] {
             return WideCharToMultiByte(kGbk, WC_ERR_INVALID_CHARS, L"abc", 3, narrow, 4, nullptr, nullptr);
         },
         ERROR_INVALID_FLAGS},
    };
    // Each bad call must return 0 and leave exactly the listed error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the error first keeps a value left by an earlier call from passing the check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(0, c.call());
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST_F(CodePageTest, AnsiCodePageIsAProcessSetting) {
    EXPECT_EQ(static_cast<UINT>(CP_UTF8), GetACP());
    // CP_ACP follows the current ANSI page, which is UTF-8 at this point.
    EXPECT_EQ(L"\u4E2D", ToWide(CP_ACP, "\xE4\xB8\xAD"));

    ASSERT_TRUE(winapi::SetAnsiCodePage(kGbk));
    EXPECT_EQ(kGbk, GetACP());
    EXPECT_EQ(L"\u4E2D", ToWide(CP_ACP, "\xD6\xD0"));
    EXPECT_EQ("\xD6\xD0", ToNarrow(CP_ACP, L"\u4E2D").text);
    // Code written for the ANSI page may ask whether the default character was used.
    const Narrowed n = ToNarrow(CP_ACP, std::wstring(1, wchar_t(0x1F600)), 0, nullptr, true);
    EXPECT_EQ("?", n.text);
    EXPECT_TRUE(n.usedDefault);
    // Another thread sees the same setting.
    EXPECT_EQ(L"\u4E2D", std::async(std::launch::async, [] { return ToWide(CP_ACP, "\xD6\xD0"); }).get());

    // An unknown page, and CP_ACP itself, are both refused, and the page set before stays in
    // effect.
    EXPECT_FALSE(winapi::SetAnsiCodePage(12345));
    EXPECT_FALSE(winapi::SetAnsiCodePage(CP_ACP));
    EXPECT_EQ(kGbk, GetACP());
}

TEST_F(CodePageTest, UtilityConversionsReplaceInvalidInput) {
    // 0x80 cannot start a UTF-8 sequence and becomes U+FFFD, while the four-byte emoji stays a
    // single element.
    EXPECT_EQ(std::wstring(L"a\uFFFD\u4E2D") + wchar_t(0x1F600),
              winapi::Utf8ToWide("a\x80\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    EXPECT_EQ("a\xEF\xBF\xBD\xE4\xB8\xAD",
              winapi::WideToUtf8(std::wstring(L"a") + wchar_t(0xD800) + L"\u4E2D"));
    // The explicit lengths carry the embedded NUL through the conversion.
    EXPECT_EQ(std::string("x\0y", 3), winapi::WideToUtf8(std::wstring(L"x\0y", 3)));
    // Unlike ToWide, the helper maps an empty input to an empty result.
    EXPECT_EQ(L"", winapi::Utf8ToWide(""));
}

// The threads' first conversions also meet while the page's tables are being built: the expected bytes
// come from iconv, not from the stand-in, so that nothing builds them before.
TEST_F(CodePageTest, ThreadsConvertAtTheSameTime) {
    const std::wstring wide = L"\u4E2D\u6587\u6D4B\u8BD5 \u6E38\u620F\u5E93 abc";
    bool usedDefault = false;
    const std::string gbk = IconvEncode("CP936", wide, usedDefault);
    ASSERT_FALSE(usedDefault);
    const std::string utf8 = winapi::WideToUtf8(wide);
    std::promise<void> go;
    // One shared future releases all eight workers at once, so their first conversions overlap as
    // much as possible.
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 8; ++t) {
        // `start` is captured by value; each worker holds its own copy of the shared state.
        workers.push_back(std::async(std::launch::async, [&, start] {
            start.wait();
            int wrong = 0;
            // Each worker runs 2000 rounds of three conversions and counts wrong results rather
            // than failing, so the count is reported from the test thread.
            for (int i = 0; i < 2000; ++i) {
                if (ToWide(kGbk, gbk) != wide)
                    ++wrong;
                if (ToNarrow(kGbk, wide).text != gbk)
                    ++wrong;
                if (ToWide(CP_UTF8, utf8) != wide)
                    ++wrong;
            }
            return wrong;
        }));
    }
    go.set_value();
    for (auto& worker : workers)
        EXPECT_EQ(0, worker.get());
}

}  // namespace
