// What the benchmarks share: measuring the project against a bare peer in alternating pairs (A B A B),
// reporting best, median and worst of each side and of the pair ratios; the processor time a stretch
// of work took; a peer that is a program run once per measurement (curl among them); the deployment
// settings of a bench against the platform service; and a load generator that keeps every processor busy
// in another process.

#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace bench {

// Best, median and worst of some figures; for times smaller is better.
struct Spread {
    double best = 0;
    double median = 0;
    double worst = 0;
};

inline Spread SpreadOf(std::vector<double> values, bool smallerIsBetter = true) {
    Spread spread;
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    spread.median = values[values.size() / 2];
    spread.best = smallerIsBetter ? values.front() : values.back();
    spread.worst = smallerIsBetter ? values.back() : values.front();
    return spread;
}

// Processor time of the whole process so far, in seconds (every thread, user and system).
inline double ProcessSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The machine's one-minute load average; -1 when unknown.
inline double LoadAverage() {
    double load[1] = {-1};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

// Runs `project` and `peer` in turn `pairs` times (each returns its figure of one measurement, e.g.
// microseconds per operation) and prints both sides and the ratio project / peer as best, median and
// worst, with the machine's load before and after the pairs. `unit` names the figure; with `smallerIsBetter`
// false the figure is a rate, and the ratio is still written so that above 1 means the project is slower.
// Returns the pair ratios' spread.
inline Spread ComparePairs(const std::string& what, const char* unit, int pairs,
                           const std::function<double()>& project, const std::function<double()>& peer,
                           bool smallerIsBetter = true) {
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    const double loadBefore = LoadAverage();
    for (int i = 0; i < pairs; ++i) {
        ours.push_back(project());
        theirs.push_back(peer());
        const double ratio = smallerIsBetter ? ours.back() / theirs.back() : theirs.back() / ours.back();
        ratios.push_back(ratio);
    }
    const Spread a = SpreadOf(ours, smallerIsBetter);
    const Spread b = SpreadOf(theirs, smallerIsBetter);
    const Spread r = SpreadOf(ratios);
    std::printf("%s (%d pairs; best / median / worst)\n", what.c_str(), pairs);
    std::printf("  project %12.2f %12.2f %12.2f %s\n", a.best, a.median, a.worst, unit);
    std::printf("  peer    %12.2f %12.2f %12.2f %s\n", b.best, b.median, b.worst, unit);
    std::printf("  ratio   %12.2f %12.2f %12.2f x the peer%s\n", r.best, r.median, r.worst,
                smallerIsBetter ? "" : " (peer's rate / project's rate)");
    std::printf("  load    %.2f before, %.2f after (one-minute load average, %u processors)\n", loadBefore,
                LoadAverage(), std::thread::hardware_concurrency());
    std::fflush(stdout);
    return r;
}

// Runs a program found in PATH (`arguments` begins with its name) and waits for it: the seconds from its
// start to its exit; negative when it did not start or did not end with 0.
inline double ProgramSeconds(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (argv.size() < 2 || ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took.count() : -1;
}

// curl as the peer of a request: silent but for errors, failing on an HTTP error status, with `arguments`
// (what it sends, where the reply goes, the address) after those options. Seconds as ProgramSeconds.
inline double CurlSeconds(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"curl", "--silent", "--show-error", "--fail"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return ProgramSeconds(std::move(command));
}

// Writes the deployment settings file `path` for a project that talks to the platform service at `site`
// (its root address, "http://127.0.0.1:PORT"), every key the settings require, signed with `key`; false
// when it cannot be written.
[[nodiscard]] inline bool WriteDeploymentSettings(const std::string& path, const std::string& site,
                                                  const std::string& key) {
    std::ofstream ini(path, std::ios::trunc);
    ini << "[Deployment]\nSiteUrl=" << site << "\nPurchaseUrl=" << site << "/pay\nLoginSiteUrl=" << site
        << "/login-site\nLogSiteUrl=" << site << "/log-site\nCorporateUrl=" << site
        << "/corporate/\nSigningKey=" << key << "\nManifestKey=" << key << "\nBridgeIv=" << key << "\n";
    ini.flush();
    return static_cast<bool>(ini);
}

// Keeps every processor busy in a child process while it lives: one spinning thread per processor.
class LoadGenerator {
public:
    LoadGenerator() {
        std::fflush(stdout);
        m_child = ::fork();
        if (m_child == 0) {
            const unsigned count = std::max(1u, std::thread::hardware_concurrency());
            std::vector<std::thread> spinners;
            static std::atomic<unsigned long> sink{0};
            for (unsigned i = 0; i < count; ++i) {
                spinners.emplace_back([] {
                    for (;;) {
                        sink.fetch_add(1, std::memory_order_relaxed);
                    }
                });
            }
            for (std::thread& spinner : spinners) {
                spinner.join();
            }
            ::_exit(0);
        }
    }
    ~LoadGenerator() {
        if (m_child > 0) {
            ::kill(m_child, SIGKILL);
            int status = 0;
            ::waitpid(m_child, &status, 0);
        }
    }
    LoadGenerator(const LoadGenerator&) = delete;
    LoadGenerator& operator=(const LoadGenerator&) = delete;

    bool Running() const { return m_child > 0; }

private:
    pid_t m_child = -1;
};

// Prints the machine's load averages, to stand next to the figures.
inline void PrintLoad(const char* when) {
    double load[3] = {0, 0, 0};
    if (::getloadavg(load, 3) == 3) {
        std::printf("load average %s: %.2f %.2f %.2f (%u processors)\n", when, load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
    }
}

}  // namespace bench
