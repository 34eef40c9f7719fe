// CHttpThreadBase: the request's life (start, time-out, give-up, free), its single outcome, and the
// cancel that ends a worker blocked in the HTTP client. Requests report to a real window; blocked
// clients talk to a loopback socket of the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commlib/HttpThreadBase.h"
#include "platform/winapi/Paths.h"
#include "tests/support/RecordingWindow.h"
#include "tests/usersmanager/LogCapture.h"
#include "utilitylib/Logger.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Tests CHttpThreadBase through small subclasses whose Run either posts at once, fetches from a
// loopback HTTP server, blocks until the test releases it, blocks inside the HTTP client, or
// throws. Each request is created with new and then started, and it must free itself, so every
// test waits for the shared Tally's live count to fall to zero before it looks at anything else.
// Results reach a RecordingWindow through PostResult, and give-ups reach it through TimeoutExit
// posting kTimeoutMessage. The tests then flush the window and check that each request was heard
// of exactly once, and they check the Tally counters and the log for the rest.
constexpr auto kAwaitLimit = std::chrono::seconds(30);
// Result messages carry a string payload through PostResult. Time-out messages are posted bare,
// with only the request id in wParam.
constexpr UINT kResultMessage = WM_USER + 1;
constexpr UINT kTimeoutMessage = WM_USER + 2;

// A TCP listener on 127.0.0.1. Silent: connections complete (the kernel accepts them) but nothing is
// ever read or answered, so a request waits for its reply until cancelled. Answering: every
// connection gets `reply` after its request head.
class LoopbackServer {
public:
    // An empty reply starts no serving thread. Connections still complete into the listen backlog,
    // and a client then waits for a reply that never comes.
    static LoopbackServer Silent() { return LoopbackServer(std::string()); }
    static LoopbackServer Answering(std::string reply) { return LoopbackServer(std::move(reply)); }

    // Copying is implicitly gone and moving is deleted, so the factories depend on C++17
    // guaranteed elision. This also keeps `this`, which the serving thread captures, stable.
    LoopbackServer(LoopbackServer&& other) = delete;
    // shutdown on the listener makes a blocked accept4 in Serve fail, so the join can finish. The
    // close comes only after the join, so the descriptor cannot be reused while Serve may still
    // use it.
    ~LoopbackServer() {
        if (m_Listener >= 0) {
            shutdown(m_Listener, SHUT_RDWR);
        }
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        if (m_Listener >= 0) {
            close(m_Listener);
        }
    }

    std::wstring Url() const { return L"http://127.0.0.1:" + std::to_wstring(m_Port) + L"/"; }
    // m_Port stays 0 when any setup step fails, so callers assert this before using Url.
    bool Listening() const { return m_Port != 0; }

private:
    // sin_port is left at 0 by the zero-initialised address, so bind takes any free port and
    // getsockname reads it back. A backlog of 256 lets many unaccepted connections queue.
    explicit LoopbackServer(std::string reply) : m_Reply(std::move(reply)) {
        m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_Listener < 0 || bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_Listener, 256) != 0 ||
            getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_Port = ntohs(address.sin_port);
        if (!m_Reply.empty()) {
            // The thread starts only after m_Port and m_Listener are set, so Serve never sees a
            // half-built listener.
            m_Thread = std::thread([this] { Serve(); });
        }
    }

    // Serves one connection at a time until accept4 fails for a reason other than EINTR. The
    // destructor's shutdown is one such failure.
    void Serve() {
        for (;;) {
            const int connection = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;  // shut down
            }
            std::string head;
            char buffer[4096];
            // Reads until the blank line that ends the head, or until the peer closes or errors.
            // Any body is ignored, and a GET sends none.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = read(connection, buffer, sizeof buffer);
                if (count <= 0) {
                    break;
                }
                head.append(buffer, static_cast<size_t>(count));
            }
            size_t sent = 0;
            // send may write only part of the reply, so the loop resumes at `sent`. MSG_NOSIGNAL
            // turns a vanished client into an error return instead of SIGPIPE.
            while (sent < m_Reply.size()) {
                const ssize_t count =
                    send(connection, m_Reply.data() + sent, m_Reply.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) {
                    break;
                }
                sent += static_cast<size_t>(count);
            }
            close(connection);
        }
    }

    std::string m_Reply;
    int m_Listener = -1;
    int m_Port = 0;
    std::thread m_Thread;
};

// What the requests of one test did; outlives them.
struct Tally {
    std::mutex lock;
    std::condition_variable changed;
    // Count of requests constructed but not yet destroyed. Reaching zero is how the tests learn
    // that every request freed itself.
    int live = 0;
    int runsStarted = 0;
    int runsEnded = 0;
    int timeoutExits = 0;
    int postsAccepted = 0;   // PostResult returned true
    int postsRefused = 0;    // PostResult returned false
    int cancelledCalls = 0;  // client calls that threw kCancelled
    // Set by the test to let AwaitRelease-style Run bodies leave their wait. Those bodies wait on
    // this same lock and condition variable.
    bool released = false;

    // Every counter change goes through here, so all waiters are woken while the change is made
    // under the lock.
    void Change(const std::function<void()>& change) {
        std::lock_guard<std::mutex> guard(lock);
        change();
        changed.notify_all();
    }
    // Returns false if `condition` is still false after kAwaitLimit. A hung request therefore
    // fails its assertion instead of hanging the suite.
    bool Await(const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kAwaitLimit, condition);
    }
    // A negative: true when `condition` did not come true within `limit`.
    bool StaysFalseFor(milliseconds limit, const std::function<bool()>& condition) {
        std::unique_lock<std::mutex> guard(lock);
        return !changed.wait_for(guard, limit, condition);
    }
    // Copies a field under the lock, because worker threads may be changing it.
    template <typename T>
    T Read(const T& field) {
        std::lock_guard<std::mutex> guard(lock);
        return field;
    }
};

enum class Body {
    Quick,             // posts its result at once; stores no response
    Fetch,             // GETs a URL, keeps the response in m_Response, reads it, posts its text
    AwaitRelease,      // waits until the test releases it, then posts its result
    BlockInClient,     // GETs a URL that never answers; returns when the client is cancelled
    Throw,             // lets a standard exception escape Run
    ThrowNonStandard,  // lets something that is not a std::exception escape Run
    PostThenThrow      // posts its result, then lets a standard exception escape Run
};

// Counts itself in Tally::live from construction to destruction. Its Body picks what Run does.
class FakeRequest : public CHttpThreadBase {
public:
    FakeRequest(Tally& tally, HWND window, WPARAM id, Body body, DWORD timeOut, std::wstring url = {})
        : m_Tally(tally), m_Window(window), m_Id(id), m_Body(body), m_Url(std::move(url)) {
        // m_TimeOut is the base's limit in milliseconds. The tests pass values from 200 up to
        // INFINITE.
        m_TimeOut = timeOut;
        m_Tally.Change([&] { ++m_Tally.live; });
    }
    ~FakeRequest() override {
        m_Tally.Change([&] { --m_Tally.live; });
    }

private:
    // Every path except the throwing ones ends at the shared PostResult, which counts an accepted
    // or refused post and a finished run. The throwing paths leave runsEnded untouched.
    void Run() override {
        m_Tally.Change([&] { ++m_Tally.runsStarted; });
        std::string text = "result";
        switch (m_Body) {
            case Body::Quick:
                break;
            case Body::AwaitRelease: {
                // Waits on the Tally's own lock and condition, so a tally.Change that sets
                // released wakes it.
                std::unique_lock<std::mutex> guard(m_Tally.lock);
                m_Tally.changed.wait(guard, [&] { return m_Tally.released; });
                break;
            }
            case Body::Fetch:
            case Body::BlockInClient:
                try {
                    // The response is kept in the base's m_Response instead of a local, so freeing
                    // it is left to the request object.
                    m_Response = m_HttpClient.RequestGet(m_Url);
                    char buffer[256] = {};
                    // The buffer is zeroed and one byte short, so at most 255 bytes are read. For
                    // the loopback reply, ReadContent's count of 5 yields "hello".
                    text.assign(buffer, m_Response->ReadContent(buffer, sizeof buffer - 1));
                } catch (const httpclientexceptionW& e) {
                    // Only cancellation is counted. Any other client error falls through with text
                    // still "result".
                    if (e.GetErrorCode() == httpkit::kCancelled) {
                        m_Tally.Change([&] { ++m_Tally.cancelledCalls; });
                    }
                }
                break;
            case Body::Throw:
                throw std::runtime_error("escaped-from-run-7c1d");
            case Body::ThrowNonStandard:
                throw 42;
            // Posts and then throws, skipping the shared post below, so the window hears only this
            // one result.
            case Body::PostThenThrow:
                if (PostResult(m_Window, kResultMessage, m_Id, std::make_unique<std::string>(text))) {
                    m_Tally.Change([&] { ++m_Tally.postsAccepted; });
                }
                throw std::runtime_error("escaped-after-result-5e2a");
        }
        // The tests expect this to return false once the request was given up or its window is
        // gone, and counting postsRefused is how they see that.
        const bool posted = PostResult(m_Window, kResultMessage, m_Id, std::make_unique<std::string>(text));
        m_Tally.Change([&] {
            ++(posted ? m_Tally.postsAccepted : m_Tally.postsRefused);
            ++m_Tally.runsEnded;
        });
    }

    // Posts a bare time-out with the request id. The tests expect this only in asynchronous mode.
    void TimeoutExit() override {
        m_Tally.Change([&] { ++m_Tally.timeoutExits; });
        PostMessageW(m_Window, kTimeoutMessage, m_Id, 0);
    }

    Tally& m_Tally;
    HWND m_Window;
    WPARAM m_Id;
    Body m_Body;
    std::wstring m_Url;
};

int CountOf(const std::vector<RecordedMessage>& messages, UINT message) {
    int count = 0;
    for (const RecordedMessage& recorded : messages) {
        count += recorded.message == message ? 1 : 0;
    }
    return count;
}

// The text of the shared log files of this program folder.
std::string ReadSharedLog() {
    std::string text;
    const std::filesystem::path folder =
        std::filesystem::path(winapi::WideToUtf8(winapi::ProgramFolder())) / "log";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        // rfind with position 0 checks only for a prefix match.
        if (entry.path().filename().string().rfind("sys_", 0) == 0) {
            std::ifstream file(entry.path());
            std::stringstream content;
            content << file.rdbuf();
            text += content.str();
        }
    }
    return text;
}

TEST(HttpThreadBaseTest, StartsWithoutResponseOrThreadAndFiveSeconds) {
    // Exposes the base's protected members, so the defaults can be read without starting anything.
    struct Inspect : CHttpThreadBase {
        DWORD TimeOut() const { return m_TimeOut; }
        HANDLE Thread() const { return m_Thread; }
        CHttpResponseW* Response() const { return m_Response; }
        void Run() override {}
    } inspect;
    // The expected default limit is 5000 ms, with no thread and no response until Start.
    EXPECT_EQ(inspect.TimeOut(), 5000u);
    EXPECT_EQ(inspect.Thread(), nullptr);
    EXPECT_EQ(inspect.Response(), nullptr);
}

TEST(HttpThreadBaseTest, ARequestWithinItsLimitReportsItsResultOnceAndIsFreed) {
    LoopbackServer server =
        LoopbackServer::Answering("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_TRUE(server.Listening());
    struct Case {
        Body body;
        bool async;
        const char* text;
    };
    // Quick stores no response; Fetch leaves its response for the object to free.
    for (const Case& c : {Case{Body::Quick, true, "result"}, Case{Body::Quick, false, "result"},
                          Case{Body::Fetch, true, "hello"}, Case{Body::Fetch, false, "hello"}}) {
        SCOPED_TRACE(testing::Message()
                     << "body " << static_cast<int>(c.body) << (c.async ? " async" : " sync"));
        Tally tally;
        RecordingWindow window({kResultMessage});
        ASSERT_NE(window.Handle(), nullptr);
        EXPECT_TRUE(
            (new FakeRequest(tally, window.Handle(), 7, c.body, 20000, server.Url()))->Start(c.async));
        if (!c.async) {
            // Start waited for the worker and freed the object before returning.
            EXPECT_EQ(tally.Read(tally.live), 0);
        }
        // In async mode Start returns at once, so this wait is what proves the request freed
        // itself.
        ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
        ASSERT_TRUE(window.Flush());
        const std::vector<RecordedMessage> messages = window.Messages();
        // Exactly one message proves the result was posted once and no time-out followed.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, kResultMessage);
        EXPECT_EQ(messages[0].wParam, 7u);
        EXPECT_EQ(messages[0].text, c.text);
        EXPECT_EQ(tally.Read(tally.timeoutExits), 0);
    }
}

TEST(HttpThreadBaseTest, AnAsyncOverrunReportsOneTimeOutAndIsFreedAfterItsWorkerEnds) {
    Tally tally;
    RecordingWindow window({kResultMessage});
    // A 200 ms limit against a Run that waits until released, so the limit always passes first.
    ASSERT_TRUE((new FakeRequest(tally, window.Handle(), 3, Body::AwaitRelease, 200))->Start(true));
    // The first recorded message is the time-out, which arrives while Run is still blocked.
    ASSERT_TRUE(window.AwaitCount(1));
    // Given up on, but alive while its Run still runs.
    EXPECT_EQ(tally.Read(tally.live), 1);
    EXPECT_EQ(tally.Read(tally.runsEnded), 0);

    tally.Change([&] { tally.released = true; });
    ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
    // The post made after release must be refused, because the request was already given up.
    EXPECT_EQ(tally.Read(tally.postsRefused), 1) << "the late result was posted";
    EXPECT_EQ(tally.Read(tally.timeoutExits), 1);
    ASSERT_TRUE(window.Flush());
    const std::vector<RecordedMessage> messages = window.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, kTimeoutMessage);
    EXPECT_EQ(messages[0].wParam, 3u);
}

TEST(HttpThreadBaseTest, ASyncOverrunReturnsAfterTheLimitWithoutTimeoutExit) {
    Tally tally;
    RecordingWindow window({kResultMessage});
    const auto start = Clock::now();
    // In sync mode Start itself waits out the 300 ms limit and returns true, even though Run has
    // not ended.
    ASSERT_TRUE((new FakeRequest(tally, window.Handle(), 4, Body::AwaitRelease, 300))->Start(false));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    EXPECT_EQ(tally.Read(tally.runsEnded), 0);
    EXPECT_EQ(tally.Read(tally.live), 1) << "freed while its Run still runs";

    tally.Change([&] { tally.released = true; });
    ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
    EXPECT_EQ(tally.Read(tally.postsRefused), 1) << "the late result was posted";
    EXPECT_EQ(tally.Read(tally.timeoutExits), 0);
    ASSERT_TRUE(window.Flush());
    // Sync mode reports the overrun only through Start's return, so the window receives nothing,
    // neither a time-out nor the refused late result.
    EXPECT_TRUE(window.Messages().empty());
}

// The worker is never killed: giving up cancels the client, whose blocked call then returns. The give-up
// leaves one line in the log naming the request and its limit, in both modes.
TEST(HttpThreadBaseTest, GivingUpCancelsTheClientSoABlockedWorkerEnds) {
    // A silent server makes RequestGet block, so only the cancel at give-up can end Run.
    LoopbackServer server = LoopbackServer::Silent();
    ASSERT_TRUE(server.Listening());
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "async" : "sync");
        testsupport::LogCapture log;
        Tally tally;
        RecordingWindow window({kResultMessage});
        ASSERT_TRUE((new FakeRequest(tally, window.Handle(), 5, Body::BlockInClient, 200, server.Url()))
                        ->Start(async));
        // The request can only be freed after its worker leaves RequestGet, which shows the cancel
        // reached the client.
        ASSERT_TRUE(tally.Await([&] { return tally.live == 0; })) << "the blocked request was never freed";
        EXPECT_EQ(tally.Read(tally.cancelledCalls), 1);
        EXPECT_EQ(tally.Read(tally.postsRefused), 1);
        // Only asynchronous mode calls TimeoutExit. In sync mode the give-up is seen through
        // Start's return.
        EXPECT_EQ(tally.Read(tally.timeoutExits), async ? 1 : 0);
        ASSERT_TRUE(window.Flush());
        const std::vector<RecordedMessage> messages = window.Messages();
        EXPECT_EQ(CountOf(messages, kTimeoutMessage), async ? 1 : 0);
        EXPECT_EQ(CountOf(messages, kResultMessage), 0);
        // The warning must be logged exactly once, in both modes. On failure, the HttpThread
        // warnings are printed to help diagnose.
        EXPECT_EQ(log.Count(spdlog::level::warn, "FakeRequest given up: no answer within 200 ms"), 1)
            << log.Text(spdlog::level::warn, "HttpThread");
    }
}

TEST(HttpThreadBaseTest, WithoutALimitTheWaiterWaitsAsLongAsTheWorkerRuns) {
    for (bool async : {true, false}) {
        SCOPED_TRACE(async ? "async" : "sync");
        Tally tally;
        RecordingWindow window({kResultMessage});
        // Releases the worker only after it has run for a while longer than any default limit's
        // arithmetic could survive if INFINITE were taken for a number.
        std::thread releaser([&] {
            tally.Await([&] { return tally.runsStarted == 1; });
            // Waits a full second, which is longer than any of the limits used here, and checks
            // that no time-out fired in that time.
            EXPECT_TRUE(tally.StaysFalseFor(milliseconds(1000), [&] { return tally.timeoutExits > 0; }));
            tally.Change([&] { tally.released = true; });
        });
        EXPECT_TRUE((new FakeRequest(tally, window.Handle(), 6, Body::AwaitRelease, INFINITE))->Start(async));
        if (!async) {
            // A sync Start with INFINITE must return only after Run finished.
            EXPECT_EQ(tally.Read(tally.runsEnded), 1) << "Start returned before the worker ended";
        }
        ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
        releaser.join();
        EXPECT_EQ(tally.Read(tally.postsAccepted), 1);
        EXPECT_EQ(tally.Read(tally.timeoutExits), 0);
        ASSERT_TRUE(window.Flush());
        ASSERT_EQ(window.Messages().size(), 1u);
        EXPECT_EQ(window.Messages()[0].message, kResultMessage);
    }
}

// Run's end and the time-out race: whatever wins, every request reports exactly one outcome (its
// result or its time-out) and is freed exactly once.
TEST(HttpThreadBaseTest, RacingTheLimitEveryRequestReportsExactlyOneOutcome) {
    // Each of 200 requests has a limit of 0, 1 or 2 ms (id % 3). Each Run spins for 0 to 3 ms ((id
    // % 7) * 500 µs), so both sides win some races. For example, id 5 has a limit of 2 ms and runs
    // for 2.5 ms, while id 7 has a limit of 1 ms and finishes at once.
    constexpr int kRequests = 200;
    class RacingRequest : public CHttpThreadBase {
    public:
        RacingRequest(Tally& tally, HWND window, int id) : m_Tally(tally), m_Window(window), m_Id(id) {
            m_TimeOut = static_cast<DWORD>(id % 3);
            m_Tally.Change([&] { ++m_Tally.live; });
        }
        ~RacingRequest() override {
            m_Tally.Change([&] { --m_Tally.live; });
        }

    private:
        void Run() override {
            // Finish around the deadline: from at once to a few milliseconds.
            const auto end = Clock::now() + std::chrono::microseconds((m_Id % 7) * 500);
            // Busy-waits instead of sleeping, so the finish time stays close to the deadline.
            while (Clock::now() < end) {
            }
            // The post's return value is ignored, because the window's messages alone show which
            // side won.
            PostResult(m_Window, kResultMessage, static_cast<WPARAM>(m_Id),
                       std::make_unique<std::string>(std::to_string(m_Id)));
        }
        void TimeoutExit() override { PostMessageW(m_Window, kTimeoutMessage, static_cast<WPARAM>(m_Id), 0); }

        Tally& m_Tally;
        HWND m_Window;
        int m_Id;
    };

    Tally tally;
    RecordingWindow window({kResultMessage});
    for (int id = 0; id < kRequests; ++id) {
        ASSERT_TRUE((new RacingRequest(tally, window.Handle(), id))->Start(true));
    }
    ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
    ASSERT_TRUE(window.Flush());
    // One slot per request id. Each slot must end at exactly 1, whether the request was heard
    // through its result or through its time-out.
    std::vector<int> outcomes(kRequests, 0);
    int timeOuts = 0;
    for (const RecordedMessage& message : window.Messages()) {
        // The bounds check comes before the indexing, so a stray wParam fails the test instead of
        // writing past the vector.
        ASSERT_LT(message.wParam, static_cast<WPARAM>(kRequests));
        ++outcomes[message.wParam];
        if (message.message == kResultMessage) {
            // A result message must carry its own id as text, so results are not swapped between
            // requests.
            EXPECT_EQ(message.text, std::to_string(message.wParam));
        } else {
            ++timeOuts;
        }
    }
    for (int id = 0; id < kRequests; ++id) {
        EXPECT_EQ(outcomes[id], 1) << "request " << id;
    }
    // Not an assertion of timing: shows in the output which side won how often.
    std::printf("time-outs won %d of %d races\n", timeOuts, kRequests);
}

TEST(HttpThreadBaseTest, AResultThatIsNotPostedFreesItsPayload) {
    // Counts live instances through a shared atomic. A count that returns to zero shows that
    // PostResult destroyed the payload it did not post.
    struct CountedPayload {
        explicit CountedPayload(std::atomic<int>& live) : m_Live(live) { ++m_Live; }
        ~CountedPayload() { --m_Live; }
        std::atomic<int>& m_Live;
    };
    enum class Target { GivenUp, WindowGone };
    class PayloadRequest : public CHttpThreadBase {
    public:
        PayloadRequest(Tally& tally, std::atomic<int>& payloads, HWND window)
            : m_Tally(tally), m_Payloads(payloads), m_Window(window) {
            // 100 ms, short enough that the GivenUp case times out while Run waits.
            m_TimeOut = 100;
            m_Tally.Change([&] { ++m_Tally.live; });
        }
        ~PayloadRequest() override {
            m_Tally.Change([&] { --m_Tally.live; });
        }

    private:
        void Run() override {
            {
                std::unique_lock<std::mutex> guard(m_Tally.lock);
                m_Tally.changed.wait(guard, [&] { return m_Tally.released; });
            }
            const bool posted =
                PostResult(m_Window, kResultMessage, 0, std::make_unique<CountedPayload>(m_Payloads));
            m_Tally.Change([&] { ++(posted ? m_Tally.postsAccepted : m_Tally.postsRefused); });
        }
        void TimeoutExit() override {
            m_Tally.Change([&] { ++m_Tally.timeoutExits; });
        }

        Tally& m_Tally;
        std::atomic<int>& m_Payloads;
        HWND m_Window;
    };

    for (Target target : {Target::GivenUp, Target::WindowGone}) {
        SCOPED_TRACE(target == Target::GivenUp ? "given up" : "window gone");
        Tally tally;
        std::atomic<int> payloads{0};
        HWND gone = nullptr;
        {
            // The window is destroyed at the end of this scope while its handle is kept, which
            // gives a handle that no longer names a window.
            RecordingWindow closed;
            gone = closed.Handle();
        }
        RecordingWindow window;
        auto* request =
            new PayloadRequest(tally, payloads, target == Target::GivenUp ? window.Handle() : gone);
        // With the window gone, Run is released before Start, so it posts at once to the dead
        // handle.
        if (target == Target::WindowGone) {
            tally.Change([&] { tally.released = true; });
        }
        ASSERT_TRUE(request->Start(true));
        if (target == Target::GivenUp) {
            // Released only after the give-up: its result must not reach the window.
            ASSERT_TRUE(tally.Await([&] { return tally.timeoutExits == 1; }));
            tally.Change([&] { tally.released = true; });
        }
        ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
        EXPECT_EQ(tally.Read(tally.postsRefused), 1);
        // Zero means the refused payload was destroyed, whichever way the post was refused.
        EXPECT_EQ(payloads.load(), 0) << "an unposted payload leaked";
        ASSERT_TRUE(window.Flush());
        // The live window must not receive the late result, and no time-out is posted to it
        // because this TimeoutExit posts nothing.
        EXPECT_TRUE(window.Messages().empty());
    }
}

// An escape is logged and the process goes on. The window hears of the request exactly once: an
// escape before any result is a failure reported as a time-out is (asynchronous mode only, as a
// time-out); an escape after the result adds nothing.
TEST(HttpThreadBaseTest, AnExceptionEscapingRunIsLoggedAndHeardOfOnce) {
    struct Case {
        Body body;
        const char* logged;
        // The expected message. Non-standard and plain escapes count as failures and are heard as
        // a time-out in async mode only.
        UINT heard;  // 0: nothing in the synchronous mode
    };
    for (bool async : {true, false}) {
        for (const Case& c : {Case{Body::Throw, "escaped-from-run-7c1d", kTimeoutMessage},
                              Case{Body::ThrowNonStandard, "not a standard exception", kTimeoutMessage},
                              Case{Body::PostThenThrow, "escaped-after-result-5e2a", kResultMessage}}) {
            SCOPED_TRACE(testing::Message() << c.logged << (async ? " async" : " sync"));
            Tally tally;
            RecordingWindow window({kResultMessage});
            // The 20000 ms limit guarantees that any time-out seen comes from the escape, never
            // from the clock.
            ASSERT_TRUE((new FakeRequest(tally, window.Handle(), 8, c.body, 20000))->Start(async));
            ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
            EXPECT_EQ(tally.Read(tally.runsStarted), 1);
            // Only an escape before any result, in asynchronous mode, is reported to the window.
            const bool reportsFailure = c.heard == kTimeoutMessage && async;
            EXPECT_EQ(tally.Read(tally.timeoutExits), reportsFailure ? 1 : 0);
            ASSERT_TRUE(window.Flush());
            const std::vector<RecordedMessage> messages = window.Messages();
            if (c.heard == kResultMessage || reportsFailure) {
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].message, c.heard);
                EXPECT_EQ(messages[0].wParam, 8u);
            } else {
                EXPECT_TRUE(messages.empty());
            }
            // Each Body throws a distinct marker string, which must appear in the shared log files
            // after the escape.
            EXPECT_NE(ReadSharedLog().find(c.logged), std::string::npos) << "not in the log";
        }
    }
}

// An escape after the give-up adds nothing to the time-out already reported.
TEST(HttpThreadBaseTest, AnExceptionEscapingAGivenUpRunIsNotReportedAgain) {
    class LateThrow : public CHttpThreadBase {
    public:
        LateThrow(Tally& tally, HWND window) : m_Tally(tally), m_Window(window) {
            // 100 ms, so the give-up happens while Run is still waiting for release.
            m_TimeOut = 100;
            m_Tally.Change([&] { ++m_Tally.live; });
        }
        ~LateThrow() override {
            m_Tally.Change([&] { --m_Tally.live; });
        }

    private:
        void Run() override {
            std::unique_lock<std::mutex> guard(m_Tally.lock);
            m_Tally.changed.wait(guard, [&] { return m_Tally.released; });
            // Throws after the time-out was already reported. The guard unlocks the Tally's mutex
            // during unwinding.
            throw std::runtime_error("escaped-after-give-up-91b0");
        }
        void TimeoutExit() override {
            m_Tally.Change([&] { ++m_Tally.timeoutExits; });
            PostMessageW(m_Window, kTimeoutMessage, 9, 0);
        }

        Tally& m_Tally;
        HWND m_Window;
    };
    Tally tally;
    RecordingWindow window({kResultMessage});
    ASSERT_TRUE((new LateThrow(tally, window.Handle()))->Start(true));
    ASSERT_TRUE(tally.Await([&] { return tally.timeoutExits == 1; }));
    tally.Change([&] { tally.released = true; });
    ASSERT_TRUE(tally.Await([&] { return tally.live == 0; }));
    EXPECT_EQ(tally.Read(tally.timeoutExits), 1);
    ASSERT_TRUE(window.Flush());
    // One message: the time-out from TimeoutExit, with nothing added for the later escape.
    EXPECT_EQ(window.Messages().size(), 1u);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

// Counts of the child process of the thread-start test.
std::atomic<int> g_unstartedRuns{0};
// Plain atomics instead of a Tally, because they live in the death-test child and are checked
// there before exiting.
std::atomic<int> g_unstartedTimeoutExits{0};
std::atomic<int> g_unstartedDestroyed{0};

// Counts its Run, TimeoutExit and destruction in the globals above. The child expects the
// destruction once, TimeoutExit once in async mode only, and Run never.
class UnstartableRequest : public CHttpThreadBase {
public:
    ~UnstartableRequest() override { ++g_unstartedDestroyed; }

private:
    void Run() override { ++g_unstartedRuns; }
    void TimeoutExit() override { ++g_unstartedTimeoutExits; }
};

// Runs in the death test's child: no thread can be made once the address space is nearly full.
// Exit codes: 0 as expected, others name what went wrong.
[[noreturn]] void StartWithoutRoomForThreads(bool async) {
    // Opens the logger before the address space is limited, so the failure can still be written to
    // its file.
    CLogger::get();  // the logger's file is open before memory runs short
    std::ifstream status("/proc/self/statm");
    unsigned long pages = 0;
    // The first field of statm is the total virtual size in pages.
    status >> pages;
    // Current size plus 2 MiB. For example, 50000 pages of 4096 bytes gives 204800000 bytes plus
    // 2097152, which leaves too little for a new thread's stack.
    const rlim_t room = pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 2 * 1024 * 1024;
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
        // Each check has its own exit code, so a failing death test names the broken expectation.
        // _Exit skips destructors and atexit handlers in the child.
        std::_Exit(10);
    }
    const bool started = (new UnstartableRequest)->Start(async);
    if (started) {
        std::_Exit(11);
    }
    if (g_unstartedDestroyed != 1) {
        std::_Exit(12);
    }
    if (g_unstartedTimeoutExits != (async ? 1 : 0)) {
        std::_Exit(13);
    }
    if (g_unstartedRuns != 0) {
        std::_Exit(14);
    }
    std::_Exit(0);
}

#endif

TEST(HttpThreadBaseTest, AThreadThatCannotStartFailsTheRequestOnceAndFreesIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve the address space this test takes away";
#else
    // The threadsafe style re-runs the test binary for each child instead of forking a process
    // that already has threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartWithoutRoomForThreads(true), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(StartWithoutRoomForThreads(false), testing::ExitedWithCode(0), "");
    // The children wrote to the same log folder, so the parent can search it for the start-failure
    // message.
    EXPECT_NE(ReadSharedLog().find("request thread could not be started"), std::string::npos)
        << "not in the log";
#endif
}

}  // namespace
