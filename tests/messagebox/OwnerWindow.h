#pragma once
// A plain window standing in for the client's main window: it owns the library's windows, records the
// window messages it receives (WM_USER and above, but the toolkit's WM_MENUCLICK, which it frees as the
// main window does) and hands each to an optional handler, and carries a paint manager for the tray menu. It
// lives on the thread that constructs it, which must run its message loop; it is read and destroyed on that
// thread too.

#include <functional>
#include <vector>

#include "platform/duilib/UIlib.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace messagebox_test {

struct OwnerMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class OwnerWindow {
public:
    using Handler = std::function<void(OwnerWindow& owner, UINT message, WPARAM wParam, LPARAM lParam)>;

    // A visible popup window at (x, y) of the given size.
    OwnerWindow(int x, int y, int width, int height) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = kClassName;
        // Every owner registers the same class with the same procedure; a second registration fails
        // harmlessly.
        RegisterClassW(&windowClass);
        m_Window = CreateWindowExW(0, kClassName, L"Owner", WS_POPUP | WS_VISIBLE, x, y, width, height,
                                   nullptr, nullptr, nullptr, nullptr);
        if (m_Window != nullptr) {
            SetWindowLongPtrW(m_Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            m_PaintManager.Init(m_Window);
        }
    }

    ~OwnerWindow() {
        if (m_Window != nullptr && IsWindow(m_Window)) {
            SetWindowLongPtrW(m_Window, GWLP_USERDATA, 0);
            DestroyWindow(m_Window);
        }
    }

    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    HWND Handle() const { return m_Window; }
    DuiLib::CPaintManagerUI* PaintManager() { return &m_PaintManager; }
    const std::vector<OwnerMessage>& Messages() const { return m_Messages; }
    void ClearMessages() { m_Messages.clear(); }
    void SetHandler(Handler handler) { m_Handler = std::move(handler); }

    // Handles, on the calling (owning) thread, every message posted to the thread before the call: a
    // marker goes through the same queue behind them.
    void DrainPosted() {
        const WPARAM marker = ++m_MarkersPosted;
        PostMessageW(m_Window, kMarkerMessage, marker, 0);
        MSG msg;
        while (m_MarkersHandled < marker && GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

private:
    static constexpr wchar_t kClassName[] = L"VeskTestOwnerWindow";
    static constexpr UINT kMarkerMessage = WM_APP + 0x3FFE;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<OwnerWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self != nullptr && message == kMarkerMessage) {
            self->m_MarkersHandled = wParam;
            return 0;
        }
        if (self != nullptr && message == WM_MENUCLICK) {
            // Every menu the window opened reports its clicks so; the client's main window frees the record
            // and acts on its own items only.
            self->m_PaintManager.DeletePtr(reinterpret_cast<void*>(wParam));
            return 0;
        }
        if (self != nullptr && message >= WM_USER) {
            self->m_Messages.push_back(OwnerMessage{message, wParam, lParam});
            if (self->m_Handler) {
                self->m_Handler(*self, message, wParam, lParam);
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    HWND m_Window = nullptr;
    DuiLib::CPaintManagerUI m_PaintManager;
    std::vector<OwnerMessage> m_Messages;
    Handler m_Handler;
    WPARAM m_MarkersPosted = 0;
    WPARAM m_MarkersHandled = 0;
};

}  // namespace messagebox_test
