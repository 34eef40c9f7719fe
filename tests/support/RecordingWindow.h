#pragma once
// Windows on a thread of their own for tests of code that reports to a window by posted or sent
// messages: WindowThread runs the message loop of a message-only window and hands its messages to a
// handler on that thread; RecordingWindow builds on it and records every message it gets.
//
// Construct and destroy on the test's thread; Handle, Flush and RecordingWindow's Messages and waits may
// be called from any thread. The waits block for at most about their limit.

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

namespace testsupport {

// The window hands every message from WM_USER up to `onMessage`, on its thread. An owner whose handler
// uses the owner's state declares its WindowThread after that state, so that the thread has ended before
// the state goes. Messages still queued when the window closes are dropped.
class WindowThread {
public:
    using MessageHandler = std::function<void(UINT message, WPARAM wParam, LPARAM lParam)>;

    explicit WindowThread(MessageHandler onMessage) : m_OnMessage(std::move(onMessage)) {
        m_Thread = std::thread([this] { Loop(); });
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_Ready; });
    }

    ~WindowThread() {
        if (Handle() != nullptr) {
            PostMessageW(Handle(), WM_CLOSE, 0, 0);
        }
        m_Thread.join();
    }

    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    // Null when the window could not be created.
    HWND Handle() const {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Window;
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
    static constexpr wchar_t kClassName[] = L"VeskTestWindowThread";
    // Not handed on: the marker of Flush.
    static constexpr UINT kFlushMessage = WM_APP + 0x3FFF;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
            return 0;
        }
        if (self != nullptr && message == kFlushMessage) {
            std::lock_guard<std::mutex> guard(self->m_Lock);
            self->m_FlushesHandled = static_cast<unsigned>(wParam);
            self->m_Changed.notify_all();
            return 0;
        }
        if (self != nullptr && message >= WM_USER) {
            self->m_OnMessage(message, wParam, lParam);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    void Loop() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = Procedure;
        windowClass.lpszClassName = kClassName;
        // Every such window registers the same class with the same procedure; a second registration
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

    const MessageHandler m_OnMessage;
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Ready = false;
    HWND m_Window = nullptr;
    unsigned m_FlushesPosted = 0;
    unsigned m_FlushesHandled = 0;
    std::thread m_Thread;
};

}  // namespace testsupport

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // The payload's text, for text messages.
    std::string text;
};

// Records every message from WM_USER up. Messages whose numbers were named as text messages carry a
// heap std::string in lParam: the window takes it over (records its text and frees it), as a receiving
// window of the client does. Messages still queued when it closes are dropped with their payloads, so a
// test awaits what it expects before the recorder goes away.
class RecordingWindow {
public:
    explicit RecordingWindow(std::set<UINT> textMessages = {}) : m_TextMessages(std::move(textMessages)) {}

    RecordingWindow(const RecordingWindow&) = delete;
    RecordingWindow& operator=(const RecordingWindow&) = delete;

    // Null when the window could not be created.
    HWND Handle() const { return m_Window.Handle(); }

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
    // that took longer than `limit`).
    bool Flush(std::chrono::milliseconds limit = std::chrono::seconds(30)) { return m_Window.Flush(limit); }

private:
    void Record(UINT message, WPARAM wParam, LPARAM lParam) {
        RecordedMessage recorded{message, wParam, lParam, {}};
        if (m_TextMessages.count(message) != 0 && lParam != 0) {
            std::unique_ptr<std::string> payload(reinterpret_cast<std::string*>(lParam));
            recorded.text = *payload;
        }
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Messages.push_back(std::move(recorded));
        m_Changed.notify_all();
    }

    const std::set<UINT> m_TextMessages;
    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    std::vector<RecordedMessage> m_Messages;
    // Last: its thread ends before the state above goes.
    testsupport::WindowThread m_Window{
        [this](UINT message, WPARAM wParam, LPARAM lParam) { Record(message, wParam, lParam); }};
};
