/*
 * Keeps the process's hot keys in one table, guarded by a mutex, and turns presses into WM_HOTKEY
 * messages. RegisterHotKey stores a combination of modifiers and virtual key for a window of the
 * calling thread, or for the thread itself, and asks the registered desktop (if any) to grab it.
 * UnregisterHotKey and detail::ForgetHotKeys remove entries and release their desktop grabs.
 * PressHotKey looks up a pressed combination and posts to its owner. A combination is held by at
 * most one entry at a time.
 */
#include "platform/winapi/HotKeys.h"

#include <algorithm>
#include <mutex>

namespace {

// Any other modifier bit is dropped before a key is stored or matched.
constexpr UINT kModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

struct HotKeyTable {
    std::mutex lock;
    std::vector<winapi::HotKey> keys;
    const winapi::HotKeyDesktop* desktop = nullptr;
};

HotKeyTable& TheTable() {
    // Never deleted, so a call made during static destruction at exit still finds the table.
    static HotKeyTable* table = new HotKeyTable();
    return *table;
}

bool SameOwner(const winapi::HotKey& key, HWND window, DWORD thread) {
    // A thread key (null window) matches only on the thread that registered it.
    return window ? key.window == window : (!key.window && key.thread == thread);
}

// The table's lock is held.
void ReleaseOnDesktop(const HotKeyTable& table, const winapi::HotKey& key) {
    if (key.onDesktop && table.desktop) {
        table.desktop->release(key.modifiers, key.virtualKey);
    }
}

}  // namespace

BOOL RegisterHotKey(HWND window, int id, UINT modifiers, UINT virtualKey) {
    if (window && !IsWindow(window)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const DWORD thread = GetCurrentThreadId();
    if (window && GetWindowThreadProcessId(window, nullptr) != thread) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return FALSE;
    }
    const UINT wanted = modifiers & kModifierMask;
    HotKeyTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // Uniqueness is per combination across the process; ids are not checked, so one owner may hold
    // the same id for several combinations.
    const bool taken = std::any_of(table.keys.begin(), table.keys.end(), [&](const winapi::HotKey& key) {
        return key.modifiers == wanted && key.virtualKey == virtualKey;
    });
    if (taken) {
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
    }
    const winapi::DesktopGrab grab =
        table.desktop ? table.desktop->take(wanted, virtualKey) : winapi::DesktopGrab::kNotOnDesktop;
    if (grab == winapi::DesktopGrab::kHeldElsewhere) {
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
    }
    table.keys.push_back(
        winapi::HotKey{window, thread, id, wanted, virtualKey, grab == winapi::DesktopGrab::kTaken});
    return TRUE;
}

BOOL UnregisterHotKey(HWND window, int id) {
    const DWORD thread = GetCurrentThreadId();
    HotKeyTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // The kept keys stay in registration order; every key with this id and owner moves to the
    // tail, so more than one may be removed.
    const auto end = std::stable_partition(
        table.keys.begin(), table.keys.end(),
        [&](const winapi::HotKey& key) { return !(key.id == id && SameOwner(key, window, thread)); });
    if (end == table.keys.end()) {
        SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
        return FALSE;
    }
    for (auto it = end; it != table.keys.end(); ++it) {
        ReleaseOnDesktop(table, *it);
    }
    table.keys.erase(end, table.keys.end());
    return TRUE;
}

namespace winapi {

bool PressHotKey(UINT modifiers, UINT virtualKey) {
    const UINT wanted = modifiers & kModifierMask;
    // Copied under the lock, so the post below does not depend on the table.
    HotKey found{};
    {
        HotKeyTable& table = TheTable();
        std::lock_guard<std::mutex> guard(table.lock);
        const auto it = std::find_if(table.keys.begin(), table.keys.end(), [&](const HotKey& key) {
            return key.modifiers == wanted && key.virtualKey == virtualKey;
        });
        if (it == table.keys.end()) {
            return false;
        }
        found = *it;
    }
    // With MOD_CONTROL (0x0002) and virtual key 0x41, lParam is 0x00410002.
    const LPARAM lParam = static_cast<LPARAM>((wanted & 0xFFFF) | ((virtualKey & 0xFFFF) << 16));
    // The post happens outside the lock: a queue may run a hook of its own.
    if (found.window) {
        return PostMessageW(found.window, WM_HOTKEY, static_cast<WPARAM>(found.id), lParam) != FALSE;
    }
    return PostThreadMessageW(found.thread, WM_HOTKEY, static_cast<WPARAM>(found.id), lParam) != FALSE;
}

void SetHotKeyDesktop(const HotKeyDesktop* desktop) {
    HotKeyTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // The pointer is not owned: the desktop must stay alive until it is replaced or cleared, since
    // later unregistering calls release on it.
    table.desktop = desktop;
}

std::vector<HotKey> ListHotKeys() {
    HotKeyTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    // Returns a copy, so the caller reads it without holding the lock.
    return table.keys;
}

}  // namespace winapi

namespace winapi::detail {

void ForgetHotKeys(HWND window) {
    // A null window would match the thread keys, so it is ignored here.
    if (!window) {
        return;
    }
    HotKeyTable& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto end = std::stable_partition(table.keys.begin(), table.keys.end(),
                                           [window](const HotKey& key) { return key.window != window; });
    for (auto it = end; it != table.keys.end(); ++it) {
        ReleaseOnDesktop(table, *it);
    }
    table.keys.erase(end, table.keys.end());
}

}  // namespace winapi::detail
