// The session record and the login cookies: what a page of the web site receives after a browser of the
// main window's browser window was made with a login cookie JSON, under the test program's Xvfb server.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindow.h"
#include "platform/winapi/Paths.h"
#include "tests/browsermanager/BrowserHostTestSupport.h"
#include "tests/support/FakeRootFacade.h"
#include "utilitylib/DeploymentSettings.h"

namespace {

using hosttest::LoopUntil;
using OwnerRecorder = hosttest::RecordingDelegate<Browser::BrowserWindow::Delegate>;
namespace fs = std::filesystem;

// A Cookie header's cookies in name order ("a=1; b=2"): the engine sends them in an order of its own.
std::string Sorted(const std::string& header) {
    std::vector<std::string> cookies;
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find("; ", start);
        cookies.push_back(header.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? header.size() : end + 2;
    }
    std::sort(cookies.begin(), cookies.end());
    std::string joined;
    for (const std::string& cookie : cookies) {
        joined += (joined.empty() ? "" : "; ") + cookie;
    }
    return joined;
}

class BrowserHostTest : public hosttest::BrowserTest {
protected:
    void SetUp() override {
        BrowserTest::SetUp();
        // The web site: its host with a leading "www.", which the cookies leave out.
        const std::string ini = folder.Path() + "/Deployment.ini";
        testsupport::WriteBytes(ini,
                                "[Deployment]\n"
                                "SiteUrl=https://WWW.localhost:8443/home\n"
                                "PurchaseUrl=https://pay.example.test\n"
                                "LoginSiteUrl=https://login.example.test\n"
                                "LogSiteUrl=https://log.example.test\n"
                                "CorporateUrl=https://corporate.example.test/\n"
                                "SigningKey=0123456789abcdef0123456789abcdef\n"
                                "ManifestKey=00112233445566778899aabbccddeeff\n"
                                "BridgeIv=f0e1d2c3b4a5968778695a4b3c2d1e0f\n");
        DeploymentSettings::UseFile(winapi::FromNativePath(ini));
        server.Service().RegisterRoute("/echo", platform_service::Signing::kNone,
                                       [this](const platform_service::RouteRequest& request) {
                                           std::lock_guard<std::mutex> guard(m_lock);
                                           m_cookies.push_back(request.raw->get_header_value("Cookie"));
                                           platform_service::Reply reply;
                                           reply.contentType = "text/html";
                                           reply.body = "<title>Echo</title>";
                                           return reply;
                                       });
        server.Service().RegisterRoute("/set-lg", platform_service::Signing::kNone,
                                       [](const platform_service::RouteRequest&) {
                                           platform_service::Reply reply;
                                           reply.contentType = "text/html";
                                           reply.body = "<title>Set</title>";
                                           reply.headers.emplace_back("Set-Cookie", "lg=site; Path=/");
                                           return reply;
                                       });
    }
    void TearDown() override {
        BrowserTest::TearDown();
        DeploymentSettings::UseFile(L"");
    }

    // A page of the site (the platform's host) as the test's server answers it.
    std::string SiteAddress(const std::string& path) {
        return "http://localhost:" + std::to_string(server.Service().Port()) + path;
    }

    // Opens `url` in a new tab browser of the main window's browser window with the login cookie JSON, and
    // gives the cookies the page's request carried, in name order.
    std::string LoadWithCookies(CBrowserHost& sessionHost, const std::wstring& json,
                                const std::string& url = std::string()) {
        OwnerRecorder owner;
        Browser::BrowserWindow window(&owner, L"");
        sessionHost.SetBrowserWindow(&window);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_cookies.clear();
        }
        sessionHost.CreateTabBrowser(CefString(url.empty() ? SiteAddress("/echo") : url), host.Handle(), json,
                                     nullptr);
        const bool loaded = LoopUntil([&] { return owner.HasTitle("Echo"); });
        for (const CefRefPtr<CefBrowser>& browser : owner.created) {
            browser->GetHost()->CloseBrowser(true);
        }
        const bool closed = LoopUntil([&] { return owner.destroyedCount > 0 || owner.created.empty(); });
        sessionHost.SetBrowserWindow(nullptr);
        std::lock_guard<std::mutex> guard(m_lock);
        if (!loaded || m_cookies.empty() || !closed) {
            return "(no load: " + std::to_string(owner.created.size()) + " browsers, titles " +
                   testing::PrintToString(owner.titles) + ", " + std::to_string(m_cookies.size()) +
                   " requests" + (closed ? "" : ", the browser never closed") + ")";
        }
        return Sorted(m_cookies.front());
    }

    // A fresh cookie store: the engine started again with its data in a new folder.
    void Restart() {
        CefShutdown();
        m_round += 1;
        CefSettings settings;
        settings.cache_path = folder.Path() + "/Cache" + std::to_string(m_round);
        settings.user_data_path = folder.Path() + "/Data" + std::to_string(m_round);
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    }

    FakeRootFacade root;

private:
    std::mutex m_lock;
    std::vector<std::string> m_cookies;
    int m_round = 0;
};

struct TextMembersCase {
    std::wstring json;
    std::string cookies;  // as the page's request carried them ("" for none)
};

// Each case is a test of its own, with an engine and a cookie store of its own: under a heavy load a
// browser's page process takes long to start, and the cases together outlast one test's time.
class BrowserHostJsonTest : public BrowserHostTest, public testing::WithParamInterface<TextMembersCase> {};

TEST_P(BrowserHostJsonTest, TheSitesPagesReceiveTheTextMembersOfTheJson) {
    CBrowserHost sessionHost(&root);
    EXPECT_EQ(LoadWithCookies(sessionHost, GetParam().json), GetParam().cookies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrowserHostJsonTest,
    testing::Values(
        TextMembersCase{LR"({"vesk_uid":null,"vesk_auth":"A1"})", "is_new_client=1; vesk_auth=A1"},
        TextMembersCase{L"{}", "is_new_client=1"},
        TextMembersCase{LR"({"vesk_uid":"7","vesk_name":"N","in_client":true,"other":"x","lg":"en"})",
                        "in_client=true; is_new_client=1; lg=en; vesk_name=N; vesk_uid=7"},
        // A name beyond ASCII reaches the site as its UTF-8 bytes.
        TextMembersCase{LR"({"vesk_uid":"100002","vesk_name":"测试玩家"})",
                        "is_new_client=1; vesk_name=测试玩家; vesk_uid=100002"},
        // A member that is neither text nor a boolean ends the writing there.
        TextMembersCase{LR"({"vesk_uid":"7","vesk_nid":5,"vesk_auth":"A1"})", "vesk_uid=7"},
        TextMembersCase{LR"({"vesk_uid":"7","vesk_nid":{"a":1},"vesk_auth":"A1"})", "vesk_uid=7"},
        // Nothing at all for no JSON, or JSON that is not an object.
        TextMembersCase{L"", ""}, TextMembersCase{L"not json", ""}, TextMembersCase{L"[\"vesk_uid\"]", ""}));

TEST_F(BrowserHostTest, TheCookiesGoToTheSiteWhateverTheAddressAndReplaceTheSitesOwnLanguage) {
    CBrowserHost sessionHost(&root);
    // Injected for a payment page elsewhere: the site's pages still receive them.
    InjectLoginCookies(L"https://pay.example.test/checkout", LR"({"vesk_auth":"A1"})");
    EXPECT_EQ(LoadWithCookies(sessionHost, L""), "is_new_client=1; vesk_auth=A1");

    // The site's own "lg" cookie goes before the login's is written, so only one reaches the page.
    Restart();
    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    sessionHost.SetBrowserWindow(&window);
    sessionHost.CreateTabBrowser(CefString(SiteAddress("/set-lg")), host.Handle(), L"", nullptr);
    ASSERT_TRUE(LoopUntil([&] { return owner.HasTitle("Set"); }));
    EXPECT_EQ(LoadWithCookies(sessionHost, L"{}"), "is_new_client=1; lg=site");
    EXPECT_EQ(LoadWithCookies(sessionHost, LR"({"lg":"de"})"), "is_new_client=1; lg=de");
    for (const CefRefPtr<CefBrowser>& browser : owner.created) {
        browser->GetHost()->CloseBrowser(true);
    }
    ASSERT_TRUE(LoopUntil([&] { return owner.destroyedCount == 1; }));
}

TEST_F(BrowserHostTest, TheLoginCookiesNeverReachTheDisk) {
    CBrowserHost sessionHost(&root);
    const std::string secret = "auth-5b1d0c9e7f";
    ASSERT_EQ(LoadWithCookies(sessionHost, CefString("{\"vesk_auth\":\"" + secret + "\"}").ToWString()),
              "is_new_client=1; vesk_auth=" + secret);
    CefShutdown();
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(testsupport::ReadBytes(entry.path()).find(secret), std::string::npos) << entry.path();
        }
    }
    // The next run starts without them.
    Restart();
    EXPECT_EQ(LoadWithCookies(sessionHost, L"{}"), "is_new_client=1");
}

TEST(BrowserHostRecordTest, WithoutABrowserWindowNothingIsKeptOrGiven) {
    FakeRootFacade root;
    CBrowserHost sessionHost(&root);
    sessionHost.SetCurrentLoginId(L"early");
    sessionHost.SetCurrentCookie(L"{\"vesk_auth\":\"A\"}");
    std::wstring loginId = L"unchanged";
    std::wstring cookie = L"unchanged";
    sessionHost.GetCurrentLoginId(loginId);
    sessionHost.GetCurrentCookie(cookie);
    EXPECT_EQ(loginId, L"unchanged");
    EXPECT_EQ(cookie, L"unchanged");

    OwnerRecorder owner;
    Browser::BrowserWindow window(&owner, L"");
    sessionHost.SetBrowserWindow(&window);
    sessionHost.GetCurrentLoginId(loginId);
    EXPECT_EQ(loginId, L"");
    sessionHost.SetCurrentLoginId(L"player");
    sessionHost.SetCurrentCookie(L"{}");
    sessionHost.GetCurrentLoginId(loginId);
    sessionHost.GetCurrentCookie(cookie);
    EXPECT_EQ(loginId, L"player");
    EXPECT_EQ(cookie, L"{}");
}

TEST(BrowserHostRecordTest, TheBrowserSitsBelowTheTabStripAndNeverHasANegativeSize) {
    const struct {
        RECT client;
        RECT browser;
    } cases[] = {
        {{0, 0, 800, 600}, {3, 105, 797, 597}},
        {{0, 0, 6, 108}, {3, 105, 3, 105}},
        {{0, 0, 2, 50}, {3, 105, 3, 105}},
        {{0, 0, 0, 0}, {3, 105, 3, 105}},
    };
    for (const auto& c : cases) {
        const RECT rect = CBrowserHost::BrowserRect(c.client);
        EXPECT_EQ(rect.left, c.browser.left);
        EXPECT_EQ(rect.top, c.browser.top);
        EXPECT_EQ(rect.right, c.browser.right) << c.client.right;
        EXPECT_EQ(rect.bottom, c.browser.bottom) << c.client.bottom;
    }
}

}  // namespace
