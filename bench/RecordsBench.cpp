// Cost of changing the game records file list.data: one rewrite of the whole list (serialised,
// written to a temporary file, flushed to disk, renamed, handed to the game manager), paired with its
// bare peer (the same bytes written to a temporary file beside it, flushed, renamed, the folder
// flushed, as the rewrite makes its rename durable) at 100, 500 and 2,000 games; goal: at most 1.3x the
// peer at every size. Then, with 500 games, the rewrite and one single-record change (the same, under the
// list's lock). The file lives in the program folder
// (bench/Users/shared/list.data of the build), so its disk is the build's disk. "--code-page 936" runs it
// all with that ANSI code page and Chinese game names: the paths and the file go through the conversion.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "platform/winapi/CodePage.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace {

constexpr int kGames = 500;

// Under another ANSI page than UTF-8 the games have Chinese names (UTF-8 in the record, the page's bytes in
// the folder paths), as on the systems that use such a page.
bool g_chineseNames = false;

std::vector<AllGameConfigInfoModel> Games(int count = kGames) {
    std::vector<AllGameConfigInfoModel> list;
    for (int id = 1; id <= count; ++id) {
        AllGameConfigInfoModel record;
        record.game_id = id;
        record.game_name = (g_chineseNames ? "\xE6\xB8\xB8\xE6\x88\x8F " : "Game ") + std::to_string(id);
        record.user_select_path = "D:\\Games\\";
        record.game_folder =
            record.user_select_path + "Tolvane\\" + CCharacterConversion::GetAnsiFromeUtf8(record.game_name);
        record.local_path = record.game_folder + "\\bin\\game.exe";
        record.md5 = "0cc175b9c0f1b6a831c399e269772661";
        record.savebytes = 1234567890;
        record.totlebytes = 1234567890;
        record.game_type = "client";
        record.state = 5;
        record.version_code = 100 + id;
        record.version = "1.0." + std::to_string(id);
        list.push_back(record);
    }
    return list;
}

void BM_RewriteListOf500Games(benchmark::State& state) {
    const std::vector<AllGameConfigInfoModel> list = Games();
    for (auto _ : state) {
        if (!VeskDownConfigUtils::UpdateAllGameConfigModel(list)) {
            state.SkipWithError("list.data could not be written");
            break;
        }
    }
}
BENCHMARK(BM_RewriteListOf500Games)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeOneRecordOf500Games(benchmark::State& state) {
    if (!VeskDownConfigUtils::UpdateAllGameConfigModel(Games())) {
        state.SkipWithError("list.data could not be written");
        return;
    }
    AllGameConfigInfoModel record = Games()[kGames / 2];
    for (auto _ : state) {
        ++record.savebytes;
        if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
            state.SkipWithError("list.data could not be written");
            break;
        }
    }
}
BENCHMARK(BM_ChangeOneRecordOf500Games)->Unit(benchmark::kMillisecond)->UseRealTime();

using Clock = std::chrono::steady_clock;
constexpr int kRewritesPerMeasurement = 21;

double MedianMillis(const std::function<bool()>& once) {
    std::vector<double> millis;
    for (int i = 0; i < kRewritesPerMeasurement; ++i) {
        const Clock::time_point start = Clock::now();
        if (!once()) {
            std::fprintf(stderr, "RecordsBench: a write failed\n");
            std::exit(1);
        }
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return bench::SpreadOf(millis).median;
}

// The peer: the bytes to a temporary file beside the target, fsync, rename, fsync of the folder.
bool WriteFsyncRename(const std::string& folder, const std::string& target, const std::string& bytes) {
    const std::string temporary = target + ".peer.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return ok;
}

void CompareWithPeer(int games) {
    const std::vector<AllGameConfigInfoModel> list = Games(games);
    std::string path = VeskDownConfigUtils::GetAllGamesListConfigPath();
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string folder = path.substr(0, path.rfind('/'));
    if (!VeskDownConfigUtils::UpdateAllGameConfigModel(list)) {
        std::fprintf(stderr, "RecordsBench: list.data could not be written\n");
        std::exit(1);
    }
    std::ifstream written(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    const std::string peerTarget = folder + "/peer.data";
    bench::ComparePairs(
        "rewrite of " + std::to_string(games) + " games (" + std::to_string(bytes.size()) +
            " bytes) vs write, fsync, rename (median of " + std::to_string(kRewritesPerMeasurement) +
            " writes per measurement; goal: ratio <= 1.3)",
        "ms", 7,
        [&] { return MedianMillis([&] { return VeskDownConfigUtils::UpdateAllGameConfigModel(list); }); },
        [&] { return MedianMillis([&] { return WriteFsyncRename(folder, peerTarget, bytes); }); });
    ::unlink(peerTarget.c_str());
}

}  // namespace

// "--code-page N" (first) runs everything with that ANSI code page (936: the records' paths and file go
// through the conversion to and from UTF-8).
int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--code-page") {
        const UINT codePage = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
        if (!winapi::SetAnsiCodePage(codePage)) {
            std::fprintf(stderr, "RecordsBench: code page %s is not available\n", argv[2]);
            return 1;
        }
        g_chineseNames = codePage != CP_UTF8;
        std::printf("ANSI code page %u%s\n", codePage, g_chineseNames ? ", Chinese game names" : "");
        argv[2] = argv[0];
        argc -= 2;
        argv += 2;
    }
    bench::PrintLoad("before the pairs");
    for (const int games : {100, 500, 2000}) {
        CompareWithPeer(games);
    }
    bench::PrintLoad("after the pairs");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
