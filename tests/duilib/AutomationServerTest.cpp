// The automation socket, driven from outside as a test or a person would: with the real vesk-ui program
// and with a raw socket client, against toolkit windows built from a small skin in a temporary folder.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/duilib/Automation.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/Tray.h"
#include "tests/support/TestFiles.h"

#ifndef VESK_UI
#error "VESK_UI must name the vesk-ui program"
#endif

// environ is passed to posix_spawn so that each vesk-ui run inherits this process's environment,
// including the VESK_AUTOMATION value set in SetUpTestSuite; the list test depends on that because
// it gives no --socket.
extern char** environ;

namespace {

using namespace DuiLib;
using Json = nlohmann::json;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// Bounds every wait in this file: Recorder::Await, each task posted by UiThread::Run and
// RawClient::ReadLine's default. A stuck server or window thread then fails the test after 30
// seconds instead of hanging the run.
constexpr auto kLimit = std::chrono::seconds(30);

// Written to skin/Probe/Probe.xml by SetUpTestSuite and loaded through GetSkinFile. The "secret"
// label is hidden, so the dump test expects it left out and the exit-code test expects a click on
// it to fail. The "account" edit is what settext and type write to.
const char kProbeSkin[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300" caption="0,0,0,30">
  <VerticalLayout name="root">
    <Label name="title" text="Sign in" />
    <Edit name="account" tooltip="Your account" />
    <HorizontalLayout>
      <Button name="okbtn" text="OK" />
      <Button name="closebtn" text="Close" />
    </HorizontalLayout>
    <Label name="secret" text="not shown" visible="false" />
  </VerticalLayout>
</Window>
)";

// --- What the windows were told -------------------------------------------------------------------------

struct Notification {
    // Class name of the window that got the notification (ProbeWindow's m_className), not its
    // caption.
    std::wstring window;
    // A toolkit notification type such as "click" or "textchanged", or one of the test's own
    // kinds: "modalresult", "hotkey" or "final".
    std::wstring type;
    // Name of the sending control, empty when there is no sender; for "modalresult" and "hotkey"
    // it holds a number written as text instead.
    std::wstring control;
};

// Notification log shared by threads: the window thread adds entries and the test thread waits on
// them. Entries stay until Clear, so Await also matches a notification that came before Await was
// called.
class Recorder {
public:
    // notify_all runs while the lock is still held, so a waiter that is checking its predicate
    // cannot miss this entry.
    void Add(Notification notification) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.push_back(std::move(notification));
        m_changed.notify_all();
    }
    // True once a notification of that window, type and control has come.
    bool Await(const std::wstring& window, const std::wstring& type, const std::wstring& control) {
        // The predicate is checked before the first sleep and again on each wake-up. The result is
        // false only when kLimit passes with no match. Every entry is scanned, so duplicates do no
        // harm.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kLimit, [&] {
            for (const Notification& seen : m_seen) {
                if (seen.window == window && seen.type == type && seen.control == control) {
                    return true;
                }
            }
            return false;
        });
    }
    // Called by SetUp and before each case that awaits, so a notification from an earlier test or
    // case cannot satisfy a later Await.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.clear();
    }

private:
    // m_lock guards m_seen; m_changed is signalled on every Add.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Notification> m_seen;
};

// A function-local static, so the recorder exists before the first window notifies. The window
// thread and the test thread share it.
Recorder& Seen() {
    static Recorder recorder;
    return recorder;
}

// A toolkit window of the probe skin that records its notifications; it deletes itself when it is gone.
// A click on "okbtn" of a window made with opensModal shows a modal probe window (class "ModalProbeWnd")
// and records its result as the notification "modalresult" with the result as control name; on other
// windows "okbtn" closes the window with IDOK.
class ProbeWindow : public WindowImplBase {
public:
    // className becomes both the window's class name and the window field of every notification it
    // records; opensModal chooses what a click on okbtn does.
    ProbeWindow(std::wstring className, bool opensModal)
        : m_className(std::move(className)), m_opensModal(opensModal) {}

    // An empty folder means the skin file is looked up under the resource path the fixture sets,
    // which gives <temp>/skin/Probe/Probe.xml.
    CDuiString GetSkinFolder() override { return L""; }
    CDuiString GetSkinFile() override { return L"Probe\\Probe.xml"; }
    // Points into m_className, which lives as long as this object. Automation finds windows by
    // this name; the dump test shows it matching in any case.
    LPCTSTR GetWindowClassName() const override { return m_className.c_str(); }

    // Every notification is recorded first. Only okbtn clicks get special handling; all other
    // notifications go on to the base class.
    void Notify(TNotifyUI& msg) override {
        // pSender may be null, and then the control name is empty.
        const std::wstring control = msg.pSender != nullptr ? msg.pSender->GetName().Str() : std::wstring();
        Seen().Add({m_className, msg.sType.Str(), control});
        if (m_opensModal && msg.sType == DUI_MSGTYPE_CLICK && control == L"okbtn") {
            auto* modal = new ProbeWindow(L"ModalProbeWnd", false);
            // This window becomes the owner, which the modal test expects as the "owner" of
            // ModalProbeWnd. If Create fails, OnFinalMessage never runs for the object, so it is
            // deleted here.
            if (modal->Create(m_hWnd, L"Question", WS_POPUP, 0) == nullptr) {
                delete modal;
                return;
            }
            // ShowModal runs a nested message loop on the UI thread and returns only when the
            // modal window closes, so this Notify call stays open until then. The modal test still
            // sees the click command end with exit code 0 before the modal window goes.
            const UINT result = modal->ShowModal();
            // The result is written in decimal. The modal window's okbtn closes it with IDOK, so
            // the modal test awaits std::to_wstring(IDOK).
            Seen().Add({m_className, L"modalresult", std::to_wstring(result)});
            return;
        }
        if (!m_opensModal && msg.sType == DUI_MSGTYPE_CLICK && control == L"okbtn") {
            // The return keeps the base class from also handling this click.
            Close(IDOK);
            return;
        }
        WindowImplBase::Notify(msg);
    }

    // WM_HOTKEY carries the id given to RegisterHotKey in wParam (1524 in the hot key test). The
    // message is still passed on to the base class.
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (message == WM_HOTKEY) {
            Seen().Add({m_className, L"hotkey", std::to_wstring(wParam)});
        }
        return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
    }

    // Runs after the window is destroyed. The base class goes first, then "final" is recorded
    // (CloseAndWaitUntilGone awaits it), then the object deletes itself. Nothing may use the
    // object after delete this.
    void OnFinalMessage(HWND window) override {
        WindowImplBase::OnFinalMessage(window);
        Seen().Add({m_className, L"final", L""});
        delete this;
    }

private:
    std::wstring m_className;
    bool m_opensModal;
};

// --- The windows' thread ---------------------------------------------------------------------------------

// A thread running a message loop, on which the test creates and destroys its windows.
class UiThread {
public:
    // The constructor blocks on the future until the thread has made its message queue and
    // reported its id. Run can post to it at once, and the local promise taken by reference is not
    // used after set_value.
    UiThread() {
        std::promise<DWORD> started;
        auto threadId = started.get_future();
        m_thread = std::thread([this, &started] { Loop(started); });
        m_threadId = threadId.get();
    }
    // PostQuitMessage runs on the thread itself, so WM_QUIT lands in that thread's queue and
    // GetMessageW returns 0; join then waits for Loop to return.
    ~UiThread() {
        Run([] { PostQuitMessage(0); });
        m_thread.join();
    }
    UiThread(const UiThread&) = delete;
    UiThread& operator=(const UiThread&) = delete;

    // Runs `task` on the thread and returns when it has run.
    void Run(const std::function<void()>& task) {
        // The packaged task lives in this stack frame. Loop calls it through the pointer posted in
        // lParam while Run waits on its future. done.get() rethrows an exception the task threw.
        std::packaged_task<void()> packaged(task);
        auto done = packaged.get_future();
        ASSERT_TRUE(PostThreadMessageW(m_threadId, kTaskMessage, 0, reinterpret_cast<LPARAM>(&packaged)));
        ASSERT_EQ(done.wait_for(kLimit), std::future_status::ready);
        done.get();
    }

    // A new probe window, shown; null when it could not be made.
    HWND OpenProbe(const std::wstring& className, const std::wstring& caption, bool opensModal = false) {
        HWND window = nullptr;
        Run([&] {
            auto* probe = new ProbeWindow(className, opensModal);
            window = probe->Create(nullptr, caption.c_str(), WS_POPUP, 0);
            if (window == nullptr) {
                // Create failed, so no final message will delete the probe. It is deleted here,
                // and the handle stays null.
                delete probe;
                return;
            }
            probe->ShowWindow(true);
        });
        return window;
    }

    // Runs on the UI thread because Win32 only lets a thread destroy its own windows. Each
    // ProbeWindow then deletes itself in OnFinalMessage.
    void DestroyAll() {
        Run([] {
            for (const Automation::WindowEntry& entry : Automation::ListWindows()) {
                DestroyWindow(entry.window);
            }
        });
    }

private:
    // A thread message in the WM_APP range. Loop treats it as a task only when hwnd is null, that
    // is, when it was posted to the thread and not to a window.
    static constexpr UINT kTaskMessage = WM_APP + 17;

    void Loop(std::promise<DWORD>& started) {
        MSG message{};
        // PM_NOREMOVE peeks without taking anything. The call makes the thread's message queue
        // exist before its id is published, so the first PostThreadMessageW has a queue to land
        // in.
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);
        started.set_value(GetCurrentThreadId());
        // GetMessageW returns 0 for WM_QUIT and -1 on error; requiring > 0 ends the loop in both
        // cases.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // Tasks run in place and are never translated or dispatched.
            if (message.hwnd == nullptr && message.message == kTaskMessage) {
                (*reinterpret_cast<std::packaged_task<void()>*>(message.lParam))();
                continue;
            }
            // The toolkit sees each message first. Win32 translation and dispatch happen only when
            // the toolkit's TranslateMessage returns false.
            if (!CPaintManagerUI::TranslateMessage(&message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
    }

    std::thread m_thread;
    // Set once by the constructor from the promise; every PostThreadMessageW in Run goes to this
    // thread.
    DWORD m_threadId = 0;
};

// --- Clients ------------------------------------------------------------------------------------------

struct UiResult {
    // Stays -1 when the program never started. Otherwise it holds the exit status, or 128 plus the
    // signal number.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs vesk-ui with the arguments and the test's environment; waits for it to end.
class UiProcess {
public:
    // argv[0] is the program path. The char pointers in argv point into `all`, and both stay alive
    // through posix_spawn. Standard output and error go to files in m_output, created with mode
    // 0600 and truncated; Finish reads them back.
    explicit UiProcess(const std::vector<std::string>& arguments) : m_output("/tmp/vesk-ui-run") {
        std::vector<std::string> all = {VESK_UI};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& argument : all) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, ErrPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // On failure m_pid becomes -1, so Finish reports "did not start" and the destructor does
        // nothing.
        if (posix_spawn(&m_pid, VESK_UI, &actions, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
    }
    // If Finish was never called, the destructor still waits for the child, so the test does not
    // go on while vesk-ui is running.
    ~UiProcess() {
        if (m_pid > 0) {
            Finish();
        }
    }

    UiResult Finish() {
        UiResult result;
        if (m_pid <= 0) {
            ADD_FAILURE() << "vesk-ui did not start";
            return result;
        }
        int status = 0;
        // waitpid is tried again when a signal interrupts it.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Reset before the output is read, so the destructor does not wait a second time.
        m_pid = -1;
        // A child killed by a signal maps to 128 plus the signal number; for example, SIGKILL (9)
        // gives 137.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = testsupport::ReadBytes(OutPath());
        result.err = testsupport::ReadBytes(ErrPath());
        return result;
    }

private:
    std::string OutPath() const { return m_output.Path() + "/out"; }
    std::string ErrPath() const { return m_output.Path() + "/err"; }

    TempFolder m_output;
    pid_t m_pid = -1;
};

// Spawns vesk-ui, waits for it, reads its output, and then destroys the temporary; by then m_pid
// is -1, so the destructor does nothing more.
UiResult RunUi(const std::vector<std::string>& arguments) {
    return UiProcess(arguments).Finish();
}

// A connection to the automation socket that sends lines and reads answers.
class RawClient {
public:
    // The path is cut to leave room for a final zero in the zeroed address. A failed connect is
    // only recorded: Connected reports it, and later sends and reads then fail. SOCK_CLOEXEC keeps
    // the socket out of vesk-ui processes spawned while it is open.
    explicit RawClient(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        m_socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_connected = connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { close(m_socket); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_connected; }

    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
    // error return instead of a SIGPIPE that would end the test process.
    bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t count = send(m_socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (count <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(count);
        }
        return true;
    }

    // The next line, or nothing when the connection ends (or no line comes within `limit`).
    std::optional<std::string> ReadLine(std::chrono::milliseconds limit = kLimit) {
        // A full line already in the buffer is returned before anything more is read. The deadline
        // covers the whole call, so a stream of partial chunks cannot stretch it. The returned
        // line does not include the '\n'.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::size_t end = m_buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd readable{m_socket, POLLIN, 0};
            // left is checked first, so poll never gets a negative time-out, which would mean
            // waiting forever. A poll result of 0 (time-out) or below 0 (error) gives nullopt.
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[65536];
            const ssize_t count = recv(m_socket, chunk, sizeof chunk, 0);
            // recv returns 0 when the server closes the connection; the tests that expect a closed
            // connection look for this.
            if (count <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(count));
        }
    }

    // Whether an answer is waiting to be read right now.
    bool AnswerWaiting() {
        pollfd readable{m_socket, POLLIN, 0};
        // A zero time-out makes this poll return at once. Bytes already buffered also count as a
        // waiting answer.
        return !m_buffer.empty() || poll(&readable, 1, 0) > 0;
    }

    // The answer to one request line, parsed; a null JSON when none came.
    Json Ask(const std::string& request) {
        // Reads exactly one line per request, so requests sent together need Send and ReadLine
        // called directly, as the malformed-request test does.
        if (!Send(request + "\n")) {
            return Json();
        }
        const auto line = ReadLine();
        // Parsing with a null callback and exceptions off gives a discarded value for bad JSON
        // instead of throwing. Both that value and the null returned on failure fail the tests'
        // is_object checks.
        return line ? Json::parse(*line, nullptr, false) : Json();
    }

private:
    int m_socket = -1;
    bool m_connected = false;
    std::string m_buffer;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n', and a final newline does not add an empty last line.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A dump line without its rectangle ("  at l,t,r,b"), which the toolkit's layout decides.
std::string WithoutRect(const std::string& line) {
    // Anchored at the end and allowing negative coordinates; for example, "    Label title \"Sign
    // in\"  at 0,0,400,20" becomes "    Label title \"Sign in\"".
    return std::regex_replace(line, std::regex("  at -?[0-9]+,-?[0-9]+,-?[0-9]+,-?[0-9]+$"), "");
}

std::string HandleText(HWND window) {
    std::ostringstream text;
    // Lower-case hex with a 0x prefix; for example, a handle of value 0x1A2B gives "0x1a2b". The
    // tests expect vesk-ui and the server to print handles the same way.
    text << "0x" << std::hex << reinterpret_cast<std::uintptr_t>(window);
    return text.str();
}

// --- The fixture: one skin, one windows' thread and the process's server for the whole program ---------

class AutomationServerTest : public ::testing::Test {
protected:
    // The order matters: the skin is written and the resource path set before any window exists,
    // and VESK_AUTOMATION is set before the first window and before any vesk-ui run. The objects
    // are heap pointers so they outlive every test and are torn down in a chosen order.
    static void SetUpTestSuite() {
        s_folder = new TempFolder("/tmp/vesk-automation");
        WriteBytes(s_folder->Path() + "/skin/Probe/Probe.xml", kProbeSkin);
        // The path is converted to a wide string; the trailing slash ends the folder name so the
        // skin file can follow it.
        CPaintManagerUI::SetResourcePath(
            std::filesystem::path(s_folder->Path() + "/skin/").wstring().c_str());
        s_socket = s_folder->Path() + "/ui.sock";
        setenv("VESK_AUTOMATION", s_socket.c_str(), 1);
        s_ui = new UiThread();
    }

    // Windows are destroyed while their thread still runs. Then the thread stops, the server
    // stops, the variable goes, and last the folder holding the socket is removed.
    static void TearDownTestSuite() {
        s_ui->DestroyAll();
        delete s_ui;
        Automation::StopServer();
        unsetenv("VESK_AUTOMATION");
        delete s_folder;
    }

    // Each test starts with an empty log and exactly one window, class "ProbeWnd" with a caption
    // holding non-ASCII letters; the list and count checks rely on that single window.
    void SetUp() override {
        Seen().Clear();
        m_probe = s_ui->OpenProbe(L"ProbeWnd", L"Probe \u00e9t\u00e9");
        ASSERT_NE(m_probe, nullptr);
        // The first toolkit window started the server.
        ASSERT_TRUE(Automation::StartServerFromEnvironment());
    }

    // Removes every window, including any a test opened itself, so the next SetUp again finds only
    // its own probe.
    void TearDown() override { s_ui->DestroyAll(); }

    // Shared by all tests of the suite; set in SetUpTestSuite and cleared in TearDownTestSuite.
    static TempFolder* s_folder;
    static std::string s_socket;
    static UiThread* s_ui;
    HWND m_probe = nullptr;
};

TempFolder* AutomationServerTest::s_folder = nullptr;
std::string AutomationServerTest::s_socket;
UiThread* AutomationServerTest::s_ui = nullptr;

TEST_F(AutomationServerTest, SocketIsPrivateToTheUser) {
    struct stat info {};
    // lstat reports a symbolic link at the path as itself instead of following it. The permission
    // bits must then be exactly 0600, read and write for the owner only.
    ASSERT_EQ(lstat(s_socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AutomationServerTest, ListShowsTheWindowsThroughTheEnvironmentsSocket) {
    // No --socket: vesk-ui takes $VESK_AUTOMATION, as the program did.
    const UiResult human = RunUi({"list"});
    ASSERT_EQ(human.exitCode, 0) << human.err;
    // A text list line is the handle, two spaces, the class, two spaces, the caption in quotes as
    // UTF-8, two spaces, then state words.
    EXPECT_NE(human.out.find(HandleText(m_probe) + "  ProbeWnd  \"Probe \xc3\xa9t\xc3\xa9\"  visible"),
              std::string::npos)
        << human.out;

    // --json prints one JSON object; with only the fixture's probe open, exactly one window is
    // listed.
    const UiResult json = RunUi({"--json", "list"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const Json answer = Json::parse(json.out);
    ASSERT_TRUE(answer["ok"].get<bool>());
    ASSERT_EQ(answer["windows"].size(), 1u);
    const Json& window = answer["windows"][0];
    EXPECT_EQ(window["handle"], HandleText(m_probe));
    EXPECT_EQ(window["class"], "ProbeWnd");
    EXPECT_EQ(window["caption"], "Probe \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(window["visible"], true);
    EXPECT_EQ(window["modal"], false);
    EXPECT_EQ(window["enabled"], true);
    EXPECT_TRUE(window["owner"].is_null());
    EXPECT_EQ(window["rect"].size(), 4u);
    EXPECT_EQ(window["topmost"], false);
    EXPECT_EQ(window["minimized"], false);
    EXPECT_EQ(window["maximized"], false);

    // A window kept above the others says so.
    ASSERT_TRUE(SetWindowPos(m_probe, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    const UiResult topmost = RunUi({"list"});
    // Topmost is undone before the check, so a failed expectation cannot leave the window topmost
    // for later tests.
    SetWindowPos(m_probe, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    EXPECT_NE(topmost.out.find("\"Probe \xc3\xa9t\xc3\xa9\"  visible topmost  at "), std::string::npos)
        << topmost.out;

    // So do a minimised and a maximised window.
    struct Case {
        int show;
        const char* word;
        const char* member;
    };
    for (const Case& c :
         {Case{SW_MINIMIZE, "minimized", "minimized"}, Case{SW_MAXIMIZE, "maximized", "maximized"}}) {
        SCOPED_TRACE(c.word);
        // Each state is set on the window's own thread, listed in both forms, and undone before
        // checking, so the next case and later tests start from a normal window.
        s_ui->Run([this, c] { ShowWindow(m_probe, c.show); });
        const UiResult shown = RunUi({"list"});
        const UiResult shownJson = RunUi({"--json", "list"});
        s_ui->Run([this] { ShowWindow(m_probe, SW_RESTORE); });
        // The state word follows "visible" after one space and comes before the rectangle's "  at
        // ".
        EXPECT_NE(shown.out.find(std::string("  visible ") + c.word + "  at "), std::string::npos)
            << shown.out;
        const Json listed = Json::parse(shownJson.out, nullptr, false);
        ASSERT_TRUE(listed.is_object()) << shownJson.out;
        EXPECT_EQ(listed["windows"][0][c.member], true) << shownJson.out;
    }
}

TEST_F(AutomationServerTest, DumpReadsAsThePersonSeesTheWindow) {
    // The hidden "secret" label is absent. Rectangles are removed from every line below the header
    // because the toolkit's layout decides them.
    const std::vector<std::string> expected = {
        "  VerticalLayout root", "    Label title \"Sign in\"", "    Edit account tooltip=\"Your account\"",
        "    HorizontalLayout",  "      Button okbtn \"OK\"",   "      Button closebtn \"Close\"",
    };
    // The window named by handle, class name (any case) or caption.
    for (const std::string& name :
         {HandleText(m_probe), std::string("probewnd"), std::string("Probe \xc3\xa9t\xc3\xa9")}) {
        SCOPED_TRACE(name);
        // The socket is given with --socket here, while the list test uses $VESK_AUTOMATION.
        const UiResult result = RunUi({"--socket", s_socket, "dump", name});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> lines = Lines(result.out);
        // Asserted before lines[0] is read, so empty output fails without indexing an empty
        // vector.
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], HandleText(m_probe) + "  ProbeWnd  \"Probe \xc3\xa9t\xc3\xa9\"");
        lines.erase(lines.begin());
        for (std::string& line : lines) {
            line = WithoutRect(line);
        }
        EXPECT_EQ(lines, expected) << result.out;
    }
}

TEST_F(AutomationServerTest, ClickReachesTheWindowsNotify) {
    // A successful click prints nothing. Await is needed because Notify runs on the UI thread, not
    // in this one.
    const UiResult result = RunUi({"--socket", s_socket, "click", "ProbeWnd", "okbtn"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.empty()) << result.out;
    EXPECT_TRUE(Seen().Await(L"ProbeWnd", L"click", L"okbtn"));
}

TEST_F(AutomationServerTest, SetTextAndTypeCarryWideTexts) {
    // In this order: set text replaces the edit's text, typing adds at its end.
    struct Case {
        const char* command;
        std::string text;
        std::string shown;
    };
    // The literal is split because "\x9f" directly followed by "e" would read as the single escape
    // "\x9fe". The text holds two-, three- and four-byte UTF-8 sequences; as a UTF-16 wide string
    // the four-byte one takes a surrogate pair.
    const std::string greeting =
        "Gr\xc3\xbc\xc3\x9f"
        "e \xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x8e\xae";
    // The cases share the edit and run in order: the second expects the first one's text plus the
    // typed text, so they must not be reordered.
    const std::vector<Case> cases = {
        {"settext", greeting, greeting},
        {"type", " typed \xe4\xb8\x96", greeting + " typed \xe4\xb8\x96"},
        {"settext", "plain", "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.text);
        // Cleared per case, so Await sees this case's textchanged and not one left over from an
        // earlier case.
        Seen().Clear();
        const UiResult result = RunUi({"--socket", s_socket, c.command, "ProbeWnd", "account", c.text});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(Seen().Await(L"ProbeWnd", L"textchanged", L"account"));

        RawClient client(s_socket);
        // The edit's text is read back through the server's JSON dump, whose "controls" array
        // gives each control's name and text.
        const Json dump = client.Ask(R"({"command":"dump","window":"ProbeWnd"})");
        ASSERT_TRUE(dump.is_object()) << dump;
        std::string shown;
        for (const Json& control : dump["controls"]) {
            if (control["name"] == "account") {
                shown = control["text"].get<std::string>();
            }
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST_F(AutomationServerTest, WaitAnswersWhenTheWindowShows) {
    RawClient waiter(s_socket);
    ASSERT_TRUE(waiter.Connected());
    // The 60000 ms time-out is far longer than the test runs, so an answer can only come from the
    // window appearing.
    ASSERT_TRUE(waiter.Send(R"({"command":"wait","window":"LateWnd","timeout":60000})"
                            "\n"));
    // Another connection is served while the wait goes on; its answer comes after the request was read.
    RawClient other(s_socket);
    EXPECT_EQ(other.Ask(R"({"command":"pid"})")["pid"], getpid());
    EXPECT_FALSE(waiter.AnswerWaiting());

    // LateWnd is opened on the UI thread; the waiter's answer must name exactly its handle.
    const HWND late = s_ui->OpenProbe(L"LateWnd", L"Late");
    ASSERT_NE(late, nullptr);
    const auto line = waiter.ReadLine();
    ASSERT_TRUE(line.has_value());
    const Json answer = Json::parse(*line);
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(answer["window"], HandleText(late));
}

TEST_F(AutomationServerTest, CloseAndWaitUntilGone) {
    // Without --gone, the wait answers at once because the window exists, and prints its handle on
    // a line of its own.
    const UiResult waiting = RunUi({"--socket", s_socket, "wait", "ProbeWnd"});
    ASSERT_EQ(waiting.exitCode, 0) << waiting.err;
    EXPECT_EQ(waiting.out, HandleText(m_probe) + "\n");

    const UiResult closing = RunUi({"--socket", s_socket, "close", "ProbeWnd"});
    ASSERT_EQ(closing.exitCode, 0) << closing.err;
    // The wait for --gone makes sure the window is gone; the "final" notification then shows
    // OnFinalMessage ran and the object deleted itself.
    const UiResult gone = RunUi({"--socket", s_socket, "wait", "ProbeWnd", "--gone", "--timeout", "60000"});
    EXPECT_EQ(gone.exitCode, 0) << gone.err;
    EXPECT_TRUE(Seen().Await(L"ProbeWnd", L"final", L""));
}

TEST_F(AutomationServerTest, WaitTimesOutNoEarlierThanAsked) {
    // The time covers the whole process, start-up included, so it can only run long; the test
    // checks just the lower bound of 300 ms.
    const auto start = std::chrono::steady_clock::now();
    const UiResult result = RunUi({"--socket", s_socket, "wait", "NeverWnd", "--timeout", "300"});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("timed out"), std::string::npos) << result.err;
}

TEST_F(AutomationServerTest, DrivesAModalWindowAndItsOwner) {
    // The fixture's probe is removed first so the list holds just the owner and its modal window;
    // m_probe is not used again in this test.
    s_ui->DestroyAll();
    const HWND owner = s_ui->OpenProbe(L"OwnerWnd", L"Owner", true);
    ASSERT_NE(owner, nullptr);
    // The click opens a modal window; the answer comes once its loop runs.
    ASSERT_EQ(RunUi({"--socket", s_socket, "click", "OwnerWnd", "okbtn"}).exitCode, 0);
    // The modal window shows on the UI thread some time after the click, so the test waits for its
    // class.
    ASSERT_EQ(RunUi({"--socket", s_socket, "wait", "ModalProbeWnd", "--timeout", "60000"}).exitCode, 0);

    RawClient client(s_socket);
    const Json list = client.Ask(R"({"command":"list"})");
    // Listed in order: the owner first and disabled while the modal loop runs, then the modal
    // window, which names the owner's handle.
    ASSERT_EQ(list["windows"].size(), 2u) << list;
    EXPECT_EQ(list["windows"][0]["enabled"], false);
    EXPECT_EQ(list["windows"][1]["class"], "ModalProbeWnd");
    EXPECT_EQ(list["windows"][1]["modal"], true);
    EXPECT_EQ(list["windows"][1]["owner"], HandleText(owner));

    // The owner is disabled, so it cannot be clicked; the modal window's OK ends the modal loop.
    EXPECT_EQ(RunUi({"--socket", s_socket, "click", "OwnerWnd", "okbtn"}).exitCode, 1);
    const UiResult ok = RunUi({"--socket", s_socket, "click", "ModalProbeWnd", "okbtn"});
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    // The result is recorded only after ShowModal returns, so it shows the nested loop ended with
    // IDOK.
    EXPECT_TRUE(Seen().Await(L"OwnerWnd", L"modalresult", std::to_wstring(IDOK)));
}

TEST_F(AutomationServerTest, PidAndTrayDescribeTheProcess) {
    const UiResult pid = RunUi({"--socket", s_socket, "pid"});
    ASSERT_EQ(pid.exitCode, 0) << pid.err;
    // The pid is the test process's own, because the server runs inside it; it is not vesk-ui's
    // pid.
    EXPECT_EQ(pid.out, std::to_string(getpid()) + "\n");

    // The icon is registered on the probe with id 7 and callback message WM_USER + 5. It is
    // removed as soon as the tray query has run, before any check can fail.
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = m_probe;
    icon.uID = 7;
    icon.uFlags = NIF_MESSAGE | NIF_TIP;
    icon.uCallbackMessage = WM_USER + 5;
    std::wcscpy(icon.szTip, L"Vesk \u4e16");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &icon));
    const UiResult tray = RunUi({"--socket", s_socket, "--json", "tray"});
    Shell_NotifyIconW(NIM_DELETE, &icon);
    ASSERT_EQ(tray.exitCode, 0) << tray.err;
    const Json answer = Json::parse(tray.out);
    ASSERT_EQ(answer["icons"].size(), 1u) << tray.out;
    EXPECT_EQ(answer["icons"][0]["window"], HandleText(m_probe));
    EXPECT_EQ(answer["icons"][0]["id"], 7);
    EXPECT_EQ(answer["icons"][0]["message"], WM_USER + 5);
    // The wide tip comes back in the JSON as UTF-8.
    EXPECT_EQ(answer["icons"][0]["tip"], "Vesk \xe4\xb8\x96");
}

TEST_F(AutomationServerTest, HotKeyReachesTheWindowThatRegisteredIt) {
    HWND probe = m_probe;
    // Registered on the UI thread, since a hot key belongs to the thread of the window that
    // registers it; the ASSERT inside the lambda returns from the lambda only.
    s_ui->Run([probe] { ASSERT_TRUE(RegisterHotKey(probe, 1524, MOD_CONTROL | MOD_ALT, 'A')); });
    const UiResult pressed = RunUi({"--socket", s_socket, "hotkey", "Ctrl+Alt+A"});
    EXPECT_EQ(pressed.exitCode, 0) << pressed.err;
    EXPECT_TRUE(Seen().Await(L"ProbeWnd", L"hotkey", L"1524"));
    // Each key differs from the registered Ctrl+Alt+A: a modifier missing, another key, the key
    // before its modifier, an unknown modifier. Each must exit with 1 and "no hot key". Only
    // EXPECTs are used, so the hot key is always unregistered.
    for (const char* key : {"Ctrl+A", "Alt+Ctrl+Q", "A+Ctrl", "Hyper+A"}) {
        SCOPED_TRACE(key);
        const UiResult other = RunUi({"--socket", s_socket, "hotkey", key});
        EXPECT_EQ(other.exitCode, 1);
        EXPECT_NE(other.err.find("no hot key"), std::string::npos) << other.err;
    }
    s_ui->Run([probe] { UnregisterHotKey(probe, 1524); });
}

TEST_F(AutomationServerTest, ExitCodesTellWhatWentWrong) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* message;
    };
    const std::string missing = s_folder->Path() + "/nobody.sock";
    // The codes follow one pattern: 1 when the server got the request and refused it, 2 for a bad
    // command line that never reaches the server, 3 when the socket cannot be reached. `missing`
    // names a path in the folder where nothing was ever bound.
    const std::vector<Case> cases = {
        {{"--socket", s_socket, "dump", "NoSuchWnd"}, 1, "no window NoSuchWnd"},
        {{"--socket", s_socket, "click", "ProbeWnd", "nosuchbutton"}, 1, "cannot click nosuchbutton"},
        {{"--socket", s_socket, "click", "ProbeWnd", "secret"}, 1, "cannot click secret"},
        {{"--socket", s_socket, "select", "ProbeWnd", "root", "x"}, 2, "not an index"},
        {{"--socket", s_socket, "hover", "ProbeWnd", "okbtn", "maybe"}, 2, "on or off"},
        {{"--socket", s_socket, "settext", "ProbeWnd", "account"}, 2, "missing text"},
        {{"--socket", s_socket, "list", "extra"}, 2, "unexpected argument"},
        {{"--socket", s_socket, "frobnicate"}, 2, "unknown command"},
        {{"--socket"}, 2, "missing path"},
        {{"--socket", s_socket, "wait", "ProbeWnd", "--timeout", "-5"}, 2, "not a time-out"},
        {{"--socket", missing, "list"}, 3, "cannot reach"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const UiResult result = RunUi(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
}

TEST_F(AutomationServerTest, MalformedRequestsAreAnsweredAndTheConnectionGoesOn) {
    struct Case {
        std::string line;
        const char* error;
    };
    // An empty line, a cut-off object, an array and text that is not valid UTF-8 (0xFF never
    // occurs in UTF-8) are all malformed; errors in a field quote its name.
    const std::vector<Case> cases = {
        {"not json", "malformed request"},
        {"", "malformed request"},
        {"[1,2]", "malformed request"},
        {"{\"command\":\"list\"", "malformed request"},
        {"{\"window\":\"ProbeWnd\"}", "\"command\""},
        {"{\"command\":7}", "\"command\""},
        {"{\"command\":\"explode\"}", "unknown command explode"},
        {"{\"command\":\"dump\"}", "\"window\""},
        {"{\"command\":\"click\",\"window\":\"ProbeWnd\",\"control\":5}", "\"control\""},
        {"{\"command\":\"select\",\"window\":\"ProbeWnd\",\"control\":\"root\",\"index\":-1}", "\"index\""},
        {"{\"command\":\"hover\",\"window\":\"ProbeWnd\",\"control\":\"okbtn\",\"enter\":\"yes\"}",
         "\"enter\""},
        {"{\"command\":\"wait\",\"window\":\"ProbeWnd\",\"timeout\":1e12}", "\"timeout\""},
        {"{\"command\":\"settext\",\"window\":\"ProbeWnd\",\"control\":\"account\",\"text\":\"\xff\xfe\"}",
         "malformed request"},
    };
    // All cases share one connection, so each answer also shows the connection outlived the error
    // before it.
    RawClient client(s_socket);
    ASSERT_TRUE(client.Connected());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Json answer = client.Ask(c.line);
        ASSERT_TRUE(answer.is_object());
        EXPECT_EQ(answer["ok"], false);
        EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos) << answer;
    }
    // Requests sent together are answered in order; "\r\n" ends a line too.
    ASSERT_TRUE(client.Send("{\"command\":\"pid\"}\r\n{\"command\":\"list\"}\n"));
    const auto first = client.ReadLine();
    const auto second = client.ReadLine();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(Json::parse(*first)["pid"], getpid());
    // The second request lists the fixture's single probe.
    EXPECT_EQ(Json::parse(*second)["windows"].size(), 1u);
}

TEST_F(AutomationServerTest, ALibraryAboveAddsCommandsButCannotReplaceTheToolkits) {
    std::vector<std::string> requests;
    const Automation::CommandHandler echo = [&](const std::string& request, std::string* answer,
                                                std::string* error) {
        requests.push_back(request);
        const Json given = Json::parse(request);
        if (given.contains("fail")) {
            *error = "asked to fail";
            return false;
        }
        // "ok" is the server's to give.
        *answer = Json{{"echo", given.value("text", "")}, {"ok", false}}.dump();
        return true;
    };
    // Adding is refused for a built-in command name and for a null handler.
    EXPECT_FALSE(Automation::AddCommand("list", echo));
    EXPECT_FALSE(Automation::AddCommand("echo", nullptr));
    ASSERT_TRUE(Automation::AddCommand("echo", echo));
    RawClient client(s_socket);
    ASSERT_TRUE(client.Connected());
    const Json answered = client.Ask(R"({"command":"echo","text":"hello"})");
    // The server's own "ok":true replaces the handler's "ok":false; nlohmann compares objects
    // without regard to key order.
    EXPECT_EQ(answered, (Json{{"ok", true}, {"echo", "hello"}}));
    const Json failed = client.Ask(R"({"command":"echo","fail":1})");
    EXPECT_EQ(failed, (Json{{"ok", false}, {"error", "asked to fail"}}));
    EXPECT_EQ(client.Ask(R"({"command":"list"})")["windows"].size(), 1u);
    // Only the two echo requests reached the handler; the list request stayed with the toolkit.
    EXPECT_EQ(requests.size(), 2u);
    Automation::RemoveCommand("echo");
    // After RemoveCommand the name is unknown again.
    EXPECT_NE(client.Ask(R"({"command":"echo"})")["error"].get<std::string>().find("unknown command"),
              std::string::npos);
}

TEST_F(AutomationServerTest, OverlongRequestIsRefusedAndTheServerGoesOn) {
    RawClient client(s_socket);
    ASSERT_TRUE(client.Connected());
    // A request of exactly the limit is still served.
    const std::string prefix = R"({"command":"settext","window":"ProbeWnd","control":"account","text":")";
    // Padding is the limit minus the prefix and the two closing bytes; for example, a limit of 100
    // with a 70-byte prefix gives 28 'a's. The "\n" added by Ask is not counted.
    std::string longest = prefix + std::string(Automation::kLongestRequest - prefix.size() - 2, 'a') + "\"}";
    ASSERT_EQ(longest.size(), Automation::kLongestRequest);
    EXPECT_EQ(client.Ask(longest)["ok"], true);

    // One byte more, sent without an end of line: the server answers once it has read past the limit.
    client.Send(std::string(Automation::kLongestRequest + 1, 'x'));
    const auto answer = client.ReadLine();
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find("longer than"), std::string::npos) << *answer;
    EXPECT_FALSE(client.ReadLine().has_value());  // and closes the connection

    RawClient next(s_socket);
    // A new connection is still served after the refused one.
    EXPECT_EQ(next.Ask(R"({"command":"pid"})")["pid"], getpid());
}

TEST_F(AutomationServerTest, LivePathIsNotTakenOver) {
    Automation::AutomationServer second;
    // A second server at the path of the running one must fail; the pid answer that follows comes
    // from the first server, which keeps serving.
    EXPECT_FALSE(second.Start(s_socket));
    EXPECT_FALSE(second.IsRunning());
    RawClient client(s_socket);
    EXPECT_EQ(client.Ask(R"({"command":"pid"})")["pid"], getpid());
}

TEST_F(AutomationServerTest, StopRemovesTheSocketAndTheServerStartsAgain) {
    // Stopping removes the socket file, so vesk-ui then exits with 3. Starting again from the
    // environment binds the same path, as each later SetUp also does.
    Automation::StopServer();
    EXPECT_FALSE(std::filesystem::exists(s_socket));
    EXPECT_EQ(RunUi({"--socket", s_socket, "pid"}).exitCode, 3);
    ASSERT_TRUE(Automation::StartServerFromEnvironment());
    EXPECT_EQ(RunUi({"--socket", s_socket, "pid"}).exitCode, 0);
}

// --- Servers on paths of their own ----------------------------------------------------------------------

TEST(AutomationServerPathTest, StaleSocketIsReplacedAndRemovedAtStop) {
    // Each test here uses its own folder and server, apart from the fixture's.
    TempFolder folder("/tmp/vesk-automation-path");
    const std::string path = folder.Path() + "/stale.sock";
    {
        // A socket file whose process is gone: bound, never listening, closed.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        // The socket is bound and closed without listen, so its file stays while a connect to it
        // is refused; Start has to replace it.
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(stale);
    }
    Automation::AutomationServer server;
    ASSERT_TRUE(server.Start(path));
    RawClient client(path);
    EXPECT_EQ(client.Ask(R"({"command":"pid"})")["pid"], getpid());
    // Stopping removes the file and closes open connections, so the client's next read sees the
    // end.
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(client.ReadLine().has_value());  // its connections are closed
}

TEST(AutomationServerPathTest, UnusablePathsAreRefused) {
    TempFolder folder("/tmp/vesk-automation-path");
    const std::string file = folder.Path() + "/notes.txt";
    WriteBytes(file, "keep me");
    struct Case {
        std::string path;
    };
    // The cases are an existing regular file, which must survive unchanged, an empty path, a name
    // longer than sun_path holds, and a path in a folder that does not exist.
    for (const Case& c : {Case{file}, Case{""}, Case{folder.Path() + "/" + std::string(120, 'n')},
                          Case{folder.Path() + "/missing/ui.sock"}}) {
        SCOPED_TRACE(c.path);
        // A new server for each case, so one failure cannot carry into the next.
        Automation::AutomationServer server;
        EXPECT_FALSE(server.Start(c.path));
    }
    EXPECT_EQ(testsupport::ReadBytes(file), "keep me");
}

TEST(AutomationServerPathTest, PeerOfAnotherUserIsRefused) {
    // Only root can switch to another user and group id.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    TempFolder folder("/tmp/vesk-automation-user");
    const std::string path = folder.Path() + "/ui.sock";
    Automation::AutomationServer server;
    ASSERT_TRUE(server.Start(path));
    // Open the way on purpose, so that only the server's own check stands between the user and it.
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);

    // The pipe carries the raw answer from child to parent. The child exits with 10, 11 or 13 when
    // setuid, connect or write fails and with 0 otherwise; the parent requires 0.
    int answerPipe[2];
    ASSERT_EQ(pipe(answerPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls here: the test process has threads.
        close(answerPipe[0]);
        // The group is set first, since after giving up root the process could no longer change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(10);
        }
        const int peer = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copied into a zeroed address, so the name keeps its final zero while the path is shorter
        // than sun_path.
        std::memcpy(address.sun_path, path.c_str(), path.size());
        if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(11);
        }
        const char request[] = "{\"command\":\"pid\"}\n";
        // The server may have answered and closed before the request is written: that is no failure.
        (void)send(peer, request, sizeof request - 1, MSG_NOSIGNAL);
        char answer[512];
        ssize_t total = 0;
        // Reads until the server closes the connection or the 512-byte buffer is full.
        for (ssize_t count; (count = read(peer, answer + total, sizeof answer - total)) > 0;) {
            total += count;
        }
        if (write(answerPipe[1], answer, static_cast<std::size_t>(total)) < 0) {
            _exit(13);
        }
        _exit(0);
    }
    // The parent closes its write end, so its read returns 0 once the child has exited.
    close(answerPipe[1]);
    std::string answer;
    char chunk[512];
    for (ssize_t count; (count = read(answerPipe[0], chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(count));
    }
    close(answerPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const Json parsed = Json::parse(answer, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << answer;
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_NE(parsed["error"].get<std::string>().find("another user"), std::string::npos);
    // No pid field may appear anywhere in the raw answer.
    EXPECT_EQ(answer.find("pid\":"), std::string::npos);
}

}  // namespace
