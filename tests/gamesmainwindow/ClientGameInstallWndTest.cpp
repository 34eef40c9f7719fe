// The game install window: the game-folder rule and the base folder the caller keeps, the window's size
// over the main window, the folder it proposes (first use, remembered, chosen in the folder dialog), its
// free-space line, and its result through automation.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/gamesmainwindow/ClientGameInstallWnd.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Paths.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/messagebox/OwnerWindow.h"
#include "tests/support/PngPixel.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/ClientConfigManager.h"
#include "usersmanager/LanguageManager.h"

using namespace DuiLib;

namespace {

namespace fs = std::filesystem;

constexpr auto kLimit = std::chrono::seconds(20);

TEST(GameFolderRuleTest, CompletesOnceAndGivesTheBaseBack) {
    struct Case {
        std::wstring folder;
        std::wstring complete;
        std::wstring base;  // what GetInstallPath gives for the complete folder
    };
    const Case cases[] = {
        {L"", L"", L""},
        {L"C:\\Tolvane", L"C:\\Tolvane\\", L"C:\\"},
        {L"D:\\Games", L"D:\\Games\\Tolvane\\", L"D:\\Games\\"},
        {L"D:\\", L"D:\\Tolvane\\", L"D:\\"},
        {L"/home/ana/Games", L"/home/ana/Games/Tolvane/", L"/home/ana/Games/"},
        {L"/home/ana/Tolvane/", L"/home/ana/Tolvane/", L"/home/ana/"},
        {L"/", L"/Tolvane/", L"/"},
        // A "Tolvane" earlier in the path is the user's own folder: only the one the rule added goes.
        {L"/home/ana/Tolvane/Games", L"/home/ana/Tolvane/Games/Tolvane/", L"/home/ana/Tolvane/Games/"},
        {L"D:\\Tolvane\\Games\\", L"D:\\Tolvane\\Games\\Tolvane\\", L"D:\\Tolvane\\Games\\"},
        // The name is whole and of this case.
        {L"/data/tolvane", L"/data/tolvane/Tolvane/", L"/data/tolvane/"},
        {L"/data/MyTolvane/", L"/data/MyTolvane/Tolvane/", L"/data/MyTolvane/"},
        // Either separator ends a folder; an added one is of the kind the text uses.
        {L"D:\\Games/", L"D:\\Games/Tolvane/", L"D:\\Games/"},
        {L"/data\\Tolvane\\", L"/data\\Tolvane\\", L"/data\\"},
        {L"Games", L"Games/Tolvane/", L"Games/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.folder));
        const std::wstring complete = ClientGameInstallWnd::CompleteGameFolder(c.folder);
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(ClientGameInstallWnd::BaseOfGameFolder(complete), c.base);
        // The remembered base proposes the same folder again.
        EXPECT_EQ(ClientGameInstallWnd::CompleteGameFolder(c.base), c.complete);
    }
}

TEST(FreeSpaceLineTest, OneNumberFromTheLanguageText) {
    struct Case {
        std::wstring format;
        double gigabytes;
        std::wstring shown;
    };
    const Case cases[] = {
        {L"%4.2fGB available.", 12.3456, L"12.35GB available."},
        {L"%4.2fGB available.", 0, L"0.00GB available."},
        {L"\u53EF\u7528\u7A7A\u95F4 %4.2fGB\u3002", 1.5, L"\u53EF\u7528\u7A7A\u95F4 1.50GB\u3002"},
        {L"100%% free: %.1f GB", 3.25, L"100% free: 3.2 GB"},
        // A text that is no format of one number is never handed to the formatter.
        {L"%s%s%n GB", 2, L"%s%s%n GB 2.00"},
        {L"%4.2f of %4.2f GB", 2, L"%4.2f of %4.2f GB 2.00"},
        {L"GB available", 2, L"GB available"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientGameInstallWnd::FormatFreeSpace(c.format, c.gigabytes), c.shown)
            << winapi::WideToUtf8(c.format);
    }
}

TEST(InstallWindowFrameTest, CoversTheMainWindowOnItsWorkAreaAndIsNeverSmallerThanThePanel) {
    struct Case {
        RECT mainWindow;
        RECT workArea;
        int width;
        int height;
        bool plain;
    };
    const RECT work{0, 0, 1920, 1040};
    const Case cases[] = {
        {{0, 0, 1650, 950}, work, 1650, 950, false},
        {{100, 50, 1300, 850}, work, 1200, 800, false},
        // Maximised, the frame reaches past the work area on every side.
        {{-8, -8, 1928, 1088}, work, 1920, 1040, false},
        // Partly off the monitor on the right: only what is on it counts.
        {{1500, 100, 2500, 900}, work, 534, 800, true},
        {{0, 0, 400, 300}, work, 534, 420, true},
        {{0, 0, 534, 900}, work, 534, 900, true},
        {{0, 0, 900, 421}, work, 900, 421, false},
        {{0, 0, 900, 420}, work, 900, 420, true},
        // A panel along the top leaves a work area that starts lower.
        {{0, 0, 1000, 800}, RECT{0, 40, 1920, 600}, 1000, 600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mainWindow.left) + "," + std::to_string(c.mainWindow.top) + "," +
                     std::to_string(c.mainWindow.right) + "," + std::to_string(c.mainWindow.bottom));
        const ClientGameInstallWnd::Frame frame = ClientGameInstallWnd::FrameOver(c.mainWindow, c.workArea);
        EXPECT_EQ(frame.width, c.width);
        EXPECT_EQ(frame.height, c.height);
        EXPECT_EQ(frame.plain, c.plain);
    }
}

// The window among the toolkit's that runs its modal loop with this class; null after kLimit. No event
// tells that a window appeared, so this looks again until it is there.
HWND AwaitModal(const wchar_t* className) {
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.className == className && entry.modal && entry.enabled) {
                return entry.window;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return nullptr;
}

std::wstring ShownText(HWND window, const std::wstring& name) {
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(window, &controls);
    for (const Automation::ControlEntry& control : controls) {
        if (control.name == name) {
            return control.text;
        }
    }
    return L"(not shown)";
}

// The gigabytes a free-space line shows; -1 when it is not one.
double ShownGigabytes(const std::wstring& line) {
    static const std::regex kLine(R"(^(\d+\.\d\d)GB available\.$)");
    std::smatch match;
    const std::string text = winapi::WideToUtf8(line);
    return std::regex_match(text, match, kLine) ? std::stod(match[1]) : -1;
}

double FreeGigabytes(const std::string& folder) {
    return static_cast<double>(fs::space(folder).available) / (1024.0 * 1024.0 * 1024.0);
}

class ClientGameInstallWndTest : public ::testing::Test {
protected:
    void SetUp() override {
        Automation::StopServer();
        CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        std::error_code ignored;
        fs::remove(fs::path(winapi::ToNativePath(winapi::ProgramFolder())) / "ClientConfig.ini", ignored);
        fs::create_directories(m_home.Path() + "/Games");
    }
    void TearDown() override {
        duitest::Pump();
        Automation::StopServer();
    }

    // The window over `owner` run modally while `drive` works it from another thread; its result.
    int RunOver(HWND owner, ClientGameInstallWnd& window, const std::function<void(HWND)>& drive) {
        std::thread driver([&drive] {
            HWND shown = AwaitModal(L"ClientGameInstallWnd");
            ASSERT_NE(shown, nullptr);
            drive(shown);
        });
        const int result = window.ShowOver(owner);
        driver.join();
        return result;
    }

    std::string Home(const std::string& below = "") const { return m_home.Path() + below; }
    std::wstring WideHome(const std::string& below = "") const { return winapi::FromNativePath(Home(below)); }

    testsupport::TempFolder m_home{"/tmp/vesk-install-home"};
    testsupport::EnvOverride m_homeVariable{"HOME", m_home.Path().c_str()};
    testsupport::EnvOverride m_headless{"VESK_HEADLESS", "1"};
    testsupport::TempFolder m_sockets{"/tmp/vesk-install-ui"};
    testsupport::EnvOverride m_automation{"VESK_AUTOMATION", (m_sockets.Path() + "/ui.sock").c_str()};
    messagebox_test::OwnerWindow m_owner{0, 0, 1280, 800};
};

TEST_F(ClientGameInstallWndTest, ProposesTheRememberedFolderAndItsFreeSpace) {
    struct Case {
        const wchar_t* remembered;  // nullptr: first use
        std::string shown;          // below the home folder
    };
    const Case cases[] = {
        {nullptr, "/Tolvane/"},
        {L"C:\\Games\\", "/Games/Tolvane/"},
        {L"C:\\Games\\Tolvane", "/Games/Tolvane/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        if (c.remembered) {
            ClientConfigManager::GetInstance().SaveConfig(L"LastInstallPath", c.remembered);
        }
        ClientGameInstallWnd window;
        std::wstring label;
        std::wstring freeLine;
        EXPECT_EQ(RunOver(m_owner.Handle(), window,
                          [&](HWND shown) {
                              label = ShownText(shown, L"install_path_label");
                              freeLine = ShownText(shown, L"available_disk_label");
                              ASSERT_TRUE(Automation::CloseWindow(shown));
                          }),
                  8);
        EXPECT_EQ(label, WideHome(c.shown));
        // The free space of the base folder's file system (others write meanwhile: a little slack).
        EXPECT_NEAR(ShownGigabytes(freeLine), FreeGigabytes(Home()), 0.5) << winapi::WideToUtf8(freeLine);
        EXPECT_EQ(window.GetInstallPath(), WideHome(c.shown.substr(0, c.shown.size() - 8)));
    }
}

// A game goes only where its folder can be made and written; a remembered folder that cannot take it is not
// proposed again. (Modes do not stop the tests' user when it is the administrator: a file standing where a
// folder should be stops everyone.)
TEST_F(ClientGameInstallWndTest, AFolderThatCannotBeWrittenIsNeitherProposedNorTaken) {
    testsupport::WriteBytes(Home("/a-file"), "x");
    const std::pair<std::string, bool> cases[] = {
        {"/Games/Tolvane/", true},                // exists
        {"/Games/New/Deeper/Tolvane/", true},     // made below a folder that can be written
        {"/a-file/Tolvane/", false},              // below a file
        {"/a-file", false},                       // a file
    };
    for (const auto& [below, can] : cases) {
        EXPECT_EQ(ClientGameInstallWnd::CanInstallIn(WideHome(below)), can) << below;
    }

    ClientConfigManager::GetInstance().SaveConfig(L"LastInstallPath", WideHome("/a-file"));
    ClientGameInstallWnd window;
    std::wstring label;
    std::wstring freeLine;
    EXPECT_EQ(RunOver(m_owner.Handle(), window,
                      [&](HWND shown) {
                          label = ShownText(shown, L"install_path_label");
                          freeLine = ShownText(shown, L"available_disk_label");
                          ASSERT_TRUE(Automation::CloseWindow(shown));
                      }),
              8);
    EXPECT_EQ(label, WideHome("/Tolvane/")) << "the default is proposed instead";
    EXPECT_GE(ShownGigabytes(freeLine), 0) << winapi::WideToUtf8(freeLine);

    // The proposed folder becomes unusable while the window shows it: Install is refused with the reason.
    ClientConfigManager::GetInstance().SaveConfig(L"LastInstallPath", WideHome("/Games"));
    ClientGameInstallWnd refusing;
    std::wstring refusal;
    EXPECT_EQ(RunOver(m_owner.Handle(), refusing,
                      [&](HWND shown) {
                          testsupport::WriteBytes(Home("/Games/Tolvane"), "x");
                          ASSERT_TRUE(Automation::Click(shown, L"install_btn"));
                          refusal = ShownText(shown, L"available_disk_label");
                          ASSERT_TRUE(Automation::CloseWindow(shown));
                      }),
              8);
    EXPECT_EQ(refusal, L"This folder cannot be written. Choose another folder.");
}

TEST_F(ClientGameInstallWndTest, InstallRemembersTheBaseAndTheNextWindowProposesItAgain) {
    ClientConfigManager::GetInstance().SaveConfig(L"LastInstallPath", WideHome("/Games"));
    std::wstring path;
    {
        ClientGameInstallWnd window;
        ASSERT_EQ(RunOver(m_owner.Handle(), window,
                          [](HWND shown) { ASSERT_TRUE(Automation::Click(shown, L"install_btn")); }),
                  ClientGameInstallWnd::kInstall);
        path = window.GetInstallPath();
        // What the game library does with an install.
        ClientConfigManager::GetInstance().SaveConfig(L"LastInstallPath", path);
    }
    EXPECT_EQ(path, WideHome("/Games/"));
    ClientGameInstallWnd next;
    std::wstring label;
    RunOver(m_owner.Handle(), next, [&label](HWND shown) {
        label = ShownText(shown, L"install_path_label");
        ASSERT_TRUE(Automation::Click(shown, L"closebtn"));
    });
    EXPECT_EQ(label, WideHome("/Games/Tolvane/"));
    EXPECT_EQ(next.m_nResult, 8);
}

TEST_F(ClientGameInstallWndTest, AFolderChosenInTheFolderDialogBecomesTheGameFolder) {
    struct Case {
        std::wstring chosen;  // empty: the folder dialog is cancelled
        std::wstring label;
        std::wstring installPath;
        std::string volume;
    };
    const Case cases[] = {
        // The root of a file system: the game folder right on it, and that file system's free space.
        {L"/", L"/Tolvane/", L"/", "/"},
        {WideHome("/Games"), WideHome("/Games/Tolvane/"), WideHome("/Games/"), Home()},
        {L"", WideHome("/Tolvane/"), WideHome("/"), Home()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(c.chosen));
        ClientGameInstallWnd window;
        std::wstring label;
        std::wstring freeLine;
        const int result = RunOver(m_owner.Handle(), window, [&](HWND shown) {
            // The click returns once the folder dialog runs.
            ASSERT_TRUE(Automation::Click(shown, L"select_dir_btn"));
            HWND dialog = AwaitModal(L"FolderDialog");
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(ShownText(dialog, L"title"), L"Choose the folder to install the game in");
            if (c.chosen.empty()) {
                ASSERT_TRUE(Automation::Click(dialog, L"cancelbtn"));
            } else {
                ASSERT_TRUE(Automation::SetText(dialog, L"folder_edit", c.chosen));
                ASSERT_TRUE(Automation::Click(dialog, L"okbtn"));
            }
            ASSERT_NE(AwaitModal(L"ClientGameInstallWnd"), nullptr);
            label = ShownText(shown, L"install_path_label");
            freeLine = ShownText(shown, L"available_disk_label");
            ASSERT_TRUE(Automation::Click(shown, L"install_btn"));
        });
        EXPECT_EQ(result, ClientGameInstallWnd::kInstall);
        EXPECT_EQ(label, c.label);
        EXPECT_EQ(window.GetInstallPath(), c.installPath);
        EXPECT_NEAR(ShownGigabytes(freeLine), FreeGigabytes(c.volume), 0.5) << winapi::WideToUtf8(freeLine);
    }
}

// The folder dialog speaks the player's language: its title, its buttons, and its line for a folder typed
// that does not exist.
TEST_F(ClientGameInstallWndTest, TheFolderDialogSpeaksThePlayersLanguage) {
    struct Case {
        const char* language;
        std::vector<std::wstring> texts;  // title, choose, cancel, the line for a missing folder
    };
    const Case cases[] = {
        {"en", {L"Browse For Folder", L"OK", L"Cancel", L"There is no such folder."}},
        {"de", {L"Ordner suchen", L"OK", L"Abbrechen", L"Diesen Ordner gibt es nicht."}},
        {"es", {L"Buscar carpeta", L"ACEPTAR", L"Cancelar", L"Esta carpeta no existe."}},
        {"tc", {L"瀏覽資料夾", L"確定", L"取消", L"沒有這個資料夾。"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        LanguageManager::GetInstance().ResetLanguage(c.language);
        ClientGameInstallWnd window;
        std::vector<std::wstring> texts;
        std::string png;
        Automation::PictureInfo info;
        RunOver(m_owner.Handle(), window, [&](HWND shown) {
            ASSERT_TRUE(Automation::Click(shown, L"select_dir_btn"));
            HWND dialog = AwaitModal(L"FolderDialog");
            ASSERT_NE(dialog, nullptr);
            ASSERT_TRUE(Automation::SetText(dialog, L"folder_edit", WideHome("/no-such-folder")));
            ASSERT_TRUE(Automation::PressKey(dialog, L"folder_edit", L"Return"));
            for (const wchar_t* name : {L"caption", L"okbtn", L"cancelbtn", L"status"}) {
                texts.push_back(ShownText(dialog, name));
            }
            EXPECT_TRUE(Automation::TakePicture(dialog, &png, &info));
            ASSERT_TRUE(Automation::Click(dialog, L"cancelbtn"));
            ASSERT_NE(AwaitModal(L"ClientGameInstallWnd"), nullptr);
            ASSERT_TRUE(Automation::CloseWindow(shown));
        });
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(info.unknownGlyphs, 0);
        EXPECT_EQ(info.cutTexts, 0);
        testsupport::WriteBytes(std::string("install-folder-dialog-") + c.language + ".png", png);
    }
    LanguageManager::GetInstance().ResetLanguage("en");
}

// A picture of one colour, written as PNG to `path`.
void WritePicture(const std::string& path, int width, int height, double red, double green, double blue) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, red, green, blue);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, path.c_str());
    cairo_surface_destroy(surface);
}

TEST_F(ClientGameInstallWndTest, CoversItsOwnerShowsTheGameAndClearsTheCoversWhenPlain) {
    const std::string backPicture = Home("/back_pic.png");
    WritePicture(backPicture, 640, 200, 0x20 / 255.0, 0x50 / 255.0, 0xC0 / 255.0);
    struct Case {
        const char* picture;  // written to the test's folder, to be looked at
        RECT owner;
        RECT window;
        uint32_t cornerColor;  // at the window's top left corner: a cover's colour, or the panel's picture
        bool gamePicture;      // the game has a picture of its own, else the default one shows
    };
    const Case cases[] = {
        {"install-covered.png", {100, 50, 1300, 850}, {100, 50, 1300, 850}, 0x99000000, true},
        // No room beside the panel: as wide as the panel, covers transparent above and below it.
        {"install-plain-tall.png", {200, 0, 734, 900}, {200, 0, 734, 900}, 0, false},
        // No room at all: exactly the panel, centred over the small owner.
        {"install-plain.png", {200, 200, 600, 500}, {133, 140, 667, 560}, 0xFF2050C0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        messagebox_test::OwnerWindow owner(c.owner.left, c.owner.top, c.owner.right - c.owner.left,
                                           c.owner.bottom - c.owner.top);
        ClientGameInstallWnd window;
        window.m_strGameName = L"The Chronicles of the Long-Forgotten Northern Kingdoms: Definitive Edition";
        if (c.gamePicture) {
            window.m_strTitlePic = winapi::FromNativePath(backPicture).c_str();
        }
        RECT shownRect{};
        std::string png;
        std::wstring name;
        RunOver(owner.Handle(), window, [&](HWND shown) {
            GetWindowRect(shown, &shownRect);
            name = ShownText(shown, L"install_game_name");
            ASSERT_TRUE(Automation::TakePicture(shown, &png));
            ASSERT_TRUE(Automation::CloseWindow(shown));
        });
        testsupport::WriteBytes(c.picture, png);
        EXPECT_EQ(shownRect.left, c.window.left);
        EXPECT_EQ(shownRect.top, c.window.top);
        EXPECT_EQ(shownRect.right, c.window.right);
        EXPECT_EQ(shownRect.bottom, c.window.bottom);
        EXPECT_EQ(name, window.m_strGameName.GetData());
        const int width = c.window.right - c.window.left;
        const int height = c.window.bottom - c.window.top;
        const int panelLeft = (width - ClientGameInstallWnd::kPanelWidth) / 2;
        const int panelTop = (height - ClientGameInstallWnd::kPanelHeight) / 2;
        EXPECT_EQ(testsupport::PixelAt(png, 0, 0), c.cornerColor);
        // The title area shows the game's picture (or the default one, drawn and opaque).
        const uint32_t title = testsupport::PixelAt(png, panelLeft + 100, panelTop + 100);
        if (c.gamePicture) {
            EXPECT_EQ(title, 0xFF2050C0u);
        } else {
            EXPECT_NE(title, 0xFF2050C0u);
            EXPECT_EQ(title >> 24, 0xFFu);
        }
    }
}

}  // namespace
