// Modal loops, closing, owners, focus between windows and centring, with the automation driving the
// windows from another thread while their loops run.
#include <chrono>
#include <future>
#include <thread>

#include "platform/duilib/Automation.h"
#include "platform/winapi/Desktop.h"
#include "tests/duilib/DuiTestSupport.h"

using namespace DuiLib;
using duitest::Pump;
using duitest::RecordingWindow;
using duitest::SkinFolder;

namespace {

// Bounds every wait of a driver thread for a loop to start, so a loop that never delivers
// "windowinit" fails the ASSERT instead of hanging the test.
constexpr auto kLimit = std::chrono::seconds(30);

// The dialog is 200 by 100, a size the listing and centring checks rely on. "okbtn" runs the
// Dialog's onOk and "field" is the edit that the driver types into.
const char kDialogSkin[] = R"(<Window size="200,100">
  <VerticalLayout>
    <Button name="okbtn" height="30" text="OK"/>
    <Button name="closebtn" height="30"/>
    <Edit name="field" height="30"/>
  </VerticalLayout>
</Window>)";

// A window that says when its loop has started (its "windowinit" is delivered from the loop).
class Dialog : public RecordingWindow {
public:
    // A std::promise can be fulfilled once only (a second set_value throws std::future_error), so
    // each Dialog must receive "windowinit" at most once.
    explicit Dialog(const wchar_t* className = L"DuiTestDialog")
        : RecordingWindow(L"SkinXml/Test/Dialog.xml", className) {
        onNotify = [this](TNotifyUI& msg) {
            if (msg.sType == L"windowinit") {
                // The handle, not the Dialog, crosses to the driver thread; the thread then works
                // on the window only through Automation and Win32 calls.
                running.set_value(GetHWND());
            } else if (msg.sType == L"click" && msg.pSender->GetName() == L"okbtn" && onOk) {
                onOk();
            }
        };
    }
    std::promise<HWND> running;
    // Empty by default; the "&& onOk" test above makes a click on "okbtn" a no-op until a test
    // sets it.
    std::function<void()> onOk;
};

class ModalLoopTest : public ::testing::Test {
protected:
    // The skin is written before any Dialog is built, because every Dialog loads
    // "SkinXml/Test/Dialog.xml".
    void SetUp() override { skin.Write("SkinXml/Test/Dialog.xml", kDialogSkin); }
    SkinFolder skin;
};

// Each case closes the dialog before ShowModal starts, so the close must still be pending when the
// loop begins. The loop then returns the close value, the handle is cleared and the final message
// arrives exactly once.
TEST_F(ModalLoopTest, ShowModalReturnsTheValueTheWindowClosedWith) {
    struct Case {
        const char* what;
        std::function<void(Dialog&)> close;
        UINT expected;
    };
    // Close() with no value yields IDOK and the close box yields IDCLOSE; explicit values pass
    // through unchanged.
    const Case cases[] = {
        {"Close()", [](Dialog& d) { d.Close(); }, IDOK},
        {"Close(42)", [](Dialog& d) { d.Close(42); }, 42u},
        {"the close box", [](Dialog& d) { Automation::CloseWindow(d.GetHWND()); }, IDCLOSE},
        {"the handler's Close(7)",
         [](Dialog& d) {
             // Capturing d by reference holds only because dialog outlives both this click and the
             // ShowModal that follows.
             d.onOk = [&d] { d.Close(7); };
             Automation::Click(d.GetHWND(), L"okbtn");
         },
         7u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dialog dialog;
        ASSERT_NE(dialog.Create(nullptr, L"Dialog", WS_POPUP | WS_VISIBLE, 0), nullptr);
        c.close(dialog);
        EXPECT_EQ(dialog.ShowModal(), c.expected);
        EXPECT_EQ(dialog.GetHWND(), nullptr);
        EXPECT_EQ(dialog.finalCount, 1);
    }
}

// The dialog is created without WS_VISIBLE, yet the driver finds it visible, so ShowModal must
// show it; the owner must be disabled only while the loop runs.
TEST_F(ModalLoopTest, OwnerIsDisabledWhileTheLoopRunsAndDriverCanUseTheDialog) {
    Dialog owner(L"DuiTestOwner");
    ASSERT_NE(owner.Create(nullptr, L"Owner", WS_POPUP | WS_VISIBLE, 0), nullptr);
    Dialog dialog;
    ASSERT_NE(dialog.Create(owner.GetHWND(), L"Dialog", WS_POPUP, 0), nullptr);
    dialog.onOk = [&dialog] { dialog.Close(5); };
    // The future is taken before the thread starts and before ShowModal, so the set_value from
    // "windowinit" always has a reader.
    std::future<HWND> running = dialog.running.get_future();
    const HWND ownerWindow = owner.GetHWND();

    // The driver runs while the test thread sits in ShowModal. A failing ASSERT here ends only
    // this lambda, not the test.
    std::thread driver([&running, ownerWindow] {
        ASSERT_EQ(running.wait_for(kLimit), std::future_status::ready);
        const HWND modal = running.get();
        EXPECT_FALSE(IsWindowEnabled(ownerWindow));
        bool listed = false;
        for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
            if (entry.window == modal) {
                listed = true;
                EXPECT_TRUE(entry.modal);
                EXPECT_TRUE(entry.visible);
                EXPECT_EQ(entry.owner, ownerWindow);
                EXPECT_EQ(entry.className, L"DuiTestDialog");
                EXPECT_EQ(entry.caption, L"Dialog");
                // 200 is the width from kDialogSkin.
                EXPECT_EQ(entry.rect.right - entry.rect.left, 200);
            }
            if (entry.window == ownerWindow) {
                EXPECT_FALSE(entry.enabled);
                EXPECT_FALSE(entry.modal);
            }
        }
        EXPECT_TRUE(listed);
        // The owner cannot be used meanwhile; the dialog can, from this thread.
        EXPECT_FALSE(Automation::Click(ownerWindow, L"okbtn"));
        std::vector<Automation::ControlEntry> controls;
        EXPECT_TRUE(Automation::DumpWindow(modal, &controls));
        EXPECT_TRUE(Automation::TypeText(modal, L"field", L"typed"));
        // This click runs onOk, which calls Close(5) and ends ShowModal on the test thread; it is
        // the driver's last action.
        EXPECT_TRUE(Automation::Click(modal, L"okbtn"));
    });
    const UINT result = dialog.ShowModal();
    // Joined only after ShowModal returns, because the driver is what ends the loop.
    driver.join();
    EXPECT_EQ(result, 5u);
    EXPECT_TRUE(IsWindowEnabled(ownerWindow));
    EXPECT_EQ(dialog.Find<CEditUI>(L"field")->GetText(), L"typed");
    // The owner never ran a loop or closed, so it is destroyed by hand.
    DestroyWindow(ownerWindow);
}

TEST_F(ModalLoopTest, ModalLoopsNest) {
    Dialog outer(L"DuiTestOuter");
    ASSERT_NE(outer.Create(nullptr, L"Outer", WS_POPUP, 0), nullptr);
    Dialog inner(L"DuiTestInner");
    UINT innerResult = 0;
    bool outerEnabledDuringInner = true;
    // The outer dialog's button opens the inner one, modal over it, inside its own loop.
    std::promise<void> innerEnded;
    // inner.ShowModal runs inside the outer loop's click handler, so the inner loop nests on the
    // same thread. The [&] captures stay valid because outer.ShowModal returns only after all of
    // them are used.
    outer.onOk = [&] {
        ASSERT_NE(inner.Create(outer.GetHWND(), L"Inner", WS_POPUP, 0), nullptr);
        inner.onOk = [&] {
            outerEnabledDuringInner = IsWindowEnabled(outer.GetHWND()) != FALSE;
            inner.Close(11);
        };
        // Blocks until the inner handler calls Close(11); only then is innerEnded signalled to the
        // driver.
        innerResult = inner.ShowModal();
        innerEnded.set_value();
    };
    std::future<HWND> outerRunning = outer.running.get_future();
    std::future<HWND> innerRunning = inner.running.get_future();
    std::future<void> innerDone = innerEnded.get_future();

    std::thread driver([&] {
        ASSERT_EQ(outerRunning.wait_for(kLimit), std::future_status::ready);
        const HWND outerWindow = outerRunning.get();
        // Returns once the click has opened the inner loop.
        EXPECT_TRUE(Automation::Click(outerWindow, L"okbtn"));
        ASSERT_EQ(innerRunning.wait_for(kLimit), std::future_status::ready);
        const HWND innerWindow = innerRunning.get();
        // While the inner loop runs, its owner (the outer dialog) must be disabled.
        EXPECT_FALSE(IsWindowEnabled(outerWindow));
        EXPECT_TRUE(Automation::Click(innerWindow, L"okbtn"));
        // Back in the outer loop, the outer dialog is usable again.
        ASSERT_EQ(innerDone.wait_for(kLimit), std::future_status::ready);
        EXPECT_FALSE(IsWindow(innerWindow));
        // The close box ends the outer loop with IDCLOSE, checked below.
        EXPECT_TRUE(Automation::CloseWindow(outerWindow));
    });
    const UINT outerResult = outer.ShowModal();
    driver.join();
    EXPECT_EQ(innerResult, 11u);
    EXPECT_FALSE(outerEnabledDuringInner);
    EXPECT_EQ(outerResult, static_cast<UINT>(IDCLOSE));
}

TEST_F(ModalLoopTest, WindowThatDeletesItselfOnItsFinalMessageEndsTheLoopSafely) {
    // deleteOnFinal makes the object delete itself on its final message, so the test never deletes
    // it and does not touch it after ShowModal returns.
    auto* dialog = new Dialog();
    dialog->deleteOnFinal = true;
    ASSERT_NE(dialog->Create(nullptr, L"Dialog", WS_POPUP, 0), nullptr);
    dialog->Close(3);
    EXPECT_EQ(dialog->ShowModal(), 3u);
}

TEST_F(ModalLoopTest, QuitEndsTheModalLoopAndReachesTheLoopOutside) {
    Dialog dialog;
    ASSERT_NE(dialog.Create(nullptr, L"Dialog", WS_POPUP, 0), nullptr);
    // WM_QUIT is queued before the loop starts. ShowModal must stop on it, keep the window alive
    // and leave the quit for the caller's loop, which must read exit code 9.
    PostQuitMessage(9);
    dialog.ShowModal();
    EXPECT_TRUE(IsWindow(dialog.GetHWND()));
    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.wParam, 9u);
    DestroyWindow(dialog.GetHWND());
}

TEST_F(ModalLoopTest, WindowLosingTheFocusToAnotherIsTold) {
    Dialog first(L"DuiTestFirst");
    Dialog second(L"DuiTestSecond");
    std::vector<std::pair<UINT, WPARAM>> firstFocus;
    // handled = FALSE lets the window's usual handling run after recording; hiding on WM_KILLFOCUS
    // checks that a window may react to losing focus.
    first.onMessage = [&firstFocus, &first](UINT message, WPARAM wParam, LPARAM, BOOL& handled) -> LRESULT {
        handled = FALSE;
        if (message == WM_KILLFOCUS || message == WM_SETFOCUS) {
            firstFocus.emplace_back(message, wParam);
        }
        if (message == WM_KILLFOCUS) {
            first.ShowWindow(false);
        }
        return 0;
    };
    ASSERT_NE(first.Create(nullptr, L"First", WS_POPUP, 0), nullptr);
    ASSERT_NE(second.Create(nullptr, L"Second", WS_POPUP, 0), nullptr);
    // The second argument is expected to give the window the keyboard focus, as the next check
    // requires.
    first.ShowWindow(true, true);
    EXPECT_EQ(GetFocus(), first.GetHWND());
    second.ShowWindow(true, true);
    EXPECT_EQ(GetFocus(), second.GetHWND());
    // Exactly one WM_SETFOCUS then one WM_KILLFOCUS; for WM_KILLFOCUS, Win32 passes the window
    // gaining focus in wParam.
    ASSERT_EQ(firstFocus.size(), 2u);
    EXPECT_EQ(firstFocus[0].first, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(firstFocus[1].first, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(reinterpret_cast<HWND>(firstFocus[1].second), second.GetHWND());
    EXPECT_FALSE(IsWindowVisible(first.GetHWND()));
    DestroyWindow(first.GetHWND());
    DestroyWindow(second.GetHWND());
}

TEST_F(ModalLoopTest, CenterWindowCentresOverTheOwnerOrTheDesktop) {
    // A desktop of 1920 by 1080, which the hidden-owner and clamping cases depend on.
    winapi::SetDesktopSize(1920, 1080);
    Dialog owner(L"DuiTestOwner");
    ASSERT_NE(owner.Create(nullptr, L"Owner", WS_POPUP | WS_VISIBLE, 100, 100, 600, 400), nullptr);
    // The skin sets 200 x 100.
    struct Case {
        const char* what;
        bool ownerVisible;
        RECT ownerRect;
        POINT expected;
    };
    // Owner 600 by 400 at (100,100) has centre (400,300), so the 200 by 100 dialog lands at
    // (300,250). A hidden owner gives (1920-200)/2=860 and (1080-100)/2=490. Owner centre
    // (1900,1050) gives (1800,1000), which is pushed back to 1920-200=1720 and 1080-100=980.
    const Case cases[] = {
        {"over the owner", true, RECT{100, 100, 700, 500}, POINT{300, 250}},
        {"over a hidden owner: the desktop", false, RECT{100, 100, 700, 500}, POINT{860, 490}},
        {"kept on the desktop", true, RECT{1800, 1000, 2000, 1100}, POINT{1720, 980}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MoveWindow(owner.GetHWND(), c.ownerRect.left, c.ownerRect.top, c.ownerRect.right - c.ownerRect.left,
                   c.ownerRect.bottom - c.ownerRect.top, TRUE);
        ShowWindow(owner.GetHWND(), c.ownerVisible ? SW_SHOW : SW_HIDE);
        // A fresh dialog per case, created after the owner is moved and shown or hidden, and
        // destroyed at the end of the case.
        Dialog dialog;
        ASSERT_NE(dialog.Create(owner.GetHWND(), L"Dialog", WS_POPUP, 0), nullptr);
        dialog.CenterWindow();
        RECT rect;
        ASSERT_TRUE(GetWindowRect(dialog.GetHWND(), &rect));
        EXPECT_EQ(rect.left, c.expected.x);
        EXPECT_EQ(rect.top, c.expected.y);
        EXPECT_EQ(rect.right - rect.left, 200);
        DestroyWindow(dialog.GetHWND());
    }
    DestroyWindow(owner.GetHWND());
}

// A skin larger than the monitor: the window takes the work area at most (the skin's minimum kept), is
// centred within it, and a restore after a maximise goes back to a size that fits.
TEST_F(ModalLoopTest, AWindowNeverGrowsPastItsMonitorsWorkArea) {
    // The skin's 1650 by 950 exceeds the work area, and its minimum of 600 by 700 exceeds the
    // second case's work area.
    skin.Write("SkinXml/Test/Large.xml", R"(<Window size="1650,950" mininfo="600,700">
      <VerticalLayout><Button name="closebtn" height="30"/></VerticalLayout></Window>)");
    winapi::SetDesktopSize(1280, 800);
    winapi::SetWorkArea(RECT{0, 0, 1280, 760});
    struct Case {
        const char* what;
        RECT workArea;
        SIZE expected;
    };
    // 1650 by 950 is cut to 1280 by 760. A 500 by 600 area is below the minimum, so 600 by 700 is
    // kept.
    const Case cases[] = {
        {"the skin's size is cut to the work area", RECT{0, 0, 1280, 760}, SIZE{1280, 760}},
        {"a work area below the skin's minimum keeps the minimum", RECT{0, 0, 500, 600}, SIZE{600, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        winapi::SetWorkArea(c.workArea);
        RecordingWindow window(L"SkinXml/Test/Large.xml");
        ASSERT_NE(window.Create(nullptr, L"Large", WS_POPUP | WS_VISIBLE, 0), nullptr);
        window.CenterWindow();
        RECT rect{};
        ASSERT_TRUE(GetWindowRect(window.GetHWND(), &rect));
        EXPECT_EQ(rect.right - rect.left, c.expected.cx);
        EXPECT_EQ(rect.bottom - rect.top, c.expected.cy);
        // Centring 600 in 500 would give -50, so these checks require the window to start at the
        // area's origin instead.
        EXPECT_GE(rect.left, 0);
        EXPECT_GE(rect.top, 0);

        // Maximised it covers the work area; restored it is back within it.
        window.SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
        ASSERT_TRUE(GetWindowRect(window.GetHWND(), &rect));
        // A maximised window's right and bottom edges must match the work area, not the 1280 by
        // 800 desktop.
        EXPECT_EQ(rect.right, c.workArea.right);
        EXPECT_EQ(rect.bottom, c.workArea.bottom);
        window.SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
        ASSERT_TRUE(GetWindowRect(window.GetHWND(), &rect));
        EXPECT_EQ(rect.right - rect.left, c.expected.cx);
        EXPECT_EQ(rect.bottom - rect.top, c.expected.cy);
        DestroyWindow(window.GetHWND());
    }
    // Restores the simulated desktop so later tests do not see this test's work area or size.
    winapi::SetWorkArea(RECT{0, 0, 0, 0});
    winapi::SetDesktopSize(1920, 1080);
}

}  // namespace
