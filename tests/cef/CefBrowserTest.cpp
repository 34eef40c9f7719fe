// Browsers under an Xvfb server of the test's: ids, the order of a load's events, each failure's code,
// closing (asked for, or by the window going) mid-load, and the page processes they share.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefCookie.h"
#include "platform/cef/Internal.h"
#include "tests/cef/CefTestSupport.h"
#include "tests/support/SelfSignedServer.h"

namespace {

using webtest::LoopUntil;

// Records what the handlers hear, one line per event.
class RecordingClient : public CefClient,
                        public CefLifeSpanHandler,
                        public CefLoadHandler,
                        public CefDisplayHandler,
                        public CefRequestHandler {
public:
    // One line per callback, in order of arrival; tests clear it between phases so checks see only
    // the current step.
    std::vector<std::string> events;
    std::vector<CefRefPtr<CefBrowser>> created;
    std::vector<int> closed;
    // Returned from OnBeforePopup, where true cancels the new window.
    bool cancelPopups = true;

    CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
    CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }

    void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
        events.push_back("created");
        created.push_back(browser);
    }
    void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
        events.push_back("closed");
        closed.push_back(browser->GetIdentifier());
    }
    // Records the target address and cancels the popup or lets it open, as cancelPopups says.
    bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url, const CefString&,
                       WindowOpenDisposition, bool, const CefPopupFeatures&, CefWindowInfo&,
                       CefRefPtr<CefClient>&, CefBrowserSettings&, CefRefPtr<CefDictionaryValue>&,
                       bool*) override {
        events.push_back("popup " + url.ToString());
        return cancelPopups;
    }
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading, bool, bool) override {
        events.push_back(loading ? "loading" : "idle");
    }
    void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, TransitionType) override {
        events.push_back(frame->IsMain() ? "start" : "start sub-frame");
    }
    void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override { events.push_back("end"); }
    void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, ErrorCode code, const CefString& text,
                     const CefString& url) override {
        events.push_back("error " + std::to_string(code) + " " + text.ToString() + " " + url.ToString());
    }
    void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url) override {
        events.push_back("address " + url.ToString());
    }
    void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
        events.push_back("title " + title.ToString());
    }
    // Records the code and address and returns false, so the request is cancelled rather than
    // continued.
    bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t code, const CefString& url,
                            CefRefPtr<CefSSLInfo>, CefRefPtr<CefRequestCallback>) override {
        events.push_back("certificate " + std::to_string(code) + " " + url.ToString());
        return false;
    }

    void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t) override {
        events.push_back("terminated " + std::to_string(browser->GetIdentifier()));
    }

    bool Has(const std::string& prefix) const { return ceftest::HasEvent(events, prefix); }
    std::vector<std::string> Only(const std::set<std::string>& kinds) const {
        std::vector<std::string> kept;
        for (const std::string& event : events) {
            if (kinds.count(event.substr(0, event.find(' ')))) {
                kept.push_back(event);
            }
        }
        return kept;
    }
    IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Notes each write's and deletion's completion in one list.
class NotingCallback : public CefSetCookieCallback, public CefDeleteCookiesCallback {
public:
    // The notes list is held by pointer, so it must outlive every callback the cookie manager
    // still holds.
    NotingCallback(std::vector<std::string>* notes, std::string name)
        : m_notes(notes), m_name(std::move(name)) {}
    // A write's completion, noted as the name plus set or refused.
    void OnComplete(bool ok) override { m_notes->push_back(m_name + (ok ? " set" : " refused")); }
    // A deletion's completion, noted with the number of cookies removed.
    void OnComplete(int deleted) override {
        m_notes->push_back(m_name + " deleted " + std::to_string(deleted));
    }

private:
    std::vector<std::string>* m_notes;
    std::string m_name;
    IMPLEMENT_REFCOUNTING(NotingCallback);
};

// Only name and value are set; domain, path and expiry keep CefCookie's defaults.
CefCookie MakeCookie(const std::string& name, const std::string& value) {
    CefCookie cookie;
    cookie.name = name;
    cookie.value = value;
    return cookie;
}

class CefBrowserTest : public ceftest::BrowserTest<RecordingClient> {};

TEST_F(CefBrowserTest, IdsAreUniqueAndNeverReusedAcrossCloses) {
    std::set<int> seen;
    // Three rounds of two browsers. Every id goes into one set, so an id reused after a close
    // fails the insert.
    for (int round = 0; round < 3; ++round) {
        CefRefPtr<CefBrowser> first = Create("");
        CefRefPtr<CefBrowser> second = Create("");
        ASSERT_TRUE(first && second);
        for (const CefRefPtr<CefBrowser>& browser : {first, second}) {
            EXPECT_TRUE(seen.insert(browser->GetIdentifier()).second) << browser->GetIdentifier() << " again";
            EXPECT_EQ(browser->GetMainFrame()->GetBrowser()->GetIdentifier(), browser->GetIdentifier());
        }
        EXPECT_FALSE(first->IsSame(second));
        // One close lets the page be asked first, the other forces it. Both must reach
        // OnBeforeClose before the next round.
        first->GetHost()->CloseBrowser(false);
        second->GetHost()->CloseBrowser(true);
        // closed and seen grow together; after the second round both hold 4.
        ASSERT_TRUE(LoopUntil([&] { return client->closed.size() == seen.size(); }));
    }
}

TEST_F(CefBrowserTest, ALoadTellsItsEventsInTheEnginesOrder) {
    server.Page("/page", "<html><head><title>First page</title></head><body>Hello</body></html>");
    const std::string address = server.Address("/page");
    CefRefPtr<CefBrowser> browser = Create(address);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(WaitForLoadEnd());
    // The engine tells the end of loading and of the load in either order; the rest in this one.
    EXPECT_EQ(client->Only({"loading", "start", "address", "end", "error"}),
              (std::vector<std::string>{"loading", "start", "address " + address, "end"}));
    // The iterators compare positions, so idle must come after the address change. A missing event
    // yields end and lands at the back.
    const auto idle = std::find(client->events.begin(), client->events.end(), "idle");
    const auto moved = std::find(client->events.begin(), client->events.end(), "address " + address);
    EXPECT_GT(idle, moved);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title First page"); }));
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), address);
    EXPECT_FALSE(browser->IsLoading());
    EXPECT_FALSE(browser->CanGoBack());

    // A second load through the frame: the browser can then go back.
    server.Page("/next", "<title>Next</title>");
    client->events.clear();
    browser->GetMainFrame()->LoadURL(server.Address("/next"));
    ASSERT_TRUE(WaitForLoadEnd());
    EXPECT_TRUE(browser->CanGoBack());
    // Only the new address is heard, since events were cleared just before the load.
    EXPECT_EQ(client->Only({"address"}), (std::vector<std::string>{"address " + server.Address("/next")}));

    // The site data went to the settings' folder, private to the user.
    struct stat data {};
    ASSERT_EQ(::stat((folder.Path() + "/Data").c_str(), &data), 0);
    // Only the owner's read, write and search bits may be set, which is 0700.
    EXPECT_EQ(data.st_mode & 0777, 0700u);
    // Each request carried the settings' user agent.
    const auto requests = server.Service().Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().headers.at("user-agent"), "VeskTest/1.0");
}

TEST_F(CefBrowserTest, EachFailureReachesTheLoadHandlerWithItsCode) {
    struct Case {
        std::string address;
        std::string expected;  // code and name
    };
    // An address on the port ClosedPort gives, whose connection the first case expects to be
    // refused.
    const std::string refused = "http://127.0.0.1:" + std::to_string(webtest::ClosedPort()) + "/";
    // Four ways to fail: a refused connection, a host under .invalid that never resolves, a port
    // the engine blocks, and a scheme it does not load. None may come with a certificate event.
    const Case cases[] = {
        {refused, "-102 ERR_CONNECTION_REFUSED"},
        {"http://no-such-host.invalid/", "-105 ERR_NAME_NOT_RESOLVED"},
        {"http://127.0.0.1:25/", "-312 ERR_UNSAFE_PORT"},
        {"ftp://127.0.0.1/file", "-302 ERR_UNKNOWN_URL_SCHEME"},
    };
    CefRefPtr<CefBrowser> browser = Create("");
    ASSERT_TRUE(browser);
    for (const Case& c : cases) {
        client->events.clear();
        browser->GetMainFrame()->LoadURL(c.address);
        ASSERT_TRUE(LoopUntil([&] { return client->Has("error"); })) << c.address;
        EXPECT_EQ(client->Only({"error", "certificate"}),
                  (std::vector<std::string>{"error " + c.expected + " " + c.address}));
        // Lets each failed load settle so that its late events do not fall into the next case; the
        // wait's result is not checked.
        LoopUntil([&] { return !browser->IsLoading(); });
    }

    // A load that is stopped ends with -3.
    platform_service::Misbehaviour slow;
    slow.route = "/slow";
    slow.delayMs = 3000;
    server.Page("/slow", "<title>Slow</title>");
    server.Service().SetMisbehaviour(slow);
    client->events.clear();
    browser->GetMainFrame()->LoadURL(server.Address("/slow"));
    ASSERT_TRUE(LoopUntil([&] { return client->Has("start"); }));
    browser->StopLoad();
    ASSERT_TRUE(LoopUntil([&] { return client->Has("error"); }));
    EXPECT_EQ(client->Only({"error"}),
              (std::vector<std::string>{"error -3 ERR_ABORTED " + server.Address("/slow")}));
}

TEST_F(CefBrowserTest, AServerNobodyVouchesForReachesOnlyTheCertificateHandler) {
    testsupport::SelfSignedServer tls;
    ASSERT_TRUE(tls.Started());
    CefRefPtr<CefBrowser> browser = Create(tls.Address());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("certificate") && client->Has("idle"); }));
    // Only the certificate event is heard, with no error, end or title, because OnCertificateError
    // returned false and the load stopped there.
    EXPECT_EQ(client->Only({"certificate", "error", "end", "title"}),
              (std::vector<std::string>{"certificate -202 " + tls.Address()}));
}

TEST(CefErrorCodeTest, EngineFailuresMapOntoTheBrowsersCodes) {
    using webview::CertificateError;
    using webview::NetworkError;
    struct Case {
        NetworkError kind;
        CertificateError certificate;
        cef_errorcode_t code;
    };
    const Case cases[] = {
        {NetworkError::kTimedOut, CertificateError::kNone, ERR_TIMED_OUT},
        {NetworkError::kDownload, CertificateError::kNone, ERR_ABORTED},
        {NetworkError::kRefusedScheme, CertificateError::kNone, ERR_UNKNOWN_URL_SCHEME},
        {NetworkError::kOther, CertificateError::kNone, ERR_FAILED},
        {NetworkError::kCertificate, CertificateError::kHost, ERR_CERT_COMMON_NAME_INVALID},
        {NetworkError::kCertificate, CertificateError::kDates, ERR_CERT_DATE_INVALID},
        {NetworkError::kCertificate, CertificateError::kAuthority, ERR_CERT_AUTHORITY_INVALID},
        {NetworkError::kCertificate, CertificateError::kRevoked, ERR_CERT_REVOKED},
        {NetworkError::kCertificate, CertificateError::kOther, ERR_CERT_INVALID},
    };
    for (const Case& c : cases) {
        webview::LoadError error;
        error.kind = c.kind;
        error.certificate = c.certificate;
        // The kind is printed as a number when a case fails.
        EXPECT_EQ(cef::internal::ErrorCodeOf(error), c.code) << static_cast<int>(c.kind);
    }
}

TEST_F(CefBrowserTest, ABrowserClosedMidLoadLeavesNothingBehind) {
    platform_service::Misbehaviour slow;
    slow.route = "/slow";
    slow.delayMs = 2000;
    server.Page("/slow", "<title>Slow</title>");
    server.Service().SetMisbehaviour(slow);
    CefRefPtr<CefBrowser> browser = Create(server.Address("/slow"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("start"); }));
    HWND window = browser->GetHost()->GetWindowHandle();
    ASSERT_TRUE(IsWindow(window));
    CefRefPtr<CefFrame> frame = browser->GetMainFrame();
    browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("closed"); }));
    // The event count at close; nothing may be added to the list after it.
    const size_t heard = client->events.size();
    EXPECT_EQ(client->events.back(), "closed");
    EXPECT_FALSE(IsWindow(window));
    // After the close, the host reports no window for the browser.
    EXPECT_EQ(browser->GetHost()->GetWindowHandle(), nullptr);
    EXPECT_FALSE(frame->IsValid());
    frame->LoadURL(server.Address("/slow"));  // does nothing now

    // Drops the client's references, so the test's own reference should be the last.
    client->created.clear();
    EXPECT_TRUE(browser->HasOneRef()) << "the stand-in still holds the closed browser";
    // Anything the engine still had queued for the closed browser would come before this task.
    bool flushed = false;
    CefPostTask(TID_UI, CefCreateClosureTask([&flushed] { flushed = true; }));
    ASSERT_TRUE(LoopUntil([&] { return flushed; }));
    // The flush task ran after the close, and still no further event arrived.
    EXPECT_EQ(client->events.size(), heard);
}

TEST_F(CefBrowserTest, ABrowserClosesWithItsWindowsParent) {
    CefRefPtr<CefBrowser> browser = Create("");
    ASSERT_TRUE(browser);
    HWND window = browser->GetHost()->GetWindowHandle();
    EXPECT_EQ(GetParent(window), host.Handle());
    // Destroying the parent also destroys the browser's child window, and the engine closes the
    // browser in response.
    DestroyWindow(host.Handle());
    ASSERT_TRUE(LoopUntil([&] { return client->Has("closed"); }));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(CefBrowserTest, TheViewFollowsItsWindowsSizeAndVisibility) {
    // The page titles itself with its view size and visibility when it loads, is resized, or
    // changes visibility.
    server.Page("/size", R"(<script>
      function tell() { document.title = innerWidth + 'x' + innerHeight + ' ' + document.visibilityState; }
      onresize = tell; document.onvisibilitychange = tell; tell();
    </script>)");
    CefRefPtr<CefBrowser> browser = Create(server.Address("/size"));
    ASSERT_TRUE(browser);
    // The first title must carry the view's starting size and visible.
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title 794x492 visible"); }))
        << testing::PrintToString(client->Only({"title"}));
    HWND window = browser->GetHost()->GetWindowHandle();
    // Resizing the browser's own window to 400 by 300 must reach the page's innerWidth and
    // innerHeight.
    MoveWindow(window, 10, 50, 400, 300, TRUE);
    EXPECT_TRUE(LoopUntil([&] { return client->Has("title 400x300"); }))
        << testing::PrintToString(client->Only({"title"}));
    // Hiding the window changes only visibilityState, to hidden, at the same size.
    ShowWindow(window, SW_HIDE);
    EXPECT_TRUE(LoopUntil([&] { return client->Has("title 400x300 hidden"); }))
        << testing::PrintToString(client->Only({"title"}));
}

// The browsers of one window run their pages in one process, which ends for all of them at once; a
// browser of another window keeps a process of its own.
TEST_F(CefBrowserTest, BrowsersOfOneWindowShareAPageProcessAndAnotherWindowsDoNot) {
    server.Page("/page", "<html><head><title>Page</title></head></html>");
    // Processes that already existed, so the ones the first browser added can be told apart.
    const std::vector<pid_t> earlier = webtest::PageProcesses();
    CefRefPtr<CefBrowser> first = Create(server.Address("/page"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(WaitForLoadEnd());
    std::vector<pid_t> firstProcesses;
    for (pid_t pid : webtest::PageProcesses()) {
        if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end()) {
            firstProcesses.push_back(pid);
        }
    }
    ASSERT_FALSE(firstProcesses.empty());
    webtest::HostWindow otherWindow;
    CefRefPtr<CefBrowser> second = Create(server.Address("/page"));
    // other is made under a second host window, whose page should get a process of its own.
    CefRefPtr<CefBrowser> other = Create(server.Address("/page"), otherWindow.Handle());
    ASSERT_TRUE(second && other);
    // Three load ends: first, second and other.
    ASSERT_TRUE(LoopUntil([&] { return client->Only({"end"}).size() >= 3; }));

    // Killing only the processes added for the first browser must end both browsers of the first
    // window.
    for (pid_t pid : firstProcesses) {
        ::kill(pid, SIGKILL);
    }
    for (const CefRefPtr<CefBrowser>& browser : {first, second}) {
        const std::string ended = "terminated " + std::to_string(browser->GetIdentifier());
        EXPECT_TRUE(LoopUntil([&] { return client->Has(ended); })) << ended;
    }
    // The other window's page still answers: a script of it names its title.
    other->GetMainFrame()->ExecuteJavaScript("document.title = 'still here'", "", 0);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title still here"); }));
    EXPECT_FALSE(client->Has("terminated " + std::to_string(other->GetIdentifier())));
}

TEST_F(CefBrowserTest, APageAsksTheLifeSpanHandlerBeforeANewWindow) {
    server.Page("/target", "<title>Target</title>");
    server.Page("/opener", "<title>Opener</title><a id='link' target='_blank' href='/target'>go</a>");
    CefRefPtr<CefBrowser> browser = Create(server.Address("/opener"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(WaitForLoadEnd());
    client->events.clear();
    browser->GetMainFrame()->ExecuteJavaScript("document.getElementById('link').click()", "", 0);
    ASSERT_TRUE(LoopUntil([&] { return client->Has("popup"); }));
    EXPECT_EQ(client->Only({"popup"}), (std::vector<std::string>{"popup " + server.Address("/target")}));
    // The opener keeps its own address because the popup was cancelled; cancelPopups starts true.
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Address("/opener"));
}

TEST_F(CefBrowserTest, CookieWritesLandInOrderAndALoadAfterThemSeesThem) {
    server.Page("/cookies", "<script>document.title = document.cookie || 'none'</script>");
    const std::string site = server.Address("/");
    CefRefPtr<CefBrowser> browser = Create("");
    ASSERT_TRUE(browser);
    CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
    ASSERT_TRUE(cookies);

    std::vector<std::string> notes;
    CefCookie lasting = MakeCookie("z", "1");
    lasting.domain = "127.0.0.1";  // an IP address: the host alone
    lasting.has_expires = 1;
    // has_expires makes z a lasting cookie rather than one for the session.
    lasting.expires.year = 2200;
    lasting.expires.month = 4;
    lasting.expires.day_of_month = 11;
    // Asked for one after another, none awaited: the deletion must come between the two writes of "lg".
    ASSERT_TRUE(cookies->SetCookie(site, MakeCookie("lg", "old"), new NotingCallback(&notes, "lg old")));
    ASSERT_TRUE(cookies->DeleteCookies(site, "lg", new NotingCallback(&notes, "lg")));
    ASSERT_TRUE(cookies->SetCookie(site, MakeCookie("lg", "new"), new NotingCallback(&notes, "lg new")));
    ASSERT_TRUE(cookies->SetCookie(site, lasting, new NotingCallback(&notes, "z")));
    // A value beyond ASCII is kept as its UTF-8 bytes.
    ASSERT_TRUE(
        cookies->SetCookie(site, MakeCookie("vesk_name", "测试玩家"), new NotingCallback(&notes, "name")));
    // Each refused call returns false at once; no callback is passed.
    EXPECT_FALSE(cookies->SetCookie(site, MakeCookie("", "1"), nullptr)) << "a cookie without a name";
    for (const char* name : {"a;vesk_uid", "a b", "a=b", "测试", "a\r\nb"}) {
        EXPECT_FALSE(cookies->SetCookie(site, MakeCookie(name, "1"), nullptr))
            << "a name that is no token: " << name;
    }
    CefCookie elsewhere = MakeCookie("x", "1");
    elsewhere.domain = "other.test";
    EXPECT_FALSE(cookies->SetCookie(site, elsewhere, nullptr)) << "a domain the host is not in";
    // A non-web address is refused as well.
    EXPECT_FALSE(cookies->SetCookie("ftp://127.0.0.1/", MakeCookie("x", "1"), nullptr));

    client->events.clear();
    browser->GetMainFrame()->LoadURL(server.Address("/cookies"));
    ASSERT_TRUE(LoopUntil([&] { return client->Has("title "); }));
    // document.cookie shows only lg=new, so the deletion ran between the two writes, and the name
    // value comes back as written.
    EXPECT_EQ(client->Only({"title"}), (std::vector<std::string>{"title lg=new; z=1; vesk_name=测试玩家"}));
    // The completions arrived in the order of the requests, and the deletion removed exactly one
    // cookie, the old lg.
    EXPECT_EQ(notes,
              (std::vector<std::string>{"lg old set", "lg deleted 1", "lg new set", "z set", "name set"}));
}

// A window's tabs made one after another, each after the login cookies were written again (the old one
// deleted first): every tab gets its page, in the one page process of the window. The tabs' first loads are
// asked for together, before the window's process has shown a page: none may be lost or moved elsewhere.
TEST_F(CefBrowserTest, TabsMadeAfterCookieWritesAllLoadInOneProcess) {
    server.Page("/tab", "<script>document.title = 'tab ' + document.cookie</script>");
    const std::string site = server.Address("/");
    CefRefPtr<CefCookieManager> cookies = CefCookieManager::GetGlobalManager(nullptr);
    ASSERT_TRUE(cookies);
    // Processes that existed before the tabs, so the one the tabs add can be found.
    const std::vector<pid_t> earlier = webtest::PageProcesses();
    std::vector<CefRefPtr<CefBrowser>> tabs;
    for (int tab = 0; tab < 6; ++tab) {
        // Each round deletes and rewrites lg and writes n before making a tab, without waiting for
        // any callback.
        ASSERT_TRUE(cookies->DeleteCookies(site, "lg", nullptr));
        ASSERT_TRUE(cookies->SetCookie(site, MakeCookie("lg", "1"), nullptr));
        ASSERT_TRUE(cookies->SetCookie(site, MakeCookie("n", "1"), nullptr));
        tabs.push_back(Create(server.Address("/tab")));
        ASSERT_TRUE(tabs.back());
    }
    // A tab counts as loaded when its frame has an address and it has stopped loading. The result
    // is kept so that the addresses can be printed when it fails.
    const bool allLoaded = LoopUntil([&] {
        return std::all_of(tabs.begin(), tabs.end(), [](const CefRefPtr<CefBrowser>& tab) {
            return !tab->GetMainFrame()->GetURL().empty() && !tab->IsLoading();
        });
    });
    std::vector<std::string> addresses;
    for (const CefRefPtr<CefBrowser>& tab : tabs) {
        addresses.push_back(tab->GetMainFrame()->GetURL().ToString());
    }
    ASSERT_TRUE(allLoaded) << testing::PrintToString(addresses);
    // At least one title per tab, each set by the page's script once it ran.
    EXPECT_TRUE(LoopUntil([&] { return client->Only({"title"}).size() >= tabs.size(); }))
        << testing::PrintToString(client->Only({"title", "error", "end"}));
    std::vector<pid_t> added;
    for (pid_t pid : webtest::PageProcesses()) {
        if (std::find(earlier.begin(), earlier.end(), pid) == earlier.end()) {
            added.push_back(pid);
        }
    }
    // All six tabs share exactly one newly started page process.
    EXPECT_EQ(added.size(), 1u) << testing::PrintToString(added);
}

}  // namespace
