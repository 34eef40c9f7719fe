// The settings window as a person meets it: login-host with "-Setting", run from this test's folder (its
// program folder) against the platform service, driven from outside with vesk-ui, keys pressed one at a
// time as fingers press them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/login/LoginHostDriver.h"

namespace {

using namespace login_host_test;

constexpr char kWindow[] = "CUserSettingWindow";
constexpr char kList[] = "ComboDropWindow";

fs::path ProgramFolder() {
    return fs::path(VESK_SETTING_FOLDER);
}

std::string SettingValue(const std::string& element) {
    const std::string settings =
        testsupport::ReadBytes(ProgramFolder() / "Users" / "100001" / "UserSetting.data");
    const std::string start = "<" + element + " Value=\"";
    const size_t at = settings.find(start);
    if (at == std::string::npos) {
        return "(missing)";
    }
    const size_t from = at + start.size();
    return settings.substr(from, settings.find('"', from) - from);
}

class SettingWindowTest : public LoginHostTest {
protected:
    SettingWindowTest() : LoginHostTest("/tmp/vesk-setting-window") {}

    static void SetUpTestSuite() {
        CopyInto(ProgramFolder(), {fs::path(VESK_PROGRAM_FOLDER) / "Skin.zip", fs::path(VESK_LOGIN_HOST)});
    }

    void SetUp() override {
        ASSERT_TRUE(m_Service.Started()) << m_Service.StartError();
        ASSERT_TRUE(m_Service.WriteClientDeployment(ProgramFolder().string()));
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
        testsupport::WriteBytes(ProgramFolder() / "ClientConfig.ini", "[CLIENT_CONFIG]\nLanguage=en\n");
        fs::copy_file(fs::path(VESK_PROGRAM_FOLDER) / "ZorvConfig.fig", ProgramFolder() / "ZorvConfig.fig",
                      fs::copy_options::overwrite_existing, ignored);
        m_Host = std::make_unique<ChildProgram>(
            (ProgramFolder() / "login-host").string(),
            std::vector<std::string>{"-CanNotAutoLogin", "-Setting"},
            std::vector<std::string>{"VESK_AUTOMATION=" + m_Socket, "VESK_HEADLESS=1", RuntimeFolder(),
                                     "XDG_CONFIG_HOME=" + m_Folder.Path() + "/config"});
        ASSERT_EQ(m_Host->ReadLine(), std::optional<std::string>("ready"));
        LogInOnForm("demo@vesk.test", "demo-pass-1");
        ASSERT_EQ(m_Host->ReadLine(), std::optional<std::string>("result true"));
        ASSERT_EQ(m_Host->ReadLine(), std::optional<std::string>("uid 100001"));
        ASSERT_EQ(VeskUi({"wait", kWindow, "--timeout", "30000"}), 0) << "the settings window did not open";
    }

    void TearDown() override {
        if (m_Host) {
            VeskUi({"close", kWindow});
            m_Host->Wait();
        }
        std::error_code ignored;
        fs::remove_all(ProgramFolder() / "Users", ignored);
    }

    UiJson Dump(const std::string& window = kWindow) { return LoginHostTest::Dump(window); }
    std::string TextOf(const std::string& control) {
        return Control(Dump(), control).value("text", "(hidden)");
    }
    void Click(const std::string& control) { EXPECT_EQ(VeskUi({"click", kWindow, control}), 0) << control; }
    void Down(const std::string& key) { EXPECT_EQ(VeskUi({"keydown", kWindow, "", key}), 0) << key; }
    void Up(const std::string& key) { EXPECT_EQ(VeskUi({"keyup", kWindow, "", key}), 0) << key; }
    void Shortcuts() { Click("fastoptbtn"); }
    // The control's text once it reads `expected`; the last text read when it did not within the limit.
    std::string AwaitText(const std::string& control, const std::string& expected) {
        return Control(AwaitDump(kWindow,
                                 [&](const UiJson& d) {
                                     return Control(d, control).value("text", "") == expected;
                                 }),
                       control)
            .value("text", "(hidden)");
    }
    // The item the open list of languages highlights; empty when none is.
    std::string Highlighted() {
        for (const auto& control : Dump(kList).value("controls", UiJson::array())) {
            if (control.value("name", "").rfind("comboitem", 0) == 0 && control.value("selected", 0) == 1) {
                return control.value("text", "");
            }
        }
        return "";
    }
    std::unique_ptr<ChildProgram> m_Host;
};

TEST_F(SettingWindowTest, KeysPressedOneByOneBecomeTheScreenshotHotKeyOnTheOwner) {
    Shortcuts();
    Click("screenshotedit");
    Down("Ctrl");
    EXPECT_EQ(TextOf("screenshotedit"), "Ctrl+");
    Down("Alt");
    EXPECT_EQ(TextOf("screenshotedit"), "Ctrl+Alt+");
    Down("S");
    EXPECT_EQ(TextOf("screenshotedit"), "Ctrl+Alt+S");
    Up("S");
    Up("Alt");
    Up("Ctrl");
    EXPECT_EQ(TextOf("screenshotedit"), "Ctrl+Alt+S");
    EXPECT_EQ(SettingValue("ScreenShotKey"), "Ctrl+Alt+S");
    EXPECT_EQ(VeskUi({"hotkey", "Ctrl+Alt+S"}), 0) << "nobody registered the new shortcut";
    EXPECT_EQ(m_Host->ReadLine(), std::optional<std::string>("hotkey 1524"));

    // Ctrl pressed and let go alone leaves nothing; Q alone is taken with Alt.
    Click("bosskeyedit");
    Down("Ctrl");
    Up("Ctrl");
    EXPECT_EQ(TextOf("bosskeyedit"), "");
    Down("W");
    Up("W");
    EXPECT_EQ(TextOf("bosskeyedit"), "Alt+W");
    EXPECT_EQ(SettingValue("BossKey"), "Alt+W");
}

TEST_F(SettingWindowTest, AShortcutInUseIsRefusedWithATipAndAKeyAfterAnotherClickIsNoShortcut) {
    Shortcuts();
    Click("bosskeyedit");
    Down("A");
    Up("A");
    std::string listed;
    VeskUi({"list"}, &listed);
    EXPECT_NE(listed.find("CConflictTipWindow"), std::string::npos) << listed;
    EXPECT_NE(listed.find("region 0,0 200,0 200,20 40,20 30,30 20,20 0,20"), std::string::npos) << listed;
    EXPECT_EQ(Control(Dump("CConflictTipWindow"), "tipcontent").value("text", ""),
              "Can't be the same as\"SoundKey\"");
    EXPECT_EQ(SettingValue("BossKey"), "Alt+Q");
    const std::string picture = m_Folder.Path() + "/tip.png";
    EXPECT_EQ(VeskUi({"shot", "CConflictTipWindow", picture}), 0);

    // After a click on the page's option the keys belong to no shortcut.
    Click("fastoptbtn");
    Down("Z");
    Up("Z");
    EXPECT_EQ(SettingValue("BossKey"), "Alt+Q");
    EXPECT_EQ(SettingValue("SoundKey"), "Alt+A");
}

TEST_F(SettingWindowTest, ALanguageIsKeptOnlyWhenTheRestartIsConfirmed) {
    // Cancelled: nothing changes, the list keeps showing the pick.
    EXPECT_EQ(VeskUi({"select", kWindow, "languagecombo", "6"}), 0);
    EXPECT_EQ(VeskUi({"wait", "CMessageBoxWindow", "--timeout", "30000"}), 0) << "no question";
    EXPECT_EQ(VeskUi({"click", "CMessageBoxWindow", "cancletwobtn"}), 0);
    EXPECT_EQ(testsupport::ReadBytes(ProgramFolder() / "ClientConfig.ini"), "[CLIENT_CONFIG]\nLanguage=en\n");
    EXPECT_EQ(AwaitText("languagecombo", "English"), "English") << "the list shows a language not in use";

    // As a person picks it: the list opens under the combo with the seven languages, and takes a click.
    Click("languagecombo");
    EXPECT_EQ(VeskUi({"wait", "ComboDropWindow", "--timeout", "30000"}), 0) << "the list did not open";
    const UiJson list = Dump("ComboDropWindow");
    int items = 0;
    for (const auto& control : list.value("controls", UiJson::array())) {
        items += control.value("name", "").rfind("comboitem", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(items, 7) << list.dump();
    EXPECT_EQ(Control(list, "comboitem5").value("text", ""), "français");
    EXPECT_EQ(VeskUi({"click", "ComboDropWindow", "comboitem5"}), 0);
    EXPECT_EQ(VeskUi({"wait", "CMessageBoxWindow", "--timeout", "30000"}), 0) << "no question";
    EXPECT_EQ(VeskUi({"click", "CMessageBoxWindow", "oktwobtn"}), 0);
    EXPECT_EQ(m_Host->ReadLine(), std::optional<std::string>("restart_client"));
    EXPECT_EQ(m_Host->ReadLine(), std::optional<std::string>("closed"));
    EXPECT_NE(testsupport::ReadBytes(ProgramFolder() / "ClientConfig.ini").find("Language=fr"),
              std::string::npos);
    m_Host->Wait();
    m_Host.reset();
}

// The open list of languages worked with the keys, which reach the list or, when the desktop leaves the
// keyboard with the window, the window: the arrows move the highlight and ask nothing; Enter asks about the
// highlighted language, and Cancel leaves the language in use on the screen; Escape closes the list and
// chooses nothing.
TEST_F(SettingWindowTest, InTheOpenLanguageListTheArrowsMoveAndOnlyEnterAsks) {
    struct Case {
        const char* what;
        const char* target;  // the window the keys reach
        const char* last;    // the key that ends the list
        bool asks;
    };
    const Case cases[] = {
        {"keys to the list, Enter", kList, "Return", true},
        {"keys to the window, Enter", kWindow, "Return", true},
        {"keys to the list, Escape", kList, "Escape", false},
        {"keys to the window, Escape", kWindow, "Escape", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Click("languagecombo");
        ASSERT_EQ(VeskUi({"wait", kList, "--timeout", "30000"}), 0) << "the list did not open";
        for (const char* key : {"Down", "Down", "Up"}) {
            EXPECT_EQ(VeskUi({"key", c.target, "", key}), 0) << key;
            EXPECT_EQ(TextOf("languagecombo"), "English") << "the key " << key << " chose a language";
        }
        EXPECT_EQ(Highlighted(), "fran\u00e7ais");
        EXPECT_TRUE(Listed("CMessageBoxWindow").empty()) << "an arrow asked to restart";
        EXPECT_EQ(VeskUi({"key", c.target, "", c.last}), 0);
        if (c.asks) {
            ASSERT_EQ(VeskUi({"wait", "CMessageBoxWindow", "--timeout", "30000"}), 0) << "no question";
            EXPECT_EQ(TextOf("languagecombo"), "fran\u00e7ais");
            EXPECT_EQ(VeskUi({"click", "CMessageBoxWindow", "cancletwobtn"}), 0);
        }
        EXPECT_EQ(AwaitText("languagecombo", "English"), "English");
        EXPECT_TRUE(AwaitValue<UiJson>([&] { return Listed(kList); },
                                       [](const UiJson& listed) { return listed.empty(); })
                        .empty())
            << "the list stayed open";
        EXPECT_EQ(testsupport::ReadBytes(ProgramFolder() / "ClientConfig.ini"),
                  "[CLIENT_CONFIG]\nLanguage=en\n");
    }
}

// A language chosen without the mouse: with the keys, or as automation selects it. The list shows it and the
// confirmed restart keeps it.
TEST_F(SettingWindowTest, ALanguageChosenWithoutTheMouseIsShownAndKept) {
    struct Case {
        const char* what;
        std::vector<std::string> command;  // vesk-ui's
        const char* shown;
        const char* code;
    };
    const Case cases[] = {
        {"a key", {"key", kWindow, "languagecombo", "Down"}, "fran\u00e7ais", "fr"},
        {"selected", {"select", kWindow, "languagecombo", "6"}, "Deutsch", "de"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!m_Host) {
            // The previous case's restart closed the window: a new start with English opens it again.
            SetUp();
        }
        EXPECT_EQ(VeskUi(c.command), 0);
        EXPECT_EQ(VeskUi({"wait", "CMessageBoxWindow", "--timeout", "30000"}), 0) << "no question";
        EXPECT_EQ(TextOf("languagecombo"), c.shown);
        EXPECT_EQ(VeskUi({"click", "CMessageBoxWindow", "oktwobtn"}), 0);
        EXPECT_EQ(m_Host->ReadLine(), std::optional<std::string>("restart_client"));
        EXPECT_EQ(m_Host->ReadLine(), std::optional<std::string>("closed"));
        EXPECT_NE(testsupport::ReadBytes(ProgramFolder() / "ClientConfig.ini")
                      .find(std::string("Language=") + c.code),
                  std::string::npos)
            << testsupport::ReadBytes(ProgramFolder() / "ClientConfig.ini");
        m_Host->Wait();
        m_Host.reset();
    }
}

TEST_F(SettingWindowTest, LaunchAtStartupWritesAndRemovesTheAutostartEntry) {
    const fs::path entry = fs::path(m_Folder.Path()) / "config" / "autostart" / "TolvaneKiv.desktop";
    Click("startrunbox");
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_EQ(SettingValue("StartRun"), "1");
    EXPECT_EQ(Control(Dump(), "labelChangesSave_Gen").value("text", ""), "Changes saved");
    Click("startrunbox");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(SettingValue("StartRun"), "0");
}

}  // namespace
