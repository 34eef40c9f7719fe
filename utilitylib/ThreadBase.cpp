#include "utilitylib/ThreadBase.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace {

// Bits of CThreadBase::m_State.
constexpr unsigned kGivenUp = 1u << 0;     // the waiter gave up; claims fail
constexpr unsigned kClaimed = 1u << 1;     // the worker claimed its outcome; give-up fails
constexpr unsigned kWorkerDone = 1u << 2;  // Run returned; the worker no longer touches the object
constexpr unsigned kWaiterLeft = 1u << 3;  // the waiter no longer touches the object
constexpr unsigned kDetached = 1u << 4;    // started detached: a watcher waits, TimeoutExit reports

// Start's handshake with the watcher, which reports whether the worker started.
struct WatcherStart {
    CThreadBase* object;
    HANDLE reported;
    bool started;
};

}  // namespace

CThreadBase::CThreadBase() : m_Thread(nullptr), m_TimeOut(3000), m_State(0) {}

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
        Watch(false);
        return true;
    }
    m_State.fetch_or(kDetached, std::memory_order_relaxed);
    WatcherStart start{this, CreateEventW(nullptr, TRUE, FALSE, nullptr), false};
    if (start.reported == nullptr) {
        return false;
    }
    HANDLE watcher = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, StartThread, &start, 0, nullptr));
    if (watcher == nullptr) {
        CloseHandle(start.reported);
        return false;
    }
    CloseHandle(watcher);
    WaitForSingleObject(start.reported, INFINITE);
    CloseHandle(start.reported);
    return start.started;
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

void CThreadBase::Watch(bool detached) {
    if (WaitForSingleObject(m_Thread, m_TimeOut) == WAIT_OBJECT_0) {
        Close();
        return;
    }
    if (TryGiveUp()) {
        if (detached) {
            TimeoutExit();
        }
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

unsigned WINAPI CThreadBase::StartThread(void* start) {
    auto* handshake = static_cast<WatcherStart*>(start);
    CThreadBase* self = handshake->object;
    HANDLE reported = handshake->reported;
    self->m_Thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, ThreadBaseProc, self, 0, nullptr));
    const bool started = self->m_Thread != nullptr;
    handshake->started = started;
    // Start returns once this is set: neither the handshake nor, after a failure, the object may be
    // touched any more.
    SetEvent(reported);
    if (started) {
        self->Watch(true);
    }
    return 0;
}

unsigned WINAPI CThreadBase::ThreadBaseProc(void* object) {
    auto* self = static_cast<CThreadBase*>(object);
    try {
        self->Run();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        self->RunEscaped(e.what());
    } catch (...) {
        self->RunEscaped("not a standard exception");
    }
    self->WorkerDone();
    return 0;
}
