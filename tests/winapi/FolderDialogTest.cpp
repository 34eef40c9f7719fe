// SHBrowseForFolderW with the toolkit loaded: a modal window that automation lists, fills and answers, or
// no window at all when nobody could answer it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/CoreAudio.h"
#include "platform/winapi/FolderDialog.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "tests/messagebox/ChildProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/winapi/AwaitFolderDialog.h"

#ifndef VESK_UI
#error "VESK_UI must name the vesk-ui program"
#endif

namespace {

using namespace DuiLib;

using folder_dialog_test::AwaitDialog;

// The shown texts of the named controls and of the list's elements, in layout order.
std::vector<std::wstring> Shown(HWND dialog) {
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(dialog, &controls);
    std::vector<std::wstring> texts;
    for (const Automation::ControlEntry& control : controls) {
        // Only the title, edit and status controls and every list element are kept. List elements
        // carry no name, so a folder entry reads "=Games" and an empty status line reads
        // "status=".
        if (control.name == L"title" || control.name == L"folder_edit" || control.name == L"status" ||
            control.kind == L"ListLabelElement") {
            texts.push_back(control.name + L"=" + control.text);
        }
    }
    return texts;
}

// When SHBrowseForFolderW returns null, chosen stays false and path stays empty. displayName
// always copies the dialog's buffer, which Browse seeds with "unchanged" so a test can tell
// whether the dialog wrote to it.
struct Outcome {
    bool chosen = false;
    std::wstring path;
    std::wstring displayName;
};

// Runs the dialog on this thread while `drive` answers it from another.
Outcome Browse(const std::function<void(HWND)>& drive, UINT flags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT) {
    // The driver starts before SHBrowseForFolderW because that call blocks this thread until the
    // dialog is answered. A failed ASSERT inside the lambda ends only the driver thread, not the
    // test.
    std::thread driver([&drive] {
        HWND dialog = AwaitDialog();
        ASSERT_NE(dialog, nullptr);
        drive(dialog);
    });
    wchar_t displayName[MAX_PATH] = L"unchanged";
    BROWSEINFOW info{};
    info.lpszTitle = L"Choose the install folder";
    info.ulFlags = flags;
    info.pszDisplayName = displayName;
    PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&info);
    // Joining before reading the results makes sure the driver's checks have finished, and that
    // `drive`, captured by reference, is no longer in use when Browse returns.
    driver.join();
    Outcome outcome;
    outcome.displayName = displayName;
    if (list) {
        wchar_t path[MAX_PATH] = {};
        // chosen needs both a non-null list and a successful path conversion. The list is freed
        // either way once the path is copied.
        outcome.chosen = SHGetPathFromIDListW(list, path) == TRUE;
        outcome.path = path;
        CoTaskMemFree(list);
    }
    return outcome;
}

class FolderDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Stopping the server at both ends means no server from an earlier test is still running
        // when a test sets its own VESK_AUTOMATION.
        Automation::StopServer();
        // Games/Tolvane gives a folder to open into and Music gives a second choice. The hidden
        // .cache folder and the file notes.txt are both left out of the list, as the first Shown
        // check expects.
        std::filesystem::create_directories(m_home.Path() + "/Games/Tolvane");
        std::filesystem::create_directories(m_home.Path() + "/Music");
        std::filesystem::create_directories(m_home.Path() + "/.cache");
        testsupport::WriteBytes(m_home.Path() + "/notes.txt", "a file, not a folder");
    }
    void TearDown() override { Automation::StopServer(); }

    std::wstring Home(const std::string& below = "") const {
        return winapi::FromNativePath(m_home.Path() + below);
    }

    // Members are built in declaration order, so m_home exists before m_homeVariable reads its
    // path. They are destroyed in reverse order, so HOME is restored before the folder is removed.
    testsupport::TempFolder m_home{"/tmp/vesk-folder-home"};
    testsupport::EnvOverride m_homeVariable{"HOME", m_home.Path().c_str()};
    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_sockets{"/tmp/vesk-folder-ui"};
};

// With VESK_AUTOMATION unset, the call returns null at once and no FolderDialog window appears in
// the window list. A null BROWSEINFOW is refused the same way.
TEST_F(FolderDialogTest, WithNeitherDesktopNorAutomationIsCancelledWithoutAWindow) {
    testsupport::EnvOverride automation("VESK_AUTOMATION", nullptr);
    BROWSEINFOW info{};
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    EXPECT_EQ(SHBrowseForFolderW(&info), nullptr);
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        EXPECT_NE(entry.className, L"FolderDialog");
    }
    EXPECT_EQ(SHBrowseForFolderW(nullptr), nullptr);
}

TEST_F(FolderDialogTest, OpensInTheHomeFolderAndBrowsesItsFolders) {
    testsupport::EnvOverride automation("VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str());
    const Outcome outcome = Browse([this](HWND dialog) {
        // Hidden folders and files are not offered.
        EXPECT_EQ(Shown(dialog),
                  (std::vector<std::wstring>{L"title=Choose the install folder", L"folder_edit=" + Home(),
                                             L"=Games", L"=Music", L"status="}));
        // Selecting proposes the folder; opening goes into it; up comes back.
        ASSERT_TRUE(Automation::Select(dialog, L"folder_list", 0));
        // Index 1 is folder_edit because title comes first in layout order. Selecting entry 0
        // (Games) only proposes its path in the edit and does not enter the folder.
        EXPECT_EQ(Shown(dialog)[1], L"folder_edit=" + Home("/Games"));
        // Return in the edit opens the proposed folder, so the list then holds only Tolvane.
        ASSERT_TRUE(Automation::PressKey(dialog, L"folder_edit", L"Return"));
        EXPECT_EQ(Shown(dialog),
                  (std::vector<std::wstring>{L"title=Choose the install folder",
                                             L"folder_edit=" + Home("/Games"), L"=Tolvane", L"status="}));
        ASSERT_TRUE(Automation::Click(dialog, L"upbtn"));
        EXPECT_EQ(Shown(dialog)[1], L"folder_edit=" + Home());
        // After going up, the list is Games, Music again, so index 1 is Music. The expected
        // display name is just the last path component.
        ASSERT_TRUE(Automation::Select(dialog, L"folder_list", 1));
        ASSERT_TRUE(Automation::Click(dialog, L"okbtn"));
    });
    EXPECT_TRUE(outcome.chosen);
    EXPECT_EQ(outcome.path, Home("/Music"));
    EXPECT_EQ(outcome.displayName, L"Music");
}

TEST_F(FolderDialogTest, AnswersWithTheTypedFolderOnlyWhenItExists) {
    testsupport::EnvOverride automation("VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str());
    struct Case {
        std::wstring typed;
        bool chosen;
        std::wstring path;
        std::wstring displayName;
    };
    // Traced example: "C:\Games\" maps drive C to the home folder and "\" to "/", which gives
    // Home("/Games") with display name "Games". "/" comes back as both the path and the display
    // name.
    const Case cases[] = {
        // The client's own form: a drive stands for the home folder, "\" for "/".
        {L"C:\\Games\\", true, Home("/Games"), L"Games"},
        {winapi::FromNativePath(m_home.Path()) + L"/Games/Tolvane/", true, Home("/Games/Tolvane"),
         L"Tolvane"},
        {L"/", true, L"/", L"/"},
        // Not a folder: refused with a status line, then cancelled.
        {L"C:\\Nowhere", false, L"", L"unchanged"},
        {L"C:\\notes.txt", false, L"", L"unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.typed));
        const Outcome outcome = Browse([&c](HWND dialog) {
            ASSERT_TRUE(Automation::SetText(dialog, L"folder_edit", c.typed));
            ASSERT_TRUE(Automation::Click(dialog, L"okbtn"));
            // A refused folder keeps the dialog open. The status line is the last Shown entry
            // because it follows the list elements in layout order. Cancelling then lets the
            // blocked Browse call return.
            if (!c.chosen) {
                EXPECT_TRUE(IsWindow(dialog));
                EXPECT_EQ(Shown(dialog).back(), L"status=There is no such folder.");
                ASSERT_TRUE(Automation::Click(dialog, L"cancelbtn"));
            }
        });
        EXPECT_EQ(outcome.chosen, c.chosen);
        EXPECT_EQ(outcome.path, c.path);
        EXPECT_EQ(outcome.displayName, c.displayName);
    }
    // The close box cancels too.
    EXPECT_FALSE(Browse([](HWND dialog) { ASSERT_TRUE(Automation::CloseWindow(dialog)); }).chosen);
}

// vesk-ui's "folder" word answers the open dialog in one step.
TEST_F(FolderDialogTest, VeskUiChoosesOrCancels) {
    const std::string socket = m_sockets.Path() + "/ui.sock";
    testsupport::EnvOverride automation("VESK_AUTOMATION", socket.c_str());
    struct Case {
        std::vector<std::string> answers;  // one vesk-ui "folder" call each, in turn
        std::vector<int> exitCodes;
        bool chosen;
        std::wstring path;
    };
    // In the first case, vesk-ui exits with 1 for a folder that does not exist and the dialog
    // stays open. The second call, with Music, can then still answer it and exit with 0.
    const Case cases[] = {
        {{m_home.Path() + "/nowhere", m_home.Path() + "/Music"}, {1, 0}, true, Home("/Music")},
        {{"C:\\Games"}, {0}, true, Home("/Games")},
        {{"cancel"}, {0}, false, L""},
    };
    for (const Case& c : cases) {
        // The window handle is ignored here. Each answer goes through its own vesk-ui process on
        // the socket, and each one's exit is awaited before the next starts.
        const Outcome outcome = Browse([&](HWND) {
            for (size_t i = 0; i < c.answers.size(); ++i) {
                messagebox_test::ChildProgram ui(VESK_UI, {"--socket", socket, "folder", c.answers[i]});
                ASSERT_TRUE(ui.Started());
                // The child's output is drained before waiting on it. value_or(-1) makes a missing
                // exit code fail the comparison instead of matching 0 or 1.
                ui.ReadAll();
                EXPECT_EQ(ui.Wait().value_or(-1), c.exitCodes[i]) << c.answers[i];
            }
        });
        EXPECT_EQ(outcome.chosen, c.chosen);
        EXPECT_EQ(outcome.path, c.path);
    }
    // No dialog open: an error, not a wait.
    messagebox_test::ChildProgram ui(VESK_UI, {"--socket", socket, "folder", "cancel"});
    ASSERT_TRUE(ui.Started());
    ui.ReadAll();
    EXPECT_EQ(ui.Wait().value_or(-1), 1);
}

}  // namespace
