#include "platform/winapi/CodePage.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT kGbk = 936;

// Both directions through the Windows interface, the way callers use it: ask the size, then convert.
struct Narrowed {
    int result = 0;
    DWORD error = 0;
    std::string text;
    BOOL usedDefault = FALSE;
};

std::wstring ToWide(UINT codePage, const std::string& text, DWORD flags = 0, DWORD* error = nullptr) {
    const int size =
        MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (error != nullptr)
        *error = GetLastError();
    if (size <= 0)
        return L"<failed>";
    std::wstring out(static_cast<size_t>(size), L'\0');
    EXPECT_EQ(size, MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), &out[0],
                                        size));
    return out;
}

Narrowed ToNarrow(UINT codePage, const std::wstring& text, DWORD flags = 0, const char* defaultChar = nullptr,
                  bool askUsedDefault = false) {
    Narrowed n;
    BOOL* used = askUsedDefault ? &n.usedDefault : nullptr;
    const int size = WideCharToMultiByte(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr,
                                         0, defaultChar, used);
    n.error = GetLastError();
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
    void TearDown() override { ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8)); }
};

struct DecodeCase {
    const char* what;
    UINT codePage;
    std::string narrow;
    std::wstring wide;
};

TEST_F(CodePageTest, DecodesNarrowText) {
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
        const bool mayAsk = c.codePage != CP_UTF8;
        const Narrowed n = ToNarrow(c.codePage, c.wide, 0, c.defaultChar, mayAsk);
        EXPECT_EQ(c.narrow, n.text);
        EXPECT_EQ(static_cast<int>(c.narrow.size()), n.result);
        if (mayAsk) {
            EXPECT_EQ(c.usedDefault, n.usedDefault);
        }
    }
}

TEST_F(CodePageTest, GbkRoundTripKeepsEveryCharacterItHas) {
    std::wstring wide =
        L"\u5B89\u88C5\u8DEF\u5F84 C:\\Tolvane\\\u6E38\u620F \u00B7\u2014\u2018\u201C\u3001\u3002";
    const Narrowed n = ToNarrow(kGbk, wide, 0, nullptr, true);
    EXPECT_FALSE(n.usedDefault);
    EXPECT_EQ(wide, ToWide(kGbk, n.text));
}

TEST_F(CodePageTest, StrictFlagsRefuseWhatWouldBeReplaced) {
    DWORD error = 0;
    EXPECT_EQ(L"<failed>", ToWide(CP_UTF8, "a\xFF", MB_ERR_INVALID_CHARS, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), error);
    EXPECT_EQ(L"<failed>", ToWide(kGbk, "\x81\x20", MB_ERR_INVALID_CHARS, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), error);
    EXPECT_EQ(L"ok", ToWide(CP_UTF8, "ok", MB_ERR_INVALID_CHARS, &error));

    const Narrowed n = ToNarrow(CP_UTF8, std::wstring(1, wchar_t(0xDFFF)), WC_ERR_INVALID_CHARS);
    EXPECT_EQ(0, n.result);
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION), n.error);
}

TEST_F(CodePageTest, MinusOneLengthIncludesTheTerminator) {
    wchar_t wide[8];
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
    EXPECT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, L"\u4E2Da", -1, nullptr, 0, nullptr, nullptr));
    ASSERT_EQ(5, WideCharToMultiByte(CP_UTF8, 0, L"\u4E2Da", -1, narrow, 8, nullptr, nullptr));
    EXPECT_STREQ(
        "\xE4\xB8\xAD"
        "a",
        narrow);

    EXPECT_EQ(1, MultiByteToWideChar(CP_UTF8, 0, "", -1, wide, 8));
    EXPECT_EQ(L'\0', wide[0]);
}

TEST_F(CodePageTest, SmallBufferFailsAndExactBufferFits) {
    wchar_t wide[4] = {L'x', L'x', L'x', L'x'};
    EXPECT_EQ(0, MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(0, c.call());
        EXPECT_EQ(c.error, GetLastError());
    }
}

TEST_F(CodePageTest, AnsiCodePageIsAProcessSetting) {
    EXPECT_EQ(static_cast<UINT>(CP_UTF8), GetACP());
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

    EXPECT_FALSE(winapi::SetAnsiCodePage(12345));
    EXPECT_FALSE(winapi::SetAnsiCodePage(CP_ACP));
    EXPECT_EQ(kGbk, GetACP());
}

TEST_F(CodePageTest, UtilityConversionsReplaceInvalidInput) {
    EXPECT_EQ(std::wstring(L"a\uFFFD\u4E2D") + wchar_t(0x1F600),
              winapi::Utf8ToWide("a\x80\xE4\xB8\xAD\xF0\x9F\x98\x80"));
    EXPECT_EQ("a\xEF\xBF\xBD\xE4\xB8\xAD",
              winapi::WideToUtf8(std::wstring(L"a") + wchar_t(0xD800) + L"\u4E2D"));
    EXPECT_EQ(std::string("x\0y", 3), winapi::WideToUtf8(std::wstring(L"x\0y", 3)));
    EXPECT_EQ(L"", winapi::Utf8ToWide(""));
}

TEST_F(CodePageTest, ThreadsConvertAtTheSameTime) {
    const std::wstring wide = L"\u4E2D\u6587\u6D4B\u8BD5 \u6E38\u620F\u5E93 abc";
    const std::string gbk = ToNarrow(kGbk, wide).text;
    const std::string utf8 = winapi::WideToUtf8(wide);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::future<int>> workers;
    for (int t = 0; t < 8; ++t) {
        workers.push_back(std::async(std::launch::async, [&, start] {
            start.wait();
            int wrong = 0;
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
