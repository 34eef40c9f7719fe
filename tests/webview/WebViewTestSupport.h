#pragma once
// Shared by the web view's tests: a desktop (an Xvfb server for the test program), a shown toolkit window to
// host views, a loop that serves both until a condition holds, an observer that records what a view tells,
// a web server of pages (the platform service, embedded), and the engine's page processes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/webview/WebView.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/support/XvfbServer.h"
#include "tools/platform-service/PlatformService.h"

namespace webtest {

using namespace DuiLib;

const char kHostSkin[] = R"(<Window size="800,600">
  <VerticalLayout name="root" bkcolor="#FF232323">
    <Label name="bar" height="40" text="Web view host" textcolor="#FFFFFFFF" bkcolor="#FF303030"/>
    <Control name="page"/>
  </VerticalLayout>
</Window>)";

// The page area of the host window, below its bar.
constexpr RECT kPageRect{0, 40, 800, 600};

// One Xvfb server for the whole test program: the desktop's connection lasts as long as the process.
inline testsupport::XvfbServer& Desktop() {
    static auto* server = [] {
        auto* started = new testsupport::XvfbServer();
        ::setenv("DISPLAY", started->Display().c_str(), 1);
        ::unsetenv("VESK_HEADLESS");
        return started;
    }();
    return *server;
}

// Runs this thread's message loop (which serves the desktop and the engine) until `done` holds, looking every
// twentieth of a second, for up to `limit`.
inline bool LoopUntil(const std::function<bool()>& done,
                      std::chrono::seconds limit = std::chrono::seconds(90)) {
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool met = done();
    MSG msg;
    while (!met && std::chrono::steady_clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
            met = done();
        } else if (!CPaintManagerUI::TranslateMessage(&msg)) {
            DispatchMessageW(&msg);
        }
        met = met || done();
    }
    KillTimer(nullptr, timer);
    return met;
}

// Records every event in a line of text ("started", "address URL", "title T", "finished", "failed KIND").
class RecordingObserver : public webview::WebViewObserver {
public:
    std::vector<std::string> events;
    std::vector<webview::LoadError> failures;
    std::vector<webview::PageMessage> messages;
    std::vector<webview::PageReply> heldReplies;
    // Answers a message; none: the reply is held (answered later by the test, or never).
    std::function<std::optional<std::string>(const webview::PageMessage&)> answer;
    std::vector<std::string> newWindows;
    webview::NewWindow newWindowAnswer = webview::NewWindow::kRefuse;
    int contextMenus = 0;
    bool suppressMenu = true;
    std::vector<std::string> alerts;
    std::vector<std::string> confirms;
    bool confirmAnswer = true;
    std::vector<std::string> beforeUnloads;
    bool leaveAnswer = true;
    std::function<std::optional<std::string>(const std::string&, const std::string&)> downloadTarget;
    std::vector<std::pair<std::string, bool>> downloads;
    int crashes = 0;

    void OnLoadStarted(webview::WebView&) override { events.push_back("started"); }
    void OnAddressChanged(webview::WebView&, const std::string& address) override {
        events.push_back("address " + address);
    }
    void OnTitleChanged(webview::WebView&, const std::string& title) override {
        events.push_back("title " + title);
    }
    void OnLoadFinished(webview::WebView&) override { events.push_back("finished"); }
    void OnLoadFailed(webview::WebView&, const webview::LoadError& error) override {
        events.push_back("failed");
        failures.push_back(error);
    }
    void OnPageMessage(webview::WebView&, const webview::PageMessage& message,
                       webview::PageReply reply) override {
        messages.push_back(message);
        std::optional<std::string> text = answer ? answer(message) : std::nullopt;
        if (text) {
            reply.Resolve(*text);
        } else {
            heldReplies.push_back(std::move(reply));
        }
    }
    webview::NewWindow OnNewWindowRequest(webview::WebView&, const std::string& address) override {
        newWindows.push_back(address);
        return newWindowAnswer;
    }
    bool OnContextMenuRequest(webview::WebView&) override {
        ++contextMenus;
        return suppressMenu;
    }
    void OnAlert(webview::WebView&, const std::string& message) override { alerts.push_back(message); }
    bool OnConfirm(webview::WebView&, const std::string& message) override {
        confirms.push_back(message);
        return confirmAnswer;
    }
    bool OnBeforeUnload(webview::WebView&, const std::string& message) override {
        beforeUnloads.push_back(message);
        return leaveAnswer;
    }
    std::optional<std::string> OnDownloadRequest(webview::WebView&, const std::string& address,
                                                 const std::string& suggested) override {
        return downloadTarget ? downloadTarget(address, suggested) : std::nullopt;
    }
    void OnDownloadFinished(webview::WebView&, const std::string& path, bool ok) override {
        downloads.emplace_back(path, ok);
    }
    void OnPageCrashed(webview::WebView&) override { ++crashes; }
    void OnCloseAllowed(webview::WebView&) override { events.push_back("close allowed"); }

    bool Has(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    // The events that start with one of `kinds`, in order.
    std::vector<std::string> Only(const std::vector<std::string>& kinds) const {
        std::vector<std::string> kept;
        for (const std::string& event : events) {
            for (const std::string& kind : kinds) {
                if (event.rfind(kind, 0) == 0) {
                    kept.push_back(event);
                    break;
                }
            }
        }
        return kept;
    }
};

// A web server of pages on 127.0.0.1 (the platform service with page routes of the test's).
class PageServer {
public:
    PageServer() : m_service(Options()) { m_started = m_service.Start(); }
    bool Started() const { return m_started; }
    std::string Address(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_service.Port()) + path;
    }
    // Serves `html` at `path`.
    void Page(const std::string& path, const std::string& html, const std::string& type = "text/html") {
        m_service.RegisterRoute(path, platform_service::Signing::kNone,
                                [html, type](const platform_service::RouteRequest&) {
                                    platform_service::Reply reply;
                                    reply.contentType = type;
                                    reply.body = html;
                                    return reply;
                                });
    }
    platform_service::PlatformService& Service() { return m_service; }

private:
    static platform_service::PlatformService::Options Options() {
        platform_service::PlatformService::Options options;
        options.signingKey = "test-signing-key";
        options.threadCount = 8;
        return options;
    }
    platform_service::PlatformService m_service;
    bool m_started = false;
};

// A shown toolkit window to host views.
class HostWindow {
public:
    HostWindow() {
        m_skin.Write("SkinXml/Test/Host.xml", kHostSkin);
        m_window = std::make_unique<duitest::RecordingWindow>(L"SkinXml/Test/Host.xml");
        m_window->Create(nullptr, L"Web view host", WS_POPUP | WS_VISIBLE, 0);
        if (HWND window = m_window->GetHWND()) {
            MoveWindow(window, 40, 40, 800, 600, TRUE);
        }
    }
    ~HostWindow() {
        if (m_window && IsWindow(m_window->GetHWND())) {
            m_window->Close();
            duitest::Pump();
        }
    }
    HWND Handle() const { return m_window->GetHWND(); }
    duitest::RecordingWindow& Window() { return *m_window; }

private:
    duitest::SkinFolder m_skin;
    std::unique_ptr<duitest::RecordingWindow> m_window;
};

// A test with a desktop, a page server, a shown host window and a web context in memory.
class ViewTest : public ::testing::Test {
protected:
    // The desktop comes before the first window: the window's thread then serves it.
    static void SetUpTestSuite() { Desktop(); }

    void SetUp() override {
        ASSERT_FALSE(Desktop().Display().empty()) << "Xvfb did not start";
        ASSERT_TRUE(server.Started());
        ASSERT_NE(host.Handle(), nullptr);
        context = webview::WebContext::Create({});
        ASSERT_NE(context, nullptr);
    }

    std::unique_ptr<webview::WebView> MakeView(RecordingObserver& observer) {
        webview::CreateError error = webview::CreateError::kNone;
        auto view = webview::WebView::Create(host.Handle(), kPageRect, context, &observer, {}, &error);
        EXPECT_EQ(error, webview::CreateError::kNone);
        return view;
    }

    // Loads `address` and waits for the load's end (finished or failed).
    bool LoadAndWait(webview::WebView& view, RecordingObserver& observer, const std::string& address) {
        observer.events.clear();
        if (!view.Load(address)) {
            return false;
        }
        return LoopUntil([&] { return observer.Has("finished") || observer.Has("failed"); });
    }

    webview::ScriptResult Run(webview::WebView& view, const std::string& script) {
        std::optional<webview::ScriptResult> result;
        view.RunScript(script, [&](const webview::ScriptResult& r) { result = r; });
        EXPECT_TRUE(LoopUntil([&] { return result.has_value(); }));
        return result.value_or(webview::ScriptResult{});
    }

    // A person's click (button 1 or 3) at a point of the page (its own coordinates), on the desktop.
    bool ClickPage(int x, int y, int button = 1) {
        RECT window{0, 0, 0, 0};
        GetWindowRect(host.Handle(), &window);
        return Desktop().Pointer({"mousemove", std::to_string(window.left + kPageRect.left + x),
                                  std::to_string(window.top + kPageRect.top + y), "click",
                                  std::to_string(button)});
    }

    PageServer server;
    HostWindow host;
    std::shared_ptr<webview::WebContext> context;
};

// The engine's page processes among this process's children (the engine starts them itself).
inline std::vector<pid_t> PageProcesses() {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const size_t open = line.find('(');
        const size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const std::string command = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == ::getpid() && command == "WebKitWebProces") {
            found.push_back(static_cast<pid_t>(std::stoi(name)));
        }
    }
    return found;
}

// A port on 127.0.0.1 where nothing listens (one the system just handed out and took back).
inline int ClosedPort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);
    return ntohs(address.sin_port);
}

}  // namespace webtest
