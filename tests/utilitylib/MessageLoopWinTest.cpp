#include "utilitylib/MessageLoopWin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto kGenerous = 30s;

// The test thread is the UI thread: it constructs the loops and runs the message loop.
class MessageLoopWinTest : public ::testing::Test {
protected:
    void SetUp() override { Drain(); }

    static void Drain() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }

    // Runs the UI thread's loop until WM_QUIT.
    static void RunLoop() {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            DispatchMessageW(&msg);
        }
    }

    // Runs the loop for at least `ms` milliseconds (a thread timer ends it).
    static void RunLoopFor(UINT ms) {
        const UINT_PTR timer =
            SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
        RunLoop();
        KillTimer(nullptr, timer);
    }

    static HWND MakePlainWindow() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.lpszClassName = L"LoopTestTarget";
        RegisterClassW(&windowClass);  // once per program; later calls find it registered
        return CreateWindowExW(0, L"LoopTestTarget", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                               nullptr);
    }
};

TEST_F(MessageLoopWinTest, TasksFromThreeThreadsRunOnceEachInPostingOrderOnTheUIThread) {
    CMessageLoopWin loop;
    struct Run {
        int task;
        DWORD tid;
    };
    std::vector<Run> runs;  // touched only on the UI thread

    // Each thread posts after the previous one has, so the order of the PostTask calls is known.
    std::promise<void> firstPosted, secondPosted;
    std::thread first([&] {
        loop.PostTask(nullptr, [&] { runs.push_back({1, GetCurrentThreadId()}); });
        firstPosted.set_value();
    });
    std::thread second([&] {
        firstPosted.get_future().wait();
        loop.PostTask(nullptr, [&] { runs.push_back({2, GetCurrentThreadId()}); });
        secondPosted.set_value();
    });
    std::thread third([&] {
        secondPosted.get_future().wait();
        loop.PostTask(nullptr, [&] { runs.push_back({3, GetCurrentThreadId()}); });
        loop.PostTask(nullptr, [] { PostQuitMessage(0); });
    });
    RunLoop();
    first.join();
    second.join();
    third.join();

    ASSERT_EQ(runs.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(runs[i].task, i + 1);
        EXPECT_EQ(runs[i].tid, GetCurrentThreadId());
    }
}

TEST_F(MessageLoopWinTest, TaskForAWindowThatIsGoneDoesNotRun) {
    CMessageLoopWin loop;
    HWND doomed = MakePlainWindow();
    HWND alive = MakePlainWindow();
    ASSERT_TRUE(doomed && alive);

    std::vector<std::string> ran;
    loop.PostTask(doomed, [&] { ran.push_back("doomed"); });
    loop.PostTask(alive, [&] { ran.push_back("alive"); });
    loop.PostTask(nullptr, [&] { ran.push_back("no window"); });
    ASSERT_TRUE(DestroyWindow(doomed));
    loop.PostTask(nullptr, [] { PostQuitMessage(0); });
    RunLoop();

    EXPECT_EQ(ran, (std::vector<std::string>{"alive", "no window"}));
    DestroyWindow(alive);
}

TEST_F(MessageLoopWinTest, DelayedTasksRunByDueTimeNoEarlierThanTheirDelay) {
    CMessageLoopWin loop;
    std::vector<std::pair<std::string, DWORD>> ran;
    // Measured on the same millisecond tick the delays use, taken before posting.
    const DWORD start = GetTickCount();
    loop.PostDelayTask(nullptr, 500, [&] {
        ran.emplace_back("500 ms", GetTickCount() - start);
        EXPECT_TRUE(loop.CurrentlyOnTidUI());
        PostQuitMessage(0);
    });
    loop.PostDelayTask(nullptr, 100, [&] {
        ran.emplace_back("100 ms", GetTickCount() - start);
        EXPECT_TRUE(loop.CurrentlyOnTidUI());
    });
    RunLoop();

    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0].first, "100 ms");
    EXPECT_GE(ran[0].second, 100u);
    EXPECT_EQ(ran[1].first, "500 ms");
    EXPECT_GE(ran[1].second, 500u);
}

TEST_F(MessageLoopWinTest, CloseReturnsPromptlyAndPendingDelayedTasksNeverRun) {
    CMessageLoopWin loop;
    std::atomic<int> ran{0};
    loop.PostDelayTask(nullptr, 150, [&] { ++ran; });
    loop.PostDelayTask(nullptr, 3600 * 1000, [&] { ++ran; });

    std::future<void> closed = std::async(std::launch::async, [&] { loop.Close(); });
    ASSERT_EQ(closed.wait_for(kGenerous), std::future_status::ready);
    loop.Close();  // again: nothing more to do
    loop.PostDelayTask(nullptr, 0, [&] { ++ran; });

    RunLoopFor(400);  // well past the first task's due time
    EXPECT_EQ(ran.load(), 0);

    // Immediate tasks still run after Close.
    loop.PostTask(nullptr, [&] {
        ++ran;
        PostQuitMessage(0);
    });
    RunLoop();
    EXPECT_EQ(ran.load(), 1);
}

TEST_F(MessageLoopWinTest, CurrentlyOnTidUIOnlyOnTheConstructingThread) {
    CMessageLoopWin loop;
    EXPECT_TRUE(loop.CurrentlyOnTidUI());
    bool elsewhere = true;
    std::thread([&] { elsewhere = loop.CurrentlyOnTidUI(); }).join();
    EXPECT_FALSE(elsewhere);
}

TEST_F(MessageLoopWinTest, AThrowingTaskIsDroppedAndTheLoopGoesOn) {
    CMessageLoopWin loop;
    bool later = false;
    loop.PostTask(nullptr, [] { throw std::runtime_error("task failure"); });
    loop.PostTask(nullptr, [&] {
        later = true;
        PostQuitMessage(0);
    });
    RunLoop();
    EXPECT_TRUE(later);
}

// The poster is destroyed with its task messages still queued; the late messages find no loop.
TEST_F(MessageLoopWinTest, DestroyingThePosterWithTaskMessagesQueued) {
    struct Case {
        const char* name;
        bool destroyOnUIThread;
    };
    for (const Case c : {Case{"on the UI thread", true}, Case{"on another thread", false}}) {
        SCOPED_TRACE(c.name);
        auto loop = std::make_unique<CMessageLoopWin>();
        auto ran = std::make_shared<std::atomic<int>>(0);
        for (int i = 0; i < 3; ++i) {
            loop->PostTask(nullptr, [ran] { ++*ran; });
        }
        loop->PostDelayTask(nullptr, 0, [ran] { ++*ran; });
        if (c.destroyOnUIThread) {
            loop.reset();
        } else {
            std::thread([&] { loop.reset(); }).join();
        }
        PostQuitMessage(0);
        RunLoop();
        EXPECT_EQ(ran->load(), 0);
        // The poster's window is gone with it, so its class has no window left.
        EXPECT_TRUE(UnregisterClassW(L"CMessageWindow", nullptr));
    }
}

// Destruction on a worker races with the UI thread running tasks: no task may start once the
// destructor has returned, except the one the UI thread had already taken.
TEST_F(MessageLoopWinTest, DestroyingThePosterWhileTheUIThreadRunsItsTasks) {
    auto loop = std::make_unique<CMessageLoopWin>();
    const DWORD uiThread = GetCurrentThreadId();
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto startedAfterDestruction = std::make_shared<std::atomic<int>>(0);
    auto ran = std::make_shared<std::atomic<int>>(0);

    std::thread worker([&] {
        for (int i = 0; i < 5000; ++i) {
            loop->PostTask(nullptr, [=] {
                if (*destroyed) {
                    ++*startedAfterDestruction;
                }
                ++*ran;
            });
        }
        // Let the UI thread get going on the tasks before pulling the poster away.
        while (ran->load() < 100) {
            std::this_thread::yield();
        }
        loop.reset();
        *destroyed = true;
        PostThreadMessageW(uiThread, WM_QUIT, 0, 0);
    });
    RunLoop();
    worker.join();

    EXPECT_LE(startedAfterDestruction->load(), 1);
    EXPECT_TRUE(UnregisterClassW(L"CMessageWindow", nullptr));
}

}  // namespace
