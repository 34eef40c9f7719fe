// The one loop that serves the toolkit's windows and the web engine: what the engine's callbacks post to the
// thread wakes it at once, so a host that waits for posted messages only (no periodic timer to look again)
// sees every page message, and the page every reply, through long runs of awaited round trips, whether the
// host answers inside the engine's callback or later from its own loop; and a timer that is always due does
// not keep the desktop's events from their turn.
#include <glib.h>

#include <atomic>
#include <thread>

#include "tests/webview/WebViewTestSupport.h"

using webtest::RecordingObserver;

namespace {

constexpr UINT kSeen = WM_APP + 1;
constexpr UINT kGiveUp = WM_APP + 2;

// Waits for posted messages only, until `done` holds or a watchdog gives up after `limit`: a wake-up lost
// anywhere leaves the loop asleep until then.
bool WaitForPostsUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    std::atomic<bool> over{false};
    const DWORD thread = GetCurrentThreadId();
    std::thread watchdog([&] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!over && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (!over) {
            PostThreadMessageW(thread, kGiveUp, 0, 0);
        }
    });
    bool gaveUp = false;
    MSG msg;
    while (!done() && !gaveUp && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == kGiveUp) {
            gaveUp = true;
        } else if (msg.message != kSeen && !DuiLib::CPaintManagerUI::TranslateMessage(&msg)) {
            DispatchMessageW(&msg);
        }
    }
    over = true;
    watchdog.join();
    return done();
}

using MessageLoopTest = webtest::ViewTest;

TEST_F(MessageLoopTest, LongRunsOfAwaitedRoundTripsWakeTheLoopEachTime) {
    constexpr int kRoundTrips = 300;
    server.Page("/trips", "<html><head><title>Trips</title></head><body></body></html>");
    RecordingObserver observer;
    auto view = MakeView(observer);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(LoadAndWait(*view, observer, server.Address("/trips")));
    const HWND window = host.Handle();

    enum class Answer { kInCallback, kFromLoop, kAlternating };
    for (Answer when : {Answer::kInCallback, Answer::kFromLoop, Answer::kAlternating}) {
        SCOPED_TRACE(static_cast<int>(when));
        // Every message posts to the window from inside the engine's callback; the reply is given there, or
        // held until the loop has woken for that post.
        observer.messages.clear();
        observer.answer = [&](const webview::PageMessage& message) -> std::optional<std::string> {
            PostMessageW(window, kSeen, 0, 0);
            const bool odd = std::atoi(message.text.c_str()) % 2 == 1;
            if (when == Answer::kFromLoop || (when == Answer::kAlternating && !odd)) {
                return std::nullopt;
            }
            return "re " + message.text;
        };
        // The page reports the last answer it got in one more message.
        view->RunScript(
            "(async function () { let last = ''; for (let i = 1; i <= " + std::to_string(kRoundTrips) +
                "; ++i) { last = await hostMessage(String(i)); } hostMessage('end ' + last); })(); 1",
            nullptr);
        const bool finished = WaitForPostsUntil(
            [&] {
                for (webview::PageReply& reply : observer.heldReplies) {
                    reply.Resolve("held");
                }
                observer.heldReplies.clear();
                return !observer.messages.empty() && observer.messages.back().text.rfind("end ", 0) == 0;
            },
            std::chrono::seconds(60));
        ASSERT_TRUE(finished) << observer.messages.size() << " messages";
        EXPECT_EQ(observer.messages.size(), static_cast<size_t>(kRoundTrips + 1));
        EXPECT_EQ(observer.messages.back().text, when == Answer::kInCallback
                                                     ? "end re " + std::to_string(kRoundTrips)
                                                     : std::string("end held"));
    }
}

TEST_F(MessageLoopTest, ATimerWhoseHandlingOutlastsItsPeriodLeavesTheDesktopItsTurn) {
    const UINT_PTR timer = SetTimer(nullptr, 0, 10, nullptr);
    // The timer is due before the desktop has anything to do, and is due again after each handling.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int desktopTurns = 0;
    g_idle_add(
        [](gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_REMOVE;
        },
        &desktopTurns);
    int timerMessages = 0;
    MSG msg;
    while (desktopTurns == 0 && timerMessages < 20 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
            ++timerMessages;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a handler slower than the period
        } else if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) {
            DispatchMessageW(&msg);
        }
    }
    KillTimer(nullptr, timer);
    EXPECT_EQ(desktopTurns, 1) << "after " << timerMessages << " timer messages";
}

}  // namespace
