/*
 * Keeps the notification-area icons and the loaded icon handles in process-wide tables guarded by
 * one mutex, g_lock. Shell_NotifyIconW makes an add, modify or delete under that lock through
 * ChangeIcons and calls the tray observer only after a success, once the lock is released. The
 * reading and simulating functions copy what they need under the same lock. Icon handles are
 * addresses of records made once per module, id and size and never freed, so equal requests give
 * equal handles.
 */
#include "platform/winapi/Tray.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#include "platform/winapi/Messages.h"
#include "platform/winapi/TrayBalloons.h"

namespace {

constexpr int kDefaultIconSize = 32;
// With a null module, LoadIconResource accepts only ids in this range, which are the IDI_ icons.
constexpr int kFirstSystemIcon = 32512;
constexpr int kLastSystemIcon = 32516;

struct IconKey {
    HINSTANCE module;
    int id;
    int width;
    int height;
    // The size is part of the key, so the same id loaded at 16 and at 32 pixels gives two
    // different handles.
    bool operator<(const IconKey& other) const {
        return std::tie(module, id, width, height) <
               std::tie(other.module, other.id, other.width, other.height);
    }
};

std::mutex g_lock;
std::vector<winapi::TrayIcon> g_trayIcons;
// The balloons each icon was given, by (window, id).
std::map<std::pair<HWND, UINT>, unsigned> g_balloons;
// The icon handles are the addresses of these records, which live as long as the process.
std::map<IconKey, std::unique_ptr<winapi::IconResource>> g_icons;

template <size_t N>
std::wstring TakeText(const WCHAR (&text)[N]) {
    // Stops at the first NUL, or at the end of the array when there is none, so it never reads
    // past the array.
    return std::wstring(text, std::find(text, text + N, L'\0'));
}

// Linear search; the caller must hold g_lock. Returns end() when (window, id) is absent.
std::vector<winapi::TrayIcon>::iterator FindIcon(HWND window, UINT id) {
    return std::find_if(g_trayIcons.begin(), g_trayIcons.end(),
                        [&](const winapi::TrayIcon& icon) { return icon.window == window && icon.id == id; });
}

// Called with g_lock held. Members that uFlags does not name keep their old values.
void TakeMembers(const NOTIFYICONDATAW& data, winapi::TrayIcon* icon) {
    if (data.uFlags & NIF_MESSAGE) {
        icon->callbackMessage = data.uCallbackMessage;
    }
    if (data.uFlags & NIF_ICON) {
        icon->icon = data.hIcon;
    }
    if (data.uFlags & NIF_TIP) {
        icon->tip = TakeText(data.szTip);
    }
    if (data.uFlags & NIF_INFO) {
        icon->info = TakeText(data.szInfo);
        icon->infoTitle = TakeText(data.szInfoTitle);
        icon->infoFlags = data.dwInfoFlags;
        // Each NIF_INFO with non-empty text counts as one balloon, so two such modifies give a
        // count of 2. An empty info clears the text without counting.
        if (!icon->info.empty()) {
            ++g_balloons[{icon->window, icon->id}];
        }
    }
}

HICON LoadIconResource(HINSTANCE instance, LPCWSTR name, int width, int height) {
    // Only integer ids are accepted: IS_INTRESOURCE requires the pointer's bits above the low 16
    // to be zero.
    if (name == nullptr || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const int id = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
    if (instance == nullptr && (id < kFirstSystemIcon || id > kLastSystemIcon)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const IconKey key{instance, id, width, height};
    std::lock_guard<std::mutex> guard(g_lock);
    // The record is created at most once per key, so its address stays a stable handle for the
    // rest of the process.
    auto& record = g_icons[key];
    if (!record) {
        record = std::make_unique<winapi::IconResource>(winapi::IconResource{instance, id, width, height});
    }
    return reinterpret_cast<HICON>(record.get());
}

}  // namespace

namespace {

// Atomic so that SetTrayObserver and the read in Shell_NotifyIconW need no g_lock.
std::atomic<winapi::TrayObserver> g_trayObserver{nullptr};

BOOL ChangeIcons(DWORD message, PNOTIFYICONDATAW data) {
    if (data == nullptr || data->cbSize != sizeof(NOTIFYICONDATAW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // Looked up once before the switch. The result is still valid in each case because nothing
    // changes the vector before it is used.
    auto found = FindIcon(data->hWnd, data->uID);
    switch (message) {
        case NIM_ADD: {
            if (!IsWindow(data->hWnd)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return FALSE;
            }
            if (found != g_trayIcons.end()) {
                SetLastError(ERROR_ALREADY_EXISTS);
                return FALSE;
            }
            winapi::TrayIcon icon;
            icon.window = data->hWnd;
            icon.id = data->uID;
            TakeMembers(*data, &icon);
            g_trayIcons.push_back(std::move(icon));
            return TRUE;
        }
        case NIM_MODIFY:
            if (found == g_trayIcons.end()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
            TakeMembers(*data, &*found);
            return TRUE;
        case NIM_DELETE:
            if (found == g_trayIcons.end()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return FALSE;
            }
            // Drops the balloon count, so an icon added again under the same (window, id) starts
            // at 0.
            g_balloons.erase({found->window, found->id});
            g_trayIcons.erase(found);
            return TRUE;
        default:
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
    }
}

}  // namespace

BOOL Shell_NotifyIconW(DWORD message, PNOTIFYICONDATAW data) {
    const BOOL changed = ChangeIcons(message, data);
    if (changed) {
        // Runs after ChangeIcons has released g_lock, so the observer may call GetTrayIcons
        // without deadlocking.
        if (winapi::TrayObserver observer = g_trayObserver.load()) {
            observer();
        }
    }
    return changed;
}

namespace winapi {

void SetTrayObserver(TrayObserver observer) {
    g_trayObserver.store(observer);
}

}  // namespace winapi

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    return LoadIconResource(instance, name, kDefaultIconSize, kDefaultIconSize);
}

HANDLE LoadImageW(HINSTANCE instance, LPCWSTR name, UINT type, int cx, int cy, UINT options) {
    if (type != IMAGE_ICON || (options & LR_LOADFROMFILE)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    // Each non-positive size falls back to 32 on its own; for example cx=0 and cy=16 gives 32×16.
    return LoadIconResource(instance, name, cx > 0 ? cx : kDefaultIconSize, cy > 0 ? cy : kDefaultIconSize);
}

BOOL DestroyIcon(HICON icon) {
    // Nothing is freed; this only reports whether the handle is one of the records.
    return winapi::DescribeIcon(icon) ? TRUE : FALSE;
}

namespace winapi {

std::vector<TrayIcon> GetTrayIcons() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_trayIcons;
}

std::optional<IconResource> DescribeIcon(HICON icon) {
    std::lock_guard<std::mutex> guard(g_lock);
    // A linear scan comparing addresses, because the map is keyed by IconKey and not by handle.
    for (const auto& entry : g_icons) {
        if (reinterpret_cast<HICON>(entry.second.get()) == icon) {
            return *entry.second;
        }
    }
    return std::nullopt;
}

unsigned TrayBalloonCount(HWND window, UINT id) {
    std::lock_guard<std::mutex> guard(g_lock);
    const auto found = g_balloons.find({window, id});
    return found == g_balloons.end() ? 0 : found->second;
}

bool SimulateTrayMouse(HWND window, UINT id, UINT mouseMessage) {
    UINT callbackMessage = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto found = FindIcon(window, id);
        if (found == g_trayIcons.end()) {
            return false;
        }
        callbackMessage = found->callbackMessage;
    }
    // 0 means the icon was never given NIF_MESSAGE.
    if (callbackMessage == 0) {
        return false;
    }
    // Posted after the lock is released, so a window procedure that changes icons cannot deadlock
    // on g_lock.
    return PostMessageW(window, callbackMessage, id, static_cast<LPARAM>(mouseMessage)) != FALSE;
}

}  // namespace winapi
