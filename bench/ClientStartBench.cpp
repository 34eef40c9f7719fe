// VeskClient's start: a bare program linked to the same libraries (start and exit only) and, in this
// process, the client's own steps up to the initialised tree: toolkit and skin, game records, main context,
// engine start, tree built and initialised. Medians of 20 runs. Goal: under 100 ms from start to the
// initialised tree. The whole client, from its start through the login and its pages to its end, is
// ClientSessionBench's: run alone, the client stops in its first window and waits for a player.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/app/BusinessFacade.h"
#include "client/app/ProcessApp.h"
#include "client/browsermanager/MainContext.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Modules.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/VeskGameManager.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 20;

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Start to exit of the program, its output dropped; a negative value when it could not run or failed.
double RunOnce(const std::string& program) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const Clock::time_point end = Clock::now();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Milliseconds(end - start) : -1;
}

double MedianRun(const std::string& program) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const double time = RunOnce(program);
        if (time < 0) {
            std::fprintf(stderr, "%s did not run to a clean exit\n", program.c_str());
            std::exit(1);
        }
        times.push_back(time);
    }
    return Median(times);
}

// In this process: the client's steps from the toolkit's set-up to the initialised tree.
double MedianToTree() {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
        line->InitFromString(L"VeskClient");
        const Clock::time_point start = Clock::now();
        CProcessApp app(GetModuleHandleW(nullptr), Gdiplus::GdiplusStartupInput());
        app.Init(GetModuleHandleW(nullptr));
        VeskGameManager::getInstance().InitGameData();
        Browser::MainContext context(line, nullptr, true);
        const CefSettings settings = MakeCefSettings(context, winapi::ProgramFolder());
        context.Initialize(CefMainArgs(), settings, nullptr, nullptr);
        CBusinessFacade* root = CBusinessFacade::GetInstance();
        root->Initialize();
        times.push_back(Milliseconds(Clock::now() - start));
        context.Shutdown();
        root->Release();
    }
    return Median(times);
}

}  // namespace

int main() {
    setenv("VESK_HEADLESS", "1", 1);
    winapi::SetMessageBoxPresenter(nullptr);
    const std::string folder = winapi::WideToUtf8(winapi::ProgramFolder());
    const double bare = MedianRun(folder + "ClientStartBare");
    const double toTree = MedianToTree();
    std::printf("bare program, start to exit:               %7.1f ms\n", bare);
    std::printf("toolkit set-up to initialised tree:        %7.1f ms\n", toTree);
    std::printf(
        "VeskClient start to initialised tree (est.): %5.1f ms (bare start + the step above; goal < 100)\n",
        bare + toTree);
    return 0;
}
