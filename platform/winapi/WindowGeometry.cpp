/*
 * Keeps each window's current and normal rectangles, its polygon region, the process-wide focus,
 * foreground and active windows, and the cursor and key state, in tables guarded by mutexes or in
 * atomics. The message runtime adds a window with RecordWindowCreated and drops it everywhere with
 * ForgetWindow. After creation, only SetWindowPos changes the current rectangle; MoveWindow and
 * SetWindowPlacement go through it. Desktop positions are found by walking up the WS_CHILD parents
 * and adding their offsets. Functions that send messages do so only after releasing their lock, so
 * handlers can call back into these functions.
 */
#include "platform/winapi/WindowGeometry.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/winapi/Desktop.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/Messages.h"

namespace {

// Both maps gain an entry in RecordWindowCreated and lose it in ForgetWindow; the one mutex guards
// both.
struct Geometry {
    std::mutex lock;
    // As given: desktop coordinates, or the parent's client coordinates for a WS_CHILD window.
    std::unordered_map<HWND, RECT> rects;
    // The rectangle of the window while neither minimised nor maximised, in the same coordinates.
    std::unordered_map<HWND, RECT> normal;
};

// Allocated once and never deleted, so it is not destroyed at exit while later calls can still
// reach it.
Geometry& TheGeometry() {
    static Geometry* geometry = new Geometry();
    return *geometry;
}

// Each field may be null; ForgetWindow clears any that names a destroyed window, without sending
// messages.
struct FocusState {
    std::mutex lock;
    HWND focus = nullptr;
    HWND foreground = nullptr;
    HWND active = nullptr;
};

FocusState& TheFocus() {
    static FocusState* state = new FocusState();
    return *state;
}

// x in the high 32 bits and y in the low 32 bits, so one load reads both together; (-1, 5) is
// stored as 0xFFFFFFFF00000005.
std::atomic<uint64_t> g_cursorPosition{0};
std::atomic<HCURSOR> g_cursor{nullptr};
// One down flag per virtual key from 0 to 255.
std::array<std::atomic<bool>, 256> g_keys{};

bool IsChild(HWND window) {
    return (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_CHILD) != 0;
}

// Copies the rectangle under the lock; false for a window with no entry.
bool FindRect(HWND window, RECT* rect) {
    Geometry& geometry = TheGeometry();
    std::lock_guard<std::mutex> guard(geometry.lock);
    auto it = geometry.rects.find(window);
    if (it == geometry.rects.end()) {
        return false;
    }
    *rect = it->second;
    return true;
}

// The desktop position of the window's client origin.
bool ScreenOrigin(HWND window, POINT* origin) {
    // For a child at (10, 20) in a top-level window at (100, 50), the sum is (110, 70), since a
    // top-level rectangle is already in desktop coordinates.
    origin->x = 0;
    origin->y = 0;
    // Bounded, in case a GWLP_HWNDPARENT change made a cycle.
    for (int depth = 0; window && depth < 4096; ++depth) {
        RECT rect;
        if (!FindRect(window, &rect)) {
            // An unknown starting window fails; an ancestor without an entry ends the walk with
            // the offsets summed so far.
            return depth > 0;
        }
        origin->x += rect.left;
        origin->y += rect.top;
        if (!IsChild(window)) {
            return true;
        }
        window = GetParent(window);
    }
    return true;
}

// Sent on the owner's thread, posted to windows of other threads, so that a focus change never waits
// on another thread's loop.
void Deliver(HWND window, UINT message, WPARAM wParam) {
    // A null or destroyed window gets nothing, so SetFocus(nullptr) or a stale previous focus
    // sends no message.
    if (!window || !IsWindow(window)) {
        return;
    }
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        SendMessageW(window, message, wParam, 0);
    } else {
        PostMessageW(window, message, wParam, 0);
    }
}

// Follows only WS_CHILD parents; the first window without WS_CHILD ends the walk, so an owned
// window does not count as a descendant of its owner.
bool IsSelfOrDescendant(HWND candidate, HWND ancestor) {
    for (int depth = 0; candidate && depth < 4096; ++depth) {
        if (candidate == ancestor) {
            return true;
        }
        if (!IsChild(candidate)) {
            return false;
        }
        candidate = GetParent(candidate);
    }
    return false;
}

}  // namespace

// A copy of the caller's points; fillMode is ALTERNATE or WINDING.
struct VeskRegion {
    std::vector<POINT> points;
    int fillMode = WINDING;
};

namespace {

// A window owns its region through the unique_ptr; replacing or erasing the entry deletes the
// region.
struct Regions {
    std::mutex lock;
    std::unordered_map<HWND, std::unique_ptr<VeskRegion>> byWindow;
};

Regions& TheRegions() {
    static Regions* regions = new Regions;
    return *regions;
}

}  // namespace

// The caller owns the result until it passes it to SetWindowRgn or frees it with DeleteObject.
HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
    if (points == nullptr || count < 3 || (fillMode != ALTERNATE && fillMode != WINDING)) {
        return nullptr;
    }
    auto region = std::make_unique<VeskRegion>();
    region->points.assign(points, points + count);
    region->fillMode = fillMode;
    return region.release();
}

// Only for a region not given to a window; the window's entry owns that one and deletes it itself.
BOOL DeleteObject(HRGN region) {
    if (region == nullptr) {
        return FALSE;
    }
    delete region;
    return TRUE;
}

int SetWindowRgn(HWND window, HRGN region, BOOL) {
    // On failure the region stays with the caller.
    if (!IsWindow(window)) {
        return 0;
    }
    {
        Regions& regions = TheRegions();
        std::lock_guard<std::mutex> guard(regions.lock);
        if (region == nullptr) {
            regions.byWindow.erase(window);
        } else {
            regions.byWindow[window].reset(region);
        }
    }
    // A desktop showing the window takes the new shape.
    if (winapi::VisibilityObserver observer = winapi::GetVisibilityObserver()) {
        observer(window);
    }
    return 1;
}

// Copies the points under the lock, so the caller keeps no reference into the map.
bool winapi::GetWindowRegionPoints(HWND window, std::vector<POINT>* points, int* fillMode) {
    Regions& regions = TheRegions();
    std::lock_guard<std::mutex> guard(regions.lock);
    const auto found = regions.byWindow.find(window);
    if (found == regions.byWindow.end()) {
        return false;
    }
    if (points != nullptr) {
        *points = found->second->points;
    }
    if (fillMode != nullptr) {
        *fillMode = found->second->fillMode;
    }
    return true;
}

namespace winapi::detail {
void RecordWindowCreated(HWND window, int x, int y, int width, int height) {
    // Each of the four values is mapped on its own: (CW_USEDEFAULT, 40, 300, CW_USEDEFAULT) gives
    // {0, 40, 300, 40}.
    auto value = [](int v) { return v == CW_USEDEFAULT ? 0 : v; };
    const int left = value(x);
    const int top = value(y);
    RECT rect{left, top, left + value(width), top + value(height)};
    Geometry& geometry = TheGeometry();
    std::lock_guard<std::mutex> guard(geometry.lock);
    geometry.rects[window] = rect;
    geometry.normal[window] = rect;
}

// Each lock is taken and released in turn, never two at once, and hot keys are dropped between
// them.
void ForgetWindow(HWND window) {
    {
        Regions& regions = TheRegions();
        std::lock_guard<std::mutex> guard(regions.lock);
        regions.byWindow.erase(window);
    }
    {
        Geometry& geometry = TheGeometry();
        std::lock_guard<std::mutex> guard(geometry.lock);
        geometry.rects.erase(window);
        geometry.normal.erase(window);
    }
    ForgetHotKeys(window);
    FocusState& state = TheFocus();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.focus == window) {
        state.focus = nullptr;
    }
    if (state.foreground == window) {
        state.foreground = nullptr;
    }
    if (state.active == window) {
        state.active = nullptr;
    }
}
}  // namespace winapi::detail

// Works from the old rectangle: a move keeps the size, and a size is anchored at the (new) left
// and top. From {10, 10, 110, 60} with x 50, y 0, width -5, height 30 and no flags, the move gives
// {50, 0, 150, 50}, then the size gives {50, 0, 50, 30}: WM_MOVE (50, 0) and WM_SIZE (0, 30)
// follow.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
    RECT old;
    if (!IsWindow(window) || !FindRect(window, &old)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    RECT rect = old;
    if (!(flags & SWP_NOMOVE)) {
        rect.right = x + (old.right - old.left);
        rect.bottom = y + (old.bottom - old.top);
        rect.left = x;
        rect.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + (width < 0 ? 0 : width);
        rect.bottom = rect.top + (height < 0 ? 0 : height);
    }
    {
        Geometry& geometry = TheGeometry();
        std::lock_guard<std::mutex> guard(geometry.lock);
        // Looked up again because FindRect released the lock and ForgetWindow may have run since.
        auto it = geometry.rects.find(window);
        if (it == geometry.rects.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        it->second = rect;
        // A move while minimised or maximised leaves the normal rectangle alone, so a restore can
        // go back to it.
        if (!IsIconic(window) && !IsZoomed(window)) {
            geometry.normal[window] = rect;
        }
    }
    // Z-order itself is not kept; only the WS_EX_TOPMOST bit changes.
    if (!(flags & SWP_NOZORDER) && (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST)) {
        const LONG_PTR exStyle = GetWindowLongPtrW(window, GWL_EXSTYLE);
        SetWindowLongPtrW(
            window, GWL_EXSTYLE,
            insertAfter == HWND_TOPMOST ? (exStyle | WS_EX_TOPMOST) : (exStyle & ~WS_EX_TOPMOST));
    }
    if (flags & SWP_SHOWWINDOW) {
        ShowWindow(window, SW_SHOWNA);
    } else if (flags & SWP_HIDEWINDOW) {
        ShowWindow(window, SW_HIDE);
    }
    // Sent after the geometry lock is released, so handlers may query or move windows.
    if (rect.left != old.left || rect.top != old.top) {
        SendMessageW(window, WM_MOVE, 0, MAKELPARAM(rect.left, rect.top));
    }
    if (rect.right - rect.left != old.right - old.left || rect.bottom - rect.top != old.bottom - old.top) {
        SendMessageW(window, WM_SIZE, SIZE_RESTORED,
                     MAKELPARAM(rect.right - rect.left, rect.bottom - rect.top));
    }
    return TRUE;
}

BOOL GetWindowPlacement(HWND window, WINDOWPLACEMENT* placement) {
    if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    RECT normal;
    {
        Geometry& geometry = TheGeometry();
        std::lock_guard<std::mutex> guard(geometry.lock);
        auto it = geometry.normal.find(window);
        // Fails when the window is gone or has no normal rectangle.
        if (!IsWindow(window) || it == geometry.normal.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        normal = it->second;
    }
    placement->flags = 0;
    placement->showCmd = IsIconic(window)   ? SW_SHOWMINIMIZED
                         : IsZoomed(window) ? SW_SHOWMAXIMIZED
                                            : SW_SHOWNORMAL;
    // Minimised and maximised positions are not tracked.
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    placement->rcNormalPosition = normal;
    return TRUE;
}

BOOL SetWindowPlacement(HWND window, const WINDOWPLACEMENT* placement) {
    if (!placement || placement->length != sizeof(WINDOWPLACEMENT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const RECT& wanted = placement->rcNormalPosition;
    {
        Geometry& geometry = TheGeometry();
        std::lock_guard<std::mutex> guard(geometry.lock);
        auto it = geometry.normal.find(window);
        if (it == geometry.normal.end()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        // Written before SetWindowPos below, which leaves the normal rectangle alone while
        // IsZoomed or IsIconic holds.
        it->second = wanted;
    }
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
    switch (placement->showCmd) {
        case SW_SHOWMAXIMIZED:
            ShowWindow(window, SW_SHOWMAXIMIZED);
            // The maximised window goes to (0, 0) with the SM_CXSCREEN by SM_CYSCREEN size.
            return SetWindowPos(window, nullptr, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                                GetSystemMetrics(SM_CYSCREEN), flags);
        case SW_SHOWMINIMIZED:
        // The current rectangle stays; only the normal one has changed.
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            ShowWindow(window, static_cast<int>(placement->showCmd));
            return TRUE;
        default:
            // Restored first, so that the move below counts as the normal rectangle.
            ShowWindow(window, static_cast<int>(placement->showCmd));
            return SetWindowPos(window, nullptr, wanted.left, wanted.top, wanted.right - wanted.left,
                                wanted.bottom - wanted.top, flags);
    }
}

// The repaint flag is ignored.
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    return SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Without a frame, the window rectangle is the client area in desktop coordinates: the client
// origin plus the stored size.
BOOL GetWindowRect(HWND window, LPRECT rect) {
    RECT own;
    POINT origin;
    if (!rect || !FindRect(window, &own) || !ScreenOrigin(window, &origin)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    rect->left = origin.x;
    rect->top = origin.y;
    rect->right = origin.x + (own.right - own.left);
    rect->bottom = origin.y + (own.bottom - own.top);
    return TRUE;
}

// Only the stored size counts; the position plays no part.
BOOL GetClientRect(HWND window, LPRECT rect) {
    RECT own;
    if (!rect || !FindRect(window, &own)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    *rect = RECT{0, 0, own.right - own.left, own.bottom - own.top};
    return TRUE;
}

// With a client origin of (110, 70), client (5, 5) becomes desktop (115, 75); ScreenToClient does
// the reverse.
BOOL ClientToScreen(HWND window, LPPOINT point) {
    POINT origin;
    if (!point || !IsWindow(window) || !ScreenOrigin(window, &origin)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    point->x += origin.x;
    point->y += origin.y;
    return TRUE;
}

BOOL ScreenToClient(HWND window, LPPOINT point) {
    POINT origin;
    if (!point || !IsWindow(window) || !ScreenOrigin(window, &origin)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    point->x -= origin.x;
    point->y -= origin.y;
    return TRUE;
}

// Read from the style bits only.
BOOL IsIconic(HWND window) {
    return (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_MINIMIZE) ? TRUE : FALSE;
}

BOOL IsZoomed(HWND window) {
    return (static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & WS_MAXIMIZE) ? TRUE : FALSE;
}

// A window without WS_CHILD keeps its owner as its parent; every other relation gives null without
// setting an error.
HWND GetWindow(HWND window, UINT relation) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (relation == GW_OWNER && !IsChild(window)) {
        return GetParent(window);
    }
    return nullptr;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    const bool wasDisabled = (style & WS_DISABLED) != 0;
    // No change, for example enabling a window that is already enabled: no message, and the result
    // still reports the old state.
    if (wasDisabled == !enable) {
        return wasDisabled ? TRUE : FALSE;
    }
    SetWindowLongPtrW(window, GWL_STYLE, enable ? (style & ~WS_DISABLED) : (style | WS_DISABLED));
    // The focus goes before WM_ENABLE, so a window on this thread gets WM_KILLFOCUS first.
    if (!enable && GetFocus() == window) {
        SetFocus(nullptr);
    }
    SendMessageW(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    if (!IsWindow(window)) {
        return FALSE;
    }
    return (GetWindowLongPtrW(window, GWL_STYLE) & WS_DISABLED) ? FALSE : TRUE;
}

HWND SetFocus(HWND window) {
    // Null is allowed and clears the focus; a disabled or unknown window is refused.
    if (window && (!IsWindow(window) || !IsWindowEnabled(window))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    HWND previous;
    {
        FocusState& state = TheFocus();
        std::lock_guard<std::mutex> guard(state.lock);
        previous = state.focus;
        // Setting the same window again sends nothing.
        if (previous == window) {
            return previous;
        }
        state.focus = window;
    }
    // Delivered after the lock is released: the old window hears of the loss before the new one of
    // the gain.
    Deliver(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window));
    Deliver(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous));
    return previous;
}

HWND GetFocus() {
    FocusState& state = TheFocus();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.focus;
}

// Sets foreground and active together. The focus moves only when it is outside the window and its
// WS_CHILD descendants. The result is TRUE even when SetFocus refuses a disabled window.
BOOL SetForegroundWindow(HWND window) {
    if (!IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    {
        FocusState& state = TheFocus();
        std::lock_guard<std::mutex> guard(state.lock);
        state.foreground = window;
        state.active = window;
    }
    if (!IsSelfOrDescendant(GetFocus(), window)) {
        SetFocus(window);
    }
    return TRUE;
}

HWND GetForegroundWindow() {
    FocusState& state = TheFocus();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.foreground;
}

HWND GetActiveWindow() {
    FocusState& state = TheFocus();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.active;
}

// Changes only the active window: no messages, and the foreground window stays.
HWND SetActiveWindow(HWND window) {
    if (window && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    FocusState& state = TheFocus();
    std::lock_guard<std::mutex> guard(state.lock);
    HWND previous = state.active;
    state.active = window;
    return previous;
}

BOOL GetCursorPos(LPPOINT point) {
    if (!point) {
        return FALSE;
    }
    const uint64_t value = g_cursorPosition.load();
    point->x = static_cast<LONG>(static_cast<int32_t>(value >> 32));
    point->y = static_cast<LONG>(static_cast<int32_t>(value & 0xffffffffu));
    return TRUE;
}

BOOL SetCursorPos(int x, int y) {
    winapi::SetCursorPosition(x, y);
    return TRUE;
}

// Only integer ids from 1 to 0xFFFF with a null module are accepted; the handle is the id itself,
// so nothing is allocated or freed.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(name);
    if (instance != nullptr || id == 0 || id > 0xFFFF) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);
}

// The exchange returns the previous cursor and stores the new one in one step.
HCURSOR SetCursor(HCURSOR cursor) {
    return g_cursor.exchange(cursor);
}

HCURSOR GetCursor() {
    return g_cursor.load();
}

// Only the down bit 0x8000 is reported, never a toggle bit; out-of-range keys read as up.
short GetKeyState(int virtualKey) {
    if (virtualKey < 0 || virtualKey > 255) {
        return 0;
    }
    return g_keys[static_cast<size_t>(virtualKey)].load() ? static_cast<short>(0x8000) : 0;
}

// There is no separate asynchronous state; the same flags answer.
short GetAsyncKeyState(int virtualKey) {
    return GetKeyState(virtualKey);
}

namespace winapi {
void SetCursorPosition(int x, int y) {
    // Each coordinate goes through uint32_t first, so a negative y does not sign-extend over x in
    // the high half.
    g_cursorPosition.store((static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) |
                           static_cast<uint32_t>(y));
}

void SetKeyDown(int virtualKey, bool down) {
    if (virtualKey < 0 || virtualKey > 255) {
        return;
    }
    g_keys[static_cast<size_t>(virtualKey)].store(down);
    // Only the generic keys are mirrored to their left forms; pressing VK_LSHIFT alone leaves
    // VK_SHIFT up.
    switch (virtualKey) {
        case VK_SHIFT:
            g_keys[VK_LSHIFT].store(down);
            break;
        case VK_CONTROL:
            g_keys[VK_LCONTROL].store(down);
            break;
        case VK_MENU:
            g_keys[VK_LMENU].store(down);
            break;
        default:
            break;
    }
}

// The inverse of LoadCursorW: a handle above 0xFFFF gives 0.
int CursorId(HCURSOR cursor) {
    const ULONG_PTR id = reinterpret_cast<ULONG_PTR>(cursor);
    return id <= 0xFFFF ? static_cast<int>(id) : 0;
}
}  // namespace winapi
