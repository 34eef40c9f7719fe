// Unpacking a game package of 200 MiB in 2,000 files, against bsdtar -xf of the same package on the
// same disk. Goal: the client's unpacking takes no more than 1.2 times bsdtar's time.
//
// usage: UnpackBench [--runs N] [--files N] [--mib N]
// The package is generated in a temporary folder ($TMPDIR or /tmp) and every extraction writes
// there too. Each run times, in alternating order:
//   bsdtar     bsdtar -xf package.zip -C <new folder>
//   kit        the archive kit: listing and extracting into a new folder
//   StartUnzip the whole unpacking of a downloaded game (records, hidden folder, moving into place,
//              install completion), with the game's records in this program's folder
// and each is reported as best, median and worst, beside its ratios to bsdtar of the same run (the
// median of those pair ratios is the figure to compare), then the same for the processor time each took,
// the figure to trust on a busy machine. Both cover the same stretch: for StartUnzip the unpacking
// alone, not the game's records prepared before it nor the removal of the installed game after it
// (the output of the others is removed outside their measure too). Run it in a Release build.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "platform/archive/ArchiveKit.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/GameModels.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskZlibHelper.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kGameId = 990001;
constexpr char kGameName[] = "Unpack Bench";

struct Options {
    int runs = 5;
    int files = 2000;
    int mib = 200;
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// One measure's time and processor time; seconds < 0 when it failed.
struct Timing {
    double seconds = -1;
    double processor = 0;
};

// Game-like data: runs of random bytes (incompressible) between stretches of repeated text.
void FillContent(std::string& data, size_t size, std::mt19937_64& random) {
    data.resize(size);
    size_t i = 0;
    while (i < size) {
        const size_t run = std::min<size_t>(size - i, 512 + random() % 4096);
        if (random() % 2 == 0) {
            for (size_t j = 0; j < run; ++j) {
                data[i + j] = static_cast<char>(random());
            }
        } else {
            for (size_t j = 0; j < run; ++j) {
                data[i + j] = "texture mesh level sound "[j % 25];
            }
        }
        i += run;
    }
}

bool WritePackage(const std::string& path, const Options& options) {
    archive* writer = archive_write_new();
    archive_write_set_format_zip(writer);
    if (archive_write_open_filename(writer, path.c_str()) != ARCHIVE_OK) {
        std::cerr << "cannot write " << path << ": " << archive_error_string(writer) << "\n";
        archive_write_free(writer);
        return false;
    }
    std::mt19937_64 random(20240501);
    const size_t fileSize =
        static_cast<size_t>(options.mib) * 1024 * 1024 / static_cast<size_t>(options.files);
    std::string data;
    bool ok = true;
    auto add = [&](const std::string& name, const std::string& bytes, int mode) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, mode);
        archive_entry_set_size(entry, static_cast<la_int64_t>(bytes.size()));
        archive_entry_set_mtime(entry, 1700000000, 0);
        ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK &&
             archive_write_data(writer, bytes.data(), bytes.size()) == static_cast<la_ssize_t>(bytes.size());
        archive_entry_free(entry);
    };
    add("bin/game", "#!/bin/sh\n", 0755);
    for (int i = 0; ok && i < options.files - 2; ++i) {
        FillContent(data, fileSize, random);
        add("assets/" + std::to_string(i / 100) + "/asset" + std::to_string(i) + ".dat", data, 0644);
    }
    add("veskmanifest.data", R"({"ExeRelativePath":"bin\\game","SecretKey":""})", 0644);
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok;
}

// Processor time so far of this process and of its children that ended (bsdtar), user and system.
double ProcessorSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        for (const timeval& time : {usage.ru_utime, usage.ru_stime}) {
            total += static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
        }
    }
    return total;
}

Timing TimeBsdtar(const std::string& package, const fs::path& out) {
    fs::create_directories(out);
    std::vector<std::string> args = {"bsdtar", "-xf", package, "-C", out.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    Timing timing;
    const double processor = ProcessorSeconds();
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot run bsdtar (Debian package libarchive-tools)\n";
        return timing;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(Clock::now() - start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << "bsdtar failed\n";
        return timing;
    }
    timing.processor = ProcessorSeconds() - processor;
    timing.seconds = seconds;
    return timing;
}

Timing TimeKit(const std::string& package, const fs::path& out) {
    Timing timing;
    const double processor = ProcessorSeconds();
    const auto start = Clock::now();
    try {
        archivekit::CArchiveReader reader(package);
        reader.ExtractTo(out.string());
    } catch (const archivekit::ArchiveException& error) {
        std::cerr << "the kit failed: " << error.what() << "\n";
        return timing;
    }
    timing.seconds = Seconds(Clock::now() - start);
    timing.processor = ProcessorSeconds() - processor;
    return timing;
}

// Runs `work` with the standard streams `fds` sent to /dev/null.
void Silenced(std::initializer_list<int> fds, const std::function<void()>& work) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<int> saved;
    for (const int fd : fds) {
        saved.push_back(dup(fd));
        dup2(devNull, fd);
    }
    work();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    size_t i = 0;
    for (const int fd : fds) {
        dup2(saved[i], fd);
        close(saved[i++]);
    }
    close(devNull);
}

// A downloaded game whose package is a link to the generated one, unpacked and installed.
Timing TimeStartUnzip(const std::string& package, const fs::path& base) {
    Timing failed;
    GameInfo info;
    info.game_id = kGameId;
    info.game_name = kGameName;
    info.down_url = "http://127.0.0.1:9/packages/bench.zip";
    info.file_type = 1;
    info.version = "1.0";
    info.version_code = 1;
    info.user_select_path = base.string() + "/";
    // It prints the package's file name.
    bool prepared = false;
    Silenced({STDOUT_FILENO}, [&] { prepared = VeskDownConfigUtils::CheckExisDownConfigFile(info); });
    if (!prepared) {
        return failed;
    }
    const GameDownInfoModel download = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId);
    if (download.data.size() != 1 || record.game_id != kGameId) {
        std::cerr << "cannot prepare the game's records\n";
        return failed;
    }
    const fs::path part = winapi::ToNativePathA(download.data[0].savepath);
    fs::create_directories(part.parent_path());
    fs::create_hard_link(package, part);
    record.state = 2;
    if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
        return failed;
    }

    // The file names the unpacking prints, and the removals its clean-up of the download folder reports
    // on standard error, are not part of the measure.
    Timing timing;
    Silenced({STDOUT_FILENO, STDERR_FILENO}, [&] {
        const double processor = ProcessorSeconds();
        const auto start = Clock::now();
        VeskZlibHelper(kGameId, nullptr).StartUnzip();
        timing.seconds = Seconds(Clock::now() - start);
        timing.processor = ProcessorSeconds() - processor;
    });

    const bool installed = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId).state == 5;
    // The removal reports every file it deletes on standard error.
    Silenced({STDERR_FILENO}, [] { VeskDownConfigUtils::DelegeAllGameConfigFromGameid(kGameId); });
    if (!installed) {
        std::cerr << "StartUnzip did not install the game\n";
        return failed;
    }
    return timing;
}

int Run(const Options& options) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vesk-unpack-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "cannot make a temporary folder\n";
        return 1;
    }
    const fs::path work = pattern;
    const std::string package = (work / "package.zip").string();
    std::cout << "generating " << options.mib << " MiB in " << options.files << " files ..." << std::endl;
    if (!WritePackage(package, options)) {
        fs::remove_all(work);
        return 1;
    }
    std::cout << "package: " << fs::file_size(package) / (1024 * 1024) << " MiB compressed, in "
              << work.string() << std::endl;

    struct Measure {
        const char* name;
        std::function<Timing(const fs::path&)> run;
        std::vector<double> seconds;
        std::vector<double> processor;  // seconds of processor time, user and system
    };
    std::vector<Measure> measures = {
        {"bsdtar", [&](const fs::path& out) { return TimeBsdtar(package, out); }, {}, {}},
        {"kit", [&](const fs::path& out) { return TimeKit(package, out); }, {}, {}},
        {"StartUnzip", [&](const fs::path& out) { return TimeStartUnzip(package, out); }, {}, {}},
    };
    bool failed = false;
    bench::PrintLoad("before the runs");
    for (int run = 0; run < options.runs && !failed; ++run) {
        for (size_t k = 0; k < measures.size() && !failed; ++k) {
            // Alternate the order so that no measure always follows the same one.
            Measure& measure = measures[(k + static_cast<size_t>(run)) % measures.size()];
            const fs::path out = work / ("out-" + std::to_string(run) + "-" + measure.name);
            const Timing timing = measure.run(out);
            fs::remove_all(out);
            ::sync();
            if (timing.seconds < 0) {
                failed = true;
                break;
            }
            measure.seconds.push_back(timing.seconds);
            measure.processor.push_back(timing.processor);
            std::printf("run %d  %-10s %8.3f s, %8.3f s of processor time\n", run + 1, measure.name,
                        timing.seconds, timing.processor);
        }
    }
    bench::PrintLoad("after the runs");
    fs::remove_all(work);
    if (failed) {
        return 1;
    }
    std::printf("\n%d runs, best / median / worst (goal: no more than 1.20 x bsdtar)\n", options.runs);
    for (const Measure& measure : measures) {
        std::vector<double> ratios;
        for (size_t run = 0; run < measure.seconds.size(); ++run) {
            ratios.push_back(measure.seconds[run] / measures[0].seconds[run]);
        }
        const bench::Spread time = bench::SpreadOf(measure.seconds);
        const bench::Spread ratio = bench::SpreadOf(ratios);
        std::printf(
            "  %-10s %8.3f %8.3f %8.3f s   x bsdtar of the same run %5.2f %5.2f %5.2f   %7.1f MiB/s median\n",
            measure.name, time.best, time.median, time.worst, ratio.best, ratio.median, ratio.worst,
            options.mib / time.median);
    }
    // On a machine busy with other work the waits for a processor swell the times above; the processor
    // time each took hardly changes.
    std::printf("processor time, best / median / worst\n");
    for (const Measure& measure : measures) {
        std::vector<double> ratios;
        for (size_t run = 0; run < measure.processor.size(); ++run) {
            ratios.push_back(measure.processor[run] / measures[0].processor[run]);
        }
        const bench::Spread time = bench::SpreadOf(measure.processor);
        const bench::Spread ratio = bench::SpreadOf(ratios);
        std::printf("  %-10s %8.3f %8.3f %8.3f s   x bsdtar of the same run %5.2f %5.2f %5.2f\n",
                    measure.name, time.best, time.median, time.worst, ratio.best, ratio.median, ratio.worst);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value <= 0) {
            std::cerr << "usage: UnpackBench [--runs N] [--files N] [--mib N]\n";
            return 2;
        }
        if (option == "--runs") {
            options.runs = value;
        } else if (option == "--files") {
            options.files = std::max(3, value);
        } else if (option == "--mib") {
            options.mib = value;
        } else {
            std::cerr << "usage: UnpackBench [--runs N] [--files N] [--mib N]\n";
            return 2;
        }
    }
    try {
        return Run(options);
    } catch (const std::exception& error) {
        std::cerr << "UnpackBench: " << error.what() << "\n";
        return 1;
    }
}
