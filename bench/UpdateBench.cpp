// Downloading an update package of 64 MiB from the platform service on loopback, against curl -o of the
// same address into a file on the same disk. The project's side is the update library's download task
// (a post of WM_UPDATE_DOWNLOAD_PROGRESS per 1024 bytes) reporting to a window whose loop, on a thread of
// its own, handles every message; it is timed from the start of the task to the window's handling of the
// end. The peer is the curl program, timed from its start to its exit. Goal: at most twice curl's time
// (the median of the pair ratios is the figure).
//
// usage: UpdateBench [--pairs N] [--mib N]

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Pairs.h"
#include "platform/winapi/Messages.h"
#include "tests/support/RecordingWindow.h"
#include "tools/platform-service/PlatformService.h"
#include "tools/platform-service/UpdateDesk.h"
#include "update/DownloadTask.h"
#include "update/UpdateMessages.h"
#include "utilitylib/DeploymentSettings.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// The window a download reports to: it counts the progress messages and wakes the waiter at the end.
class CountingWindow {
public:
    HWND Handle() const { return m_Window.Handle(); }

    void Reset() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Progress = 0;
        m_Last = 0;
        m_Ended = 0;
    }

    // Waits for the end of the download; true when it was done (not failed).
    bool AwaitEnd() {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_Ended != 0; });
        return m_Ended == WM_UPDATE_DOWNLOAD_DONE;
    }

    long Progress() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Progress;
    }

private:
    void OnMessage(UINT message, WPARAM wParam) {
        if (message < WM_UPDATE_DOWNLOAD_SIZE || message > WM_UPDATE_DOWNLOAD_FAILED) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        if (message == WM_UPDATE_DOWNLOAD_PROGRESS) {
            ++m_Progress;
            m_Last = wParam;
        } else if (message == WM_UPDATE_DOWNLOAD_DONE || message == WM_UPDATE_DOWNLOAD_FAILED) {
            m_Ended = message;
            m_Changed.notify_all();
        }
    }

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    long m_Progress = 0;
    WPARAM m_Last = 0;
    UINT m_Ended = 0;
    // Last: its thread ends before the counts above go.
    testsupport::WindowThread m_Window{
        [this](UINT message, WPARAM wParam, LPARAM) { OnMessage(message, wParam); }};
};

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 7;
    std::uint64_t mib = 64;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pairs") {
            pairs = std::atoi(argv[i + 1]);
        } else if (option == "--mib") {
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                            ("vesk-update-bench-" + std::to_string(getpid()));
    fs::create_directories(folder / "tmp");

    platform_service::PlatformService::Options options;
    options.signingKey = kKey;
    options.data["update"]["package_size"] = static_cast<Json::UInt64>(mib * 1024 * 1024);
    platform_service::PlatformService service(std::move(options));
    if (!service.Start()) {
        std::fprintf(stderr, "UpdateBench: the platform service did not start\n");
        return 1;
    }
    const std::string site = "http://127.0.0.1:" + std::to_string(service.Port());
    const std::string url = site + platform_service::UpdateDesk::kPackagePath;
    if (!bench::WriteDeploymentSettings((folder / "Deployment.ini").string(), site, kKey)) {
        std::fprintf(stderr, "UpdateBench: the deployment settings cannot be written in %s\n",
                     folder.c_str());
        return 1;
    }
    DeploymentSettings::UseFile((folder / "Deployment.ini").wstring());

    CountingWindow window;
    const std::wstring package = (folder / "tmp" / "ZorvUpdate.zip").wstring();
    const std::wstring wideUrl(url.begin(), url.end());
    // One download first, so that both sides find the package made and the disk warm.
    const auto curl = [&] { return bench::CurlSeconds({"-o", (folder / "curl.zip").string(), url}); };
    if (curl() < 0) {
        std::fprintf(stderr, "UpdateBench: curl could not fetch %s\n", url.c_str());
        return 1;
    }
    bool failed = false;
    long progress = 0;
    const auto project = [&] {
        window.Reset();
        DownloadTask task(window.Handle(), wideUrl, package);
        const auto start = Clock::now();
        task.Start();
        const bool done = window.AwaitEnd();
        const auto took = Clock::now() - start;
        failed = failed || !done;
        progress = window.Progress();
        return Seconds(took) * 1000;
    };
    const auto peer = [&] { return curl() * 1000; };
    std::printf("Update package download, %llu MiB from the platform service on loopback\n",
                static_cast<unsigned long long>(mib));
    const bench::Spread ratio =
        bench::ComparePairs("download task + window loop vs curl -o", "ms", pairs, project, peer);
    std::printf("  progress messages handled per download: %ld; goal: median ratio at most 2.0 -> %s\n",
                progress, !failed && ratio.median <= 2.0 ? "met" : "NOT met");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    DeploymentSettings::UseFile(L"");
    return failed ? 1 : 0;
}
