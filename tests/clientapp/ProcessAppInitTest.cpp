// The browser process's toolkit set-up: the skin archive found as the program's resource 135 of type
// "ZIPRES" (Skin.zip of the program folder) and handed to the toolkit, the interface language, and the
// system libraries and services the set-up asks for, which the Windows stand-in gives as no-ops.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/app/ProcessApp.h"
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIManager.h"
#include "platform/winapi/Modules.h"
#include "usersmanager/LanguageManager.h"

namespace {

// Init, given the program's own instance, must hand that instance to the paint manager, make files
// inside the skin archive readable by their paths, and pick a language; Term at the end undoes the
// toolkit state Init built.
TEST(ProcessAppInitTest, HandsTheSkinArchiveToTheToolkit) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    CProcessApp app(instance, Gdiplus::GdiplusStartupInput());
    ASSERT_TRUE(app.Init(instance));
    EXPECT_EQ(DuiLib::CPaintManagerUI::GetInstance(), instance);
    // Paths inside the archive use backslash separators, as on Windows.
    EXPECT_TRUE(DuiLib::CPaintManagerUI::ResourceFileExists(L"Language\\lan_en.xml"));
    EXPECT_TRUE(DuiLib::CPaintManagerUI::ResourceFileExists(L"SkinXml\\KivLogin\\LoginWindow.xml"));
    EXPECT_FALSE(LanguageManager::GetInstance().GetCurrentLanguageCode().empty());
    // The client's own controls are known to skins by their element names.
    for (const wchar_t* element : {L"ClickHorizontalLayout", L"ListContainerElementEx"}) {
        // The test owns each created control, so every pass of the loop deletes the one it made.
        std::unique_ptr<DuiLib::CControlUI> control(
            DuiLib::CControlFactory::GetInstance()->CreateControl(element));
        ASSERT_NE(control, nullptr);
        // The class name is the element name with "UI" appended, e.g. "ClickHorizontalLayout"
        // gives "ClickHorizontalLayoutUI".
        EXPECT_EQ(std::wstring(control->GetClass()), std::wstring(element) + L"UI");
    }
    DuiLib::CPaintManagerUI::Term();
}

TEST(StartupCallsTest, FindOnlyTheSkinArchiveAmongTheProgramsResources) {
    // The type name is matched without regard to case: "zipres" finds the resource declared as
    // "ZIPRES".
    HRSRC skin = FindResourceW(nullptr, MAKEINTRESOURCEW(135), L"zipres");
    ASSERT_NE(skin, nullptr);
    HGLOBAL data = LoadResource(nullptr, skin);
    ASSERT_NE(data, nullptr);
    const auto* bytes = static_cast<const char*>(LockResource(data));
    ASSERT_NE(bytes, nullptr);
    // At least the two bytes read below must exist; a ZIP archive begins with the signature "PK".
    EXPECT_GT(SizeofResource(nullptr, skin), 4u);
    EXPECT_EQ(std::string(bytes, 2), "PK");

    // The two failures differ: a wrong id under the right type gives name-not-found, while the
    // right id under an unknown type gives type-not-found. GetLastError is read straight after
    // each call, before another call can overwrite it.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(136), L"ZIPRES"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(135), L"PNG"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
}

TEST(StartupCallsTest, LoadOnlyTheRichEditLibraryByName) {
    // Both spellings load the same library because module names are matched without regard to
    // case, and each load is paired with a FreeLibrary.
    for (const wchar_t* name : {L"Riched20.dll", L"RICHED20.DLL"}) {
        HMODULE module = LoadLibraryW(name);
        EXPECT_NE(module, nullptr);
        EXPECT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(LoadLibraryW(L"dbghelp.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // FreeLibrary is refused for the program's own module handle.
    EXPECT_FALSE(FreeLibrary(GetModuleHandleW(nullptr)));
}

TEST(StartupCallsTest, SetTheEnvironmentChildrenInherit) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_COMSPEC", L"/opt/vesk/dummy_cmd.exe"));
    wchar_t value[64] = {};
    // The result 23 is the length of "/opt/vesk/dummy_cmd.exe" without its terminator. With a
    // buffer of 5 the call instead returns 24, the size needed including the terminator.
    EXPECT_EQ(GetEnvironmentVariableW(L"VESK_TEST_COMSPEC", value, 64), 23u);
    EXPECT_EQ(std::wstring(value), L"/opt/vesk/dummy_cmd.exe");
    EXPECT_EQ(GetEnvironmentVariableW(L"VESK_TEST_COMSPEC", value, 5), 24u);
    // A null value deletes the variable, so the next read returns 0.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VESK_TEST_COMSPEC", nullptr));
    EXPECT_EQ(GetEnvironmentVariableW(L"VESK_TEST_COMSPEC", value, 64), 0u);
    // A name that contains '=' is refused.
    EXPECT_FALSE(SetEnvironmentVariableW(L"A=B", L"x"));
}

}  // namespace
