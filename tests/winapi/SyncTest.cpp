// Kernel objects: events, waits, threads, critical sections, and mutexes within and between
// processes. The cross-process cases start this test program again as a helper process that
// serves commands (see ServeAsChildWhenAsked).

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/winapi/Sync.h"
#include "tests/support/Eventually.h"
#include "tests/support/TestFiles.h"

// The process environment, copied into each helper process with the mutex variable added.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Timeout in ms for waits that are expected to succeed. Only a hang reaches it, so a failure shows
// up as a wrong result instead of a stuck test.
constexpr DWORD kLongWait = 10000;
constexpr auto kAwaitLimit = std::chrono::seconds(10);

// Runs fn on its own thread and waits for it (a short check from "another thread").
template <typename Fn>
auto OnOtherThread(Fn fn) -> decltype(fn()) {
    // The thread writes result and the caller reads it only after join, so the caller sees the
    // value. The result type must be default-constructible.
    decltype(fn()) result{};
    std::thread thread([&] { result = fn(); });
    thread.join();
    return result;
}

// The pid and a per-process counter make each name differ between cases and between test processes
// running at once. what is widened byte by byte, so it must be ASCII; that also lets CreateEventA
// and the helper process use the name narrowed the same way.
std::wstring UniqueName(const char* what) {
    static int counter = 0;
    return L"vesk-synctest-" + std::wstring(what, what + std::strlen(what)) + L"-" +
           std::to_wstring(getpid()) + L"-" + std::to_wstring(++counter);
}

// A counter that tests can await.
class Counter {
public:
    // Notifies under the lock: a waiter that sees the new value may destroy the counter at once.
    void Add() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_value;
        m_changed.notify_all();
    }
    bool AwaitAtLeast(int value) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Returns false when kAwaitLimit passes first. The predicate is checked under the lock, so
        // wakeups without a change do no harm.
        return m_changed.wait_for(lock, kAwaitLimit, [&] { return m_value >= value; });
    }
    int Value() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_value = 0;
};

// ---------------------------------------------------------------------------------------------
// Events

struct EventCase {
    const char* label;
    // The reset mode and initial state passed to CreateEventW.
    BOOL manualReset;
    BOOL initialState;
    // Whether SetEvent is called once before the two zero-timeout waits.
    bool setBeforeWaits;
    // The results expected from those two waits, made one after the other.
    DWORD firstWait;
    DWORD secondWait;
};

class EventStateTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventStateTest, WaitsSeeTheResetMode) {
    const EventCase& c = GetParam();
    HANDLE event = CreateEventW(nullptr, c.manualReset, c.initialState, nullptr);
    ASSERT_NE(event, nullptr);
    if (c.setBeforeWaits) {
        ASSERT_TRUE(SetEvent(event));
    }
    // A successful wait consumes an auto-reset event, so its second wait times out, while a
    // manual-reset event stays signalled for both waits.
    EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
    EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
    // ResetEvent clears the event whatever its mode, so the last wait times out in every case.
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(event));
}

// The label becomes each case's test name, for example
// ResetModes/EventStateTest.WaitsSeeTheResetMode/AutoSet.
INSTANTIATE_TEST_SUITE_P(
    ResetModes, EventStateTest,
    ::testing::Values(EventCase{"ManualUnset", TRUE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"ManualSet", TRUE, FALSE, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"ManualInitiallySet", TRUE, TRUE, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
                      EventCase{"AutoUnset", FALSE, FALSE, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                      EventCase{"AutoSet", FALSE, FALSE, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                      EventCase{"AutoInitiallySet", FALSE, TRUE, false, WAIT_OBJECT_0, WAIT_TIMEOUT}),
    [](const ::testing::TestParamInfo<EventCase>& info) { return std::string(info.param.label); });

TEST(EventTest, AutoResetReleasesOneWaiterPerSet) {
    constexpr int kWaiters = 4;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    Counter released;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, kLongWait) == WAIT_OBJECT_0) {
                released.Add();
            }
        });
    }
    // The event is set once at a time, and set again only after the count has reached i, so each
    // set is matched to exactly one released waiter. If AwaitAtLeast runs out of time, the case
    // fails.
    for (int i = 1; i <= kWaiters; ++i) {
        ASSERT_TRUE(SetEvent(event));
        ASSERT_TRUE(released.AwaitAtLeast(i));
    }
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(released.Value(), kWaiters);
    // Had one set released two waiters, a later set would have found none and stayed signalled.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(EventTest, ManualResetReleasesEveryWaiter) {
    constexpr int kWaiters = 3;
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Counter released;
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(event, kLongWait) == WAIT_OBJECT_0) {
                released.Add();
            }
        });
    }
    // One set of a manual-reset event releases all three waiters, so the count reaches kWaiters
    // without a second set.
    SetEvent(event);
    EXPECT_TRUE(released.AwaitAtLeast(kWaiters));
    for (auto& waiter : waiters) {
        waiter.join();
    }
    CloseHandle(event);
}

TEST(NamedEventTest, SecondCreateOpensTheSameEvent) {
    const std::wstring name = UniqueName("event");
    // Presetting ERROR_ALREADY_EXISTS proves that the first create sets the last error to
    // ERROR_SUCCESS instead of leaving it as it was.
    SetLastError(ERROR_ALREADY_EXISTS);
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    // Reset mode and initial state of a second create are ignored: it is the first event.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The same event is reached through a new handle value.
    EXPECT_NE(second, first);
    // The event is still unset, although the second create asked for it to start set.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    SetEvent(second);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // Both waits succeed, so the event is still manual-reset, although the second create asked for
    // auto-reset.
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);

    const std::string narrowName(name.begin(), name.end());
    // The ANSI create with the same name reaches the same event, and ResetEvent through it clears
    // the event that first sees.
    HANDLE narrow = CreateEventA(nullptr, FALSE, FALSE, narrowName.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ResetEvent(narrow);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(narrow);
}

TEST(NamedEventTest, OpenFindsOnlyEventsThatExist) {
    const std::wstring name = UniqueName("event");
    SetLastError(ERROR_SUCCESS);
    // Opening a name that no event has fails with ERROR_FILE_NOT_FOUND instead of creating the
    // event.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    HANDLE created = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    // Open reaches the created event: setting it through the opened handle signals the created
    // one.
    HANDLE opened = OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    SetEvent(opened);
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);

    // The name lives as long as a handle of its event.
    CloseHandle(created);
    HANDLE reopened = OpenEventW(SYNCHRONIZE, FALSE, name.c_str());
    EXPECT_NE(reopened, nullptr);
    CloseHandle(opened);
    CloseHandle(reopened);
    // Once the last handle is closed the name is gone. A create then makes a new, unset event and
    // reports ERROR_SUCCESS.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    CloseHandle(fresh);
}

TEST(NamedEventTest, EventsAndMutexesShareOneNameSpace) {
    const std::wstring name = UniqueName("shared");
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    ASSERT_NE(event, nullptr);
    // A mutex cannot take a name that an event holds: create fails with ERROR_INVALID_HANDLE, and
    // open finds nothing.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    CloseHandle(event);
}

// ---------------------------------------------------------------------------------------------
// Handles and waits

TEST(HandleTest, ValuesAreNeverReusedAndClosedHandlesAreInvalid) {
    std::set<HANDLE> seen;
    // Each handle is closed before the next create, yet all 100 values must differ, so a stale
    // handle never reaches a newer object.
    for (int i = 0; i < 100; ++i) {
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        ASSERT_NE(event, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(seen.insert(event).second);
        ASSERT_TRUE(CloseHandle(event));
    }
    // Any closed handle must now fail every call; the smallest one in the set is used.
    HANDLE closed = *seen.begin();
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(closed));
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // A null handle is refused as well.
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(WaitTest, TimesOutNoEarlierThanAsked) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const auto start = Clock::now();
    EXPECT_EQ(WaitForSingleObject(event, 200), WAIT_TIMEOUT);
    // Measured with the steady clock, which a change of the system time cannot shorten.
    EXPECT_GE(Clock::now() - start, milliseconds(200));
    CloseHandle(event);
}

TEST(WaitTest, SetFromAnotherThreadEndsAnEndlessWait) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The setter may run before or after the wait starts; either way, setting an auto-reset event
    // once ends the endless wait.
    std::thread setter([&] { SetEvent(event); });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(event);
}

TEST(WaitTest, AnyReturnsTheFirstSignalledIndexAndTakesOnlyIt) {
    HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[2]);
    SetEvent(events[1]);
    // Events 1 and 2 are both set. The wait returns the lower index and consumes only that
    // auto-reset event, so the next wait returns index 2 and a third wait finds none.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    for (HANDLE event : events) {
        CloseHandle(event);
    }
}

TEST(WaitTest, AllTakesNothingUntilEverythingIsSignalled) {
    HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    HANDLE all[3] = {events[0], mutex, events[1]};
    SetEvent(events[0]);
    // Only events[0] is set and events[1] is not, so the wait for all three times out after 50 ms.
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 50), WAIT_TIMEOUT);
    // The partial success took nothing: the auto-reset event is still set, the mutex is free.
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(events[0], 0); }), WAIT_OBJECT_0);
    SetEvent(events[0]);
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD result = WaitForSingleObject(mutex, 0);
                  ReleaseMutex(mutex);
                  return result;
              }),
              WAIT_OBJECT_0);

    std::thread setter([&] { SetEvent(events[1]); });
    // Once events[1] is set, the wait takes everything at once: both auto-reset events are
    // consumed and this thread owns the mutex, so another thread cannot take it.
    EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, kLongWait), WAIT_OBJECT_0);
    setter.join();
    EXPECT_EQ(WaitForSingleObject(events[0], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(events[1], 0), WAIT_TIMEOUT);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    for (HANDLE handle : all) {
        CloseHandle(handle);
    }
}

TEST(WaitTest, RefusesBadArguments) {
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // Holds MAXIMUM_WAIT_OBJECTS + 1 copies of one manual-reset event that is set. The cases are a
    // count of zero, one handle past the limit, and a wait for all on the same object twice.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, event);
    struct Case {
        DWORD count;
        BOOL waitAll;
        DWORD error;
    };
    const Case cases[] = {{0, FALSE, ERROR_INVALID_PARAMETER},
                          {MAXIMUM_WAIT_OBJECTS + 1, FALSE, ERROR_INVALID_PARAMETER},
                          {2, TRUE, ERROR_INVALID_PARAMETER}};  // the same object twice
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(c.count, many.data(), c.waitAll, 0), WAIT_FAILED) << c.count;
        EXPECT_EQ(GetLastError(), c.error) << c.count;
    }
    // Waiting for any of two copies of the same handle is accepted and returns index 0.
    EXPECT_EQ(WaitForMultipleObjects(2, many.data(), FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

// ---------------------------------------------------------------------------------------------
// Threads

struct ThreadProbe {
    // release is the event the thread blocks on. The thread writes tid and the test reads it,
    // hence atomic.
    HANDLE release = nullptr;
    std::atomic<pid_t> tid{0};
};

// Records the thread's own id, blocks until release is set, and ends with exit code 42.
DWORD WINAPI BlockedThread(LPVOID parameter) {
    auto* probe = static_cast<ThreadProbe*>(parameter);
    probe->tid = gettid();
    WaitForSingleObject(probe->release, INFINITE);
    return 42;
}

// Adds 1, so an exit code of 43 shows that the CRT thread's own return value reached
// GetExitCodeThread.
unsigned WINAPI BlockedCrtThread(void* parameter) {
    return static_cast<unsigned>(BlockedThread(parameter)) + 1;
}

TEST(ThreadTest, HandleIsSignalledWithTheExitCodeWhenTheThreadEnds) {
    ThreadProbe probe;
    probe.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, BlockedThread, &probe, 0, &threadId);
    ASSERT_NE(thread, nullptr);

    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    // While the thread runs, its exit code reads STILL_ACTIVE and its handle is not signalled.
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

    SetEvent(probe.release);
    EXPECT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 42u);
    // The id that CreateThread reported equals the Linux thread id the thread got from gettid.
    EXPECT_EQ(threadId, static_cast<DWORD>(probe.tid.load()));
    CloseHandle(thread);
    CloseHandle(probe.release);
}

TEST(ThreadTest, CrtThreadsWorkTheSameWay) {
    ThreadProbe probe;
    // The event is created set, so the thread returns at once and the wait needs no SetEvent.
    probe.release = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    unsigned threadId = 0;
    auto thread =
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, BlockedCrtThread, &probe, 0, &threadId));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, kLongWait), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(exitCode, 43u);
    EXPECT_EQ(threadId, static_cast<unsigned>(probe.tid.load()));
    CloseHandle(thread);
    CloseHandle(probe.release);
}

DWORD WINAPI CountingThread(LPVOID parameter) {
    static_cast<Counter*>(parameter)->Add();
    return 0;
}

TEST(ThreadTest, ClosingTheHandleLeavesTheThreadRunning) {
    Counter ran;
    // ran lives on this stack until the case ends. Add notifies under the lock, so AwaitAtLeast
    // returns only after the thread is done with it.
    HANDLE thread = CreateThread(nullptr, 0, CountingThread, &ran, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(ran.AwaitAtLeast(1));
    DWORD exitCode = 0;
    // The thread ran after its handle was closed, and the closed handle no longer gives an exit
    // code.
    EXPECT_FALSE(GetExitCodeThread(thread, &exitCode));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// ---------------------------------------------------------------------------------------------
// Critical sections

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner may enter again, so the section is now held twice.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    // Tries from a new thread and leaves at once on success, so the probe itself does not keep the
    // section.
    auto otherGetsIt = [&] {
        return OnOtherThread([&] {
            BOOL entered = TryEnterCriticalSection(&section);
            if (entered) {
                LeaveCriticalSection(&section);
            }
            return entered;
        });
    };
    EXPECT_FALSE(otherGetsIt());
    LeaveCriticalSection(&section);
    // Only one of two leaves has been done, so the section is still held and another thread still
    // cannot enter.
    EXPECT_FALSE(otherGetsIt());
    LeaveCriticalSection(&section);
    EXPECT_TRUE(otherGetsIt());
    DeleteCriticalSection(&section);
}

// ---------------------------------------------------------------------------------------------
// Mutexes within the process

TEST(MutexTest, OwnerMayTakeItAgainAndMustReleaseAsOften) {
    // Created owned, so the wait below takes it a second time and two releases are needed.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(mutex, nullptr);
    auto otherGetsIt = [&] {
        return OnOtherThread([&] {
            DWORD result = WaitForSingleObject(mutex, 0);
            if (result == WAIT_OBJECT_0) {
                ReleaseMutex(mutex);
            }
            return result;
        });
    };
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(otherGetsIt(), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(otherGetsIt(), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(otherGetsIt(), WAIT_OBJECT_0);
    // Released as often as taken: one more release is refused.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(mutex);
}

TEST(MutexTest, ReleaseByAThreadThatDoesNotOwnItFails) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    // A thread that does not own the mutex cannot release it: the call fails with ERROR_NOT_OWNER,
    // and this thread still owns the mutex.
    auto [released, error] = OnOtherThread([&] {
        BOOL ok = ReleaseMutex(mutex);
        return std::make_pair(ok, GetLastError());
    });
    EXPECT_FALSE(released);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_OWNER));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(MutexTest, AThreadEndingWhileOwningAbandonsIt) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread takes the mutex and ends without releasing it.
    std::thread owner([&] { EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); });
    owner.join();
    // The next waiter gets WAIT_ABANDONED instead of WAIT_OBJECT_0.
    EXPECT_EQ(WaitForSingleObject(mutex, kLongWait), WAIT_ABANDONED);
    // The abandoned wait made this thread the owner, and it is reported once.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(MutexTest, ReleaseWakesAWaitingThread) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    Counter got;
    // Blocks on the mutex that this thread created owned. The release below hands it over, and the
    // waiter releases it again before it ends.
    std::thread waiter([&] {
        if (WaitForSingleObject(mutex, kLongWait) == WAIT_OBJECT_0) {
            got.Add();
            ReleaseMutex(mutex);
        }
    });
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(got.AwaitAtLeast(1));
    waiter.join();
    CloseHandle(mutex);
}

// ---------------------------------------------------------------------------------------------
// Named mutexes

std::vector<std::string> ListFolder(const std::string& folder) {
    // Returns the file names in the folder without "." and "..", or an empty list when the folder
    // cannot be opened.
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// Each case gets a runtime folder of its own.
class NamedMutexTest : public ::testing::Test {
protected:
    testsupport::TempFolder m_temp{"/tmp/vesk-synctest"};
    // A copy of the path, so the override below gets a string that lives as long as the fixture.
    // Members are built in this order.
    const std::string m_folder = m_temp.Path();
    testsupport::EnvOverride m_runtimeFolder{"XDG_RUNTIME_DIR", m_folder.c_str()};
};

TEST_F(NamedMutexTest, SecondCreateInTheProcessOpensItWithoutOwnership) {
    const std::wstring name = UniqueName("mutex");
    // Presetting ERROR_ALREADY_EXISTS proves that the first create sets ERROR_SUCCESS.
    SetLastError(ERROR_ALREADY_EXISTS);
    HANDLE first = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));

    HANDLE second = nullptr;
    DWORD error = ERROR_SUCCESS;
    bool ownsIt = false;
    // From another thread, ask for initial ownership of the existing mutex. The create reports
    // ERROR_ALREADY_EXISTS, and that thread's wait times out because this thread owns the mutex
    // through first.
    std::tie(second, error, ownsIt) = OnOtherThread([&] {
        HANDLE handle = CreateMutexW(nullptr, TRUE, name.c_str());
        DWORD lastError = GetLastError();
        DWORD wait = WaitForSingleObject(handle, 0);
        return std::make_tuple(handle, lastError, wait == WAIT_OBJECT_0);
    });
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_FALSE(ownsIt);

    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(ReleaseMutex(opened));  // the same mutex, owned by this thread through `first`
    // After the release, another thread takes the mutex through second and gives it back.
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD result = WaitForSingleObject(second, 0);
                  ReleaseMutex(second);
                  return result;
              }),
              WAIT_OBJECT_0);
    CloseHandle(first);
    CloseHandle(second);
    CloseHandle(opened);

    // Every handle closed: the name is free again.
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    HANDLE again = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    CloseHandle(again);
}

TEST_F(NamedMutexTest, ClosingTheLastHandleFreesTheNameEvenWhileOwned) {
    const std::wstring name = UniqueName("closed");
    // Created owned, then closed while this thread still owns it.
    HANDLE owned = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(owned, nullptr);
    ASSERT_TRUE(CloseHandle(owned));
    // The closed name is free: a create makes a new mutex, and another thread can take it, so the
    // ownership did not carry over.
    HANDLE fresh = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD result = WaitForSingleObject(fresh, 0);
                  ReleaseMutex(fresh);
                  return result;
              }),
              WAIT_OBJECT_0);
    CloseHandle(fresh);
}

TEST_F(NamedMutexTest, NamesCannotLeaveTheRuntimeFolder) {
    const std::wstring names[] = {L"..",          L"../../escaped", L"..\\..\\escaped",
                                  L"Global\\a/b", L"\u5165\u53e3",  std::wstring(600, L'/')};
    std::vector<HANDLE> handles;
    for (const std::wstring& name : names) {
        HANDLE handle = CreateMutexW(nullptr, FALSE, name.c_str());
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        handles.push_back(handle);
    }
    // Two lock files per name and the folder's gate, all plain files right in the folder.
    std::vector<std::string> files = ListFolder(m_folder);
    // With six names that makes 2 * 6 + 1 = 13 files.
    EXPECT_EQ(files.size(), 2 * std::size(names) + 1);
    for (const std::string& file : files) {
        struct stat info {};
        // lstat is used, so a link in the folder would show up as not regular.
        ASSERT_EQ(lstat((m_folder + "/" + file).c_str(), &info), 0) << file;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << file;
        EXPECT_EQ(file.find(".."), std::string::npos) << file;
        // Shorter than 255 bytes, the usual file name limit, even for the name made of 600
        // slashes.
        EXPECT_LT(file.size(), 255u) << file;
    }
    for (HANDLE handle : handles) {
        CloseHandle(handle);
    }
}

TEST_F(NamedMutexTest, WithoutRuntimeFolderAPrivateFolderInTmpIsUsed) {
    // With no XDG_RUNTIME_DIR, the lock files go to /tmp/vesk-<euid>, which must be a folder of
    // this user, closed to group and others.
    unsetenv("XDG_RUNTIME_DIR");
    const std::wstring name = UniqueName("fallback");
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    const std::string folder = "/tmp/vesk-" + std::to_string(geteuid());
    struct stat info {};
    ASSERT_EQ(lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_mode & 0077, 0u);
    const std::string lockFile = folder + "/vesk-mutex-" + std::string(name.begin(), name.end()) + ".lock";
    EXPECT_EQ(access(lockFile.c_str(), F_OK), 0);
    CloseHandle(mutex);
    // This folder does not belong to the case, so the lock and open files for this name are
    // removed by hand.
    unlink(lockFile.c_str());
    unlink((folder + "/vesk-mutex-" + std::string(name.begin(), name.end()) + ".open").c_str());
}

// A runtime folder someone else owns or may write in is passed over for the next private one: the
// user's locks work and are not left where another user can reach them.
TEST_F(NamedMutexTest, AFolderOfAnotherUserOrOpenToOthersIsPassedOverForAPrivateOne) {
    constexpr uid_t kNobody = 65534;
    const uid_t me = geteuid();
    struct Case {
        const char* name;
        bool runtimeSet;  // XDG_RUNTIME_DIR names a folder, of this owner and mode
        uid_t runtimeOwner;
        mode_t runtimeMode;
        bool tmpTaken;  // $TMPDIR/vesk-<uid> exists already, of this owner and mode
        uid_t tmpOwner;
        mode_t tmpMode;
        const char* expected;  // "runtime", "tmp" or "cache"
    };
    const Case cases[] = {
        {"XDG_RUNTIME_DIR private", true, me, 0700, false, 0, 0, "runtime"},
        {"XDG_RUNTIME_DIR of another user", true, kNobody, 0700, false, 0, 0, "tmp"},
        {"XDG_RUNTIME_DIR open to others", true, me, 0777, false, 0, 0, "tmp"},
        {"vesk-<uid> taken by another user", false, 0, 0, true, kNobody, 0700, "cache"},
        {"vesk-<uid> open to others", false, 0, 0, true, me, 0777, "cache"},
        {"vesk-<uid> of another user and XDG_RUNTIME_DIR open", true, me, 0755, true, kNobody, 0700, "cache"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root can give a folder to another user, so such cases are skipped for other users.
        if (me != 0 && ((c.runtimeSet && c.runtimeOwner != me) || (c.tmpTaken && c.tmpOwner != me))) {
            continue;  // only root can give a folder to another user
        }
        testsupport::TempFolder root("/tmp/vesk-runtime-case");
        const std::string runtime = root.Path() + "/runtime";
        const std::string tmp = root.Path() + "/tmp";
        const std::string home = root.Path() + "/home";
        const std::string shared = tmp + "/vesk-" + std::to_string(me);
        // A sticky, world-writable folder like /tmp. chmod is called again because the umask cuts
        // mkdir's mode.
        ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
        ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
        ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
        if (c.runtimeSet) {
            ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
            // The folder is made private, then handed over and given the case's mode.
            ASSERT_EQ(chown(runtime.c_str(), c.runtimeOwner, c.runtimeOwner), 0);
            ASSERT_EQ(chmod(runtime.c_str(), c.runtimeMode), 0);
        }
        if (c.tmpTaken) {
            ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
            ASSERT_EQ(chown(shared.c_str(), c.tmpOwner, c.tmpOwner), 0);
            ASSERT_EQ(chmod(shared.c_str(), c.tmpMode), 0);
        }
        // Cases without a runtime folder pass null, so XDG_RUNTIME_DIR is unset.
        testsupport::EnvOverride runtimeVariable("XDG_RUNTIME_DIR", c.runtimeSet ? runtime.c_str() : nullptr);
        testsupport::EnvOverride tmpVariable("TMPDIR", tmp.c_str());
        testsupport::EnvOverride homeVariable("HOME", home.c_str());
        // Cleared, so the last choice lands in HOME/.cache/vesk-runtime below the case's home.
        testsupport::EnvOverride cacheVariable("XDG_CACHE_HOME", nullptr);

        const std::wstring name = UniqueName("private");
        HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        ASSERT_NE(mutex, nullptr) << "no lock without a usable runtime folder";
        // Maps "runtime" and "tmp" to the folders they name and anything else to the cache folder,
        // so "cache" gives home + "/.cache/vesk-runtime".
        const std::string folder = std::string(c.expected) == "runtime" ? runtime
                                   : std::string(c.expected) == "tmp"   ? shared
                                                                        : home + "/.cache/vesk-runtime";
        const std::string lockFile =
            folder + "/vesk-mutex-" + std::string(name.begin(), name.end()) + ".lock";
        EXPECT_EQ(access(lockFile.c_str(), F_OK), 0) << "expected in " << folder;
        struct stat info {};
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        // Whichever folder was chosen, it belongs to this user and has no group or other bits.
        EXPECT_EQ(info.st_uid, me);
        EXPECT_EQ(info.st_mode & 0077, 0u);
        CloseHandle(mutex);
    }
}

// The helper process: this program started again with kChildMutexVariable set. It reads one
// command per line from fd 3 and answers one line on fd 4.
constexpr const char* kChildMutexVariable = "VESK_SYNCTEST_CHILD_MUTEX";
// Descriptors above stdin, stdout and stderr; ChildProcess places the pipes on them in the helper.
constexpr int kChildCommandFd = 3;
constexpr int kChildReplyFd = 4;

// Reads one byte per read call, so nothing past the newline is taken from the pipe. Each byte
// waits up to timeoutMs (-1 means no limit), so a whole line may take longer. Returns false on
// timeout, end of file or error, with the partial line left in *line.
bool ReadLine(int fd, std::string* line, int timeoutMs) {
    line->clear();
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) != 1) {
            return false;
        }
        char c = 0;
        if (read(fd, &c, 1) != 1) {
            return false;
        }
        if (c == '\n') {
            return true;
        }
        *line += c;
    }
}

// Used by both processes. A write that does not take the whole line ends the calling process with
// code 3.
void WriteLine(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        _exit(3);
    }
}

// Commands: "create" (CreateMutexW, initially owned) -> last error; "open" -> 1/0;
// "wait" -> wait result; "release" -> 1/0; "close" (the handle) -> 1/0; "vanish" ends the process
// at once, owning what it owns; "quit" closes the handle and ends normally.
[[noreturn]] void ServeAsChild(const std::wstring& name) {
    // The one handle the commands act on; create and open each put a new handle in it.
    HANDLE mutex = nullptr;
    std::string command;
    // Waits without limit for the next command. When the command pipe closes, the loop ends and
    // the helper exits with code 2.
    while (ReadLine(kChildCommandFd, &command, -1)) {
        if (command == "create") {
            mutex = CreateMutexW(nullptr, TRUE, name.c_str());
            // Replying with the last error after the create lets the test tell a new mutex (0)
            // from an existing one.
            WriteLine(kChildReplyFd, mutex != nullptr ? std::to_string(GetLastError()) : "failed");
        } else if (command == "open") {
            mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
            WriteLine(kChildReplyFd, mutex != nullptr ? "1" : "0");
        } else if (command == "wait") {
            WriteLine(kChildReplyFd, std::to_string(WaitForSingleObject(mutex, kLongWait)));
        } else if (command == "release") {
            WriteLine(kChildReplyFd, ReleaseMutex(mutex) ? "1" : "0");
        } else if (command == "close") {
            WriteLine(kChildReplyFd, CloseHandle(mutex) ? "1" : "0");
            mutex = nullptr;
        } else if (command == "vanish") {
            // Exits without closing the handle, so a mutex the helper owns is left owned by a
            // process that has ended.
            _exit(0);
        } else if (command == "quit") {
            CloseHandle(mutex);
            WriteLine(kChildReplyFd, "bye");
            _exit(0);
        }
    }
    _exit(2);
}

// Only a process started by ChildProcess has the variable. That process serves commands and never
// returns; any other process gets false.
bool ServeAsChildWhenAsked() {
    const char* name = std::getenv(kChildMutexVariable);
    if (name != nullptr) {
        ServeAsChild(std::wstring(name, name + std::strlen(name)));
    }
    return false;
}

// Runs while this file's globals are initialized, so a helper starts serving before any test runs.
[[maybe_unused]] const bool kServedAsChild = ServeAsChildWhenAsked();

class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& mutexName) {
        int commands[2];
        int replies[2];
        // Close-on-exec keeps the pipes out of the helper, except where the dup2 actions place
        // them on fds 3 and 4.
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
            // On failure m_pid stays -1, so Started() returns false.
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, commands[0], kChildCommandFd);
        posix_spawn_file_actions_adddup2(&actions, replies[1], kChildReplyFd);
        // The helper's standard output goes to /dev/null, so the test output is not printed twice.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        std::vector<std::string> variables;
        // Every variable is passed on except a helper variable already present. Then the variable
        // is set to the mutex name, narrowed byte by byte.
        for (char** variable = environ; *variable != nullptr; ++variable) {
            if (std::strncmp(*variable, kChildMutexVariable, std::strlen(kChildMutexVariable)) != 0) {
                variables.push_back(*variable);
            }
        }
        variables.push_back(std::string(kChildMutexVariable) + "=" +
                            std::string(mutexName.begin(), mutexName.end()));
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        char program[] = "SyncTest";
        char* argv[] = {program, nullptr};
        // /proc/self/exe starts this same test program. If the spawn fails, m_pid is -1.
        if (posix_spawn(&m_pid, "/proc/self/exe", &actions, nullptr, argv, envp.data()) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The parent drops the helper's ends of the pipes. Closing m_commands then gives the
        // helper end of file, and the helper's exit gives Reply end of file.
        close(commands[0]);
        close(replies[1]);
        m_commands = commands[1];
        m_replies = replies[0];
    }
    // Closing the command pipe first ends a helper still waiting for commands, so waitpid does not
    // block forever on it.
    ~ChildProcess() {
        close(m_commands);
        close(m_replies);
        if (m_pid > 0) {
            int status = 0;
            // The child ends when its command pipe closes.
            waitpid(m_pid, &status, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }

    // Keeping Tell and Reply apart lets a test send a command that blocks, such as "wait", act
    // itself, and read the answer afterwards.
    std::string Ask(const std::string& command) {
        Tell(command);
        return Reply();
    }
    std::string Reply() {
        std::string reply;
        // "no reply" never matches an expected answer, so a silent helper fails the check after at
        // most 20 s per byte.
        if (!ReadLine(m_replies, &reply, 20000)) {
            return "no reply";
        }
        return reply;
    }
    void Tell(const std::string& command) { WriteLine(m_commands, command); }
    // Waits until the child has ended.
    void AwaitEnd() {
        int status = 0;
        // Marks the child as reaped, so the destructor does not wait for it again.
        if (m_pid > 0 && waitpid(m_pid, &status, 0) == m_pid) {
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_commands = -1;
    int m_replies = -1;
};

TEST_F(NamedMutexTest, ExcludesBetweenProcesses) {
    const std::wstring name = UniqueName("xproc");
    ChildProcess child(name);
    ASSERT_TRUE(child.Started());
    // The helper creates and owns the mutex first, so its reply is ERROR_SUCCESS, which is 0.
    ASSERT_EQ(child.Ask("create"), std::to_string(ERROR_SUCCESS));

    // The second start: the mutex exists, and asking for initial ownership gives none.
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // The helper owns the mutex, so both the immediate wait and the 100 ms wait time out.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(mutex, 100), WAIT_TIMEOUT);

    // After the helper's release, this process takes the mutex.
    ASSERT_EQ(child.Ask("release"), "1");
    ASSERT_EQ(WaitForSingleObject(mutex, kLongWait), WAIT_OBJECT_0);
    // Now the child has to wait for this process.
    child.Tell("wait");
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(child.Reply(), std::to_string(WAIT_OBJECT_0));
    // The helper now owns the mutex and releases it.
    EXPECT_EQ(child.Ask("release"), "1");

    // quit closes the helper's handle before it answers.
    EXPECT_EQ(child.Ask("quit"), "bye");
    child.AwaitEnd();
    CloseHandle(mutex);
}

TEST_F(NamedMutexTest, ExistsWhileAnotherProcessHoldsItOpen) {
    const std::wstring name = UniqueName("open");
    ChildProcess child(name);
    ASSERT_TRUE(child.Started());
    // Before any create the name does not exist, so the helper's open fails.
    EXPECT_EQ(child.Ask("open"), "0");
    ASSERT_EQ(child.Ask("create"), std::to_string(ERROR_SUCCESS));
    // The helper releases the mutex and only holds it open.
    ASSERT_EQ(child.Ask("release"), "1");

    // Not owned, only held open over there: it still exists.
    HANDLE opened = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(opened, nullptr);
    CloseHandle(opened);
    HANDLE created = CreateMutexW(nullptr, FALSE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(created);

    EXPECT_EQ(child.Ask("quit"), "bye");
    child.AwaitEnd();
    // The helper's quit closed its handle, so the name is gone and the create below makes a new
    // mutex.
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    created = CreateMutexW(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Owned at creation and taken again by the wait, so two releases follow.
    EXPECT_EQ(WaitForSingleObject(created, 0), WAIT_OBJECT_0);  // owned from the start, taken again
    ReleaseMutex(created);
    ReleaseMutex(created);
    CloseHandle(created);
}

// The client's restart: the running client closes its single-instance mutex, still owning it and
// still running, and starts the next client, which must see itself as the first.
TEST_F(NamedMutexTest, AClosedSingleInstanceMutexLetsTheNextStartBeFirst) {
    const std::wstring name = UniqueName("restart");
    ChildProcess running(name);
    ASSERT_TRUE(running.Started());
    ASSERT_EQ(running.Ask("create"), std::to_string(ERROR_SUCCESS));
    // Confirms that the helper's mutex exists. The probe got no ownership and is closed at once.
    HANDLE probe = CreateMutexW(nullptr, TRUE, name.c_str());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(probe);

    // The helper closes its only handle while it still owns the mutex and is still running.
    ASSERT_EQ(running.Ask("close"), "1");
    // The next create makes a new mutex: it reports ERROR_SUCCESS, and this thread owns it.
    HANDLE next = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(next, 0), WAIT_OBJECT_0);
    ReleaseMutex(next);
    ReleaseMutex(next);
    CloseHandle(next);
    EXPECT_EQ(running.Ask("quit"), "bye");
    running.AwaitEnd();
}

TEST_F(NamedMutexTest, AProcessEndingWhileOwningAbandonsIt) {
    const std::wstring name = UniqueName("abandon");
    ChildProcess child(name);
    ASSERT_TRUE(child.Started());
    ASSERT_EQ(child.Ask("create"), std::to_string(ERROR_SUCCESS));
    // The helper owns the mutex, so a wait through this opened handle times out.
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_TIMEOUT);

    // The helper exits while it owns the mutex. AwaitEnd makes sure it has ended before the wait.
    child.Tell("vanish");
    child.AwaitEnd();
    // The mutex is reported abandoned once, then owned and taken normally, as with a thread.
    EXPECT_EQ(WaitForSingleObject(mutex, kLongWait), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

// ---------------------------------------------------------------------------------------------
// Where the runtime folder may be, and what another user of the computer can do to its locks

constexpr uid_t kOtherUser = 65534;

// `text` with every "<uid>" replaced by this user's id.
std::string WithUid(std::string text) {
    // Replaces each "<uid>" with the effective user id, so "tmp/vesk-<uid>" becomes
    // "tmp/vesk-1000" for uid 1000. The search resumes at the replacement, which holds only
    // digits.
    const std::string uid = std::to_string(geteuid());
    for (size_t at = text.find("<uid>"); at != std::string::npos; at = text.find("<uid>", at)) {
        text.replace(at, 5, uid);
    }
    return text;
}

// One entry of a case's fixture, below the case's own folder.
struct RuntimeEntry {
    const char* path;              // "<uid>" stands for this user's id
    mode_t mode;                   // a folder's mode (chmod, so the umask does not change it)
    const char* linkTo = nullptr;  // a link to this entry of the fixture instead of a folder
    bool otherUser = false;        // owned by another user (needs root)
};

struct RuntimeCase {
    const char* name;
    std::vector<RuntimeEntry> layout;  // below the case's folder, which holds "home" and "tmp" (sticky)
    const char* runtime;               // XDG_RUNTIME_DIR below the case's folder; null: unset
    const char* expected;              // the folder the lock files go into; null: no lock can be made
};

// Lets gtest print a case by its name in failure messages.
std::ostream& operator<<(std::ostream& out, const RuntimeCase& c) {
    return out << c.name;
}

class RuntimeFolderPathTest : public ::testing::TestWithParam<RuntimeCase> {};

// A folder whose path another user may change (a folder on it that user owns or may write in, or a link
// of theirs) is never the runtime folder: the locks go to the next folder whose path is safe, the
// private one in the user's own data last, and no lock is made where there is none.
TEST_P(RuntimeFolderPathTest, LocksGoOnlyWhereNobodyElseCanChangeTheirPath) {
    const RuntimeCase& c = GetParam();
    // lchown to another user needs root, so a case with any such entry is skipped otherwise.
    if (std::any_of(c.layout.begin(), c.layout.end(),
                    [](const RuntimeEntry& entry) { return entry.otherUser; }) &&
        geteuid() != 0) {
        GTEST_SKIP() << "a folder or a link of another user can be made only when the test runs as root";
    }
    testsupport::TempFolder temp("/tmp/vesk-runtime-path");
    const std::string root = temp.Path();
    ASSERT_EQ(mkdir((root + "/home").c_str(), 0700), 0);
    // The umask cuts mkdir's mode, so the sticky, world-writable mode is set with chmod.
    ASSERT_EQ(mkdir((root + "/tmp").c_str(), 0700), 0);
    ASSERT_EQ(chmod((root + "/tmp").c_str(), 01777), 0);
    // Entries are made in order, so a parent must come before its children. A folder that exists
    // already, such as home, is accepted and only gets the case's mode.
    for (const RuntimeEntry& entry : c.layout) {
        const std::string path = root + "/" + WithUid(entry.path);
        if (entry.linkTo != nullptr) {
            // A link is made with symlink and never chmod'ed, since chmod would change its target;
            // lchown below changes the link itself.
            ASSERT_EQ(symlink((root + "/" + entry.linkTo).c_str(), path.c_str()), 0) << path;
        } else if (mkdir(path.c_str(), 0700) != 0) {
            ASSERT_EQ(errno, EEXIST) << path;
        }
        if (entry.linkTo == nullptr) {
            ASSERT_EQ(chmod(path.c_str(), entry.mode), 0) << path;
        }
        if (entry.otherUser) {
            ASSERT_EQ(lchown(path.c_str(), kOtherUser, kOtherUser), 0) << path;
        }
    }
    const std::string runtime = c.runtime != nullptr ? root + "/" + c.runtime : std::string();
    const std::string home = root + "/home";
    const std::string tmp = root + "/tmp";
    testsupport::EnvOverride runtimeVariable("XDG_RUNTIME_DIR",
                                             c.runtime != nullptr ? runtime.c_str() : nullptr);
    testsupport::EnvOverride tmpVariable("TMPDIR", tmp.c_str());
    testsupport::EnvOverride homeVariable("HOME", home.c_str());
    testsupport::EnvOverride cacheVariable("XDG_CACHE_HOME", nullptr);
    // Also cleared, so the last choice is the private folder below HOME/.local/share in the case's
    // home.
    testsupport::EnvOverride dataVariable("XDG_DATA_HOME", nullptr);

    const std::wstring name = UniqueName("path");
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    // Read at once, before any other call can change it.
    const DWORD error = GetLastError();
    const std::string lockFile = "vesk-mutex-" + std::string(name.begin(), name.end()) + ".lock";
    // When no folder qualifies, the create must fail with ERROR_ACCESS_DENIED, and a handle made
    // anyway is closed.
    if (c.expected == nullptr) {
        EXPECT_EQ(mutex, nullptr) << "a lock was made although no folder is safe";
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
        if (mutex != nullptr) {
            CloseHandle(mutex);
        }
        return;
    }
    EXPECT_NE(mutex, nullptr) << "no lock although " << c.expected << " is safe; error " << error;
    const std::string folder = root + "/" + WithUid(c.expected);
    struct stat info {};
    // A missing lock file fails the case and lists what the expected folder holds.
    if (lstat((folder + "/" + lockFile).c_str(), &info) != 0) {
        ADD_FAILURE() << "the lock is not in " << WithUid(c.expected) << ", which holds "
                      << ::testing::PrintToString(ListFolder(folder));
    } else {
        EXPECT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, geteuid());
        EXPECT_EQ(info.st_mode & 0077, 0u);
    }
    if (mutex != nullptr) {
        CloseHandle(mutex);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, RuntimeFolderPathTest,
    ::testing::Values(
        RuntimeCase{"runtime folder a link, in a folder of another user, to a folder of the user's",
                    {{"mine", 0700},
                     {"mine/rt", 0700},
                     {"foreign", 0755, nullptr, true},
                     {"foreign/rt", 0, "mine/rt"}},
                    "foreign/rt",
                    "tmp/vesk-<uid>"},
        RuntimeCase{"runtime folder a link of another user's in the user's own folder",
                    {{"mine", 0700}, {"mine/rt", 0700}, {"mine/to", 0, "mine/rt", true}},
                    "mine/to",
                    "tmp/vesk-<uid>"},
        RuntimeCase{"runtime folder in a folder its group may write",
                    {{"shared", 0775}, {"shared/rt", 0700}},
                    "shared/rt",
                    "tmp/vesk-<uid>"},
        RuntimeCase{"runtime folder reached through a link of the user's own (or root's)",
                    {{"mine", 0700}, {"mine/rt", 0700}, {"mine/to", 0, "mine"}},
                    "mine/to/rt",
                    "mine/rt"},
        RuntimeCase{"vesk-<uid> open to others and a cache folder its group may write",
                    {{"tmp/vesk-<uid>", 0777}, {"home/.cache", 0775}},
                    nullptr,
                    "home/.local/share/VeskMiniClient/vesk-runtime"},
        RuntimeCase{"vesk-<uid> of another user and a cache folder in a folder its group may write",
                    {{"tmp/vesk-<uid>", 0700, nullptr, true}, {"home", 0770}},
                    nullptr,
                    nullptr},
        RuntimeCase{"vesk-<uid> open to others, and the cache and data folders writable by their group",
                    {{"tmp/vesk-<uid>", 0777}, {"home/.cache", 0775}, {"home/.local", 0775}},
                    nullptr,
                    nullptr}),
    [](const ::testing::TestParamInfo<RuntimeCase>& info) { return "Case" + std::to_string(info.index); });

// A process of the user stuck while it holds the runtime folder's gate (here another open description of
// the gate file, as another process has) keeps creating a mutex from returning only for a few seconds: the
// call then fails with ERROR_TIMEOUT, and the client goes on as when its mutex could not be made.
TEST_F(NamedMutexTest, AGateHeldTooLongFailsInsteadOfWaitingOn) {
    // The gate file in the case's runtime folder. A flock on a separate open description conflicts
    // with it, even when the holder is this same process.
    const std::string gatePath = m_folder + "/vesk-mutex.gate";
    const int gate = open(gatePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(gate, 0);
    ASSERT_EQ(flock(gate, LOCK_EX), 0);

    const std::wstring name = UniqueName("stuck");
    std::atomic<bool> returned{false};
    HANDLE mutex = nullptr;
    DWORD error = ERROR_SUCCESS;
    const Clock::time_point start = Clock::now();
    // Runs on its own thread, so the test can go on and release the gate if the create keeps
    // waiting.
    std::thread creator([&] {
        mutex = CreateMutexW(nullptr, TRUE, name.c_str());
        error = GetLastError();
        returned = true;
    });
    // Allows up to 20 s for the call to return; the create is expected to give up sooner on its
    // own.
    const bool inTime = testsupport::Eventually([&] { return returned.load(); }, std::chrono::seconds(20));
    const auto waited = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    // Let a call that still waits go on, so that the thread can end.
    flock(gate, LOCK_UN);
    creator.join();
    close(gate);
    ASSERT_TRUE(inTime) << "CreateMutexW still waited for the gate after " << waited.count() << " ms";
    // The create failed with ERROR_TIMEOUT and made no mutex.
    EXPECT_EQ(mutex, nullptr);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_TIMEOUT));
    if (mutex != nullptr) {
        CloseHandle(mutex);
    }
}

// Another user who controls a link named as the runtime folder turns it, again and again, between a
// folder of the user's and one of their own whose gate they hold locked. No single-instance gate call may
// then wait on that user's lock, nor put a lock where that user can reach it.
TEST(RuntimeFolderTest, ALinkAnotherUserTurnsNeverHoldsTheGate) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "acting as another user needs root";
    }
    testsupport::TempFolder temp("/tmp/vesk-runtime-turn");
    const std::string root = temp.Path();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);  // the other user must reach their folders below it
    const std::string mine = root + "/mine";
    const std::string theirs = root + "/theirs";
    const std::string foreign = root + "/foreign";
    const std::string tmp = root + "/tmp";
    const std::string home = root + "/home";
    ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
    // Both folders belong to the other user and others can read them: theirs holds the gate and
    // foreign holds the link.
    for (const std::string& folder : {theirs, foreign}) {
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    }
    const std::string link = foreign + "/rt";
    const std::string gatePath = theirs + "/vesk-mutex.gate";
    const std::string toMine = foreign + "/to-mine";
    const std::string toTheirs = foreign + "/to-theirs";

    // The forked process writes one byte once it holds its gate and the link exists.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // The other user: holds their gate and turns the link for as long as the test lets them.
        close(ready[0]);
        // setgid comes before setuid, because the group can no longer be changed once the user id
        // is dropped.
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) {
            _exit(2);
        }
        // The other user's process locks this gate in theirs; a create that went through the link
        // to theirs would wait on it.
        const int gate = open(gatePath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (gate < 0 || flock(gate, LOCK_EX) != 0 || symlink(mine.c_str(), link.c_str()) != 0) {
            _exit(3);
        }
        if (write(ready[1], "1", 1) != 1) {
            _exit(4);
        }
        // Each turn makes a new link and renames it over rt, so rt always exists and points to
        // mine and theirs in turn. The loop runs until the test kills the process.
        for (;;) {
            if (symlink(mine.c_str(), toMine.c_str()) == 0) {
                rename(toMine.c_str(), link.c_str());
            }
            if (symlink(theirs.c_str(), toTheirs.c_str()) == 0) {
                rename(toTheirs.c_str(), link.c_str());
            }
        }
    }
    close(ready[1]);
    char mark = 0;
    pollfd wait{ready[0], POLLIN, 0};
    // Waits up to 10 s for the ready byte.
    const bool started = poll(&wait, 1, 10000) == 1 && read(ready[0], &mark, 1) == 1;
    close(ready[0]);
    // SIGKILL ends the loop and waitpid reaps the process. The gate lock is dropped with the
    // process.
    const auto endOther = [other] {
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
    };
    if (!started) {
        endOther();
        FAIL() << "the other user's process did not start turning the link";
    }

    testsupport::EnvOverride runtimeVariable("XDG_RUNTIME_DIR", link.c_str());
    testsupport::EnvOverride tmpVariable("TMPDIR", tmp.c_str());
    testsupport::EnvOverride homeVariable("HOME", home.c_str());
    testsupport::EnvOverride cacheVariable("XDG_CACHE_HOME", nullptr);
    testsupport::EnvOverride dataVariable("XDG_DATA_HOME", nullptr);
    constexpr int kCalls = 100;
    int stuckCall = 0;
    std::thread stuck;
    // Makes up to 100 creates, each on its own thread, and stops at the first one that has not
    // returned within 10 s.
    for (int call = 1; call <= kCalls && stuckCall == 0; ++call) {
        // The flag and the name are shared with the thread by value, so a thread left stuck uses
        // nothing from this loop pass after the pass ends.
        auto returned = std::make_shared<std::atomic<bool>>(false);
        const std::wstring name = UniqueName("turn");
        std::thread creator([returned, name] {
            HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
            if (mutex != nullptr) {
                ReleaseMutex(mutex);
                CloseHandle(mutex);
            }
            *returned = true;
        });
        if (testsupport::Eventually([&] { return returned->load(); }, std::chrono::seconds(10))) {
            creator.join();
        } else {
            stuckCall = call;
            // Kept, to be joined once the other process has ended and the lock it waits on is
            // gone.
            stuck = std::move(creator);
        }
    }
    // The other user's lock goes with their process: a call that waits on it then ends.
    endOther();
    if (stuck.joinable()) {
        stuck.join();
    }
    EXPECT_EQ(stuckCall, 0) << "call " << stuckCall << " of " << kCalls
                            << " still waited after 10 s on a lock of the user who turns the link";
    // Here the runtime folder is reached only through the other user's link, so any file in mine,
    // and any file in theirs other than the gate, came through that link.
    std::vector<std::string> reached = ListFolder(mine);
    for (const std::string& entry : ListFolder(theirs)) {
        if (entry != "vesk-mutex.gate") {
            reached.push_back(entry);
        }
    }
    EXPECT_TRUE(reached.empty()) << "locks were made through the other user's link: "
                                 << ::testing::PrintToString(reached);
}

}  // namespace
