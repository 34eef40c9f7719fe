#pragma once
// A self-deleting worker: runs Run() on a thread of its own and gives up on it after m_TimeOut.
// Detached workers are watched by one timer shared by the process, not by a thread each, and run on
// threads that are kept for a while and reused (a new one whenever none is idle, so no worker waits
// for another's Run; a thread whose worker is being freed counts as idle and takes the next one after it).
//
// Objects delete themselves: create one with new, set it up, call Start as the last use of the
// pointer. When Start returns false nothing was started and the caller still owns the object.
//
// No thread is ever killed. A worker given up on keeps its object alive until Run returns; the
// object is then deleted by whichever side finishes last (the waiter or the worker), exactly once.
// Once given up on, a worker must have no further effect: Run checks IsGivenUp(), and calls
// ClaimOutcome() right before it delivers its result. Claiming and giving up exclude each other,
// so a result is reported exactly once: either by Run (claim won) or as a time-out (give-up won).
// A claimed worker is no longer given up on; its waiter leaves without waiting for it.
//
// Run catches what it expects: an exception that escapes it goes to RunEscaped, which by default
// reports it on the standard error and ends the process, as it would on Windows.

#include <atomic>
#include <cstdint>

#include "platform/winapi/Sync.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CThreadBase {
public:
    CThreadBase();
    virtual ~CThreadBase();
    CThreadBase(const CThreadBase&) = delete;
    CThreadBase& operator=(const CThreadBase&) = delete;

    // Not detached: starts the worker and waits for it on the calling thread, at most about
    // m_TimeOut; when it overruns, gives up on it without TimeoutExit. Detached: runs the worker on an
    // idle worker thread or a new one (m_Thread stays null) and has the shared timer watch it; when it
    // overruns, the timer gives up on it (on a thread made for that give-up) and then calls TimeoutExit.
    // Start then returns as soon as the worker exists. Either way the object deletes itself and must not be
    // touched after a true result. False: no thread could be started; the object was neither run nor deleted.
    [[nodiscard]] bool Start(bool detached);

    // Any thread but a worker's. Gives up on every detached worker still running (each then reports its
    // time-out and is stopped as if it had overrun) and waits, at most `timeoutMs`, until none of them is
    // still inside Run. Called before what the workers use goes away (the facade tree at the end of a
    // run): a worker that is past its give-up check when this starts finishes before this returns. True
    // when no worker was left running.
    static bool StopDetachedWorkers(DWORD timeoutMs);

protected:
    // The body, on the worker thread.
    virtual void Run() = 0;

    // Any thread. True once the waiter has given up on the worker.
    bool IsGivenUp() const;
    // Worker thread, right before delivering the outcome. False once the waiter has given up
    // (deliver nothing then); true otherwise, and from then on the waiter can no longer give up.
    bool ClaimOutcome();
    // Worker thread. Claims the outcome only when nobody has yet: false once the waiter gave up or
    // the outcome was claimed before (so whoever failed the worker can tell whether it still has to
    // be reported).
    bool ClaimUnclaimedOutcome();
    // Any thread after Start. True when started detached, the mode in which TimeoutExit reports.
    bool IsDetached() const;

    // Handle of the worker thread, null when none.
    HANDLE m_Thread;
    // Milliseconds the worker may run (INFINITE: no limit). A subclass may change it before Start.
    DWORD m_TimeOut;

private:
    // Give-up thread of the shared timer, detached mode only, when the worker overran m_TimeOut and was given
    // up on (so its outcome can no longer be claimed), while Run may still be running. Only post or send a
    // message here.
    virtual void TimeoutExit();
    // Waiter thread (the caller's when not detached, else the timer's give-up thread), right after it gave up
    // on the worker (after TimeoutExit), while Run may still be running: makes a blocked Run return soon, for
    // example by cancelling what it waits for. Thread-safe towards Run. The base does nothing.
    virtual void StopWorker();
    // Worker thread, when an exception escaped Run (`what` is its text). The object is still alive;
    // once this returns the worker ends as if Run had returned. The base reports it on the standard
    // error and ends the process.
    virtual void RunEscaped(const char* what);

    // After the worker ended: closes its handle and deletes the object.
    void Close();
    // Not detached: waits for the worker on the caller's thread, then closes or leaves.
    void Watch();
    // Marks the worker as given up on unless it has ended or claimed its outcome.
    bool TryGiveUp();
    // The waiter goes away without the worker; the last of the two deletes the object.
    void Leave();
    void WorkerDone();

    // The shared timer's give-up of a detached worker that overran.
    static void Expired(void* object);
    static unsigned WINAPI ThreadBaseProc(void* object);

    std::atomic<unsigned> m_State;
    // The detached worker's entry in the shared timer; 0 when it has none.
    uint64_t m_WatchId;
};
