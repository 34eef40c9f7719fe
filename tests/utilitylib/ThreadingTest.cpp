// CCriticalSection, CSyncEvent and CThreadBase.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "utilitylib/CriticalSection.h"
#include "utilitylib/SyncEvent.h"
#include "utilitylib/ThreadBase.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kAwaitLimit = std::chrono::seconds(10);

std::wstring UniqueName(const char* what) {
    static int counter = 0;
    return L"vesk-threadingtest-" + std::wstring(what, what + std::char_traits<char>::length(what)) + L"-" +
           std::to_wstring(getpid()) + L"-" + std::to_wstring(++counter);
}

// ---------------------------------------------------------------------------------------------
// CCriticalSection

TEST(CriticalSectionTest, SerialisesThreads) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 50000;
    CCriticalSection lock;
    long long total = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard<CCriticalSection> guard(lock);
                total = total + 1;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(total, static_cast<long long>(kThreads) * kRounds);
}

TEST(CriticalSectionTest, OwnerMayLockAgainAndOthersGetItAfterAsManyUnlocks) {
    CCriticalSection lock;
    std::promise<void> nested;
    std::thread owner([&] {
        lock.lock();
        lock.lock();
        lock.unlock();
        lock.unlock();
        nested.set_value();
    });
    auto done = nested.get_future();
    ASSERT_EQ(done.wait_for(kAwaitLimit), std::future_status::ready) << "a second lock by its owner blocked";
    owner.join();
    auto other = std::async(std::launch::async, [&] {
        std::lock_guard<CCriticalSection> guard(lock);
        return true;
    });
    ASSERT_EQ(other.wait_for(kAwaitLimit), std::future_status::ready) << "the lock stayed held";
    EXPECT_TRUE(other.get());
}

// ---------------------------------------------------------------------------------------------
// CSyncEvent

TEST(SyncEventTest, WithoutAnEventNothingHappens) {
    CSyncEvent event;
    EXPECT_EQ(event.GetEvent(), nullptr);
    event.SetEvent();
    event.ResetEvent();
    EXPECT_EQ(event.WaitForEvent(0), WAIT_FAILED);
    EXPECT_EQ(event.Open(nullptr), 0);
    EXPECT_EQ(event.Open(UniqueName("missing").c_str()), 0);
    EXPECT_EQ(event.GetEvent(), nullptr);
}

TEST(SyncEventTest, UnnamedEventsFollowTheirResetMode) {
    struct Case {
        int manualReset;
        DWORD secondWait;
    };
    for (const Case& c : {Case{1, WAIT_OBJECT_0}, Case{0, WAIT_TIMEOUT}}) {
        CSyncEvent event(nullptr, c.manualReset);
        ASSERT_NE(event.GetEvent(), nullptr);
        EXPECT_EQ(static_cast<HANDLE>(event), event.GetEvent());
        EXPECT_EQ(event.WaitForEvent(0), WAIT_TIMEOUT) << "created signalled";
        event.SetEvent();
        EXPECT_EQ(event.WaitForEvent(0), WAIT_OBJECT_0) << c.manualReset;
        EXPECT_EQ(event.WaitForEvent(0), c.secondWait) << c.manualReset;
        event.SetEvent();
        event.ResetEvent();
        EXPECT_EQ(event.WaitForEvent(0), WAIT_TIMEOUT) << c.manualReset;
        event.Close();
        EXPECT_EQ(event.GetEvent(), nullptr);
        EXPECT_EQ(event.WaitForEvent(0), WAIT_FAILED);
    }
}

TEST(SyncEventTest, CreateOfAnExistingNameOpensThatEvent) {
    const std::wstring name = UniqueName("event");
    CSyncEvent first;
    ASSERT_EQ(first.Create(name.c_str(), 1), 1);
    // Asked for auto reset, but the existing event is the manual-reset one.
    CSyncEvent second;
    ASSERT_EQ(second.Create(name.c_str(), 0), 1);
    EXPECT_NE(second.GetEvent(), first.GetEvent());
    second.SetEvent();
    EXPECT_EQ(first.WaitForEvent(0), WAIT_OBJECT_0);
    EXPECT_EQ(first.WaitForEvent(0), WAIT_OBJECT_0);

    CSyncEvent opened;
    EXPECT_EQ(opened.Open(name.c_str()), 1);
    opened.ResetEvent();
    EXPECT_EQ(second.WaitForEvent(0), WAIT_TIMEOUT);
}

TEST(SyncEventTest, WaitEndsWhenAnotherThreadSetsIt) {
    CSyncEvent event(nullptr, 0);
    std::thread setter([&] { event.SetEvent(); });
    EXPECT_EQ(event.WaitForEvent(INFINITE), WAIT_OBJECT_0);
    setter.join();
}

// ---------------------------------------------------------------------------------------------
// CThreadBase

// What the workers of one test did; outlives them.
class Probe {
public:
    // Notifies under the lock: a waiter that sees the change may destroy the probe right after.
    void Record(const std::function<void()>& change) {
        std::lock_guard<std::mutex> guard(m_lock);
        change();
        m_changed.notify_all();
    }
    bool Await(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kAwaitLimit, condition);
    }
    // A negative: true when condition did not come true within `limit`.
    bool StaysFalseFor(milliseconds limit, const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> lock(m_lock);
        return !m_changed.wait_for(lock, limit, condition);
    }
    template <typename T>
    T Read(const T& field) {
        std::lock_guard<std::mutex> guard(m_lock);
        return field;
    }
    void Release() {
        Record([&] { m_released = true; });
    }
    void AwaitRelease() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_released; });
    }

    int runsStarted = 0;
    int runsEnded = 0;
    int delivered = 0;
    int timeoutExits = 0;
    int destroyed = 0;
    bool givenUpAtEnd = false;
    bool runEndedAtTimeoutExit = false;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
};

enum class Body { Quick, BlockThenClaim, ClaimThenBlock };

// Delivers its outcome (counts `delivered`) only after a successful ClaimOutcome.
class ProbeWorker : public CThreadBase {
public:
    ProbeWorker(Probe& probe, Body body, DWORD timeOut) : m_probe(probe), m_body(body) {
        m_TimeOut = timeOut;
    }
    ~ProbeWorker() override {
        m_probe.Record([&] { ++m_probe.destroyed; });
    }

private:
    void Run() override {
        m_probe.Record([&] { ++m_probe.runsStarted; });
        bool claimed = false;
        if (m_body == Body::ClaimThenBlock) {
            claimed = ClaimOutcome();
        }
        if (m_body != Body::Quick) {
            m_probe.AwaitRelease();
        }
        if (m_body != Body::ClaimThenBlock) {
            claimed = ClaimOutcome();
        }
        const bool givenUp = IsGivenUp();
        m_probe.Record([&] {
            m_probe.delivered += claimed ? 1 : 0;
            m_probe.givenUpAtEnd = givenUp;
            ++m_probe.runsEnded;
        });
    }
    void TimeoutExit() override {
        m_probe.Record([&] {
            ++m_probe.timeoutExits;
            m_probe.runEndedAtTimeoutExit = m_probe.runsEnded > 0;
        });
    }

    Probe& m_probe;
    Body m_body;
};

TEST(ThreadBaseTest, StartsWithTheDefaultTimeOut) {
    struct Inspect : CThreadBase {
        DWORD TimeOut() const { return m_TimeOut; }
        HANDLE Thread() const { return m_Thread; }
        void Run() override {}
    } inspect;
    EXPECT_EQ(inspect.TimeOut(), 3000u);
    EXPECT_EQ(inspect.Thread(), nullptr);
}

TEST(ThreadBaseTest, AFinishedRunIsDeliveredAndTheObjectDeleted) {
    for (bool detached : {false, true}) {
        Probe probe;
        ASSERT_TRUE((new ProbeWorker(probe, Body::Quick, 5000))->Start(detached));
        if (!detached) {
            // Start waited for the worker and deleted the object before returning.
            EXPECT_EQ(probe.Read(probe.destroyed), 1);
        }
        ASSERT_TRUE(probe.Await([&] { return probe.destroyed == 1; })) << detached;
        EXPECT_EQ(probe.Read(probe.delivered), 1) << detached;
        EXPECT_EQ(probe.Read(probe.timeoutExits), 0) << detached;
        EXPECT_FALSE(probe.Read(probe.givenUpAtEnd)) << detached;
    }
}

TEST(ThreadBaseTest, NotDetachedReturnsAfterTheTimeOutWhileRunIsStillBlocked) {
    Probe probe;
    const auto start = Clock::now();
    ASSERT_TRUE((new ProbeWorker(probe, Body::BlockThenClaim, 300))->Start(false));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    EXPECT_EQ(probe.Read(probe.runsEnded), 0);
    // Given up on, but alive until its Run returns.
    EXPECT_EQ(probe.Read(probe.destroyed), 0);

    probe.Release();
    ASSERT_TRUE(probe.Await([&] { return probe.destroyed == 1; }));
    EXPECT_EQ(probe.Read(probe.runsEnded), 1);
    EXPECT_TRUE(probe.Read(probe.givenUpAtEnd));
    EXPECT_EQ(probe.Read(probe.delivered), 0) << "a late outcome was delivered";
    EXPECT_EQ(probe.Read(probe.timeoutExits), 0);
}

TEST(ThreadBaseTest, DetachedCallsTimeoutExitBeforeGivingUp) {
    Probe probe;
    ASSERT_TRUE((new ProbeWorker(probe, Body::BlockThenClaim, 200))->Start(true));
    ASSERT_TRUE(probe.Await([&] { return probe.timeoutExits == 1; }));
    EXPECT_FALSE(probe.Read(probe.runEndedAtTimeoutExit));
    EXPECT_EQ(probe.Read(probe.destroyed), 0);

    probe.Release();
    ASSERT_TRUE(probe.Await([&] { return probe.destroyed == 1; }));
    EXPECT_TRUE(probe.Read(probe.givenUpAtEnd));
    EXPECT_EQ(probe.Read(probe.delivered), 0) << "a late outcome was delivered";
    EXPECT_EQ(probe.Read(probe.timeoutExits), 1);
}

// The end of a run: what detached workers report to goes away only after they left Run.
TEST(ThreadBaseTest, StoppingDetachedWorkersGivesUpOnThemAndWaitsUntilTheyLeftRun) {
    Probe probe;
    ASSERT_TRUE((new ProbeWorker(probe, Body::BlockThenClaim, 600000))->Start(true));
    ASSERT_TRUE(probe.Await([&] { return probe.runsStarted == 1; }));

    // Still blocked in Run: given up on at once (not after its ten minutes), but not waited out.
    EXPECT_FALSE(CThreadBase::StopDetachedWorkers(100));
    ASSERT_TRUE(probe.Await([&] { return probe.timeoutExits == 1; }));
    EXPECT_EQ(probe.Read(probe.runsEnded), 0);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] { stopped = CThreadBase::StopDetachedWorkers(60000); });
    probe.Release();
    stopper.join();
    EXPECT_TRUE(stopped) << "the wait ended before the worker left Run";
    EXPECT_EQ(probe.Read(probe.runsEnded), 1) << "the wait ended before the worker left Run";
    EXPECT_EQ(probe.Read(probe.delivered), 0) << "a worker given up on delivered its outcome";
    ASSERT_TRUE(probe.Await([&] { return probe.destroyed == 1; }));
    EXPECT_TRUE(CThreadBase::StopDetachedWorkers(0)) << "nothing runs any more";
}

TEST(ThreadBaseTest, AClaimedOutcomeIsNotGivenUpOn) {
    {
        Probe probe;
        const auto start = Clock::now();
        ASSERT_TRUE((new ProbeWorker(probe, Body::ClaimThenBlock, 200))->Start(false));
        EXPECT_GE(Clock::now() - start, milliseconds(200));
        EXPECT_EQ(probe.Read(probe.runsEnded), 0) << "Start waited for a claimed worker";
        probe.Release();
        ASSERT_TRUE(probe.Await([&] { return probe.destroyed == 1; }));
        EXPECT_EQ(probe.Read(probe.delivered), 1);
        EXPECT_FALSE(probe.Read(probe.givenUpAtEnd));
    }
    {
        Probe probe;
        ASSERT_TRUE((new ProbeWorker(probe, Body::ClaimThenBlock, 100))->Start(true));
        ASSERT_TRUE(probe.Await([&] { return probe.runsStarted == 1; }));
        // Nothing to await here: the watcher must let its time-out pass without a TimeoutExit.
        EXPECT_TRUE(probe.StaysFalseFor(milliseconds(500), [&] { return probe.timeoutExits > 0; }));
        probe.Release();
        ASSERT_TRUE(probe.Await([&] { return probe.destroyed == 1; }));
        EXPECT_EQ(probe.Read(probe.delivered), 1);
        EXPECT_EQ(probe.Read(probe.timeoutExits), 0);
    }
}

// Run's end and the time-out race: whatever wins, every object is deleted exactly once and its
// outcome is reported exactly once (delivered by Run, or as a TimeoutExit / a give-up).
TEST(ThreadBaseTest, RacingTheTimeOutDeletesOnceAndReportsOnce) {
    constexpr int kWorkers = 150;
    struct Tally {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<int> destroyed = std::vector<int>(kWorkers, 0);
        std::vector<int> reports = std::vector<int>(kWorkers, 0);
        int destroyedTotal = 0;
    };
    class RacingWorker : public CThreadBase {
    public:
        RacingWorker(Tally& tally, int id, DWORD timeOut, bool reportGiveUp)
            : m_tally(tally), m_id(id), m_reportGiveUp(reportGiveUp) {
            m_TimeOut = timeOut;
        }
        ~RacingWorker() override {
            std::lock_guard<std::mutex> guard(m_tally.lock);
            ++m_tally.destroyed[m_id];
            ++m_tally.destroyedTotal;
            m_tally.changed.notify_all();
        }

    private:
        void Run() override {
            volatile int spin = 0;
            for (int i = 0; i < (m_id % 7) * 2000; ++i) {
                spin = spin + 1;
            }
            // Not detached there is no TimeoutExit: a give-up is the report then.
            if (ClaimOutcome() || (m_reportGiveUp && IsGivenUp())) {
                Report();
            }
        }
        void TimeoutExit() override { Report(); }
        void Report() {
            std::lock_guard<std::mutex> guard(m_tally.lock);
            ++m_tally.reports[m_id];
        }

        Tally& m_tally;
        int m_id;
        bool m_reportGiveUp;
    };

    for (bool detached : {false, true}) {
        Tally tally;
        for (int id = 0; id < kWorkers; ++id) {
            ASSERT_TRUE((new RacingWorker(tally, id, id % 3, !detached))->Start(detached));
        }
        std::unique_lock<std::mutex> lock(tally.lock);
        ASSERT_TRUE(
            tally.changed.wait_for(lock, kAwaitLimit, [&] { return tally.destroyedTotal == kWorkers; }));
        for (int id = 0; id < kWorkers; ++id) {
            EXPECT_EQ(tally.destroyed[id], 1) << "worker " << id << (detached ? " detached" : "");
            EXPECT_EQ(tally.reports[id], 1) << "worker " << id << (detached ? " detached" : "");
        }
    }
}

// Detached workers run on kept threads, but never wait for one another: however many are started at
// once, each runs on a thread of its own at the same time, reused idle threads and new ones alike.
TEST(ThreadBaseTest, DetachedWorkersStartedAtOnceEachRunAtOnce) {
    Probe warmUp;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE((new ProbeWorker(warmUp, Body::Quick, 60000))->Start(true));
    }
    ASSERT_TRUE(warmUp.Await([&] { return warmUp.destroyed == 3; }));

    constexpr int kWorkers = 16;
    Probe probe;
    for (int i = 0; i < kWorkers; ++i) {
        ASSERT_TRUE((new ProbeWorker(probe, Body::BlockThenClaim, 60000))->Start(true));
    }
    // Every one of them is blocked in Run until all have started.
    ASSERT_TRUE(probe.Await([&] { return probe.runsStarted == kWorkers; }))
        << probe.Read(probe.runsStarted) << " of " << kWorkers << " workers ran";
    probe.Release();
    ASSERT_TRUE(probe.Await([&] { return probe.destroyed == kWorkers; }));
    EXPECT_EQ(probe.Read(probe.delivered), kWorkers);
    EXPECT_EQ(probe.Read(probe.timeoutExits), 0);
}

// One of a chain of workers: notes the thread it ran on and, from its destructor (on that thread), that
// it is being freed; the destructor then holds the thread until the test has started the next worker.
class ChainLink : public CThreadBase {
public:
    struct Chain {
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::thread::id> ranOn;
        std::vector<bool> ranAfterTheLastWasFreed;
        int beingFreed = 0;
        int freed = 0;
        int nextStarted = 0;
    };

    explicit ChainLink(Chain& chain) : m_chain(chain) { m_TimeOut = 60000; }
    ~ChainLink() override {
        std::unique_lock<std::mutex> lock(m_chain.lock);
        const int link = m_chain.beingFreed++;
        m_chain.changed.notify_all();
        m_chain.changed.wait_for(lock, kAwaitLimit, [&] { return m_chain.nextStarted > link; });
        ++m_chain.freed;
        m_chain.changed.notify_all();
    }

private:
    void Run() override {
        std::lock_guard<std::mutex> guard(m_chain.lock);
        m_chain.ranAfterTheLastWasFreed.push_back(m_chain.freed == m_chain.beingFreed);
        m_chain.ranOn.push_back(std::this_thread::get_id());
        m_chain.changed.notify_all();
    }

    Chain& m_chain;
};

// A worker's thread takes the next worker as soon as all that is left of its own is freeing the object:
// a worker started while the last one is being freed runs on that same thread (rather than waking
// another), and only once the freeing has ended.
TEST(ThreadBaseTest, AWorkerStartedWhileTheLastIsBeingFreedRunsOnItsThreadAfterIt) {
    constexpr int kLinks = 5;
    ChainLink::Chain chain;
    ASSERT_TRUE((new ChainLink(chain))->Start(true));
    for (int link = 1; link < kLinks; ++link) {
        std::unique_lock<std::mutex> lock(chain.lock);
        ASSERT_TRUE(chain.changed.wait_for(lock, kAwaitLimit, [&] { return chain.beingFreed == link; }))
            << "link " << link - 1 << " was never freed";
        lock.unlock();
        ASSERT_TRUE((new ChainLink(chain))->Start(true));
        lock.lock();
        ++chain.nextStarted;
        chain.changed.notify_all();
    }
    std::unique_lock<std::mutex> lock(chain.lock);
    chain.nextStarted = kLinks;
    chain.changed.notify_all();
    ASSERT_TRUE(chain.changed.wait_for(lock, kAwaitLimit, [&] { return chain.freed == kLinks; }))
        << chain.freed << " of " << kLinks << " links freed";
    for (int link = 1; link < kLinks; ++link) {
        EXPECT_EQ(chain.ranOn[link], chain.ranOn[0]) << "link " << link << " ran on another thread";
        EXPECT_TRUE(chain.ranAfterTheLastWasFreed[link])
            << "link " << link << " ran while link " << link - 1 << " was still being freed";
    }
}

size_t ThreadCount() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// Threads kept for detached workers end once they have been idle a while; the process keeps only the
// shared time-out watcher.
TEST(ThreadBaseTest, IdleWorkerThreadsEnd) {
    const size_t before = ThreadCount();
    constexpr int kWorkers = 6;
    Probe probe;
    for (int i = 0; i < kWorkers; ++i) {
        ASSERT_TRUE((new ProbeWorker(probe, Body::BlockThenClaim, 60000))->Start(true));
    }
    ASSERT_TRUE(probe.Await([&] { return probe.runsStarted == kWorkers; }));
    EXPECT_GE(ThreadCount(), before + kWorkers);
    probe.Release();
    ASSERT_TRUE(probe.Await([&] { return probe.destroyed == kWorkers; }));

    // The idle limit is seconds long; the threads are counted until they have gone.
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (ThreadCount() > before + 1 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(100));
    }
    EXPECT_LE(ThreadCount(), before + 1);
}

}  // namespace
