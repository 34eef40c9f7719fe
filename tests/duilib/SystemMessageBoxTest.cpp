// MessageBoxW once the toolkit is loaded: a modal window that automation lists and answers.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/MessageBox.h"
#include "tests/support/TestFiles.h"

namespace {

using namespace DuiLib;

// Upper bound for each wait on a box to appear.
constexpr auto kLimit = std::chrono::seconds(20);

// The box, once it is shown and runs its modal loop; null after kLimit. There is no event for a window
// that appears, so this looks again until it is there.
HWND AwaitBox() {
    // The steady clock keeps the deadline unaffected by changes to the system clock.
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            // Matches the box class only once it is modal, that is, once its loop is running.
            if (entry.className == L"SystemMessageBox" && entry.modal) {
                return entry.window;
            }
        }
        // 2 ms between polls.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

// Returns "name=text" for each control of the given kind, in DumpWindow's order. Unnamed controls
// are skipped.
std::vector<std::wstring> Named(HWND box, const std::wstring& kind) {
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(box, &controls);
    std::vector<std::wstring> names;
    for (const Automation::ControlEntry& control : controls) {
        if (control.kind == kind && !control.name.empty()) {
            names.push_back(control.name + L"=" + control.text);
        }
    }
    return names;
}

class SystemMessageBoxTest : public ::testing::Test {
protected:
    // Stopped before and after each test, so no automation server outlives the test that started
    // it.
    void SetUp() override { Automation::StopServer(); }
    void TearDown() override { Automation::StopServer(); }

    // The automation socket is placed in this folder.
    testsupport::TempFolder m_folder{"/tmp/vesk-sysbox"};
    // VESK_HEADLESS=1 for each test's lifetime.
    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
};

TEST_F(SystemMessageBoxTest, WithNeitherDesktopNorAutomationAnswersOkWithoutAWindow) {
    // Automation unset. Even for MB_YESNO, which has no OK button, the call returns IDOK and no
    // box window is listed.
    testsupport::EnvOverride automation("VESK_AUTOMATION", nullptr);
    EXPECT_EQ(MessageBoxW(nullptr, L"Nobody is there", L"Error", MB_YESNO | MB_ICONQUESTION), IDOK);
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        EXPECT_NE(entry.className, L"SystemMessageBox");
    }
}

TEST_F(SystemMessageBoxTest, AutomationListsTheBoxAndItsAnswerIsReturned) {
    // A socket path in the temp folder turns automation on.
    testsupport::EnvOverride automation("VESK_AUTOMATION", (m_folder.Path() + "/ui.sock").c_str());
    struct Case {
        UINT type;
        std::vector<std::wstring> buttons;
        std::function<void(HWND)> answer;
        int expected;
    };
    // Per type: the buttons expected in order, how the driver answers, and the result. Closing
    // counts as Cancel. Abort/Retry/Ignore has no close button.
    const Case cases[] = {
        {MB_OK | MB_ICONINFORMATION,
         {L"closebtn=\u00D7", L"okbtn=OK"},
         [](HWND box) { Automation::Click(box, L"okbtn"); },
         IDOK},
        {MB_OKCANCEL,
         {L"closebtn=\u00D7", L"okbtn=OK", L"cancelbtn=Cancel"},
         [](HWND box) { Automation::CloseWindow(box); },
         IDCANCEL},
        {MB_YESNOCANCEL | MB_ICONWARNING,
         {L"closebtn=\u00D7", L"yesbtn=Yes", L"nobtn=No", L"cancelbtn=Cancel"},
         [](HWND box) { Automation::Click(box, L"nobtn"); },
         IDNO},
        {MB_ABORTRETRYIGNORE | MB_ICONERROR,
         {L"abortbtn=Abort", L"retrybtn=Retry", L"ignorebtn=Ignore"},
         [](HWND box) { Automation::Click(box, L"ignorebtn"); },
         IDIGNORE},
        {MB_RETRYCANCEL,
         {L"closebtn=\u00D7", L"retrybtn=Retry", L"cancelbtn=Cancel"},
         [](HWND box) { Automation::Click(box, L"retrybtn"); },
         IDRETRY},
        // No cancelling button: closing the box is refused, so only a button answers.
        {MB_YESNO | MB_ICONQUESTION,
         {L"yesbtn=Yes", L"nobtn=No"},
         [](HWND box) {
             // The close request is reported as done, yet the box stays open.
             EXPECT_TRUE(Automation::CloseWindow(box));
             EXPECT_TRUE(IsWindow(box));
             Automation::Click(box, L"yesbtn");
         },
         IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // Answers from another thread while the main thread is blocked inside MessageBoxW. c is
        // taken by reference, which holds because the thread is joined before the next case.
        std::thread driver([&c] {
            HWND box = AwaitBox();
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(Named(box, L"Button"), c.buttons);
            std::vector<Automation::ControlEntry> controls;
            ASSERT_TRUE(Automation::DumpWindow(box, &controls));
            std::vector<std::wstring> texts;
            for (const Automation::ControlEntry& control : controls) {
                if (control.name == L"caption" || control.name == L"text") {
                    texts.push_back(control.text);
                }
            }
            // The caption is listed before the message text.
            EXPECT_EQ(texts, (std::vector<std::wstring>{L"Question", L"Delete the saved game?"}));
            c.answer(box);
        });
        // Blocks until the driver's answer closes the box.
        EXPECT_EQ(MessageBoxW(nullptr, L"Delete the saved game?", L"Question", c.type), c.expected);
        // Joined before the next case, so the next AwaitBox cannot find this box.
        driver.join();
    }
}

// Default handling only; the owner needs nothing beyond a window.
LRESULT CALLBACK Plain(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(SystemMessageBoxTest, OwnerIsDisabledWhileTheBoxIsOpenAndTheBoxIsDrawnWhole) {
    testsupport::EnvOverride automation("VESK_AUTOMATION", (m_folder.Path() + "/ui.sock").c_str());
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = Plain;
    windowClass.lpszClassName = L"SystemMessageBoxOwner";
    RegisterClassW(&windowClass);
    HWND owner = CreateWindowExW(0, L"SystemMessageBoxOwner", L"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 800,
                                 600, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    std::thread driver([owner] {
        HWND box = AwaitBox();
        ASSERT_NE(box, nullptr);
        // The owner is disabled while the box is modal.
        EXPECT_FALSE(IsWindowEnabled(owner));
        EXPECT_EQ(GetWindow(box, GW_OWNER), owner);
        std::string png;
        Automation::PictureInfo info;
        EXPECT_TRUE(Automation::TakePicture(box, &png, &info));
        // The picture must show no unknown glyphs and no cut text, including the non-ASCII final
        // character of the message.
        EXPECT_EQ(info.width, 420);
        EXPECT_EQ(info.unknownGlyphs, 0);
        EXPECT_EQ(info.cutTexts, 0);
        EXPECT_FALSE(png.empty());
        Automation::Click(box, L"okbtn");
    });
    // MB_ICONINFORMATION alone gives a single OK button, which the driver clicks.
    EXPECT_EQ(MessageBoxW(owner, L"LogHelper initialize fail\uFF01", L"Error", MB_ICONINFORMATION), IDOK);
    driver.join();
    // Enabled again once the box has closed.
    EXPECT_TRUE(IsWindowEnabled(owner));
    DestroyWindow(owner);
}

}  // namespace
