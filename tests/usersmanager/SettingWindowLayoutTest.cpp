// The settings window's General page as each language draws it, without a desktop: every text shows whole,
// and the close choices exclude each other.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/duilib/Automation.h"
#include "platform/duilib/UIlib.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UserSettingWindow.h"

namespace {

using namespace DuiLib;
namespace Automation = DuiLib::Automation;

// The selected state of the named control as the window shows it; -2 when it is not shown.
int SelectedOf(HWND window, const std::wstring& name) {
    std::vector<Automation::ControlEntry> dump;
    EXPECT_TRUE(Automation::DumpWindow(window, &dump));
    for (const auto& entry : dump) {
        if (entry.name == name) {
            return entry.selected;
        }
    }
    return -2;
}

class SettingWindowLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER); }
    void TearDown() override { LanguageManager::GetInstance().ResetLanguage("en"); }

    testsupport::EnvOverride m_Headless{"VESK_HEADLESS", "1"};
};

TEST_F(SettingWindowLayoutTest, EveryTextOfTheGeneralPageShowsWholeInEveryLanguage) {
    for (const char* code : {"en", "fr", "de", "pt", "cn", "tc", "es"}) {
        SCOPED_TRACE(code);
        LanguageManager::GetInstance().ResetLanguage(code);
        // Without a parent the window reads and writes no settings.
        CUserSettingWindow window(nullptr);
        ASSERT_NE(window.Create(nullptr, L"Setting", WS_POPUP | WS_VISIBLE, 0), nullptr);
        std::string png;
        Automation::PictureInfo info;
        ASSERT_TRUE(Automation::TakePicture(window.GetHWND(), &png, &info));
        EXPECT_EQ(info.cutTexts, 0);
        EXPECT_EQ(info.unknownGlyphs, 0);
        testsupport::WriteBytes(std::string(VESK_PICTURES) + "/setting-window-" + code + ".png", png);
        DestroyWindow(window.GetHWND());
    }
}

TEST_F(SettingWindowLayoutTest, TheCloseChoicesExcludeEachOther) {
    LanguageManager::GetInstance().ResetLanguage("en");
    CUserSettingWindow window(nullptr);
    ASSERT_NE(window.Create(nullptr, L"Setting", WS_POPUP | WS_VISIBLE, 0), nullptr);
    const HWND handle = window.GetHWND();
    EXPECT_EQ(SelectedOf(handle, L"mintotrayopt"), 1);
    EXPECT_EQ(SelectedOf(handle, L"directoutopt"), 0);
    ASSERT_TRUE(Automation::Click(handle, L"directoutopt"));
    EXPECT_EQ(SelectedOf(handle, L"mintotrayopt"), 0);
    EXPECT_EQ(SelectedOf(handle, L"directoutopt"), 1);
    ASSERT_TRUE(Automation::Click(handle, L"mintotrayopt"));
    EXPECT_EQ(SelectedOf(handle, L"mintotrayopt"), 1);
    EXPECT_EQ(SelectedOf(handle, L"directoutopt"), 0);
    DestroyWindow(handle);
}

}  // namespace
