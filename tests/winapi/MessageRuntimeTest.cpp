/*
 * Exercises the window-message runtime as a client would: class registration, window creation and
 * destruction, posting and sending on one thread and across threads, timers, and per-window data.
 * Every window uses one class whose procedure, RecordingProc, takes a Recorder pointer from the
 * creation parameters and keeps it in GWLP_USERDATA. From then on it logs each message with the
 * handling thread's id and lets the recorder's hook answer before DefWindowProcW. The fixture
 * registers that class once per suite and drains the thread's queue before and after each test.
 * Cross-thread tests use AwaitBlockedInSend to know a worker is stuck inside SendMessageW before
 * they act.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/winapi/Messages.h"

namespace {

using namespace std::chrono_literals;

// Upper bound on every wait for a future, so a broken runtime fails the test instead of hanging
// it.
constexpr auto kGenerous = 30s;
const wchar_t kClassName[] = L"RuntimeTestWindow";

// One call into RecordingProc; tid is the thread that ran the procedure, which cross-thread tests
// compare.
struct Event {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD tid;
};

// What the windows of a test saw. Its hook may answer a message instead of DefWindowProcW.
class Recorder {
public:
    using Hook = std::function<std::optional<LRESULT>(HWND, UINT, WPARAM, LPARAM)>;

    // Runs after the event is recorded; returning nullopt falls through to DefWindowProcW. Tests
    // assign it before the messages it handles can arrive.
    Hook hook;

    // Guarded so that recording on one thread and reading on another do not race.
    void Add(const Event& event) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
    }
    // Returns a copy taken under the lock, so callers can iterate without holding it.
    std::vector<Event> Events() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // Messages of one window, or of all windows when `hwnd` is null.
    std::vector<UINT> Messages(HWND hwnd = nullptr) const {
        std::vector<UINT> messages;
        for (const Event& e : Events()) {
            if (!hwnd || e.hwnd == hwnd) {
                messages.push_back(e.message);
            }
        }
        return messages;
    }
    size_t Count(UINT message, HWND hwnd = nullptr) const {
        size_t count = 0;
        for (const Event& e : Events()) {
            // The comparison adds 1 for a match and 0 otherwise.
            count += e.message == message && (!hwnd || e.hwnd == hwnd);
        }
        return count;
    }

private:
    mutable std::mutex m_lock;
    std::vector<Event> m_events;
};

// Takes its Recorder from lpCreateParams, so every window of the tests is the same class.
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // WM_NCCREATE is the first message a window gets, so the recorder stored here is already in
    // place for WM_CREATE and every later message.
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    // Windows created with null creation parameters read 0 here, so they are neither recorded nor
    // hooked and get only DefWindowProcW.
    auto* recorder = reinterpret_cast<Recorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (recorder) {
        recorder->Add({hwnd, message, wParam, lParam, GetCurrentThreadId()});
        if (recorder->hook) {
            if (std::optional<LRESULT> result = recorder->hook(hwnd, message, wParam, lParam)) {
                return *result;
            }
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class MessageRuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.lpszClassName = kClassName;
        // Every test relies on this class, so a failed registration stops the suite setup.
        ASSERT_NE(RegisterClassW(&windowClass), 0);
    }
    static void TearDownTestSuite() { UnregisterClassW(kClassName, nullptr); }

    // Nothing an earlier case left in this thread's queue may leak into the next.
    void SetUp() override { Drain(); }
    void TearDown() override { Drain(); }

    // The position and size 1, 2, 3, 4 and the title are what the creation test expects to find in
    // CREATESTRUCTW; recorder becomes lpCreateParams.
    static HWND MakeWindow(Recorder* recorder, HWND parent = nullptr, DWORD style = 0, HMENU id = nullptr) {
        return CreateWindowExW(0, kClassName, L"title", style, 1, 2, 3, 4, parent, id, nullptr, recorder);
    }

    // Dispatches what is queued now, without waiting.
    static void Drain() {
        MSG msg;
        // PeekMessageW returns false once the queue is empty, so this never blocks. Messages are
        // not translated.
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }

    // Runs the calling thread's loop until WM_QUIT; returns its exit code.
    static int RunLoop() {
        MSG msg;
        BOOL result;
        // GetMessageW returns a positive value for each message, 0 for WM_QUIT and -1 on error, so
        // the loop stops on either of the last two; the check below requires that it ended with
        // the quit.
        while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        EXPECT_EQ(result, 0);
        // For WM_QUIT, wParam holds the exit code given to PostQuitMessage.
        return static_cast<int>(msg.wParam);
    }

    // Returns once `thread` is inside SendMessageW waiting for its answer: a message sent to `threadWindow`
    // (a window of that thread) is answered only there, and the message it is waiting for was queued first.
    // The ping comes from a third thread, so the calling thread handles nothing meanwhile.
    static void AwaitBlockedInSend(HWND threadWindow) {
        // The join returns only after the target thread has handled the WM_NULL. That handling
        // happens only while it is inside its own waiting send, so this call blocks until the
        // thread gets there.
        std::thread([threadWindow] { SendMessageW(threadWindow, WM_NULL, 0, 0); }).join();
    }

    // gtest makes a new fixture per test, so each test starts with an empty recorder.
    Recorder m_recorder;
};

// --- Classes ---------------------------------------------------------------------------------------

TEST_F(MessageRuntimeTest, ClassNameRegistersOnceWhateverTheCase) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = L"CaseTestClass";
    // RegisterClassExW needs cbSize to be exactly the struct size; the next test checks the
    // failure.
    const ATOM atom = RegisterClassExW(&windowClass);
    ASSERT_NE(atom, 0);

    // Class names are compared without case, so each of these spellings collides with the first
    // registration.
    for (const wchar_t* again : {L"CaseTestClass", L"casetestclass", L"CASETESTCLASS"}) {
        SCOPED_TRACE(testing::Message() << again);
        WNDCLASSW second{};
        second.lpfnWndProc = DefWindowProcW;
        second.lpszClassName = again;
        // Clears the error first so the check reads the error set by this failed call.
        SetLastError(0);
        EXPECT_EQ(RegisterClassW(&second), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    }

    // The first registration's procedure serves a window made by another spelling or by the atom.
    for (LPCWSTR name : {static_cast<LPCWSTR>(L"CASETESTCLASS"), static_cast<LPCWSTR>(MAKEINTATOM(atom))}) {
        // The rejected classes would use DefWindowProcW and record nothing, so one recorded
        // WM_CREATE shows that the first registration's RecordingProc handled the window.
        HWND window = CreateWindowExW(0, name, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &m_recorder);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(m_recorder.Count(WM_CREATE, window), 1u);
        EXPECT_TRUE(DestroyWindow(window));
    }
    // The class can be unregistered by name once its windows are gone.
    EXPECT_TRUE(UnregisterClassW(L"CaseTestClass", nullptr));
}

TEST_F(MessageRuntimeTest, ClassRegistrationErrors) {
    WNDCLASSEXW badSize{};
    // One byte short of the struct size, which is refused.
    badSize.cbSize = sizeof(badSize) - 1;
    badSize.lpfnWndProc = DefWindowProcW;
    badSize.lpszClassName = L"BadSizeClass";
    EXPECT_EQ(RegisterClassExW(&badSize), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = RecordingProc;
    windowClass.lpszClassName = L"ShortLivedClass";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    // Null creation parameters: the window exists but records nothing.
    HWND window =
        CreateWindowExW(0, L"ShortLivedClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);

    // A class that still has a live window cannot be unregistered.
    EXPECT_FALSE(UnregisterClassW(L"ShortLivedClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassW(L"ShortLivedClass", nullptr));
    // A second unregister finds no class.
    EXPECT_FALSE(UnregisterClassW(L"ShortLivedClass", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    // Creating a window of an unregistered class fails with ERROR_CANNOT_FIND_WND_CLASS.
    EXPECT_EQ(CreateWindowExW(0, L"ShortLivedClass", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

// --- Creation --------------------------------------------------------------------------------------

TEST_F(MessageRuntimeTest, CreationSendsNcCreateThenCreateWithTheCreateParams) {
    HWND parent = MakeWindow(&m_recorder);
    ASSERT_NE(parent, nullptr);

    // Copies of the CREATESTRUCTW from WM_NCCREATE and WM_CREATE, checked once creation has
    // returned.
    std::vector<CREATESTRUCTW> seen;
    std::vector<LONG_PTR> userDataAtCreate;
    m_recorder.hook = [&](HWND hwnd, UINT message, WPARAM, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_NCCREATE || message == WM_CREATE) {
            seen.push_back(*reinterpret_cast<CREATESTRUCTW*>(lParam));
            // RecordingProc stores the user data before it calls the hook, so both entries should
            // hold the recorder; only the WM_CREATE one is checked.
            userDataAtCreate.push_back(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        }
        return std::nullopt;
    };
    // For a child, the HMENU argument is the control id, read back below through GWLP_ID.
    HWND child = MakeWindow(&m_recorder, parent, WS_CHILD | WS_VISIBLE, reinterpret_cast<HMENU>(42));
    ASSERT_NE(child, nullptr);

    // Exactly these two messages reach the child during creation, in this order.
    EXPECT_EQ(m_recorder.Messages(child), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    ASSERT_EQ(seen.size(), 2u);
    for (const CREATESTRUCTW& create : seen) {
        EXPECT_EQ(create.lpCreateParams, &m_recorder);
        EXPECT_EQ(create.hwndParent, parent);
        EXPECT_EQ(create.hMenu, reinterpret_cast<HMENU>(42));
        EXPECT_EQ(create.style, static_cast<LONG>(WS_CHILD | WS_VISIBLE));
        EXPECT_EQ((std::vector<int>{create.x, create.y, create.cx, create.cy}),
                  (std::vector<int>{1, 2, 3, 4}));
        EXPECT_STREQ(create.lpszName, L"title");
    }
    // The user data set in WM_NCCREATE is there by WM_CREATE.
    EXPECT_EQ(userDataAtCreate[1], reinterpret_cast<LONG_PTR>(&m_recorder));

    EXPECT_EQ(GetParent(child), parent);
    EXPECT_EQ(GetWindowLongPtrW(child, GWLP_ID), 42);
    EXPECT_FALSE(IsWindowVisible(child));  // the parent is hidden
    DWORD pid = 0;
    // Returns the owner thread id and writes the process id through the pointer.
    EXPECT_EQ(GetWindowThreadProcessId(child, &pid), GetCurrentThreadId());
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));

    // HWND_MESSAGE makes a message-only window: it exists, but GetParent reports no parent.
    HWND messageOnly = MakeWindow(&m_recorder, HWND_MESSAGE);
    ASSERT_NE(messageOnly, nullptr);
    EXPECT_TRUE(IsWindow(messageOnly));
    EXPECT_EQ(GetParent(messageOnly), nullptr);

    // Destroying the parent also destroys the child, so the child needs no call of its own.
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_TRUE(DestroyWindow(messageOnly));
}

TEST_F(MessageRuntimeTest, RefusalDuringCreationFailsItAndEndsTheWindow) {
    struct Case {
        const char* name;
        UINT refusingMessage;
        LRESULT refusal;
        std::vector<UINT> expected;
    };
    // Refusing WM_NCCREATE skips WM_CREATE and WM_DESTROY and sends only WM_NCDESTROY; refusing
    // WM_CREATE with -1 runs the full destroy pair.
    const Case cases[] = {
        {"WM_NCCREATE returns FALSE", WM_NCCREATE, FALSE, {WM_NCCREATE, WM_NCDESTROY}},
        {"WM_CREATE returns -1", WM_CREATE, -1, {WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder per case, so Messages() covers only this attempt's window.
        Recorder recorder;
        recorder.hook = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == c.refusingMessage) {
                return c.refusal;
            }
            return std::nullopt;
        };
        EXPECT_EQ(MakeWindow(&recorder), nullptr);
        EXPECT_EQ(recorder.Messages(), c.expected);
        ASSERT_FALSE(recorder.Events().empty());
        // The handle the failed creation used must no longer name a window.
        EXPECT_FALSE(IsWindow(recorder.Events().front().hwnd));
    }

    // A parent handle no window has makes creation fail.
    EXPECT_EQ(MakeWindow(&m_recorder, reinterpret_cast<HWND>(0x7654321)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

// --- Destruction -----------------------------------------------------------------------------------

TEST_F(MessageRuntimeTest, DestroyWindowOrderAndHandlesNeverReused) {
    // Tree: parent has children first (which has grandchild) and second; unrelated has no link to
    // it.
    HWND parent = MakeWindow(&m_recorder);
    HWND first = MakeWindow(&m_recorder, parent, WS_CHILD);
    HWND grandchild = MakeWindow(&m_recorder, first, WS_CHILD);
    HWND second = MakeWindow(&m_recorder, parent, WS_CHILD);
    HWND unrelated = MakeWindow(&m_recorder);
    ASSERT_TRUE(parent && first && grandchild && second && unrelated);

    bool validDuringNcDestroy = true;
    m_recorder.hook = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_NCDESTROY) {
            // Window data must still be reachable: toolkits free their objects here.
            validDuringNcDestroy &= IsWindow(hwnd) && GetWindowLongPtrW(hwnd, GWLP_USERDATA) ==
                                                          reinterpret_cast<LONG_PTR>(&m_recorder);
        }
        return std::nullopt;
    };
    // Index of the first event after creation, so only destruction messages are compared.
    const size_t before = m_recorder.Events().size();
    ASSERT_TRUE(DestroyWindow(parent));

    std::vector<std::pair<HWND, UINT>> order;
    const std::vector<Event> events = m_recorder.Events();
    for (size_t i = before; i < events.size(); ++i) {
        order.emplace_back(events[i].hwnd, events[i].message);
    }
    // WM_DESTROY goes top-down and WM_NCDESTROY bottom-up. Each child's whole subtree finishes
    // before the next sibling starts, siblings go in creation order, and the parent's WM_NCDESTROY
    // comes last.
    const std::vector<std::pair<HWND, UINT>> expected = {
        {parent, WM_DESTROY},  {first, WM_DESTROY},  {grandchild, WM_DESTROY}, {grandchild, WM_NCDESTROY},
        {first, WM_NCDESTROY}, {second, WM_DESTROY}, {second, WM_NCDESTROY},   {parent, WM_NCDESTROY},
    };
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(validDuringNcDestroy);
    for (HWND gone : {parent, first, grandchild, second}) {
        EXPECT_FALSE(IsWindow(gone));
    }
    EXPECT_TRUE(IsWindow(unrelated));
    // A second destroy of the same handle fails with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_FALSE(DestroyWindow(parent));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));

    // Handles of destroyed windows are not handed out again: across 100 create-and-destroy cycles,
    // insert() must never find a duplicate.
    std::set<HWND> seen{parent, first, grandchild, second, unrelated};
    for (int i = 0; i < 100; ++i) {
        HWND fresh = MakeWindow(nullptr);
        EXPECT_TRUE(seen.insert(fresh).second);
        DestroyWindow(fresh);
    }
    DestroyWindow(unrelated);
}

TEST_F(MessageRuntimeTest, OnlyTheOwnerThreadDestroysAWindow) {
    HWND window = MakeWindow(&m_recorder);
    BOOL result = TRUE;
    DWORD error = 0;
    std::thread([&] {
        // A thread that does not own the window is refused with ERROR_ACCESS_DENIED, and the
        // window gets no WM_DESTROY.
        result = DestroyWindow(window);
        error = GetLastError();
    }).join();
    EXPECT_FALSE(result);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(m_recorder.Count(WM_DESTROY), 0u);
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(MessageRuntimeTest, WhatWasQueuedForADestroyedWindowIsDropped) {
    HWND window = MakeWindow(&m_recorder);
    HWND other = MakeWindow(&m_recorder);
    ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 0, 0));
    ASSERT_TRUE(PostMessageW(window, WM_USER + 2, 0, 0));
    // Two posts and a 10 ms timer are pending for the window when it is destroyed.
    ASSERT_NE(SetTimer(window, 7, 10, nullptr), 0u);

    // One message already taken off the queue before the window goes.
    MSG taken;
    // Takes WM_USER + 1 off the queue while the window still exists.
    ASSERT_TRUE(PeekMessageW(&taken, nullptr, 0, 0, PM_REMOVE));
    ASSERT_EQ(taken.message, static_cast<UINT>(WM_USER + 1));
    ASSERT_TRUE(DestroyWindow(window));

    // Dispatching a message whose window is gone returns 0; the loop at the end shows it never
    // reached the procedure.
    EXPECT_EQ(DispatchMessageW(&taken), 0);
    EXPECT_FALSE(PostMessageW(window, WM_USER + 3, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // Sending to a destroyed handle returns 0 without calling anything.
    EXPECT_EQ(SendMessageW(window, WM_USER + 4, 0, 0), 0);
    // The window's timers went with it, so there is nothing left to kill.
    EXPECT_FALSE(KillTimer(window, 7));

    // The window's 10 ms timer would have fired long before this 100 ms one.
    SetTimer(other, 1, 100, nullptr);
    m_recorder.hook = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (hwnd == other && message == WM_TIMER) {
            // Quits at the first tick of the other window's timer.
            PostQuitMessage(0);
        }
        return std::nullopt;
    };
    RunLoop();
    // Only creation and destruction messages may have reached the destroyed window: not the taken
    // message, not WM_USER + 2 and not a tick.
    for (UINT message : m_recorder.Messages(window)) {
        EXPECT_TRUE(message == WM_NCCREATE || message == WM_CREATE || message == WM_DESTROY ||
                    message == WM_NCDESTROY)
            << "message " << message << " reached a destroyed window";
    }
    DestroyWindow(other);
}

TEST_F(MessageRuntimeTest, DefaultProcedureClosesAWindowByDestroyingIt) {
    HWND window = MakeWindow(&m_recorder);
    // With no hook, WM_CLOSE falls to DefWindowProcW, which destroys the window, so WM_DESTROY and
    // WM_NCDESTROY follow.
    ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
    Drain();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(m_recorder.Messages(window),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
}

// --- Posting and sending on one thread -------------------------------------------------------------

TEST_F(MessageRuntimeTest, PostedMessagesComeInOrderAndSendsRunAtOnce) {
    HWND window = MakeWindow(&m_recorder);
    m_recorder.hook = [](HWND, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER + 9) {
            // Doubles wParam, so the send of 21 below answers 42.
            return static_cast<LRESULT>(wParam * 2);
        }
        return std::nullopt;
    };
    ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 1, 10));
    // A null window posts a thread message, the same as PostThreadMessageW to this thread; both
    // come back with a null hwnd.
    ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 2, 2, 20));
    ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 3, 30));
    ASSERT_TRUE(PostMessageW(window, WM_USER + 4, 4, 40));

    // A send on the owner thread is a direct call, ahead of everything posted.
    EXPECT_EQ(SendMessageW(window, WM_USER + 9, 21, 0), 42);
    // The send has already run before any posted message was taken off the queue.
    EXPECT_EQ(m_recorder.Messages(window).back(), static_cast<UINT>(WM_USER + 9));

    std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> retrieved;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        retrieved.emplace_back(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        // Thread messages have no window, so dispatching them reaches no procedure and records
        // nothing.
        DispatchMessageW(&msg);
    }
    const std::vector<std::tuple<HWND, UINT, WPARAM, LPARAM>> expected = {
        {window, WM_USER + 1, 1, 10},
        {nullptr, WM_USER + 2, 2, 20},
        {nullptr, WM_USER + 3, 3, 30},
        {window, WM_USER + 4, 4, 40},
    };
    EXPECT_EQ(retrieved, expected);
    // Only the window's messages are recorded, with the sent one ahead of both posted ones.
    EXPECT_EQ(m_recorder.Messages(window),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_USER + 9, WM_USER + 1, WM_USER + 4}));

    EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(0x7654321), WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // A thread id no thread has gives ERROR_INVALID_THREAD_ID.
    EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
    DestroyWindow(window);
}

TEST_F(MessageRuntimeTest, FiltersSelectByWindowAndRange) {
    HWND first = MakeWindow(&m_recorder);
    HWND second = MakeWindow(&m_recorder);
    struct Case {
        const char* name;
        HWND filter;
        UINT low;
        UINT high;
        HWND expectedWindow;
        UINT expectedMessage;
    };
    // A filter of -1 selects only thread messages. The WM_APP range skips the earlier WM_USER
    // messages and picks first's WM_APP. Window plus range picks first's WM_USER + 1.
    const Case cases[] = {
        {"second window only", second, 0, 0, second, WM_USER + 2},
        {"thread messages only", reinterpret_cast<HWND>(-1), 0, 0, nullptr, WM_USER + 3},
        {"range", nullptr, WM_APP, WM_APP + 10, first, WM_APP},
        {"window and range", first, WM_USER + 1, WM_USER + 1, first, WM_USER + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, since each case takes only one of its four posts.
        Drain();
        ASSERT_TRUE(PostMessageW(first, WM_USER + 1, 0, 0));
        ASSERT_TRUE(PostMessageW(second, WM_USER + 2, 0, 0));
        ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 3, 0, 0));
        ASSERT_TRUE(PostMessageW(first, WM_APP, 0, 0));

        MSG msg;
        // The peek without removal must show the same message GetMessageW then removes; the final
        // peek shows it was the only match.
        ASSERT_TRUE(PeekMessageW(&msg, c.filter, c.low, c.high, PM_NOREMOVE));
        EXPECT_EQ(msg.hwnd, c.expectedWindow);
        EXPECT_EQ(msg.message, c.expectedMessage);
        ASSERT_EQ(GetMessageW(&msg, c.filter, c.low, c.high), TRUE);
        EXPECT_EQ(msg.hwnd, c.expectedWindow);
        EXPECT_EQ(msg.message, c.expectedMessage);
        EXPECT_FALSE(PeekMessageW(&msg, c.filter, c.low, c.high, PM_NOREMOVE));
    }
    Drain();

    // A filter on a window that is not one of this thread's is an error, not a wait.
    HWND foreign = nullptr;
    std::promise<void> release;
    std::promise<HWND> made;
    // The window belongs to another thread, which is kept alive until release so the handle stays
    // valid during the checks.
    std::thread owner([&] {
        made.set_value(MakeWindow(nullptr));
        release.get_future().wait();
    });
    foreign = made.get_future().get();
    MSG msg;
    for (HWND bad : {foreign, reinterpret_cast<HWND>(0x7654321)}) {
        // GetMessageW returns -1 instead of waiting forever for a window this thread can never
        // receive from.
        EXPECT_EQ(GetMessageW(&msg, bad, 0, 0), -1);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_FALSE(PeekMessageW(&msg, bad, 0, 0, PM_REMOVE));
    }
    release.set_value();
    owner.join();
    DestroyWindow(first);
    DestroyWindow(second);
}

TEST_F(MessageRuntimeTest, QuitComesAfterWhatWasPostedBeforeIt) {
    HWND window = MakeWindow(&m_recorder);
    ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 0, 0));
    // The quit is queued between the two posts.
    PostQuitMessage(7);
    ASSERT_TRUE(PostMessageW(window, WM_USER + 2, 0, 0));

    MSG msg;
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // A filtered loop (a modal one) still sees the quit.
    ASSERT_EQ(GetMessageW(&msg, window, WM_USER, WM_USER + 5), FALSE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 7u);
    // Messages posted after the quit are still there to be taken.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 2));
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

// --- Across threads ----------------------------------------------------------------------------------

TEST_F(MessageRuntimeTest, SentMessagesAreHandledBeforePostedOnes) {
    HWND window = MakeWindow(&m_recorder);
    m_recorder.hook = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER + 2) {
            // The main window answers the cross-thread send with 1234.
            return 1234;
        }
        return std::nullopt;
    };
    Recorder workerRecorder;
    std::promise<HWND> workerWindow;
    std::future<LRESULT> sendResult;
    // The worker posts, then sends to a window owned by this thread, so the send waits until this
    // thread pumps. The worker makes its own window only so AwaitBlockedInSend can ping it.
    std::packaged_task<LRESULT()> work([&] {
        HWND own = MakeWindow(&workerRecorder);
        workerWindow.set_value(own);
        PostMessageW(window, WM_USER + 1, 0, 0);
        const LRESULT result = SendMessageW(window, WM_USER + 2, 0, 0);
        DestroyWindow(own);
        return result;
    });
    sendResult = work.get_future();
    std::thread worker(std::move(work));
    // Once this returns, the post and the pending send are both waiting on this thread.
    AwaitBlockedInSend(workerWindow.get_future().get());

    // Both are queued now; the sent one goes first although it was posted later.
    MSG msg;
    // GetMessageW handles the pending send inside the call, then returns the posted message.
    ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
    // The last recorded message is the sent one, handled on this thread, before the posted one
    // came back.
    EXPECT_EQ(m_recorder.Messages(window).back(), static_cast<UINT>(WM_USER + 2));
    EXPECT_EQ(m_recorder.Events().back().tid, GetCurrentThreadId());
    // The worker's send has returned the hook's answer.
    ASSERT_EQ(sendResult.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(sendResult.get(), 1234);
    worker.join();
    DestroyWindow(window);
}

TEST_F(MessageRuntimeTest, SendToAWindowDestroyedBeforeHandlingReturnsZero) {
    HWND window = MakeWindow(&m_recorder);
    Recorder workerRecorder;
    std::promise<HWND> workerWindow;
    std::packaged_task<LRESULT()> work([&] {
        HWND own = MakeWindow(&workerRecorder);
        workerWindow.set_value(own);
        const LRESULT result = SendMessageW(window, WM_USER + 2, 0, 0);
        DestroyWindow(own);
        return result;
    });
    std::future<LRESULT> sendResult = work.get_future();
    std::thread worker(std::move(work));
    AwaitBlockedInSend(workerWindow.get_future().get());

    // The owner destroys the window without pumping again: the waiting sender is answered anyway.
    ASSERT_TRUE(DestroyWindow(window));
    ASSERT_EQ(sendResult.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(sendResult.get(), 0);
    EXPECT_EQ(m_recorder.Count(WM_USER + 2), 0u);
    worker.join();
}

TEST_F(MessageRuntimeTest, WhenAThreadEndsItsWindowsGoAndItsSendersAreAnswered) {
    Recorder endingRecorder;
    std::promise<HWND> endingWindow;
    std::promise<void> end;
    // This thread owns a window and never pumps, so a send to it can only end when the thread
    // ends.
    std::thread ending([&] {
        endingWindow.set_value(MakeWindow(&endingRecorder));
        end.get_future().wait();  // never pumps
    });
    HWND doomed = endingWindow.get_future().get();

    Recorder senderRecorder;
    std::promise<HWND> senderWindow;
    std::packaged_task<LRESULT()> work([&] {
        HWND own = MakeWindow(&senderRecorder);
        senderWindow.set_value(own);
        const LRESULT result = SendMessageW(doomed, WM_USER + 2, 0, 0);
        DestroyWindow(own);
        return result;
    });
    std::future<LRESULT> sendResult = work.get_future();
    std::thread sender(std::move(work));
    AwaitBlockedInSend(senderWindow.get_future().get());

    // Ending the thread destroys its window and answers the waiting sender with 0.
    end.set_value();
    ending.join();
    ASSERT_EQ(sendResult.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(sendResult.get(), 0);
    sender.join();

    // The handle is dead afterwards: posts fail, sends return 0, and the pending message was never
    // handled.
    EXPECT_FALSE(IsWindow(doomed));
    EXPECT_FALSE(PostMessageW(doomed, WM_USER, 0, 0));
    EXPECT_EQ(SendMessageW(doomed, WM_USER, 0, 0), 0);
    EXPECT_EQ(endingRecorder.Count(WM_USER + 2), 0u);
}

TEST_F(MessageRuntimeTest, ThreadMessagesWaitForAThreadThatHasNotPumpedYet) {
    std::promise<DWORD> tid;
    std::promise<void> go;
    std::packaged_task<MSG()> work([&] {
        tid.set_value(GetCurrentThreadId());
        go.get_future().wait();
        MSG msg{};
        GetMessageW(&msg, nullptr, 0, 0);
        return msg;
    });
    std::future<MSG> received = work.get_future();
    std::thread worker(std::move(work));
    // The post is accepted while the worker is waiting on go and has not yet called GetMessageW;
    // the message is kept until it does.
    ASSERT_TRUE(PostThreadMessageW(tid.get_future().get(), WM_USER + 7, 1, 2));
    go.set_value();
    ASSERT_EQ(received.wait_for(kGenerous), std::future_status::ready);
    const MSG msg = received.get();
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 7));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.lParam, 2);
    worker.join();

    // A thread that ended without ever taking its messages cannot be posted to any more.
    std::promise<DWORD> idleTid;
    std::promise<void> idleEnd;
    std::thread idle([&] {
        idleTid.set_value(GetCurrentThreadId());
        idleEnd.get_future().wait();
    });
    const DWORD idleId = idleTid.get_future().get();
    // A live thread accepts a post even though it never takes messages; once it has ended, posting
    // to its id fails.
    EXPECT_TRUE(PostThreadMessageW(idleId, WM_USER, 0, 0));
    idleEnd.set_value();
    idle.join();
    EXPECT_FALSE(PostThreadMessageW(idleId, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
}

// Several workers post and send to a window of a thread running its loop, while that thread sends
// back to a window of the first worker (blocked in its own send, or not). Nothing may deadlock, and
// every message arrives exactly once, in order per sender and kind.
TEST_F(MessageRuntimeTest, WorkersAndTheLoopThreadPostAndSendBothWaysWithoutDeadlock) {
    // Four workers with 2000 messages each give 8000 posts and 8000 sends to the loop thread's
    // window.
    constexpr int kWorkers = 4;
    constexpr int kMessages = 2000;
    constexpr UINT kPosted = WM_USER + 1;
    constexpr UINT kSent = WM_USER + 2;
    constexpr UINT kSentBack = WM_USER + 3;
    constexpr UINT kDone = WM_USER + 4;
    const DWORD loopThread = GetCurrentThreadId();

    // Indexed by worker. posted and sent are written only on the loop thread and sentBack only on
    // the first worker's thread, and they are read after every thread has joined.
    std::vector<std::vector<LPARAM>> posted(kWorkers), sent(kWorkers), sentBack(kWorkers);
    std::atomic<bool> wrongThread{false};
    std::promise<HWND> firstWorkerWindow;
    // Shared so several threads can get() it; a send-back blocks the loop thread until the first
    // worker has created its window.
    std::shared_future<HWND> backTarget = firstWorkerWindow.get_future().share();
    std::promise<DWORD> firstWorkerThread;
    std::shared_future<DWORD> firstWorkerTid = firstWorkerThread.get_future().share();
    // Touched only by the loop thread's procedure.
    int done = 0;

    HWND window = MakeWindow(&m_recorder);
    m_recorder.hook = [&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (GetCurrentThreadId() != loopThread) {
            wrongThread = true;
        }
        const int worker = static_cast<int>(wParam);
        switch (message) {
            case kPosted:
                posted[worker].push_back(lParam);
                return 0;
            case kSent:
                sent[worker].push_back(lParam);
                // Sends from workers 0 and 1 trigger a send back to worker 0's window. For worker
                // 0 that is handled while it waits in its own send; for worker 1, worker 0 may be
                // waiting in a send or in its final loop.
                if (worker <= 1) {
                    SendMessageW(backTarget.get(), kSentBack, wParam, lParam);
                }
                // The answer encodes the sender and index, for example worker 2, index 5 gives
                // 2000006; the worker checks it.
                return worker * 1000000 + lParam + 1;
            case kDone:
                // A worker posts kDone only after its last send has returned, so when all four
                // have arrived no send-back is pending. Both loops can then be ended.
                if (++done == kWorkers) {
                    // Posting WM_QUIT to worker 0's thread ends its serving GetMessageW loop.
                    PostThreadMessageW(firstWorkerTid.get(), WM_QUIT, 0, 0);
                    PostQuitMessage(0);
                }
                return 0;
            default:
                return std::nullopt;
        }
    };

    Recorder backRecorder;
    std::atomic<int> wrongAnswers{0};
    backRecorder.hook = [&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == kSentBack) {
            if (GetCurrentThreadId() != firstWorkerTid.get()) {
                wrongThread = true;
            }
            sentBack[wParam].push_back(lParam);  // only the first worker's thread touches this
        }
        return std::nullopt;
    };

    std::vector<std::thread> workers;
    for (int k = 0; k < kWorkers; ++k) {
        // k is captured by value because the loop variable changes; only worker 0 owns a window.
        workers.emplace_back([&, k] {
            HWND own = nullptr;
            if (k == 0) {
                own = MakeWindow(&backRecorder);
                firstWorkerThread.set_value(GetCurrentThreadId());
                firstWorkerWindow.set_value(own);
            }
            for (int i = 0; i < kMessages; ++i) {
                PostMessageW(window, kPosted, k, i);
                // Each send waits for its answer, so sends from one worker are handled one at a
                // time in index order.
                if (SendMessageW(window, kSent, k, i) != k * 1000000 + i + 1) {
                    ++wrongAnswers;
                }
            }
            PostMessageW(window, kDone, k, 0);
            // Worker 0 keeps pumping after its own sends, because sends from worker 1 may still
            // come back to its window.
            if (k == 0) {
                // Serve what the loop thread still sends back until it says it is done.
                MSG msg;
                while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
                    DispatchMessageW(&msg);
                }
                DestroyWindow(own);
            }
        });
    }
    RunLoop();
    for (std::thread& worker : workers) {
        worker.join();
    }

    std::vector<LPARAM> inOrder(kMessages);
    for (int i = 0; i < kMessages; ++i) {
        inOrder[i] = i;
    }
    for (int k = 0; k < kWorkers; ++k) {
        SCOPED_TRACE(testing::Message() << "worker " << k);
        EXPECT_EQ(posted[k], inOrder);
        EXPECT_EQ(sent[k], inOrder);
        // Only workers 0 and 1 triggered send-backs; the others must have none.
        EXPECT_EQ(sentBack[k], k <= 1 ? inOrder : std::vector<LPARAM>{});
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    EXPECT_FALSE(wrongThread.load());
    DestroyWindow(window);
}

// --- Timers --------------------------------------------------------------------------------------------

TEST_F(MessageRuntimeTest, WindowTimerRepeatsUntilKilled) {
    HWND window = MakeWindow(&m_recorder);
    int ticks = 0;
    m_recorder.hook = [&](HWND hwnd, UINT message, WPARAM wParam, LPARAM) -> std::optional<LRESULT> {
        // The third tick of timer 5 kills it and starts timer 6; any later tick of timer 5 would
        // push ticks past 3.
        if (message == WM_TIMER && wParam == 5 && ++ticks == 3) {
            EXPECT_TRUE(KillTimer(hwnd, 5));
            SetTimer(hwnd, 6, 60, nullptr);  // ends the test after a few periods of the killed timer
        } else if (message == WM_TIMER && wParam == 6) {
            PostQuitMessage(0);
        }
        return std::nullopt;
    };
    EXPECT_EQ(SetTimer(window, 5, 30, nullptr), 5u);
    // Setting an existing id again replaces its period (30 to 10 ms) and returns the same id.
    EXPECT_EQ(SetTimer(window, 5, 10, nullptr), 5u);  // replaces, does not add

    RunLoop();
    EXPECT_EQ(ticks, 3);
    // Timer 5 is already killed; timer 6 is still alive because quitting the loop does not stop
    // timers.
    EXPECT_FALSE(KillTimer(window, 5));
    EXPECT_TRUE(KillTimer(window, 6));
    DestroyWindow(window);
}

// A timer procedure has no user pointer, so these results are kept in globals.
std::vector<UINT_PTR> g_timerProcCalls;
void CALLBACK CountingTimerProc(HWND, UINT message, UINT_PTR id, DWORD) {
    EXPECT_EQ(message, static_cast<UINT>(WM_TIMER));
    g_timerProcCalls.push_back(id);
    // Quitting on the first call ends the loop before the 100000 ms timer could fire.
    PostQuitMessage(0);
}
bool g_forgedProcCalled = false;
void CALLBACK ForgedTimerProc(HWND, UINT, UINT_PTR, DWORD) {
    g_forgedProcCalled = true;
}

TEST_F(MessageRuntimeTest, ThreadTimerCallsItsProcedureAndForgedTimerMessagesAreIgnored) {
    HWND window = MakeWindow(&m_recorder);
    // A WM_TIMER anyone posted carries a number, not a procedure of a timer: nothing may call it.
    ASSERT_TRUE(PostMessageW(window, WM_TIMER, 3, reinterpret_cast<LPARAM>(&ForgedTimerProc)));
    ASSERT_TRUE(PostMessageW(nullptr, WM_TIMER, 4, reinterpret_cast<LPARAM>(&ForgedTimerProc)));

    g_timerProcCalls.clear();
    // A null window and id 0 make a thread timer; the runtime picks a distinct non-zero id for
    // each.
    const UINT_PTR first = SetTimer(nullptr, 0, 10, CountingTimerProc);
    const UINT_PTR second = SetTimer(nullptr, 0, 100000, CountingTimerProc);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    EXPECT_NE(first, second);

    MSG msg;
    bool sawTimerMessage = false;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // A real thread-timer message has no window, the timer id in wParam and the procedure in
        // lParam; forged messages carry ForgedTimerProc and are not matched here.
        if (msg.message == WM_TIMER && msg.lParam == reinterpret_cast<LPARAM>(&CountingTimerProc)) {
            EXPECT_EQ(msg.hwnd, nullptr);
            EXPECT_EQ(msg.wParam, first);
            sawTimerMessage = true;
        }
        // Dispatch calls CountingTimerProc for the real timer message only.
        DispatchMessageW(&msg);
    }
    EXPECT_TRUE(sawTimerMessage);
    EXPECT_EQ(g_timerProcCalls, std::vector<UINT_PTR>{first});
    EXPECT_FALSE(g_forgedProcCalled);
    // The forged WM_TIMER posted to the window reached neither ForgedTimerProc nor the window's
    // procedure.
    EXPECT_EQ(m_recorder.Count(WM_TIMER, window), 0u);
    EXPECT_TRUE(KillTimer(nullptr, first));
    EXPECT_TRUE(KillTimer(nullptr, second));
    DestroyWindow(window);
}

TEST_F(MessageRuntimeTest, MissedTimerPeriodsYieldOneMessage) {
    HWND window = MakeWindow(&m_recorder);
    // A 50 ms timer left unpumped for 300 ms lets about six periods pass, yet only one WM_TIMER is
    // queued.
    ASSERT_EQ(SetTimer(window, 1, 50, nullptr), 1u);
    // Let several periods pass without pumping: that is the situation under test.
    std::this_thread::sleep_for(300ms);
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(window);
}

// --- Window data -------------------------------------------------------------------------------------

WNDPROC g_previousProc = nullptr;
std::vector<UINT> g_subclassed;
LRESULT CALLBACK SubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    g_subclassed.push_back(message);
    // Adds 1 to whatever the previous procedure answers, so the hook's 10 comes back as 11.
    return CallWindowProcW(g_previousProc, hwnd, message, wParam, lParam) + 1;
}

TEST_F(MessageRuntimeTest, WindowLongsReturnThePreviousValueAndAProcedureCanBeChained) {
    HWND window = MakeWindow(&m_recorder);
    m_recorder.hook = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER) {
            return 10;
        }
        return std::nullopt;
    };
    g_subclassed.clear();
    // SetWindowLongPtrW returns the replaced procedure, which the subclass then chains to.
    g_previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&SubclassProc)));
    EXPECT_EQ(g_previousProc, &RecordingProc);
    EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&SubclassProc));
    EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 11);
    ASSERT_TRUE(PostMessageW(window, WM_USER + 1, 0, 0));
    Drain();
    // Posted messages also go through the current procedure when dispatched, and reach the
    // previous one through the chain.
    EXPECT_EQ(g_subclassed, (std::vector<UINT>{WM_USER, WM_USER + 1}));
    EXPECT_EQ(m_recorder.Count(WM_USER + 1), 1u);

    struct Case {
        int index;
        LONG_PTR initial;
        LONG_PTR next;
    };
    // Initial values: the user data is the recorder stored at WM_NCCREATE, and MakeWindow gives id
    // 0, style 0 and extended style 0.
    const Case cases[] = {
        {GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&m_recorder), 1234},
        {GWLP_ID, 0, 77},
        {GWL_STYLE, 0, WS_CHILD | WS_VISIBLE},
        {GWL_EXSTYLE, 0, WS_EX_TOOLWINDOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(GetWindowLongPtrW(window, c.index), c.initial);
        // Success is told apart from failure by the last error, since the previous value may be 0,
        // so a success must clear the 99 set here.
        SetLastError(99);
        EXPECT_EQ(SetWindowLongPtrW(window, c.index, c.next), c.initial);
        EXPECT_EQ(GetLastError(), 0u);
        EXPECT_EQ(GetWindowLongPtrW(window, c.index), c.next);
        // Restores the value so later cases and destruction see the original data.
        SetWindowLongPtrW(window, c.index, c.initial);
    }
    // An unknown index returns 0 with ERROR_INVALID_INDEX.
    EXPECT_EQ(GetWindowLongPtrW(window, 12345), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX));
    EXPECT_EQ(SetWindowLongPtrW(reinterpret_cast<HWND>(0x7654321), GWLP_USERDATA, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    DestroyWindow(window);
}

TEST_F(MessageRuntimeTest, TextAndVisibilityAreKept) {
    HWND parent = MakeWindow(&m_recorder);
    HWND child = MakeWindow(&m_recorder, parent, WS_CHILD | WS_VISIBLE);
    // MakeWindow's title has 5 characters.
    EXPECT_EQ(GetWindowTextLengthW(parent), 5);

    ASSERT_TRUE(SetWindowTextW(parent, L"Hello 世界"));
    wchar_t small[4];
    // A 4-character buffer holds 3 characters plus the terminator, and the return value counts
    // only the copied characters.
    EXPECT_EQ(GetWindowTextW(parent, small, 4), 3);
    EXPECT_STREQ(small, L"Hel");
    wchar_t full[32];
    // WM_GETTEXT returns the copied length, 8 UTF-16 units: 6 for the Latin part and 1 for each of
    // the two others.
    EXPECT_EQ(SendMessageW(parent, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(full)), 8);
    EXPECT_STREQ(full, L"Hello 世界");
    EXPECT_EQ(SendMessageW(parent, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"by message")), TRUE);
    EXPECT_EQ(GetWindowTextLengthW(parent), 10);

    EXPECT_FALSE(IsWindowVisible(child));  // hidden parent
    // ShowWindow returns the previous visibility: FALSE here, since the parent was hidden, and
    // TRUE on the next calls.
    EXPECT_FALSE(ShowWindow(parent, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(child));
    EXPECT_TRUE(ShowWindow(parent, SW_MAXIMIZE));
    // SW_MAXIMIZE shows up in the style as WS_MAXIMIZE.
    EXPECT_TRUE(GetWindowLongPtrW(parent, GWL_STYLE) & WS_MAXIMIZE);
    EXPECT_TRUE(ShowWindow(parent, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(parent));
    EXPECT_FALSE(IsWindowVisible(child));
    DestroyWindow(parent);
}

TEST_F(MessageRuntimeTest, RegisteredMessagesAreOneNumberPerNameWithoutCase) {
    const UINT first = RegisterWindowMessageW(L"RuntimeTestMessage");
    // Registered message numbers fall within 0xC000 to 0xFFFF.
    EXPECT_GE(first, 0xC000u);
    EXPECT_LE(first, 0xFFFFu);
    EXPECT_EQ(RegisterWindowMessageW(L"runtimetestmessage"), first);
    UINT fromOtherThread = 0;
    // The same name in any case, on any thread, gives the same number, so the table is shared by
    // the whole process.
    std::thread([&] { fromOtherThread = RegisterWindowMessageW(L"RUNTIMETESTMESSAGE"); }).join();
    EXPECT_EQ(fromOtherThread, first);
    const UINT second = RegisterWindowMessageW(L"RuntimeTestMessage2");
    EXPECT_GE(second, 0xC000u);
    EXPECT_NE(second, first);
    // An empty name is refused with 0.
    EXPECT_EQ(RegisterWindowMessageW(L""), 0u);
}

}  // namespace
