// The root-window manager: the request context each browser gets, the windows it holds and the end of the
// message loop when the last one is gone, windows counted across threads and deleted on the UI thread; the
// request-context handler's plugin rule and the pass-through resource provider.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/DeleteOnMainThread.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefValues.h"
#include "platform/winapi/Process.h"

namespace {

using Browser::BrowserWindowManager;

// Fixed clock for the manager under test; the per-browser cache folder ends in this number, so
// "--cache-path=/tmp/f" becomes "/tmp/f1700000000" in the cases below.
constexpr std::time_t kNow = 1700000000;

// The engine for one test, started with these switches.
class Engine {
public:
    // argv[0] is the program name, followed by the switches; CefInitialize parses them into the
    // global command line that the manager reads.
    explicit Engine(std::vector<std::string> switches = {}) {
        m_words.push_back("VeskClient");
        m_words.insert(m_words.end(), switches.begin(), switches.end());
        // The pointers go into m_words' strings, taken only after m_words is filled so none can
        // move; both vectors live as long as the engine.
        for (auto& word : m_words) {
            m_argv.push_back(word.data());
        }
        CefSettings settings;
        settings.no_sandbox = 1;
        started = CefInitialize(CefMainArgs(static_cast<int>(m_argv.size()), m_argv.data()), settings,
                                nullptr, nullptr);
        // Installed after CefInitialize and cleared in the destructor before CefShutdown, so no
        // test sees another's clock.
        BrowserWindowManager::SetClockForTest([] { return kNow; });
    }
    ~Engine() {
        BrowserWindowManager::SetClockForTest(nullptr);
        CefShutdown();
    }
    bool started = false;

private:
    std::vector<std::string> m_words;
    std::vector<char*> m_argv;
};

// A window as the main window and the sub-windows count: deleted on the UI thread.
class CountedWindow : public virtual CefBaseRefCounted {
public:
    explicit CountedWindow(std::atomic<DWORD>* deletedOn) : m_deletedOn(deletedOn) {}
    // Records the id of the thread that ran the destructor; the tests compare it with the UI
    // thread's id.
    ~CountedWindow() { *m_deletedOn = GetCurrentThreadId(); }

private:
    std::atomic<DWORD>* m_deletedOn;
    // The DeleteOnMainThreadTest below expects a last release on another thread not to delete at
    // once, but to delete later on the UI thread.
    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(CountedWindow);
};

// Counts the manager's requests to end the loop instead of ending one.
class RecordingManager : public BrowserWindowManager {
public:
    // Only the terminate flag varies here; the tests below show the second argument choosing a
    // request context per browser and the third sharing its cache.
    explicit RecordingManager(bool terminate) : BrowserWindowManager(terminate, false, false, nullptr) {}
    int quits = 0;

protected:
    // Overridden so a test can count the requests without stopping the real message loop it never
    // runs.
    void QuitMessageLoop() override { ++quits; }
};

struct ContextCase {
    std::vector<std::string> switches;
    std::string cachePath;
};

// Lets gtest print a case by its switches in failure messages; the expected cache path is not
// printed.
void PrintTo(const ContextCase& c, std::ostream* out) {
    for (const std::string& word : c.switches) {
        *out << word << " ";
    }
}

class PerBrowserContextTest : public testing::TestWithParam<ContextCase> {};

TEST_P(PerBrowserContextTest, IsNewForEachBrowserInItsCacheFolder) {
    Engine engine(GetParam().switches);
    ASSERT_TRUE(engine.started);
    // The shared-cache flag comes from the global command line, so it matches the switches the
    // engine was started with.
    BrowserWindowManager manager(
        true, true, CefCommandLine::GetGlobalCommandLine()->HasSwitch("request-context-shared-cache"),
        nullptr);
    CefRefPtr<CefRequestContext> first = manager.GetRequestContext();
    CefRefPtr<CefRequestContext> second = manager.GetRequestContext();
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(first->IsSame(second));
    EXPECT_FALSE(first->IsSharingWith(CefRequestContext::GetGlobalContext()));
    // With no "--cache-path" the path is empty; with one and no shared-cache it gains kNow; with
    // shared-cache it stays "/tmp/f".
    EXPECT_EQ(first->GetCachePath().ToString(), GetParam().cachePath);
    EXPECT_TRUE(first->GetHandler());
    // The handler's rule also shows in the context's preferences: plugins default to the value 1.
    CefRefPtr<CefValue> plugins = first->GetPreference("profile.default_content_setting_values.plugins");
    ASSERT_TRUE(plugins);
    EXPECT_EQ(plugins->GetInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PerBrowserContextTest,
                         testing::Values(ContextCase{{"--request-context-per-browser"}, ""},
                                         ContextCase{{"--request-context-per-browser", "--cache-path=/tmp/f"},
                                                     "/tmp/f1700000000"},
                                         ContextCase{{"--request-context-per-browser", "--cache-path=/tmp/f",
                                                      "--request-context-shared-cache"},
                                                     "/tmp/f"}));

TEST(SharedContextTest, IsMadeOnceAndSharesTheGlobalData) {
    Engine engine;
    ASSERT_TRUE(engine.started);
    BrowserWindowManager manager(true, false, false, nullptr);
    CefRefPtr<CefRequestContext> first = manager.GetRequestContext();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsSame(manager.GetRequestContext()));
    // The shared context is a context of its own, yet it shares the global context's data.
    EXPECT_FALSE(first->IsGlobal());
    EXPECT_TRUE(first->IsSharingWith(CefRequestContext::GetGlobalContext()));
    EXPECT_TRUE(first->GetHandler());
    EXPECT_EQ(first->GetPreference("profile.default_content_setting_values.plugins")->GetInt(), 1);
}

TEST(WindowSetsTest, EndTheLoopOnlyWhenTheLastWindowIsGone) {
    Engine engine;
    ASSERT_TRUE(engine.started);
    std::atomic<DWORD> deletedOn{0};
    CefRefPtr<CountedWindow> main = new CountedWindow(&deletedOn);
    CefRefPtr<CountedWindow> game = new CountedWindow(&deletedOn);
    CefRefPtr<CountedWindow> payment = new CountedWindow(&deletedOn);
    RecordingManager manager(true);
    manager.AddRootWindow(main);
    manager.AddSubWindow(game);
    manager.AddSubWindow(payment);
    EXPECT_EQ(manager.GetRootWindowCount(), 1u);
    EXPECT_EQ(manager.GetSubWindowCount(), 2u);

    // The loop ends only when the root window and both sub-windows are gone: after main and game,
    // payment still remains, so quits stays 0 until it is removed.
    manager.OnRootWindowDestroyed(main);
    manager.RemoveSubWindow(game);
    EXPECT_EQ(manager.quits, 0);
    manager.RemoveSubWindow(payment);
    EXPECT_EQ(manager.quits, 1);
    EXPECT_EQ(manager.GetSubWindowCount(), 0u);

    // A manager not made to end the loop never does.
    RecordingManager keeper(false);
    // The same window is reused; the first manager has already removed it, so this manager starts
    // empty.
    keeper.AddSubWindow(game);
    keeper.RemoveSubWindow(game);
    EXPECT_EQ(keeper.quits, 0);
}

TEST(WindowSetsTest, AWindowAddedFromAnotherThreadEndsTheRealLoopWhenItGoes) {
    Engine engine;
    ASSERT_TRUE(engine.started);
    const DWORD uiThread = GetCurrentThreadId();
    BrowserWindowManager manager(true, false, false, nullptr);
    std::atomic<DWORD> deletedOn{0};
    size_t countSeen = 0;

    std::thread other([&] {
        CefRefPtr<CountedWindow> window = new CountedWindow(&deletedOn);
        manager.AddSubWindow(window);
        // Posted: the set changes on the UI thread, which holds its own reference meanwhile.
        CefPostTask(TID_UI, CefCreateClosureTask([&manager, &countSeen, window] {
                        countSeen = manager.GetSubWindowCount();
                        manager.RemoveSubWindow(window);
                    }));
    });
    other.join();
    // Returns only because the manager, made with terminate true, quits the real loop once the
    // posted task removes the last sub-window; otherwise the test would hang here.
    CefRunMessageLoop();

    EXPECT_EQ(countSeen, 1u);
    EXPECT_EQ(manager.GetSubWindowCount(), 0u);
    // The posted task held the last reference, so the window is deleted on the UI thread even
    // though it was made on another one.
    EXPECT_EQ(deletedOn.load(), uiThread);
}

TEST(DeleteOnMainThreadTest, ALastReleaseOnAnotherThreadDeletesOnTheUiThread) {
    Engine engine;
    ASSERT_TRUE(engine.started);
    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<DWORD> deletedOn{0};
    std::thread other([&] {
        CefRefPtr<CountedWindow> window = new CountedWindow(&deletedOn);
        // Drops the only reference on this thread; the deletion is only posted, so deletedOn is
        // still 0 on the next line.
        window = nullptr;
        EXPECT_EQ(deletedOn.load(), 0u);
        // Runs after the deletion task, which was posted first.
        CefPostTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }));
    });
    other.join();
    // Runs the posted deletion first, then the quit task, and returns.
    CefRunMessageLoop();
    EXPECT_EQ(deletedOn.load(), uiThread);
}

TEST(ClientRequestContextHandlerTest, AllowsOnlyPdfPlugins) {
    CefRefPtr<Browser::ClientRequestContextHandler> handler = new Browser::ClientRequestContextHandler();
    struct Case {
        const char* mime;
        PluginPolicy policy;
        bool taken;
        PluginPolicy after;
    };
    // A PDF request that was blocked or disabled is taken and turned to allow; a PDF already
    // allowed is left untouched and not taken; any other MIME type is left as it was.
    for (const Case& c :
         {Case{"application/pdf", PLUGIN_POLICY_BLOCK, true, PLUGIN_POLICY_ALLOW},
          Case{"application/pdf", PLUGIN_POLICY_DISABLE, true, PLUGIN_POLICY_ALLOW},
          Case{"application/pdf", PLUGIN_POLICY_ALLOW, false, PLUGIN_POLICY_ALLOW},
          Case{"application/x-shockwave-flash", PLUGIN_POLICY_BLOCK, false, PLUGIN_POLICY_BLOCK}}) {
        PluginPolicy policy = c.policy;
        EXPECT_EQ(handler->OnBeforePluginLoad(c.mime, "", true, "", nullptr, &policy), c.taken) << c.mime;
        EXPECT_EQ(policy, c.after) << c.mime;
    }
}

// A request as a resource provider sees it, recording how it was answered.
class RecordedRequest : public CefResourceManager::Request {
public:
    explicit RecordedRequest(std::string url) : m_url(std::move(url)) {}
    std::string url() const override { return m_url; }
    CefRefPtr<CefRequest> request() const override { return nullptr; }
    // A null handler means the request goes on to the network; handlerGiven shows whether the
    // provider answered it with a handler of its own.
    void Continue(CefRefPtr<CefResourceHandler> handler) override {
        continued = true;
        handlerGiven = handler != nullptr;
    }
    void Stop() override { stopped = true; }
    bool continued = false;
    bool handlerGiven = false;
    bool stopped = false;

private:
    std::string m_url;
    IMPLEMENT_REFCOUNTING(RecordedRequest);
};

TEST(BinaryResourceProviderTest, LetsRequestsUnderItsPrefixGoOnToTheNetwork) {
    Browser::BinaryResourceProvider provider("https://site.test/");
    CefRefPtr<RecordedRequest> under = new RecordedRequest("https://site.test/games/");
    // A URL that starts with the prefix is claimed, and continued with no handler and not stopped.
    EXPECT_TRUE(provider.OnRequest(under));
    EXPECT_TRUE(under->continued);
    EXPECT_FALSE(under->handlerGiven);
    EXPECT_FALSE(under->stopped);

    // The prefix appears inside this URL but not at its start, so the provider declines it and
    // leaves the request untouched.
    CefRefPtr<RecordedRequest> other = new RecordedRequest("https://other.test/site.test/");
    EXPECT_FALSE(provider.OnRequest(other));
    EXPECT_FALSE(other->continued);
}

}  // namespace
