#include "utilitylib/MessageLoopWin.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

namespace {

const wchar_t kTaskMessageName[] = L"CCustomTask";
const wchar_t kWindowClassName[] = L"CMessageWindow";
constexpr unsigned long kWaitForever = 4294967295UL;

// Guards the step from a window's user data to its loop. The destructor clears the user data under it,
// so a window procedure that found a loop can use it until it lets go, whatever thread destroys the loop.
std::mutex& LinkLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

CMessageLoopWin::CMessageLoopWin()
    : m_hWnd(nullptr),
      m_uTaskMsg(RegisterWindowMessageW(kTaskMessageName)),
      m_dwUIThreadId(GetCurrentThreadId()),
      m_bClosing(false) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.lpszClassName = kWindowClassName;
    // Another loop of the process may have registered the class already; every loop's procedure is the
    // same and finds its loop through the window's user data.
    RegisterClassExW(&windowClass);
    m_hWnd =
        CreateWindowExW(0, kWindowClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (m_hWnd) {
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
}

CMessageLoopWin::~CMessageLoopWin() {
    Close();
    if (!m_hWnd) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(LinkLock());
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
    }
    // Only the owner thread may destroy a window; from any other, the window closes itself on the UI
    // thread when that thread reaches the message (or is gone already when that thread has ended).
    if (CurrentlyOnTidUI()) {
        DestroyWindow(m_hWnd);
    } else {
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    }
}

void CMessageLoopWin::PostTask(HWND window, const std::function<void()>& task) {
    try {
        auto wrapped = std::make_shared<std::function<void()>>([window, task]() {
            if (window && !IsWindow(window)) {
                return;
            }
            task();
        });
        std::lock_guard<std::mutex> guard(m_TaskLock);
        m_Tasks.push_back(std::move(wrapped));
        // Without its message the task could never run, and would shift every later task by one.
        if (!PostMessageW(m_hWnd, m_uTaskMsg, 0, 0)) {
            m_Tasks.pop_back();
        }
    } catch (const std::exception&) {
        // Out of memory: the task is dropped, the caller goes on.
    }
}

void CMessageLoopWin::PostDelayTask(HWND window, unsigned long delay, const std::function<void()>& task) {
    try {
        const DWORD postedAt = GetTickCount();
        auto delayed = std::make_shared<std::function<unsigned long()>>(
            [this, postedAt, delay, window, task]() -> unsigned long {
                // Unsigned 32-bit difference: a wrap of the tick counter is harmless.
                const unsigned long passed = static_cast<DWORD>(GetTickCount() - postedAt);
                if (passed < delay) {
                    return delay - passed;
                }
                PostTask(window, task);
                return 0;
            });
        {
            std::lock_guard<std::mutex> guard(m_DelayLock);
            // After Close nothing would ever run it, and a new delay thread would never be joined.
            if (m_bClosing) {
                return;
            }
            if (!m_hDelayThread.joinable()) {
                m_hDelayThread = std::thread(_delay_thread_func, this);
            }
            m_DelayTasks.push_back(std::move(delayed));
        }
        m_DelayWake.notify_all();
    } catch (const std::exception&) {
        // Out of memory or no thread could be started: the task is dropped, the caller goes on.
    }
}

bool CMessageLoopWin::CurrentlyOnTidUI() {
    return GetCurrentThreadId() == m_dwUIThreadId;
}

void CMessageLoopWin::Close() {
    {
        std::lock_guard<std::mutex> guard(m_DelayLock);
        if (m_bClosing) {
            return;
        }
        m_bClosing = true;
    }
    m_DelayWake.notify_all();
    if (m_hDelayThread.joinable()) {
        m_hDelayThread.join();
    }
    std::lock_guard<std::mutex> guard(m_DelayLock);
    m_DelayTasks.clear();
}

LRESULT CALLBACK CMessageLoopWin::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) {
        std::lock_guard<std::mutex> guard(LinkLock());
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    } else {
        std::shared_ptr<std::function<void()>> task;
        {
            std::lock_guard<std::mutex> guard(LinkLock());
            auto* loop = reinterpret_cast<CMessageLoopWin*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (loop && message == loop->m_uTaskMsg) {
                std::lock_guard<std::mutex> taskGuard(loop->m_TaskLock);
                if (!loop->m_Tasks.empty()) {
                    task = std::move(loop->m_Tasks.front());
                    loop->m_Tasks.pop_front();
                }
            }
        }
        if (task) {
            try {
                (*task)();
            } catch (...) {
                // A task is the caller's code; its failure must not take the UI thread down.
            }
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void CMessageLoopWin::_delay_thread_func(CMessageLoopWin* loop) {
    try {
        std::unique_lock<std::mutex> guard(loop->m_DelayLock);
        while (!loop->m_bClosing) {
            unsigned long wait = kWaitForever;
            for (auto it = loop->m_DelayTasks.begin(); it != loop->m_DelayTasks.end();) {
                const unsigned long remaining = (**it)();
                if (remaining == 0) {
                    it = loop->m_DelayTasks.erase(it);
                } else {
                    wait = std::min(wait, remaining);
                    ++it;
                }
            }
            if (wait == kWaitForever) {
                loop->m_DelayWake.wait(guard);
            } else {
                loop->m_DelayWake.wait_for(guard, std::chrono::milliseconds(wait));
            }
        }
    } catch (...) {
        // Nothing may leave a thread's entry; the thread ends and Close still joins it.
    }
}
