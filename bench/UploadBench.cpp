// Uploading a 2 MiB picture to the platform service on loopback, against curl posting the same form body.
// The project's side is the feedback window's upload request (CHttpUploadThread: the file read, its Base64,
// the form body sent in steps of 1024 bytes, the reply read once) reporting to a window whose loop, on a
// thread of its own, handles the answer; it is timed from the start of the request to the window's handling
// of its message. The peer is the curl program posting the body the request sends (the same parameters,
// percent-encoded the same way), timed from its start to its exit. Goal: at most twice curl's time (the
// median of the pair ratios is the figure).
//
// usage: UploadBench [--pairs N] [--kib N]

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/Pairs.h"
#include "client/requests/HttpUploadThread.h"
#include "client/requests/RequestMessages.h"
#include "platform/httpkit/HttpClient.h"
#include "platform/winapi/Messages.h"
#include "tests/support/RecordingWindow.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/ZBase64.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

// The window an upload reports to: it takes the upload's one answer and wakes the waiter.
class AnswerWindow {
public:
    HWND Handle() const { return m_Window.Handle(); }

    void Reset() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answer.clear();
        m_Answered = false;
    }

    // Waits for the answer; the reply, empty after a failure.
    std::string AwaitAnswer() {
        std::unique_lock<std::mutex> lock(m_Lock);
        m_Changed.wait(lock, [this] { return m_Answered; });
        return m_Answer;
    }

private:
    void OnMessage(UINT message, LPARAM lParam) {
        if (message != WM_PICTURE_UPLOADED && message != WM_REQUEST_TIMEOUT) {
            return;
        }
        std::unique_ptr<std::string> reply(
            message == WM_PICTURE_UPLOADED ? reinterpret_cast<std::string*>(lParam) : nullptr);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answer = reply ? *reply : std::string();
        m_Answered = true;
        m_Changed.notify_all();
    }

    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::string m_Answer;
    bool m_Answered = false;
    // Last: its thread ends before the answer above goes.
    testsupport::WindowThread m_Window{
        [this](UINT message, WPARAM, LPARAM lParam) { OnMessage(message, lParam); }};
};

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// curl posting the form body in `bodyFile`: as bench::CurlSeconds.
double CurlSeconds(const std::string& url, const std::string& bodyFile) {
    return bench::CurlSeconds({"-o", "/dev/null", "-H", "Content-Type: application/x-www-form-urlencoded",
                               "--data-binary", "@" + bodyFile, url});
}

}  // namespace

int main(int argc, char** argv) {
    int pairs = 9;
    std::size_t kib = 2048;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--pairs") {
            pairs = std::atoi(argv[i + 1]);
        } else if (option == "--kib") {
            kib = std::strtoull(argv[i + 1], nullptr, 10);
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    const fs::path folder = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                            ("vesk-upload-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);

    platform_service::PlatformService::Options options;
    options.signingKey = kKey;
    platform_service::PlatformService service(std::move(options));
    if (!service.Start()) {
        std::fprintf(stderr, "UploadBench: the platform service did not start\n");
        return 1;
    }
    const std::string site = "http://127.0.0.1:" + std::to_string(service.Port());
    if (!bench::WriteDeploymentSettings((folder / "Deployment.ini").string(), site, kKey)) {
        std::fprintf(stderr, "UploadBench: the deployment settings cannot be written in %s\n",
                     folder.c_str());
        return 1;
    }
    DeploymentSettings::UseFile((folder / "Deployment.ini").wstring());

    // A picture of noise (it compresses as badly as a photograph), and the form body the request sends.
    std::string picture(kib * 1024, '\0');
    unsigned state = 12345;
    for (char& byte : picture) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    const fs::path pictureFile = folder / "picture.png";
    std::ofstream(pictureFile, std::ios::binary) << picture;
    std::string base64((picture.size() + 2) / 3 * 4, '\0');
    CZBase64().EncodeBase64(reinterpret_cast<const unsigned char*>(picture.data()),
                            static_cast<int>(picture.size()), base64.data(), static_cast<int>(base64.size()));
    const std::string body = "image=" + httpkit::PercentEncode(base64) + "&name=picture.png";
    const fs::path bodyFile = folder / "body.txt";
    std::ofstream(bodyFile, std::ios::binary) << body;
    const std::wstring address = CHttpUploadThread::UploadAddress();
    const std::string url(address.begin(), address.end());

    AnswerWindow window;
    // One upload first, so that both sides find the service and the disk warm.
    if (CurlSeconds(url, bodyFile.string()) < 0) {
        std::fprintf(stderr, "UploadBench: curl could not post to %s\n", url.c_str());
        return 1;
    }
    bool failed = false;
    const auto project = [&] {
        window.Reset();
        auto* upload = new CHttpUploadThread(nullptr, pictureFile.wstring(), address, window.Handle(), 1);
        const auto start = Clock::now();
        upload->Start(true);
        const std::string answer = window.AwaitAnswer();
        const auto took = Clock::now() - start;
        failed = failed || answer.find("\"state\":true") == std::string::npos;
        return Seconds(took) * 1000;
    };
    const auto peer = [&] { return CurlSeconds(url, bodyFile.string()) * 1000; };
    std::printf("Picture upload, %zu KiB (a form body of %zu bytes) to the platform service on loopback\n",
                kib, body.size());
    const bench::Spread ratio =
        bench::ComparePairs("upload request + window loop vs curl --data-binary", "ms", pairs, project, peer);
    std::printf("  goal: median ratio at most 2.0 -> %s%s\n",
                !failed && ratio.median <= 2.0 ? "met" : "NOT met", failed ? " (an upload failed)" : "");
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    DeploymentSettings::UseFile(L"");
    return failed ? 1 : 0;
}
