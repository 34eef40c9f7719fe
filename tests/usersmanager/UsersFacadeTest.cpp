// The per-user settings files on real files in the test's program folder, the hot-key questions of
// the current user, the sound switch and the settings window's facade side.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/markup/MarkupXml.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/CoreAudio.h"
#include "platform/winapi/Paths.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/CoreAudioVolume.h"
#include "utilitylib/PasswordCrypt.h"

namespace fs = std::filesystem;

namespace {

// The order in which a rebuilt file's elements are written; the rebuild test compares element by
// element, with SmallNumber after the last. Language is not among them, and a rebuild drops it.
const char* const kKeyOrder[] = {"UserName",      "Password",      "AutoLogin",     "StartRun",
                                 "CloseStyle",    "UpdateStyle",   "BossKey",       "SoundKey",
                                 "SwitchTabsKey", "ScreenShotKey", "FullScreenKey", "RefreshKey",
                                 "BrowerType",    "ExitDisplay",   "LoginData",     "LoginDataExpireTime",
                                 "MutedGameIds"};

// The facade's files live under the program folder reported by the platform layer, converted here
// to a UTF-8 path.
fs::path ProgramFolder() {
    return fs::path(winapi::WideToUtf8(winapi::ProgramFolder()));
}

// One settings file per uid, inside a folder named by the uid.
fs::path SettingFile(const std::string& uid) {
    return ProgramFolder() / "Users" / uid / "UserSetting.data";
}

// Every element of the file's root with its Value, in order ("SmallNumber" with its users' names).
std::vector<std::pair<std::wstring, std::wstring>> Elements(const std::string& uid) {
    std::vector<std::pair<std::wstring, std::wstring>> elements;
    CMarkupXml document;
    // An empty result comes back when the file is missing, does not parse, or lacks a UserSetting
    // root; callers cannot tell these apart.
    if (!document.Load(winapi::Utf8ToWide(SettingFile(uid).string())) || !document.FindElem(L"UserSetting") ||
        !document.IntoElem()) {
        return elements;
    }
    // FindElem with no name steps through every sibling in document order, so duplicated tags
    // appear as separate pairs.
    while (document.FindElem()) {
        std::wstring value = document.GetAttrib(L"Value");
        // SmallNumber's value becomes its Value attribute followed by each sub-account's name with
        // a semicolon, e.g. sub1;sub2; for an empty Value.
        if (document.GetTagName() == L"SmallNumber") {
            while (document.FindChildElem(L"User")) {
                value += document.GetChildAttrib(L"UserName") + L";";
            }
        }
        elements.emplace_back(document.GetTagName(), value);
    }
    return elements;
}

// The first element with that tag wins; the (missing) marker tells an absent element apart from an
// empty Value.
std::wstring ValueOf(const std::string& uid, const std::wstring& key) {
    for (const auto& [name, value] : Elements(uid)) {
        if (name == key) {
            return value;
        }
    }
    return L"(missing)";
}

class UsersFacadeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::error_code ignored;
        // Removing the whole Users folder makes every test start with no settings file for any
        // uid.
        fs::remove_all(ProgramFolder() / "Users", ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
        // Puts UTF-8 back as the ANSI code page because one test switches it to 1252.
        winapi::SetAnsiCodePage(CP_UTF8);
    }

    // Built without a parent; the sound and window tests at the end build their own facade.
    CUsersFacade m_Facade{nullptr};
};

TEST_F(UsersFacadeTest, ARebuildWithoutAFileWritesEveryKeyAtItsDefault) {
    // With no file, Init writes a fresh one holding every key of kKeyOrder plus an empty
    // SmallNumber, hence the size plus one.
    ASSERT_TRUE(m_Facade.InitUserSetting(L"1001"));
    const auto elements = Elements("1001");
    ASSERT_EQ(elements.size(), std::size(kKeyOrder) + 1);
    for (size_t i = 0; i < std::size(kKeyOrder); ++i) {
        EXPECT_EQ(winapi::WideToUtf8(elements[i].first), kKeyOrder[i]);
    }
    EXPECT_EQ(ValueOf("1001", L"BossKey"), L"Alt+Q");
    EXPECT_EQ(ValueOf("1001", L"LoginData"), L"0");
    EXPECT_EQ(ValueOf("1001", L"BrowerType"), L"GOOGLE");
    EXPECT_EQ(elements.back().first, L"SmallNumber");
    EXPECT_EQ(elements.back().second, L"");
}

// The permissions of a file or folder, 0 when it is not there.
mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    // lstat reports a symlink's own mode rather than its target's, and the mask keeps the
    // permission and special bits while dropping the file type.
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sets the umask for the life of the object.
class Umask {
public:
    // umask returns the previous mask, which the destructor puts back, so the test does not leave
    // the process with its own mask.
    explicit Umask(mode_t mask) : m_Old(::umask(mask)) {}
    ~Umask() { ::umask(m_Old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_Old;
};

// The settings file holds the account's name, its stored password and its login data: the client makes it
// and its folders for the user alone, whatever the umask lets through.
TEST_F(UsersFacadeTest, TheSettingsFileAndItsFoldersAreMadeForTheUserAlone) {
    // Under 022 new files would come out 0644 and folders 0755, so the 0600 and 0700 checks show
    // the client sets the modes itself.
    Umask mask(022);

    ASSERT_TRUE(m_Facade.InitUserSetting(L"1001"));
    ASSERT_TRUE(m_Facade.SetUserSetting(L"1001", L"UserName", L"player"));

    EXPECT_EQ(ModeOf(ProgramFolder() / "Users"), 0700u);
    EXPECT_EQ(ModeOf(ProgramFolder() / "Users" / "1001"), 0700u);
    EXPECT_EQ(ModeOf(SettingFile("1001")), 0600u);
}

// A settings file or folder found open to others (left so by a copy or an archive tool) is tightened when
// the client writes the file, and the log says what it found.
TEST_F(UsersFacadeTest, SettingsFoundOpenToOthersAreTightenedAndLogged) {
    Umask mask(022);
    ASSERT_TRUE(m_Facade.InitUserSetting(L"1001"));
    // Loosened after creation, so the write below finds them open.
    ASSERT_EQ(::chmod((ProgramFolder() / "Users").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((ProgramFolder() / "Users" / "1001").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(SettingFile("1001").c_str(), 0644), 0);
    // Capture starts only now, so the counts cover just the write below.
    testsupport::LogCapture log;

    ASSERT_TRUE(m_Facade.SetUserSetting(L"1001", L"UserName", L"player"));

    EXPECT_EQ(ModeOf(ProgramFolder() / "Users"), 0700u);
    EXPECT_EQ(ModeOf(ProgramFolder() / "Users" / "1001"), 0700u);
    EXPECT_EQ(ModeOf(SettingFile("1001")), 0600u);
    // Two folders were 755 and one file was 644, so there is one warn line each: 2 and 1.
    EXPECT_EQ(log.Count(spdlog::level::warn, "had mode 755: now 0700"), 2);
    EXPECT_EQ(log.Count(spdlog::level::warn, "had mode 644: now 0600"), 1);
    EXPECT_EQ(ValueOf("1001", L"UserName"), L"player");
}

TEST_F(UsersFacadeTest, ARebuildKeepsValuesAndSubAccountsAndDropsTheRest) {
    // Holds a Language element and an unknown Other element, an empty BossKey and LoginData, and
    // two SmallNumber elements.
    testsupport::WriteBytes(SettingFile("7"), R"(<UserSetting>
  <Language Value="Deutsch"/>
  <UserName Value="ann"/>
  <BossKey Value=""/>
  <LoginData Value=""/>
  <RefreshKey Value="F9"/>
  <Other Value="x"/>
  <SmallNumber><User UserName="sub1" Password="p1" Url="u1"/><User UserName="sub2"/></SmallNumber>
  <SmallNumber><User UserName="lost"/></SmallNumber>
</UserSetting>)");
    // Known keys keep their non-empty values, empty ones take the default, Language and unknown
    // elements go, and only the first SmallNumber's users remain.
    ASSERT_TRUE(m_Facade.InitUserSetting(L"7"));
    EXPECT_EQ(ValueOf("7", L"UserName"), L"ann");
    EXPECT_EQ(ValueOf("7", L"BossKey"), L"Alt+Q");
    EXPECT_EQ(ValueOf("7", L"LoginData"), L"0");
    EXPECT_EQ(ValueOf("7", L"RefreshKey"), L"F9");
    EXPECT_EQ(ValueOf("7", L"Language"), L"(missing)");
    EXPECT_EQ(ValueOf("7", L"Other"), L"(missing)");
    EXPECT_EQ(ValueOf("7", L"SmallNumber"), L"sub1;sub2;");
    // No element is ever created by a write, so the language cannot be written any more.
    EXPECT_FALSE(m_Facade.SetUserSetting(L"7", L"Language", L"Deutsch"));
    EXPECT_TRUE(m_Facade.SetUserSetting(L"7", L"CloseStyle", L"1"));
    EXPECT_EQ(ValueOf("7", L"CloseStyle"), L"1");
}

TEST_F(UsersFacadeTest, ADamagedFileIsNeitherRebuiltNorRead) {
    // UserName is never closed, so the markup does not parse.
    testsupport::WriteBytes(SettingFile("8"), "<UserSetting><UserName Value=\"a\"></UserSetting>");
    const std::string before = testsupport::ReadBytes(SettingFile("8"));
    // Init fails and leaves the damaged bytes untouched instead of overwriting them with defaults.
    EXPECT_FALSE(m_Facade.InitUserSetting(L"8"));
    EXPECT_EQ(testsupport::ReadBytes(SettingFile("8")), before);
    tagUserSetting setting;
    EXPECT_FALSE(m_Facade.GetUserSetting(L"8", &setting));
    // A uid with no file fails the same way.
    EXPECT_FALSE(m_Facade.GetUserSetting(L"missing", &setting));
}

TEST_F(UsersFacadeTest, ReadingKeepsDefaultsForWhatTheFileLacks) {
    const std::wstring longName(60, L'n');
    const std::wstring password(120, L'P');
    testsupport::WriteBytes(SettingFile("9"), "<UserSetting><UserName Value=\"" + std::string(60, 'n') +
                                                  "\"/><Password Value=\"" + std::string(120, 'P') +
                                                  "\"/><AutoLogin Value=\"1x\"/><CloseStyle Value=\"abc\"/>"
                                                  "<LoginDataExpireTime Value=\"-5\"/></UserSetting>");
    tagUserSetting setting;
    // The file lacks StartRun, so the 3 set here must survive, showing that missing keys leave the
    // caller's field alone.
    setting.StartRun = 3;
    ASSERT_TRUE(m_Facade.GetUserSetting(L"9", &setting));
    // The 60-character name comes back cut to its first 49 characters.
    EXPECT_EQ(std::wstring(setting.UserName), longName.substr(0, 49));
    // The encrypted password is kept whole.
    EXPECT_EQ(setting.Password, password);
    // 1x reads as 1, abc gives 0, and -5 keeps its sign.
    EXPECT_EQ(setting.AutoLogin, 1);
    EXPECT_EQ(setting.CloseStyle, 0);
    EXPECT_EQ(setting.StartRun, 3);
    EXPECT_EQ(setting.LoginDataExpireTime, -5);
    // BossKey and Language are absent from the file and come back as Alt+Q and English.
    EXPECT_STREQ(setting.BossKey, L"Alt+Q");
    EXPECT_STREQ(setting.Language, L"English");
}

// An account name the ANSI code page cannot hold still comes back as it was written.
TEST_F(UsersFacadeTest, AnAccountNameOutsideTheAnsiCodePageSurvives) {
    // Code page 1252 cannot hold the Chinese or Greek letters, so the name would be lost if it
    // passed through the ANSI code page.
    ASSERT_TRUE(winapi::SetAnsiCodePage(1252));
    const std::wstring name = L"测试玩家 ελληνικά";
    // Arguments are the name, then the uid, then the stored password.
    ASSERT_TRUE(m_Facade.UpdateUserSetting(name.c_str(), L"100002", L"ZW5jcnlwdGVk"));
    // Init after the update rebuilds the file, so the name must also survive a read and a rewrite.
    ASSERT_TRUE(m_Facade.InitUserSetting(L"100002"));
    tagUserSetting setting;
    ASSERT_TRUE(m_Facade.GetUserSetting(L"100002", &setting));
    EXPECT_EQ(std::wstring(setting.UserName), name);
    EXPECT_EQ(setting.Password, L"ZW5jcnlwdGVk");
}

// The login window keeps the password and the stored login data encrypted: the file holds neither
// readable, and both come back whole.
TEST_F(UsersFacadeTest, EncryptedSecretsComeBackWholeAndNeverStandInTheFile) {
    testsupport::TempFolder dataHome("/tmp/vesk-users-secrets");
    testsupport::EnvOverride home("XDG_DATA_HOME", dataHome.Path().c_str());
    // The password carries markup characters and an accented letter; the login data has quotes, a
    // backslash-n and 3000 trailing spaces, so both escaping and length are exercised.
    const std::wstring password = L"demo-pass-1 \u00e9<&\"";
    const std::wstring loginData =
        LR"({"auth":"secret-auth","cookies":"{\"vesk_uid\":\"7\"}\n","uid":"7"})" + std::wstring(3000, L' ');
    std::wstring sealedPassword;
    std::wstring sealedData;
    ASSERT_TRUE(PasswordEncrypt(password, sealedPassword));
    ASSERT_TRUE(PasswordEncrypt(loginData, sealedData));
    ASSERT_TRUE(m_Facade.UpdateUserSetting(L"demo", L"100003", sealedPassword.c_str()));
    ASSERT_TRUE(m_Facade.SetUserSetting(L"100003", L"LoginData", sealedData.c_str()));

    const std::string file = testsupport::ReadBytes(SettingFile("100003"));
    // Neither plaintext fragment may appear anywhere in the file's bytes.
    EXPECT_EQ(file.find("demo-pass-1"), std::string::npos);
    EXPECT_EQ(file.find("secret-auth"), std::string::npos);
    tagUserSetting setting;
    ASSERT_TRUE(m_Facade.GetUserSetting(L"100003", &setting));
    std::wstring back;
    ASSERT_TRUE(PasswordDecode(setting.Password, back));
    EXPECT_EQ(back, password);
    ASSERT_TRUE(PasswordDecode(setting.LoginData, back));
    // The long login data must come back with all its trailing spaces.
    EXPECT_EQ(back, loginData);
}

// A uid names one folder under Users: anything else is refused and creates nothing anywhere.
TEST_F(UsersFacadeTest, AUidThatIsNoFolderNameIsRefused) {
    // x beside Users is where ../x would land if the uid were joined onto the path as given.
    const fs::path outside = ProgramFolder() / "x";
    std::error_code ignored;
    fs::remove_all(outside, ignored);
    // The empty name, either separator, the dot names and any name containing a separator are
    // refused by all four entry points.
    for (const wchar_t* uid : {L"", L"/", L"\\", L"..", L".", L"../x", L"a/b", L"a\\b"}) {
        SCOPED_TRACE(winapi::WideToUtf8(uid));
        tagUserSetting setting;
        EXPECT_FALSE(m_Facade.InitUserSetting(uid));
        EXPECT_FALSE(m_Facade.GetUserSetting(uid, &setting));
        EXPECT_FALSE(m_Facade.SetUserSetting(uid, L"AutoLogin", L"1"));
        EXPECT_FALSE(m_Facade.UpdateUserSetting(L"name", uid, L""));
    }
    EXPECT_FALSE(m_Facade.InitUserSetting(nullptr));
    // Nothing was created, not even the Users folder.
    EXPECT_FALSE(fs::exists(ProgramFolder() / "Users"));
    EXPECT_FALSE(fs::exists(outside));
    // A refused UpdateUserSetting does not make its uid the current user.
    EXPECT_STREQ(m_Facade.GetUserUId(), L"");
}

TEST_F(UsersFacadeTest, TheCurrentUsersHotKeysAnswerQuestions) {
    // kKeyNameChars sizes the buffer the facade writes a key name into.
    wchar_t key[CUsersFacade::kKeyNameChars] = L"";
    // Before any user: no answers.
    EXPECT_FALSE(m_Facade.BackDefaultSetting(true));
    EXPECT_FALSE(m_Facade.IsConflictFastKey(L"BossKey", L"F5", key));
    EXPECT_FALSE(m_Facade.GetFastKeyOperate(L"Ctrl+Tab", key));

    // UpdateUserSetting makes 42 the current user, with a fresh file at its defaults.
    ASSERT_TRUE(m_Facade.UpdateUserSetting(L"ann", L"42", L""));
    EXPECT_STREQ(m_Facade.GetUserUId(), L"42");
    // Giving BossKey its own default is no conflict, while F5 is RefreshKey's default, so it
    // conflicts and RefreshKey is written to key.
    EXPECT_FALSE(m_Facade.IsConflictFastKey(L"BossKey", L"Alt+Q", key));
    EXPECT_TRUE(m_Facade.IsConflictFastKey(L"BossKey", L"F5", key));
    EXPECT_STREQ(key, L"RefreshKey");
    EXPECT_TRUE(m_Facade.GetFastKeyOperate(L"Ctrl+Tab", key));
    EXPECT_STREQ(key, L"SwitchTabsKey");
    EXPECT_TRUE(m_Facade.GetFastKeyOperate(L"Alt+Ctrl+A", key));
    EXPECT_STREQ(key, L"ScreenShotKey");
    // Key names compare case-sensitively, so Alt+q matches no action.
    EXPECT_FALSE(m_Facade.GetFastKeyOperate(L"Alt+q", key));

    ASSERT_TRUE(m_Facade.SetUserHotKeySetting(L"42", L"BossKey", L"F8"));
    ASSERT_TRUE(m_Facade.SetUserSetting(L"42", L"CloseStyle", L"1"));
    // false restores only the hot keys and keeps CloseStyle at 1; true also resets CloseStyle to
    // 0.
    ASSERT_TRUE(m_Facade.BackDefaultSetting(false));
    EXPECT_EQ(ValueOf("42", L"BossKey"), L"Alt+Q");
    EXPECT_EQ(ValueOf("42", L"CloseStyle"), L"1");
    ASSERT_TRUE(m_Facade.BackDefaultSetting(true));
    EXPECT_EQ(ValueOf("42", L"CloseStyle"), L"0");
}

TEST_F(UsersFacadeTest, ARestoreNeedsTheElementsInTheirOrder) {
    ASSERT_TRUE(m_Facade.UpdateUserSetting(L"ann", L"43", L""));
    // The hot keys are present but out of order, RefreshKey first, so the restore fails and the
    // file stays byte for byte as written.
    testsupport::WriteBytes(SettingFile("43"), R"(<UserSetting>
  <RefreshKey Value="F9"/><BossKey Value="F8"/><SoundKey Value="x"/><SwitchTabsKey Value="x"/>
  <ScreenShotKey Value="x"/><FullScreenKey Value="x"/>
</UserSetting>)");
    const std::string before = testsupport::ReadBytes(SettingFile("43"));
    EXPECT_FALSE(m_Facade.BackDefaultSetting(false));
    EXPECT_EQ(testsupport::ReadBytes(SettingFile("43")), before);
}

TEST(HotKeyEqualityTest, ComparesFlagsAndKeyNames) {
    struct Case {
        const wchar_t* first;
        const wchar_t* second;
        bool equal;
    };
    // Modifier order does not matter, and a trailing plus is ignored. Key names are
    // case-sensitive, a different modifier set is unequal, and a null second key is unequal.
    const Case cases[] = {
        {L"Alt+Ctrl+A", L"Ctrl+Alt+A", true}, {L"Alt+Q", L"Alt+q", false},
        {L"Shift", L"Shift+", true},          {L"F5", L"F5", true},
        {L"Ctrl+F5", L"F5", false},           {L"Alt+Q", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.first) + " / " +
                     (c.second ? winapi::WideToUtf8(c.second) : "null"));
        EXPECT_EQ(CUsersFacade::IsEqualHotKey(c.first, c.second), c.equal);
    }
}

TEST(UsersFacadeSoundTest, TheSoundKeyTogglesTheClientsSession) {
    // One active render endpoint gives the toggle a session to mute and unmute.
    winapi::SetAudioEndpoints({{L"speakers", eRender, DEVICE_STATE_ACTIVE}});
    ASSERT_EQ(CCoreAudioVolume::Initlialize(1), S_OK);
    CUsersFacade facade(nullptr);
    // Sound starts enabled here, so the first call mutes the session and sets EnableSound to 0,
    // and the second call reverses both.
    facade.SetAudioVolume();
    EXPECT_EQ(CCoreAudioVolume::GetEnableSound(), 0);
    EXPECT_TRUE(winapi::AudioSessionMuted(L"speakers"));
    facade.SetAudioVolume();
    EXPECT_EQ(CCoreAudioVolume::GetEnableSound(), 1);
    EXPECT_FALSE(winapi::AudioSessionMuted(L"speakers"));
    // Tearing down the audio state and the endpoints keeps them from reaching later tests.
    CCoreAudioVolume::Uninitialize();
    winapi::SetAudioEndpoints({});
}

// The settings window comes with a later module: until its factory is registered nothing opens.
class SettingWindowFactory : public IUserSettingWindowFactory {
public:
    // Each window built records its caption once initialised and closes itself with IDOK, so the
    // test never waits on it; closed must end true, as the test checks.
    DuiLib::WindowImplBase* MakeSettingWindow(CFacadeBase*) override {
        auto* window = new duitest::RecordingWindow(L"SkinXml/Test/Setting.xml");
        window->onInit = [this](duitest::RecordingWindow* self) {
            wchar_t caption[32] = L"";
            GetWindowTextW(self->GetHWND(), caption, 32);
            captions.push_back(caption);
            self->Close(IDOK);
        };
        window->finalFlag = &closed;
        return window;
    }
    std::vector<std::wstring> captions;
    bool closed = false;
};

TEST(SettingWindowTest, OpensOnlyWhatTheFactoryBuilds) {
    duitest::SkinFolder skin;
    skin.Write("SkinXml/Test/Setting.xml", "<Window size=\"300,200\"><VerticalLayout/></Window>");
    CUsersFacade facade(nullptr);
    // Clears any factory left by another test, so the first call runs without one.
    CUsersFacade::SetWindowFactory(nullptr);
    {
        testsupport::LogCapture log;
        // Without a factory nothing opens, and the warn line is logged once.
        facade.CreateSettingWindow(nullptr);
        EXPECT_EQ(log.Count(spdlog::level::warn, "settings window does not open"), 1);
    }
    auto factory = std::make_shared<SettingWindowFactory>();
    CUsersFacade::SetWindowFactory(factory);
    // Two calls open and close two windows, both captioned Setting.
    facade.CreateSettingWindow(nullptr);
    facade.CreateSettingWindow(nullptr);
    // The caption is "Setting" in the player's language: the desktop's window list names the window by it.
    skin.Write("Language/lan_de.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Language code=\"de\">\n"
               "  <Text id=\"id_setting\">Einstellung</Text>\n</Language>\n");
    // After the German file loads, the third window's caption takes its id_setting text.
    ASSERT_TRUE(DuiLib::CResourceManager::GetInstance()->LoadLanguage(L"Language/lan_de.xml"));
    facade.CreateSettingWindow(nullptr);
    // Reset so that later tests again start without a factory.
    CUsersFacade::SetWindowFactory(nullptr);
    EXPECT_EQ(factory->captions, (std::vector<std::wstring>{L"Setting", L"Setting", L"Einstellung"}));
    EXPECT_TRUE(factory->closed);
}

}  // namespace
