#include "utilitylib/ThreadBase.h"

#include <cxxabi.h>
#include <pthread.h>
#include <semaphore.h>

#include <cerrno>
#include <ctime>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Bits of CThreadBase::m_State.
constexpr unsigned kGivenUp = 1u << 0;     // the waiter gave up; claims fail
constexpr unsigned kClaimed = 1u << 1;     // the worker claimed its outcome; give-up fails
constexpr unsigned kWorkerDone = 1u << 2;  // Run returned; the worker no longer touches the object
constexpr unsigned kWaiterLeft = 1u << 3;  // the waiter no longer touches the object
constexpr unsigned kDetached = 1u << 4;    // started detached: a watcher waits, TimeoutExit reports

using Clock = std::chrono::steady_clock;

// The threads detached workers run on: an idle one when there is one, else a new one, so that no
// worker ever waits for another's Run (at most for the freeing of the object before it, see Finishing).
// A thread that stays idle for kIdleLimit ends. Reusing threads saves their start and the faults of a
// fresh stack, which on a busy machine cost more than a request.
//
// A job goes to the thread that became idle last (its stack and caches are the warmest, and it may not
// even have gone to sleep yet), handed over through that thread's own semaphore: no thread is woken
// that does not get the job, and the hand-over takes no lock that the woken thread must take again.
class WorkerThreads {
public:
    static WorkerThreads& Get() {
        // Never destroyed: idle threads wait on it until they end. A forked child has none of the
        // parent's threads: it starts afresh.
        static const bool registered = [] {
            return ::pthread_atfork(nullptr, nullptr, [] { Instance() = new WorkerThreads; }) == 0;
        }();
        (void)registered;
        return *Instance();
    }

    // A job on one of these threads says that all it has left is short (freeing its object): the thread
    // goes on the idle list now, so that a job handed over meanwhile goes to it, warm, and starts as soon
    // as this one returns, instead of waking another thread. Nothing on any other thread.
    void Finishing() {
        if (t_idle != nullptr) {
            List(*t_idle);
        }
    }

    // False when no thread was idle and none could be started.
    bool Run(unsigned(WINAPI* job)(void*), void* argument) {
        Idle* idle = nullptr;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (!m_Idle.empty()) {
                idle = m_Idle.back();
                m_Idle.pop_back();
            }
        }
        if (idle != nullptr) {
            // Taken off the list, the thread waits for nothing but this.
            idle->job = Job{job, argument};
            ::sem_post(&idle->handed);
            return true;
        }
        try {
            std::thread([this, job, argument] { Serve(Job{job, argument}); }).detach();
        } catch (const std::exception&) {
            return false;
        }
        return true;
    }

private:
    static constexpr auto kIdleLimit = std::chrono::seconds(10);

    static WorkerThreads*& Instance() {
        static WorkerThreads* threads = new WorkerThreads;
        return threads;
    }

    struct Job {
        unsigned(WINAPI* run)(void*);
        void* argument;
    };

    // An idle thread, on its own stack while it waits.
    struct Idle {
        Idle() { ::sem_init(&handed, 0, 0); }
        ~Idle() { ::sem_destroy(&handed); }
        Idle(const Idle&) = delete;
        Idle& operator=(const Idle&) = delete;
        sem_t handed;  // posted once the job is in `job`
        Job job{nullptr, nullptr};
        bool listed = false;  // on the idle list since its last job; only its own thread uses it
    };

    // The calling thread's entry when it is one of these threads, else null.
    static thread_local Idle* t_idle;

    void Serve(Job job) {
        Idle idle;
        t_idle = &idle;
        for (;;) {
            idle.listed = false;
            job.run(job.argument);
            List(idle);
            if (!AwaitJob(idle)) {
                return;
            }
            job = idle.job;
        }
    }

    // Puts the thread on the idle list unless it is there already.
    void List(Idle& idle) {
        if (idle.listed) {
            return;
        }
        idle.listed = true;
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Idle.push_back(&idle);
    }

    // Waits for a job; false when none came within kIdleLimit (the thread is then off the list).
    bool AwaitJob(Idle& idle) {
        // The steady clock is the monotonic clock that sem_clockwait is given.
        const auto deadline = std::chrono::duration_cast<std::chrono::nanoseconds>(
            (std::chrono::steady_clock::now() + kIdleLimit).time_since_epoch());
        const timespec until{static_cast<time_t>(deadline.count() / 1000000000),
                             static_cast<long>(deadline.count() % 1000000000)};
        for (;;) {
            if (::sem_clockwait(&idle.handed, CLOCK_MONOTONIC, &until) == 0) {
                return true;
            }
            if (errno != ETIMEDOUT) {
                continue;  // interrupted
            }
            {
                std::lock_guard<std::mutex> guard(m_Lock);
                const auto it = std::find(m_Idle.begin(), m_Idle.end(), &idle);
                if (it != m_Idle.end()) {
                    m_Idle.erase(it);
                    return false;
                }
            }
            // Taken just now: the job is on its way.
            while (::sem_wait(&idle.handed) != 0) {
            }
            return true;
        }
    }

    std::mutex m_Lock;
    std::vector<Idle*> m_Idle;  // the idle threads, the one that became idle last at the back
};

thread_local WorkerThreads::Idle* WorkerThreads::t_idle = nullptr;

// One thread for the process that watches the time-outs of every detached worker. An entry is added
// before its worker starts and armed once it runs, so that a worker that could not start is taken out
// again before the timer can give up on it; the worker takes its entry out when Run returns. A due
// entry leaves the map before its give-up runs: whoever takes it out owns the waiter's side.
class TimeOuts {
public:
    static TimeOuts& Get() {
        // Never destroyed: its thread waits on it until the process ends. A forked child has no timer
        // thread: it starts afresh.
        static const bool registered = [] {
            return ::pthread_atfork(nullptr, nullptr, [] { Instance() = new TimeOuts; }) == 0;
        }();
        (void)registered;
        return *Instance();
    }

    // The entry's id; 0 when the timer's thread cannot be started.
    uint64_t Add(void (*expire)(void*), void* object, Clock::time_point due) {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (!m_Started) {
            try {
                std::thread([this] { Serve(); }).detach();
            } catch (const std::exception&) {
                return 0;
            }
            m_Started = true;
        }
        try {
            const uint64_t id = m_NextId++;
            m_Entries.emplace(id, Entry{expire, object, due, false});
            return id;
        } catch (const std::exception&) {
            return 0;
        }
    }

    void Arm(uint64_t id) {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = m_Entries.find(id);
        if (it != m_Entries.end()) {
            it->second.armed = true;
            if (it->second.due < m_Next) {
                m_Changed.notify_one();
            }
        }
    }

    // Every entry falls due now; those not armed yet as soon as they are.
    void ExpireAll() {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (auto& entry : m_Entries) {
            entry.second.due = Clock::time_point::min();
        }
        m_Changed.notify_one();
    }

    // True when the entry was taken out before it fell due (its give-up will never run).
    bool Cancel(uint64_t id) {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Entries.erase(id) != 0;
    }

private:
    static TimeOuts*& Instance() {
        static TimeOuts* timeOuts = new TimeOuts;
        return timeOuts;
    }

    struct Entry {
        void (*expire)(void*);
        void* object;
        Clock::time_point due;
        bool armed;
    };

    void Serve() {
        std::unique_lock<std::mutex> guard(m_Lock);
        for (;;) {
            const Clock::time_point now = Clock::now();
            std::vector<Entry> due;
            m_Next = Clock::time_point::max();
            for (auto it = m_Entries.begin(); it != m_Entries.end();) {
                if (it->second.armed && it->second.due <= now) {
                    due.push_back(it->second);
                    it = m_Entries.erase(it);
                    continue;
                }
                if (it->second.armed) {
                    m_Next = std::min(m_Next, it->second.due);
                }
                ++it;
            }
            if (due.empty()) {
                if (m_Next == Clock::time_point::max()) {
                    m_Changed.wait(guard);
                } else {
                    m_Changed.wait_until(guard, m_Next);
                }
                continue;
            }
            guard.unlock();
            // A give-up may block (TimeoutExit sends to a window): each runs on a thread of its own, so
            // that no other time-out waits for it; on this thread when none can be made.
            for (const Entry& entry : due) {
                try {
                    std::thread(entry.expire, entry.object).detach();
                } catch (const std::exception&) {
                    entry.expire(entry.object);
                }
            }
            guard.lock();
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::map<uint64_t, Entry> m_Entries;
    uint64_t m_NextId = 1;
    Clock::time_point m_Next = Clock::time_point::max();  // when the timer wakes next
    bool m_Started = false;
};

// The detached workers inside Run, so that the end of a run can wait for them.
class RunningWorkers {
public:
    static RunningWorkers& Get() {
        // Never destroyed: workers may still leave Run while the process ends.
        static RunningWorkers* running = new RunningWorkers;
        return *running;
    }

    void Enter() {
        std::lock_guard<std::mutex> guard(m_Lock);
        ++m_Count;
    }

    void Leave() {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (--m_Count == 0) {
            m_None.notify_all();
        }
    }

    bool AwaitNone(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> guard(m_Lock);
        return m_None.wait_for(guard, timeout, [this] { return m_Count == 0; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_None;
    unsigned m_Count = 0;
};

}  // namespace

bool CThreadBase::StopDetachedWorkers(DWORD timeoutMs) {
    TimeOuts::Get().ExpireAll();
    return RunningWorkers::Get().AwaitNone(std::chrono::milliseconds(timeoutMs));
}

CThreadBase::CThreadBase() : m_Thread(nullptr), m_TimeOut(3000), m_State(0), m_WatchId(0) {}

CThreadBase::~CThreadBase() {
    if (m_Thread != nullptr) {
        CloseHandle(m_Thread);
    }
}

bool CThreadBase::Start(bool detached) {
    if (!detached) {
        m_Thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadBaseProc, this, 0, nullptr));
        if (m_Thread == nullptr) {
            return false;
        }
        Watch();
        return true;
    }
    m_State.fetch_or(kDetached, std::memory_order_relaxed);
    if (m_TimeOut == INFINITE) {
        // Nobody waits: the worker frees the object when Run returns.
        m_State.fetch_or(kWaiterLeft, std::memory_order_relaxed);
    } else {
        m_WatchId = TimeOuts::Get().Add(&CThreadBase::Expired, this,
                                        Clock::now() + std::chrono::milliseconds(m_TimeOut));
        if (m_WatchId == 0) {
            return false;
        }
    }
    const uint64_t watchId = m_WatchId;
    RunningWorkers::Get().Enter();
    if (!WorkerThreads::Get().Run(ThreadBaseProc, this)) {
        RunningWorkers::Get().Leave();
        // Not armed yet, so still there: the object stays the caller's.
        if (watchId != 0) {
            TimeOuts::Get().Cancel(watchId);
        }
        m_State.store(0, std::memory_order_relaxed);
        m_WatchId = 0;
        return false;
    }
    // The worker may have ended and freed the object already: only the local copy is used.
    if (watchId != 0) {
        TimeOuts::Get().Arm(watchId);
    }
    return true;
}

bool CThreadBase::IsGivenUp() const {
    return (m_State.load(std::memory_order_acquire) & kGivenUp) != 0;
}

bool CThreadBase::ClaimOutcome() {
    unsigned state = m_State.load(std::memory_order_acquire);
    for (;;) {
        if ((state & kGivenUp) != 0) {
            return false;
        }
        if ((state & kClaimed) != 0 ||
            m_State.compare_exchange_weak(state, state | kClaimed, std::memory_order_acq_rel)) {
            return true;
        }
    }
}

bool CThreadBase::ClaimUnclaimedOutcome() {
    unsigned state = m_State.load(std::memory_order_acquire);
    while ((state & (kGivenUp | kClaimed)) == 0) {
        if (m_State.compare_exchange_weak(state, state | kClaimed, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

bool CThreadBase::IsDetached() const {
    return (m_State.load(std::memory_order_relaxed) & kDetached) != 0;
}

void CThreadBase::TimeoutExit() {}

void CThreadBase::StopWorker() {}

void CThreadBase::RunEscaped(const char* what) {
    std::fprintf(stderr, "CThreadBase: unhandled exception in Run: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

void CThreadBase::Close() {
    if (m_Thread != nullptr) {
        DWORD exitCode = 0;
        if (!GetExitCodeThread(m_Thread, &exitCode)) {
            return;
        }
        CloseHandle(m_Thread);
        m_Thread = nullptr;
    }
    delete this;
}

void CThreadBase::Watch() {
    if (WaitForSingleObject(m_Thread, m_TimeOut) == WAIT_OBJECT_0) {
        Close();
        return;
    }
    if (TryGiveUp()) {
        StopWorker();
    }
    Leave();
}

bool CThreadBase::TryGiveUp() {
    unsigned state = m_State.load(std::memory_order_acquire);
    while ((state & (kClaimed | kWorkerDone)) == 0) {
        if (m_State.compare_exchange_weak(state, state | kGivenUp, std::memory_order_acq_rel)) {
            return true;
        }
    }
    return false;
}

void CThreadBase::Leave() {
    if (m_Thread != nullptr) {
        CloseHandle(m_Thread);
        m_Thread = nullptr;
    }
    if ((m_State.fetch_or(kWaiterLeft, std::memory_order_acq_rel) & kWorkerDone) != 0) {
        delete this;
    }
}

void CThreadBase::WorkerDone() {
    if ((m_State.fetch_or(kWorkerDone, std::memory_order_acq_rel) & kWaiterLeft) != 0) {
        delete this;
    }
}

void CThreadBase::Expired(void* object) {
    auto* self = static_cast<CThreadBase*>(object);
    if (self->TryGiveUp()) {
        self->TimeoutExit();
        self->StopWorker();
    }
    self->Leave();
}

unsigned WINAPI CThreadBase::ThreadBaseProc(void* object) {
    auto* self = static_cast<CThreadBase*>(object);
    const bool detached = self->IsDetached();
    try {
        self->Run();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        self->RunEscaped(e.what());
    } catch (...) {
        self->RunEscaped("not a standard exception");
    }
    // A detached worker that ends in time takes its entry out of the shared timer: nobody waits for it
    // any more.
    if (self->m_WatchId != 0 && TimeOuts::Get().Cancel(self->m_WatchId)) {
        self->m_State.fetch_or(kWaiterLeft, std::memory_order_acq_rel);
    }
    if (detached) {
        WorkerThreads::Get().Finishing();
    }
    self->WorkerDone();
    if (detached) {
        RunningWorkers::Get().Leave();
    }
    return 0;
}
