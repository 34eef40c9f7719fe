// The games' pictures as the games main facade fetches them for the game library: 200 games of four pictures
// each, from the platform service on loopback (pictures of about 16 KiB). Timed: InitGameImgByGameDetail with
// every picture already on disk (goal: no request, under 20 ms), and with none on disk, fetching all 800
// (goal: under 2 s). Each figure is the best, median and worst of several runs.
//
// usage: PicturesBench [--runs N] [--games N]

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "client/app/GamesMainFacade.h"
#include "commlib/FacadeBase.h"
#include "platform/winapi/Paths.h"
#include "tools/platform-service/GameDesk.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/DeploymentSettings.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// One key signs the service's replies and fills every key of the deployment settings written
// below, so the client and the service agree.
constexpr char kKey[] = "0123456789abcdef0123456789abcdef";
// The four picture names of a game, in the same order as the fields collected at the loop over
// each game.
const char* const kKinds[] = {"icon_s", "icon_b", "back_pic", "long_back_pic"};

// The facade asks its root for nothing while it fetches pictures.
class EmptyRoot : public CFacadeBase {
public:
    void* GetModule(int /*id*/) override { return nullptr; }
};

// A steady-clock span as fractional milliseconds, e.g. 1,500 microseconds gives 1.5.
double Milliseconds(Clock::duration took) {
    return std::chrono::duration<double, std::milli>(took).count();
}

// The goal is judged on the median alone, e.g. a median of 18 ms against 20 prints "met" even if
// the worst run took 25 ms.
void Report(const char* what, const std::vector<double>& times, double goal) {
    const bench::Spread spread = bench::SpreadOf(times);
    std::printf("  %-44s best %8.2f ms  median %8.2f ms  worst %8.2f ms; goal under %.0f ms -> %s\n", what,
                spread.best, spread.median, spread.worst, goal, spread.median < goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    int games = 200;
    // Options are read in name and value pairs, so a last option without a value is ignored; atoi
    // turns a non-number into 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (option == "--games") {
            games = std::atoi(argv[i + 1]);
        }
    }
    const char* tmp = std::getenv("TMPDIR");
    // The process id in the folder name keeps two benches running at once from sharing settings or
    // files.
    const fs::path folder = fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") /
                            ("vesk-pictures-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);

    platform_service::PlatformService::Options options;
    options.signingKey = kKey;
    platform_service::PlatformService service(std::move(options));
    if (!service.Start()) {
        std::fprintf(stderr, "PicturesBench: the platform service did not start\n");
        return 1;
    }
    const std::string site = "http://127.0.0.1:" + std::to_string(service.Port());
    {
        // The inner block closes the stream, which flushes the file before UseFile points the
        // settings at it.
        std::ofstream ini(folder / "Deployment.ini");
        ini << "[Deployment]\nSiteUrl=" << site << "\nPurchaseUrl=" << site << "/pay\nLoginSiteUrl=" << site
            << "/login-site\nLogSiteUrl=" << site << "/log-site\nCorporateUrl=" << site
            << "/corporate/\nSigningKey=" << kKey << "\nManifestKey=" << kKey << "\nBridgeIv=" << kKey
            << "\n";
    }
    DeploymentSettings::UseFile((folder / "Deployment.ini").wstring());

    GameDetailList details;
    for (int i = 0; i < games; ++i) {
        GameDetail detail;
        // Game i gets id 5001 + i, so the first game is "5001" and its first picture ends in
        // "5001/icon_s.png".
        detail.gameId = std::to_string(5001 + i);
        detail.status = 2;
        // Pointers in kKinds' order, so index kind fills the matching field.
        std::string* addresses[] = {&detail.icon_s, &detail.icon_b, &detail.back_pic, &detail.long_back_pic};
        for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
            *addresses[kind] = site + platform_service::GameDesk::kPicturePrefix + detail.gameId + "/" +
                               kKinds[kind] + ".png";
        }
        details.push_back(detail);
    }
    // The facade's folder as a native path, so std::filesystem can remove and walk it.
    const fs::path pictures = winapi::ToNativePath(CGamesMainFacade::PictureFolder());
    EmptyRoot root;
    CGamesMainFacade facade(&root);

    // Once, so that the service has made every picture and both measurements meet a warm disk and service.
    fs::remove_all(pictures);
    facade.InitGameImgByGameDetail(details, false);

    std::vector<double> fetch;
    size_t fetchedFiles = 0;
    size_t requests = 0;
    for (int run = 0; run < runs; ++run) {
        fs::remove_all(pictures);
        service.ClearRequests();
        // Each timed fetch uses a new facade, while the on-disk runs reuse `facade`.
        CGamesMainFacade fresh(&root);
        const auto start = Clock::now();
        fresh.InitGameImgByGameDetail(details, false);
        fetch.push_back(Milliseconds(Clock::now() - start));
        // Both counts are overwritten on every run, so the figures printed are those of the last
        // run.
        requests = service.Requests().size();
        fetchedFiles = 0;
        for (const auto& entry : fs::recursive_directory_iterator(pictures)) {
            fetchedFiles += entry.is_regular_file() ? 1 : 0;
        }
    }
    // Sizes are summed once, from the last run's files; 800 files of 12,800 KiB in all would print
    // 16.0 KiB each.
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(pictures)) {
        bytes += entry.is_regular_file() ? entry.file_size() : 0;
    }

    std::vector<double> onDisk;
    service.ClearRequests();
    // Four times as many on-disk runs as fetching runs, e.g. 20 for the default 5, all on the
    // facade warmed above.
    for (int run = 0; run < runs * 4; ++run) {
        const auto start = Clock::now();
        facade.InitGameImgByGameDetail(details, false);
        onDisk.push_back(Milliseconds(Clock::now() - start));
    }
    // Counted over every on-disk run together, so a single request in any run makes it nonzero.
    const size_t onDiskRequests = service.Requests().size();

    std::printf("Game pictures, %d games of four pictures from the platform service on loopback\n", games);
    std::printf("  every picture on disk: %zu requests in %d runs\n", onDiskRequests, runs * 4);
    Report("InitGameImgByGameDetail, every picture on disk", onDisk, 20);
    std::printf("  none on disk: %zu requests and %zu pictures per run, %.1f KiB each on average\n", requests,
                fetchedFiles, fetchedFiles != 0 ? bytes / 1024.0 / fetchedFiles : 0.0);
    Report("InitGameImgByGameDetail, fetching every picture", fetch, 2000);

    service.Stop();
    fs::remove_all(pictures);
    fs::remove_all(folder);
    // Success needs no request with the pictures on disk and exactly four files per game after the
    // last fetch, e.g. 800 for 200 games.
    return onDiskRequests == 0 && fetchedFiles == details.size() * std::size(kKinds) ? 0 : 1;
}
