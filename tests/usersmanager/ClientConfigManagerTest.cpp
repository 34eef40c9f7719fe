// The client settings file "ClientConfig.ini" in the program folder (this test program's folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"
#include "usersmanager/ClientConfigManager.h"

namespace {

constexpr char kMissingFileLine[] = "配置文件不存在，返回默认值";
constexpr char kWebGameLine[] = "记录玩过页游";

class ClientConfigManagerTest : public ::testing::Test {
protected:
    // Every test starts with no settings file and an empty log capture, so counts and defaults
    // never carry over from an earlier test.
    void SetUp() override {
        std::filesystem::remove(m_path);
        m_log.Clear();
    }
    void TearDown() override {
        // The code-page test switches the ANSI code page; restoring UTF-8 here keeps later tests
        // from storing narrow text under another code page, even when that test fails partway.
        winapi::SetAnsiCodePage(CP_UTF8);
        std::filesystem::remove(m_path);
    }

    // All tests go through the one shared instance, so the settings file on disk, removed around
    // each test, is what separates them.
    ClientConfigManager& Config() { return ClientConfigManager::GetInstance(); }

    // The path is the program folder's text in UTF-8 followed directly by the file name, so the
    // folder text is expected to end with a separator.
    const std::filesystem::path m_path = winapi::WideToUtf8(winapi::ProgramFolder()) + "ClientConfig.ini";
    testsupport::LogCapture m_log;
};

TEST_F(ClientConfigManagerTest, MissingFileGivesEveryDefault) {
    struct Case {
        std::wstring key;
        std::wstring defaultValue;
    };
    const Case cases[] = {
        {L"Language", L""},
        {L"LastGameType", L"Client"},
        {L"LastInstallPath", L"C:\\Tolvane\\"},
        {L"HavePlayWebGame", L"中文 ✓"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.key));
        EXPECT_FALSE(Config().IsExistConfigFile());
        // The wide and narrow overloads must each fall back to the caller's default when the file
        // is missing.
        EXPECT_EQ(Config().ReadConfig(c.key, c.defaultValue), c.defaultValue);
        EXPECT_EQ(Config().ReadConfig(winapi::WideToUtf8(c.key), winapi::WideToUtf8(c.defaultValue)),
                  winapi::WideToUtf8(c.defaultValue));
    }
    // Four keys are each read twice, giving 8 lines, so every read logs the missing-file line once
    // and the existence check logs none.
    EXPECT_EQ(m_log.Count(spdlog::level::debug, kMissingFileLine), 8);
    EXPECT_FALSE(std::filesystem::exists(m_path)) << "a read must not create the file";
}

TEST_F(ClientConfigManagerTest, KeyAbsentFromAnExistingFileGivesTheDefaultQuietly) {
    testsupport::WriteBytes(m_path, "[CLIENT_CONFIG]\nLanguage=fr\n[Other]\nLastGameId=17\n");
    EXPECT_TRUE(Config().IsExistConfigFile());
    // LastGameId exists only under [Other], so a read from the client section still gives the
    // default.
    EXPECT_EQ(Config().ReadConfig(std::string("LastGameId"), std::string("-7")), "-7");
    EXPECT_EQ(Config().ReadConfig(std::wstring(L"LastInstallPath"), std::wstring(L"C:\\Tolvane\\")),
              L"C:\\Tolvane\\");
    // The key lookup ignores case: "language" finds Language=fr.
    EXPECT_EQ(Config().ReadConfig(std::string("language"), std::string("en")), "fr");
    EXPECT_EQ(m_log.Count(spdlog::level::debug, kMissingFileLine), 0);
}

TEST_F(ClientConfigManagerTest, SavingAWebGameRecordsThatOneWasPlayed) {
    struct Case {
        const char* name;
        std::string initialFile;  // empty: no file
        std::string key;
        std::string value;
        std::string havePlayed;  // what HavePlayWebGame reads afterwards ("absent" when missing)
        int recordLines;
    };
    // Only the exact key LastGameType with the exact value Web records a web game, although the
    // stored key is then read back ignoring case. A stored 0 is rewritten to 1 and logged; a
    // stored 1 is left alone with no log line.
    const Case cases[] = {
        {"first web game", "", "LastGameType", "Web", "1", 1},
        {"already recorded", "[CLIENT_CONFIG]\nHavePlayWebGame=1\n", "LastGameType", "Web", "1", 0},
        {"recorded with another value", "[CLIENT_CONFIG]\nHavePlayWebGame=0\n", "LastGameType", "Web", "1",
         1},
        {"value of another case", "", "LastGameType", "web", "absent", 0},
        {"client game", "", "LastGameType", "Client", "absent", 0},
        {"key of another case", "", "lastgametype", "Web", "absent", 0},
        {"another key", "", "LastGameId", "Web", "absent", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_path);
        if (!c.initialFile.empty()) {
            testsupport::WriteBytes(m_path, c.initialFile);
        }
        m_log.Clear();
        Config().SaveConfig(c.key, c.value);
        EXPECT_EQ(Config().ReadConfig(c.key, std::string()), c.value);
        // The "absent" default tells a missing HavePlayWebGame apart from any stored value.
        EXPECT_EQ(Config().ReadConfig(std::string("HavePlayWebGame"), std::string("absent")), c.havePlayed);
        EXPECT_EQ(m_log.Count(spdlog::level::info, kWebGameLine), c.recordLines);
    }
}

TEST_F(ClientConfigManagerTest, SecondWebGameWritesOnlyTheGameType) {
    Config().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Web"));
    // The first web save creates the file and section and appends the record line after the game
    // type.
    EXPECT_EQ(testsupport::ReadBytes(m_path), "[CLIENT_CONFIG]\nLastGameType=Web\nHavePlayWebGame=1\n");
    Config().SaveConfig(std::string("LastGameType"), std::string("Client"));
    Config().SaveConfig(std::string("LastGameType"), std::string("Web"));
    // Saving Client and then Web again rewrites only LastGameType, so the file bytes match the
    // first save and the record line is logged once in all.
    EXPECT_EQ(testsupport::ReadBytes(m_path), "[CLIENT_CONFIG]\nLastGameType=Web\nHavePlayWebGame=1\n");
    EXPECT_EQ(m_log.Count(spdlog::level::info, kWebGameLine), 1);
}

TEST_F(ClientConfigManagerTest, WideValuesComeBackUnchanged) {
    // 255 characters is the longest value that survives the cut shown in the next test.
    const std::wstring longest(255, L'长');
    const std::wstring values[] = {
        L"D:\\Games\\Tolvane\\", L"C:\\用户\\游戏 目录\\", L"Ünïcödé ✓ 😀 русский", L"a=b;c", longest,
    };
    for (const std::wstring& value : values) {
        SCOPED_TRACE(winapi::WideToUtf8(value));
        Config().SaveConfig(std::wstring(L"LastInstallPath"), value);
        EXPECT_EQ(Config().ReadConfig(std::wstring(L"LastInstallPath"), std::wstring(L"C:\\Tolvane\\")),
                  value);
    }
    // Other keys and lines of the file are kept.
    testsupport::WriteBytes(m_path, "; kept\n[CLIENT_CONFIG]\nLanguage=de\n");
    Config().SaveConfig(std::wstring(L"LastInstallPath"), std::wstring(L"E:\\Spiele\\"));
    // The comment line and other keys stay in place, and a new key is appended at the end of its
    // section.
    EXPECT_EQ(testsupport::ReadBytes(m_path),
              "; kept\n[CLIENT_CONFIG]\nLanguage=de\nLastInstallPath=E:\\Spiele\\\n");
}

TEST_F(ClientConfigManagerTest, ValuesLongerThanTheBufferAreCut) {
    const std::wstring value = std::wstring(250, L'x') + L"0123456789";
    Config().SaveConfig(std::wstring(L"LastInstallPath"), value);
    // A 260-character value reads back as 255 characters: 250 x's followed by 01234.
    EXPECT_EQ(Config().ReadConfig(std::wstring(L"LastInstallPath"), std::wstring()), value.substr(0, 255));
}

TEST_F(ClientConfigManagerTest, NarrowTextOutsideTheCodePageComesBackAltered) {
    struct Case {
        const char* name;
        UINT codePage;
        std::string narrow;
        bool unchanged;
        std::wstring wide;  // what the wide form reads, when unchanged
    };
    const Case cases[] = {
        {"UTF-8 text, UTF-8 code page", CP_UTF8, "Prix 10\xE2\x82\xAC", true, L"Prix 10€"},
        {"GBK text, code page 936", 936, "\xD6\xD0\xCE\xC4", true, L"中文"},
        {"UTF-8 euro sign, code page 936", 936, "Prix 10\xE2\x82\xAC", false, L""},
        {"Latin-1 text, code page 1252", 1252, "caf\xE9", true, L"café"},
        {"byte without a character, code page 1252", 1252, "x\x81y", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The later checks mean nothing if the code page did not change, so the test stops here.
        ASSERT_TRUE(winapi::SetAnsiCodePage(c.codePage));
        Config().SaveConfig(std::string("LastGameId"), c.narrow);
        const std::string read = Config().ReadConfig(std::string("LastGameId"), std::string());
        if (c.unchanged) {
            EXPECT_EQ(read, c.narrow);
            EXPECT_EQ(Config().ReadConfig(std::wstring(L"LastGameId"), std::wstring()), c.wide);
        } else {
            // Text the code page cannot hold comes back changed but not empty, so it is replaced
            // rather than dropped.
            EXPECT_NE(read, c.narrow);
            EXPECT_FALSE(read.empty());
        }
    }
}

TEST_F(ClientConfigManagerTest, AFailedWriteIsLoggedAndChangesNothing) {
    Config().SaveConfig(std::wstring(L"LastInstallPath"), std::wstring(L"D:\\Games\\"));
    m_log.Clear();
    // A line break would change the file's structure: the INI writer refuses it.
    Config().SaveConfig(std::wstring(L"LastInstallPath"), std::wstring(L"D:\\Games\nLanguage=xx"));
    // The warning names the key that failed after the colon.
    EXPECT_EQ(m_log.Count(spdlog::level::warn, "写入配置失败:LastInstallPath"), 1);
    EXPECT_EQ(Config().ReadConfig(std::wstring(L"LastInstallPath"), std::wstring()), L"D:\\Games\\");
    // No Language key appears, so the rejected value added no line to the file.
    EXPECT_EQ(Config().ReadConfig(std::wstring(L"Language"), std::wstring(L"none")), L"none");
}

}  // namespace
