#include "platform/winapi/Messages.h"
#include "platform/winapi/CrossProcessHooks.h"
#include "platform/winapi/WindowGeometry.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr UINT kFirstRegisteredMessage = 0xC000;
constexpr UINT kLastRegisteredMessage = 0xFFFF;
constexpr ATOM kFirstClassAtom = 0xC000;
constexpr UINT kTimerMinimum = 10;
constexpr UINT kTimerMaximum = 0x7FFFFFFF;
const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));
// A sender spins for its answer before it sleeps, and a thread that has just handled a message sent from
// another thread looks for the next one, only when that pays: when its recent waits of the same kind
// ended within kSpinLimit (both threads running on processors of their own, e.g. a connection thread
// relaying a burst of actions), and only while the machine has a processor free (see ProcessorsFree).
// It then spins about twice the usual wait, at least kShortestSpin and at most kSpinLimit; waits that
// take longer are slept through, woken by the post. A wake-up of a sleeping thread costs tens of
// microseconds on a quiet machine, which is what a short spin saves.
constexpr auto kShortestSpin = std::chrono::microseconds(5);
constexpr auto kSpinLimit = std::chrono::microseconds(50);
// How often the count of runnable threads is looked at again.
constexpr auto kLoadCheckPeriod = std::chrono::milliseconds(10);

struct ThreadQueue;

struct WindowClass {
    std::wstring name;
    ATOM atom = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    std::atomic<int> windowCount{0};
};

struct Window {
    HWND handle = nullptr;
    std::shared_ptr<ThreadQueue> queue;
    std::shared_ptr<WindowClass> windowClass;
    std::atomic<WNDPROC> proc{nullptr};
    std::atomic<LONG_PTR> userData{0};
    std::atomic<LONG_PTR> id{0};
    std::atomic<LONG_PTR> style{0};
    // Minimised from maximised: a restore makes it maximised again.
    std::atomic<bool> restoreMaximized{false};
    std::atomic<LONG_PTR> exStyle{0};
    std::atomic<HWND> parent{nullptr};
    std::atomic<HINSTANCE> instance{nullptr};
    // Set once the window has left the handle table; read under its queue's lock by posters and senders,
    // so that nothing is queued for it after its queue has been purged.
    std::atomic<bool> destroyed{false};
    bool destroying = false;  // owner thread only
    bool messageOnly = false;
    std::mutex textLock;
    std::wstring text;
};

struct SentMessage {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::shared_ptr<ThreadQueue> sender;
    LRESULT result = 0;
    // Set under sender->lock (so that a sleeping sender is woken), read without it while spinning.
    std::atomic<bool> done{false};
};

struct PostedMessage {
    MSG msg;
    uint64_t sequence;
};

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT period;
    TIMERPROC proc;
    Clock::time_point due;
};

struct ThreadQueue {
    explicit ThreadQueue(DWORD threadId) : tid(threadId) {}

    const DWORD tid;
    std::mutex lock;
    // The word the owner sleeps on (a futex); a waker changes it, then wakes the owner.
    std::atomic<uint32_t> wake{0};
    bool waiting = false;  // the owner sleeps on `wake`
    bool alive = true;     // false once the thread has ended
    // Counts the additions reported through WakeOwner, each once its lock is released (so that an owner
    // spinning on it finds the lock free); read without the lock by an owner that spins instead of
    // sleeping, which then looks at the queue under the lock.
    std::atomic<uint64_t> additions{0};
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<PostedMessage> posted;
    uint64_t nextSequence = 0;
    bool quitPending = false;
    int quitCode = 0;
    uint64_t quitSequence = 0;
    std::vector<Timer> timers;
    UINT_PTR nextThreadTimerId = 1;

    // A queue made by PostThreadMessageW before its thread used it: the thread adopts it only when its
    // start time matches, so that a later thread that happens to get the same tid starts afresh.
    bool adopted = true;
    unsigned long long startTime = 0;

    // Touched only by the owner thread.
    std::vector<HWND> ownedWindows;
    // Set by the owner thread; read by wakers.
    std::atomic<winapi::IThreadWaiter*> waiter{nullptr};

    // Caller holds `lock` and has just given the owner something to do; it wakes the owner (after
    // releasing the lock) when this says so. Only the first of several quick additions pays for a wake-up.
    bool NeedsWake() {
        const bool sleeping = waiting;
        waiting = false;
        return sleeping;
    }
};

struct Runtime {
    std::shared_mutex windowsLock;
    std::unordered_map<HWND, std::shared_ptr<Window>> windows;
    std::atomic<uintptr_t> nextHandle{0x10000};

    std::mutex queuesLock;
    std::unordered_map<DWORD, std::shared_ptr<ThreadQueue>> queues;

    std::mutex classesLock;
    std::unordered_map<std::wstring, std::shared_ptr<WindowClass>> classes;  // by folded name
    ATOM nextAtom = kFirstClassAtom;

    std::mutex messagesLock;
    std::unordered_map<std::wstring, UINT> registeredMessages;  // by folded name
    UINT nextMessage = kFirstRegisteredMessage;
};

// Never destroyed: threads may still post or end while the process exits.
Runtime& TheRuntime() {
    static Runtime* runtime = new Runtime;
    return *runtime;
}

std::wstring FoldCase(const std::wstring& text) {
    std::wstring folded(text);
    for (wchar_t& c : folded) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return folded;
}

// Start time of a thread of this process (clock ticks since boot), 0 when there is no such thread.
unsigned long long ThreadStartTime(DWORD tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%u/stat", static_cast<unsigned>(tid));
    FILE* file = std::fopen(path, "re");
    if (!file) {
        return 0;
    }
    char buffer[1024];
    size_t length = std::fread(buffer, 1, sizeof(buffer) - 1, file);
    std::fclose(file);
    buffer[length] = '\0';
    // The name in parentheses may hold spaces; the fields after its closing parenthesis start at field 3.
    const char* p = nullptr;
    for (size_t i = length; i > 0; --i) {
        if (buffer[i - 1] == ')') {
            p = buffer + i;
            break;
        }
    }
    if (!p) {
        return 0;
    }
    int field = 2;
    while (*p && field < 22) {
        while (*p == ' ') {
            ++p;
        }
        if (++field == 22) {
            return std::strtoull(p, nullptr, 10);
        }
        while (*p && *p != ' ') {
            ++p;
        }
    }
    return 0;
}

// Whether a processor is free beside the spinning thread and the one it waits for: the system's count of
// runnable threads (/proc/loadavg), read again at most every kLoadCheckPeriod by whichever thread asks.
bool ProcessorsFree() {
    static std::atomic<Clock::rep> checkedAt{0};
    static std::atomic<bool> free{true};
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep last = checkedAt.load(std::memory_order_relaxed);
    if ((last != 0 && now - last < std::chrono::duration_cast<Clock::duration>(kLoadCheckPeriod).count()) ||
        !checkedAt.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
        return free.load(std::memory_order_relaxed);
    }
    const int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return free.load(std::memory_order_relaxed);
    }
    char text[128];
    const ssize_t length = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (length <= 0) {
        return free.load(std::memory_order_relaxed);
    }
    text[length] = '\0';
    // "0.52 0.58 0.59 3/1234 5678": the fourth field counts the runnable threads, this one included.
    const char* field = text;
    for (int spaces = 0; spaces < 3 && field; ++spaces) {
        field = std::strchr(field, ' ');
        field = field ? field + 1 : nullptr;
    }
    if (field) {
        const unsigned long running = std::strtoul(field, nullptr, 10);
        free.store(running < std::thread::hardware_concurrency(), std::memory_order_relaxed);
    }
    return free.load(std::memory_order_relaxed);
}

// Spinning pays only when the thread waited for runs meanwhile on another processor.
bool SpinningPays() {
    static const bool multiprocessor = std::thread::hardware_concurrency() > 1;
    return multiprocessor && ProcessorsFree();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Recent waits of one kind on one thread (for an answer, or for the next sent message): a running
// average of how long they took, and from it how long the next one is worth spinning for.
struct WaitHistory {
    Clock::duration average = Clock::duration::zero();

    void Record(Clock::duration waited) {
        average += (std::min<Clock::duration>(waited, 4 * kSpinLimit) - average) / 8;
    }
    // The spin for the next wait; zero when it would not pay.
    Clock::duration Spin() const {
        if (average > kSpinLimit || !SpinningPays()) {
            return Clock::duration::zero();
        }
        return std::clamp<Clock::duration>(2 * average, kShortestSpin, kSpinLimit);
    }
};
thread_local WaitHistory t_answerWaits;
thread_local WaitHistory t_nextSendWaits;

// Spins until the queue reports an addition after `seen`, or `until` passes.
void SpinForAddition(const ThreadQueue& queue, uint64_t seen, Clock::time_point until) {
    for (unsigned spins = 1; queue.additions.load(std::memory_order_acquire) == seen; ++spins) {
        if (spins % 8 == 0 && Clock::now() >= until) {
            return;
        }
        CpuRelax();
    }
}

// The owners sleep on a futex word rather than a condition variable: waking from a condition variable
// leaves its mutex marked as contended, so that every message would cost the woken owner one more
// system call (an unlock that wakes nobody), on the path of every cross-thread send.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* FutexAddress(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while `word` holds `seen`, until woken or `until` (steady clock; max: no limit). May return early.
void FutexWait(std::atomic<uint32_t>& word, uint32_t seen, Clock::time_point until) {
    timespec deadline{};
    timespec* timeout = nullptr;
    if (until != Clock::time_point::max()) {
        // The steady clock is the monotonic clock, which an absolute FUTEX_WAIT_BITSET measures against.
        const auto since = std::max(until.time_since_epoch(), Clock::duration::zero());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
        deadline.tv_sec = static_cast<time_t>(seconds.count());
        deadline.tv_nsec =
            static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count());
        timeout = &deadline;
    }
    ::syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, seen, timeout, nullptr,
              FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

void WakeOwner(ThreadQueue& queue, bool needed) {
    queue.additions.fetch_add(1, std::memory_order_release);
    if (needed) {
        if (winapi::IThreadWaiter* waiter = queue.waiter.load(std::memory_order_acquire)) {
            waiter->Wake();
        } else {
            queue.wake.fetch_add(1, std::memory_order_release);
            FutexWakeOne(queue.wake);
        }
    }
}

// The owner sleeps until woken or `until` (max: no limit). Caller holds `guard` on queue.lock and has set
// queue.waiting; a thread with a waiter serves its desktop meanwhile, without the lock.
void SleepOwner(ThreadQueue& queue, std::unique_lock<std::mutex>& guard, Clock::time_point until) {
    if (winapi::IThreadWaiter* waiter = queue.waiter.load(std::memory_order_relaxed)) {
        int timeoutMs = -1;
        if (until != Clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            timeoutMs = static_cast<int>(std::max<long long>(0, std::min<long long>(left, 0x7FFFFFFF)));
        }
        guard.unlock();
        waiter->Wait(timeoutMs);
        guard.lock();
        return;
    }
    // Read under the lock: an addition made after the lock is released changes the word, and the wait
    // then returns at once instead of missing it.
    const uint32_t seen = queue.wake.load(std::memory_order_relaxed);
    guard.unlock();
    FutexWait(queue.wake, seen, until);
    guard.lock();
}

void Reply(const std::shared_ptr<SentMessage>& sent, LRESULT result) {
    ThreadQueue& sender = *sent->sender;
    bool wake;
    {
        std::lock_guard<std::mutex> guard(sender.lock);
        sent->result = result;
        sent->done = true;
        wake = sender.NeedsWake();
    }
    WakeOwner(sender, wake);
}

void ReplyAll(std::deque<std::shared_ptr<SentMessage>>& sent) {
    for (auto& message : sent) {
        Reply(message, 0);
    }
    sent.clear();
}

void EndThreadQueue(const std::shared_ptr<ThreadQueue>& queue);

// The calling thread's queue, made on first use; it ends with the thread.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue;
    ~QueueHolder() {
        // Leaves the holder empty, in case something at thread exit still reaches for the queue.
        if (std::shared_ptr<ThreadQueue> ending = std::move(queue)) {
            EndThreadQueue(ending);
        }
    }
};
thread_local QueueHolder t_queue;

ThreadQueue* CurrentQueueIfAny() {
    return t_queue.queue.get();
}

const std::shared_ptr<ThreadQueue>& CurrentQueue() {
    if (t_queue.queue) {
        return t_queue.queue;
    }
    const DWORD tid = GetCurrentThreadId();
    Runtime& rt = TheRuntime();
    std::shared_ptr<ThreadQueue> queue;
    {
        std::lock_guard<std::mutex> guard(rt.queuesLock);
        auto it = rt.queues.find(tid);
        if (it != rt.queues.end() && !it->second->adopted && it->second->startTime == ThreadStartTime(tid)) {
            queue = it->second;
            std::lock_guard<std::mutex> queueGuard(queue->lock);
            queue->adopted = true;
        } else {
            queue = std::make_shared<ThreadQueue>(tid);
            rt.queues[tid] = queue;
        }
    }
    t_queue.queue = std::move(queue);
    return t_queue.queue;
}

std::shared_ptr<Window> FindWindow(HWND handle) {
    if (!handle) {
        return nullptr;
    }
    Runtime& rt = TheRuntime();
    std::shared_lock<std::shared_mutex> guard(rt.windowsLock);
    auto it = rt.windows.find(handle);
    return it == rt.windows.end() ? nullptr : it->second;
}

bool OwnedByCaller(const Window& window) {
    return window.queue.get() == CurrentQueueIfAny();
}

LRESULT CallProcedure(const Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC proc = window.proc.load();
    if (!proc) {
        return DefWindowProcW(window.handle, message, wParam, lParam);
    }
    return proc(window.handle, message, wParam, lParam);
}

// Takes the window out of the table and drops what its queue still holds for it. Owner thread.
void RemoveWindow(const std::shared_ptr<Window>& window) {
    Runtime& rt = TheRuntime();
    {
        std::unique_lock<std::shared_mutex> guard(rt.windowsLock);
        rt.windows.erase(window->handle);
    }
    window->destroyed = true;
    window->windowClass->windowCount.fetch_sub(1);
    winapi::detail::ForgetWindow(window->handle);

    ThreadQueue& queue = *window->queue;
    auto& owned = queue.ownedWindows;
    owned.erase(std::remove(owned.begin(), owned.end(), window->handle), owned.end());

    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        const HWND handle = window->handle;
        for (auto it = queue.sent.begin(); it != queue.sent.end();) {
            if ((*it)->window == handle) {
                unanswered.push_back(std::move(*it));
                it = queue.sent.erase(it);
            } else {
                ++it;
            }
        }
        queue.posted.erase(std::remove_if(queue.posted.begin(), queue.posted.end(),
                                          [handle](const PostedMessage& p) { return p.msg.hwnd == handle; }),
                           queue.posted.end());
        queue.timers.erase(std::remove_if(queue.timers.begin(), queue.timers.end(),
                                          [handle](const Timer& t) { return t.window == handle; }),
                           queue.timers.end());
    }
    ReplyAll(unanswered);
}

// Runs on the ending thread, whose windows cease to exist without further messages (their procedures'
// objects may be gone already); sends waiting for it are answered 0.
void EndThreadQueue(const std::shared_ptr<ThreadQueue>& queue) {
    Runtime& rt = TheRuntime();
    std::vector<std::shared_ptr<Window>> windows;
    {
        std::unique_lock<std::shared_mutex> guard(rt.windowsLock);
        for (HWND handle : queue->ownedWindows) {
            auto it = rt.windows.find(handle);
            if (it != rt.windows.end()) {
                windows.push_back(it->second);
                rt.windows.erase(it);
            }
        }
    }
    for (auto& window : windows) {
        window->destroyed = true;
        window->windowClass->windowCount.fetch_sub(1);
        winapi::detail::ForgetWindow(window->handle);
    }
    queue->ownedWindows.clear();

    std::deque<std::shared_ptr<SentMessage>> unanswered;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->alive = false;
        unanswered.swap(queue->sent);
        queue->posted.clear();
        queue->timers.clear();
    }
    ReplyAll(unanswered);

    std::lock_guard<std::mutex> guard(rt.queuesLock);
    auto it = rt.queues.find(queue->tid);
    if (it != rt.queues.end() && it->second == queue) {
        rt.queues.erase(it);
    }
}

// Calls the procedure for a message another thread sent, and answers the sender even if it throws.
void HandleSent(const std::shared_ptr<SentMessage>& sent) {
    struct Answer {
        const std::shared_ptr<SentMessage>& sent;
        LRESULT result = 0;
        ~Answer() { Reply(sent, result); }
    } answer{sent};
    std::shared_ptr<Window> window = FindWindow(sent->window);
    if (window && OwnedByCaller(*window)) {
        winapi::detail::HandlingSentMessage handling(sent->message, sent->lParam);
        answer.result = CallProcedure(*window, sent->message, sent->wParam, sent->lParam);
    }
}

bool PostTo(ThreadQueue& queue, const Window* window, HWND handle, UINT message, WPARAM wParam,
            LPARAM lParam) {
    const DWORD now = GetTickCount();
    bool wake;
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        if (!queue.alive || (window && window->destroyed)) {
            return false;
        }
        queue.posted.push_back(
            PostedMessage{MSG{handle, message, wParam, lParam, now, POINT{0, 0}}, queue.nextSequence++});
        wake = queue.NeedsWake();
    }
    WakeOwner(queue, wake);
    return true;
}

struct Filter {
    HWND window;
    UINT first;
    UINT last;

    bool Passes(HWND hwnd, UINT message) const {
        if (window == kThreadMessagesOnly) {
            if (hwnd) {
                return false;
            }
        } else if (window && hwnd != window) {
            return false;
        }
        return (first == 0 && last == 0) || (message >= first && message <= last);
    }
};

// What GetMessageW/PeekMessageW deliver, once the sent messages are handled. Caller holds queue.lock.
bool TakeMessage(ThreadQueue& queue, const Filter& filter, bool remove, MSG* out,
                 Clock::time_point* nextTimer) {
    auto posted = std::find_if(queue.posted.begin(), queue.posted.end(), [&](const PostedMessage& p) {
        return filter.Passes(p.msg.hwnd, p.msg.message);
    });
    if (queue.quitPending && (posted == queue.posted.end() || posted->sequence >= queue.quitSequence)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove) {
            queue.quitPending = false;
        }
        return true;
    }
    if (posted != queue.posted.end()) {
        *out = posted->msg;
        if (remove) {
            queue.posted.erase(posted);
        }
        return true;
    }

    const Clock::time_point now = Clock::now();
    Timer* earliest = nullptr;
    for (Timer& timer : queue.timers) {
        if (filter.Passes(timer.window, WM_TIMER) && (!earliest || timer.due < earliest->due)) {
            earliest = &timer;
        }
    }
    if (earliest && earliest->due <= now) {
        *out = MSG{earliest->window, WM_TIMER,   earliest->id, reinterpret_cast<LPARAM>(earliest->proc),
                   GetTickCount(),   POINT{0, 0}};
        if (remove) {
            earliest->due = now + std::chrono::milliseconds(earliest->period);
        }
        return true;
    }
    *nextTimer = earliest ? earliest->due : Clock::time_point::max();
    return false;
}

// Whether what TakeMessage would deliver now is a timer's message: nothing posted passes the filter, no quit
// is pending, and a timer is due. Caller holds queue.lock.
bool OnlyTimerDue(const ThreadQueue& queue, const Filter& filter) {
    if (queue.quitPending ||
        std::any_of(queue.posted.begin(), queue.posted.end(),
                    [&](const PostedMessage& p) { return filter.Passes(p.msg.hwnd, p.msg.message); })) {
        return false;
    }
    const Clock::time_point now = Clock::now();
    return std::any_of(queue.timers.begin(), queue.timers.end(), [&](const Timer& timer) {
        return filter.Passes(timer.window, WM_TIMER) && timer.due <= now;
    });
}

enum class FilterCheck { kValid, kInvalid };

FilterCheck CheckFilter(HWND window) {
    if (!window || window == kThreadMessagesOnly) {
        return FilterCheck::kValid;
    }
    std::shared_ptr<Window> found = FindWindow(window);
    return found && OwnedByCaller(*found) ? FilterCheck::kValid : FilterCheck::kInvalid;
}

// 1: a message; 0: none (peek only); -1: invalid filter.
int GetOrPeek(MSG* out, HWND window, UINT first, UINT last, bool remove, bool wait) {
    ThreadQueue& queue = *CurrentQueue();
    if (CheckFilter(window) == FilterCheck::kInvalid) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    const Filter filter{window, first, last};
    std::unique_lock<std::mutex> guard(queue.lock);
    // Until then, the thread looks for the next message instead of sleeping.
    Clock::time_point spinUntil = Clock::time_point::min();
    // When the last sent message was handled; min when none was in this call.
    Clock::time_point handledAt = Clock::time_point::min();
    const auto arrived = [&handledAt] {
        if (handledAt != Clock::time_point::min()) {
            t_nextSendWaits.Record(Clock::now() - handledAt);
            handledAt = Clock::time_point::min();
        }
    };
    // Whether this call gave the thread's desktop (its waiter) a turn without waiting.
    bool desktopServed = false;
    for (;;) {
        if (!queue.sent.empty()) {
            arrived();
            std::shared_ptr<SentMessage> sent = std::move(queue.sent.front());
            queue.sent.pop_front();
            guard.unlock();
            HandleSent(sent);
            // The handler may have destroyed the window we filter on.
            if (CheckFilter(window) == FilterCheck::kInvalid) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            }
            handledAt = Clock::now();
            const Clock::duration spin = t_nextSendWaits.Spin();
            spinUntil = spin == Clock::duration::zero() ? Clock::time_point::min() : handledAt + spin;
            guard.lock();
            continue;
        }
        // A timer's message is the least urgent thing a thread gets: the desktop's events go first, so a
        // timer whose handling outlasts its period cannot keep the desktop (and what it serves) from running.
        winapi::IThreadWaiter* waiter = queue.waiter.load(std::memory_order_relaxed);
        if (waiter && !desktopServed && OnlyTimerDue(queue, filter)) {
            desktopServed = true;
            guard.unlock();
            waiter->Wait(0);
            guard.lock();
            continue;
        }
        Clock::time_point nextTimer;
        if (TakeMessage(queue, filter, remove, out, &nextTimer)) {
            arrived();
            return 1;
        }
        if (!wait) {
            return 0;
        }
        if (spinUntil != Clock::time_point::min() && Clock::now() < spinUntil) {
            // A send was just handled and the next may follow at once: look for it briefly before
            // sleeping, then check the queue again under the lock whatever the look found.
            const uint64_t seen = queue.additions.load(std::memory_order_relaxed);
            guard.unlock();
            SpinForAddition(queue, seen, std::min(spinUntil, nextTimer));
            guard.lock();
            continue;
        }
        queue.waiting = true;
        SleepOwner(queue, guard, nextTimer);
        queue.waiting = false;
    }
}

std::shared_ptr<WindowClass> FindClass(LPCWSTR className) {
    if (!className) {
        return nullptr;
    }
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> guard(rt.classesLock);
    const uintptr_t value = reinterpret_cast<uintptr_t>(className);
    if (value <= 0xFFFF) {
        for (auto& entry : rt.classes) {
            if (entry.second->atom == value) {
                return entry.second;
            }
        }
        return nullptr;
    }
    auto it = rt.classes.find(FoldCase(className));
    return it == rt.classes.end() ? nullptr : it->second;
}

ATOM RegisterClassCore(LPCWSTR className, WNDPROC proc, HINSTANCE instance) {
    if (!className || reinterpret_cast<uintptr_t>(className) <= 0xFFFF || !*className) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Runtime& rt = TheRuntime();
    try {
        std::wstring key = FoldCase(className);
        std::lock_guard<std::mutex> guard(rt.classesLock);
        if (rt.classes.count(key)) {
            SetLastError(ERROR_CLASS_ALREADY_EXISTS);
            return 0;
        }
        if (rt.nextAtom == 0) {  // wrapped: every atom is used
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        auto windowClass = std::make_shared<WindowClass>();
        windowClass->name = className;
        windowClass->atom = rt.nextAtom++;
        windowClass->proc = proc;
        windowClass->instance = instance;
        rt.classes.emplace(std::move(key), windowClass);
        return windowClass->atom;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

}  // namespace

// --- Classes -------------------------------------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW* wndClass) {
    if (!wndClass) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterClassCore(wndClass->lpszClassName, wndClass->lpfnWndProc, wndClass->hInstance);
}

ATOM RegisterClassExW(const WNDCLASSEXW* wndClass) {
    if (!wndClass || wndClass->cbSize != sizeof(WNDCLASSEXW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return RegisterClassCore(wndClass->lpszClassName, wndClass->lpfnWndProc, wndClass->hInstance);
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE) {
    std::shared_ptr<WindowClass> windowClass = FindClass(className);
    if (!windowClass) {
        SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    Runtime& rt = TheRuntime();
    std::lock_guard<std::mutex> guard(rt.classesLock);
    if (windowClass->windowCount.load() > 0) {
        SetLastError(ERROR_CLASS_HAS_WINDOWS);
        return FALSE;
    }
    rt.classes.erase(FoldCase(windowClass->name));
    return TRUE;
}

// --- Windows -------------------------------------------------------------------------------------

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    std::shared_ptr<WindowClass> windowClass = FindClass(className);
    if (!windowClass) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    const bool messageOnly = parent == HWND_MESSAGE;
    if (parent && !messageOnly && !FindWindow(parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }

    Runtime& rt = TheRuntime();
    std::shared_ptr<Window> window;
    try {
        const std::shared_ptr<ThreadQueue>& queue = CurrentQueue();
        window = std::make_shared<Window>();
        window->handle = reinterpret_cast<HWND>(rt.nextHandle.fetch_add(1));
        window->queue = queue;
        window->windowClass = windowClass;
        window->proc = windowClass->proc;
        window->style = static_cast<LONG_PTR>(style);
        window->exStyle = static_cast<LONG_PTR>(exStyle);
        window->parent = messageOnly ? nullptr : parent;
        window->messageOnly = messageOnly;
        window->instance = instance;
        window->id = (style & WS_CHILD) ? reinterpret_cast<LONG_PTR>(menu) : 0;
        window->text = windowName ? windowName : L"";
        queue->ownedWindows.push_back(window->handle);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    try {
        std::unique_lock<std::shared_mutex> guard(rt.windowsLock);
        rt.windows.emplace(window->handle, window);
    } catch (const std::bad_alloc&) {
        window->queue->ownedWindows.pop_back();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    windowClass->windowCount.fetch_add(1);
    winapi::detail::RecordWindowCreated(window->handle, x, y, width, height);

    CREATESTRUCTW create{param,      instance,  menu,   parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    const LPARAM createParam = reinterpret_cast<LPARAM>(&create);
    if (!CallProcedure(*window, WM_NCCREATE, 0, createParam)) {
        if (!window->destroyed) {
            window->destroying = true;
            CallProcedure(*window, WM_NCDESTROY, 0, 0);
            if (!window->destroyed) {
                RemoveWindow(window);
            }
        }
        return nullptr;
    }
    if (window->destroyed) {
        return nullptr;
    }
    if (CallProcedure(*window, WM_CREATE, 0, createParam) == -1) {
        DestroyWindow(window->handle);
        return nullptr;
    }
    if (!window->destroyed && !messageOnly && (style & WS_CHILD) == 0) {
        winapi::detail::OnTopLevelWindowCreated();
    }
    return window->destroyed ? nullptr : window->handle;
}

BOOL DestroyWindow(HWND handle) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!OwnedByCaller(*window)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (window->destroying) {
        return TRUE;
    }
    window->destroying = true;

    CallProcedure(*window, WM_DESTROY, 0, 0);
    // Children in creation order; a child's own destruction may destroy others, so look again each time.
    for (;;) {
        HWND child = nullptr;
        for (HWND owned : window->queue->ownedWindows) {
            std::shared_ptr<Window> candidate = FindWindow(owned);
            if (candidate && !candidate->destroying && candidate->parent.load() == handle) {
                child = owned;
                break;
            }
        }
        if (!child) {
            break;
        }
        DestroyWindow(child);
    }
    CallProcedure(*window, WM_NCDESTROY, 0, 0);
    RemoveWindow(window);
    return TRUE;
}

BOOL IsWindow(HWND handle) {
    return FindWindow(handle) ? TRUE : winapi::detail::IsRemoteWindowAlive(handle);
}

HWND GetParent(HWND handle) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return window->parent.load();
}

DWORD GetWindowThreadProcessId(HWND handle, LPDWORD processId) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window && winapi::detail::IsRemoteWindow(handle)) {
        return winapi::detail::RemoteWindowThreadProcessId(handle, processId);
    }
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (processId) {
        *processId = static_cast<DWORD>(getpid());
    }
    return window->queue->tid;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    switch (index) {
        case GWLP_USERDATA:
            return window->userData.load();
        case GWLP_WNDPROC:
            return reinterpret_cast<LONG_PTR>(window->proc.load());
        case GWLP_ID:
            return window->id.load();
        case GWLP_HINSTANCE:
            return reinterpret_cast<LONG_PTR>(window->instance.load());
        case GWLP_HWNDPARENT:
            return reinterpret_cast<LONG_PTR>(window->parent.load());
        case GWL_STYLE:
            return window->style.load();
        case GWL_EXSTYLE:
            return window->exStyle.load();
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    LONG_PTR previous;
    switch (index) {
        case GWLP_USERDATA:
            previous = window->userData.exchange(value);
            break;
        case GWLP_WNDPROC:
            previous = reinterpret_cast<LONG_PTR>(window->proc.exchange(reinterpret_cast<WNDPROC>(value)));
            break;
        case GWLP_ID:
            previous = window->id.exchange(value);
            break;
        case GWLP_HINSTANCE:
            previous =
                reinterpret_cast<LONG_PTR>(window->instance.exchange(reinterpret_cast<HINSTANCE>(value)));
            break;
        case GWLP_HWNDPARENT:
            previous = reinterpret_cast<LONG_PTR>(window->parent.exchange(reinterpret_cast<HWND>(value)));
            break;
        case GWL_STYLE:
            previous = window->style.exchange(static_cast<LONG_PTR>(static_cast<DWORD>(value)));
            // Shown or hidden, or a child no more (or again): a desktop showing the window follows.
            if ((previous ^ value) & (WS_VISIBLE | WS_CHILD)) {
                if (winapi::VisibilityObserver observer = winapi::GetVisibilityObserver()) {
                    observer(handle);
                }
            }
            break;
        case GWL_EXSTYLE:
            previous = window->exStyle.exchange(static_cast<LONG_PTR>(static_cast<DWORD>(value)));
            break;
        default:
            SetLastError(ERROR_INVALID_INDEX);
            return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return previous;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_CLOSE:
            DestroyWindow(handle);
            return 0;
        case WM_SETTEXT:
            return SetWindowTextW(handle, reinterpret_cast<LPCWSTR>(lParam));
        case WM_GETTEXT:
            return GetWindowTextW(handle, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
        case WM_GETTEXTLENGTH:
            return GetWindowTextLengthW(handle);
        default:
            return 0;
    }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    return proc ? proc(handle, message, wParam, lParam) : 0;
}

BOOL SetWindowTextW(HWND handle, LPCWSTR text) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    try {
        std::wstring copy = text ? text : L"";
        std::lock_guard<std::mutex> guard(window->textLock);
        window->text.swap(copy);
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    return TRUE;
}

int GetWindowTextW(HWND handle, LPWSTR buffer, int maxCount) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (!buffer || maxCount <= 0) {
        return 0;
    }
    std::lock_guard<std::mutex> guard(window->textLock);
    const size_t count = std::min(window->text.size(), static_cast<size_t>(maxCount - 1));
    std::copy_n(window->text.data(), count, buffer);
    buffer[count] = L'\0';
    return static_cast<int>(count);
}

int GetWindowTextLengthW(HWND handle) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> guard(window->textLock);
    return static_cast<int>(window->text.size());
}

BOOL ShowWindow(HWND handle, int showCommand) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    LONG_PTR setBits = WS_VISIBLE;
    LONG_PTR clearBits = 0;
    switch (showCommand) {
        case SW_HIDE:
            setBits = 0;
            clearBits = WS_VISIBLE;
            break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            setBits |= WS_MINIMIZE;
            clearBits = WS_MAXIMIZE;
            break;
        case SW_SHOWMAXIMIZED:
            setBits |= WS_MAXIMIZE;
            clearBits = WS_MINIMIZE;
            break;
        case SW_SHOWNORMAL:
        case SW_RESTORE:
        case SW_SHOWDEFAULT:
            clearBits = WS_MINIMIZE | WS_MAXIMIZE;
            break;
        default:
            break;
    }
    LONG_PTR previous = window->style.load();
    LONG_PTR now = 0;
    do {
        LONG_PTR set = setBits;
        LONG_PTR clear = clearBits;
        // As on Windows, a window minimised while maximised is restored to maximised.
        if (showCommand == SW_RESTORE && (previous & WS_MINIMIZE) && window->restoreMaximized.load()) {
            set |= WS_MAXIMIZE;
            clear &= ~WS_MAXIMIZE;
        }
        now = (previous & ~clear) | set;
    } while (!window->style.compare_exchange_weak(previous, now));
    if ((now & WS_MINIMIZE) && !(previous & WS_MINIMIZE)) {
        window->restoreMaximized.store((previous & WS_MAXIMIZE) != 0);
    } else if (!(now & WS_MINIMIZE)) {
        window->restoreMaximized.store(false);
    }
    if (now != previous) {
        if (winapi::VisibilityObserver observer = winapi::GetVisibilityObserver()) {
            observer(handle);
        }
    }
    return (previous & WS_VISIBLE) ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND handle) {
    // Bounded, in case a GWLP_HWNDPARENT change made a cycle.
    for (int depth = 0; handle && depth < 4096; ++depth) {
        std::shared_ptr<Window> window = FindWindow(handle);
        if (!window || !(window->style.load() & WS_VISIBLE)) {
            return FALSE;
        }
        handle = window->parent.load();
    }
    return handle ? FALSE : TRUE;
}

// --- Messages ------------------------------------------------------------------------------------

BOOL PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        if (!handle) {
            return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
        }
        std::shared_ptr<Window> window = FindWindow(handle);
        if (!window || !PostTo(*window->queue, window.get(), handle, message, wParam, lParam)) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        std::shared_ptr<ThreadQueue> queue;
        if (threadId == GetCurrentThreadId()) {
            queue = CurrentQueue();
        } else {
            Runtime& rt = TheRuntime();
            std::lock_guard<std::mutex> guard(rt.queuesLock);
            auto it = rt.queues.find(threadId);
            // A queue its thread never took up is stale once that thread has gone.
            if (it != rt.queues.end() && !it->second->adopted &&
                it->second->startTime != ThreadStartTime(threadId)) {
                rt.queues.erase(it);
                it = rt.queues.end();
            }
            if (it != rt.queues.end()) {
                queue = it->second;
            } else if (unsigned long long startTime = ThreadStartTime(threadId)) {
                queue = std::make_shared<ThreadQueue>(threadId);
                queue->adopted = false;
                queue->startTime = startTime;
                rt.queues.emplace(threadId, queue);
            }
        }
        if (!queue || !PostTo(*queue, nullptr, nullptr, message, wParam, lParam)) {
            SetLastError(ERROR_INVALID_THREAD_ID);
            return FALSE;
        }
        return TRUE;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
}

LRESULT SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<Window> window = FindWindow(handle);
    if (!window && winapi::detail::IsRemoteWindow(handle)) {
        return winapi::detail::SendToRemoteWindow(handle, message, wParam, lParam);
    }
    if (!window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (OwnedByCaller(*window)) {
        return CallProcedure(*window, message, wParam, lParam);
    }

    std::shared_ptr<SentMessage> sent;
    try {
        sent = std::make_shared<SentMessage>();
        sent->window = handle;
        sent->message = message;
        sent->wParam = wParam;
        sent->lParam = lParam;
        sent->sender = CurrentQueue();
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    ThreadQueue& target = *window->queue;
    {
        bool wake;
        {
            std::lock_guard<std::mutex> guard(target.lock);
            if (!target.alive || window->destroyed) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            target.sent.push_back(sent);
            wake = target.NeedsWake();
        }
        WakeOwner(target, wake);
    }

    const Clock::time_point posted = Clock::now();
    const Clock::time_point spinUntil = posted + t_answerWaits.Spin();
    for (unsigned spins = 1; spinUntil != posted && !sent->done.load(std::memory_order_acquire); ++spins) {
        if (spins % 8 == 0 && Clock::now() >= spinUntil) {
            break;
        }
        CpuRelax();
    }
    if (sent->done.load(std::memory_order_acquire)) {
        // Answered while spinning: the replier may still hold this thread's lock, so it is not taken.
        t_answerWaits.Record(Clock::now() - posted);
        return sent->result;
    }

    // Wait for the answer, handling what other threads send to this one meanwhile.
    ThreadQueue& own = *sent->sender;
    std::unique_lock<std::mutex> guard(own.lock);
    while (!sent->done) {
        if (!own.sent.empty()) {
            std::shared_ptr<SentMessage> incoming = std::move(own.sent.front());
            own.sent.pop_front();
            guard.unlock();
            HandleSent(incoming);
            guard.lock();
            continue;
        }
        own.waiting = true;
        SleepOwner(own, guard, Clock::time_point::max());
        own.waiting = false;
    }
    t_answerWaits.Record(Clock::now() - posted);
    return sent->result;
}

BOOL GetMessageW(LPMSG msg, HWND window, UINT first, UINT last) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const int result = GetOrPeek(msg, window, first, last, true, true);
    if (result < 0) {
        return -1;
    }
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageW(LPMSG msg, HWND window, UINT first, UINT last, UINT removeFlags) {
    if (!msg) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return GetOrPeek(msg, window, first, last, (removeFlags & PM_REMOVE) != 0, false) > 0 ? TRUE : FALSE;
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg) {
        return FALSE;
    }
    switch (msg->message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT DispatchMessageW(const MSG* msg) {
    if (!msg) {
        return 0;
    }
    if (msg->message == WM_TIMER && msg->lParam) {
        // Only a procedure of a live timer is called: lParam of a posted message is anyone's number.
        ThreadQueue* queue = CurrentQueueIfAny();
        if (!queue) {
            return 0;
        }
        TIMERPROC proc = nullptr;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            for (const Timer& timer : queue->timers) {
                if (timer.window == msg->hwnd && timer.id == msg->wParam &&
                    reinterpret_cast<LPARAM>(timer.proc) == msg->lParam) {
                    proc = timer.proc;
                    break;
                }
            }
        }
        if (proc) {
            proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
        }
        return 0;
    }
    std::shared_ptr<Window> window = FindWindow(msg->hwnd);
    if (!window || !OwnedByCaller(*window)) {
        return 0;
    }
    return CallProcedure(*window, msg->message, msg->wParam, msg->lParam);
}

UINT RegisterWindowMessageW(LPCWSTR name) {
    if (!name || !*name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Runtime& rt = TheRuntime();
    try {
        std::wstring key = FoldCase(name);
        std::lock_guard<std::mutex> guard(rt.messagesLock);
        auto it = rt.registeredMessages.find(key);
        if (it != rt.registeredMessages.end()) {
            return it->second;
        }
        if (rt.nextMessage > kLastRegisteredMessage) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        const UINT number = rt.nextMessage++;
        rt.registeredMessages.emplace(std::move(key), number);
        return number;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

void PostQuitMessage(int exitCode) {
    try {
        ThreadQueue& queue = *CurrentQueue();
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.quitPending = true;
        queue.quitCode = exitCode;
        queue.quitSequence = queue.nextSequence;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
}

// --- Timers --------------------------------------------------------------------------------------

UINT_PTR SetTimer(HWND handle, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    const UINT period = std::clamp(elapse, kTimerMinimum, kTimerMaximum);
    try {
        std::shared_ptr<Window> window;
        std::shared_ptr<ThreadQueue> queue;
        if (handle) {
            window = FindWindow(handle);
            if (!window) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            queue = window->queue;
        } else {
            queue = CurrentQueue();
        }
        bool wake;
        UINT_PTR result;
        {
            std::lock_guard<std::mutex> guard(queue->lock);
            if (!queue->alive || (window && window->destroyed)) {
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return 0;
            }
            auto existing = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const Timer& t) {
                return t.window == handle && t.id == id && (handle || id != 0);
            });
            const Clock::time_point due = Clock::now() + std::chrono::milliseconds(period);
            if (existing != queue->timers.end()) {
                existing->period = period;
                existing->proc = proc;
                existing->due = due;
                result = handle ? (id ? id : 1) : id;
            } else {
                UINT_PTR timerId = id;
                if (!handle) {
                    auto inUse = [&](UINT_PTR candidate) {
                        return std::any_of(queue->timers.begin(), queue->timers.end(),
                                           [&](const Timer& t) { return !t.window && t.id == candidate; });
                    };
                    do {
                        timerId = queue->nextThreadTimerId++;
                    } while (timerId == 0 || inUse(timerId));
                }
                queue->timers.push_back(Timer{handle, timerId, period, proc, due});
                result = handle ? (id ? id : 1) : timerId;
            }
            wake = queue->NeedsWake();
        }
        WakeOwner(*queue, wake);
        return result;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

BOOL KillTimer(HWND handle, UINT_PTR id) {
    ThreadQueue* queue = nullptr;
    std::shared_ptr<Window> window;
    if (handle) {
        window = FindWindow(handle);
        if (!window) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = window->queue.get();
    } else {
        queue = CurrentQueueIfAny();
    }
    if (queue) {
        std::lock_guard<std::mutex> guard(queue->lock);
        auto it = std::find_if(queue->timers.begin(), queue->timers.end(),
                               [&](const Timer& t) { return t.window == handle && t.id == id; });
        if (it != queue->timers.end()) {
            queue->timers.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

// --- Time and threads ----------------------------------------------------------------------------

ULONGLONG GetTickCount64() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<ULONGLONG>(now.tv_sec) * 1000u + static_cast<ULONGLONG>(now.tv_nsec) / 1000000u;
}

DWORD GetTickCount() {
    return static_cast<DWORD>(GetTickCount64());
}

HWND winapi::detail::NewWindowHandle() {
    return reinterpret_cast<HWND>(TheRuntime().nextHandle.fetch_add(1));
}

HWND winapi::detail::FindLocalTopLevelWindow(LPCWSTR className, LPCWSTR windowName) {
    const std::wstring wantedClass = className != nullptr ? FoldCase(className) : std::wstring();
    const std::wstring wantedText = windowName != nullptr ? FoldCase(windowName) : std::wstring();
    Runtime& rt = TheRuntime();
    std::shared_lock<std::shared_mutex> guard(rt.windowsLock);
    HWND found = nullptr;
    for (const auto& [handle, window] : rt.windows) {
        if (window->messageOnly || (window->style.load() & WS_CHILD) != 0 ||
            reinterpret_cast<uintptr_t>(handle) < reinterpret_cast<uintptr_t>(found) ||
            (!wantedClass.empty() && FoldCase(window->windowClass->name) != wantedClass)) {
            continue;
        }
        if (windowName != nullptr) {
            std::lock_guard<std::mutex> textGuard(window->textLock);
            if (FoldCase(window->text) != wantedText) {
                continue;
            }
        }
        found = handle;
    }
    return found;
}

namespace winapi {

void SetThreadWaiter(IThreadWaiter* waiter) {
    CurrentQueue()->waiter.store(waiter, std::memory_order_release);
}

namespace {
std::atomic<VisibilityObserver> g_visibilityObserver{nullptr};
}

void SetVisibilityObserver(VisibilityObserver observer) {
    g_visibilityObserver.store(observer);
}

VisibilityObserver GetVisibilityObserver() {
    return g_visibilityObserver.load();
}

}  // namespace winapi

DWORD GetCurrentThreadId() {
    thread_local const DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
    return tid;
}
