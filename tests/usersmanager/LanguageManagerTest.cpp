// The interface language: the saved language or the session's, narrowed to the supported ones,
// saved back and loaded into the window toolkit; the code and display-name tables.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/duilib/UIManager.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"
#include "usersmanager/ClientConfigManager.h"
#include "usersmanager/LanguageManager.h"

namespace {

// Start of the warn line logged when no supported language matches; the code-and-name test checks
// its full form: this prefix, the text as given, a fixed joining text, then the fallback that was
// returned.
constexpr char kNoMatchLine[] = "未找到匹配语言:";
// Warn line expected when the session gives no language identifier and en is taken, as for C,
// POSIX, an unset LANG or an unknown xx_YY.
constexpr char kNoLanguageIdLine[] = "LANGID转字符失败，设置默认en";
// Info line expected once for each Init that finds no Language key in the client config; the
// saved-language test expects it zero times.
constexpr char kNoSavedLanguageLine[] = "无本地配置，系统语言:";

// The seven codes the skin gets a language file for; every code Init is expected to choose below
// is one of them.
const char* const kCodes[] = {"en", "fr", "de", "pt", "cn", "tc", "es"};

// The environment variables the session's language is read from, all cleared for the life of the
// object except those given.
class LocaleEnvironment {
public:
    // A null argument leaves that variable unset, while an empty string is passed as given; the
    // cases treat the two differently, since an empty LC_ALL is skipped in favour of LC_MESSAGES.
    LocaleEnvironment(const char* lcAll, const char* lcMessages, const char* lang, const char* language)
        : m_lcAll("LC_ALL", lcAll),
          m_lcMessages("LC_MESSAGES", lcMessages),
          m_lang("LANG", lang),
          m_language("LANGUAGE", language) {}

private:
    // Members rather than locals, so the overrides last exactly as long as the LocaleEnvironment
    // in each case's scope.
    testsupport::EnvOverride m_lcAll;
    testsupport::EnvOverride m_lcMessages;
    testsupport::EnvOverride m_lang;
    testsupport::EnvOverride m_language;
};

// LanguageManager and CResourceManager are reached through GetInstance and so are shared by every
// test; SetUp clears the saved config, the toolkit's loaded language and the captured log, so no
// test sees what an earlier one chose.
class LanguageManagerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // A skin folder holding one language file per supported code, each with its own text.
        s_skin = std::make_unique<testsupport::TempFolder>("/tmp/vesk-language");
        for (const char* code : kCodes) {
            testsupport::WriteBytes(
                s_skin->Path() + "/Language/lan_" + code + ".xml",
                std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Language code=\"") + code +
                    "\"><Text id=\"id_probe\">" + ProbeText(code) + "</Text></Language>\n");
        }
        // The language files sit under Language/ in the temp folder, so the toolkit's resource
        // path must point here before any Init or ResetLanguage loads one; FromNativePath turns
        // the folder's native path into the wide form the toolkit takes.
        DuiLib::CPaintManagerUI::SetResourcePath(winapi::FromNativePath(s_skin->Path()).c_str());
    }
    static void TearDownTestSuite() {
        // Term releases the toolkit's global state before the reset below deletes the folder it
        // points at.
        DuiLib::CPaintManagerUI::Term();
        s_skin.reset();
    }
    void SetUp() override {
        // Each test starts without a saved language, so Init falls back to the session's language
        // unless the test writes a config.
        std::filesystem::remove(m_configPath);
        // Unloads whatever language an earlier test left in the toolkit, so the GetLanguage and
        // GetText checks see only what this test loaded.
        DuiLib::CResourceManager::GetInstance()->ResetLanguage();
        m_log.Clear();
    }
    void TearDown() override { std::filesystem::remove(m_configPath); }

    // The check mark puts a non-ASCII character in every file, so the text matches only if the
    // UTF-8 file is read and converted back unchanged.
    static std::string ProbeText(const std::string& code) { return "probe text of " + code + " ✓"; }

    static LanguageManager& Languages() { return LanguageManager::GetInstance(); }

    // Init, then what it chose must be current, saved and loaded.
    void InitAndExpect(const std::string& code) {
        Languages().Init();
        EXPECT_EQ(Languages().GetCurrentLanguageCode(), code);
        // GetSupportLanguage(code, 1, 0) reads the text as a code and asks for the display name
        // back, e.g. de gives Deutsch, so the current language is reported as a name, not as a
        // code.
        EXPECT_EQ(Languages().GetCurrentLanguage(), Languages().GetSupportLanguage(code, 1, 0));
        // With an empty default, a Language key that was never written compares unequal to any
        // code.
        EXPECT_EQ(ClientConfigManager::GetInstance().ReadConfig(std::string("Language"), std::string()),
                  code);
        DuiLib::CResourceManager* resources = DuiLib::CResourceManager::GetInstance();
        EXPECT_EQ(winapi::WideToUtf8(resources->GetLanguage()), code);
        // id_probe's text differs per file, so this proves the file for this code was loaded, not
        // merely that the code was reported.
        EXPECT_EQ(winapi::WideToUtf8(resources->GetText(L"id_probe")), ProbeText(code));
    }

    static std::unique_ptr<testsupport::TempFolder> s_skin;
    // Delete this file in SetUp and TearDown so that no test inherits a saved language.
    const std::filesystem::path m_configPath =
        winapi::WideToUtf8(winapi::ProgramFolder()) + "ClientConfig.ini";
    // Captures the shared logger at every level for the fixture's life; the language lines are
    // matched by substring.
    testsupport::LogCapture m_log;
};

std::unique_ptr<testsupport::TempFolder> LanguageManagerTest::s_skin;

TEST_F(LanguageManagerTest, WithoutASavedLanguageTheSessionLanguageIsUsed) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* language;
        std::string code;
        bool unsupportedLine;  // the warn line of a language without a supported code
        bool noLanguageLine;   // the warn line of a session without a language
    };
    // zh alone and every Chinese region but CN give tc; only zh_CN gives cn. A known but
    // unsupported language (ja) logs the no-match warning and falls back to en. C, POSIX, an unset
    // LANG and an unknown xx_YY give no language identifier and log the other warning. LC_ALL=C
    // wins over the de and fr below it. An empty LC_ALL is skipped, so LC_MESSAGES decides.
    // LANGUAGE is read only when the others are unset, and only its first colon-separated entry
    // counts.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", nullptr, "cn", false, false},
        {nullptr, nullptr, "zh_TW.UTF-8", nullptr, "tc", false, false},
        {nullptr, nullptr, "zh_HK.UTF-8", nullptr, "tc", false, false},
        {nullptr, nullptr, "zh_SG.UTF-8", nullptr, "tc", false, false},
        {nullptr, nullptr, "zh", nullptr, "tc", false, false},
        {nullptr, nullptr, "ja_JP.UTF-8", nullptr, "en", true, false},
        {nullptr, nullptr, "fr_FR.UTF-8", nullptr, "fr", false, false},
        {nullptr, nullptr, "fr_CA", nullptr, "fr", false, false},
        {nullptr, nullptr, "de_AT.UTF-8@euro", nullptr, "de", false, false},
        {nullptr, nullptr, "pt_BR.UTF-8", nullptr, "pt", false, false},
        {nullptr, nullptr, "es_AR.UTF-8", nullptr, "es", false, false},
        {nullptr, nullptr, "en_GB.UTF-8", nullptr, "en", false, false},
        {nullptr, nullptr, "C", nullptr, "en", false, true},
        {nullptr, nullptr, "C.UTF-8", nullptr, "en", false, true},
        {nullptr, nullptr, "POSIX", nullptr, "en", false, true},
        {nullptr, nullptr, nullptr, nullptr, "en", false, true},
        {nullptr, nullptr, "xx_YY.UTF-8", nullptr, "en", false, true},
        // The order of the variables: LC_ALL, LC_MESSAGES, LANG, then LANGUAGE's first entry.
        {"C", "de_DE.UTF-8", "fr_FR.UTF-8", nullptr, "en", false, true},
        {"zh_CN.UTF-8", nullptr, "fr_FR.UTF-8", nullptr, "cn", false, false},
        {"", "de_DE.UTF-8", "fr_FR.UTF-8", nullptr, "de", false, false},
        {nullptr, nullptr, nullptr, "es_ES:fr_FR", "es", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("LC_ALL=") + (c.lcAll ? c.lcAll : "-") +
                     " LC_MESSAGES=" + (c.lcMessages ? c.lcMessages : "-") +
                     " LANG=" + (c.lang ? c.lang : "-") + " LANGUAGE=" + (c.language ? c.language : "-"));
        // Deleted again for each case because Init saves its choice; otherwise the second case
        // would read the first case's saved code and never consult the session.
        std::filesystem::remove(m_configPath);
        m_log.Clear();
        // Declared inside the loop so the variables are restored before the next case sets its
        // own.
        LocaleEnvironment environment(c.lcAll, c.lcMessages, c.lang, c.language);
        InitAndExpect(c.code);
        // Counts must be exact: each Init logs each warn line at most once, and only in the cases
        // flagged for it.
        EXPECT_EQ(m_log.Count(spdlog::level::warn, kNoMatchLine), c.unsupportedLine ? 1 : 0);
        EXPECT_EQ(m_log.Count(spdlog::level::warn, kNoLanguageIdLine), c.noLanguageLine ? 1 : 0);
        // Every case starts without a config, so the no-saved-language info line appears once each
        // time.
        EXPECT_EQ(m_log.Count(spdlog::level::info, kNoSavedLanguageLine), 1);
    }
}

TEST_F(LanguageManagerTest, JapaneseSessionNamesTheLanguageInTheWarnLine) {
    LocaleEnvironment environment(nullptr, nullptr, "ja_JP.UTF-8", nullptr);
    InitAndExpect("en");
    // The info line names the language and region the session reported, here ja and JP from
    // ja_JP.UTF-8, before the match fails.
    EXPECT_EQ(m_log.Count(spdlog::level::info, "系统当前语言:ja,区域:JP"), 1);
    // The warn line names the unmatched language ja and the default en that replaces it.
    EXPECT_EQ(m_log.Count(spdlog::level::warn, "未找到匹配语言:ja，返回默认:en"), 1);
}

TEST_F(LanguageManagerTest, ASavedLanguageWinsAndIsNarrowed) {
    struct Case {
        std::string saved;
        std::string code;
        bool unsupportedLine;
    };
    // Matching is exact and case-sensitive: DE is refused although de is supported, and zh is no
    // code at all, since the Chinese codes are cn and tc; each refused value falls back to en.
    const Case cases[] = {
        {"fr", "fr", false}, {"cn", "cn", false}, {"es", "es", false},
        {"xx", "en", true},  {"DE", "en", true},  {"zh", "en", true},
    };
    // The session's language must not matter when a language is saved.
    LocaleEnvironment environment(nullptr, nullptr, "de_DE.UTF-8", nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        // Rewritten for each case, overwriting what the previous Init saved.
        testsupport::WriteBytes(m_configPath,
                                "[CLIENT_CONFIG]\nLastGameType=Web\nLanguage=" + c.saved + "\n");
        m_log.Clear();
        InitAndExpect(c.code);
        EXPECT_EQ(m_log.Count(spdlog::level::warn, kNoMatchLine), c.unsupportedLine ? 1 : 0);
        // Any saved key, even an unsupported one, suppresses the no-saved-language line.
        EXPECT_EQ(m_log.Count(spdlog::level::info, kNoSavedLanguageLine), 0);
        // Init writes the narrowed code back, so a saved xx ends as Language=en, while
        // LastGameType and the line layout stay as they were.
        EXPECT_EQ(testsupport::ReadBytes(m_configPath),
                  "[CLIENT_CONFIG]\nLastGameType=Web\nLanguage=" + c.code + "\n");
    }
}

TEST_F(LanguageManagerTest, SwitchingLanguageReplacesTheTexts) {
    // ResetLanguage loads the texts at once without Init, and without touching the config file, as
    // the last check shows.
    Languages().ResetLanguage("de");
    EXPECT_EQ(Languages().GetCurrentLanguageCode(), "de");
    EXPECT_EQ(Languages().GetCurrentLanguage(), "Deutsch");
    EXPECT_EQ(winapi::WideToUtf8(DuiLib::CResourceManager::GetInstance()->GetText(L"id_probe")),
              ProbeText("de"));
    Languages().ResetLanguage("tc");
    EXPECT_EQ(Languages().GetCurrentLanguage(), "繁體中文");
    EXPECT_EQ(winapi::WideToUtf8(DuiLib::CResourceManager::GetInstance()->GetText(L"id_probe")),
              ProbeText("tc"));
    EXPECT_FALSE(std::filesystem::exists(m_configPath)) << "switching is not saving";
}

TEST_F(LanguageManagerTest, SupportedLanguagesByCodeAndName) {
    // textIsCode says whether text is a code (1) or a display name (0); wantCode says whether a
    // code (1) or a name (0) is returned, e.g. English with 0,1 gives en and de with 1,0 gives
    // Deutsch.
    struct Case {
        std::string text;
        int textIsCode;
        int wantCode;
        std::string result;
        bool warned;
    };
    // Lookups are exact: a capitalised Français and an uppercase DE fail. A code given in the name
    // column, a name given in the code column, and the empty text all fail too. The fallback
    // follows wantCode: en when a code is asked for, English when a name is, as ja with 1,0 shows.
    const Case cases[] = {
        {"English", 0, 1, "en", false},
        {"de", 1, 0, "Deutsch", false},
        {"DE", 1, 1, "en", true},
        {"fr", 1, 0, "français", false},
        {"français", 0, 1, "fr", false},
        {"Français", 0, 1, "en", true},
        {"pt", 1, 0, "português brasileiro", false},
        {"简体中文", 0, 1, "cn", false},
        {"繁體中文", 0, 0, "繁體中文", false},
        {"tc", 1, 1, "tc", false},
        {"español", 0, 1, "es", false},
        {"es", 0, 1, "en", true},       // a code given as a name
        {"English", 1, 1, "en", true},  // a name given as a code
        {"English", 1, 0, "English", true},
        {"ja", 1, 0, "English", true},
        {"", 1, 1, "en", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " " + std::to_string(c.textIsCode) + std::to_string(c.wantCode));
        m_log.Clear();
        EXPECT_EQ(Languages().GetSupportLanguage(c.text, c.textIsCode, c.wantCode), c.result);
        // The whole warn line is matched, with the failed text and the fallback in it; successful
        // lookups must not log it at all.
        EXPECT_EQ(m_log.Count(spdlog::level::warn, kNoMatchLine + c.text + "，返回默认:" + c.result),
                  c.warned ? 1 : 0);
    }
}

TEST_F(LanguageManagerTest, SettingsListIndexOfEachName) {
    struct Case {
        std::wstring name;
        int index;
    };
    // Only the exact display names have a row in the settings list, and the rows are not
    // consecutive (4, 5, 6, then 10 to 13); any case variant, a code, or the empty name gives -1.
    const Case cases[] = {
        {L"English", 4},   {L"français", 5},  {L"Deutsch", 6},  {L"português brasileiro", 10},
        {L"简体中文", 11}, {L"繁體中文", 12}, {L"español", 13}, {L"Español", -1},
        {L"english", -1},  {L"en", -1},       {L"", -1},        {L"Português brasileiro", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.name));
        EXPECT_EQ(Languages().GetLanguageUiIndex(c.name), c.index);
    }
}

TEST_F(LanguageManagerTest, SavingTheLanguageKeepsTheRestOfTheFile) {
    testsupport::WriteBytes(m_configPath, "[CLIENT_CONFIG]\nLastGameId=12\nLanguage=fr\n");
    // Only the Language value is replaced in place; LastGameId and the line layout survive byte
    // for byte.
    Languages().SaveLanguageConfig("es");
    EXPECT_EQ(testsupport::ReadBytes(m_configPath), "[CLIENT_CONFIG]\nLastGameId=12\nLanguage=es\n");
}

}  // namespace
