// The browser process without a desktop: its command line, start and end, loop and task runners work; only
// browsers cannot be made.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefCookie.h"

namespace {

// Records each application callback as a line in calls, in arrival order, so one vector comparison
// checks both the order of the callbacks and what each one saw.
class CountingApp : public CefApp, public CefBrowserProcessHandler {
public:
    // Filled only by the two overrides below; a new CountingApp is made in each SetUp, so each
    // test starts with it empty.
    std::vector<std::string> calls;
    // The expected line "command line ''" depends on type being empty, which is what the browser
    // process passes here.
    void OnBeforeCommandLineProcessing(const CefString& type, CefRefPtr<CefCommandLine> line) override {
        calls.push_back("command line '" + type.ToString() + "'");
        // The added switch later shows up in the global command line, which proves the
        // application's edits are kept.
        line->AppendSwitch("added-by-app");
    }
    // Returning this makes the one object both the application and its browser-process handler, so
    // both kinds of callback land in the same calls vector.
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }
    void OnContextInitialized() override {
        // Whether the callback is on the UI thread goes into the string, so a context initialised
        // on another thread makes the whole vector comparison fail.
        calls.push_back(std::string("context initialized on ui ") + (CefCurrentlyOn(TID_UI) ? "yes" : "no"));
    }
    IMPLEMENT_REFCOUNTING(CountingApp);
};

// Counts OnAfterCreated calls; a browser that is never made must leave created at 0.
class NoticingClient : public CefClient, public CefLifeSpanHandler {
public:
    // Written only by OnAfterCreated.
    int created = 0;
    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    void OnAfterCreated(CefRefPtr<CefBrowser>) override { ++created; }
    IMPLEMENT_REFCOUNTING(NoticingClient);
};

// Returns pointers into each string's own buffer, so words must outlive the result and must not be
// changed while it is in use. It takes a non-const reference because data() on a non-const string
// gives the writable char* that CefMainArgs expects.
std::vector<char*> Argv(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    return argv;
}

class CefProcessTest : public ::testing::Test {
protected:
    // Runs once before any test in the suite: both display variables are removed and the headless
    // variable is set, so no test in the suite finds a desktop.
    static void SetUpTestSuite() {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("VESK_HEADLESS", "1", 1);
    }
    // A fresh app each time keeps calls from carrying over between tests. CefExecuteProcess has to
    // report the browser process (-1) before CefInitialize is tried, and both calls get argc 2 to
    // match the two words.
    void SetUp() override {
        app = new CountingApp();
        std::vector<std::string> words{"VeskClient", "--url=https://example.test/"};
        std::vector<char*> argv = Argv(words);
        // -1 means "browser process, go on"; the sub-process test below shows a --type switch
        // makes it return 0.
        ASSERT_EQ(CefExecuteProcess(CefMainArgs(2, argv.data()), app, nullptr), -1);
        ASSERT_TRUE(CefInitialize(CefMainArgs(2, argv.data()), settings, app, nullptr));
    }
    // Each test must end in CefShutdown, because a second CefInitialize without one fails, as the
    // first fixture test checks.
    void TearDown() override { CefShutdown(); }

    // Default settings, shared by SetUp and the double-initialise check.
    CefSettings settings;
    CefRefPtr<CountingApp> app;
};

// Covers parsing rules: a quoted program path with a space, switch names matched without case, a
// single-dash switch, and "--" ending the switches.
TEST(CefCommandLineTest, ReadsSwitchesAndArguments) {
    CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
    line->InitFromString(
        L"\"C:\\Vesk Client\\VeskClient.exe\" --type=renderer --Lang=\"en us\" -flag -- --not-a-switch file");
    // The quotes around the program path are removed and the space inside them is kept.
    EXPECT_EQ(line->GetProgram().ToWString(), L"C:\\Vesk Client\\VeskClient.exe");
    EXPECT_TRUE(line->HasSwitch("type"));
    EXPECT_EQ(line->GetSwitchValue("type").ToString(), "renderer");
    EXPECT_EQ(line->GetSwitchValue("lang").ToString(), "en us");  // names without case
    EXPECT_TRUE(line->HasSwitch("flag"));
    // After "--" nothing counts as a switch, even with leading dashes.
    EXPECT_FALSE(line->HasSwitch("not-a-switch"));
    CefCommandLine::ArgumentList arguments;
    line->GetArguments(arguments);
    // The two arguments are "--not-a-switch" and "file".
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0].ToString(), "--not-a-switch");

    // What is written reads back the same.
    line->AppendSwitchWithValue("ppapi-flash-path", "PepperFlash\\pepflashplayer.dll");
    // Round trip: the string built from line, now including a value with backslashes, is parsed
    // again and has to give the same switches and arguments.
    CefRefPtr<CefCommandLine> again = CefCommandLine::CreateCommandLine();
    again->InitFromString(line->GetCommandLineString());
    CefCommandLine::SwitchMap before, after;
    line->GetSwitches(before);
    again->GetSwitches(after);
    EXPECT_EQ(before, after);
    CefCommandLine::ArgumentList argumentsAgain;
    again->GetArguments(argumentsAgain);
    EXPECT_EQ(argumentsAgain, arguments);
}

// Any --type value makes CefExecuteProcess return 0 (the sub-process ran and should end), and
// without --type it returns -1. Each argc matches its word count: 2, 3 and 2.
TEST(CefExecuteProcessTest, ASubProcessTypeEndsAtOnceAndTheBrowserProcessGoesOn) {
    std::vector<std::string> renderer{"VeskClient", "--type=renderer"};
    std::vector<std::string> gpu{"VeskClient", "--type=gpu-process", "--lang=en"};
    std::vector<std::string> browser{"VeskClient", "--lang=en"};
    // The temporary vector from Argv lives until the end of the full expression, so its data()
    // stays valid for the whole call.
    EXPECT_EQ(CefExecuteProcess(CefMainArgs(2, Argv(renderer).data()), nullptr, nullptr), 0);
    EXPECT_EQ(CefExecuteProcess(CefMainArgs(3, Argv(gpu).data()), nullptr, nullptr), 0);
    EXPECT_EQ(CefExecuteProcess(CefMainArgs(2, Argv(browser).data()), nullptr, nullptr), -1);
    // A sub-process never initialises.
    EXPECT_FALSE(CefInitialize(CefMainArgs(2, Argv(renderer).data()), CefSettings(), nullptr, nullptr));
}

// The fixture's SetUp has already initialised, so calls shows command-line processing (empty type)
// first, then the context on the UI thread.
TEST_F(CefProcessTest, TheApplicationSeesTheCommandLineFirstThenTheContext) {
    EXPECT_EQ(app->calls, (std::vector<std::string>{"command line ''", "context initialized on ui yes"}));
    CefRefPtr<CefCommandLine> global = CefCommandLine::GetGlobalCommandLine();
    ASSERT_TRUE(global);
    // The --url switch from SetUp's argv reaches the global command line along with the app's
    // added switch.
    EXPECT_EQ(global->GetSwitchValue("url").ToString(), "https://example.test/");
    EXPECT_TRUE(global->HasSwitch("added-by-app"));
    // Initialising again before CefShutdown fails, even with no app.
    EXPECT_FALSE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr)) << "initialised twice";
}

// UI tasks run in the order they were posted, with delayed ones after the ready ones. The IO task
// runs on its own thread, and the loop ends through a quit posted from the IO thread.
TEST_F(CefProcessTest, TasksRunOnTheirThreadsInOrderAndTheLoopEndsFromAnyThread) {
    // The lock is needed because note is called from both the UI and IO threads.
    std::mutex lock;
    std::vector<std::string> ran;
    auto note = [&](const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        ran.push_back(what);
    };
    // The test body runs on the thread that called CefInitialize, which counts as the UI thread.
    ASSERT_TRUE(CefCurrentlyOn(TID_UI));
    ASSERT_FALSE(CefCurrentlyOn(TID_IO));
    // Posted before the loop runs, the delayed one first: it still runs last.
    ASSERT_TRUE(CefPostDelayedTask(TID_UI, CefCreateClosureTask([&] { note("ui delayed"); }), 30));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&, i] { note("ui " + std::to_string(i)); })));
    }
    // The IO runner posts back to the UI thread, which then ends the loop from the IO thread.
    ASSERT_TRUE(CefPostTask(
        TID_IO, CefCreateClosureTask([&] {
            // Records whether the IO runner really runs its task on the IO thread; only "yes" is
            // removed at the end.
            note(std::string("io on io ") + (CefCurrentlyOn(TID_IO) ? "yes" : "no"));
            // The 60 ms delay makes this the last UI task: "ui delayed" is due 30 ms after
            // posting, and this one at least 60 ms after the IO task starts, which comes after
            // that post.
            CefPostDelayedTask(TID_UI, CefCreateClosureTask([&] {
                                   note("ui from io");
                                   // Quitting from the IO thread shows that CefRunMessageLoop
                                   // below can be ended from any thread.
                                   CefPostTask(TID_IO, CefCreateClosureTask([] { CefQuitMessageLoop(); }));
                               }),
                               60);
        })));
    // Blocks here, running UI tasks, until CefQuitMessageLoop is called.
    CefRunMessageLoop();
    std::lock_guard<std::mutex> guard(lock);
    // The IO task runs beside the UI ones: only its place among them is free.
    std::vector<std::string> uiOnly = ran;
    // Removes the IO line so that only the UI order, which is fixed, is compared.
    uiOnly.erase(std::remove(uiOnly.begin(), uiOnly.end(), "io on io yes"), uiOnly.end());
    EXPECT_EQ(uiOnly, (std::vector<std::string>{"ui 0", "ui 1", "ui 2", "ui delayed", "ui from io"}));
    // Exactly one line was removed, so the IO task ran once and saw itself on the IO thread.
    EXPECT_EQ(ran.size(), uiOnly.size() + 1);
}

// Without a desktop, both ways of making a browser fail, OnAfterCreated is never called, the
// client is not held on to, and no cookie can be set.
TEST_F(CefProcessTest, WithoutADesktopNoBrowserIsMadeAndNothingIsAnnounced) {
    CefRefPtr<NoticingClient> client = new NoticingClient();
    CefWindowInfo info;
    // A null parent window; creation is expected to fail here whatever the parent.
    info.SetAsChild(nullptr, RECT{0, 0, 100, 100});
    EXPECT_FALSE(CefBrowserHost::CreateBrowser(info, client, "http://127.0.0.1/", CefBrowserSettings(),
                                               nullptr, nullptr));
    EXPECT_FALSE(CefBrowserHost::CreateBrowserSync(info, client, "http://127.0.0.1/", CefBrowserSettings(),
                                                   nullptr, nullptr));
    // Anything the failed request left queued would run before this task.
    ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); })));
    // Runs any leftover tasks, then the quit task posted after them.
    CefRunMessageLoop();
    EXPECT_EQ(client->created, 0);
    // Only the local client pointer still holds a reference, so neither failed create call kept
    // the client.
    EXPECT_TRUE(client->HasOneRef()) << "the stand-in kept the client";

    // The cookie store is the engine's: there is none to write to.
    CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
    // A manager object is still returned headless; only writing through it fails.
    ASSERT_TRUE(cookies);
    CefCookie cookie;
    cookie.name = "vesk_uid";
    cookie.value = "1";
    EXPECT_FALSE(cookies->SetCookie("https://vesk.test/", cookie, nullptr));
}

// Uses no fixture: it initialises with empty arguments itself and shuts down in the middle. The 60
// s delay keeps the IO task pending when CefShutdown runs.
TEST(CefShutdownTest, TasksAreRefusedAfterShutdownAndDroppedUnrun) {
    ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
    bool ran = false;
    CefRefPtr<CefTask> pending = CefCreateClosureTask([&] { ran = true; });
    ASSERT_TRUE(CefPostDelayedTask(TID_IO, pending, 60000));
    CefShutdown();
    // After shutdown only pending holds the task, so the queue let go of it without running it.
    EXPECT_TRUE(pending->HasOneRef()) << "the dropped task is still held";
    // Posting after shutdown returns false and the closure never runs, so ran stays false.
    EXPECT_FALSE(CefPostTask(TID_UI, CefCreateClosureTask([&] { ran = true; })));
    EXPECT_FALSE(ran);
    // Once shut down, no thread counts as the UI thread, not even the one that initialised.
    EXPECT_FALSE(CefCurrentlyOn(TID_UI));
}

}  // namespace
