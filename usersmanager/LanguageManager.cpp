/*
 * Keeps the current interface language as a code and a UTF-8 display name. The value is backed by
 * ClientConfigManager's "Language" entry and applied to DuiLib's resource manager. Init gets a
 * code from the saved value or from the session's UI locale, narrows it with GetSupportLanguage,
 * saves it and hands it to ResetLanguage. ResetLanguage updates both fields and loads that
 * language's XML file. The constructor copies kSupportedLanguages into a map used for code and
 * name lookups, while GetLanguageUiIndex reads the array itself.
 */
#include "usersmanager/LanguageManager.h"

#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/Locale.h"
#include "usersmanager/ClientConfigManager.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"

namespace {

constexpr char kTag[] = "Language";
constexpr char kDefaultCode[] = "en";
constexpr char kDefaultName[] = "English";
// GetLocaleInfoW's buffer for a language or region name.
constexpr int kLocaleNameChars = 85;

struct SupportedLanguage {
    const wchar_t* displayName;
    const char* code;
    int uiIndex;  // position in the settings window's language list
};

// The display names must differ from one another, because they become map keys. A repeated name
// would be dropped by emplace in the constructor.
constexpr SupportedLanguage kSupportedLanguages[] = {
    {L"English", "en", 4},   {L"français", "fr", 5},
    {L"Deutsch", "de", 6},   {L"português brasileiro", "pt", 10},
    {L"简体中文", "cn", 11}, {L"繁體中文", "tc", 12},
    {L"español", "es", 13},
};

std::string ToUtf8(const std::wstring& text) {
    std::string utf8;
    CCharacterConversion::UnicodeToUtf8(text, utf8);
    return utf8;
}

}  // namespace

LanguageManager& LanguageManager::GetInstance() {
    static LanguageManager instance;
    return instance;
}

LanguageManager::LanguageManager() : m_CurrentLanguageCode(kDefaultCode), m_CurrentLanguage(kDefaultName) {
    for (const SupportedLanguage& language : kSupportedLanguages) {
        m_SupportLanguages.emplace(language.displayName, language.code);
    }
}

void LanguageManager::Init() {
    std::string code = ClientConfigManager::GetInstance().ReadConfig(std::string("Language"), std::string());
    if (code.empty()) {
        code = GetSystemLanguageCode();
        VESK_LOG(info, kTag, "无本地配置，系统语言:{}", code);
    }
    // Any code is narrowed here. For example, a session code "ja" matches no entry and becomes
    // "en". The result is saved even when it equals the stored value, so the file is written at
    // every start.
    code = GetSupportLanguage(code, 1, 1);
    SaveLanguageConfig(code);
    ResetLanguage(code);
}

std::string LanguageManager::GetCurrentLanguageCode() {
    return m_CurrentLanguageCode;
}

std::string LanguageManager::GetCurrentLanguage() {
    return m_CurrentLanguage;
}

std::string LanguageManager::GetSupportLanguage(std::string text, int textIsCode, int wantCode) {
    // Walks the map in display-name order. Codes are unique in the table, so a code lookup has at
    // most one match. Each display name is converted to UTF-8 for each comparison.
    for (const auto& [displayName, code] : m_SupportLanguages) {
        const bool matches = textIsCode != 0 ? code == text : ToUtf8(displayName) == text;
        if (matches) {
            return wantCode != 0 ? code : ToUtf8(displayName);
        }
    }
    const std::string fallback = wantCode != 0 ? kDefaultCode : kDefaultName;
    VESK_LOG(warn, kTag, "未找到匹配语言:{}，返回默认:{}", text, fallback);
    return fallback;
}

// Checks the array, not the map, with an exact wide comparison. For example, "Deutsch" gives 6,
// while "deutsch" gives -1.
int LanguageManager::GetLanguageUiIndex(std::wstring displayName) {
    for (const SupportedLanguage& language : kSupportedLanguages) {
        if (displayName == language.displayName) {
            return language.uiIndex;
        }
    }
    return -1;
}

void LanguageManager::SaveLanguageConfig(std::string code) {
    ClientConfigManager::GetInstance().SaveConfig(std::string("Language"), code);
}

void LanguageManager::ResetLanguage(std::string code) {
    m_CurrentLanguageCode = code;
    // The name comes from a reverse lookup. An unsupported code is still stored as given, but the
    // name falls back to "English" and a warning is logged.
    m_CurrentLanguage = GetSupportLanguage(code, 1, 0);
    DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
    resources->SetLanguage(StringToDuiString(code));
    const DuiLib::CDuiString path = GetLanguageFilePath(code);
    if (!resources->LoadLanguage(path)) {
        VESK_LOG(err, kTag, "language file {} not loaded", ToUtf8(path.GetData()));
    }
}

std::string LanguageManager::GetSystemLanguageCode() {
    // The LCID is built from the UI language, not the regional format settings, with default
    // sorting.
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    wchar_t languageName[kLocaleNameChars] = {};
    if (GetLocaleInfoW(locale, LOCALE_SISO639LANGNAME, languageName, kLocaleNameChars) == 0) {
        VESK_LOG(warn, kTag, "LANGID转字符失败，设置默认en");
        return kDefaultCode;
    }
    const std::string language = ToUtf8(languageName);
    std::string region;
    wchar_t regionName[kLocaleNameChars] = {};
    // A failed region query leaves region empty, so a Chinese session then counts as "tc".
    if (GetLocaleInfoW(locale, LOCALE_SISO3166CTRYNAME, regionName, kLocaleNameChars) != 0) {
        region = ToUtf8(regionName);
    }
    VESK_LOG(info, kTag, "系统当前语言:{},区域:{}", language, region);
    // Other languages pass through as ISO 639 names, which match "fr", "de", "es" and "en"
    // directly. "pt" from any region maps to the Brazilian entry.
    if (language == "zh") {
        return region == "CN" ? "cn" : "tc";
    }
    return language;
}

DuiLib::CDuiString LanguageManager::GetLanguageFilePath(std::string code) {
    return StringToDuiString("Language\\lan_" + code + ".xml");
}

DuiLib::CDuiString LanguageManager::StringToDuiString(std::string utf8) {
    return DuiLib::CDuiString(CCharacterConversion::GetUnicodeFromeUtf8(utf8).c_str());
}
