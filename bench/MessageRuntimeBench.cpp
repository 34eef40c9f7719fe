// Costs of the message runtime's hot paths: posting through one queue, and the round trip of a
// SendMessageW from a worker thread to a window of a thread running its message loop. First the round
// trip is paired with its bare peer, a ping-pong of two threads through a mutex and a condition
// variable: time and processor time per round trip, on a quiet machine and with every processor busy
// in another process. Goals: at most 2x the peer's time, and no more processor time than the peer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "bench/Pairs.h"
#include "platform/winapi/Messages.h"

namespace {

constexpr UINT kBenchMessage = WM_USER + 1;
const wchar_t kClassName[] = L"MessageRuntimeBenchWindow";

std::atomic<long> g_handled{0};

LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kBenchMessage) {
        g_handled.fetch_add(1, std::memory_order_relaxed);
        return static_cast<LRESULT>(wParam + 1);
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void RegisterBenchClass() {
    static const bool registered = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = CountingProc;
        windowClass.lpszClassName = kClassName;
        return RegisterClassW(&windowClass) != 0;
    }();
    (void)registered;
}

HWND MakeWindow() {
    RegisterBenchClass();
    return CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
}

// A thread that owns one window and runs its message loop until it is destroyed.
class LoopThread {
public:
    LoopThread() {
        std::promise<std::pair<HWND, DWORD>> started;
        m_thread = std::thread([&started] {
            HWND window = MakeWindow();
            started.set_value({window, GetCurrentThreadId()});
            MSG msg;
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                DispatchMessageW(&msg);
            }
            DestroyWindow(window);
        });
        std::tie(m_window, m_tid) = started.get_future().get();
    }
    ~LoopThread() {
        PostThreadMessageW(m_tid, WM_QUIT, 0, 0);
        m_thread.join();
    }
    HWND Window() const { return m_window; }

private:
    std::thread m_thread;
    HWND m_window = nullptr;
    DWORD m_tid = 0;
};

void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Cost of one PostMessageW to a window of the calling thread; the queue is emptied, untimed, every
// 1024 posts so that it stays small.
void BM_PostMessage(benchmark::State& state) {
    HWND window = MakeWindow();
    long posted = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PostMessageW(window, kBenchMessage, 0, 0));
        if (++posted % 1024 == 0) {
            state.PauseTiming();
            Drain();
            state.ResumeTiming();
        }
    }
    Drain();
    DestroyWindow(window);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostMessage);

// One post plus its retrieval and dispatch on the same thread.
void BM_PostAndDispatch(benchmark::State& state) {
    HWND window = MakeWindow();
    MSG msg;
    for (auto _ : state) {
        PostMessageW(window, kBenchMessage, 0, 0);
        PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE);
        DispatchMessageW(&msg);
    }
    DestroyWindow(window);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostAndDispatch);

// Posts from this thread to a window of a thread running its loop; the time includes waiting until
// that thread has dispatched every message, so it is the throughput of one queue across threads.
void BM_PostToLoopThread(benchmark::State& state) {
    LoopThread loop;
    const long start = g_handled.load();
    for (auto _ : state) {
        PostMessageW(loop.Window(), kBenchMessage, 0, 0);
    }
    const long expected = start + static_cast<long>(state.iterations());
    while (g_handled.load() < expected) {
        std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostToLoopThread)->UseRealTime();

// Round trip of a SendMessageW from this (worker) thread to a window of a thread running its loop.
// Besides the mean per iteration, reports the median and 99th percentile of single calls.
void BM_SendMessageRoundTrip(benchmark::State& state) {
    LoopThread loop;
    std::vector<double> micros;
    micros.reserve(1 << 20);
    WPARAM i = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const LRESULT result = SendMessageW(loop.Window(), kBenchMessage, i, 0);
        const auto end = std::chrono::steady_clock::now();
        if (result != static_cast<LRESULT>(i + 1)) {
            state.SkipWithError("wrong answer");
            break;
        }
        ++i;
        if (micros.size() < micros.capacity()) {
            micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
        }
    }
    if (!micros.empty()) {
        std::sort(micros.begin(), micros.end());
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendMessageRoundTrip)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

struct PerRoundTrip {
    double micros = 0;
    double cpuMicros = 0;
};

PerRoundTrip Measure(int count, const std::function<void()>& roundTrip) {
    const double cpuStart = bench::ProcessSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        roundTrip();
    }
    const auto end = std::chrono::steady_clock::now();
    const double cpuEnd = bench::ProcessSeconds();
    return PerRoundTrip{std::chrono::duration<double, std::micro>(end - start).count() / count,
                        (cpuEnd - cpuStart) * 1e6 / count};
}

// `count` SendMessageW round trips from this thread to a loop thread.
PerRoundTrip SendRoundTrips(int count) {
    LoopThread loop;
    WPARAM i = 0;
    return Measure(count, [&] { SendMessageW(loop.Window(), kBenchMessage, i++, 0); });
}

// The peer: `count` round trips of a request and its answer between this thread and another one, each
// waiting on a condition variable.
PerRoundTrip ConditionPingPong(int count) {
    std::mutex lock;
    std::condition_variable changed;
    long asked = 0;
    long answered = 0;
    bool stop = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return stop || asked != answered; });
            if (stop) {
                return;
            }
            answered = asked;
            changed.notify_all();
        }
    });
    const PerRoundTrip result = Measure(count, [&] {
        std::unique_lock<std::mutex> guard(lock);
        ++asked;
        changed.notify_all();
        changed.wait(guard, [&] { return answered == asked; });
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        stop = true;
        changed.notify_all();
    }
    other.join();
    return result;
}

void CompareWithPeer(const char* condition, int count, int pairs) {
    std::vector<double> cpuOurs;
    std::vector<double> cpuTheirs;
    const std::string what = std::string("cross-thread send round trip vs condition-variable ping-pong, ") +
                             condition + ", " + std::to_string(count) +
                             " round trips each (goal: ratio <= 2)";
    bench::ComparePairs(
        what, "us per round trip", pairs,
        [&] {
            const PerRoundTrip figure = SendRoundTrips(count);
            cpuOurs.push_back(figure.cpuMicros);
            return figure.micros;
        },
        [&] {
            const PerRoundTrip figure = ConditionPingPong(count);
            cpuTheirs.push_back(figure.cpuMicros);
            return figure.micros;
        });
    std::vector<double> cpuRatios;
    for (size_t i = 0; i < cpuOurs.size(); ++i) {
        cpuRatios.push_back(cpuOurs[i] / cpuTheirs[i]);
    }
    const bench::Spread ours = bench::SpreadOf(cpuOurs);
    const bench::Spread theirs = bench::SpreadOf(cpuTheirs);
    const bench::Spread ratio = bench::SpreadOf(cpuRatios);
    std::printf(
        "  processor time per round trip (best / median / worst): project %.2f %.2f %.2f us, "
        "peer %.2f %.2f %.2f us, ratio %.2f %.2f %.2f (goal: <= 1)\n",
        ours.best, ours.median, ours.worst, theirs.best, theirs.median, theirs.worst, ratio.best,
        ratio.median, ratio.worst);
}

}  // namespace

int main(int argc, char** argv) {
    bench::PrintLoad("before the pairs");
    CompareWithPeer("quiet", 50000, 7);
    {
        bench::LoadGenerator load;
        CompareWithPeer("every processor busy in another process", 2000, 5);
    }
    bench::PrintLoad("after the pairs");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
