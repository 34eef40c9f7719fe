// Cost of changing the game records file list.data when it holds 500 games: one rewrite of the
// whole list (serialised, written to a temporary file, flushed to disk, renamed, handed to the game
// manager) and one single-record change (the same, after reading and parsing the file under the
// list's lock). Goal for the rewrite: under 5 ms. The file lives in the program folder
// (bench/Users/shared/list.data of the build), so its disk is the build's disk.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "utilitylib/VeskDownConfigUtils.h"

namespace {

constexpr int kGames = 500;

std::vector<AllGameConfigInfoModel> Games() {
    std::vector<AllGameConfigInfoModel> list;
    for (int id = 1; id <= kGames; ++id) {
        AllGameConfigInfoModel record;
        record.game_id = id;
        record.game_name = "Game " + std::to_string(id);
        record.user_select_path = "D:\\Games\\";
        record.game_folder = record.user_select_path + "Tolvane\\" + record.game_name;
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

}  // namespace

BENCHMARK_MAIN();
