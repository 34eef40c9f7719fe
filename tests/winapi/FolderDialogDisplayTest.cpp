// The folder dialog on a desktop (an X server of the test's own) with nobody but a person to answer it: a
// real window that the pointer works, and the monitor the desktop has.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/duilib/Automation.h"
#include "platform/winapi/CoreAudio.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/FolderDialog.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"
#include "tests/winapi/AwaitFolderDialog.h"

namespace {

using namespace DuiLib;

constexpr auto kLimit = std::chrono::seconds(20);

using folder_dialog_test::AwaitDialog;

// The first shown control with that name or kind: its rectangle in the window, and its text.
bool FindShown(HWND window, const std::wstring& nameOrKind, RECT* rect, std::wstring* text = nullptr) {
    std::vector<Automation::ControlEntry> controls;
    Automation::DumpWindow(window, &controls);
    for (const Automation::ControlEntry& control : controls) {
        if (control.name == nameOrKind || (control.name.empty() && control.kind == nameOrKind)) {
            *rect = control.rect;
            if (text) {
                *text = control.text;
            }
            return true;
        }
    }
    return false;
}

TEST(FolderDialogDisplayTest, APersonOpensAFolderAndChoosesItWithThePointer) {
    testsupport::XvfbServer xvfb("1280x720");
    ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
    testsupport::TempFolder home("/tmp/vesk-folder-desk");
    std::filesystem::create_directories(home.Path() + "/Games");
    testsupport::EnvOverride homeVariable("HOME", home.Path().c_str());
    testsupport::EnvOverride display("DISPLAY", xvfb.Display().c_str());
    testsupport::EnvOverride headless("VESK_HEADLESS", nullptr);
    testsupport::EnvOverride automation("VESK_AUTOMATION", nullptr);

    std::thread person([&xvfb, &home] {
        HWND dialog = AwaitDialog();
        ASSERT_NE(dialog, nullptr);
        RECT window{};
        ASSERT_TRUE(GetWindowRect(dialog, &window));
        const auto pointAt = [&](const RECT& control) {
            return std::vector<std::string>{"mousemove",
                                            std::to_string(window.left + (control.left + control.right) / 2),
                                            std::to_string(window.top + (control.top + control.bottom) / 2)};
        };
        // Until the desktop shows the window, a click finds nothing: click again until "Games" is opened.
        RECT games{};
        ASSERT_TRUE(FindShown(dialog, L"ListLabelElement", &games));
        const std::wstring opened = winapi::FromNativePath(home.Path() + "/Games");
        std::wstring shown;
        RECT edit{};
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        do {
            std::vector<std::string> doubleClick = pointAt(games);
            doubleClick.insert(doubleClick.end(), {"click", "--repeat", "2", "--delay", "80", "1"});
            ASSERT_TRUE(xvfb.Pointer(doubleClick));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            FindShown(dialog, L"folder_edit", &edit, &shown);
        } while (shown != opened && std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(shown, opened);
        RECT ok{};
        ASSERT_TRUE(FindShown(dialog, L"okbtn", &ok));
        std::vector<std::string> click = pointAt(ok);
        click.insert(click.end(), {"click", "1"});
        ASSERT_TRUE(xvfb.Pointer(click));
    });
    BROWSEINFOW info{};
    info.lpszTitle = L"Choose a folder";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    person.join();
    ASSERT_NE(chosen, nullptr);
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(chosen, path));
    CoTaskMemFree(chosen);
    EXPECT_EQ(std::wstring(path), winapi::FromNativePath(home.Path() + "/Games"));

    // The monitor is the desktop's screen; without panels its work area is all of it.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST), &monitor));
    EXPECT_EQ(monitor.rcMonitor.right, 1280);
    EXPECT_EQ(monitor.rcMonitor.bottom, 720);
    EXPECT_EQ(monitor.rcWork.right, 1280);
    EXPECT_EQ(monitor.rcWork.bottom, 720);
}

}  // namespace
