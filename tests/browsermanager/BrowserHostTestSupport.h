#pragma once
// Shared by the client handler's and the browser host's tests: the browser started under the test program's
// Xvfb server with its data in a temporary folder, a shown host window, a page server, a delegate that
// records what a browser window or client handler tells, and a query handler that reads a page's text.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/ClientHandler.h"
#include "platform/cef/CefApp.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefMessageRouter.h"
#include "platform/winapi/WindowGeometry.h"
#include "tests/support/TestFiles.h"
#include "tests/webview/WebViewTestSupport.h"

namespace hosttest {

using webtest::LoopUntil;

inline std::string Utf8(const std::wstring& text) {
    return CefString(text).ToString();
}

// Records every notification as a line ("created 3", "title T", "new-tab URL", "destroyed", ...).
template <class Interface>
class RecordingDelegate : public Interface {
public:
    std::vector<std::string> events;
    std::vector<CefRefPtr<CefBrowser>> created;
    std::vector<std::string> titles;
    std::vector<std::string> newTabs;
    std::vector<std::string> keys;
    int destroyedCount = 0;

    void OnLinkDragged(CefRefPtr<CefBrowser>, const std::wstring& url) override {
        events.push_back("dragged " + Utf8(url));
    }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
        events.push_back("created " + std::to_string(browser->GetIdentifier()));
        created.push_back(browser);
    }
    void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override {
        events.push_back("closing " + std::to_string(browser->GetIdentifier()));
    }
    void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override {
        events.push_back("closed " + std::to_string(browser->GetIdentifier()));
    }
    void OnBrowserWindowDestroyed() override {
        events.push_back("destroyed");
        ++destroyedCount;
    }
    void OnSetAddress(CefRefPtr<CefBrowser>, const std::wstring& url) override {
        events.push_back("address " + Utf8(url));
    }
    void OnSetTitle(CefRefPtr<CefBrowser>, const std::wstring& title) override {
        events.push_back("title " + Utf8(title));
        titles.push_back(Utf8(title));
    }
    void OnSetFullscreen(CefRefPtr<CefBrowser>, bool fullscreen) override {
        events.push_back(fullscreen ? "fullscreen" : "windowed");
    }
    void OnSetLoadingState(CefRefPtr<CefBrowser>, bool isLoading, bool, bool) override {
        events.push_back(isLoading ? "loading" : "idle");
    }
    void OnNewTab(CefRefPtr<CefBrowser>, const std::wstring& url) override {
        events.push_back("new-tab " + Utf8(url));
        newTabs.push_back(Utf8(url));
    }
    // "key-up CODE" with "+alt", "+ctrl", "+shift" for the modifiers the key state had at that moment.
    void OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event) override {
        std::string line = "key-up " + std::to_string(event.windows_key_code);
        line += GetKeyState(VK_MENU) < 0 ? "+alt" : "";
        line += GetKeyState(VK_CONTROL) < 0 ? "+ctrl" : "";
        line += GetKeyState(VK_SHIFT) < 0 ? "+shift" : "";
        events.push_back(event.type == KEYEVENT_KEYUP ? line : "key " + std::to_string(event.type));
        keys.push_back(events.back());
    }

    bool Has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    bool HasTitle(const std::string& title) const {
        return std::find(titles.begin(), titles.end(), title) != titles.end();
    }
};

// A handler of the pages' queries: records each one with the address of the frame that asked, and answers
// "echo:" + the request.
class QueryProbe : public CefMessageRouterBrowserSide::Handler {
public:
    struct Query {
        std::string request;
        std::string frameUrl;
    };
    std::vector<Query> queries;

    bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, std::int64_t, const CefString& request,
                 bool, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
        queries.push_back(Query{request.ToString(), frame ? frame->GetURL().ToString() : std::string()});
        callback->Success("echo:" + request.ToString());
        return true;
    }
};

// Runs the UI tasks posted so far (and the messages before them); false when they did not run.
inline bool FlushUiTasks() {
    bool ran = false;
    return CefPostTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; })) &&
           LoopUntil([&] { return ran; });
}

// The engine running under the test program's desktop, its data in a folder of the test's.
class BrowserTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { webtest::Desktop(); }

    void SetUp() override {
        ASSERT_FALSE(webtest::Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(server.Started());
        ASSERT_NE(host.Handle(), nullptr);
        CefSettings settings;
        settings.cache_path = folder.Path() + "/Cache";
        settings.user_data_path = folder.Path() + "/Data";
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
    }
    void TearDown() override { CefShutdown(); }

    // The page's text, read by a script through the handler's router (which must exist: the handler has a
    // browser). Empty when it cannot be read.
    std::string PageText(Browser::ClientHandler& handler, CefRefPtr<CefBrowser> browser) {
        CefRefPtr<CefMessageRouterBrowserSide> router = handler.GetMessageRouter();
        if (!router) {
            return std::string();
        }
        QueryProbe probe;
        router->AddHandler(&probe, true);
        browser->GetMainFrame()->ExecuteJavaScript("cefQuery({request: 'text:' + document.body.innerText});",
                                                   browser->GetMainFrame()->GetURL(), 0);
        LoopUntil([&] { return !probe.queries.empty(); });
        router->RemoveHandler(&probe);
        return probe.queries.empty() ? std::string() : probe.queries.front().request.substr(5);
    }

    testsupport::TempFolder folder{"/tmp/vesk-browser-host"};
    webtest::PageServer server;
    webtest::HostWindow host;
};

}  // namespace hosttest
