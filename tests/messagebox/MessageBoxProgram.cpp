// A small program that opens one window of the message box library as the client would, so that a test
// can drive it from outside through the automation socket (VESK_AUTOMATION) and tools/vesk-ui.
//
//   MessageBoxProgram [--language CODE] WHAT [ARGS...]
//     box TYPE TITLE CONTENT    a message box               -> "result N"
//     rich TYPE TITLE CONTENT   a rich message box          -> "result N"
//     clear-cache               the clear-cache window      -> "result N"
//     about                     the about box               -> "closed"
//     exit-full-screen          the button over a 1280 x 800 owner; ends when the owner is told
//                                                           -> "message NUMBER WPARAM LPARAM"
//     tray                      the notification-area icon, a right click on it and its menu; ends with
//                               the menu's first command    -> "menu CLASS" (the menu's window class)
//                                                              "message NUMBER WPARAM LPARAM"
//     tray-hidden               a 400 x 300 owner at (100, 100) hidden in the notification area as the
//                               client's main window is: a left double click on the icon shows it again,
//                               a right click opens the tray menu; ends with the menu's first command
//                                                           -> "hidden", then for each icon event
//                                                              "restored" or "menu CLASS", or "message ..."
//     guide TYPE X Y            a guide bubble at (X, Y) of a 1280 x 800 owner at (0, 0); ends when the
//                               bubble is gone              -> "closed" (when one opened), "mask N"
//
// The skins come from Skin.zip in the program folder, the texts from its language file of CODE ("en" by
// default); the settings and configuration files are the program folder's. Each line of the output is
// flushed at once; the first is "ready", printed once the automation socket listens. Exit code 0, or 2
// for a wrong command line or a language file that does not load.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Tray.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "tests/messagebox/OwnerWindow.h"

using namespace DuiLib;
using messagebox_test::OwnerWindow;

namespace {

// The client's root facade, with the modules these windows use.
class ProgramRoot : public CFacadeBase {
public:
    void* GetModule(int id) override {
        switch (id) {
            case 2:
                return messageBox;
            case 7:
                return resources;
            default:
                return nullptr;
        }
    }
    CMessageBoxFacade* messageBox = nullptr;
    CResourceFacade* resources = nullptr;
};

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

void SayMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    Say("message " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
}

void RunLoop() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
}

int Usage() {
    std::cerr
        << "usage: MessageBoxProgram [--language CODE] box|rich TYPE TITLE CONTENT | clear-cache | about |"
           " exit-full-screen | tray | tray-hidden | guide TYPE X Y\n";
    return 2;
}

// The bubble watched by the guide mode; the loop ends once it is gone.
HWND g_bubble = nullptr;

void CALLBACK WatchBubble(HWND, UINT, UINT_PTR, DWORD) {
    if (!IsWindow(g_bubble)) {
        PostQuitMessage(0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string language = "en";
    if (args.size() >= 2 && args[0] == "--language") {
        language = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        return Usage();
    }
    const std::string what = args[0];
    auto wide = [&](size_t index) { return winapi::Utf8ToWide(args[index]); };

    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
    CPaintManagerUI::SetResourceZip(L"Skin.zip");
    const std::wstring code = winapi::Utf8ToWide(language);
    CResourceManager::GetInstance()->SetLanguage(code.c_str());
    if (!CResourceManager::GetInstance()->LoadLanguage((L"Language\\lan_" + code + L".xml").c_str())) {
        std::cerr << "the language file of \"" << language << "\" does not load\n";
        return 2;
    }

    ProgramRoot root;
    CResourceFacade resources(&root);
    if (resources.Initialize() == 1) {
        root.resources = &resources;
        CPaintManagerUI::SetResourceDll(resources.GetResourceHandle());
    }
    CMessageBoxFacade facade(&root);
    root.messageBox = &facade;
    facade.Initialize();

    Automation::StartServerFromEnvironment();
    Say("ready");

    int exitCode = 0;
    if ((what == "box" || what == "rich") && args.size() == 4) {
        const int type = std::atoi(args[1].c_str());
        const MessageBoxResult result =
            what == "box"
                ? facade.CreateMessageBoxWindow(static_cast<MessageBoxType>(type), wide(2), wide(3), nullptr)
                : facade.CreateRichMessageBoxWindow(static_cast<RichMessageBoxType>(type), wide(2), wide(3),
                                                    nullptr);
        Say("result " + std::to_string(result));
    } else if (what == "clear-cache" && args.size() == 1) {
        Say("result " + std::to_string(facade.CreateClearAcheWindow(nullptr)));
    } else if (what == "about" && args.size() == 1) {
        facade.CreateAboutTolvaneWindow(nullptr);
        Say("closed");
    } else if (what == "exit-full-screen" && args.size() == 1) {
        OwnerWindow owner(0, 0, 1280, 800);
        owner.SetHandler([](OwnerWindow&, UINT message, WPARAM wParam, LPARAM lParam) {
            SayMessage(message, wParam, lParam);
            if (message == WM_TOGGLE_FULL_SCREEN) {
                PostQuitMessage(0);
            }
        });
        facade.CreateExitFullScreenWindow(owner.Handle());
        RunLoop();
    } else if (what == "tray" && args.size() == 1) {
        OwnerWindow owner(0, 0, 1280, 800);
        owner.SetHandler([&facade](OwnerWindow& self, UINT message, WPARAM wParam, LPARAM lParam) {
            // As the client's main window handles the icon's messages.
            if (message == WM_TRAY_ICON_NOTIFY && wParam == TRAY_ICON_ID && lParam == WM_RBUTTONUP) {
                SetForegroundWindow(self.Handle());
                POINT cursor{0, 0};
                GetCursorPos(&cursor);
                facade.CreateTrayMenu(self.Handle(), self.PaintManager(), CDuiPoint(cursor.x, cursor.y));
                // The menu is the program's only toolkit window: name its class for the driver.
                const auto windows = Automation::ListWindows();
                if (!windows.empty()) {
                    Say("menu " + winapi::WideToUtf8(windows.back().className));
                }
                return;
            }
            SayMessage(message, wParam, lParam);
            if (message == WM_MAIN_MENU_COMMAND) {
                PostQuitMessage(0);
            }
        });
        facade.SetNotifyIcon(owner.Handle(), L"Tolvane");
        // A person right-clicks the icon, in the lower right of the desktop.
        winapi::SetCursorPosition(1000, 700);
        winapi::SimulateTrayMouse(owner.Handle(), TRAY_ICON_ID, WM_RBUTTONUP);
        RunLoop();
    } else if (what == "tray-hidden" && args.size() == 1) {
        OwnerWindow owner(100, 100, 400, 300);
        owner.SetHandler([&facade](OwnerWindow& self, UINT message, WPARAM wParam, LPARAM lParam) {
            // The toolkit's own messages (registered ones): the desktop follows the window's visibility.
            LRESULT result = 0;
            if (message >= 0xC000 && self.PaintManager()->MessageHandler(message, wParam, lParam, result)) {
                return;
            }
            // As the client's main window handles the icon's messages.
            if (message == WM_TRAY_ICON_NOTIFY && wParam == TRAY_ICON_ID && lParam == WM_LBUTTONDBLCLK) {
                ShowWindow(self.Handle(), SW_SHOW);
                SetWindowPos(self.Handle(), nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
                Say("restored");
                return;
            }
            if (message == WM_TRAY_ICON_NOTIFY && wParam == TRAY_ICON_ID && lParam == WM_RBUTTONUP) {
                POINT cursor{0, 0};
                GetCursorPos(&cursor);
                facade.CreateTrayMenu(self.Handle(), self.PaintManager(), CDuiPoint(cursor.x, cursor.y));
                const auto windows = Automation::ListWindows();
                if (!windows.empty()) {
                    Say("menu " + winapi::WideToUtf8(windows.back().className));
                }
                return;
            }
            SayMessage(message, wParam, lParam);
            if (message == WM_MAIN_MENU_COMMAND) {
                PostQuitMessage(0);
            }
        });
        facade.SetNotifyIcon(owner.Handle(), L"Tolvane");
        ShowWindow(owner.Handle(), SW_HIDE);
        Say("hidden");
        RunLoop();
    } else if (what == "guide" && args.size() == 4) {
        OwnerWindow owner(0, 0, 1280, 800);
        const POINT point{std::atoi(args[2].c_str()), std::atoi(args[3].c_str())};
        facade.CreateUserGuideWindow(point, std::atoi(args[1].c_str()), owner.Handle());
        for (const auto& entry : Automation::ListWindows()) {
            if (entry.className == L"CUserGuidanceWindow") {
                g_bubble = entry.window;
            }
        }
        if (g_bubble != nullptr) {
            // The bubble frees itself when it closes; the program only watches for its window to go.
            SetTimer(nullptr, 0, 50, WatchBubble);
            RunLoop();
            Say("closed");
        }
        Say("mask " + std::to_string(facade.GetToolTipType()));
    } else {
        exitCode = Usage();
    }

    facade.Release();
    resources.Release();
    Automation::StopServer();
    return exitCode;
}
