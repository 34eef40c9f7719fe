#pragma once
// Shared by the browser stand-in's tests under Xvfb: the browser process started for each test with its
// data in a folder of the test's, a page server, a shown host window, and browsers made in its page area
// for a client that notes each browser it hears of in `created` and each event in `events`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/cef/CefBrowser.h"
#include "tests/support/TestFiles.h"
#include "tests/webview/WebViewTestSupport.h"

namespace ceftest {

using webtest::LoopUntil;

// Whether one of `events` begins with `prefix`.
inline bool HasEvent(const std::vector<std::string>& events, const std::string& prefix) {
    return std::any_of(events.begin(), events.end(),
                       [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
}

// The host window's page area, where the tests' browsers go.
constexpr RECT kBrowserRect{3, 105, 797, 597};

template <typename Client>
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
        settings.user_agent = "VeskTest/1.0";
        ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
        client = new Client();
    }
    void TearDown() override {
        client->created.clear();
        CefShutdown();
    }

    // A browser in `parent`'s page area (the host window's by default), announced.
    CefRefPtr<CefBrowser> Create(const std::string& url, HWND parent = nullptr) {
        CefWindowInfo info;
        info.SetAsChild(parent ? parent : host.Handle(), kBrowserRect);
        const size_t before = client->created.size();
        if (!CefBrowserHost::CreateBrowser(info, client, url, CefBrowserSettings(), nullptr, nullptr)) {
            return nullptr;
        }
        if (!LoopUntil([&] { return client->created.size() > before; })) {
            return nullptr;
        }
        return client->created.back();
    }
    bool WaitForLoadEnd() {
        return LoopUntil([&] {
            return HasEvent(client->events, "idle") &&
                   (HasEvent(client->events, "end") || HasEvent(client->events, "error"));
        });
    }

    testsupport::TempFolder folder{"/tmp/vesk-cef-browser"};
    webtest::PageServer server;
    webtest::HostWindow host;
    CefRefPtr<Client> client;
};

}  // namespace ceftest
