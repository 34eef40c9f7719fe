// System-wide hot keys: registration, conflicts, pressing them, and their end with the window.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/winapi/HotKeys.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace {

// Keeps the three WM_HOTKEY fields the tests check. window is the window the message was posted
// to, or null for a hot key registered without one. id is the number given at registration. lParam
// holds the pressed modifiers in its low word and the key in its high word.
struct HotKeyMessage {
    HWND window;
    WPARAM id;
    LPARAM lParam;
};

// The WM_HOTKEY messages waiting in the calling thread's queue.
std::vector<HotKeyMessage> TakeHotKeys() {
    // The message queue belongs to one thread, so only hot keys posted to the calling thread are
    // seen. The WM_HOTKEY filter leaves other messages queued, and an empty queue gives an empty
    // vector.
    std::vector<HotKeyMessage> taken;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, WM_HOTKEY, WM_HOTKEY, PM_REMOVE)) {
        taken.push_back({msg.hwnd, msg.wParam, msg.lParam});
    }
    return taken;
}

class HotKeysTest : public ::testing::Test {
protected:
    // Registers the window class once for the whole suite; DefWindowProcW gives the windows no
    // behaviour of their own.
    static void SetUpTestSuite() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"HotKeyTestWindow";
        RegisterClassW(&windowClass);
    }
    // Windows are destroyed first, then any hot key ListHotKeys still reports is unregistered,
    // thread hot keys with a null window included. Last, the queue is drained so that no WM_HOTKEY
    // from one test reaches the next.
    void TearDown() override {
        for (HWND window : windows) {
            DestroyWindow(window);
        }
        for (const winapi::HotKey& key : winapi::ListHotKeys()) {
            UnregisterHotKey(key.window, key.id);
        }
        TakeHotKeys();
    }
    // The window belongs to the calling thread, which the other-thread case relies on. It is
    // recorded so that TearDown destroys it even when an assertion ends the test early.
    HWND Make() {
        HWND window = CreateWindowExW(0, L"HotKeyTestWindow", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
        windows.push_back(window);
        return window;
    }
    std::vector<HWND> windows;
};

TEST_F(HotKeysTest, PressedCombinationPostsHotKeyToItsWindow) {
    HWND window = Make();
    ASSERT_TRUE(RegisterHotKey(window, 1524, MOD_CONTROL | MOD_ALT | MOD_NOREPEAT, 'A'));
    // Modifiers must match the registration exactly, and Ctrl alone is not Ctrl+Alt, so the press
    // reaches no one and nothing is queued.
    EXPECT_FALSE(winapi::PressHotKey(MOD_CONTROL, 'A'));
    EXPECT_TRUE(TakeHotKeys().empty());
    ASSERT_TRUE(winapi::PressHotKey(MOD_ALT | MOD_CONTROL, 'A'));
    const std::vector<HotKeyMessage> got = TakeHotKeys();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, window);
    EXPECT_EQ(got[0].id, 1524u);
    // The low word carries only the pressed modifiers; the MOD_NOREPEAT given at registration does
    // not appear in it.
    EXPECT_EQ(got[0].lParam, MAKELONG(MOD_ALT | MOD_CONTROL, 'A'));
}

TEST_F(HotKeysTest, RegistrationsAreRefusedAsWindowsRefusesThem) {
    HWND first = Make();
    HWND second = Make();
    ASSERT_TRUE(RegisterHotKey(first, 1, MOD_SHIFT, VK_F5));
    struct Case {
        const char* what;
        HWND window;
        UINT modifiers;
        UINT key;
        DWORD error;
    };
    HWND gone = Make();
    DestroyWindow(gone);
    // MOD_NOREPEAT does not make a combination distinct, so both attempts on the second window
    // collide with the first window's Shift+F5.
    const Case cases[] = {
        {"the same combination", second, MOD_SHIFT, VK_F5, ERROR_HOTKEY_ALREADY_REGISTERED},
        {"the same combination without repeat", second, MOD_SHIFT | MOD_NOREPEAT, VK_F5,
         ERROR_HOTKEY_ALREADY_REGISTERED},
        {"a window that is gone", gone, MOD_ALT, 'Q', ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the last error so that a value left by an earlier case cannot pass the check.
        SetLastError(0);
        EXPECT_FALSE(RegisterHotKey(c.window, 2, c.modifiers, c.key));
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Another thread's window is not this thread's to register.
    auto other = std::async(std::launch::async, [first] {
                     // The last error is kept per thread, so it is read inside the lambda and
                     // carried back with the result.
                     const BOOL done = RegisterHotKey(first, 3, MOD_ALT, 'W');
                     return std::make_pair(done, GetLastError());
                 }).get();
    EXPECT_FALSE(other.first);
    EXPECT_EQ(other.second, static_cast<DWORD>(ERROR_WINDOW_OF_OTHER_THREAD));
    // None of the refused attempts added an entry, so only the first window's Shift+F5 is listed.
    EXPECT_EQ(winapi::ListHotKeys().size(), 1u);
}

TEST_F(HotKeysTest, UnregisteringAndTheWindowsEndFreeTheCombination) {
    HWND window = Make();
    ASSERT_TRUE(RegisterHotKey(window, 1524, MOD_CONTROL | MOD_ALT, 'A'));
    // As the settings window does after a change: the old one away, the new one in.
    ASSERT_TRUE(UnregisterHotKey(window, 1524));
    // A second unregister of the same id fails, and the error says nothing is registered under it.
    EXPECT_FALSE(UnregisterHotKey(window, 1524));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_NOT_REGISTERED));
    EXPECT_FALSE(winapi::PressHotKey(MOD_CONTROL | MOD_ALT, 'A'));
    // The freed id takes a new combination on the same window.
    ASSERT_TRUE(RegisterHotKey(window, 1524, MOD_CONTROL | MOD_SHIFT, 'S'));

    // Destroying the window drops its registration, so pressing the combination reaches no one and
    // another window may claim it under a different id.
    DestroyWindow(window);
    EXPECT_FALSE(winapi::PressHotKey(MOD_CONTROL | MOD_SHIFT, 'S'));
    HWND next = Make();
    EXPECT_TRUE(RegisterHotKey(next, 7, MOD_CONTROL | MOD_SHIFT, 'S'));
}

TEST_F(HotKeysTest, ThreadHotKeyArrivesInTheRegisteringThreadsQueue) {
    // A null window ties the hot key to the calling thread, and its message arrives with a null
    // hwnd.
    ASSERT_TRUE(RegisterHotKey(nullptr, 9, MOD_WIN, 'E'));
    // Pressed from elsewhere, as the automation's thread does.
    std::thread([] { EXPECT_TRUE(winapi::PressHotKey(MOD_WIN, 'E')); }).join();
    // The join has returned, so the press from the other thread is already queued here.
    const std::vector<HotKeyMessage> got = TakeHotKeys();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, nullptr);
    EXPECT_EQ(got[0].id, 9u);
    EXPECT_TRUE(UnregisterHotKey(nullptr, 9));
}

}  // namespace
