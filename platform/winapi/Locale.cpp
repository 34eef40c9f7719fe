/*
 * Maps the process environment's locale to a Windows language identifier, and an identifier back
 * to its ISO language or region name, through one constant table of identifier, language and
 * region triples. GetUserDefaultUILanguage reads the environment at every call, strips the charset
 * and modifier, splits off the region and looks for an exact pair in the table. If the pair is
 * absent, it falls back to the neutral identifier of the first entry with that language.
 * GetLocaleInfoW goes the other way and hands its text to CopyOut, which follows the Windows
 * buffer-size convention.
 */
#include "platform/winapi/Locale.h"

#include <cctype>
#include <cstdlib>
#include <string>

namespace {

// One row of the table; both names are wide literals, so the pointers handed out stay valid for
// the whole process.
struct LocaleEntry {
    LANGID id;
    const wchar_t* language;
    const wchar_t* region;
};

// Windows' identifiers of the common languages and regions.
constexpr LocaleEntry kLocales[] = {
    {0x0401, L"ar", L"SA"}, {0x0402, L"bg", L"BG"}, {0x0404, L"zh", L"TW"}, {0x0804, L"zh", L"CN"},
    {0x0C04, L"zh", L"HK"}, {0x1004, L"zh", L"SG"}, {0x1404, L"zh", L"MO"}, {0x0405, L"cs", L"CZ"},
    {0x0406, L"da", L"DK"}, {0x0407, L"de", L"DE"}, {0x0807, L"de", L"CH"}, {0x0C07, L"de", L"AT"},
    {0x0408, L"el", L"GR"}, {0x0409, L"en", L"US"}, {0x0809, L"en", L"GB"}, {0x0C09, L"en", L"AU"},
    {0x1009, L"en", L"CA"}, {0x080A, L"es", L"MX"}, {0x0C0A, L"es", L"ES"}, {0x040B, L"fi", L"FI"},
    {0x040C, L"fr", L"FR"}, {0x080C, L"fr", L"BE"}, {0x0C0C, L"fr", L"CA"}, {0x100C, L"fr", L"CH"},
    {0x040D, L"he", L"IL"}, {0x040E, L"hu", L"HU"}, {0x0410, L"it", L"IT"}, {0x0411, L"ja", L"JP"},
    {0x0412, L"ko", L"KR"}, {0x0413, L"nl", L"NL"}, {0x0813, L"nl", L"BE"}, {0x0414, L"nb", L"NO"},
    {0x0415, L"pl", L"PL"}, {0x0416, L"pt", L"BR"}, {0x0816, L"pt", L"PT"}, {0x0418, L"ro", L"RO"},
    {0x0419, L"ru", L"RU"}, {0x041D, L"sv", L"SE"}, {0x041E, L"th", L"TH"}, {0x041F, L"tr", L"TR"},
    {0x0421, L"id", L"ID"}, {0x0422, L"uk", L"UA"}, {0x042A, L"vi", L"VN"},
};

// LC_ALL wins over LC_MESSAGES, which wins over LANG, and empty values are skipped. LANGUAGE is
// read only when all three are unset or empty: "de_AT:en" gives "de_AT", and an empty LANGUAGE
// gives "", which later means no language.
std::string EnvironmentLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    const char* languages = std::getenv("LANGUAGE");
    if (languages == nullptr) {
        return {};
    }
    const std::string list = languages;
    return list.substr(0, list.find(':'));
}

// Each byte becomes one wide character, cast through unsigned char so that bytes above 127 are
// valid tolower arguments.
std::wstring Lowercase(const std::string& text) {
    std::wstring out;
    for (char c : text) {
        out.push_back(static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::wstring Uppercase(const std::string& text) {
    std::wstring out;
    for (char c : text) {
        out.push_back(static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// Exact match only, so an identifier with a non-zero sort part or an unknown sub-language finds
// nothing here.
const LocaleEntry* FindById(LANGID id) {
    for (const LocaleEntry& entry : kLocales) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

// The language name of a neutral identifier (sub-language 0): that of any entry of its language.
const wchar_t* LanguageOfPrimary(WORD primary) {
    // PRIMARYLANGID keeps the low 10 bits, so 0x0804 and 0x0404 both have primary 0x04 and give
    // "zh"; the first entry in table order answers.
    for (const LocaleEntry& entry : kLocales) {
        if (PRIMARYLANGID(entry.id) == primary) {
            return entry.language;
        }
    }
    return nullptr;
}

// The count includes the NUL: for "zh", needed is 3. A size of 0 returns 3 without touching data,
// which may then be null. A size of 2 fails with ERROR_INSUFFICIENT_BUFFER, and a size of 3 or
// more writes 'z', 'h', NUL and returns 3.
int CopyOut(const std::wstring& text, LPWSTR data, int size) {
    const int needed = static_cast<int>(text.size()) + 1;
    if (size == 0) {
        return needed;
    }
    if (size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    text.copy(data, text.size());
    data[text.size()] = L'\0';
    return needed;
}

}  // namespace

LANGID GetUserDefaultUILanguage() {
    std::string locale = EnvironmentLocale();
    // "zh_CN.UTF-8" becomes "zh_CN" and "C.UTF-8" becomes "C"; without '.' or '@' the whole value
    // is kept.
    locale = locale.substr(0, locale.find_first_of(".@"));
    if (locale.empty() || locale == "C" || locale == "POSIX") {
        return MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    }
    // '-' is accepted as well as '_', so "en-GB" works. Everything after the first separator is
    // the region and is uppercased, so "en_us" matches "US".
    const size_t split = locale.find_first_of("_-");
    const std::wstring language = Lowercase(locale.substr(0, split));
    const std::wstring region =
        split == std::string::npos ? std::wstring() : Uppercase(locale.substr(split + 1));
    const LocaleEntry* languageOnly = nullptr;
    for (const LocaleEntry& entry : kLocales) {
        if (language != entry.language) {
            continue;
        }
        // Every table region is non-empty, so a bare language such as "pt" never matches here and
        // always ends at its neutral identifier.
        if (region == entry.region) {
            return entry.id;
        }
        // Only the first entry of the language in table order is kept, so the fallback does not
        // depend on which unknown region was given.
        if (languageOnly == nullptr) {
            languageOnly = &entry;
        }
    }
    if (languageOnly == nullptr) {
        return MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
    }
    // With SUBLANG_NEUTRAL the identifier is the primary language alone: "de_LU" yields the
    // primary part of 0x0407.
    return MAKELANGID(PRIMARYLANGID(languageOnly->id), SUBLANG_NEUTRAL);
}

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size) {
    // Buffer arguments are checked before the type, so a bad buffer reports
    // ERROR_INVALID_PARAMETER even for an unsupported type.
    if (size < 0 || (data == nullptr && size != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (type != LOCALE_SISO639LANGNAME && type != LOCALE_SISO3166CTRYNAME) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // Only the low 16 bits are used; the sort part of the LCID is ignored.
    const LANGID id = LANGIDFROMLCID(locale);
    const LocaleEntry* entry = FindById(id);
    const wchar_t* language = entry != nullptr ? entry->language : nullptr;
    // The primary-language fallback applies only to sub-language 0 with a non-zero primary, so
    // LANG_NEUTRAL itself always fails.
    if (entry == nullptr && SUBLANGID(id) == SUBLANG_NEUTRAL && PRIMARYLANGID(id) != LANG_NEUTRAL) {
        language = LanguageOfPrimary(PRIMARYLANGID(id));
    }
    if (language == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (type == LOCALE_SISO639LANGNAME) {
        return CopyOut(language, data, size);
    }
    // A neutral identifier resolved through its primary language has no entry and therefore no
    // region.
    if (entry == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return CopyOut(entry->region, data, size);
}
