// The client handler and the browser window with real pages under the test program's Xvfb server: the error
// page, new windows, the context menu, before-unload, storage quotas, downloads, dropped links, the pages'
// queries, and the bookkeeping of browsers by id.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


#include "client/browsermanager/BindingHandler.h"
#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/ClientHandler.h"
#include "client/browsermanager/ErrorPage.h"
#include "platform/cef/CefTesting.h"
#include "platform/duilib/Automation.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/browsermanager/BrowserHostTestSupport.h"
#include "tests/support/SelfSignedServer.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"

namespace {

using hosttest::LoopUntil;
using hosttest::QueryProbe;
using OwnerRecorder = hosttest::RecordingDelegate<Browser::BrowserWindow::Delegate>;
using HandlerRecorder = hosttest::RecordingDelegate<Browser::ClientHandler::Delegate>;

// BrowserWindow::CreateBrowser takes a wide address, so UTF-8 test addresses are widened through
// CefString first.
std::wstring Wide(const std::string& text) {
    return CefString(text).ToWString();
}

// A handler of the test's own with its recording owner; the handler forgets the owner when the test ends,
// whatever browsers are still open then.
template <class Handler = Browser::ClientHandler>
struct OwnedHandler {
    // Declared before handler so it is built first and destroyed last; the handler is given its
    // address.
    HandlerRecorder owner;
    CefRefPtr<Handler> handler{new Handler(&owner, L"")};
    // Runs before any member is destroyed, so the handler lets go of owner while owner still
    // exists, even if open browsers keep the handler itself alive longer.
    ~OwnedHandler() { handler->DetachDelegate(); }
};

class ClientHandlerTest : public hosttest::BrowserTest {
protected:
    // A browser of the browser window in the host window's page area, announced to the owner.
    CefRefPtr<CefBrowser> Open(Browser::BrowserWindow& window, OwnerRecorder& owner, const std::string& url) {
        // Counting the announcements first means the wait ends only on this call's browser. It
        // returns the newest one, or null if none arrives before LoopUntil gives up.
        const size_t before = owner.created.size();
        window.CreateBrowser(host.Handle(), Wide(url), webtest::kPageRect, CefBrowserSettings(), nullptr);
        if (!LoopUntil([&] { return owner.created.size() > before; })) {
            return nullptr;
        }
        return owner.created.back();
    }
    // A browser of the handler itself (no browser window).
    CefRefPtr<CefBrowser> Open(Browser::ClientHandler& handler, HandlerRecorder& owner,
                               const std::string& url) {
        const size_t before = owner.created.size();
        CefWindowInfo info;
        info.SetAsChild(host.Handle(), webtest::kPageRect);
        // A false return means the request was never started. The browser itself arrives later,
        // announced to the owner through the handler.
        if (!CefBrowserHost::CreateBrowser(info, &handler, url, CefBrowserSettings(), nullptr, nullptr)) {
            return nullptr;
        }
        if (!LoopUntil([&] { return owner.created.size() > before; })) {
            return nullptr;
        }
        return owner.created.back();
    }

    // A person's click at a point of the page (its own coordinates), with button 1, 2 or 3.
    bool ClickPage(int x, int y, int button) {
        // The page point becomes a screen point: the host window's top-left plus the page area's
        // offset plus (x, y). For example, a host at (200, 100) with the page area starting at (0,
        // 40) turns (50, 50) into (250, 190). Button 1 is a left click, 2 a middle click and 3 a
        // right click, as the tests use them.
        RECT window{0, 0, 0, 0};
        GetWindowRect(host.Handle(), &window);
        return webtest::Desktop().Pointer(
            {"mousemove", std::to_string(window.left + webtest::kPageRect.left + x),
             std::to_string(window.top + webtest::kPageRect.top + y), "click", std::to_string(button)});
    }

    // Closes every browser the owner saw created and waits until the handler has none.
    void CloseAll(OwnerRecorder& owner) {
        for (const CefRefPtr<CefBrowser>& browser : owner.created) {
            // Forced closes skip any before-unload handling, so no page can hold the close up.
            browser->GetHost()->CloseBrowser(true);
        }
        // The owner's destroyed report comes once the handler's last browser is gone (see the id
        // test below), so a nonzero count means all of them have closed.
        LoopUntil([&] { return owner.destroyedCount > 0; });
    }
};

TEST_F(ClientHandlerTest, FailedLoadsShowTheErrorPageWithTheAddressAndTheError) {
    testsupport::SelfSignedServer tls;
    ASSERT_TRUE(tls.Started());
    // address is what the browser was sent to; error is the "NAME (code)" line the error page
    // shows; extra is one more piece of text expected on that page for the case.
    const struct {
        std::string address;
        std::string error;
        std::string extra;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(webtest::ClosedPort()) + "/refused",
         "ERR_CONNECTION_REFUSED (-102)", "ERR_CONNECTION_REFUSED"},
        {tls.Address(), "ERR_CERT_AUTHORITY_INVALID (-202)", "Certificate Error!"},
    };
    // Each case gets its own owner and window, so a browser and a title from one case can't
    // satisfy the other.
    for (const auto& c : cases) {
        OwnerRecorder owner;
        Browser::BrowserWindow window(&owner, L"");
        CefRefPtr<CefBrowser> browser = Open(window, owner, c.address);
        ASSERT_TRUE(browser) << c.address;
        // The error page sets this title, so seeing it means the failure has been handled and the
        // page replaced.
        ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Page failed to load"); })) << c.address;
        const std::string text = PageText(*window.GetClientHandler(), browser);
        EXPECT_NE(text.find("Page failed to load."), std::string::npos) << text;
        EXPECT_NE(text.find("URL: " + c.address), std::string::npos) << text;
        EXPECT_NE(text.find("Error: " + c.error), std::string::npos) << text;
        EXPECT_NE(text.find(c.extra), std::string::npos) << text;
        // The error page is shown in the same browser; a failed load never opens another.
        EXPECT_EQ(owner.created.size(), 1u);
        CloseAll(owner);
    }
}

TEST_F(ClientHandlerTest, AStoppedLoadKeepsThePageThatIsThere) {
    server.Page("/old", "<title>Old</title><body>old page text</body>");
    // Delaying the answer by 3000 ms keeps the navigation pending long enough for StopLoad to land
    // while it is still under way.
    platform_service::Misbehaviour slow;
    slow.route = "/slow";
    slow.delayMs = 3000;
    server.Page("/slow", "<title>Slow</title>");
    server.Service().SetMisbehaviour(slow);

    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/old"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Old") && !browser->IsLoading(); }));
    // Clearing the events means the "idle" awaited below can only come from the stopped load, not
    // from the first one.
    owner.events.clear();
    browser->GetMainFrame()->LoadURL(server.Address("/slow"));
    // Stopped once the server has the request (and keeps it waiting).
    ASSERT_TRUE(LoopUntil([&] {
        // Waiting until the server has logged the request makes sure the navigation has really
        // started; a stop issued earlier might find nothing to stop.
        const auto requests = server.Service().Requests();
        return std::any_of(requests.begin(), requests.end(),
                           [](const platform_service::LoggedRequest& r) { return r.path == "/slow"; });
    }));
    browser->StopLoad();
    ASSERT_TRUE(LoopUntil([&] { return owner.Has("idle"); })) << testing::PrintToString(owner.events);
    // A stopped load counts as no failure: no error page, and the old page's text stays.
    EXPECT_FALSE(owner.HasTitle("Page failed to load"));
    EXPECT_EQ(PageText(*window.GetClientHandler(), browser), "old page text");
    CloseAll(owner);
}

TEST_F(ClientHandlerTest, NewWindowsBecomeNewTabsAndNeverWindows) {
    server.Page("/target", "<title>Target</title>");
    const std::string target = server.Address("/target");
    // The _blank link covers (0,0) to (200,100), the plain link starts 150 px down, and the div
    // with window.open('') starts 300 px across. The clicks at (50,50), (50,200) and (350,50) each
    // land in one of them.
    server.Page("/links", R"(<title>Links</title><body style="margin:0">
      <a id="blank" href=")" + target +
                              R"(" target="_blank"
         style="position:absolute;left:0;top:0;width:200px;height:100px;display:block">blank</a>
      <a id="plain" href=")" + target +
                              R"("
         style="position:absolute;left:0;top:150px;width:200px;height:100px;display:block">plain</a>
      <div id="empty" onclick="window.open(''); document.title = 'Opened'"
         style="position:absolute;left:300px;top:0;width:200px;height:100px">empty</div></body>)");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/links"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Links") && !browser->IsLoading(); }));
    // Top-level windows are counted now so a popup window would show as a larger count later.
    const size_t windowsBefore = DuiLib::Automation::ListWindows().size();

    // A link with target=_blank, and a plain link opened in another tab (a middle click).
    ASSERT_TRUE(ClickPage(50, 50, 1));
    // newTabs holds the addresses the handler passed to its owner as tabs; one entry per request.
    ASSERT_TRUE(LoopUntil([&] { return owner.newTabs.size() == 1; }));
    ASSERT_TRUE(ClickPage(50, 200, 2));
    ASSERT_TRUE(LoopUntil([&] { return owner.newTabs.size() == 2; }));
    EXPECT_EQ(owner.newTabs, (std::vector<std::string>{target, target}));
    // A window asked for without an address gives nothing.
    ASSERT_TRUE(ClickPage(350, 50, 1));
    // The title is set right after window.open(''), so seeing it means the request was made.
    // Flushing the UI tasks then lets any tab it might have posted arrive before the count is
    // checked.
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Opened"); }));
    ASSERT_TRUE(hosttest::FlushUiTasks());
    EXPECT_EQ(owner.newTabs.size(), 2u);

    // No second browser and no window; the page stayed.
    EXPECT_EQ(owner.created.size(), 1u);
    EXPECT_EQ(window.GetClientHandler()->GetBrowserList().size(), 1u);
    EXPECT_EQ(DuiLib::Automation::ListWindows().size(), windowsBefore);
    // The opening page kept its own address: neither link navigated this browser.
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Address("/links"));
    CloseAll(owner);
}

// Records the engine's word on whether a person's gesture asked for each new window.
class GestureRecordingHandler : public Browser::ClientHandler {
public:
    using ClientHandler::ClientHandler;
    // One entry per window request the engine put to the handler, in order.
    std::vector<bool> gestures;
    bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                       const CefString& targetFrameName, WindowOpenDisposition targetDisposition,
                       bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                       CefRefPtr<CefClient>& client, CefBrowserSettings& settings,
                       CefRefPtr<CefDictionaryValue>& extraInfo, bool* noJavascriptAccess) override {
        // Recorded before delegating, so refused requests are counted as well as accepted ones.
        gestures.push_back(userGesture);
        return ClientHandler::OnBeforePopup(browser, frame, targetUrl, targetFrameName, targetDisposition,
                                            userGesture, popupFeatures, windowInfo, client, settings,
                                            extraInfo, noJavascriptAccess);
    }
};

// The platform's pages open windows whenever they like, also once a request has returned (the click's credit
// is gone); any other page only on a person's click (a real click on the test's desktop).
TEST_F(ClientHandlerTest, AWindowOpenedWithoutAClickIsANewTabOnlyForAPlatformPage) {
    // A second server on another origin, one that the deployment settings below do not name.
    webtest::PageServer foreign;
    ASSERT_TRUE(foreign.Started());
    const std::string ini = folder.Path() + "/Deployment.ini";
    // Naming the main test server as SiteUrl makes its pages platform pages. The other entries
    // only need to be there for DeploymentSettings::Get to succeed.
    testsupport::WriteBytes(ini, "[Deployment]\nSiteUrl=" + server.Address("") +
                                     "\nPurchaseUrl=https://pay.example.test\n"
                                     "LoginSiteUrl=https://login.example.test\n"
                                     "LogSiteUrl=https://log.example.test\n"
                                     "CorporateUrl=https://corporate.example.test/\n"
                                     "SigningKey=0123456789abcdef0123456789abcdef\n"
                                     "ManifestKey=00112233445566778899aabbccddeeff\n"
                                     "BridgeIv=f0e1d2c3b4a5968778695a4b3c2d1e0f\n");
    DeploymentSettings::UseFile(winapi::FromNativePath(ini));
    std::string error;
    ASSERT_TRUE(DeploymentSettings::Get(&error)) << error;
    server.Page("/target", "<title>Target</title>");
    const std::string target = server.Address("/target");
    // A click on the page opens one window; a timer the page starts as it loads asks for 30 (a script the
    // host runs would lend it the host's gesture).
    const std::string opener =
        "<title>Opener</title><body style=\"margin:0\"><div onclick=\"window.open('" + target +
        "?click')\" style=\"position:absolute;left:0;top:0;width:200px;height:100px\">click</div><script>"
        "setTimeout(function () { for (var i = 0; i < 30; ++i) window.open('" +
        target + "?timer' + i); document.title = 'Asked 30'; }, 0);</script></body>";
    server.Page("/opener", opener);
    foreign.Page("/opener", opener);
    // timerWindows is how many of the 30 timer requests should become tabs: all for the platform
    // page, none for the foreign one.
    const struct {
        const char* page;
        std::string address;
        size_t timerWindows;
    } cases[] = {{"a platform page", server.Address("/opener"), 30},
                 {"a foreign page", foreign.Address("/opener"), 0}};
    for (const auto& c : cases) {
        // Captures the log lines written while this case runs.
        testsupport::LogLines log;
        OwnedHandler<GestureRecordingHandler> owned;
        CefRefPtr<CefBrowser> browser = Open(*owned.handler, owned.owner, c.address);
        ASSERT_TRUE(browser) << c.page;
        ASSERT_TRUE(LoopUntil([&] { return owned.owner.HasTitle("Asked 30") && !browser->IsLoading(); }))
            << c.page;
        ASSERT_TRUE(hosttest::FlushUiTasks());
        EXPECT_EQ(owned.owner.newTabs.size(), c.timerWindows) << c.page;
        // The engine reports no gesture for any of the 30 timer requests in either case, so only
        // the page's origin decides the outcome.
        EXPECT_EQ(owned.handler->gestures, std::vector<bool>(30, false)) << c.page;
        const std::string lines = log.Text();
        // The refusal line names the page by its origin only, as WebOrigin derives it from the
        // address.
        const std::string refusal =
            "the page " + Browser::ClientRunner::Binding::WebOrigin(c.address) + " is not a platform page";
        // The refusal is logged exactly when the timer's windows were dropped, that is, for the
        // foreign page only.
        EXPECT_EQ(lines.find(refusal) != std::string::npos, c.timerWindows == 0) << c.page << ": " << lines;
        EXPECT_EQ(lines.find("/opener"), std::string::npos)
            << c.page << ": the log names more than the origin";

        ASSERT_TRUE(ClickPage(50, 50, 1));
        // A real click lends a gesture, so the clicked window becomes a tab on both pages, one
        // more than the timer gave.
        ASSERT_TRUE(LoopUntil([&] { return owned.owner.newTabs.size() == c.timerWindows + 1; }))
            << c.page << ": the click's window was dropped";
        EXPECT_EQ(owned.owner.newTabs.back(), target + "?click") << c.page;
        EXPECT_TRUE(owned.handler->gestures.back()) << c.page;
        // Accepted or refused, window requests never create a second browser.
        EXPECT_EQ(owned.handler->GetBrowserList().size(), 1u) << c.page;
        browser->GetHost()->CloseBrowser(true);
        ASSERT_TRUE(LoopUntil([&] { return owned.owner.destroyedCount == 1; })) << c.page;
    }
    // Drops the deployment file again so later tests don't see this server as the platform.
    DeploymentSettings::UseFile(L"");
}

TEST_F(ClientHandlerTest, AKeyReleasedInAPageReachesTheOwnerWithItsModifiersAndThePageStillGetsIt) {
    // The Alt's release follows the Q's: only a character key names the title, or a late look would see "page
    // Alt".
    server.Page("/keys", R"(<title>Keys</title><body style="margin:0;height:400px">
      <script>addEventListener('keyup', function (e) { if (e.key.length == 1) document.title = 'page ' + e.key; });
      addEventListener('mousedown', function () { document.title = 'clicked'; });</script></body>)");
    // The page changes its title only for one-character keys, so the Alt released last cannot
    // overwrite "page q".
    OwnedHandler<> owned;
    CefRefPtr<CefBrowser> browser = Open(*owned.handler, owned.owner, server.Address("/keys"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owned.owner.HasTitle("Keys") && !browser->IsLoading(); }));
    // The page has no keyboard focus until it is clicked; the title "clicked" confirms that it
    // took the click.
    ASSERT_TRUE(ClickPage(100, 100, 1));
    // The page has the keyboard once it has seen the click.
    ASSERT_TRUE(LoopUntil([&] { return owned.owner.HasTitle("clicked"); }));
    // Alt held while Q goes down and up, as a person presses the short-cut.
    ASSERT_TRUE(webtest::Desktop().Pointer({"keydown", "alt", "key", "q", "keyup", "alt"}));
    ASSERT_TRUE(LoopUntil([&] {
        // Owner entries read "key-up <code>" plus "+alt" when Alt was held. Here 81 is the code
        // that came for the Q and 116 the one for F5, as the presses in this test show.
        return std::find(owned.owner.keys.begin(), owned.owner.keys.end(), "key-up 81+alt") !=
               owned.owner.keys.end();
    })) << (owned.owner.keys.empty() ? std::string("no key") : owned.owner.keys.back());
    // The owner being told of the key must not take it away from the page.
    EXPECT_TRUE(LoopUntil([&] { return owned.owner.HasTitle("page q"); })) << "the page lost the key";
    // Only releases are reported, one each: the Alt and the Q.
    EXPECT_EQ(std::count_if(owned.owner.keys.begin(), owned.owner.keys.end(),
                            [](const std::string& key) { return key.rfind("key-up 81", 0) == 0; }),
              1);
    ASSERT_TRUE(webtest::Desktop().Pointer({"key", "F5"}));
    // F5 with no modifier is reported bare; the test checks the last entry so the earlier Alt and
    // Q entries don't count.
    EXPECT_TRUE(LoopUntil([&] { return owned.owner.keys.back() == "key-up 116"; }))
        << owned.owner.keys.back();
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return owned.owner.destroyedCount == 1; }));
}

// Counts the items left in each context menu the handler saw.
class MenuCountingHandler : public Browser::ClientHandler {
public:
    using ClientHandler::ClientHandler;
    // Item count per menu, in the order the menus were asked for.
    std::vector<int> itemsLeft;
    void OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) override {
        ClientHandler::OnBeforeContextMenu(browser, frame, params, model);
        // Read after the base handler has edited the model, so it is what would actually be shown.
        itemsLeft.push_back(model->GetCount());
    }
};

TEST_F(ClientHandlerTest, ARightClickShowsNoMenu) {
    server.Page("/menu", "<title>Menu</title><body style='margin:0'><p>Some text to click on.</p></body>");
    OwnedHandler<MenuCountingHandler> owned;
    CefRefPtr<CefBrowser> browser = Open(*owned.handler, owned.owner, server.Address("/menu"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owned.owner.HasTitle("Menu") && !browser->IsLoading(); }));
    const size_t windowsBefore = DuiLib::Automation::ListWindows().size();
    // Button 3 is the right click that asks for a context menu.
    ASSERT_TRUE(ClickPage(30, 20, 3));
    ASSERT_TRUE(LoopUntil([&] { return !owned.handler->itemsLeft.empty(); }));
    // Exactly one menu was prepared, and the handler emptied it.
    EXPECT_EQ(owned.handler->itemsLeft, (std::vector<int>{0}));
    ASSERT_TRUE(hosttest::FlushUiTasks());
    // An empty menu opens no window.
    EXPECT_EQ(DuiLib::Automation::ListWindows().size(), windowsBefore);
}

TEST_F(ClientHandlerTest, APageThatAsksBeforeUnloadStillCloses) {
    server.Page("/unload", R"(<title>Unload</title><body style="margin:0;height:100%">
      <script>addEventListener('beforeunload', e => { e.preventDefault(); e.returnValue = 'Stay?'; });
      onclick = () => { document.title = 'Used'; };</script>Leave me</body>)");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/unload"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Unload") && !browser->IsLoading(); }));
    // The engine asks only for a page the user has touched.
    ASSERT_TRUE(ClickPage(30, 20, 1));
    // The title "Used" shows the click reached the page, which makes the engine honour its
    // before-unload handler.
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Used"); }));
    const size_t windowsBefore = DuiLib::Automation::ListWindows().size();
    // Unlike the forced closes elsewhere, false lets the page's before-unload handler run. Nothing
    // answers a dialog here, so the browser must close without one.
    browser->GetHost()->CloseBrowser(false);
    ASSERT_TRUE(LoopUntil([&] { return owner.destroyedCount == 1; }));
    // The owner hears of the close under the browser's id as well as through the destroyed count.
    EXPECT_TRUE(owner.Has("closed " + std::to_string(browser->GetIdentifier())));
    // Less-or-equal, since a closed browser may take its own window with it, but nothing new may
    // remain.
    EXPECT_LE(DuiLib::Automation::ListWindows().size(), windowsBefore);
}

TEST_F(ClientHandlerTest, StorageIsGrantedUpTo20MiB) {
    OwnedHandler<> owned;
    // An empty address is enough: the quota answer depends only on the requested size.
    CefRefPtr<CefBrowser> browser = Open(*owned.handler, owned.owner, "");
    ASSERT_TRUE(browser);
    const int id = browser->GetIdentifier();
    // Zero bytes and exactly 20 * 1024 * 1024 = 20971520 bytes are granted; 20971521 is refused,
    // so the limit is inclusive.
    EXPECT_EQ(cef::testing::RequestQuota(id, 0), cef::testing::QuotaAnswer::kGranted);
    EXPECT_EQ(cef::testing::RequestQuota(id, 20 * 1024 * 1024), cef::testing::QuotaAnswer::kGranted);
    EXPECT_EQ(cef::testing::RequestQuota(id, 20 * 1024 * 1024 + 1), cef::testing::QuotaAnswer::kRefused);
}

// Answers every modal box the toolkit shows (with its OK button) from a thread of its own, noting each box's
// caption and text, while the UI thread waits in the box.
class BoxAnswerer {
public:
    // Polls every 50 ms and answers each visible modal window it finds; a box that can't be
    // answered yet is tried again on the next pass.
    BoxAnswerer()
        : m_thread([this] {
              while (!m_stop) {
                  for (const DuiLib::Automation::WindowEntry& entry : DuiLib::Automation::ListWindows()) {
                      if (entry.modal && entry.visible) {
                          Answer(entry);
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~BoxAnswerer() {
        // Setting the flag lets the loop finish its current pass; join then waits for it, so no
        // click comes after the answerer is gone.
        m_stop = true;
        m_thread.join();
    }
    std::vector<std::string> Boxes() {
        // Hands back a copy under the lock, because the polling thread may append while the test
        // reads.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_boxes;
    }

private:
    void Answer(const DuiLib::Automation::WindowEntry& entry) {
        std::vector<DuiLib::Automation::ControlEntry> controls;
        // A window that can't be read yet is skipped and tried again on the next poll.
        if (!DuiLib::Automation::DumpWindow(entry.window, &controls)) {
            return;
        }
        std::wstring text;
        for (const auto& control : controls) {
            // The box's message is the control named "text"; if there are several, the last one
            // wins.
            if (control.name == L"text") {
                text = control.text;
            }
        }
        // Only a box whose OK button was actually clicked is recorded, as "caption: text". A box
        // still appearing is therefore not recorded until it has been answered.
        if (DuiLib::Automation::Click(entry.window, L"okbtn")) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_boxes.push_back(CefString(entry.caption).ToString() + ": " + CefString(text).ToString());
        }
    }

    // m_thread is declared last so the thread starts only after the flag, the lock and the list it
    // uses exist; declaration order decides initialization order.
    std::atomic<bool> m_stop{false};
    std::mutex m_lock;
    std::vector<std::string> m_boxes;
    std::thread m_thread;
};

TEST_F(ClientHandlerTest, ADownloadStaysInTheDocumentsFolderAndIsAnnounced) {
    testsupport::TempFolder home("/tmp/vesk-client-handler-home");
    // Pointing HOME and XDG_CONFIG_HOME into the temporary folder puts the documents folder at
    // <home>/Documents.
    testsupport::EnvOverride homeVariable("HOME", home.Path().c_str());
    testsupport::EnvOverride configVariable("XDG_CONFIG_HOME", (home.Path() + "/config").c_str());
    server.Service().RegisterRoute(
        "/file", platform_service::Signing::kNone, [](const platform_service::RouteRequest&) {
            platform_service::Reply reply;
            reply.contentType = "application/octet-stream";
            reply.body = "file body";
            // The server suggests "../x" so the test can check that the name cannot climb out of
            // the documents folder.
            reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"../x\"");
            return reply;
        });
    server.Page("/start", "<title>Start</title>");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/start"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Start") && !browser->IsLoading(); }));

    // Made after the page has loaded and before the download starts, so only the download's boxes
    // get recorded.
    BoxAnswerer answerer;
    browser->GetMainFrame()->LoadURL(server.Address("/file"));
    const std::string saved = home.Path() + "/Documents/x";
    // Two boxes are awaited: the save dialog first, then the notice that the download finished.
    ASSERT_TRUE(LoopUntil([&] {
        const auto boxes = answerer.Boxes();
        return boxes.size() >= 2;
    })) << testing::PrintToString(answerer.Boxes());
    EXPECT_EQ(testsupport::ReadBytes(saved), "file body");
    // The save dialog offered the documents folder, and the page told where the file went.
    const auto boxes = answerer.Boxes();
    EXPECT_NE(boxes[0].find("Save As"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(saved), std::string::npos) << boxes[0];
    // The notice must contain the saved path inside the fixed text the handler uses for it.
    EXPECT_NE(boxes[1].find("\xE6\x96\x87\xE4\xBB\xB6\xE3\x80\x90" + saved +
                            "\xE3\x80\x91 \xE4\xB8\x8B\xE8\xBD\xBD\xE5\xAE\x8C\xE6\x88\x90\xEF\xBC\x81"),
              std::string::npos)
        << boxes[1];
    // Nothing landed outside the documents folder ("../x" from it is the home folder's "x").
    EXPECT_FALSE(std::filesystem::exists(home.Path() + "/x"));
    // Every file under the temporary home is checked, so a copy of the body anywhere but the saved
    // path fails the test.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Path())) {
        if (entry.is_regular_file() && testsupport::ReadBytes(entry.path()) == "file body") {
            EXPECT_EQ(entry.path().string(), saved);
        }
    }
    CloseAll(owner);
}

TEST_F(ClientHandlerTest, APagesDownloadKeepsThePlayersFileOfTheSameName) {
    testsupport::TempFolder home("/tmp/vesk-client-handler-home");
    testsupport::EnvOverride homeVariable("HOME", home.Path().c_str());
    testsupport::EnvOverride configVariable("XDG_CONFIG_HOME", (home.Path() + "/config").c_str());
    const std::string documents = home.Path() + "/Documents/";
    const std::string own = "the player's notes\n";
    // A file the player already has, with the same name the server will suggest.
    testsupport::WriteBytes(documents + "notes.txt", own);
    server.Service().RegisterRoute(
        "/notes", platform_service::Signing::kNone, [](const platform_service::RouteRequest&) {
            platform_service::Reply reply;
            reply.contentType = "text/plain";
            reply.body = "the page's notes";
            reply.headers.emplace_back("Content-Disposition", "attachment; filename=\"notes.txt\"");
            return reply;
        });
    server.Page("/start", "<title>Start</title>");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/start"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Start") && !browser->IsLoading(); }));

    BoxAnswerer answerer;
    browser->GetMainFrame()->LoadURL(server.Address("/notes"));
    ASSERT_TRUE(LoopUntil([&] { return answerer.Boxes().size() >= 2; }))
        << testing::PrintToString(answerer.Boxes());
    // The save box names the file it will write, and the page is told that one.
    const std::string saved = documents + "notes (1).txt";
    const auto boxes = answerer.Boxes();
    EXPECT_NE(boxes[0].find(saved), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[1].find("\xE3\x80\x90" + saved + "\xE3\x80\x91"), std::string::npos) << boxes[1];
    // The player's file is left byte for byte as it was.
    EXPECT_EQ(testsupport::ReadBytes(documents + "notes.txt"), own);
    EXPECT_EQ(testsupport::ReadBytes(saved), "the page's notes");
    CloseAll(owner);
}

// Notes where a download was sent.
class PathNotingCallback : public CefBeforeDownloadCallback {
public:
    // One entry per Continue call: the path the handler chose and whether a dialog was asked for.
    std::vector<std::pair<std::string, bool>> continued;
    void Continue(const CefString& downloadPath, bool showDialog) override {
        continued.emplace_back(downloadPath.ToString(), showDialog);
    }
    IMPLEMENT_REFCOUNTING(PathNotingCallback);
};

TEST_F(ClientHandlerTest, ASuggestedNameNeverLeavesTheDocumentsFolder) {
    testsupport::TempFolder home("/tmp/vesk-client-handler-home");
    testsupport::EnvOverride homeVariable("HOME", home.Path().c_str());
    testsupport::EnvOverride configVariable("XDG_CONFIG_HOME", (home.Path() + "/config").c_str());
    // Only the handler is needed: OnBeforeDownload is called directly with no browser or download
    // item.
    OwnedHandler<> owned;
    const std::string documents = home.Path() + "/Documents/";
    const struct {
        const char* suggested;
        std::string path;
    } cases[] = {
        {"report.pdf", documents + "report.pdf"},
        {"../x", documents + "x"},
        {"..\\..\\x", documents + "x"},
        {"a/../../etc/x", documents + "x"},
        {"..", documents + "download"},
        // A name taken in the folder gives way to the first free one; the files there stay as they are.
        {"taken.txt", documents + "taken (2).txt"},
        {"taken", documents + "taken (1)"},
        {".taken", documents + ".taken (1)"},
    };
    // Each file is written with its own name as content; the same handler is used for every case,
    // and nothing in the loop creates more.
    for (const char* file : {"taken.txt", "taken (1).txt", "taken", ".taken"}) {
        testsupport::WriteBytes(documents + file, file);
    }
    for (const auto& c : cases) {
        CefRefPtr<PathNotingCallback> callback(new PathNotingCallback());
        owned.handler->OnBeforeDownload(nullptr, nullptr, c.suggested, callback);
        // Exactly one Continue per suggestion, always with the dialog shown.
        EXPECT_EQ(callback->continued, (std::vector<std::pair<std::string, bool>>{{c.path, true}}))
            << c.suggested;
    }
}

TEST_F(ClientHandlerTest, APageAlertShowsTheTextAsGiven) {
    server.Page("/alert", "<title>Alert</title>");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/alert"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Alert") && !browser->IsLoading(); }));
    BoxAnswerer answerer;
    // Quotes, backslashes and a line break that would end a quoted script string and run code if
    // the text were pasted into script unescaped.
    const std::string text = "it's C:\\dir\\'); document.title = ('x\nsecond line";
    ShowPageAlert(browser, text);
    ASSERT_TRUE(LoopUntil([&] { return !answerer.Boxes().empty(); }));
    // The box's caption is the page's origin with a trailing slash, and its text is exactly as
    // given.
    EXPECT_EQ(answerer.Boxes(), (std::vector<std::string>{server.Address("/") + ": " + text}));
    ASSERT_TRUE(hosttest::FlushUiTasks());
    // A title of "x" would mean the text had run as script.
    EXPECT_FALSE(owner.HasTitle("x"));
    CloseAll(owner);
}

TEST_F(ClientHandlerTest, ADroppedLinkIsReportedAndRefused) {
    server.Page("/drop", "<title>Drop</title>");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/drop"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Drop") && !browser->IsLoading(); }));
    const std::string link = server.Address("/elsewhere");
    // The drop is refused, yet the owner is still told the link's address.
    EXPECT_EQ(cef::testing::DropLink(browser->GetIdentifier(), link), cef::testing::DropAnswer::kRefused);
    EXPECT_TRUE(owner.Has("dragged " + link));
    // The refused drop left the page where it was.
    EXPECT_EQ(browser->GetMainFrame()->GetURL().ToString(), server.Address("/drop"));
    CloseAll(owner);
}

TEST_F(ClientHandlerTest, APagesQueryReachesTheRoutersHandlersWithItsFramesAddress) {
    // The inner page asks once as it loads and writes either the answer or "failed <code>" into
    // the outer page's title.
    server.Page("/inner", R"(<script>
      cefQuery({request: 'ping', onSuccess: function(r) { parent.document.title = r; },
                onFailure: function(code, message) { parent.document.title = 'failed ' + code; }});
      </script>)");
    server.Page("/outer", "<title>Outer</title><iframe id='inner'></iframe>");
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> browser = Open(window, owner, server.Address("/outer"));
    ASSERT_TRUE(browser);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Outer") && !browser->IsLoading(); }));
    const std::string loadInner =
        "document.getElementById('inner').src = '" + server.Address("/inner") + "';";

    // The client's own bridge serves the platform's pages only: this page hears the failure at once.
    browser->GetMainFrame()->ExecuteJavaScript(loadInner, "", 0);
    ASSERT_TRUE(LoopUntil([&] { return owner.titles.back().rfind("failed", 0) == 0; }))
        << owner.titles.back();

    QueryProbe probe;
    CefRefPtr<CefMessageRouterBrowserSide> router = window.GetClientHandler()->GetMessageRouter();
    ASSERT_TRUE(router);
    // false adds the probe after any handlers already there rather than before them. The router
    // keeps only the pointer, which is why the probe is removed before it goes out of scope.
    ASSERT_TRUE(router->AddHandler(&probe, false));
    // Going through about:blank first makes the new src assignment a real reload even though the
    // address is the same as before.
    browser->GetMainFrame()->ExecuteJavaScript(
        "document.getElementById('inner').src = 'about:blank';" + loadInner, "", 0);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("echo:ping"); }));
    ASSERT_EQ(probe.queries.size(), 1u);
    EXPECT_EQ(probe.queries[0].request, "ping");
    // The query carries the address of the frame that asked, the inner one, not the top page's.
    EXPECT_EQ(probe.queries[0].frameUrl, server.Address("/inner"));
    router->RemoveHandler(&probe);
    CloseAll(owner);
}

TEST_F(ClientHandlerTest, BrowsersAreFoundByIdAndTheFirstIsTheMainOne) {
    OwnedHandler<> owned;
    HandlerRecorder& owner = owned.owner;
    CefRefPtr<Browser::ClientHandler> handler = owned.handler;
    // With no browser open there is no main browser and no router.
    EXPECT_FALSE(handler->GetBrowser(0));
    EXPECT_FALSE(handler->GetMessageRouter());
    CefRefPtr<CefBrowser> first = Open(*handler, owner, "");
    CefRefPtr<CefBrowser> second = Open(*handler, owner, "");
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(handler->GetMessageRouter());
    const struct {
        int id;
        // Ids 0 and -5 mean the main browser, the first one opened. An unknown id gives null
        // rather than a fallback.
        CefBrowser* expected;
    } cases[] = {
        {0, first.get()},
        {-5, first.get()},
        {first->GetIdentifier(), first.get()},
        {second->GetIdentifier(), second.get()},
        {second->GetIdentifier() + 1000, nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handler->GetBrowser(c.id).get(), c.expected) << c.id;
    }

    // The main browser stays the first one while any browser is open...
    first->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return owner.Has("closed " + std::to_string(first->GetIdentifier())); }));
    // Once the first browser has closed, asking for the main browser gives null; the second one
    // doesn't take its place.
    EXPECT_FALSE(handler->GetBrowser(0));
    // The owner hears "destroyed" only when the handler's last browser goes.
    EXPECT_EQ(owner.destroyedCount, 0);
    // ...and after the last one closed the next browser becomes the main one, with a router of its own.
    second->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return owner.destroyedCount == 1; }));
    // The router lasts as long as the handler has browsers, and a new one comes with the next
    // browser.
    EXPECT_FALSE(handler->GetMessageRouter());
    CefRefPtr<CefBrowser> third = Open(*handler, owner, "");
    ASSERT_TRUE(third);
    EXPECT_EQ(handler->GetBrowser(0).get(), third.get());
    EXPECT_EQ(handler->GetBrowser(-5).get(), third.get());
    EXPECT_TRUE(handler->GetMessageRouter());
    third->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return owner.destroyedCount == 2; }));
}

TEST_F(ClientHandlerTest, ShowBrowserShowsOneAndHidesTheOthers) {
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<CefBrowser> first = Open(window, owner, "");
    CefRefPtr<CefBrowser> second = Open(window, owner, "");
    ASSERT_TRUE(first && second);
    // Each browser's window is found by its id; id 0 gives the first browser's window, and an
    // unknown id gives null.
    HWND firstWindow = window.GetWindowHandle(first->GetIdentifier());
    HWND secondWindow = window.GetWindowHandle(second->GetIdentifier());
    ASSERT_TRUE(firstWindow && secondWindow);
    EXPECT_EQ(window.GetWindowHandle(0), firstWindow);
    EXPECT_EQ(window.GetWindowHandle(second->GetIdentifier() + 1000), nullptr);

    // Arguments are x, y, width and height. The window is checked against the host window's
    // top-left: 10 across, 120 down, 300 by 200.
    window.ShowBrowser(second->GetIdentifier(), 10, 120, 300, 200);
    EXPECT_TRUE(IsWindowVisible(secondWindow));
    EXPECT_FALSE(IsWindowVisible(firstWindow));
    RECT placed{};
    GetWindowRect(secondWindow, &placed);
    RECT hostRect{};
    GetWindowRect(host.Handle(), &hostRect);
    EXPECT_EQ(placed.left - hostRect.left, 10);
    EXPECT_EQ(placed.top - hostRect.top, 120);
    EXPECT_EQ(placed.right - placed.left, 300);
    EXPECT_EQ(placed.bottom - placed.top, 200);

    // An id matching no browser still hides every browser, so none stays visible.
    window.ShowBrowser(second->GetIdentifier() + 1000, 0, 40, 800, 560);
    EXPECT_FALSE(IsWindowVisible(firstWindow));
    EXPECT_FALSE(IsWindowVisible(secondWindow));
    CloseAll(owner);
}

TEST_F(ClientHandlerTest, TheOwnerHearsNothingAfterItsLastBrowserIsGone) {
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    CefRefPtr<Browser::ClientHandler> handler = window.GetClientHandler();
    CefRefPtr<CefBrowser> browser = Open(window, owner, "");
    ASSERT_TRUE(browser);
    browser->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return owner.destroyedCount == 1; }));
    // Once its last browser has gone, the browser window no longer hands out its handler.
    EXPECT_FALSE(window.GetClientHandler());
    const size_t heard = owner.events.size();

    // The handler goes on with browsers of its own; the owner hears none of them, and the browser window
    // makes no more.
    CefWindowInfo info;
    info.SetAsChild(host.Handle(), webtest::kPageRect);
    // A browser made straight on the kept handler still opens and is tracked by it.
    ASSERT_TRUE(
        CefBrowserHost::CreateBrowser(info, handler.get(), "", CefBrowserSettings(), nullptr, nullptr));
    // The browser window is asked too; it must not make a browser, so the handler's list should
    // hold only the one above.
    window.CreateBrowser(host.Handle(), L"", webtest::kPageRect, CefBrowserSettings(), nullptr);
    ASSERT_TRUE(LoopUntil([&] { return handler->GetBrowserList().size() == 1; }));
    CefRefPtr<CefBrowser> late = handler->GetBrowser(0);
    ASSERT_TRUE(late);
    late->GetHost()->CloseBrowser(true);
    ASSERT_TRUE(LoopUntil([&] { return handler->GetBrowserList().empty(); }));
    ASSERT_TRUE(hosttest::FlushUiTasks());
    // None of that browser's life reached the owner: it hears exactly what it had heard before.
    EXPECT_EQ(owner.events.size(), heard) << owner.events.back();
}

}  // namespace
