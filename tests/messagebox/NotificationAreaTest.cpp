// The notification area and icon resources of the Win32 stand-in: what Shell_NotifyIconW keeps, what
// an icon handle names, and the simulated mouse message over an icon.

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "platform/winapi/Messages.h"
#include "platform/winapi/Tray.h"
#include "tests/support/RecordingWindow.h"

namespace {

// The callback message that each record from MakeRecord carries; the simulated mouse test checks
// that it is exactly what reaches the icon's window.
constexpr UINT kCallback = WM_USER + 102;

// Builds a zeroed record with the right cbSize, so that only the window, the id, the flags and the
// callback are set. The callback only counts when NIF_MESSAGE is among the flags, as the icon with
// id 101 below shows.
NOTIFYICONDATAW MakeRecord(HWND window, UINT id, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = id;
    data.uFlags = flags;
    data.uCallbackMessage = kCallback;
    return data;
}

// Finds an icon by its pair of window and id. The pointer it returns points into the vector passed
// in, so the tests fetch the list again after each change before they look.
const winapi::TrayIcon* Find(const std::vector<winapi::TrayIcon>& icons, HWND window, UINT id) {
    for (const auto& icon : icons) {
        if (icon.window == window && icon.id == id) {
            return &icon;
        }
    }
    return nullptr;
}

// Each test starts with the window from RecordingWindow. TearDown deletes every icon still listed,
// so no test sees icons left by an earlier one.
class NotificationAreaTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& icon : winapi::GetTrayIcons()) {
            // Flags of 0 are enough here, because a delete is looked up by window and id.
            NOTIFYICONDATAW data = MakeRecord(icon.window, icon.id, 0);
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
    }
    RecordingWindow m_Window;
};

TEST_F(NotificationAreaTest, AddModifyDeleteKeepTheNamedMembersOnly) {
    HICON first = LoadIconW(reinterpret_cast<HINSTANCE>(0x1000), MAKEINTRESOURCEW(104));
    HICON second = LoadIconW(reinterpret_cast<HINSTANCE>(0x1000), MAKEINTRESOURCEW(105));
    ASSERT_NE(first, nullptr);

    // All four flags are named so that every member set below is stored and can be checked.
    NOTIFYICONDATAW data = MakeRecord(m_Window.Handle(), 100, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
    data.hIcon = first;
    wcscpy(data.szTip, L"Tolvane");
    wcscpy(data.szInfoTitle, L"title");
    wcscpy(data.szInfo, L"balloon");
    data.dwInfoFlags = NIIF_INFO;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));

    // GetTrayIcons gives a copy of the area's state, so it is taken again after the modify and
    // after the delete.
    auto icons = winapi::GetTrayIcons();
    const auto* icon = Find(icons, m_Window.Handle(), 100);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->callbackMessage, kCallback);
    EXPECT_EQ(icon->icon, first);
    EXPECT_EQ(icon->tip, L"Tolvane");
    EXPECT_EQ(icon->infoTitle, L"title");
    EXPECT_EQ(icon->info, L"balloon");
    EXPECT_EQ(icon->infoFlags, static_cast<DWORD>(NIIF_INFO));

    // A modify naming only the icon leaves the tip as it was, whatever the record's tip holds now.
    NOTIFYICONDATAW modify = MakeRecord(m_Window.Handle(), 100, NIF_ICON);
    modify.hIcon = second;
    wcscpy(modify.szTip, L"ignored");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &modify));
    icons = winapi::GetTrayIcons();
    icon = Find(icons, m_Window.Handle(), 100);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->icon, second);
    EXPECT_EQ(icon->tip, L"Tolvane");

    NOTIFYICONDATAW remove = MakeRecord(m_Window.Handle(), 100, NIF_ICON);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &remove));
    EXPECT_EQ(Find(winapi::GetTrayIcons(), m_Window.Handle(), 100), nullptr);
}

// Each case expects the call to fail and GetLastError to give the code that says why.
TEST_F(NotificationAreaTest, RefusedOperationsSayWhy) {
    struct Case {
        const char* what;
        DWORD operation;
        bool wrongSize;
        bool missingWindow;
        bool addFirst;
        DWORD error;
    };
    const Case cases[] = {
        {"wrong record size", NIM_ADD, true, false, false, ERROR_INVALID_PARAMETER},
        {"unknown operation", 7, false, false, false, ERROR_INVALID_PARAMETER},
        {"window that does not exist", NIM_ADD, false, true, false, ERROR_INVALID_WINDOW_HANDLE},
        {"second add of the same icon", NIM_ADD, false, false, true, ERROR_ALREADY_EXISTS},
        {"modify of a missing icon", NIM_MODIFY, false, false, false, ERROR_FILE_NOT_FOUND},
        {"delete of a missing icon", NIM_DELETE, false, false, false, ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Empties the area before each case, so "missing" really means missing and only the
        // addFirst case has an icon already.
        TearDown();
        NOTIFYICONDATAW data = MakeRecord(m_Window.Handle(), 7, NIF_MESSAGE);
        if (c.addFirst) {
            ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
        }
        if (c.wrongSize) {
            // Any cbSize other than sizeof(data) is refused as an invalid parameter.
            data.cbSize = 956;
        }
        if (c.missingWindow) {
            data.hWnd = reinterpret_cast<HWND>(0x7fff0001);
        }
        // Clearing the code first proves that the failing call itself set the error that is
        // checked next.
        SetLastError(0);
        EXPECT_FALSE(Shell_NotifyIconW(c.operation, &data));
        EXPECT_EQ(GetLastError(), c.error);
    }
}

// Checks two limits on the tip: an unterminated tip is cut at the array's end, and a NUL inside it
// ends the stored text.
TEST_F(NotificationAreaTest, TipIsCutAtItsArrayAndAtItsFirstNul) {
    NOTIFYICONDATAW data = MakeRecord(m_Window.Handle(), 1, NIF_TIP);
    // 128 characters and no NUL: the text must stop at the array's end.
    wmemset(data.szTip, L'x', 128);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    auto icons = winapi::GetTrayIcons();
    ASSERT_NE(Find(icons, m_Window.Handle(), 1), nullptr);
    EXPECT_EQ(Find(icons, m_Window.Handle(), 1)->tip.size(), 128u);

    // A NUL at index 3 leaves "xxx", although the characters after it are still 'x'.
    data.szTip[3] = L'\0';
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &data));
    icons = winapi::GetTrayIcons();
    EXPECT_EQ(Find(icons, m_Window.Handle(), 1)->tip, L"xxx");
}

// Adds two icons on one window, but only icon 100 asks for a callback message.
TEST_F(NotificationAreaTest, SimulatedMouseMessagePostsTheCallbackToTheIconsWindow) {
    NOTIFYICONDATAW data = MakeRecord(m_Window.Handle(), 100, NIF_MESSAGE);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
    NOTIFYICONDATAW silent = MakeRecord(m_Window.Handle(), 101, NIF_TIP);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &silent));

    EXPECT_TRUE(winapi::SimulateTrayMouse(m_Window.Handle(), 100, WM_RBUTTONUP));
    EXPECT_FALSE(winapi::SimulateTrayMouse(m_Window.Handle(), 101, WM_RBUTTONUP));  // no callback
    EXPECT_FALSE(winapi::SimulateTrayMouse(m_Window.Handle(), 102, WM_RBUTTONUP));  // no icon

    // The callback is posted, not sent, so the test waits for it. After the flush, a count of
    // exactly one shows that the two refused calls posted nothing.
    ASSERT_TRUE(m_Window.AwaitCount(1));
    ASSERT_TRUE(m_Window.Flush());
    const auto messages = m_Window.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, kCallback);
    // wParam carries the icon's id and lParam the mouse message, which is how the program's
    // handlers tell a right click from a double click.
    EXPECT_EQ(messages[0].wParam, 100u);
    EXPECT_EQ(messages[0].lParam, WM_RBUTTONUP);
}

// Icon handles are keyed by module and id: the same pair gives back the same handle, and a change
// in either gives another.
TEST(IconResourceTest, HandlesNameModuleAndIdAndAreShared) {
    const auto module = reinterpret_cast<HINSTANCE>(0x2000);
    HICON icon = LoadIconW(module, MAKEINTRESOURCEW(104));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(104)), icon);
    EXPECT_NE(LoadIconW(module, MAKEINTRESOURCEW(134)), icon);
    EXPECT_NE(LoadIconW(reinterpret_cast<HINSTANCE>(0x3000), MAKEINTRESOURCEW(104)), icon);

    const auto described = winapi::DescribeIcon(icon);
    ASSERT_TRUE(described.has_value());
    EXPECT_EQ(described->module, module);
    EXPECT_EQ(described->id, 104);
    // Destroying a shared handle succeeds, but the handle keeps describing its icon afterwards.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_EQ(winapi::DescribeIcon(icon)->id, 104);  // shared: still valid

    // Asking for a size through LoadImageW gives a handle whose description carries that width.
    auto image = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(104), IMAGE_ICON, 16, 16, 0));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(winapi::DescribeIcon(image)->width, 16);
    // A handle that no load returned has no description.
    EXPECT_FALSE(winapi::DescribeIcon(reinterpret_cast<HICON>(0x1234)).has_value());
}

// Each refused load returns null and sets an error that tells a missing name from a wrong type.
TEST(IconResourceTest, RefusedLoads) {
    struct Case {
        const char* what;
        HINSTANCE module;
        LPCWSTR name;
        UINT type;
        UINT options;
        DWORD error;
    };
    const auto module = reinterpret_cast<HINSTANCE>(0x2000);
    const Case cases[] = {
        {"null module, not a system icon", nullptr, MAKEINTRESOURCEW(104), IMAGE_ICON, 0,
         ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a name that is not an id", module, L"APPICON", IMAGE_ICON, 0, ERROR_RESOURCE_NAME_NOT_FOUND},
        {"a bitmap", module, MAKEINTRESOURCEW(104), IMAGE_BITMAP, 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"from a file", module, MAKEINTRESOURCEW(104), IMAGE_ICON, LR_LOADFROMFILE,
         ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(LoadImageW(c.module, c.name, c.type, 0, 0, c.options), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A null module is accepted for a system icon such as IDI_APPLICATION, unlike the numbered id
    // in the first case.
    EXPECT_NE(LoadIconW(nullptr, IDI_APPLICATION), nullptr);
}

}  // namespace
