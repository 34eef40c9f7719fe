#pragma once
// Hands function objects from any thread to the user-interface thread: they run there, one per message
// of a hidden message-only window, in the order they were posted. A task addressed to a window that no
// longer exists when its turn comes is dropped; a task with a null window always runs.
//
// Construct the loop on the UI thread, whose message loop then runs the tasks. PostTask, PostDelayTask
// and CurrentlyOnTidUI may be called from any thread and never block for long. Close and the
// destructor may run on any thread; they wait only for the delay thread to notice that it must stop.

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/winapi/Messages.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CMessageLoopWin {
public:
    // Registers the "CCustomTask" message and the "CMessageWindow" class and creates the hidden window,
    // owned by the calling thread.
    CMessageLoopWin();
    // Close, then clears the window's link to the loop and destroys the window (at once on the UI
    // thread, through a posted WM_CLOSE from any other); task messages still queued find no loop and do
    // nothing, and the tasks still waiting are released without running.
    ~CMessageLoopWin();
    CMessageLoopWin(const CMessageLoopWin&) = delete;
    CMessageLoopWin& operator=(const CMessageLoopWin&) = delete;

    // Queues a copy of `task` for the UI thread. A task that throws is dropped there; the UI thread goes on.
    void PostTask(HWND window, const std::function<void()>& task);
    // Queues the task once `delay` milliseconds have passed (a delay thread starts with the first
    // delayed task). After Close the task is dropped.
    void PostDelayTask(HWND window, unsigned long delay, const std::function<void()>& task);
    // True on the thread that constructed the loop.
    bool CurrentlyOnTidUI();
    // Stops the delay thread and drops the delayed tasks that are not yet due. Waits for the delay
    // thread, which stops promptly. Later calls do nothing.
    void Close();

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static void _delay_thread_func(CMessageLoopWin* loop);
    void RunNextTask();

    HWND m_hWnd;
    UINT m_uTaskMsg;
    DWORD m_dwUIThreadId;
    std::mutex m_TaskLock;
    std::deque<std::shared_ptr<std::function<void()>>> m_Tasks;
    bool m_bClosing;
    std::mutex m_DelayLock;
    std::list<std::shared_ptr<std::function<unsigned long()>>> m_DelayTasks;
    std::condition_variable m_DelayWake;
    std::thread m_hDelayThread;
};
