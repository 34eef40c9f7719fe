// The processor time a program with three toolkit windows shown on a desktop (an Xvfb server of its own)
// uses while it sits idle for ten seconds, as a share of one processor. Goal: under 1%.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/duilib/UIlib.h"
#include "tests/support/XvfbServer.h"

using namespace DuiLib;

namespace {

constexpr int kIdleSeconds = 10;

class IdleWindow : public WindowImplBase {
public:
    CDuiString GetSkinFolder() override { return CDuiString(); }
    CDuiString GetSkinFile() override { return CDuiString(L"Idle.xml"); }
    LPCTSTR GetWindowClassName() const override { return L"IdleBench"; }
};

// User plus system time of the whole process. For example, 0 s + 0 s with 4000 and 1000
// microseconds gives 0.005 s.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the thread's loop until `seconds` have passed (one thread timer marks the end).
void RunLoopFor(int seconds) {
    // A thread timer with no window. Its WM_TIMER arrives with a null hwnd and the timer's id in
    // wParam, which is how the loop below tells it apart from the windows' own timers.
    const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(seconds * 1000), nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.hwnd == nullptr && msg.message == WM_TIMER && msg.wParam == timer) {
            break;
        }
        // The toolkit gets the first look at each message, and only messages it does not take are
        // dispatched.
        if (!CPaintManagerUI::TranslateMessage(&msg)) {
            DispatchMessageW(&msg);
        }
    }
    // Killed so this timer cannot end a later call early.
    KillTimer(nullptr, timer);
}

}  // namespace

int main() {
    testsupport::XvfbServer xvfb;
    // An empty display name means the server did not come up.
    if (xvfb.Display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    ::setenv("DISPLAY", xvfb.Display().c_str(), 1);
    ::unsetenv("VESK_HEADLESS");
    const auto folder =
        std::filesystem::temp_directory_path() / ("vesk-idle-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "Idle.xml") << R"(<Window size="400,300" caption="0,0,0,40">
      <Font id="0" name="Arial" size="12" default="true"/>
      <VerticalLayout bkcolor="#FF232323"><Label height="40" text="Idle" textcolor="#FFFFFFFF"/>
        <Edit height="30" text="text"/><Button height="36" text="OK" bkcolor="#FFDE3F05"/></VerticalLayout></Window>)";
    CPaintManagerUI::SetResourcePath(folder.wstring().c_str());
    std::unique_ptr<IdleWindow> windows[3];
    for (int i = 0; i < 3; ++i) {
        windows[i] = std::make_unique<IdleWindow>();
        windows[i]->Create(nullptr, (L"Idle " + std::to_wstring(i)).c_str(), WS_POPUP | WS_VISIBLE, 0);
        // The windows sit at x = 50, 470 and 890, each 400 wide with a 20-pixel gap, so none
        // covers another.
        MoveWindow(windows[i]->GetHWND(), 50 + 420 * i, 100, 400, 300, TRUE);
    }
    // Shown and drawn first; then nothing happens.
    RunLoopFor(1);
    // The first second of showing and drawing is left out; only the idle stretch is measured.
    const double before = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    RunLoopFor(kIdleSeconds);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The share is used / wall, so 0.05 s in 10.0 s prints 0.500%.
    const double used = CpuSeconds() - before;
    std::printf("idle with 3 windows on Xvfb: %.3f s of processor time in %.1f s = %.3f%% of one processor\n",
                used, wall, 100.0 * used / wall);
    for (auto& window : windows) {
        window->Close();
    }
    // One more second of the loop handles what the closes leave queued before the skin folder is
    // removed.
    RunLoopFor(1);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return 0;
}
