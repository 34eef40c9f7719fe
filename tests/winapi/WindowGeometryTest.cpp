// Window positions and sizes, owners, enabling, the keyboard focus and foreground, the cursor and the
// key states of the Win32 subset.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/winapi/Desktop.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace {

// One message seen by Recorder, stored next to its window so a test can check the order and
// parameters.
struct Seen {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Each thread records into its own vector, or records nothing while this is null. The cross-thread
// test points it at a vector of its own.
thread_local std::vector<std::pair<HWND, Seen>>* t_seen = nullptr;

LRESULT CALLBACK Recorder(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the size, move, enable and focus messages are recorded, so messages such as the ones
    // sent while creating a window never appear in the expected lists.
    if (t_seen && (message == WM_SIZE || message == WM_MOVE || message == WM_ENABLE ||
                   message == WM_SETFOCUS || message == WM_KILLFOCUS)) {
        t_seen->push_back({window, Seen{message, wParam, lParam}});
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WindowGeometryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Recorder;
        windowClass.lpszClassName = L"GeometryTestWindow";
        // The class is registered once for the whole suite, and every window below, including the
        // other thread's, uses it. The result is not checked.
        RegisterClassW(&windowClass);
    }
    // Messages reach seen only while a test runs.
    void SetUp() override { t_seen = &seen; }
    void TearDown() override {
        // Every window Make created is destroyed, including any a test already destroyed itself.
        for (HWND window : windows) {
            DestroyWindow(window);
        }
        t_seen = nullptr;
    }
    HWND Make(DWORD style, int x, int y, int width, int height, HWND parent = nullptr) {
        HWND window = CreateWindowExW(0, L"GeometryTestWindow", L"", style, x, y, width, height, parent,
                                      nullptr, nullptr, nullptr);
        // The handle is kept for TearDown even when creation failed.
        windows.push_back(window);
        return window;
    }
    std::vector<UINT> Messages(HWND window) const {
        std::vector<UINT> messages;
        // Returns one window's message ids in the order they arrived.
        for (const auto& entry : seen) {
            if (entry.first == window) {
                messages.push_back(entry.second.message);
            }
        }
        return messages;
    }

    std::vector<std::pair<HWND, Seen>> seen;
    std::vector<HWND> windows;
};

TEST_F(WindowGeometryTest, WindowsKeepTheirRectangle) {
    HWND window = Make(WS_POPUP, 10, 20, 300, 200);
    // CW_USEDEFAULT for all four values gives a zero-width window in this subset.
    HWND defaults = Make(WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(window, &rect));
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    EXPECT_EQ(rect.right, 310);
    EXPECT_EQ(rect.bottom, 220);
    // A WS_POPUP window has no frame here, so its client area is its full 300 by 200.
    ASSERT_TRUE(GetClientRect(window, &rect));
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.right, 300);
    EXPECT_EQ(rect.bottom, 200);
    ASSERT_TRUE(GetWindowRect(defaults, &rect));
    EXPECT_EQ(rect.right - rect.left, 0);

    struct Case {
        const char* what;
        std::function<BOOL()> change;
        RECT expected;
        std::vector<UINT> messages;
    };
    // Each case starts from the rectangle the previous one left. "move only" keeps the 100x50 size
    // from the first case, and "size only" keeps 7,8. The last case repeats the current rectangle,
    // so no message is sent.
    const Case cases[] = {
        {"move and size",
         [&] { return MoveWindow(window, 5, 6, 100, 50, TRUE); },
         RECT{5, 6, 105, 56},
         {WM_MOVE, WM_SIZE}},
        {"move only",
         [&] { return SetWindowPos(window, nullptr, 7, 8, 0, 0, SWP_NOSIZE); },
         RECT{7, 8, 107, 58},
         {WM_MOVE}},
        {"size only",
         [&] { return SetWindowPos(window, nullptr, 0, 0, 40, 30, SWP_NOMOVE); },
         RECT{7, 8, 47, 38},
         {WM_SIZE}},
        {"nothing changes", [&] { return MoveWindow(window, 7, 8, 40, 30, TRUE); }, RECT{7, 8, 47, 38}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared before each case so only that change's messages are compared.
        seen.clear();
        ASSERT_TRUE(c.change());
        ASSERT_TRUE(GetWindowRect(window, &rect));
        EXPECT_EQ(rect.left, c.expected.left);
        EXPECT_EQ(rect.top, c.expected.top);
        EXPECT_EQ(rect.right, c.expected.right);
        EXPECT_EQ(rect.bottom, c.expected.bottom);
        EXPECT_EQ(Messages(window), c.messages);
    }
    seen.clear();
    // With no flags, both position and size change, so WM_MOVE comes before WM_SIZE. The WM_SIZE
    // lParam holds width 60 in its low word and height 70 in its high word.
    ASSERT_TRUE(SetWindowPos(window, nullptr, 1, 2, 60, 70, 0));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].second.lParam, MAKELPARAM(60, 70));

    DestroyWindow(window);
    // Once the window is destroyed, its handle fails the geometry calls.
    EXPECT_FALSE(GetWindowRect(window, &rect));
    EXPECT_FALSE(MoveWindow(window, 0, 0, 1, 1, TRUE));
}

TEST_F(WindowGeometryTest, ChildPositionsAreRelativeToTheParentsClientArea) {
    HWND parent = Make(WS_POPUP, 100, 50, 400, 300);
    HWND child = Make(WS_CHILD, 10, 20, 30, 40, parent);
    HWND owned = Make(WS_POPUP, 0, 0, 10, 10, parent);
    RECT rect;
    // The child's 10,20 is added to the parent's client origin 100,50, giving 110,70, and the
    // right edge is 110+30=140.
    ASSERT_TRUE(GetWindowRect(child, &rect));
    EXPECT_EQ(rect.left, 110);
    EXPECT_EQ(rect.top, 70);
    EXPECT_EQ(rect.right, 140);
    POINT point{1, 2};
    // Client point 1,2 of the child becomes 111,72 on the screen. Relative to the parent's client
    // origin 100,50, that is 11,22.
    ASSERT_TRUE(ClientToScreen(child, &point));
    EXPECT_EQ(point.x, 111);
    EXPECT_EQ(point.y, 72);
    ASSERT_TRUE(ScreenToClient(parent, &point));
    EXPECT_EQ(point.x, 11);
    EXPECT_EQ(point.y, 22);
    // Moving the parent moves the child with it.
    MoveWindow(parent, 0, 0, 400, 300, TRUE);
    ASSERT_TRUE(GetWindowRect(child, &rect));
    // With the parent at 0,0, the child is at 0+10=10.
    EXPECT_EQ(rect.left, 10);
    // A WS_POPUP window created with a parent handle is owned by it, while a WS_CHILD window has a
    // parent but no owner.
    EXPECT_EQ(GetWindow(owned, GW_OWNER), parent);
    EXPECT_EQ(GetWindow(child, GW_OWNER), nullptr);
    EXPECT_EQ(GetWindow(parent, GW_OWNER), nullptr);
}

TEST_F(WindowGeometryTest, TopmostAndShowingThroughSetWindowPos) {
    HWND window = Make(WS_POPUP, 0, 0, 10, 10);
    // HWND_TOPMOST sets WS_EX_TOPMOST, and SWP_SHOWWINDOW makes the window visible in the same
    // call.
    ASSERT_TRUE(SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_TRUE(IsWindowVisible(window));
    ASSERT_TRUE(SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_HIDEWINDOW));
    EXPECT_FALSE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(IsWindowVisible(window));
    ShowWindow(window, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(window));
    ShowWindow(window, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(window));
}

TEST_F(WindowGeometryTest, EnablingSendsEnableAndTakesTheFocusAway) {
    HWND window = Make(WS_POPUP | WS_VISIBLE, 0, 0, 10, 10);
    SetFocus(window);
    seen.clear();
    // EnableWindow returns whether the window was disabled before, so FALSE here means it had been
    // enabled.
    EXPECT_FALSE(EnableWindow(window, FALSE));
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_EQ(GetFocus(), nullptr);
    // The focused window loses the focus before it learns it is disabled.
    EXPECT_EQ(Messages(window), (std::vector<UINT>{WM_KILLFOCUS, WM_ENABLE}));
    // A disabled window cannot take the focus.
    EXPECT_EQ(SetFocus(window), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    seen.clear();
    // Disabling it again returns TRUE and sends nothing, because the state does not change.
    EXPECT_TRUE(EnableWindow(window, FALSE));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(EnableWindow(window, TRUE));
    EXPECT_TRUE(IsWindowEnabled(window));
}

TEST_F(WindowGeometryTest, FocusMovesWithKillAndSetFocusMessages) {
    HWND first = Make(WS_POPUP, 0, 0, 10, 10);
    HWND second = Make(WS_POPUP, 0, 0, 10, 10);
    SetFocus(first);
    seen.clear();
    // SetFocus returns the window that had the focus. Each message's wParam names the other
    // window: the one gaining the focus for WM_KILLFOCUS, and the one losing it for WM_SETFOCUS.
    EXPECT_EQ(SetFocus(second), first);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, first);
    EXPECT_EQ(seen[0].second.message, static_cast<UINT>(WM_KILLFOCUS));
    EXPECT_EQ(reinterpret_cast<HWND>(seen[0].second.wParam), second);
    EXPECT_EQ(seen[1].first, second);
    EXPECT_EQ(seen[1].second.message, static_cast<UINT>(WM_SETFOCUS));
    EXPECT_EQ(reinterpret_cast<HWND>(seen[1].second.wParam), first);
    seen.clear();
    // Focusing the window that already has the focus sends nothing.
    SetFocus(second);
    EXPECT_TRUE(seen.empty());

    // Foreground: the window comes in front and takes the focus.
    SetForegroundWindow(first);
    EXPECT_EQ(GetForegroundWindow(), first);
    EXPECT_EQ(GetFocus(), first);
    // A destroyed focus window simply stops having the focus.
    DestroyWindow(first);
    // Destroying the window clears both the focus and the foreground.
    EXPECT_EQ(GetFocus(), nullptr);
    EXPECT_EQ(GetForegroundWindow(), nullptr);
}

TEST_F(WindowGeometryTest, FocusMessagesForAnotherThreadsWindowArePosted) {
    std::promise<HWND> created;
    std::promise<std::vector<UINT>> got;
    std::thread other([&] {
        // The thread records into its own vector, since t_seen is thread_local.
        std::vector<std::pair<HWND, Seen>> otherSeen;
        t_seen = &otherSeen;
        HWND window = CreateWindowExW(0, L"GeometryTestWindow", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                      nullptr, nullptr);
        // The handle goes back to the test thread only after the window exists.
        created.set_value(window);
        MSG msg;
        // Focus messages for this window come through this thread's queue, so they must be pumped.
        // The loop ends after two recorded messages or when GetMessageW returns 0 or -1.
        while (otherSeen.size() < 2 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
        std::vector<UINT> messages;
        for (const auto& entry : otherSeen) {
            messages.push_back(entry.second.message);
        }
        got.set_value(messages);
        DestroyWindow(window);
        t_seen = nullptr;
    });
    HWND remote = created.get_future().get();
    HWND local = Make(WS_POPUP, 0, 0, 1, 1);
    // The remote window first gains and then loses the focus, which is why SETFOCUS is expected
    // before KILLFOCUS.
    SetFocus(remote);
    SetFocus(local);
    auto result = got.get_future();
    // The bounded wait turns a lost message into a failure instead of a test that blocks forever
    // on the result.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(result.get(), (std::vector<UINT>{WM_SETFOCUS, WM_KILLFOCUS}));
    other.join();
    EXPECT_EQ(GetFocus(), local);
}

TEST_F(WindowGeometryTest, CursorAndKeysAreProcessState) {
    // Any position is kept, including negative ones and ones beyond the desktop.
    winapi::SetCursorPosition(-5, 1200);
    POINT point;
    ASSERT_TRUE(GetCursorPos(&point));
    EXPECT_EQ(point.x, -5);
    EXPECT_EQ(point.y, 1200);
    HCURSOR hand = LoadCursorW(nullptr, IDC_HAND);
    ASSERT_NE(hand, nullptr);
    // 32649 is the numeric id IDC_HAND is defined as.
    EXPECT_EQ(winapi::CursorId(hand), 32649);
    SetCursor(hand);
    EXPECT_EQ(GetCursor(), hand);
    // Only system cursors, loaded with a null instance, are found here.
    EXPECT_EQ(LoadCursorW(reinterpret_cast<HINSTANCE>(1), IDC_HAND), nullptr);

    // A key that is down makes the short negative, because its high bit is set.
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
    winapi::SetKeyDown(VK_CONTROL, true);
    EXPECT_LT(GetKeyState(VK_CONTROL), 0);
    // Pressing VK_CONTROL also shows as VK_LCONTROL down.
    EXPECT_LT(GetAsyncKeyState(VK_LCONTROL), 0);
    winapi::SetKeyDown(VK_CONTROL, false);
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
    // A key code outside the virtual key range reads as 0.
    EXPECT_EQ(GetKeyState(1000), 0);
}

}  // namespace

namespace {

// The EXPECT reports a failed read inside the calling test. showCmd is filled only when a pointer
// is given.
RECT NormalOf(HWND window, UINT* showCmd = nullptr) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    EXPECT_TRUE(GetWindowPlacement(window, &placement));
    if (showCmd) {
        *showCmd = placement.showCmd;
    }
    return placement.rcNormalPosition;
}

// RECT has no operator==, so the four edges are compared one by one.
bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST_F(WindowGeometryTest, PlacementKeepsTheNormalRectangleWhileMaximisedOrMinimised) {
    HWND window = Make(WS_POPUP | WS_VISIBLE, 10, 20, 300, 200);
    UINT show = 0;
    EXPECT_TRUE(Same(NormalOf(window, &show), RECT{10, 20, 310, 220}));
    EXPECT_EQ(show, static_cast<UINT>(SW_SHOWNORMAL));

    // Maximised as the toolkit does it: the style first, then the size of the desktop.
    ShowWindow(window, SW_SHOWMAXIMIZED);
    // Sizing a maximised window does not replace its normal rectangle.
    SetWindowPos(window, nullptr, 0, 0, 1920, 1080, SWP_NOZORDER);
    EXPECT_TRUE(Same(NormalOf(window, &show), RECT{10, 20, 310, 220}));
    EXPECT_EQ(show, static_cast<UINT>(SW_SHOWMAXIMIZED));
    ShowWindow(window, SW_MINIMIZE);
    // -32000,-32000 is where minimised windows are put; this move is not recorded as the normal
    // position either.
    MoveWindow(window, -32000, -32000, 160, 28, FALSE);
    EXPECT_TRUE(Same(NormalOf(window, &show), RECT{10, 20, 310, 220}));
    EXPECT_EQ(show, static_cast<UINT>(SW_SHOWMINIMIZED));

    // Restored, it is maximised again, as it was when it was minimised; shown normally, a move counts again.
    ShowWindow(window, SW_RESTORE);
    EXPECT_TRUE(IsZoomed(window));
    EXPECT_FALSE(IsIconic(window));
    ShowWindow(window, SW_SHOWNORMAL);
    MoveWindow(window, 30, 40, 200, 100, FALSE);
    // Only a move made while the window shows normally updates the normal rectangle: 30+200=230
    // and 40+100=140.
    EXPECT_TRUE(Same(NormalOf(window), RECT{30, 40, 230, 140}));
}

TEST_F(WindowGeometryTest, ARestoreFromMinimisedGoesBackToTheStateTheWindowWasMinimisedFrom) {
    struct Case {
        const char* what;
        int before;  // the show command before the window is minimised
        bool zoomedAfterRestore;
    };
    const Case cases[] = {
        {"maximised", SW_SHOWMAXIMIZED, true},
        {"normal", SW_SHOWNORMAL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HWND window = Make(WS_POPUP | WS_VISIBLE, 10, 20, 300, 200);
        // The state before minimising decides what SW_RESTORE returns to.
        ShowWindow(window, c.before);
        ShowWindow(window, SW_MINIMIZE);
        ShowWindow(window, SW_RESTORE);
        EXPECT_FALSE(IsIconic(window));
        EXPECT_EQ(IsZoomed(window) != FALSE, c.zoomedAfterRestore);
        // A second restore of a window that is not minimised leaves it normal.
        ShowWindow(window, SW_RESTORE);
        EXPECT_FALSE(IsZoomed(window));
    }
}

TEST_F(WindowGeometryTest, SetPlacementShowsTheWindowByItsCommand) {
    // A maximised window fills this 1280x720 desktop, and the size stays in effect for the tests
    // after this one.
    winapi::SetDesktopSize(1280, 720);
    HWND window = Make(WS_POPUP | WS_VISIBLE, 0, 0, 100, 100);
    struct Case {
        UINT showCmd;
        RECT expectedRect;
        bool zoomed;
        bool iconic;
    };
    const RECT normal{50, 60, 450, 360};
    const Case cases[] = {
        {SW_SHOWMAXIMIZED, RECT{0, 0, 1280, 720}, true, false},
        {SW_SHOWNORMAL, normal, false, false},
        {SW_SHOWMINIMIZED, normal, false, true},
        {SW_RESTORE, normal, false, false},
    };
    // Each case starts from the state the previous one left. The final SW_RESTORE follows a window
    // that was minimised from normal, so it comes back normal at 50,60,450,360.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.showCmd);
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        placement.showCmd = c.showCmd;
        placement.rcNormalPosition = normal;
        ASSERT_TRUE(SetWindowPlacement(window, &placement));
        RECT rect;
        ASSERT_TRUE(GetWindowRect(window, &rect));
        // Even while minimised, the window rectangle equals the normal rectangle here.
        EXPECT_TRUE(Same(rect, c.expectedRect));
        EXPECT_EQ(IsZoomed(window) != FALSE, c.zoomed);
        EXPECT_EQ(IsIconic(window) != FALSE, c.iconic);
        EXPECT_TRUE(Same(NormalOf(window), normal));
    }
}

TEST_F(WindowGeometryTest, PlacementNeedsItsLengthAndALiveWindow) {
    HWND window = Make(WS_POPUP, 0, 0, 100, 100);
    WINDOWPLACEMENT placement{};
    // A length of 0 makes the call fail with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetWindowPlacement(window, &placement));
    EXPECT_FALSE(GetWindowPlacement(window, nullptr));
    placement.length = sizeof placement;
    DestroyWindow(window);
    // Once the length is right, the destroyed handle is what fails, with its own error code.
    EXPECT_FALSE(GetWindowPlacement(window, &placement));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(SetWindowPlacement(window, &placement));
}

}  // namespace

// ---- the monitor ----

TEST(MonitorTest, OneMonitorOfTheDesktopsSizeWithItsWorkArea) {
    winapi::SetDesktopSize(1600, 900);
    // With a null window and MONITOR_DEFAULTTONEAREST, the single monitor covering the desktop is
    // returned.
    const HMONITOR monitor = MonitorFromWindow(nullptr, MONITOR_DEFAULTTONEAREST);
    ASSERT_NE(monitor, nullptr);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    EXPECT_TRUE(Same(info.rcMonitor, RECT{0, 0, 1600, 900}));
    // Until a work area is known, it is the whole monitor.
    EXPECT_TRUE(Same(info.rcWork, RECT{0, 0, 1600, 900}));
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));

    winapi::SetWorkArea(RECT{0, 32, 1600, 852});
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    EXPECT_TRUE(Same(info.rcWork, RECT{0, 32, 1600, 852}));
    // An all-empty work area counts as unknown and falls back to the whole monitor.
    winapi::SetWorkArea(RECT{0, 0, 0, 0});
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    EXPECT_TRUE(Same(info.rcWork, RECT{0, 0, 1600, 900}));

    // A cbSize one byte short fails, and so do a made-up handle and a null info pointer.
    info.cbSize = sizeof info - 1;
    EXPECT_FALSE(GetMonitorInfoW(monitor, &info));
    info.cbSize = sizeof info;
    EXPECT_FALSE(GetMonitorInfoW(reinterpret_cast<HMONITOR>(1), &info));
    EXPECT_FALSE(GetMonitorInfoW(monitor, nullptr));
    // The desktop size is process-wide, so the test leaves it at 1920x1080 for the tests that
    // follow.
    winapi::SetDesktopSize(1920, 1080);
}

// A region is the window's from SetWindowRgn on: replaced by the next one, gone with the window, and
// never taken from a caller when there is no window to give it to.
TEST_F(WindowGeometryTest, ARegionBelongsToItsWindowUntilReplacedOrDestroyed) {
    const POINT tip[] = {{0, 0}, {200, 0}, {200, 20}, {40, 20}, {30, 30}, {20, 20}, {0, 20}};
    const POINT box[] = {{0, 0}, {10, 0}, {10, 10}};
    // Fewer than three points, or a fill mode that is neither WINDING nor ALTERNATE, gives no
    // region.
    EXPECT_EQ(CreatePolygonRgn(tip, 2, WINDING), nullptr);
    EXPECT_EQ(CreatePolygonRgn(tip, 7, 7), nullptr);

    HWND window = Make(WS_POPUP, 0, 0, 200, 40);
    std::vector<POINT> points;
    // A window has no region until SetWindowRgn gives it one.
    EXPECT_FALSE(winapi::GetWindowRegionPoints(window, &points));
    ASSERT_NE(SetWindowRgn(window, CreatePolygonRgn(tip, 7, WINDING), TRUE), 0);
    ASSERT_TRUE(winapi::GetWindowRegionPoints(window, &points));
    ASSERT_EQ(points.size(), 7u);
    // The points come back in the order given, so points[4] is the {30,30} tip.
    EXPECT_EQ(points[4].x, 30);
    EXPECT_EQ(points[4].y, 30);

    // The new three-point region replaces the seven-point one.
    ASSERT_NE(SetWindowRgn(window, CreatePolygonRgn(box, 3, ALTERNATE), TRUE), 0);
    ASSERT_TRUE(winapi::GetWindowRegionPoints(window, &points));
    EXPECT_EQ(points.size(), 3u);

    HRGN kept = CreatePolygonRgn(box, 3, WINDING);
    DestroyWindow(window);
    // The region went with its window, so the query fails even without an output vector.
    EXPECT_FALSE(winapi::GetWindowRegionPoints(window, nullptr));
    // SetWindowRgn on a dead window fails and takes no ownership, so the caller still owns kept
    // and deletes it.
    EXPECT_EQ(SetWindowRgn(window, kept, TRUE), 0);
    EXPECT_TRUE(DeleteObject(kept));
}
