#pragma once
// A window on a thread of its own that runs the message loop and records every message it gets, for
// tests of code that reports to a window by posted or sent messages.
//
// Messages whose numbers were named as text messages carry a heap std::string in lParam: the window
// takes it over (records its text and frees it), as a receiving window of the client does. Messages
// for the window that are still queued when it closes are dropped with their payloads, so a test
// awaits what it expects before the recorder goes away.
//
// Construct and destroy on the test's thread; Handle, Messages and the waits may be called from any
// thread. The waits block for at most about their limit.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/winapi/Messages.h"

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // The payload's text, for text messages.
    std::string text;
};

class RecordingWindow {
public:
    explicit RecordingWindow(std::set<UINT> textMessages = {}) : m_TextMessages(std::move(textMessages)) {
        m_Thread = std::thread([this] { Loop(); });
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_Ready; });
    }

    ~RecordingWindow() {
        if (Handle() != nullptr) {
            PostMessageW(Handle(), WM_CLOSE, 0, 0);
        }
        m_Thread.join();
    }

    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    // Null when the window could not be created.
    HWND Handle() const {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Window;
    }

    std::vector<RecordedMessage> Messages() const {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Messages;
    }

    // True once `condition` holds over the messages so far; false when `limit` passed first.
    bool Await(const std::function<bool(const std::vector<RecordedMessage>&)>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, limit, [&] { return condition(m_Messages); });
    }

    bool AwaitCount(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        return Await(
            [count](const std::vector<RecordedMessage>& messages) { return messages.size() >= count; },
            limit);
    }

    // Returns once every message posted to the window before the call has been handled (false when
    // that took longer than `limit`): a marker goes through the same queue behind them.
    bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_Lock);
        const unsigned marker = ++m_FlushesPosted;
        if (!PostMessageW(m_Window, kFlushMessage, marker, 0)) {
            return false;
        }
        return m_Changed.wait_for(lock, limit, [&] { return m_FlushesHandled >= marker; });
    }

private:
    static constexpr wchar_t kClassName[] = L"VeskTestRecordingWindow";
    // Not recorded: the marker of Flush.
    static constexpr UINT kFlushMessage = WM_APP + 0x3FFF;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<RecordingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        if (self != nullptr && message >= WM_USER) {
            self->Record(message, wParam, lParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Record(UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == kFlushMessage) {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_FlushesHandled = static_cast<unsigned>(wParam);
            m_Changed.notify_all();
            return;
        }
        RecordedMessage recorded{message, wParam, lParam, {}};
        if (m_TextMessages.count(message) != 0 && lParam != 0) {
            std::unique_ptr<std::string> payload(reinterpret_cast<std::string*>(lParam));
            recorded.text = *payload;
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Messages.push_back(std::move(recorded));
        m_Changed.notify_all();
    }

    void Loop() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = kClassName;
        // Every recorder registers the same class with the same procedure; a second registration
        // fails harmlessly.
        RegisterClassW(&windowClass);
        HWND window =
            CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        if (window != nullptr) {
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        }
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            m_Window = window;
            m_Ready = true;
            m_Changed.notify_all();
        }
        if (window == nullptr) {
            return;
        }
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    const std::set<UINT> m_TextMessages;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    bool m_Ready = false;
    HWND m_Window = nullptr;
    std::vector<RecordedMessage> m_Messages;
    unsigned m_FlushesPosted = 0;
    unsigned m_FlushesHandled = 0;
    std::thread m_Thread;
};
