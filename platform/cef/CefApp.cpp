/*
 * Implements the CEF entry points this program calls (UTF-8 strings, command-line parsing,
 * initialization, the message loop, task posting, shutdown) over Win32 and standard threads. All
 * state sits in one static Process object, whose mutex guards the runner pointers against posts
 * from other threads. CefInitialize makes the calling thread the UI thread by giving it a
 * message-only window, and starts a separate IO thread. CefPostDelayedTask pushes into that
 * runner's TaskQueue and wakes it. UI tasks then run when the window handles a wake or timer
 * message, and IO tasks run in the IO thread's loop. The expected order on the UI thread is
 * CefExecuteProcess, CefInitialize, CefRunMessageLoop, CefShutdown.
 */
#include "platform/cef/CefApp.h"
#include "platform/cef/CefClosureTask.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/cef/Internal.h"
#include "platform/duilib/DisplayHost.h"
#include "platform/duilib/UIManager.h"
#include "platform/webview/WebView.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Tasks of one thread: ready ones in order, delayed ones by due time (in order of posting among equals).
class TaskQueue {
public:
    // Negative delays count as zero. std::multimap inserts an equal key after the existing ones,
    // so tasks with the same due time come out in posting order.
    void Push(CefRefPtr<CefTask> task, std::int64_t delayMs) {
        const Clock::time_point due =
            Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(0, delayMs));
        std::lock_guard<std::mutex> guard(m_lock);
        m_tasks.emplace(due, std::move(task));
    }
    // The first due task, or null; `next` gets the due time of the earliest waiting one.
    CefRefPtr<CefTask> PopDue(Clock::time_point* next) {
        std::lock_guard<std::mutex> guard(m_lock);
        // Time point max tells the caller that nothing waits, so it can sleep without a deadline.
        if (m_tasks.empty()) {
            *next = Clock::time_point::max();
            return nullptr;
        }
        auto first = m_tasks.begin();
        // The earliest task is not due yet; its time is reported so the caller can wait until
        // then. `next` is left unwritten when a task is returned, so callers keep popping until
        // null.
        if (first->first > Clock::now()) {
            *next = first->first;
            return nullptr;
        }
        CefRefPtr<CefTask> task = std::move(first->second);
        m_tasks.erase(first);
        return task;
    }
    void Clear() {
        // `dropped` is declared before the guard and so destroyed after it: the tasks are released
        // with m_lock free, and a task destructor that posts again does not lock it while it is
        // held.
        std::multimap<Clock::time_point, CefRefPtr<CefTask>> dropped;
        std::lock_guard<std::mutex> guard(m_lock);
        dropped.swap(m_tasks);
    }

private:
    std::mutex m_lock;
    std::multimap<Clock::time_point, CefRefPtr<CefTask>> m_tasks;
};

// A private message that makes the task window run due tasks; kDueTimer is the id of the timer
// used for delayed ones.
constexpr UINT kWakeMessage = WM_USER + 1;
constexpr UINT_PTR kDueTimer = 1;
const wchar_t kTaskWindowClass[] = L"VeskCefTaskWindow";

// The UI runner: a message-only window of the UI thread, so that any loop of that thread (the browser's,
// the toolkit's modal loops) runs its tasks.
struct UiRunner {
    HWND window = nullptr;
    DWORD thread = 0;
    TaskQueue queue;

    void Wake() {
        if (window) {
            PostMessageW(window, kWakeMessage, 0, 0);
        }
    }
    // Runs every due task, including ones due that were posted by the tasks themselves, then
    // re-arms the timer for the earliest waiting one. Example: a task due in 250 ms sets a 250 ms
    // timer. A time already past gives a negative wait, which is raised to 1 ms. With nothing
    // waiting, the timer is stopped.
    void RunDue() {
        Clock::time_point next;
        while (CefRefPtr<CefTask> task = queue.PopDue(&next)) {
            task->Execute();
        }
        if (next != Clock::time_point::max()) {
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
            SetTimer(window, kDueTimer, static_cast<UINT>(std::max<std::int64_t>(1, wait)), nullptr);
        } else {
            KillTimer(window, kDueTimer);
        }
    }
};

// The IO runner: a thread of its own.
struct IoRunner {
    std::thread thread;
    std::thread::id id;
    std::mutex lock;
    std::condition_variable wake;
    bool stopping = false;
    bool posted = false;  // a task came since the runner last looked
    TaskQueue queue;

    // The lock is held only around the wait, so tasks run unlocked and may post to this runner
    // without deadlocking. Once `stopping` is seen the loop ends, and tasks still queued are left
    // for CefShutdown to clear.
    void Run() {
        std::unique_lock<std::mutex> guard(lock);
        while (!stopping) {
            guard.unlock();
            Clock::time_point next;
            while (CefRefPtr<CefTask> task = queue.PopDue(&next)) {
                task->Execute();
            }
            guard.lock();
            // A post between the look above and this wait leaves `posted` set, so no task waits unseen.
            const auto ready = [this] { return stopping || posted; };
            if (next == Clock::time_point::max()) {
                wake.wait(guard, ready);
            } else {
                wake.wait_until(guard, next, ready);
            }
            // Reset after each wake so the next wait blocks again. Tasks posted meanwhile are
            // found by the PopDue pass that follows.
            posted = false;
        }
    }
    void Wake() {
        std::lock_guard<std::mutex> guard(lock);
        posted = true;
        wake.notify_one();
    }
};

struct Process {
    std::mutex lock;  // guards the pointers below against posts from other threads
    // Set by CefExecuteProcess before initialization and replaced by CefInitialize.
    // CefCommandLine::GetGlobalCommandLine reads it under the lock.
    CefRefPtr<CefCommandLine> commandLine;
    CefRefPtr<CefApp> application;
    std::unique_ptr<UiRunner> ui;
    std::unique_ptr<IoRunner> io;
    bool initialized = false;
    bool loopRunning = false;
    cef::internal::EngineSettings settings;
    std::shared_ptr<webview::WebContext> context;
    void (*closeAllBrowsers)() = nullptr;
};

Process& TheProcess() {
    // A function-local static, constructed on first use; C++11 makes that construction
    // thread-safe.
    static Process process;
    return process;
}

LRESULT CALLBACK TaskWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only the current UI runner's window runs tasks, so messages still reaching a window that is
    // no longer process.ui's do nothing.
    if (message == kWakeMessage || (message == WM_TIMER && wParam == kDueTimer)) {
        Process& process = TheProcess();
        if (process.ui && process.ui->window == window) {
            process.ui->RunDue();
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Switch names are stored lowered by this helper, and lookups lower the name they are given, which
// makes switch matching case-insensitive (per towlower's locale rules).
std::wstring Lower(std::wstring text) {
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

std::vector<std::wstring> ArgvWords(int argc, const char* const* argv) {
    std::vector<std::wstring> words;
    for (int i = 0; i < argc; ++i) {
        // Each argv entry is read as UTF-8; a null entry becomes an empty word.
        words.push_back(CefString(argv[i] ? argv[i] : "").ToWString());
    }
    return words;
}

CefRefPtr<CefCommandLine> CommandLineOf(const CefMainArgs& args) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    // Arguments built from an HINSTANCE alone carry no argv, so the process's own command line is
    // split instead.
    if (args.argv) {
        line->InitFromArgv(args.argc, args.argv);
    } else {
        line->InitFromString(GetCommandLineW());
    }
    return line;
}

}  // namespace

CefString::CefString(const std::string& utf8) {
    if (utf8.empty()) {
        return;
    }
    // Two passes: the first call returns the needed length, and the second converts. Without
    // MB_ERR_INVALID_CHARS, invalid bytes are replaced rather than failing; a failing call gives
    // size 0 and an empty string. Example: "é" is 2 bytes and yields 1 wchar_t.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    m_text.resize(static_cast<size_t>(std::max(size, 0)));
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), m_text.data(), size);
    }
}

std::string CefString::ToString() const {
    if (m_text.empty()) {
        return {};
    }
    // Same two-pass scheme as the constructor, in the other direction.
    const int size = WideCharToMultiByte(CP_UTF8, 0, m_text.data(), static_cast<int>(m_text.size()), nullptr,
                                         0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(std::max(size, 0)), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, m_text.data(), static_cast<int>(m_text.size()), utf8.data(), size,
                            nullptr, nullptr);
    }
    return utf8;
}

CefMainArgs::CefMainArgs(HINSTANCE instance) : instance(instance) {}

// ---- command line

CefRefPtr<CefCommandLine> CefCommandLine::CreateCommandLine() {
    return new CefCommandLine();
}

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
    Process& process = TheProcess();
    std::lock_guard<std::mutex> guard(process.lock);
    return process.commandLine;
}

void CefCommandLine::Take(const std::vector<std::wstring>& words) {
    // Word 0 is the program. After a bare "--" every word is an argument, even one starting with
    // "-". A lone "-" is an argument too. "-x" and "--x" are switches, split at the first "=".
    // Examples: "--lang=en-US" gives lang/en-US, and "-a=b=c" gives a/"b=c".
    Reset();
    bool switchesEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::wstring& word = words[i];
        if (i == 0) {
            m_program = word;
        } else if (!switchesEnded && word == L"--") {
            switchesEnded = true;
        } else if (!switchesEnded && word.size() > 1 && word[0] == L'-') {
            const std::wstring body = word.substr(word[1] == L'-' ? 2 : 1);
            const size_t equals = body.find(L'=');
            if (equals == std::wstring::npos) {
                AppendSwitch(body);
            } else {
                AppendSwitchWithValue(body.substr(0, equals), body.substr(equals + 1));
            }
        } else {
            m_arguments.push_back(word);
        }
    }
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
    Take(ArgvWords(argc, argv));
}

void CefCommandLine::InitFromString(const CefString& commandLine) {
    Take(winapi::SplitCommandLine(commandLine.ToWString()));
}

void CefCommandLine::Reset() {
    m_program.clear();
    m_switches.clear();
    m_arguments.clear();
}

CefRefPtr<CefCommandLine> CefCommandLine::Copy() {
    CefRefPtr<CefCommandLine> copy = CreateCommandLine();
    copy->m_program = m_program;
    copy->m_switches = m_switches;
    copy->m_arguments = m_arguments;
    return copy;
}

CefString CefCommandLine::GetProgram() {
    return m_program;
}
void CefCommandLine::SetProgram(const CefString& program) {
    m_program = program;
}
bool CefCommandLine::HasSwitches() {
    return !m_switches.empty();
}

bool CefCommandLine::HasSwitch(const CefString& name) {
    const std::wstring key = Lower(name.ToWString());
    return std::any_of(m_switches.begin(), m_switches.end(),
                       [&](const auto& entry) { return entry.first == key; });
}

CefString CefCommandLine::GetSwitchValue(const CefString& name) {
    const std::wstring key = Lower(name.ToWString());
    // The last of a repeated switch counts.
    for (auto entry = m_switches.rbegin(); entry != m_switches.rend(); ++entry) {
        if (entry->first == key) {
            return entry->second;
        }
    }
    return {};
}

void CefCommandLine::GetSwitches(SwitchMap& switches) {
    switches.clear();
    // Assigning into the map lets a repeated switch keep its last value, matching GetSwitchValue.
    for (const auto& [name, value] : m_switches) {
        switches[name] = value;
    }
}

void CefCommandLine::AppendSwitch(const CefString& name) {
    AppendSwitchWithValue(name, CefString());
}

void CefCommandLine::AppendSwitchWithValue(const CefString& name, const CefString& value) {
    std::wstring key = name.ToWString();
    // All leading dashes go, so "---x" ends up as "x". For a name made only of dashes,
    // find_first_not_of returns npos; std::min then caps it at the size, and the whole name is
    // erased.
    key.erase(0, std::min(key.find_first_not_of(L'-'), key.size()));
    m_switches.emplace_back(Lower(key), value);
}

bool CefCommandLine::HasArguments() {
    return !m_arguments.empty();
}
void CefCommandLine::GetArguments(ArgumentList& arguments) {
    arguments = m_arguments;
}
void CefCommandLine::AppendArgument(const CefString& argument) {
    m_arguments.push_back(argument);
}

// The output re-parses through Take to the same switches and arguments. Switches are written as
// "--name[=value]". Arguments follow a " --" so that ones starting with "-" stay arguments. An
// empty value is written without "=", which Take reads back as an empty value.
CefString CefCommandLine::GetCommandLineString() {
    std::wstring text = winapi::QuoteCommandLineArgument(m_program.ToWString());
    for (const auto& [name, value] : m_switches) {
        std::wstring word = L"--" + name.ToWString();
        if (!value.empty()) {
            word += L"=" + value.ToWString();
        }
        text += L" " + winapi::QuoteCommandLineArgument(word);
    }
    if (!m_arguments.empty()) {
        text += L" --";
        for (const CefString& argument : m_arguments) {
            text += L" " + winapi::QuoteCommandLineArgument(argument.ToWString());
        }
    }
    return text;
}

// ---- process

int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* /*sandboxInfo*/) {
    CefRefPtr<CefCommandLine> line = CommandLineOf(args);
    // A "type" switch gets 0 and touches no state; any other command line gets -1, CEF's sign to
    // go on as the main process.
    if (line->HasSwitch("type")) {
        return 0;
    }
    Process& process = TheProcess();
    std::lock_guard<std::mutex> guard(process.lock);
    // Records the line and application only before initialization, so GetGlobalCommandLine can see
    // them early; after CefInitialize they are left as they are.
    if (!process.initialized) {
        process.commandLine = line;
        process.application = application;
    }
    return -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* /*sandboxInfo*/) {
    Process& process = TheProcess();
    CefRefPtr<CefCommandLine> line = CommandLineOf(args);
    // Refuses a "type" command line, a second initialization, and the multi-threaded loop mode:
    // the UI runner is tied to the calling thread's window and message loop.
    if (line->HasSwitch("type") || process.initialized || settings.multi_threaded_message_loop) {
        return false;
    }
    // The application hooks run before anything is published, and their changes to `line` end up
    // in the global command line.
    if (application) {
        CefSchemeRegistrar registrar;
        application->OnRegisterCustomSchemes(&registrar);
        application->OnBeforeCommandLineProcessing(CefString(), line);
    }
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = TaskWindowProc;
    windowClass.lpszClassName = kTaskWindowClass;
    RegisterClassW(&windowClass);  // fails harmlessly when it is registered already
    auto ui = std::make_unique<UiRunner>();
    ui->thread = GetCurrentThreadId();
    // HWND_MESSAGE makes the window message-only. It belongs to the calling thread, which from
    // here on is the UI thread.
    ui->window =
        CreateWindowExW(0, kTaskWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Nothing has been published and the IO thread is not started yet, so returning here leaves
    // the process uninitialized.
    if (!ui->window) {
        return false;
    }
    auto io = std::make_unique<IoRunner>();
    IoRunner* rawIo = io.get();
    // The raw pointer stays valid after the unique_ptr moves into process.io, because the IoRunner
    // itself does not move; CefShutdown joins the thread before freeing it.
    io->thread = std::thread([rawIo] { rawIo->Run(); });
    // Kept for CefCurrentlyOn(TID_IO), which compares std::thread ids.
    io->id = io->thread.get_id();
    {
        std::lock_guard<std::mutex> guard(process.lock);
        process.commandLine = line;
        process.application = application;
        process.ui = std::move(ui);
        process.io = std::move(io);
        process.settings = {settings.user_agent.ToString(), settings.cache_path.ToString(),
                            settings.user_data_path.ToString(), settings.background_color};
        process.initialized = true;
    }
    // Runs after `initialized` is set, so these steps and OnContextInitialized can already post
    // tasks.
    cef::internal::AddAutomationCommands();
    if (application) {
        if (CefRefPtr<CefBrowserProcessHandler> handler = application->GetBrowserProcessHandler()) {
            handler->OnContextInitialized();
        }
    }
    return true;
}

void CefRunMessageLoop() {
    Process& process = TheProcess();
    if (!process.initialized || !CefCurrentlyOn(TID_UI)) {
        return;
    }
    process.loopRunning = true;
    MSG msg;
    // GetMessageW returns 0 on WM_QUIT and -1 on error, and both end the loop. The toolkit gets
    // each message first; anything it does not take, including the task window's wake and timer
    // messages, is dispatched normally.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!DuiLib::CPaintManagerUI::TranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    process.loopRunning = false;
}

namespace {
class QuitTask : public CefTask {
public:
    void Execute() override {
        // Checked when the task runs, so a quit posted while no loop runs leaves no WM_QUIT behind
        // to end a later loop at once.
        if (TheProcess().loopRunning) {
            PostQuitMessage(0);
        }
    }
    IMPLEMENT_REFCOUNTING(QuitTask);
};
}  // namespace

void CefQuitMessageLoop() {
    // Posting rather than quitting directly lets any thread call this, and tasks already due on
    // the UI queue run before the quit.
    CefPostTask(TID_UI, new QuitTask());
}

void CefShutdown() {
    Process& process = TheProcess();
    if (!process.initialized || !CefCurrentlyOn(TID_UI)) {
        return;
    }
    // Browsers are closed and cookie writes dropped while the runners still accept tasks.
    if (process.closeAllBrowsers) {
        process.closeAllBrowsers();
    }
    cef::internal::DropCookieWrites();
    std::unique_ptr<UiRunner> ui;
    std::unique_ptr<IoRunner> io;
    CefRefPtr<CefApp> application;
    {
        std::lock_guard<std::mutex> guard(process.lock);
        // From here on CefPostDelayedTask and CefCurrentlyOn see an uninitialized process, so no
        // new task reaches the detached runners.
        process.initialized = false;
        ui = std::move(process.ui);
        io = std::move(process.io);
        application = std::move(process.application);
    }
    {
        std::lock_guard<std::mutex> guard(io->lock);
        // Set under the runner's lock so its wait predicate sees it. Run then exits after its
        // current pass, and its remaining tasks are never executed.
        io->stopping = true;
        io->wake.notify_one();
    }
    io->thread.join();
    // Cleared only after the join, so no IO task is running while the queue's tasks are released.
    io->queue.Clear();
    // TaskWindowProc already ignores this window, since process.ui no longer points to its runner.
    DestroyWindow(ui->window);
    ui->queue.Clear();
    process.context.reset();
    cef::internal::ResetGlobalContext();
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, std::int64_t delayMs) {
    Process& process = TheProcess();
    if (!task) {
        return false;
    }
    // The post holds the process lock, so CefShutdown cannot detach a runner between the check and
    // the push. Every thread id other than TID_UI goes to the IO runner.
    std::lock_guard<std::mutex> guard(process.lock);
    if (!process.initialized) {
        return false;
    }
    if (threadId == TID_UI) {
        process.ui->queue.Push(std::move(task), delayMs);
        process.ui->Wake();
    } else {
        process.io->queue.Push(std::move(task), delayMs);
        process.io->Wake();
    }
    return true;
}

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
    return CefPostDelayedTask(threadId, task, 0);
}

bool CefCurrentlyOn(CefThreadId threadId) {
    Process& process = TheProcess();
    std::lock_guard<std::mutex> guard(process.lock);
    if (!process.initialized) {
        return false;
    }
    // The UI thread is compared by its Win32 thread id, and the IO thread by its std::thread id.
    return threadId == TID_UI ? process.ui->thread == GetCurrentThreadId()
                              : process.io->id == std::this_thread::get_id();
}

namespace {
class ClosureTask : public CefTask {
public:
    explicit ClosureTask(std::function<void()> work) : m_work(std::move(work)) {}
    void Execute() override { m_work(); }

private:
    std::function<void()> m_work;
    IMPLEMENT_REFCOUNTING(ClosureTask);
};
}  // namespace

CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> work) {
    return new ClosureTask(std::move(work));
}

namespace cef::internal {

bool PostUi(std::function<void()> work) {
    return CefPostTask(TID_UI, CefCreateClosureTask(std::move(work)));
}

bool OnUi(std::function<void()> work) {
    // On the UI thread the work runs at once, before this returns. Elsewhere it is queued, and the
    // result says only whether it was posted.
    if (CefCurrentlyOn(TID_UI)) {
        work();
        return true;
    }
    return PostUi(std::move(work));
}

bool Initialized() {
    return TheProcess().initialized;
}
const EngineSettings& Settings() {
    return TheProcess().settings;
}
void SetCloseAllBrowsers(void (*closeAll)()) {
    TheProcess().closeAllBrowsers = closeAll;
}

std::shared_ptr<webview::WebContext> EngineContext() {
    Process& process = TheProcess();
    if (!process.initialized || !CefCurrentlyOn(TID_UI)) {
        return nullptr;
    }
    // The context is made on the first call from a UI thread that is also the toolkit's display
    // thread, and kept until CefShutdown resets it. Until then, calls from other threads get null.
    if (!process.context && DuiLib::Display::IsDisplayThread()) {
        process.context = MakeStore(process.settings.dataFolder, process.settings.cacheFolder);
    }
    return process.context;
}

}  // namespace cef::internal
