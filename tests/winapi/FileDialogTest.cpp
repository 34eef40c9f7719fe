// GetOpenFileNameW with the toolkit loaded: a modal window that lists the folder's folders and the files its
// filter lets through, and that automation fills and answers (vesk-ui's "file" word too); or no window at
// all when nobody could answer it.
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
#include "platform/winapi/FileDialog.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "tests/messagebox/ChildProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"

#ifndef VESK_UI
#error "VESK_UI must name the vesk-ui program"
#endif

namespace {

using namespace DuiLib;

constexpr wchar_t kPictures[] = L"Files(*.JPEG,*.PNG)\0*.jpg;*.png;\0Everything\0*.*\0";

// FileNameMatches compares the whole name, ignoring case: * spans any run and ? matches exactly
// one character. An empty pattern list lets every name through. "*.*" needs a dot, so "noext"
// fails it but matches "*".
TEST(FileDialogFilter, PatternsMatchNamesWithoutRegardToCase) {
    const struct {
        const wchar_t* name;
        std::vector<std::wstring> patterns;
        bool matches;
    } cases[] = {
        {L"shot.png", {L"*.jpg", L"*.png"}, true},
        {L"SHOT.PNG", {L"*.jpg", L"*.png"}, true},
        {L"shot.png.txt", {L"*.jpg", L"*.png"}, false},
        {L"shot.jpeg", {L"*.jpg", L"*.png"}, false},
        {L"a.b.jpg", {L"*.jpg"}, true},
        {L"noext", {L"*.*"}, false},
        {L"noext", {L"*"}, true},
        {L"img1.png", {L"img?.png"}, true},
        {L"img12.png", {L"img?.png"}, false},
        {L"anything", {}, true},
    };
    for (const auto& c : cases) {
        // Each case is labelled with its name in UTF-8, so a failing expectation shows which name
        // it was.
        EXPECT_EQ(winapi::FileNameMatches(c.name, c.patterns), c.matches) << winapi::WideToUtf8(c.name);
    }
    // The parser keeps filter order, so index 0 is the first label. A null string yields no
    // filters rather than a failure.
    const std::vector<winapi::FileDialogFilter> filters = winapi::ParseFileDialogFilter(kPictures);
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0].label, L"Files(*.JPEG,*.PNG)");
    EXPECT_EQ(filters[0].patterns, (std::vector<std::wstring>{L"*.jpg", L"*.png"}));
    EXPECT_EQ(filters[1].patterns, (std::vector<std::wstring>{L"*.*"}));
    EXPECT_TRUE(winapi::ParseFileDialogFilter(nullptr).empty());
}

// The file dialog the test opened, once it runs its modal loop; null after 20 s.
HWND AwaitDialog() {
    // Polls the automation window list every 2 ms for up to 20 s. Only a modal window of class
    // FileDialog counts, so a window that exists before its modal loop starts is not yet taken. If
    // several match, the last one listed wins.
    HWND found = nullptr;
    testsupport::Eventually(
        [&found] {
            for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
                if (entry.className == L"FileDialog" && entry.modal) {
                    found = entry.window;
                }
            }
            return found != nullptr;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(2));
    return found;
}

// The shown path, list entries, filter and status line, in layout order.
std::vector<std::wstring> Shown(HWND dialog) {
    // Keeps caption, path edit, filter, status and every list element as "name=text", in dump
    // order. List elements have empty names, which is why entries are expected as "=Pictures/".
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(dialog, &controls);
    std::vector<std::wstring> texts;
    for (const Automation::ControlEntry& control : controls) {
        if (control.name == L"caption" || control.name == L"file_edit" || control.name == L"filter" ||
            control.name == L"status" || control.kind == L"ListLabelElement") {
            texts.push_back(control.name + L"=" + control.text);
        }
    }
    return texts;
}

// What GetOpenFileNameW returned and left behind. nFileOffset and nFileExtension are indices into
// path: offset points at the file name, extension at the character after the last dot.
struct Outcome {
    BOOL chosen = FALSE;
    DWORD error = 0;
    std::wstring path;
    std::wstring title;
    WORD offset = 0;
    WORD extension = 0;
};

class FileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A server left by an earlier test would still answer on another socket, so it is stopped
        // first. The tree holds a subfolder, an upper-case .PNG, a .jpg, a .txt the first filter
        // drops and a dot-file. The dot-file and .cache never appear in the listings below.
        Automation::StopServer();
        std::filesystem::create_directories(m_home.Path() + "/Pictures/Trips");
        std::filesystem::create_directories(m_home.Path() + "/.cache");
        testsupport::WriteBytes(m_home.Path() + "/Pictures/beach.PNG", "png");
        testsupport::WriteBytes(m_home.Path() + "/Pictures/cat.jpg", "jpg");
        testsupport::WriteBytes(m_home.Path() + "/Pictures/notes.txt", "text");
        testsupport::WriteBytes(m_home.Path() + "/Pictures/.hidden.png", "png");
    }
    void TearDown() override { Automation::StopServer(); }

    std::wstring Home(const std::string& below = "") const {
        // below is appended to the native home before the whole path is turned into the client's
        // wide form.
        return winapi::FromNativePath(m_home.Path() + below);
    }

    // Runs the dialog on this thread while `drive` answers it from another.
    Outcome Open(const std::function<void(HWND)>& drive, const std::wstring& initial = L"",
                 DWORD bufferChars = 260, DWORD filterIndex = 0) {
        // The driver must start before GetOpenFileNameW, which blocks this thread in the modal
        // loop until the driver answers. drive is captured by reference and lives long enough
        // because join comes before the return.
        std::thread driver([&drive] {
            HWND dialog = AwaitDialog();
            ASSERT_NE(dialog, nullptr);
            drive(dialog);
            // A step that failed leaves no dialog waiting.
            if (IsWindow(dialog)) {
                Automation::Click(dialog, L"cancelbtn");
            }
        });
        // bufferChars becomes nMaxFile. The too-small case passes exactly the path length, which
        // leaves no room for the closing NUL.
        std::vector<wchar_t> file(bufferChars, L'\0');
        wchar_t title[64] = L"";
        OPENFILENAMEW info{};
        info.lStructSize = sizeof info;
        info.lpstrFilter = kPictures;
        // 1-based as in the Win32 structure: 2 selects "Everything", as the last case of the
        // buffer test shows.
        info.nFilterIndex = filterIndex;
        info.lpstrFile = file.data();
        info.nMaxFile = bufferChars;
        info.lpstrFileTitle = title;
        info.nMaxFileTitle = 64;
        // An empty initial passes null, and the dialog then opens at the home folder, as the first
        // listing (file_edit=Home()) shows.
        info.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
        info.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST;
        Outcome outcome;
        outcome.chosen = GetOpenFileNameW(&info);
        // Read on this thread right after the call, before the driver is joined.
        outcome.error = CommDlgExtendedError();
        driver.join();
        // Buffers and indices are copied only after join, once the driver has done all its steps.
        outcome.path = file.data();
        outcome.title = title;
        outcome.offset = info.nFileOffset;
        outcome.extension = info.nFileExtension;
        return outcome;
    }

    testsupport::TempFolder m_home{"/tmp/vesk-file-home"};
    testsupport::EnvOverride m_homeVariable{"HOME", m_home.Path().c_str()};
    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_sockets{"/tmp/vesk-file-ui"};
};

// With VESK_AUTOMATION unset and the fixture's headless setting, no window is made. The call
// returns FALSE with error 0, the same answer as a user cancel.
TEST_F(FileDialogTest, WithNeitherDesktopNorAutomationIsCancelledWithoutAWindow) {
    testsupport::EnvOverride automation("VESK_AUTOMATION", nullptr);
    wchar_t file[260] = L"";
    OPENFILENAMEW info{};
    info.lStructSize = sizeof info;
    info.lpstrFile = file;
    info.nMaxFile = 260;
    EXPECT_FALSE(GetOpenFileNameW(&info));
    EXPECT_EQ(CommDlgExtendedError(), 0u);
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        EXPECT_NE(entry.className, L"FileDialog");
    }
    // A structure the dialog cannot work with is refused with its reason.
    EXPECT_FALSE(GetOpenFileNameW(nullptr));
    // A null structure fails with CDERR_STRUCTSIZE. lStructSize stays valid in info, so the next
    // failure comes from the null file buffer, reported as CDERR_INITIALIZATION.
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_STRUCTSIZE));
    info.lpstrFile = nullptr;
    EXPECT_FALSE(GetOpenFileNameW(&info));
    EXPECT_EQ(CommDlgExtendedError(), static_cast<DWORD>(CDERR_INITIALIZATION));
}

TEST_F(FileDialogTest, ListsFoldersAndTheFilteredFilesAndOpensAChosenOne) {
    // The socket lives in a per-test temp folder, which the automation server listens on.
    testsupport::EnvOverride automation("VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str());
    const Outcome outcome = Open([this](HWND dialog) {
        // At home only Pictures/ is listed. Selecting entry 0 puts its path in file_edit, and
        // Return on a folder path opens that folder rather than answering. Folders come first,
        // then the files the filter passes. beach.PNG matches *.png despite its case; notes.txt
        // and .hidden.png are left out. That makes index 2 cat.jpg: Trips is 0 and beach.PNG is 1.
        EXPECT_EQ(Shown(dialog),
                  (std::vector<std::wstring>{L"caption=Open", L"file_edit=" + Home(), L"=Pictures/",
                                             L"filter=Files(*.JPEG,*.PNG)", L"status="}));
        // A selection proposes the entry; Return in the path opens a folder.
        ASSERT_TRUE(Automation::Select(dialog, L"file_list", 0));
        ASSERT_TRUE(Automation::PressKey(dialog, L"file_edit", L"Return"));
        EXPECT_EQ(Shown(dialog), (std::vector<std::wstring>{
                                     L"caption=Open", L"file_edit=" + Home("/Pictures"), L"=Trips/",
                                     L"=beach.PNG", L"=cat.jpg", L"filter=Files(*.JPEG,*.PNG)", L"status="}));
        ASSERT_TRUE(Automation::Select(dialog, L"file_list", 2));
        EXPECT_EQ(Shown(dialog)[1], L"file_edit=" + Home("/Pictures/cat.jpg"));
        ASSERT_TRUE(Automation::Click(dialog, L"okbtn"));
    });
    EXPECT_TRUE(outcome.chosen);
    EXPECT_EQ(outcome.path, Home("/Pictures/cat.jpg"));
    EXPECT_EQ(outcome.title, L"cat.jpg");
    EXPECT_EQ(outcome.path.substr(outcome.offset), L"cat.jpg");
    // The extension index points past the dot, so the rest reads "jpg" and not ".jpg".
    EXPECT_EQ(outcome.path.substr(outcome.extension), L"jpg");
}

TEST_F(FileDialogTest, AnswersOnlyWithAnExistingFileThatFitsTheBuffer) {
    testsupport::EnvOverride automation("VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str());
    struct Case {
        std::wstring typed;
        DWORD bufferChars;
        BOOL chosen;
        DWORD error;
        std::wstring path;
    };
    // The C: form is mapped under home. notes.txt is accepted although the filter hides it. A
    // buffer equal to the path length gives FNERR_BUFFERTOOSMALL and an empty path. A name that
    // does not exist keeps the dialog open, and the driver then cancels, giving FALSE with error
    // 0.
    const Case cases[] = {
        // The client's own form; a file the filter does not list may still be typed.
        {L"C:\\Pictures\\beach.PNG", 260, TRUE, 0, Home("/Pictures/beach.PNG")},
        {Home("/Pictures/notes.txt"), 260, TRUE, 0, Home("/Pictures/notes.txt")},
        {Home("/Pictures/cat.jpg"), static_cast<DWORD>(Home("/Pictures/cat.jpg").size()), FALSE,
         FNERR_BUFFERTOOSMALL, L""},
        // Not a file: refused with a status line, then cancelled.
        {L"C:\\Pictures\\none.png", 260, FALSE, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.typed));
        const Outcome outcome = Open(
            [&c](HWND dialog) {
                ASSERT_TRUE(Automation::SetText(dialog, L"file_edit", c.typed));
                ASSERT_TRUE(Automation::Click(dialog, L"okbtn"));
                // Only the case with neither a choice nor an error expects the dialog to survive
                // OK and show the status line.
                if (!c.chosen && c.error == 0) {
                    EXPECT_TRUE(IsWindow(dialog));
                    EXPECT_EQ(Shown(dialog).back(), L"status=There is no such file.");
                    ASSERT_TRUE(Automation::Click(dialog, L"cancelbtn"));
                }
            },
            L"", c.bufferChars);
        EXPECT_EQ(outcome.chosen, c.chosen);
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.path, c.path);
    }
    // The initial folder and the second filter are taken; the close box cancels.
    const Outcome closed = Open(
        [this](HWND dialog) {
            // With Trips as the initial folder and filter index 2, the list is empty and the
            // filter reads "Everything". The close box ends the dialog like cancel: FALSE with
            // error 0.
            EXPECT_EQ(Shown(dialog),
                      (std::vector<std::wstring>{L"caption=Open", L"file_edit=" + Home("/Pictures/Trips"),
                                                 L"filter=Everything", L"status="}));
            ASSERT_TRUE(Automation::CloseWindow(dialog));
        },
        Home("/Pictures/Trips"), 260, 2);
    EXPECT_FALSE(closed.chosen);
    EXPECT_EQ(closed.error, 0u);
}

TEST_F(FileDialogTest, VeskUiChoosesOrCancels) {
    const std::string socket = m_sockets.Path() + "/ui.sock";
    testsupport::EnvOverride automation("VESK_AUTOMATION", socket.c_str());
    struct Case {
        std::vector<std::string> answers;  // one vesk-ui "file" call each, in turn
        std::vector<int> exitCodes;
        BOOL chosen;
        std::wstring path;
    };
    // Each answer is one run of the VESK_UI program on the socket. Answering with a folder exits 1
    // and leaves the dialog open, so the second answer can choose the file. "cancel" exits 0 and
    // gives FALSE.
    const Case cases[] = {
        {{m_home.Path() + "/Pictures", m_home.Path() + "/Pictures/cat.jpg"},
         {1, 0},
         TRUE,
         Home("/Pictures/cat.jpg")},
        {{"C:\\Pictures\\beach.PNG"}, {0}, TRUE, Home("/Pictures/beach.PNG")},
        {{"cancel"}, {0}, FALSE, L""},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Open([&](HWND) {
            for (size_t i = 0; i < c.answers.size(); ++i) {
                messagebox_test::ChildProgram ui(VESK_UI, {"--socket", socket, "file", c.answers[i]});
                ASSERT_TRUE(ui.Started());
                ui.ReadAll();
                // value_or(-1) turns a missing exit code into -1, which no case expects. The
                // answer is streamed in the failure message.
                EXPECT_EQ(ui.Wait().value_or(-1), c.exitCodes[i]) << c.answers[i];
            }
        });
        EXPECT_EQ(outcome.chosen, c.chosen);
        EXPECT_EQ(outcome.path, c.path);
    }
    // No dialog open: an error, not a wait.
    messagebox_test::ChildProgram ui(VESK_UI, {"--socket", socket, "file", "cancel"});
    ASSERT_TRUE(ui.Started());
    ui.ReadAll();
    // After every dialog has closed, the same word fails with exit code 1 instead of waiting for a
    // dialog.
    EXPECT_EQ(ui.Wait().value_or(-1), 1);
}

}  // namespace
