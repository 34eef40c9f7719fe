// The session's interface language as the locale functions report it, from the locale environment.

#include <gtest/gtest.h>

#include <string>

#include "platform/winapi/Locale.h"
#include "tests/support/TestFiles.h"

namespace {

// Returns the requested locale field for id, or the marker <failed> when GetLocaleInfoW returns 0,
// so the cases can expect failure as an ordinary value; the size passed, 85, is the buffer's own
// length in characters.
std::wstring Info(LANGID id, LCTYPE type) {
    wchar_t text[85] = {};
    if (GetLocaleInfoW(MAKELCID(id, SORT_DEFAULT), type, text, 85) == 0) {
        return L"<failed>";
    }
    return text;
}

TEST(SessionLocaleTest, EnvironmentGivesTheLanguageAndRegion) {
    struct Case {
        const char* lang;
        LANGID id;
        std::wstring language;
        std::wstring region;
    };
    // The language and region come from LANG whatever its codeset or @modifier, and the hyphenated
    // lowercase zh-hk is read too. A known language in an unlisted region gives the neutral
    // sublanguage, which has a language code but no region. Anything without a language gives
    // LANG_NEUTRAL, for which both fields fail.
    const Case cases[] = {
        {"zh_CN.UTF-8", 0x0804, L"zh", L"CN"},
        {"zh_TW.Big5", 0x0404, L"zh", L"TW"},
        {"zh-hk", 0x0C04, L"zh", L"HK"},
        {"ja_JP.eucJP", 0x0411, L"ja", L"JP"},
        {"fr_FR@euro", 0x040C, L"fr", L"FR"},
        {"de_AT.UTF-8", 0x0C07, L"de", L"AT"},
        {"pt_BR", 0x0416, L"pt", L"BR"},
        {"en_US.UTF-8", 0x0409, L"en", L"US"},
        // A known language in a region the table lacks: the language alone.
        {"es_AR.UTF-8", MAKELANGID(0x0A, SUBLANG_NEUTRAL), L"es", L"<failed>"},
        {"zh", MAKELANGID(0x04, SUBLANG_NEUTRAL), L"zh", L"<failed>"},
        // No language.
        {"C", LANG_NEUTRAL, L"<failed>", L"<failed>"},
        {"C.UTF-8", LANG_NEUTRAL, L"<failed>", L"<failed>"},
        {"POSIX", LANG_NEUTRAL, L"<failed>", L"<failed>"},
        {"", LANG_NEUTRAL, L"<failed>", L"<failed>"},
        {"xx_YY.UTF-8", LANG_NEUTRAL, L"<failed>", L"<failed>"},
    };
    // The higher-priority variables stay cleared for the whole test, so only LANG, set per case,
    // decides.
    testsupport::EnvOverride lcAll("LC_ALL", nullptr);
    testsupport::EnvOverride lcMessages("LC_MESSAGES", nullptr);
    testsupport::EnvOverride language("LANGUAGE", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        testsupport::EnvOverride lang("LANG", c.lang);
        const LANGID id = GetUserDefaultUILanguage();
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(Info(id, LOCALE_SISO639LANGNAME), c.language);
        EXPECT_EQ(Info(id, LOCALE_SISO3166CTRYNAME), c.region);
    }
}

TEST(SessionLocaleTest, VariablesAreReadInTheirOrder) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        LANGID id;
    };
    // LC_ALL beats everything, and an empty LC_ALL is skipped for LC_MESSAGES. LANG beats
    // LANGUAGE. LANGUAGE is read only when the others are unset, and only its first entry counts,
    // so an empty first entry gives LANG_NEUTRAL although fr_FR follows. C in LC_ALL hides a
    // usable LANG.
    const Case cases[] = {
        {"fr_FR", "de_DE", "ja_JP", "zh_CN", 0x040C},   {"", "de_DE", "ja_JP", "zh_CN", 0x0407},
        {nullptr, nullptr, "ja_JP", "zh_CN", 0x0411},   {nullptr, nullptr, nullptr, "zh_CN:fr_FR", 0x0804},
        {nullptr, nullptr, "", ":fr_FR", LANG_NEUTRAL}, {"C", nullptr, "ja_JP", nullptr, LANG_NEUTRAL},
    };
    for (const Case& c : cases) {
        testsupport::EnvOverride lcAll("LC_ALL", c.lcAll);
        testsupport::EnvOverride lcMessages("LC_MESSAGES", c.lcMessages);
        testsupport::EnvOverride lang("LANG", c.lang);
        testsupport::EnvOverride language("LANGUAGE", c.language);
        EXPECT_EQ(GetUserDefaultUILanguage(), c.id)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
    }
}

TEST(SessionLocaleTest, BufferSizesAndErrorsAreThoseOfWindows) {
    const LCID chinese = MAKELCID(0x0804, SORT_DEFAULT);
    // A null buffer with size zero asks for the size needed, which counts the terminator: two
    // letters plus one gives 3.
    EXPECT_EQ(GetLocaleInfoW(chinese, LOCALE_SISO639LANGNAME, nullptr, 0), 3);

    wchar_t text[8] = {L'?', L'?', L'?', L'?'};
    // A buffer of exactly the needed size succeeds, and the return value still counts the
    // terminator.
    EXPECT_EQ(GetLocaleInfoW(chinese, LOCALE_SISO3166CTRYNAME, text, 3), 3);
    EXPECT_STREQ(text, L"CN");

    // Cleared first, so the error checked next is the one this call set.
    SetLastError(ERROR_SUCCESS);
    // One character short fails with 0 and ERROR_INSUFFICIENT_BUFFER rather than returning a cut
    // value.
    EXPECT_EQ(GetLocaleInfoW(chinese, LOCALE_SISO639LANGNAME, text, 2), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    // An LCTYPE value the function does not support is a flags error, not a parameter error.
    EXPECT_EQ(GetLocaleInfoW(chinese, 0x1234, text, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));

    // An LCID the locale functions reject is a parameter error.
    EXPECT_EQ(GetLocaleInfoW(MAKELCID(0x7FF, SORT_DEFAULT), LOCALE_SISO639LANGNAME, text, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A null buffer with a nonzero size is a parameter error, unlike the null-and-zero size query
    // above.
    EXPECT_EQ(GetLocaleInfoW(chinese, LOCALE_SISO639LANGNAME, nullptr, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
