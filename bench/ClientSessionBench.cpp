// What a player feels of the whole client: VeskClient run as a person runs it, on an X server of the
// bench's own against the platform service, driven through its automation (vesk-ui) from its start to its
// end, against a bare engine program showing the same pages (ClientPagesBare), in alternating rounds.
//
// Each client run, in a fresh program folder: start to the login window shown; the login click to the
// main window shown; from there to its first page loaded. Then every tab is shown once in turn, as a
// player clicks through them, and the first again, until every tab's page has loaded (a tab may load its
// page only once shown). Then the memory of the client and every process it started (the engine's web and
// network processes), as the proportional share (shared pages divided among their sharers, so that the
// processes add up); then the processor time all of them take while the window is left idle (and over the
// idle stretch's second half alone), and the memory again at its end. Then the main window is closed and
// the client must end by itself.
//
// The bare program loads the same addresses in as many views of one window of the size of the client's
// largest page, shows each once, and is measured the same way. With --before FOLDER a client built earlier
// (a program folder such as an older build's bin/) runs in every round too, first, so that a change is
// measured before and after in one run.
//
//   ClientSessionBench [--rounds N] [--idle-seconds S] [--before FOLDER]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/Pairs.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/SpawnProgram.h"
#include "tests/support/XvfbServer.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kLimit = std::chrono::seconds(120);

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Ends the bench with `what`; the processes it started are ended on the way out.
[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// A process this bench started: its standard input a pipe the bench holds, its output to a file or read.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& arguments,
            const std::vector<std::string>& environment, const std::string& outputFile,
            bool readOutput = false) {
        int input[2];
        int output[2] = {-1, -1};
        if (::pipe2(input, O_CLOEXEC) != 0 || (readOutput && ::pipe2(output, O_CLOEXEC) != 0)) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        if (readOutput) {
            posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(),
                                             O_WRONLY | O_CREAT | O_APPEND, 0600);
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        }
        // What runs here shows on the bench's own X server, never on the desktop of whoever runs the bench.
        m_pid = testsupport::SpawnProgram(program, arguments, environment, &actions,
                                          {"WAYLAND_DISPLAY", "VESK_HEADLESS"});
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        if (readOutput) {
            ::close(output[1]);
            m_output = output[0];
        }
        m_input = input[1];
    }
    ~Process() {
        if (m_pid > 0 && !m_exit) {
            ::kill(m_pid, SIGKILL);
            Wait(kLimit);
        }
        CloseInput();
        if (m_output >= 0) {
            ::close(m_output);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return m_pid; }
    int Output() const { return m_output; }
    void CloseInput() {
        if (m_input >= 0) {
            ::close(m_input);
            m_input = -1;
        }
    }

    // Reads the output until `line` came; false at its end or when it did not come within the limit.
    bool AwaitLine(const std::string& line, std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        for (;;) {
            for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
                const std::string got = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                if (got == line) {
                    return true;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd fd{m_output, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t got = ::read(m_output, buffer, sizeof buffer);
            if (got <= 0) {
                return false;
            }
            m_pending.append(buffer, static_cast<size_t>(got));
        }
    }

    // The exit code once the process ended within the limit (128 + signal for a signal).
    std::optional<int> Wait(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!m_exit) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            } else if (done < 0 || Clock::now() > deadline) {
                return std::nullopt;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return m_exit;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
    std::optional<int> m_exit;
};

// The processes of the machine that descend from `root`, `root` included.
std::vector<pid_t> Family(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile(entry.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        int parent = 0;
        char state = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            children.emplace(parent, std::stoi(name));
        }
    }
    std::vector<pid_t> family{root};
    for (size_t i = 0; i < family.size(); ++i) {
        const auto range = children.equal_range(family[i]);
        for (auto child = range.first; child != range.second; ++child) {
            family.push_back(child->second);
        }
    }
    return family;
}

struct MemoryKb {
    long proportional = 0;
    // Pages no other process maps: unlike the proportional share, what other programs running on the
    // machine (sharing the same libraries) do leaves it alone.
    long own = 0;
};

// The process's memory; 0 when it is gone.
MemoryKb MemoryOf(pid_t pid) {
    MemoryKb memory;
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("Pss:", 0) == 0) {
            memory.proportional = std::atol(line.c_str() + 4);
        } else if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
            memory.own += std::atol(line.c_str() + line.find(':') + 1);
        }
    }
    return memory;
}

// Processor time of the process so far, user and system, in clock ticks; 0 when it is gone.
unsigned long long CpuTicks(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3, utime field 14, stime field 15.
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14) {
            user = std::stoull(field);
        } else if (number == 15) {
            system = std::stoull(field);
        }
    }
    return user + system;
}

struct Figures {
    double toLogin = 0;   // ms, start to the login window shown
    double toMain = 0;    // ms, the login click to the main window shown
    double toLoaded = 0;  // ms, the main window shown to its first tab's page loaded
    double memoryMb = 0;  // proportional, every process of the family
    double ownMb = 0;     // private to its processes, every process of the family
    // Proportional again at the idle stretch's end: the engine keeps the picture of a page it no longer
    // shows for some seconds (each tab's, once the next was shown), and lets go of it within the stretch.
    double idleEndMb = 0;
    int processes = 0;       // the family's size then
    int pagesLoaded = 0;     // of the tabs' pages, when the memory was taken
    double idlePercent = 0;  // of one processor, the family over the idle stretch
    // The same over the stretch's second half: what the last shown page still finished (its scripts'
    // compilation, collection, the engine's deferred work after a load) has then mostly ended.
    double settledPercent = 0;
    std::string parts;  // each process's name and proportional memory
};

// Memory and idle processor use of the process and everything it started, once the pages settled.
void MeasureFamily(pid_t root, int idleSeconds, Figures& figures) {
    // What the last shown page still lays out and paints ends within a moment.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    long pss = 0;
    long own = 0;
    const std::vector<pid_t> family = Family(root);
    std::vector<MemoryKb> memory;
    std::vector<unsigned long long> before;
    for (pid_t pid : family) {
        memory.push_back(MemoryOf(pid));
        pss += memory.back().proportional;
        own += memory.back().own;
    }
    figures.memoryMb = static_cast<double>(pss) / 1024.0;
    figures.ownMb = static_cast<double>(own) / 1024.0;
    figures.processes = static_cast<int>(family.size());
    unsigned long long beforeSum = 0;
    for (pid_t pid : family) {
        before.push_back(CpuTicks(pid));
        beforeSum += before.back();
    }
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(idleSeconds * 500));
    const Clock::time_point half = Clock::now();
    unsigned long long halfSum = 0;
    for (size_t i = 0; i < family.size(); ++i) {
        halfSum += std::max(CpuTicks(family[i]), before[i]);
    }
    std::this_thread::sleep_until(start + std::chrono::seconds(idleSeconds));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    long pssAtEnd = 0;
    for (pid_t pid : family) {
        pssAtEnd += MemoryOf(pid).proportional;
    }
    figures.idleEndMb = static_cast<double>(pssAtEnd) / 1024.0;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    unsigned long long afterSum = 0;
    for (size_t i = 0; i < family.size(); ++i) {
        // A process gone meanwhile counts what it had used before.
        const unsigned long long after = std::max(CpuTicks(family[i]), before[i]);
        afterSum += after;
        std::string name = ReadFile("/proc/" + std::to_string(family[i]) + "/comm");
        name.erase(name.find_last_not_of('\n') + 1);
        char part[160];
        std::snprintf(part, sizeof part, " %s %ld MB (own %ld MB) %.2f %%;", name.c_str(),
                      memory[i].proportional / 1024, memory[i].own / 1024,
                      100.0 * static_cast<double>(after - before[i]) / tick / seconds);
        figures.parts += part;
    }
    figures.idlePercent = 100.0 * static_cast<double>(afterSum - beforeSum) / tick / seconds;
    const double secondHalf = std::chrono::duration<double>(Clock::now() - half).count();
    figures.settledPercent =
        100.0 * static_cast<double>(afterSum - std::min(halfSum, afterSum)) / tick / secondHalf;
}

class Session {
public:
    Session(const std::string& display, const vesk_test::PlatformServiceProcess& service,
            const std::string& ui)
        : m_display(display), m_service(service), m_ui(ui) {}

    // One run of the client of `programFolder` (a build's bin/); the addresses of its pages go to `pages`.
    Figures Run(const fs::path& programFolder, std::vector<std::string>* pages) {
        char pattern[] = "/tmp/vesk-client-bench-XXXXXX";
        if (!::mkdtemp(pattern)) {
            Fail("no temporary folder");
        }
        const fs::path work = pattern;
        const fs::path folder = work / "client";
        const fs::path runtime = work / "run";
        fs::create_directories(folder);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        for (const auto& entry : fs::directory_iterator(programFolder)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".so") != std::string::npos || name == "Skin.zip" || name == "webview-extensions") {
                fs::create_symlink(entry.path(), folder / name);
            }
        }
        // Copies: the program folder is the folder of the running program's own file.
        fs::copy_file(programFolder / "VeskClient", folder / "VeskClient");
        fs::copy_file(programFolder / "ZorvConfig.fig", folder / "ZorvConfig.fig");
        if (!m_service.WriteClientDeployment(folder.string() + "/")) {
            Fail("cannot write the client's Deployment.ini");
        }
        std::ofstream(folder / "ClientConfig.ini") << "[CLIENT_CONFIG]\nLanguage=en\n";
        m_socket = (work / "ui.sock").string();
        const std::vector<std::string> environment{"DISPLAY=" + m_display,
                                                   "VESK_AUTOMATION=" + m_socket,
                                                   "XDG_RUNTIME_DIR=" + runtime.string(),
                                                   "HOME=" + folder.string(),
                                                   "XDG_DATA_HOME=" + (folder / "data").string(),
                                                   "XDG_CONFIG_HOME=" + (folder / "config").string(),
                                                   "XDG_CACHE_HOME=" + (folder / "cache").string()};

        Figures figures;
        const Clock::time_point start = Clock::now();
        Process client((folder / "VeskClient").string(), {}, environment, (work / "output.txt").string());
        if (client.Pid() <= 0) {
            Fail("VeskClient did not start");
        }
        try {
            Drive(client, work, start, figures, pages);
        } catch (...) {
            // The engine's processes go with the client rather than outliving it.
            for (pid_t pid : Family(client.Pid())) {
                ::kill(pid, SIGKILL);
            }
            throw;
        }
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return figures;
    }

    void SetIdleSeconds(int seconds) { m_idleSeconds = seconds; }
    // The size of the largest page of the last run, as WIDTHxHEIGHT.
    const std::string& PageSize() const { return m_pageSize; }

private:
    // From the client's start (at `start`) to its end.
    void Drive(Process& client, const fs::path& work, Clock::time_point start, Figures& figures,
               std::vector<std::string>* pages) {
        while (!fs::exists(m_socket)) {
            if (MillisecondsSince(start) > 60000) {
                Fail("the client opened no automation socket: " + ReadFile(work / "output.txt"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        Ui({"wait", "CLoginWindow", "--timeout", "60000"}, "no login window came");
        figures.toLogin = MillisecondsSince(start);

        Ui({"settext", "CLoginWindow", "usernameedit", "demo@vesk.test"}, "the user name cannot be typed");
        Ui({"settext", "CLoginWindow", "passwordedit", "demo-pass-1"}, "the password cannot be typed");
        const Clock::time_point click = Clock::now();
        Ui({"click", "CLoginWindow", "loginbtn"}, "the login button cannot be clicked");
        Ui({"wait", "CMainWindow", "--timeout", "60000"}, "no main window came");
        figures.toMain = MillisecondsSince(click);

        const Clock::time_point shown = Clock::now();
        const int tabs = TabCount();
        Json browsers;
        if (AwaitPages(tabs, 1, &browsers, std::chrono::seconds(120)) < 1) {
            Fail("the main window's first page did not load: " + browsers.dump());
        }
        figures.toLoaded = MillisecondsSince(shown);
        // A tab may load its page only once it is shown.
        for (int tab = 2; tab <= tabs; ++tab) {
            ShowTab(tab);
        }
        ShowTab(1);
        // A client whose pages never all load is still measured, with what it loaded, and ended.
        figures.pagesLoaded = AwaitPages(tabs, tabs, &browsers, std::chrono::seconds(60));
        if (figures.pagesLoaded < tabs) {
            std::fprintf(stderr, "ClientSessionBench: only %d of %d pages loaded: %s\n", figures.pagesLoaded,
                         tabs, browsers.dump().c_str());
        }
        m_pageSize = LargestPageSize();
        pages->clear();
        for (const Json& browser : browsers) {
            if (!browser.value("address", "").empty()) {
                pages->push_back(browser.value("address", ""));
            }
        }
        MeasureFamily(client.Pid(), m_idleSeconds, figures);

        Ui({"close", "CMainWindow"}, "the main window cannot be closed");
        // Closing asks with the exit box: "exit", confirmed.
        Ui({"wait", "CExitMessageBox", "--timeout", "60000"}, "the main window's close showed no exit box");
        Ui({"click", "CExitMessageBox", "directoutopt"}, "the exit box's exit cannot be chosen");
        Ui({"click", "CExitMessageBox", "okbtn"}, "the exit box cannot be confirmed");
        const std::optional<int> exit = client.Wait(std::chrono::seconds(60));
        if (!exit || *exit != 0) {
            Fail("the client did not end by itself after its main window closed: " +
                 ReadFile(work / "output.txt").substr(0, 4000));
        }
    }

    // vesk-ui's answer as JSON; fails the bench with `what` when it refused.
    Json Ui(std::vector<std::string> arguments, const std::string& what) {
        arguments.insert(arguments.begin(), {"--socket", m_socket, "--json"});
        Process ui(m_ui, arguments, {}, "/dev/null", true);
        std::string output;
        char buffer[65536];
        for (ssize_t got; ui.Pid() > 0 && (got = ::read(ui.Output(), buffer, sizeof buffer)) > 0;) {
            output.append(buffer, static_cast<size_t>(got));
        }
        const std::optional<int> exit = ui.Wait(kLimit);
        if (!exit || *exit != 0) {
            Fail(what);
        }
        Json answer = Json::parse(output, nullptr, false);
        return answer.is_discarded() ? Json() : answer;
    }
    // The main window's tabs: its shown "moption" controls.
    int TabCount() {
        const Json dump = Ui({"dump", "CMainWindow"}, "the main window cannot be read");
        int count = 0;
        for (const Json& control : dump.value("controls", Json::array())) {
            count += control.value("name", "") == "moption" ? 1 : 0;
        }
        return count;
    }

    // The largest of the main window's pages, as WIDTHxHEIGHT: the bare engine's views take it.
    std::string LargestPageSize() {
        const Json dump = Ui({"dump", "CMainWindow"}, "the main window cannot be read");
        int width = 0;
        int height = 0;
        for (const Json& page : dump.value("pages", Json::array())) {
            const Json rect = page.value("rect", Json());
            if (rect.is_array() && rect.size() == 4) {
                width = std::max(width, rect[2].get<int>() - rect[0].get<int>());
                height = std::max(height, rect[3].get<int>() - rect[1].get<int>());
            }
        }
        if (width <= 0 || height <= 0) {
            Fail("the main window shows no page: " + dump.dump());
        }
        return std::to_string(width) + "x" + std::to_string(height);
    }

    // Waits until every tab has its browser and the first `count` of them (in the order they were made)
    // have loaded their pages, for at most `limit`; how many had.
    int AwaitPages(int tabs, int count, Json* browsers, std::chrono::seconds limit) {
        const Clock::time_point start = Clock::now();
        for (;;) {
            *browsers = Ui({"browsers"}, "the browsers cannot be listed").value("browsers", Json::array());
            int loaded = 0;
            while (loaded < static_cast<int>(browsers->size()) && loaded < count &&
                   !(*browsers)[loaded].value("loading", true) &&
                   !(*browsers)[loaded].value("address", "").empty()) {
                ++loaded;
            }
            if ((static_cast<int>(browsers->size()) >= tabs && loaded == count) ||
                Clock::now() - start > limit) {
                return loaded;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    void ShowTab(int number) {
        Ui({"click", "CMainWindow", "moption#" + std::to_string(number)}, "a tab cannot be clicked");
        // The page is drawn once it is in front; a moment lets it settle as a player's look would.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    std::string m_display;
    const vesk_test::PlatformServiceProcess& m_service;
    std::string m_ui;
    std::string m_socket;
    std::string m_pageSize;
    int m_idleSeconds = 20;
};

}  // namespace

namespace {

// The bare engine with `pages` in a window of `size` (the client's largest page's), measured as the client
// is once it printed "ready".
Figures RunBare(const std::string& display, const std::vector<std::string>& pages, const std::string& size,
                int idleSeconds) {
    Figures figures;
    std::vector<std::string> arguments{"--size", size};
    arguments.insert(arguments.end(), pages.begin(), pages.end());
    Process bare(VESK_PAGES_BARE, arguments, {"DISPLAY=" + display}, "/dev/null", true);
    if (bare.Pid() <= 0 || !bare.AwaitLine("ready", kLimit)) {
        Fail("the bare engine program did not load its pages");
    }
    MeasureFamily(bare.Pid(), idleSeconds, figures);
    bare.CloseInput();
    if (bare.Wait(std::chrono::seconds(60)) != 0) {
        Fail("the bare engine program did not end cleanly");
    }
    return figures;
}

// The demo data offering no newer client than the one installed: the run is the player's, not an update.
std::string NoUpdateData(const fs::path& programFolder, const fs::path& work) {
    std::smatch version;
    const std::string config = ReadFile(programFolder / "ZorvConfig.fig");
    if (!std::regex_search(config, version, std::regex("<Version Value=\"([^\"]*)\""))) {
        Fail("no installed version in " + (programFolder / "ZorvConfig.fig").string());
    }
    Json data = Json::parse(ReadFile(PLATFORM_DEMO_DATA));
    data["update"]["version"] = version[1].str();
    const fs::path file = work / "demo.json";
    std::ofstream(file) << data.dump();
    return file.string();
}

void PrintRow(const char* what, const char* unit, const std::vector<double>& values, int decimals = 1) {
    const bench::Spread spread = bench::SpreadOf(values);
    std::printf("  %-44s %9.*f %9.*f %9.*f %s\n", what, decimals, spread.best, decimals, spread.median,
                decimals, spread.worst, unit);
}

void PrintSide(const char* name, const std::vector<Figures>& runs, bool client) {
    auto column = [&runs](auto member) {
        std::vector<double> values;
        for (const Figures& figures : runs) {
            values.push_back(static_cast<double>(figures.*member));
        }
        return values;
    };
    std::printf("%s (%zu runs; best / median / worst)\n", name, runs.size());
    if (client) {
        PrintRow("start to the login window shown", "ms", column(&Figures::toLogin));
        PrintRow("login click to the main window shown", "ms", column(&Figures::toMain));
        PrintRow("main window shown to its first page loaded", "ms", column(&Figures::toLoaded));
    }
    PrintRow("memory after every tab was shown (proportional)", "MB", column(&Figures::memoryMb));
    PrintRow("the same, private to its processes", "MB", column(&Figures::ownMb));
    PrintRow("proportional at the idle stretch's end", "MB", column(&Figures::idleEndMb));
    std::printf("  %-44s %9d (last run:%s)\n", "processes", runs.empty() ? 0 : runs.back().processes,
                runs.empty() ? "" : runs.back().parts.c_str());
    if (client) {
        PrintRow("pages loaded when measured", "", column(&Figures::pagesLoaded));
    }
    PrintRow("idle, share of one processor", "%", column(&Figures::idlePercent));
    PrintRow("idle, its second half", "%", column(&Figures::settledPercent));
}

void PrintRatios(const char* what, const std::vector<Figures>& ours, const std::vector<Figures>& peer) {
    std::vector<double> memory;
    std::vector<double> idleEnd;
    std::vector<double> idle;
    for (size_t i = 0; i < ours.size() && i < peer.size(); ++i) {
        memory.push_back(ours[i].memoryMb / peer[i].memoryMb);
        idleEnd.push_back(ours[i].idleEndMb / peer[i].idleEndMb);
        idle.push_back(ours[i].idlePercent / std::max(peer[i].idlePercent, 0.01));
    }
    std::printf("%s, pair ratios (best / median / worst)\n", what);
    // Two places: the goal is 0.4x, and 0.44x would read as 0.4x.
    PrintRow("memory", "x", memory, 2);
    PrintRow("memory at the idle stretch's end", "x", idleEnd, 2);
    PrintRow("idle processor time", "x", idle);
}

}  // namespace

static int Bench(int argc, char** argv) {
    int rounds = 3;
    int idleSeconds = 20;
    std::string before;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--idle-seconds" && i + 1 < argc) {
            idleSeconds = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--before" && i + 1 < argc) {
            before = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: ClientSessionBench [--rounds N] [--idle-seconds S] [--before FOLDER]\n");
            return 2;
        }
    }
    const fs::path programFolder = fs::path(VESK_CLIENT).parent_path();
    char pattern[] = "/tmp/vesk-client-bench-data-XXXXXX";
    if (!::mkdtemp(pattern)) {
        Fail("no temporary folder");
    }
    vesk_test::PlatformServiceProcess::Options options;
    options.dataFile = NoUpdateData(programFolder, pattern);
    vesk_test::PlatformServiceProcess service(options);
    if (!service.Started()) {
        Fail("the platform service did not start: " + service.StartError());
    }
    testsupport::XvfbServer display("1920x1080");
    if (display.Display().empty()) {
        Fail("Xvfb did not start");
    }
    Session session(display.Display(), service, VESK_UI);
    session.SetIdleSeconds(idleSeconds);

    bench::PrintLoad("before");
    std::vector<Figures> earlier;
    std::vector<Figures> client;
    std::vector<Figures> bare;
    std::vector<std::string> pages;
    for (int round = 0; round < rounds; ++round) {
        if (!before.empty()) {
            std::vector<std::string> ignored;
            earlier.push_back(session.Run(before, &ignored));
        }
        client.push_back(session.Run(programFolder, &pages));
        bare.push_back(RunBare(display.Display(), pages, session.PageSize(), idleSeconds));
        std::printf("round %d of %d: client %.0f MB, %.2f %% idle; bare engine %.0f MB, %.2f %% idle\n",
                    round + 1, rounds, client.back().memoryMb, client.back().idlePercent,
                    bare.back().memoryMb, bare.back().idlePercent);
        std::fflush(stdout);
    }
    bench::PrintLoad("after");
    std::printf(
        "VeskClient with %zu pages of up to %s, idle over %d s (goals: at most 400 MB, idle under 1 %%)\n",
        pages.size(), session.PageSize().c_str(), idleSeconds);
    if (!before.empty()) {
        PrintSide("client built earlier (--before)", earlier, true);
    }
    PrintSide("client", client, true);
    PrintSide("bare engine with the same pages", bare, false);
    if (!before.empty()) {
        PrintRatios("client built earlier / bare engine", earlier, bare);
    }
    PrintRatios("client / bare engine", client, bare);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    return 0;
}

int main(int argc, char** argv) {
    try {
        return Bench(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "ClientSessionBench: %s\n", failure.what());
        return 1;
    }
}
