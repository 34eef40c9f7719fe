// The in-process automation: listing windows, dumping what a person sees, naming controls, keys and
// typing through the window's message path, and calls from another thread.
#include <future>
#include <thread>

#include "platform/duilib/Automation.h"
#include "tests/duilib/DuiTestSupport.h"

using namespace DuiLib;
using duitest::Pump;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

// Bounds how long the WindowThread constructor waits for its thread to report the created window
// before it records a failure.
constexpr auto kLimit = std::chrono::seconds(30);

// Three buttons share the name "twin": the first is hidden and the third disabled, so only the
// second is both visible and usable. The tab layout selects page 1, which leaves "hiddenpage"
// (page 0) out of view. The tests below rely on these attributes.
const char kPanelSkin[] = R"(<Window size="300,300">
  <VerticalLayout name="root">
    <HorizontalLayout name="bar" height="30">
      <Label name="title" text="Title" tooltip="tip"/>
      <Button name="closebtn" width="30"/>
    </HorizontalLayout>
    <Edit name="user" height="30" text="alice"/>
    <Edit name="pass" height="30" password="true" text="secret"/>
    <Progress name="progress" height="10" max="100" value="40"/>
    <Combo name="combo" height="30"><ListLabelElement text="One"/><ListLabelElement text="Two" selected="true"/></Combo>
    <Button name="twin" height="20" text="first twin" visible="false"/>
    <Button name="twin" height="20" text="second twin"/>
    <Button name="twin" height="20" text="third twin" enabled="false"/>
    <Option name="opt" height="20" selected="true"/>
    <TabLayout name="tabs" height="40" selectedid="1">
      <Label name="hiddenpage" text="not shown"/>
      <VerticalLayout name="shownpage"><Label name="deep" text="deep"/></VerticalLayout>
    </TabLayout>
  </VerticalLayout>
</Window>)";

class AutomationTest : public ::testing::Test {
protected:
    // Each test gets its own SkinFolder. The skin is written there before any RecordingWindow
    // loads it by this relative path.
    void SetUp() override { skin.Write("SkinXml/Test/Panel.xml", kPanelSkin); }
    SkinFolder skin;
};

// Returns the nth entry, counting from 1, whose name matches exactly, with case; it returns
// nullptr when there are fewer. For example, Entry(entries, L"twin", 2) on a dump of the panel
// passes the "second twin" (nth 2→1) and returns the "third twin" (1→0), because the hidden first
// twin is not in the dump. An nth of 0 never reaches zero, so it returns nullptr.
const Automation::ControlEntry* Entry(const std::vector<Automation::ControlEntry>& entries,
                                      const std::wstring& name, int nth = 1) {
    for (const Automation::ControlEntry& entry : entries) {
        if (entry.name == name && --nth == 0) {
            return &entry;
        }
    }
    return nullptr;
}

TEST_F(AutomationTest, DumpListsWhatAPersonSeesInLayoutOrder) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(window.Create(nullptr, L"Panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    std::vector<Automation::ControlEntry> entries;
    ASSERT_TRUE(Automation::DumpWindow(window.GetHWND(), &entries));

    std::vector<std::wstring> names;
    std::vector<int> depths;
    for (const Automation::ControlEntry& entry : entries) {
        names.push_back(entry.name);
        depths.push_back(entry.depth);
    }
    // The hidden twin, the unselected page and the combo's closed list are not seen.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"root", L"bar", L"title", L"closebtn", L"user", L"pass",
                                                L"progress", L"combo", L"twin", L"twin", L"opt", L"tabs",
                                                L"shownpage", L"deep"}));
    // Depth counts steps below the root. Bar's children and the tab's shown page are at 2, and the
    // label inside that page is at 3.
    EXPECT_EQ(depths, (std::vector<int>{0, 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 2, 3}));

    EXPECT_EQ(Entry(entries, L"title")->kind, L"Label");
    EXPECT_EQ(Entry(entries, L"title")->tooltip, L"tip");
    EXPECT_EQ(Entry(entries, L"user")->text, L"alice");
    // A password is never shown.
    EXPECT_EQ(Entry(entries, L"pass")->text, L"******");
    EXPECT_EQ(Entry(entries, L"pass")->value, L"******");
    // A progress value reads as "value/max", here 40 of max 100.
    EXPECT_EQ(Entry(entries, L"progress")->value, L"40/100");
    EXPECT_EQ(Entry(entries, L"combo")->value, L"Two");
    EXPECT_EQ(Entry(entries, L"combo")->selected, 1);
    EXPECT_EQ(Entry(entries, L"opt")->selected, 1);
    EXPECT_EQ(Entry(entries, L"tabs")->selected, 1);
    // selected is -1 for a control without a selection. Otherwise it holds the combo's chosen
    // index ("Two" is index 1), 1 for a selected option, or the tab layout's selectedid.
    EXPECT_EQ(Entry(entries, L"title")->selected, -1);
    // The nth count skips the hidden first twin, so the first listed twin is the second one in the
    // skin.
    EXPECT_EQ(Entry(entries, L"twin", 1)->text, L"second twin");
    EXPECT_FALSE(Entry(entries, L"twin", 2)->enabled);
    // The bar spans the window's full 300 width and the 30 height the skin gives it.
    const RECT bar = Entry(entries, L"bar")->rect;
    EXPECT_EQ(bar.bottom - bar.top, 30);
    EXPECT_EQ(bar.right - bar.left, 300);

    // Clicking an edit must move the focus there; the next dump shows it on "user" and not on
    // "pass".
    ASSERT_TRUE(Automation::Click(window.GetHWND(), L"user"));
    ASSERT_TRUE(Automation::DumpWindow(window.GetHWND(), &entries));
    EXPECT_TRUE(Entry(entries, L"user")->focused);
    EXPECT_FALSE(Entry(entries, L"pass")->focused);
    // After the window is destroyed, DumpWindow must return false for its stale handle.
    DestroyWindow(window.GetHWND());
    std::vector<Automation::ControlEntry> none;
    EXPECT_FALSE(Automation::DumpWindow(window.GetHWND(), &none));
}

TEST_F(AutomationTest, NamesSelectTheNthVisibleControl) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    ASSERT_NE(window.Create(nullptr, L"Panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    struct Case {
        const wchar_t* name;
        bool clicks;
        const wchar_t* clickedText;
    };
    // Only visible controls are counted for "#n". That makes twin#1 the second twin and twin#2 the
    // disabled third, which refuses the click. twin#3 and twin#0 name no control.
    const Case cases[] = {
        {L"twin", true, L"second twin"},                                 // the first is hidden
        {L"twin#1", true, L"second twin"}, {L"twin#2", false, nullptr},  // disabled
        {L"twin#3", false, nullptr},                                     // there is none
        {L"twin#0", false, nullptr},       {L"deep", true, L"deep"},    {L"hiddenpage", false, nullptr},
        {L"TWIN#1", true, L"second twin"},  // names are compared without case
    };
    for (const Case& c : cases) {
        std::wstring clicked;
        // The handler is replaced on each pass, and `clicked` is a fresh local each time, so a
        // stale click from an earlier case cannot satisfy this one.
        window.onNotify = [&clicked](TNotifyUI& msg) {
            if (msg.sType == L"click") {
                clicked = msg.pSender->GetText().Str();
            }
        };
        EXPECT_EQ(Automation::Click(window.GetHWND(), c.name), c.clicks)
            << std::string(c.name, c.name + wcslen(c.name));
        // For "deep" only the return value is checked, not the text of a click notice. Failing
        // cases have no clickedText and compare nothing.
        if (c.clickedText && std::wstring(c.name) != L"deep") {
            EXPECT_EQ(clicked, c.clickedText);
        }
    }
    // A hidden window cannot be used.
    ShowWindow(window.GetHWND(), SW_HIDE);
    EXPECT_FALSE(Automation::Click(window.GetHWND(), L"twin"));
    DestroyWindow(window.GetHWND());
}

// A key message as the window's filters saw it, with the modifiers held then.
struct Key {
    UINT message;
    WPARAM key;
    bool ctrlDown;
    bool altDown;
    // Lets EXPECT_EQ compare whole recorded sequences against the expected ones.
    bool operator==(const Key& other) const {
        return message == other.message && key == other.key && ctrlDown == other.ctrlDown &&
               altDown == other.altDown;
    }
};

// Records the key messages reaching a window's filters.
class KeyFilter : public IMessageFilterUI {
public:
    // The vector is borrowed, not owned. It must outlive the filter's registration with the
    // manager.
    explicit KeyFilter(std::vector<Key>* seen) : m_seen(seen) {}
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM, bool&) override {
        // The key range also covers the character messages. Because the expected lists hold only
        // key downs and ups, they also assert that no character message passed the filters for
        // these presses.
        if (message >= WM_KEYFIRST && message <= WM_KEYLAST) {
            // GetKeyState is read while the filter runs, so it shows the modifier state at the
            // moment of this message. A negative value means the key is down.
            m_seen->push_back(Key{message, wParam, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_MENU) < 0});
        }
        // handled is left untouched, so the message goes on to the control.
        return 0;
    }

private:
    std::vector<Key>* m_seen;
};

TEST_F(AutomationTest, KeysGoThroughTheFiltersWithTheirModifiers) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    std::vector<Key> seen;
    KeyFilter filter(&seen);
    ASSERT_NE(window.Create(nullptr, L"Panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    // The filter is added after Create, so creation messages are not recorded.
    window.Manager().AddPreMessageFilter(&filter);

    struct Case {
        const wchar_t* key;
        std::vector<Key> expected;
    };
    // Modifiers go down in the order written and come up in reverse. Each message shows the state
    // including its own key, so Ctrl's down already reads ctrlDown and its up reads false. Alt
    // without Ctrl gives the WM_SYS* messages; with Ctrl held, Alt+A gives plain WM_KEY* messages.
    // "f11" shows that key names are accepted in lower case.
    const Case cases[] = {
        {L"Return", {{WM_KEYDOWN, VK_RETURN, false, false}, {WM_KEYUP, VK_RETURN, false, false}}},
        {L"Ctrl+Alt+A",
         {{WM_KEYDOWN, VK_CONTROL, true, false},
          {WM_KEYDOWN, VK_MENU, true, true},
          {WM_KEYDOWN, 'A', true, true},
          {WM_KEYUP, 'A', true, true},
          {WM_KEYUP, VK_MENU, true, false},
          {WM_KEYUP, VK_CONTROL, false, false}}},
        {L"Alt+Tab",
         {{WM_SYSKEYDOWN, VK_MENU, false, true},
          {WM_SYSKEYDOWN, VK_TAB, false, true},
          {WM_SYSKEYUP, VK_TAB, false, true},
          {WM_SYSKEYUP, VK_MENU, false, false}}},
        {L"f11", {{WM_KEYDOWN, VK_F11, false, false}, {WM_KEYUP, VK_F11, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + wcslen(c.key)));
        seen.clear();
        ASSERT_TRUE(Automation::PressKey(window.GetHWND(), L"user", c.key));
        ASSERT_EQ(seen.size(), c.expected.size());
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].message, c.expected[i].message) << i;
            EXPECT_EQ(seen[i].key, c.expected[i].key) << i;
            EXPECT_EQ(seen[i].ctrlDown, c.expected[i].ctrlDown) << i;
            EXPECT_EQ(seen[i].altDown, c.expected[i].altDown) << i;
        }
        // No modifier may stay down after a combination, or it would leak into the next case.
        EXPECT_GE(GetKeyState(VK_CONTROL), 0);
        EXPECT_GE(GetKeyState(VK_MENU), 0);
    }
    // Key names come from outside: a name that names no key is refused, never an exception.
    for (const wchar_t* name :
         {L"Ctrl+NoSuchKey", L"", L"F99999999999", L"F0", L"F13", L"Alt+F99999999999999999999999", L"F-1"}) {
        // The names cover out-of-range function keys (F0, F13, F-1), digit strings too long for
        // any integer, an empty name, and an unknown key inside a combination.
        SCOPED_TRACE(testing::Message() << name);
        EXPECT_FALSE(Automation::PressKey(window.GetHWND(), L"user", name));
    }

    // A filter that handles a key keeps it from the control.
    class Swallow : public IMessageFilterUI {
    public:
        LRESULT MessageHandler(UINT message, WPARAM, LPARAM, bool& handled) override {
            // Only WM_CHAR is marked handled. The key downs still pass, so TypeText reports
            // success while the edit keeps "alice".
            handled = message == WM_CHAR;
            return 0;
        }
    } swallow;
    window.Manager().AddPreMessageFilter(&swallow);
    ASSERT_TRUE(Automation::TypeText(window.GetHWND(), L"user", L"xyz"));
    EXPECT_EQ(window.Find<CEditUI>(L"user")->GetText(), L"alice");
    window.Manager().RemovePreMessageFilter(&swallow);
    // With the swallowing filter gone, the same call appends to the existing text instead of
    // replacing it.
    ASSERT_TRUE(Automation::TypeText(window.GetHWND(), L"user", L"xyz"));
    EXPECT_EQ(window.Find<CEditUI>(L"user")->GetText(), L"alicexyz");
    window.Manager().RemovePreMessageFilter(&filter);
    DestroyWindow(window.GetHWND());
}

// Keys pressed one at a time, as fingers press them: each press and release is one message, the key state
// follows every step, and a held modifier stays held until its own release.
TEST_F(AutomationTest, KeysPressedOneAtATimeKeepTheirStateBetweenCalls) {
    RecordingWindow window(L"SkinXml/Test/Panel.xml");
    std::vector<Key> seen;
    KeyFilter filter(&seen);
    ASSERT_NE(window.Create(nullptr, L"Panel", WS_POPUP | WS_VISIBLE, 0), nullptr);
    window.Manager().AddPreMessageFilter(&filter);

    struct Step {
        bool down;
        const wchar_t* key;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        std::vector<Key> expected;
    };
    // Releasing Ctrl while Alt is still down comes as WM_SYSKEYUP with altDown true. Alt's own
    // release is still a system message, and A's release, after both modifiers, is a plain
    // WM_KEYUP.
    const Case cases[] = {
        {"Ctrl, then Alt, then A, let go in the same order",
         {{true, L"Ctrl"}, {true, L"Alt"}, {true, L"A"}, {false, L"Ctrl"}, {false, L"Alt"}, {false, L"A"}},
         {{WM_KEYDOWN, VK_CONTROL, true, false},
          {WM_KEYDOWN, VK_MENU, true, true},
          {WM_KEYDOWN, 'A', true, true},
          {WM_SYSKEYUP, VK_CONTROL, false, true},
          {WM_SYSKEYUP, VK_MENU, false, false},
          {WM_KEYUP, 'A', false, false}}},
        {"Alt held over two keys",
         {{true, L"Alt"}, {true, L"Tab"}, {false, L"Tab"}, {true, L"F4"}, {false, L"F4"}, {false, L"Alt"}},
         {{WM_SYSKEYDOWN, VK_MENU, false, true},
          {WM_SYSKEYDOWN, VK_TAB, false, true},
          {WM_SYSKEYUP, VK_TAB, false, true},
          {WM_SYSKEYDOWN, VK_F4, false, true},
          {WM_SYSKEYUP, VK_F4, false, true},
          {WM_SYSKEYUP, VK_MENU, false, false}}},
        {"a key alone",
         {{true, L"f11"}, {false, L"f11"}},
         {{WM_KEYDOWN, VK_F11, false, false}, {WM_KEYUP, VK_F11, false, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        for (const Step& step : c.steps) {
            // Each step is a separate call, so the held state must carry over from one call to the
            // next.
            ASSERT_TRUE(Automation::SendOneKey(window.GetHWND(), L"", step.key, step.down));
        }
        EXPECT_EQ(seen, c.expected);
        EXPECT_GE(GetKeyState(VK_CONTROL), 0);
        EXPECT_GE(GetKeyState(VK_MENU), 0);
    }
    // One key a call: a combination or a name that names no key is refused, and nothing is pressed.
    seen.clear();
    for (const wchar_t* name : {L"Ctrl+A", L"", L"NoSuchKey", L"F13"}) {
        SCOPED_TRACE(testing::Message() << name);
        EXPECT_FALSE(Automation::SendOneKey(window.GetHWND(), L"", name, true));
    }
    // A refused name must not deliver even a key down.
    EXPECT_TRUE(seen.empty());
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
    window.Manager().RemovePreMessageFilter(&filter);
    DestroyWindow(window.GetHWND());
}

// A window on a thread of its own, running the toolkit's message loop.
class WindowThread {
public:
    // `created` lives on the constructor's stack. handle.get() waits for the thread's set_value
    // even after a timed-out wait, so the constructor does not return before the thread has used
    // it.
    explicit WindowThread(const wchar_t* className) {
        std::promise<HWND> created;
        std::future<HWND> handle = created.get_future();
        m_thread = std::thread([this, className, &created] {
            // The window is built, used and destroyed on this thread. Every toolkit call from the
            // test thread must therefore be carried over to it.
            RecordingWindow window(L"SkinXml/Test/Panel.xml", className);
            // Notifications run on the window's thread while Clicks reads from the test thread, so
            // both sides take m_lock.
            window.onNotify = [this](TNotifyUI& msg) {
                if (msg.sType == L"click") {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_clicks.push_back(msg.pSender->GetName().Str());
                }
            };
            // handled stays FALSE so the window's own processing continues. PostQuitMessage on
            // WM_DESTROY ends MessageLoop, which lets the thread finish and join return.
            window.onMessage = [](UINT message, WPARAM, LPARAM, BOOL& handled) -> LRESULT {
                handled = FALSE;
                if (message == WM_DESTROY) {
                    PostQuitMessage(0);
                }
                return 0;
            };
            // The handle, or null on failure, is published before the loop starts. The thread does
            // not wait to learn whether anyone read it.
            created.set_value(window.Create(nullptr, L"Threaded", WS_POPUP | WS_VISIBLE, 0));
            CPaintManagerUI::MessageLoop();
        });
        EXPECT_EQ(handle.wait_for(kLimit), std::future_status::ready);
        m_window = handle.get();
    }
    ~WindowThread() {
        // The close is posted rather than sent, so the window's own thread handles it. join then
        // waits for WM_DESTROY to stop the loop.
        PostMessageW(m_window, WM_CLOSE, 0, 0);
        m_thread.join();
    }
    HWND Handle() const { return m_window; }
    // Returns a copy taken under the lock, so the caller can read it while clicks are still being
    // added.
    std::vector<std::wstring> Clicks() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_clicks;
    }

private:
    std::thread m_thread;
    HWND m_window = nullptr;
    std::mutex m_lock;
    std::vector<std::wstring> m_clicks;
};

TEST_F(AutomationTest, CallsFromAnotherThreadRunOnTheWindowsThread) {
    WindowThread first(L"DuiTestFirst");
    WindowThread second(L"DuiTestSecond");
    ASSERT_NE(first.Handle(), nullptr);
    ASSERT_NE(second.Handle(), nullptr);

    std::vector<HWND> order;
    // ListWindows must report the two windows in the order they were created and tell their
    // caption and whether each is modal.
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        if (entry.window == first.Handle() || entry.window == second.Handle()) {
            order.push_back(entry.window);
            EXPECT_EQ(entry.caption, L"Threaded");
            EXPECT_FALSE(entry.modal);
        }
    }
    EXPECT_EQ(order, (std::vector<HWND>{first.Handle(), second.Handle()}));

    // These calls come from the test thread. The click notice is recorded by the second window's
    // thread, and the first window records none.
    ASSERT_TRUE(Automation::Click(second.Handle(), L"twin"));
    ASSERT_TRUE(Automation::SetText(second.Handle(), L"user", L"bob"));
    std::vector<Automation::ControlEntry> entries;
    ASSERT_TRUE(Automation::DumpWindow(second.Handle(), &entries));
    EXPECT_EQ(Entry(entries, L"user")->text, L"bob");
    EXPECT_EQ(second.Clicks(), (std::vector<std::wstring>{L"twin"}));
    EXPECT_TRUE(first.Clicks().empty());

    // Closed through its close box; afterwards the window is gone for every call.
    const HWND gone = first.Handle();
    // CloseWindow goes through the window's close button, which is why "closebtn" appears among
    // the first window's clicks.
    ASSERT_TRUE(Automation::CloseWindow(gone));
    EXPECT_EQ(first.Clicks(), (std::vector<std::wstring>{L"closebtn"}));
}

TEST_F(AutomationTest, CallsForAWindowThatIsGoneFail) {
    HWND gone;
    {
        // Leaving the scope posts WM_CLOSE and joins the thread. By the checks below, `gone` is
        // the handle of a destroyed window.
        WindowThread thread(L"DuiTestGone");
        gone = thread.Handle();
    }
    std::vector<Automation::ControlEntry> entries;
    EXPECT_FALSE(Automation::DumpWindow(gone, &entries));
    EXPECT_FALSE(Automation::Click(gone, L"twin"));
    EXPECT_FALSE(Automation::CloseWindow(gone));
    EXPECT_FALSE(Automation::PressKey(gone, L"", L"Return"));
    // The destroyed window must no longer appear in the listing.
    for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
        EXPECT_NE(entry.window, gone);
    }
}

}  // namespace
