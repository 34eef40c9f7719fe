// Web pages through platform/webview in a toolkit window, under an Xvfb server of the bench's own:
//   - a page of the platform service, from the load request to "load finished", against the bare engine
//     (WebViewBareBench) loading the same page (goal: at most 1.2 times);
//   - a page's message to the host and its reply, round trip, against a script evaluation round trip;
//   - the resident memory of this program and of the engine's processes with one and with ten views.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "platform/duilib/UIlib.h"
#include "platform/webview/WebView.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"
#include "tools/platform-service/PlatformService.h"

using namespace DuiLib;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLoads = 20;
constexpr int kPairs = 7;
constexpr int kRoundTrips = 100;

const char kPage[] =
    R"(<html><head><title>Bench page</title><style>body { font: 14px sans-serif }</style></head>
<body><h1>Games</h1><ul><li>One</li><li>Two</li><li>Three</li></ul><p>A page of the platform.</p></body></html>)";

const char kSkin[] = R"(<Window size="800,600"><VerticalLayout bkcolor="#FF232323"><Control height="40"/>
<Control/></VerticalLayout></Window>)";

class BenchWindow : public WindowImplBase {
public:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(L"SkinXml/Bench/Bench.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"WebViewBench"; }
};

// The bench window: what the engine reports wakes the loop through it.
HWND g_window = nullptr;

void Wake() {
    PostMessageW(g_window, WM_NULL, 0, 0);
}

// Runs the thread's loop (the desktop's and the engine's) until `done` holds; whatever makes it hold
// calls Wake.
template <typename Condition>
bool LoopUntil(Condition done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = Clock::now() + limit;
    // The loop wakes for what the observer posts (Wake); the timer only makes it look at the deadline.
    const UINT_PTR timer = SetTimer(nullptr, 0, 1000, nullptr);
    MSG msg;
    while (!done() && Clock::now() < deadline && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd != nullptr && !CPaintManagerUI::TranslateMessage(&msg)) {
            DispatchMessageW(&msg);
        }
    }
    KillTimer(nullptr, timer);
    return done();
}

struct Observer : webview::WebViewObserver {
    int finished = 0;
    std::optional<double> pageRoundTripUs;
    std::function<void()> onFinished;
    void OnLoadFinished(webview::WebView&) override {
        ++finished;
        if (onFinished) {
            onFinished();
        }
        Wake();
    }
    void OnPageMessage(webview::WebView&, const webview::PageMessage& message,
                       webview::PageReply reply) override {
        // The page's last message reports the mean of its timed round trips.
        if (message.text.rfind("done ", 0) == 0) {
            pageRoundTripUs = std::strtod(message.text.c_str() + 5, nullptr);
            Wake();
        }
        reply.Resolve(message.text);
    }
};

long Median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Kilobytes of a line of a process's /proc file ("status" VmRSS, "smaps_rollup" Pss).
long StatusKb(pid_t pid, const char* key, const char* file = "status") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(std::strlen(key) + 1));
        }
    }
    return 0;
}

// This process's descendants and their names.
std::vector<std::pair<pid_t, std::string>> Descendants(pid_t root) {
    std::vector<std::pair<pid_t, std::string>> found;
    std::vector<pid_t> parents{root};
    bool grew = true;
    while (grew) {
        grew = false;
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
            std::istringstream rest(line.substr(close + 2));
            char state = 0;
            pid_t parent = 0;
            rest >> state >> parent;
            const pid_t pid = std::stoi(name);
            if (std::find(parents.begin(), parents.end(), parent) != parents.end() &&
                std::none_of(found.begin(), found.end(), [pid](const auto& p) { return p.first == pid; })) {
                found.emplace_back(pid, line.substr(open + 1, close - open - 1));
                parents.push_back(pid);
                grew = true;
            }
        }
    }
    return found;
}

// Resident memory, and the proportional share (shared pages divided among their sharers), which adds up.
void PrintMemory(const char* label) {
    std::printf("memory with %s: program %ld MB resident (%ld MB proportional)\n", label,
                StatusKb(::getpid(), "VmRSS") / 1024, StatusKb(::getpid(), "Pss:", "smaps_rollup") / 1024);
    long resident = 0;
    long proportional = 0;
    int processes = 0;
    for (const auto& [pid, name] : Descendants(::getpid())) {
        if (name.rfind("WebKit", 0) == 0) {
            const long rss = StatusKb(pid, "VmRSS");
            const long pss = StatusKb(pid, "Pss:", "smaps_rollup");
            resident += rss;
            proportional += pss;
            ++processes;
            std::printf("  %s: %ld MB resident, %ld MB proportional\n", name.c_str(), rss / 1024, pss / 1024);
        }
    }
    std::printf("  engine processes (%d) together: %ld MB resident, %ld MB proportional\n", processes,
                resident / 1024, proportional / 1024);
}

}  // namespace

int main() {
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
    service.RegisterRoute("/bench", platform_service::Signing::kNone,
                          [](const platform_service::RouteRequest&) {
                              platform_service::Reply reply;
                              reply.contentType = "text/html";
                              reply.body = kPage;
                              return reply;
                          });
    if (!service.Start()) {
        std::fprintf(stderr, "the platform service did not start\n");
        return 1;
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(service.Port()) + "/bench";

    testsupport::TempFolder skin("/tmp/vesk-webview-bench");
    std::filesystem::create_directories(skin.Path() + "/SkinXml/Bench");
    std::ofstream(skin.Path() + "/SkinXml/Bench/Bench.xml") << kSkin;
    CPaintManagerUI::SetResourcePath(std::wstring(skin.Path().begin(), skin.Path().end()).c_str());
    BenchWindow window;
    g_window = window.Create(nullptr, L"Web view bench", WS_POPUP | WS_VISIBLE, 0);

    auto context = webview::WebContext::Create({});
    Observer observer;
    auto view =
        context ? webview::WebView::Create(window.GetHWND(), RECT{0, 40, 800, 600}, context, &observer, {})
                : nullptr;
    if (!view) {
        std::fprintf(stderr, "no web view\n");
        return 1;
    }

    // Page loads, in pairs with the bare engine's program: each side loads the page kLoads times, each
    // load's end starting the next, and gives the median. The first load of each side starts the engine's
    // processes and is not counted.
    std::vector<long> loads;
    auto start = Clock::now();
    int wanted = 0;
    observer.onFinished = [&] {
        if (observer.finished > 1) {
            loads.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count()));
        }
        if (observer.finished < wanted) {
            start = Clock::now();
            view->Load(address);
        }
    };
    auto ours = [&] {
        loads.clear();
        wanted = observer.finished + kLoads;
        start = Clock::now();
        view->Load(address);
        LoopUntil([&] { return observer.finished >= wanted; });
        return Median(loads) / 1000.0;
    };
    ours();  // the engine's processes start
    auto bare = [&] {
        long median = 0;
        const std::string command =
            std::string(VESK_BARE_BENCH " ") + address + " " + std::to_string(kLoads + 1);
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe && std::fscanf(pipe, "%ld", &median) != 1) {
            median = 0;
        }
        if (pipe) {
            ::pclose(pipe);
        }
        return median / 1000.0;
    };
    const bench::Spread loadRatio =
        bench::ComparePairs("page load, median of " + std::to_string(kLoads) +
                                " loads: web view in a toolkit window vs bare engine",
                            "ms", kPairs, ours, bare);
    std::printf("page load ratio: best %.2f, median %.2f, worst %.2f (goal <= 1.2)\n", loadRatio.best,
                loadRatio.median, loadRatio.worst);
    observer.onFinished = nullptr;
    // Each script's result starts the next one, so the loop is woken once, at the end.
    int scriptsLeft = kRoundTrips;
    std::function<void(const webview::ScriptResult&)> next = [&](const webview::ScriptResult&) {
        if (--scriptsLeft > 0) {
            view->RunScript("1", next);
        } else {
            Wake();
        }
    };
    const auto scriptsStart = Clock::now();
    view->RunScript("1", next);
    LoopUntil([&] { return scriptsLeft == 0; });
    const double scriptUs =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - scriptsStart).count() /
        static_cast<double>(kRoundTrips);
    // The page times its messages itself and reports the mean in one more message.
    view->RunScript("(async function () { const t = performance.now(); for (let i = 0; i < " +
                        std::to_string(kRoundTrips) + "; ++i) { await hostMessage('m'); }" +
                        " hostMessage('done ' + (performance.now() - t) * 1000 / " +
                        std::to_string(kRoundTrips) + "); })(); 1",
                    nullptr);
    if (LoopUntil([&] { return observer.pageRoundTripUs.has_value(); }, std::chrono::seconds(30))) {
        std::printf("round trip (mean of %d): page message and reply %.1f us, script evaluation %.1f us\n",
                    kRoundTrips, *observer.pageRoundTripUs, scriptUs);
    } else {
        std::printf(
            "round trip (mean of %d): page messages did not finish in 30 s; script evaluation %.1f us\n",
            kRoundTrips, scriptUs);
    }

    // The memory with one view, then with ten.
    PrintMemory("1 view");
    std::vector<std::unique_ptr<webview::WebView>> more;
    for (int i = 0; i < 9; ++i) {
        more.push_back(
            webview::WebView::Create(window.GetHWND(), RECT{0, 40, 800, 600}, context, &observer, {}));
        const int before = observer.finished;
        more.back()->Load(address);
        LoopUntil([&] { return observer.finished > before; });
    }
    PrintMemory("10 views");
    more.clear();
    view.reset();
    context.reset();
    window.Close();
    return 0;
}
