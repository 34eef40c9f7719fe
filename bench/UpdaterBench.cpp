// The updater's file work and the cache cleaner's, each against the bare commands that do the same on the
// same disk:
//   update  a package of 2,000 files (200 MiB) over an installation holding every one of them: the updater's
//           whole work (unpack with every name checked, back-up, journal, copy over, clean-up) against
//           bsdtar -xf into a work folder plus cp -a over the installation. Goal: at most 2 times.
//   clear   20,000 cache files in 200 folders: the cleaner's count and delete against
//           find Cache -type f -delete. Goal: at most 2 times.
//
// usage: UpdaterBench [--runs N] [--files N] [--mib N] [--cache-files N]
// Everything is made in a temporary folder ($TMPDIR or /tmp). Each run makes fresh trees (not timed), then
// times the project and the peer in turn; best, median and worst of both and of the pair ratios are printed
// (the median ratio is the figure to compare). Run it in a Release build.

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "clearcache/ClearCacheWindow.h"
#include "platform/winapi/CodePage.h"
#include "updater/UnZipUpdate.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

struct Options {
    int runs = 3;
    int files = 2000;
    int mib = 200;
    int cacheFiles = 20000;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// Runs a program found in PATH and waits for it; false when it failed.
bool Run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void WriteFile(const fs::path& path, size_t size, std::mt19937_64& random) {
    std::string data(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t value = random();
        std::memcpy(&data[i], &value, 8);
    }
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// `count` files of `bytes` each, in folders of 100.
void MakeTree(const fs::path& root, int count, size_t bytes, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    for (int i = 0; i < count; ++i) {
        WriteFile(root / ("part" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".bin"), bytes,
                  random);
    }
}

void Update(const Options& options, const fs::path& work) {
    const size_t bytes = static_cast<size_t>(options.mib) * 1024 * 1024 / static_cast<size_t>(options.files);
    const fs::path old = work / "old";
    const fs::path next = work / "new";
    MakeTree(old, options.files, bytes, 1);
    MakeTree(next, options.files, bytes, 2);
    const fs::path package = work / "package.zip";
    // Entries named as a packer names them, without a leading "./".
    std::vector<std::string> pack{"bsdtar", "-a", "-cf", package.string(), "-C", next.string()};
    for (const auto& entry : fs::directory_iterator(next)) {
        pack.push_back(entry.path().filename().string());
    }
    if (!Run(pack)) {
        std::fprintf(stderr, "the package could not be made with bsdtar\n");
        std::exit(1);
    }
    const fs::path installation = work / "installation";
    // A fresh installation holding every file of the package, its package in "tmp".
    const auto fresh = [&] {
        fs::remove_all(installation);
        Run({"cp", "-a", old.string(), installation.string()});
        fs::create_directories(installation / "tmp");
        fs::copy_file(package, installation / "tmp" / "ZorvUpdate.zip");
    };
    bench::ComparePairs(
        "update: " + std::to_string(options.files) + " files, " + std::to_string(options.mib) +
            " MiB over a whole installation",
        "s", options.runs,
        [&] {
            fresh();
            CUnZipUpdate update;
            update.programFolder = winapi::Utf8ToWide(installation.string() + "/");
            update.packagePath = winapi::Utf8ToWide((installation / "tmp" / "ZorvUpdate.zip").string());
            update.running = true;
            const Clock::time_point start = Clock::now();
            if (!update.StartUpdate()) {
                std::fprintf(stderr, "the update failed\n");
                std::exit(1);
            }
            return Seconds(start);
        },
        [&] {
            fresh();
            const fs::path unpacked = installation / "tmp" / "unpacked";
            fs::create_directories(unpacked);
            const Clock::time_point start = Clock::now();
            Run({"bsdtar", "-xf", (installation / "tmp" / "ZorvUpdate.zip").string(), "-C",
                 unpacked.string()});
            Run({"cp", "-a", unpacked.string() + "/.", installation.string()});
            return Seconds(start);
        });
    fs::remove_all(installation);
}

void Clear(const Options& options, const fs::path& work) {
    const fs::path cache = work / "Cache";
    bench::ComparePairs(
        "clear: " + std::to_string(options.cacheFiles) + " cache files in " +
            std::to_string(options.cacheFiles / 100) + " folders",
        "s", options.runs,
        [&] {
            fs::remove_all(cache);
            MakeTree(cache, options.cacheFiles, 1024, 3);
            const std::wstring folder = winapi::Utf8ToWide(cache.string());
            const Clock::time_point start = Clock::now();
            const int counted = CClearCacheThread::CountFolderFiles(folder);
            CClearCacheThread::DeleteFolderFiles(folder, nullptr);
            const double seconds = Seconds(start);
            if (counted != options.cacheFiles) {
                std::fprintf(stderr, "counted %d files\n", counted);
            }
            return seconds;
        },
        [&] {
            fs::remove_all(cache);
            MakeTree(cache, options.cacheFiles, 1024, 3);
            const Clock::time_point start = Clock::now();
            Run({"find", cache.string(), "-type", "f", "-delete"});
            return Seconds(start);
        });
    fs::remove_all(cache);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) {
            std::fprintf(stderr, "usage: UpdaterBench [--runs N] [--files N] [--mib N] [--cache-files N]\n");
            return 2;
        }
        if (name == "--runs") {
            options.runs = value;
        } else if (name == "--files") {
            options.files = value;
        } else if (name == "--mib") {
            options.mib = value;
        } else if (name == "--cache-files") {
            options.cacheFiles = value;
        }
    }
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern =
        std::string(temporary != nullptr && *temporary ? temporary : "/tmp") + "/vesk-updater-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    Update(options, work);
    Clear(options, work);
    fs::remove_all(work);
    return 0;
}
