// The resource manager without a desktop: providers asked in order behind the URL filter, on the IO thread,
// answering at once or later.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefResourceManager.h"

namespace {

// Runs `work` on the IO thread and waits for it.
void OnIo(const std::function<void()>& work) {
    // The ran flag, guarded by lock, lets the wait below notice a notify that came before it
    // started waiting.
    std::mutex lock;
    std::condition_variable done;
    bool ran = false;
    // ASSERT_TRUE in this void helper only returns from OnIo on failure; the calling test goes on
    // running.
    ASSERT_TRUE(CefPostTask(TID_IO, CefCreateClosureTask([&] {
                                work();
                                std::lock_guard<std::mutex> guard(lock);
                                ran = true;
                                done.notify_all();
                            })));
    std::unique_lock<std::mutex> guard(lock);
    // The predicate form also covers spurious wakeups, and the 10 s limit keeps a stalled IO
    // thread from hanging the test.
    ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return ran; }));
}

// A minimal GET request with an explicit transition where only the URL varies, which is all the
// manager reads in these tests.
class Request : public CefRequest {
public:
    explicit Request(std::string url) : m_url(std::move(url)) {}
    CefString GetURL() override { return m_url; }
    CefString GetMethod() override { return "GET"; }
    cef_transition_type_t GetTransitionType() override { return TT_EXPLICIT; }

private:
    std::string m_url;
    IMPLEMENT_REFCOUNTING(Request);
};

// Has no behaviour; it is used only as an identity, so the tests can tell by pointer which
// provider's handler was given.
class Handler : public CefResourceHandler {
    IMPLEMENT_REFCOUNTING(Handler);
};

// Records each answer the manager gives for a request, with Cancel recorded as false.
// WaitForAnswer waits up to 10 s for the first answer and returns whether one came.
class Callback : public CefRequestCallback {
public:
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> answers;
    void Continue(bool allow) override {
        std::lock_guard<std::mutex> guard(lock);
        answers.push_back(allow);
        changed.notify_all();
    }
    void Cancel() override { Continue(false); }
    bool WaitForAnswer() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return !answers.empty(); });
    }
    IMPLEMENT_REFCOUNTING(Callback);
};

// What a Provider does when asked: decline (return false), pass on (Continue with no handler),
// answer with its own handler, stop the request, or keep it to answer later.
enum class Act { kDecline, kPass, kAnswer, kStop, kKeep };

// Notes every URL it is asked about in a shared log, and acts as told.
class Provider : public CefResourceManager::Provider {
public:
    // log is borrowed. The fixture declares log before manager, so the manager and the providers
    // it holds are destroyed first.
    Provider(std::string name, Act act, std::vector<std::string>* log)
        : m_name(std::move(name)), m_act(act), m_log(log) {}
    // Each provider has its own handler, so a returned pointer shows which provider answered.
    CefRefPtr<CefResourceHandler> handler = new Handler();
    // Set only for Act::kKeep, so the test can answer the request later from outside OnRequest.
    CefRefPtr<CefResourceManager::Request> kept;

    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override {
        // Checks the rule that every provider call arrives on the IO thread.
        EXPECT_TRUE(CefCurrentlyOn(TID_IO));
        // Each line is "name url"; the ordering test keeps the text before the first space.
        m_log->push_back(m_name + " " + request->url());
        switch (m_act) {
            case Act::kDecline:
                return false;
            case Act::kPass:
                // Continue(nullptr) hands the request to the next provider, as the "passed on,
                // then answered" case shows.
                request->Continue(nullptr);
                return true;
            case Act::kAnswer:
                request->Continue(handler);
                return true;
            case Act::kStop:
                // Stop ends the chain: no later provider is asked and no handler is given.
                request->Stop();
                return true;
            case Act::kKeep:
                // Returning true without answering leaves the request pending, which makes
                // OnBeforeResourceLoad return RV_CONTINUE_ASYNC.
                kept = request;
                return true;
        }
        return false;
    }
    // Lets the test see that a provider removed while holding a request is told about it.
    void OnRequestCanceled(CefRefPtr<CefResourceManager::Request> request) override {
        m_log->push_back(m_name + " canceled " + request->url());
    }

private:
    std::string m_name;
    Act m_act;
    std::vector<std::string>* m_log;
};

// Each test gets a fresh initialise and manager. TearDown drops the manager before CefShutdown.
class CefResourceManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VESK_HEADLESS", "1", 1);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), CefSettings(), nullptr, nullptr));
        manager = new CefResourceManager();
    }
    void TearDown() override {
        // Releasing the manager before shutting down means its providers go away while CEF is
        // still up.
        manager = nullptr;
        CefShutdown();
    }
    // Asks the manager on the IO thread: its return value and the handler it gives.
    std::pair<cef_return_value_t, CefRefPtr<CefResourceHandler>> Ask(CefRefPtr<CefRequest> request,
                                                                     CefRefPtr<Callback> callback) {
        // If the IO task never runs, the RV_CANCEL and null defaults make the caller's checks
        // fail.
        std::pair<cef_return_value_t, CefRefPtr<CefResourceHandler>> result{RV_CANCEL, nullptr};
        OnIo([&] {
            // Both calls run in one IO task, the load check first, so the handler asked for
            // belongs to the request the providers just handled.
            result.first = manager->OnBeforeResourceLoad(nullptr, nullptr, request, callback);
            result.second = manager->GetResourceHandler(nullptr, nullptr, request);
        });
        return result;
    }
    std::vector<std::string> log;
    CefRefPtr<CefResourceManager> manager;
};

// Providers are added in the order 30, 10, 20 and asked in the order 10, 20, 30. For example, in
// the first case b (10) declines and the third provider (20) answers, so a (30) is never asked and
// the handler is the third provider's.
TEST_F(CefResourceManagerTest, ProvidersAreAskedByOrderUntilOneAnswers) {
    struct Case {
        const char* name;
        std::vector<Act> acts;  // of providers at orders 30, 10, 20 (asked 10, 20, 30)
        std::vector<std::string> asked;
        bool answered;  // by the provider at order 20
    };
    const Case cases[] = {
        {"declined, then answered", {Act::kAnswer, Act::kDecline, Act::kAnswer}, {"b", "c"}, true},
        {"passed on, then answered", {Act::kAnswer, Act::kPass, Act::kAnswer}, {"b", "c"}, true},
        {"stopped", {Act::kAnswer, Act::kStop, Act::kAnswer}, {"b"}, false},
        {"nobody takes it: the normal load", {Act::kDecline, Act::kPass, Act::kPass}, {"b", "c", "a"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        // A new manager for each case keeps providers from piling up across cases.
        manager = new CefResourceManager();
        auto* a = new Provider("a", c.acts[0], &log);
        auto* b = new Provider("b", c.acts[1], &log);
        auto* third = new Provider("c", c.acts[2], &log);
        // Adding the providers out of order means the asking order can only come from the order
        // numbers.
        manager->AddProvider(a, 30, "");
        manager->AddProvider(b, 10, "");
        manager->AddProvider(third, 20, "");
        const auto [value, handler] = Ask(new Request("https://site.test/x"), new Callback());
        // Every case answers at once, so the return value is always RV_CONTINUE, even when nobody
        // gives a handler.
        EXPECT_EQ(value, RV_CONTINUE);
        std::vector<std::string> asked;
        for (const std::string& line : log) {
            asked.push_back(line.substr(0, line.find(' ')));
        }
        EXPECT_EQ(asked, c.asked);
        // Only the provider at order 20 answers in the answered cases; in the others no handler is
        // given.
        EXPECT_EQ(handler.get(), c.answered ? third->handler.get() : nullptr);
    }
}

TEST_F(CefResourceManagerTest, TheFilterRewritesWhatProvidersSeeAndRemovedProvidersAreNotAsked) {
    manager->SetUrlFilter([](const std::string& url) { return url + ".html"; });
    // This provider would answer, so a non-null handler would mean RemoveProviders missed it.
    manager->AddProvider(new Provider("gone", Act::kAnswer, &log), 0, "removed");
    manager->AddProvider(new Provider("kept", Act::kDecline, &log), 5, "");
    manager->RemoveProviders("removed");
    const auto [value, handler] = Ask(new Request("https://site.test/page"), new Callback());
    EXPECT_EQ(value, RV_CONTINUE);
    EXPECT_EQ(handler.get(), nullptr);
    // Only the kept provider was asked, and it saw the filtered URL.
    EXPECT_EQ(log, std::vector<std::string>{"kept https://site.test/page.html"});
}

// A provider that keeps the request makes the load asynchronous, and its later answer from an
// ordinary thread reaches the callback.
TEST_F(CefResourceManagerTest, AProviderMayAnswerLaterFromAnyThread) {
    auto* later = new Provider("later", Act::kKeep, &log);
    manager->AddProvider(later, 0, "slow");
    CefRefPtr<Request> request = new Request("https://site.test/slow");
    CefRefPtr<Callback> callback = new Callback();
    const auto [value, handler] = Ask(request, callback);
    // The provider kept the request without answering, so the load is asynchronous and no handler
    // exists yet.
    EXPECT_EQ(value, RV_CONTINUE_ASYNC);
    EXPECT_EQ(handler.get(), nullptr);
    ASSERT_TRUE(later->kept);
    // Answers from a plain thread rather than the IO thread; join makes sure the call is done
    // before waiting.
    std::thread([&] { later->kept->Continue(later->handler); }).join();
    // Expects exactly one answer, true (load allowed), after the provider's late Continue.
    ASSERT_TRUE(callback->WaitForAnswer());
    EXPECT_EQ(callback->answers, std::vector<bool>{true});
    CefRefPtr<CefResourceHandler> given;
    // Once answered, the handler is fetched on the IO thread, as the engine would.
    OnIo([&] { given = manager->GetResourceHandler(nullptr, nullptr, request); });
    EXPECT_EQ(given.get(), later->handler.get());
    // Removed so the second part's request cannot reach this provider.
    manager->RemoveProviders("slow");

    // A provider removed while a request waits on it is told, and the request goes on without it.
    auto* stuck = new Provider("stuck", Act::kKeep, &log);
    manager->AddProvider(stuck, 0, "stuck");
    CefRefPtr<Callback> second = new Callback();
    // This request is left pending on the stuck provider.
    EXPECT_EQ(Ask(new Request("https://site.test/stuck"), second).first, RV_CONTINUE_ASYNC);
    // Removing a provider that holds a pending request calls its OnRequestCanceled and lets the
    // request go on, so the callback still gets an answer.
    manager->RemoveProviders("stuck");
    ASSERT_TRUE(second->WaitForAnswer());
    EXPECT_EQ(log.back(), "stuck canceled https://site.test/stuck");
}

}  // namespace
