#pragma once
// Shared by the sub-windows' tests under the test program's Xvfb server: the client's main context started
// for real (its root-window manager included), a module tree with a logged-in user and the session record,
// the web site's pages served by the platform service on 127.0.0.1 (the deployment's "SiteUrl" points at
// it), a shown window standing in for the main window, and helpers that wait for the managers' windows.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "client/subwindow/CommonTabWindow.h"
#include "client/subwindow/GameWindow.h"
#include "client/subwindow/PaymentWindow.h"
#include "client/subwindow/SubWindowManager.h"
#include "login/LoginFacade.h"
#include "platform/winapi/Paths.h"
#include "tests/browsermanager/BrowserHostTestSupport.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/support/TestFiles.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/DeploymentSettings.h"

namespace subwindowtest {

using webtest::LoopUntil;

// The main window's browser window as the session record holds it; it makes no browser here.
class SilentOwner : public hosttest::RecordingDelegate<Browser::BrowserWindow::Delegate> {};

// A page request the site received: its path with the query, and the cookies it carried.
struct SiteRequest {
    std::string target;
    std::string cookies;
};

inline size_t OpenWindowCount() {
    return Browser::CommonTabWindowManager::GetInstance().GetWindowCount() +
           Browser::GameWindowManager::GetInstance().GetWindowCount() +
           Browser::PaymentWindowManager::GetInstance().GetWindowCount();
}

class SubWindowTest : public ::testing::Test {
protected:
    // One engine for the whole program, as the client has: it starts once and shuts down once.
    static void SetUpTestSuite() {
        webtest::Desktop();
        s_folder = new testsupport::TempFolder("/tmp/vesk-subwindow");
        s_context = new Browser::MainContext(CefCommandLine::CreateCommandLine(), nullptr, true);
        CefSettings settings;
        settings.cache_path = s_folder->Path() + "/Cache";
        settings.user_data_path = s_folder->Path() + "/Data";
        s_started = s_context->Initialize(CefMainArgs(), settings, nullptr, nullptr);
    }
    static void TearDownTestSuite() {
        s_context->Shutdown();
        delete s_context;
        delete s_folder;
    }

    void SetUp() override {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(s_started) << "the engine did not start";
        ASSERT_TRUE(server.Started());
        ASSERT_NE(host.Handle(), nullptr);
        DuiLib::CPaintManagerUI::SetResourcePath(L"" VESK_SKIN_FOLDER);
        LanguageManager::GetInstance().ResetLanguage("en");
        WriteDeployment();
        ServePages();

        _RESULTDATA user;
        user.loginId = L"main@vesk.test";
        user.cookies = LR"({"vesk_uid":"100","vesk_auth":"main-auth"})";
        login.SetLoginSuccessResult(true, &user);
        root.SetModule(ModuleNumber::kLoginFacade, &login);
        root.SetModule(ModuleNumber::kSharedSession, &session);
        session.SetBrowserWindow(&mainBrowserWindow);
        context = s_context;
        context->SetRootFacade(&root);
        context->SetMainWindowHandle(host.Handle());
    }

    void TearDown() override {
        CloseAll();
        EXPECT_TRUE(LoopUntil([] { return OpenWindowCount() == 0; })) << "a sub-window did not end";
        session.SetBrowserWindow(nullptr);
        context->SetRootFacade(nullptr);
        context->SetMainWindowHandle(nullptr);
        DeploymentSettings::UseFile(L"");
        // The login facade owns the account records a test hands it and frees them when released.
        login.Release();
    }

    static void CloseAll() {
        Browser::PaymentWindowManager::GetInstance().CloseAllWindows(true);
        Browser::GameWindowManager::GetInstance().CloseAllWindows(true);
        Browser::CommonTabWindowManager::GetInstance().CloseAllWindows(true);
    }

    // A page of the web site; "/page?t=T" answers a page titled T, "/echo?t=T" too, and records the request.
    std::string Site(const std::string& pathAndQuery) {
        return "http://localhost:" + std::to_string(server.Service().Port()) + pathAndQuery;
    }
    std::wstring WideSite(const std::string& pathAndQuery) {
        return CefString(Site(pathAndQuery)).ToWString();
    }

    std::vector<SiteRequest> Requests() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

    // The address the window's current browser shows, once it has one.
    static std::string Address(Browser::SubWindow& window) {
        CefRefPtr<CefBrowser> browser = window.GetBrowser();
        return browser ? browser->GetMainFrame()->GetURL().ToString() : std::string();
    }

    static inline testsupport::TempFolder* s_folder = nullptr;
    static inline Browser::MainContext* s_context = nullptr;
    static inline bool s_started = false;
    testsupport::TempFolder folder{"/tmp/vesk-subwindow-test"};
    webtest::PageServer server;
    webtest::HostWindow host;
    FakeRootFacade root;
    CLoginFacade login{&root};
    CBrowserHost session{&root};
    SilentOwner mainOwner;
    Browser::BrowserWindow mainBrowserWindow{&mainOwner, L""};
    Browser::MainContext* context = nullptr;

private:
    void WriteDeployment() {
        const std::string ini = folder.Path() + "/Deployment.ini";
        testsupport::WriteBytes(ini,
                                "[Deployment]\n"
                                "SiteUrl=" +
                                    Site("") +
                                    "\n"
                                    "PurchaseUrl=https://pay.example.test\n"
                                    "LoginSiteUrl=https://login.example.test\n"
                                    "LogSiteUrl=https://log.example.test\n"
                                    "CorporateUrl=https://corporate.example.test/\n"
                                    "SigningKey=0123456789abcdef0123456789abcdef\n"
                                    "ManifestKey=00112233445566778899aabbccddeeff\n"
                                    "BridgeIv=f0e1d2c3b4a5968778695a4b3c2d1e0f\n");
        DeploymentSettings::UseFile(winapi::FromNativePath(ini));
    }

    void ServePages() {
        for (const char* route : {"/page", "/echo"}) {
            const bool record = std::string(route) == "/echo";
            server.Service().RegisterRoute(
                route, platform_service::Signing::kNone,
                [this, record](const platform_service::RouteRequest& request) {
                    if (record) {
                        std::lock_guard<std::mutex> guard(m_lock);
                        m_requests.push_back(
                            SiteRequest{request.raw->target, request.raw->get_header_value("Cookie")});
                    }
                    platform_service::Reply reply;
                    reply.contentType = "text/html";
                    reply.body = "<title>" + request.raw->get_param_value("t") + "</title><body>page</body>";
                    return reply;
                });
        }
    }

    std::mutex m_lock;
    std::vector<SiteRequest> m_requests;
};

}  // namespace subwindowtest
