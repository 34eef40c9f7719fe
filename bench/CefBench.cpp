// A page of the platform service ("/games/") through the embedded browser's stand-in, against the same page
// in a web view of platform/webview used directly, under an Xvfb server of the bench's own: from the load
// request to the end of loading, each side in turn (A B A B), the median of each side's loads and the
// median of the pair ratios (goal: at most 1.1 times).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "platform/cef/CefBrowser.h"
#include "platform/duilib/UIlib.h"
#include "platform/webview/WebView.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"
#include "tools/platform-service/PlatformService.h"

using namespace DuiLib;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLoads = 20;
constexpr int kPairs = 9;
// Both sides get the same rectangle: the window's width and height, below the 40-pixel strip that
// the skin's first control takes.
constexpr RECT kPageRect{0, 40, 800, 600};

// Written under the temporary folder as SkinXml/Bench/Bench.xml, the path GetSkinFile gives
// relative to the resource path set in main.
const char kSkin[] = R"(<Window size="800,600"><VerticalLayout bkcolor="#FF232323"><Control height="40"/>
<Control/></VerticalLayout></Window>)";

class BenchWindow : public WindowImplBase {
public:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(L"SkinXml/Bench/Bench.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"CefBench"; }
};

HWND g_window = nullptr;

// What ends a load wakes the loop through the window.
void Wake() {
    // WM_NULL does nothing itself; it only makes GetMessageW in LoopUntil return, so that the loop
    // checks its condition again.
    PostMessageW(g_window, WM_NULL, 0, 0);
}

template <typename Condition>
bool LoopUntil(Condition done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    // A thread timer with no window posts WM_TIMER every second, so the deadline is checked even
    // when nothing else arrives.
    const UINT_PTR timer = SetTimer(nullptr, 0, 1000, nullptr);
    MSG msg;
    while (!done() && Clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    KillTimer(nullptr, timer);
    // False means the limit passed or WM_QUIT came before the condition held.
    return done();
}

// For an even count this takes the upper of the two middle values, e.g. sorted {3, 5, 8, 9} gives
// 8. An empty vector gives 0.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Times consecutive loads: each end of loading starts the next load.
class LoadTimer {
public:
    explicit LoadTimer(std::function<void()> load) : m_load(std::move(load)) {}
    // The median of `count` loads, in milliseconds.
    double Run(int count) {
        // The loads run inside a nested message loop. If the 120-second limit passes first, the
        // median covers only the loads that ended.
        m_times.clear();
        m_left = count;
        Start();
        LoopUntil([&] { return m_left == 0; });
        return Median(m_times);
    }
    void Ended() {
        // An end of loading when no load is running, or after the last load, is ignored, so each
        // load is counted once.
        if (m_left == 0 || !m_running) {
            return;
        }
        m_running = false;
        m_times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - m_start).count());
        // The next load starts from inside the end-of-loading callback, so loads follow each other
        // with no gap. The last one wakes the loop, which may be blocked waiting for a message.
        if (--m_left > 0) {
            Start();
        } else {
            Wake();
        }
    }

private:
    void Start() {
        m_running = true;
        m_start = Clock::now();
        m_load();
    }
    std::function<void()> m_load;
    std::vector<double> m_times;
    Clock::time_point m_start;
    int m_left = 0;
    bool m_running = false;
};

class BenchClient : public CefClient, public CefLoadHandler {
public:
    LoadTimer* timer = nullptr;
    CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
    // Loading turning false is taken as the end of one load.
    void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool loading, bool, bool) override {
        if (!loading && timer) {
            timer->Ended();
        }
    }
    IMPLEMENT_REFCOUNTING(BenchClient);
};

class BenchObserver : public webview::WebViewObserver {
public:
    LoadTimer* timer = nullptr;
    void OnLoadingStateChanged(webview::WebView&, bool loading, bool, bool) override {
        if (!loading && timer) {
            timer->Ended();
        }
    }
};

}  // namespace

int main() {
    // Line buffering makes each result line appear as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    testsupport::XvfbServer xvfb;
    if (xvfb.Display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::unsetenv("VESK_HEADLESS");

    platform_service::PlatformService::Options serviceOptions;
    serviceOptions.signingKey = "bench";
    platform_service::PlatformService service(serviceOptions);
    if (!service.Start()) {
        std::fprintf(stderr, "the platform service did not start\n");
        return 1;
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(service.Port()) + "/games/";

    testsupport::TempFolder folder("/tmp/vesk-cef-bench");
    std::filesystem::create_directories(folder.Path() + "/SkinXml/Bench");
    std::ofstream(folder.Path() + "/SkinXml/Bench/Bench.xml") << kSkin;
    // Converted byte by byte, which holds for this ASCII temporary path.
    CPaintManagerUI::SetResourcePath(std::wstring(folder.Path().begin(), folder.Path().end()).c_str());
    BenchWindow window;
    g_window = window.Create(nullptr, L"Browser bench", WS_POPUP | WS_VISIBLE, 0);

    // Both sides keep their site data on disk, as the client does.
    CefSettings settings;
    settings.cache_path = folder.Path() + "/cef/Cache";
    settings.user_data_path = folder.Path() + "/cef/Data";
    if (!CefInitialize(CefMainArgs(), settings, nullptr, nullptr)) {
        std::fprintf(stderr, "the browser did not start\n");
        return 1;
    }
    CefRefPtr<BenchClient> client = new BenchClient();
    CefWindowInfo info;
    // The browser and the web view are both children of the same window.
    info.SetAsChild(g_window, kPageRect);
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(info, client, CefString(), CefBrowserSettings(), nullptr, nullptr);

    webview::WebContext::Options storeOptions;
    storeOptions.dataFolder = folder.Path() + "/view";
    auto store = webview::WebContext::Create(storeOptions);
    BenchObserver observer;
    auto view = store ? webview::WebView::Create(g_window, kPageRect, store, &observer, {}) : nullptr;
    if (!browser || !view) {
        std::fprintf(stderr, "no browser or no web view\n");
        return 1;
    }

    LoadTimer throughBrowser([&] { browser->GetMainFrame()->LoadURL(address); });
    LoadTimer direct([&] { view->Load(address); });
    client->timer = &throughBrowser;
    observer.timer = &direct;
    // Each side's first loads start its engine processes: not counted.
    throughBrowser.Run(2);
    direct.Run(2);
    bench::PrintLoad("before");
    const bench::Spread ratio = bench::ComparePairs(
        "service page " + address.substr(address.rfind('/', address.size() - 2)) + ", median of " +
            std::to_string(kLoads) + " loads from request to end of loading: browser stand-in vs web view",
        "ms", kPairs, [&] { return throughBrowser.Run(kLoads); }, [&] { return direct.Run(kLoads); });
    std::printf("page load ratio: best %.2f, median %.2f, worst %.2f (goal <= 1.1)\n", ratio.best,
                ratio.median, ratio.worst);
    bench::PrintLoad("after");

    // Cleared first so that loading notices that arrive during teardown do not reach the timers.
    client->timer = nullptr;
    observer.timer = nullptr;
    view.reset();
    store.reset();
    browser->GetHost()->CloseBrowser(true);
    // Pumps messages for up to 10 seconds, until the browser's window is gone, before the
    // reference is dropped and the browser shuts down.
    LoopUntil([&] { return !browser->GetHost()->GetWindowHandle(); }, std::chrono::seconds(10));
    browser = nullptr;
    CefShutdown();
    window.Close();
    return 0;
}
