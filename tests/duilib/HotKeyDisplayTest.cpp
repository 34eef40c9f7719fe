// System-wide hot keys on a desktop (an Xvfb server the test starts): a combination registered by a window
// of the thread that shows the windows is pressed by a person anywhere on the desktop, whatever the state of
// the lock keys and whichever program has the keyboard; one that another program holds cannot be registered;
// unregistering it, or the window's end, gives it back to the desktop.
#include <chrono>
#include <string>
#include <vector>

#include "platform/winapi/HotKeys.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/support/XvfbServer.h"

// Last: its macros (None, Status...) would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace DuiLib;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

constexpr char kSkin[] = R"(<Window size="240,120"><VerticalLayout bkcolor="#FF232323"/></Window>)";
constexpr int kScreenShotId = 1524;

struct HotKeyMessage {
    WPARAM id;
    LPARAM lParam;
};

// Another program on the desktop: its own X connection, which can hold keys and have the keyboard.
class OtherProgram {
public:
    explicit OtherProgram(const std::string& display) : m_x(XOpenDisplay(display.c_str())) {}
    ~OtherProgram() {
        if (m_x) {
            XCloseDisplay(m_x);
        }
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool Connected() const { return m_x != nullptr; }

    // Whether this program could grab the key with exactly those X modifiers on the root window.
    bool Grab(KeySym keysym, unsigned modifiers) {
        s_failed = false;
        XErrorHandler previous = XSetErrorHandler(OnError);
        XGrabKey(m_x, XKeysymToKeycode(m_x, keysym), modifiers, DefaultRootWindow(m_x), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(m_x, False);
        XSetErrorHandler(previous);
        return !s_failed;
    }
    void Ungrab(KeySym keysym, unsigned modifiers) {
        XUngrabKey(m_x, XKeysymToKeycode(m_x, keysym), modifiers, DefaultRootWindow(m_x));
        XSync(m_x, False);
    }

    // A window of this program, shown, with the keyboard.
    void TakeKeyboard() {
        const Window window = XCreateSimpleWindow(m_x, DefaultRootWindow(m_x), 600, 400, 200, 100, 0, 0, 0);
        XMapRaised(m_x, window);
        XSync(m_x, False);
        XSetInputFocus(m_x, window, RevertToParent, CurrentTime);
        XSync(m_x, False);
    }

private:
    static int OnError(::Display*, XErrorEvent*) {
        s_failed = true;
        return 0;
    }

    static inline bool s_failed = false;
    ::Display* m_x;
};

class HotKeyDisplayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_xvfb = new testsupport::XvfbServer("1280x800");
        ::setenv("DISPLAY", s_xvfb->Display().c_str(), 1);
        ::unsetenv("VESK_HEADLESS");
    }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }

    void SetUp() override {
        ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
        skin.Write("SkinXml/Test/HotKey.xml", kSkin);
        window = new RecordingWindow(L"SkinXml/Test/HotKey.xml");
        window->deleteOnFinal = true;
        window->onMessage = [this](UINT message, WPARAM wParam, LPARAM lParam, BOOL&) -> LRESULT {
            if (message == WM_HOTKEY) {
                hotKeys.push_back({wParam, lParam});
            }
            return 0;
        };
        ASSERT_NE(window->Create(nullptr, L"Hot keys", WS_POPUP | WS_VISIBLE, 0), nullptr);
        handle = window->GetHWND();
    }
    void TearDown() override {
        if (IsWindow(handle)) {
            DestroyWindow(handle);
        }
        for (const winapi::HotKey& key : winapi::ListHotKeys()) {
            UnregisterHotKey(key.window, key.id);
        }
    }

    // Runs this thread's message loop (which serves the desktop) until `done` holds, looking every tenth of a
    // second, for up to thirty seconds.
    template <typename Condition>
    bool LoopUntil(Condition done) {
        const UINT_PTR timer = SetTimer(nullptr, 0, 100, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        bool met = done();
        MSG msg;
        while (!met && std::chrono::steady_clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
                met = done();
            } else if (!CPaintManagerUI::TranslateMessage(&msg)) {
                DispatchMessageW(&msg);
            }
        }
        KillTimer(nullptr, timer);
        return met;
    }

    // Presses keys on the desktop ("ctrl+alt+a", "Caps_Lock") one after another, as a person does.
    bool Keys(std::vector<std::string> keys) {
        keys.insert(keys.begin(), {"xdotool", "key", "--delay", "30"});
        return xvfb.Run(keys);
    }

    // Presses the combination and waits until the window has seen one more WM_HOTKEY; false when none came.
    bool PressAndSee(const std::string& combination) {
        const size_t before = hotKeys.size();
        return Keys({combination}) && LoopUntil([&] { return hotKeys.size() > before; });
    }

    static testsupport::XvfbServer* s_xvfb;
    const testsupport::XvfbServer& xvfb = *s_xvfb;
    SkinFolder skin;
    RecordingWindow* window = nullptr;
    HWND handle = nullptr;
    std::vector<HotKeyMessage> hotKeys;
};

testsupport::XvfbServer* HotKeyDisplayTest::s_xvfb = nullptr;

TEST_F(HotKeyDisplayTest, APersonsPressAnywhereOnTheDesktopReachesTheWindowWhateverTheLockKeys) {
    ASSERT_TRUE(RegisterHotKey(handle, kScreenShotId, MOD_CONTROL | MOD_ALT, 'A'));
    ASSERT_EQ(winapi::ListHotKeys().size(), 1u);
    EXPECT_TRUE(winapi::ListHotKeys()[0].onDesktop);

    struct Case {
        const char* what;
        const char* lockKey;  // toggled on before the press and off after it; null: none
    };
    const Case cases[] = {
        {"no lock key", nullptr},
        {"Caps Lock on", "Caps_Lock"},
        {"Num Lock on", "Num_Lock"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.lockKey) {
            ASSERT_TRUE(Keys({c.lockKey}));
        }
        ASSERT_TRUE(PressAndSee("ctrl+alt+a")) << "no WM_HOTKEY";
        EXPECT_EQ(hotKeys.back().id, static_cast<WPARAM>(kScreenShotId));
        EXPECT_EQ(hotKeys.back().lParam, MAKELONG(MOD_ALT | MOD_CONTROL, 'A'));
        if (c.lockKey) {
            ASSERT_TRUE(Keys({c.lockKey}));
        }
    }

    // The window had the keyboard when the modifiers went down, and the desktop's grab when they went up
    // (xdotool lets them go before the A): the process's key state saw them go all the same.
    ASSERT_TRUE(LoopUntil([&] {
        return xvfb.Run(
            {"xdotool", "search", "--onlyvisible", "--name", "^Hot keys$", "windowfocus", "--sync"});
    }));
    const auto held = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    ASSERT_TRUE(xvfb.Run({"xdotool", "keydown", "ctrl"}));
    ASSERT_TRUE(LoopUntil([&] { return held(VK_CONTROL); })) << "the window does not have the keyboard";
    ASSERT_TRUE(xvfb.Run({"xdotool", "keyup", "ctrl"}));
    ASSERT_TRUE(LoopUntil([&] { return !held(VK_CONTROL); }));
    ASSERT_TRUE(PressAndSee("ctrl+alt+a"));
    EXPECT_TRUE(LoopUntil([&] { return !held(VK_CONTROL) && !held(VK_MENU); }))
        << "Ctrl or Alt still held after the hot key";

    // Another program has the keyboard: the press is still the hot key's.
    OtherProgram other(xvfb.Display());
    ASSERT_TRUE(other.Connected());
    other.TakeKeyboard();
    ASSERT_TRUE(PressAndSee("ctrl+alt+a")) << "no WM_HOTKEY while another program has the keyboard";
    // One press is one WM_HOTKEY, and the key alone or with other modifiers is none: the desktop's keys
    // arrive in order, so everything pressed before a marker hot key has arrived with it.
    constexpr int kMarkerId = 2;
    ASSERT_TRUE(RegisterHotKey(handle, kMarkerId, MOD_CONTROL | MOD_ALT, 'B'));
    const size_t seen = hotKeys.size();
    ASSERT_TRUE(Keys({"a", "ctrl+a", "ctrl+shift+alt+a", "ctrl+alt+a", "ctrl+alt+b"}));
    ASSERT_TRUE(LoopUntil([&] { return !hotKeys.empty() && hotKeys.back().id == kMarkerId; }));
    ASSERT_EQ(hotKeys.size(), seen + 2);
    EXPECT_EQ(hotKeys[seen].id, static_cast<WPARAM>(kScreenShotId));
}

TEST_F(HotKeyDisplayTest, ACombinationAnotherProgramHoldsIsRefusedUntilItLetsGo) {
    OtherProgram other(xvfb.Display());
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(other.Grab(XK_F9, ControlMask | ShiftMask));

    SetLastError(0);
    EXPECT_FALSE(RegisterHotKey(handle, 7, MOD_CONTROL | MOD_SHIFT, VK_F9));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
    EXPECT_TRUE(winapi::ListHotKeys().empty());
    // What the refused registration may have taken on the way went back: the lock states stay free.
    EXPECT_TRUE(other.Grab(XK_F9, ControlMask | ShiftMask | LockMask));
    other.Ungrab(XK_F9, ControlMask | ShiftMask | LockMask);

    other.Ungrab(XK_F9, ControlMask | ShiftMask);
    ASSERT_TRUE(RegisterHotKey(handle, 7, MOD_CONTROL | MOD_SHIFT, VK_F9));
    ASSERT_TRUE(PressAndSee("ctrl+shift+F9"));
    EXPECT_EQ(hotKeys.back().id, 7u);
    // Now the other program is the one refused.
    EXPECT_FALSE(other.Grab(XK_F9, ControlMask | ShiftMask));
}

TEST_F(HotKeyDisplayTest, UnregisteringAndTheWindowsEndGiveTheCombinationBackToTheDesktop) {
    OtherProgram other(xvfb.Display());
    ASSERT_TRUE(other.Connected());
    ASSERT_TRUE(RegisterHotKey(handle, kScreenShotId, MOD_CONTROL | MOD_ALT, 'A'));
    ASSERT_FALSE(other.Grab(XK_a, ControlMask | Mod1Mask));
    // As the settings window does after a change: the old one away, the new one in.
    ASSERT_TRUE(UnregisterHotKey(handle, kScreenShotId));
    EXPECT_TRUE(other.Grab(XK_a, ControlMask | Mod1Mask));
    other.Ungrab(XK_a, ControlMask | Mod1Mask);
    ASSERT_TRUE(RegisterHotKey(handle, kScreenShotId, MOD_CONTROL | MOD_SHIFT, 'S'));
    ASSERT_TRUE(PressAndSee("ctrl+shift+s"));

    DestroyWindow(handle);
    EXPECT_TRUE(winapi::ListHotKeys().empty());
    EXPECT_TRUE(LoopUntil([&] {
        const bool free = other.Grab(XK_s, ControlMask | ShiftMask);
        if (free) {
            other.Ungrab(XK_s, ControlMask | ShiftMask);
        }
        return free;
    })) << "the window's end kept the combination on the desktop";
}

}  // namespace
