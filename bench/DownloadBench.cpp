// Cost of downloading a game package: a 256 MiB package in 4 parts from the platform service (embedded,
// on 127.0.0.1), fetched and checked by VeskFileDownloader (its parts list, the parts, every part's MD5,
// the records), paired with its bare peer, curl fetching the same 4 parts on one connection followed by
// md5sum over them. Goal: at most 1.2 times the peer. Both write into this program's folder
// (build-bench/bench/download-work), so their disk is the build's disk; each run starts without the files
// of the last.

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <json/json.h>

#include "bench/Pairs.h"
#include "client/requests/VeskFileDownloader.h"
#include "platform/winapi/Paths.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/MD5.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kParts = 4;
constexpr std::size_t kPartSize = 64 * 1024 * 1024;
constexpr int kPairs = 5;
constexpr int kGameId = 9001;
constexpr char kGameName[] = "bench-game";

// Writes the package's parts (random bytes) and its parts list into `folder`.
void MakePackage(const fs::path& folder) {
    fs::create_directories(folder);
    Json::Value list(Json::objectValue);
    list["data"] = Json::Value(Json::arrayValue);
    std::mt19937_64 random(42);
    std::string bytes(kPartSize, '\0');
    for (int i = 0; i < kParts; ++i) {
        for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
            const std::uint64_t word = random();
            std::memcpy(&bytes[at], &word, 8);
        }
        const std::string name = "bench.zip.00" + std::to_string(i + 1);
        std::ofstream(folder / name, std::ios::binary) << bytes;
        Json::Value part(Json::objectValue);
        part["index"] = i;
        part["file_name"] = name;
        part["file_size"] = static_cast<Json::UInt64>(bytes.size());
        part["md5"] = MD5(bytes).toString();
        list["data"].append(part);
    }
    std::ofstream(folder / "parts.json") << Json::FastWriter().write(list);
}

double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The downloader from its parts list to the checked package, with fresh records and no files.
double Project(const std::string& baseUrl, const fs::path& install) {
    fs::remove_all(install);
    fs::create_directories(install);
    if (!VeskDownConfigUtils::UpdateAllGameConfigModel({})) {
        std::fprintf(stderr, "DownloadBench: list.data could not be written\n");
        std::exit(1);
    }
    GameInfo info;
    info.game_id = kGameId;
    info.game_name = kGameName;
    info.down_url = baseUrl + "parts.json";
    info.file_type = 0;
    info.version = "1.0.0";
    info.version_code = 1;
    info.user_select_path = install.string() + "/";
    const Clock::time_point start = Clock::now();
    VeskFileDownloader downloader(info, nullptr);
    if (!downloader.StartDownload()) {
        std::fprintf(stderr, "DownloadBench: the download failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

// curl fetching the parts list and the parts on one connection, then md5sum over the parts.
double Peer(const std::string& baseUrl, const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string command =
        "curl -sSf -o '" + (folder / "parts.json").string() + "' '" + baseUrl + "parts.json'";
    std::string sums = "md5sum";
    for (int i = 0; i < kParts; ++i) {
        const std::string name = "bench.zip.00" + std::to_string(i + 1);
        command += " -o '" + (folder / name).string() + "' '" + baseUrl + name + "'";
        sums += " '" + (folder / name).string() + "'";
    }
    command += " && " + sums + " > /dev/null";
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "DownloadBench: curl or md5sum failed\n");
        std::exit(1);
    }
    return Seconds(start);
}

}  // namespace

int main() {
    const fs::path work = fs::path(winapi::ToNativePath(winapi::ProgramFolder())) / "download-work";
    const fs::path package = work / "package";
    MakePackage(package);

    platform_service::PlatformService::Options options;
    options.signingKey = "0123456789abcdef0123456789abcdef";
    options.packageFolder = package.string();
    platform_service::PlatformService service(options);
    if (!service.Start()) {
        std::fprintf(stderr, "DownloadBench: the platform service did not start\n");
        return 1;
    }
    const std::string baseUrl =
        "http://127.0.0.1:" + std::to_string(service.Port()) + "/packages/sample-game/";

    bench::PrintLoad("before the pairs");
    bench::ComparePairs(
        "a 256 MiB package in 4 parts: VeskFileDownloader vs curl and md5sum (goal: ratio <= 1.2)", "s",
        kPairs, [&] { return Project(baseUrl, work / "install"); },
        [&] { return Peer(baseUrl, work / "peer"); });
    bench::PrintLoad("after the pairs");
    service.Stop();
    fs::remove_all(work);
    return 0;
}
