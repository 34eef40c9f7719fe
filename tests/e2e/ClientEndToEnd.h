#pragma once
// VeskClient run as a person runs it, for the end-to-end tests: a program folder of the test's own (the
// program copied, the build's libraries, skin and web extensions linked beside it, the configuration file
// copied, a recording program (or the real one) as the updater ZorvUpdate, and a Deployment.ini aimed at a
// platform service the test started), an X server of the test's own, and tools/vesk-ui to read and drive the
// windows through the client's automation socket. Use from one thread.
//
// The recording updater writes each command line it was started with to "updater-calls.txt" in the
// program folder, one line per start, the arguments separated by tabs.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/Eventually.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"

#ifndef VESK_CLIENT
#error "VESK_CLIENT (the path of the built VeskClient) is not defined"
#endif
#ifndef VESK_UI
#error "VESK_UI (the path of the built vesk-ui) is not defined"
#endif
#ifndef PLATFORM_DEMO_DATA
#error "PLATFORM_DEMO_DATA (the platform service's demo data) is not defined"
#endif
#ifndef RECORDING_UPDATER
#error "RECORDING_UPDATER (the path of the recording updater program) is not defined"
#endif

namespace e2e {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kUnInitLine[] = "CProcessApp::UnInit";
// The name of the log's trace marker file (utilitylib/Logger.h).
constexpr char kLogTraceMarker[] = "5e0c9a71d4b24f83a6e1c07b39d8f2a6";
constexpr auto kLimit = std::chrono::seconds(60);

// Whether `condition` holds within `limit`, asked every 100 ms: for what other processes do in their own
// time, such as the updater writing down its command line.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = kLimit) {
    return testsupport::Eventually(condition, limit, std::chrono::milliseconds(100));
}

// Whether the process `pid` runs; one that ended and waits to be reaped (a zombie) does not.
inline bool Runs(long pid) {
    const std::string stat = testsupport::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The client's program folder.
class ClientFolder {
public:
    // Deployment.ini is the build's with its site's port replaced by `port` (the platform service's);
    // `updater` is the program copied in as the updater.
    explicit ClientFolder(int port, const std::string& updater = RECORDING_UPDATER)
        : m_folder("/tmp/vesk-e2e"), m_runtime("/tmp/vesk-e2e-run") {
        const fs::path build = fs::path(VESK_CLIENT).parent_path();
        for (const auto& entry : fs::directory_iterator(build)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".so") != std::string::npos || name == "Skin.zip" || name == "webview-extensions") {
                fs::create_symlink(entry.path(), Path() / name);
            }
        }
        // Copies, not links: the program folder is the folder of the running program's own file.
        fs::copy_file(VESK_CLIENT, Program());
        fs::copy_file(updater, Path() / "ZorvUpdate");
        fs::copy_file(build / "ZorvConfig.fig", Path() / "ZorvConfig.fig");
        SetSitePort(testsupport::ReadBytes(build / "Deployment.ini"), port);
        // The log's trace marker: the client's debug lines (its tear-down's among them) are written.
        testsupport::WriteBytes(Path() / kLogTraceMarker, "");
    }

    fs::path Path() const { return m_folder.Path(); }
    std::string Program() const { return (Path() / "VeskClient").string(); }
    std::string Socket() const { return (Path() / "ui.sock").string(); }
    fs::path Package() const { return Path() / "tmp" / "ZorvUpdate.zip"; }

    // The client's log files, for a failure's message.
    std::string Logs() const {
        std::string text;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(Path() / "log", ignored)) {
            text += "--- " + entry.path().filename().string() + "\n" + testsupport::ReadBytes(entry.path());
        }
        return text;
    }

    // The command lines the updater was started with.
    std::vector<std::string> UpdaterCalls() const {
        std::vector<std::string> calls;
        std::ifstream file(Path() / "updater-calls.txt");
        for (std::string line; std::getline(file, line);) {
            calls.push_back(line);
        }
        return calls;
    }

    // The updater's command line for the offered version, as the recording program writes it: the
    // program folder's text ends with its separator, and the package path is written as the client writes
    // it.
    std::string ExpectedUpdaterCall(const std::string& installed, const std::string& offered) const {
        return "-UpdateZip\t" + Path().string() + "/tmp\\ZorvUpdate.zip\t-LocalVersion\t" + installed +
               "\t-UpdateVersion\t" + offered;
    }

    // The environment of a client shown on `display`, driven through Socket().
    std::vector<std::string> Environment(const std::string& display) const {
        return {"DISPLAY=" + display,
                "VESK_AUTOMATION=" + Socket(),
                "XDG_RUNTIME_DIR=" + std::string(m_runtime.Path()),
                "HOME=" + Path().string(),
                "XDG_DATA_HOME=" + (Path() / "data").string(),
                "XDG_CONFIG_HOME=" + (Path() / "config").string(),
                "XDG_CACHE_HOME=" + (Path() / "cache").string()};
    }

private:
    void SetSitePort(std::string settings, int port) {
        const std::string key = "\nSiteUrl=";
        const size_t site = settings.find(key);
        if (site != std::string::npos) {
            const size_t end = settings.find('\n', site + 1);
            const std::string url = settings.substr(site + key.size(), end - site - key.size());
            const std::string oldPort = ":" + url.substr(url.rfind(':') + 1);
            const std::string newPort = ":" + std::to_string(port);
            for (size_t at = settings.find(oldPort); at != std::string::npos;
                 at = settings.find(oldPort, at + newPort.size())) {
                settings.replace(at, oldPort.size(), newPort);
            }
        }
        testsupport::WriteBytes(Path() / "Deployment.ini", settings);
    }

    testsupport::TempFolder m_folder;
    testsupport::TempFolder m_runtime;
};

// vesk-ui's answer as JSON; null when it failed.
inline Json Ui(const std::string& socket, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--socket", socket, "--json"});
    messagebox_test::ChildProgram ui(VESK_UI, arguments);
    const std::string output = ui.ReadAll(std::chrono::seconds(120));
    if (ui.Wait(std::chrono::seconds(120)) != 0) {
        return nullptr;
    }
    return Json::parse(output, nullptr, false);
}

// Ends the client listening on `socket` as a person does: the main window's close button, then "exit" in the
// exit box it asks with; false when a step could not be done.
inline bool ExitFromMainWindow(const std::string& socket) {
    return !Ui(socket, {"click", "CMainWindow", "closebtn"}).is_null() &&
           !Ui(socket, {"wait", "CExitMessageBox", "--timeout", "60000"}).is_null() &&
           !Ui(socket, {"click", "CExitMessageBox", "directoutopt"}).is_null() &&
           !Ui(socket, {"click", "CExitMessageBox", "okbtn"}).is_null();
}

// The client running, shown on an X server, with its output read as it comes.
class Client {
public:
    // `environment`: "NAME=value" entries the client gets besides the folder's.
    Client(const ClientFolder& folder, const std::string& display, std::vector<std::string> arguments = {},
           const std::vector<std::string>& environment = {})
        : m_socket(folder.Socket()),
          m_folder(&folder),
          m_process(folder.Program(), arguments, WithEnvironment(folder.Environment(display), environment)) {}

    bool Started() const { return m_process.Started(); }
    const std::string& Socket() const { return m_socket; }
    // The process id; a client that ended stays a zombie until Wait (or the object's end).
    long Pid() const { return m_process.Pid(); }

    // Waits until a window matching `window` (class or caption) is shown; false when none came in time. The
    // automation socket comes with the first window; meanwhile the client's output is read.
    bool AwaitWindow(const std::string& window, int timeoutMs = 60000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!fs::exists(m_socket)) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (auto line = m_process.ReadLine(std::chrono::milliseconds(100))) {
                m_output += *line + "\n";
            }
        }
        return !Ui(m_socket, {"wait", window, "--timeout", std::to_string(timeoutMs)}).is_null();
    }

    bool AwaitGone(const std::string& window, int timeoutMs = 60000) {
        return !Ui(m_socket, {"wait", window, "--gone", "--timeout", std::to_string(timeoutMs)}).is_null();
    }

    // The visible controls of a window (vesk-ui dump); empty when it cannot be read.
    Json Controls(const std::string& window) {
        const Json dump = Ui(m_socket, {"dump", window});
        return dump.is_object() ? dump.value("controls", Json::array()) : Json::array();
    }

    // The text of a visible control; nothing when the window does not show it.
    std::optional<std::string> Text(const std::string& window, const std::string& control) {
        for (const Json& entry : Controls(window)) {
            if (entry.value("name", "") == control) {
                return entry.value("text", "");
            }
        }
        return std::nullopt;
    }

    // Waits until `control` of `window` shows `text` (and is visible); false when it did not in time.
    bool AwaitText(const std::string& window, const std::string& control, const std::string& text,
                   std::chrono::seconds limit = kLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Text(window, control) == text) {
                return true;
            }
            std::this_thread::yield();
        }
        return false;
    }

    // The class names of the client's windows that are shown.
    std::vector<std::string> ShownWindows() {
        std::vector<std::string> shown;
        const Json listed = Ui(m_socket, {"list"});
        for (const Json& window :
             listed.is_object() ? listed.value("windows", Json::array()) : Json::array()) {
            if (window.value("visible", false)) {
                shown.push_back(window.value("class", ""));
            }
        }
        return shown;
    }

    bool Click(const std::string& window, const std::string& control) {
        return !Ui(m_socket, {"click", window, control}).is_null();
    }

    // Writes the window's picture to `file`; false when it could not be taken.
    bool Shot(const std::string& window, const std::string& file) {
        return !Ui(m_socket, {"shot", window, file}).is_null();
    }

    // The exit code once the client ended within the limit.
    std::optional<int> Wait(std::chrono::seconds limit = kLimit) {
        m_output += m_process.ReadAll(limit);
        return m_process.Wait(limit);
    }
    const std::string& Output() const { return m_output; }
    // Whether the run reached its tear-down: its line is in the log, and standard output stayed quiet.
    bool TornDown() const {
        return m_folder->Logs().find(kUnInitLine) != std::string::npos &&
               ("\n" + m_output).find("\n" + std::string(kUnInitLine) + "\n") == std::string::npos;
    }

private:
    static std::vector<std::string> WithEnvironment(std::vector<std::string> base,
                                                    const std::vector<std::string>& more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    }

    std::string m_socket;
    const ClientFolder* m_folder;
    messagebox_test::ChildProgram m_process;
    std::string m_output;
};

// The fixture of the end-to-end tests: one X server for the test program, a platform service per test
// offering the update the test chooses, and pictures of windows kept for a person to look at.
class ClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartDisplay("1920x1080"); }
    static void TearDownTestSuite() {
        delete s_display;
        s_display = nullptr;
    }
    void SetUp() override { ASSERT_FALSE(Display().empty()) << "Xvfb did not start"; }

    // The X server of the test program, with one screen of that size ("WIDTHxHEIGHT"): a fixture's own
    // SetUpTestSuite may start it instead of the default one.
    static void StartDisplay(const std::string& screen) { s_display = new testsupport::XvfbServer(screen); }
    static const std::string& Display() { return s_display->Display(); }
    // The X server itself, for what a person does on the desktop (xdotool's keys and pointer).
    static const testsupport::XvfbServer& Desktop() { return *s_display; }

    // The service with the demo data, offering `version` (compulsory or not) as a package of 300 KiB.
    void StartService(const std::string& version, bool force) {
        ::Json::Value data;
        ::Json::Reader().parse(testsupport::ReadBytes(PLATFORM_DEMO_DATA), data);
        data["update"]["version"] = version;
        data["update"]["force"] = force;
        data["update"].removeMember("package_file");
        data["update"]["package_size"] = 300 * 1024;
        vesk_test::PlatformServiceProcess::Options options;
        options.dataFile = m_data.Path() + "/demo.json";
        testsupport::WriteBytes(options.dataFile, ::Json::StyledWriter().write(data));
        m_service = std::make_unique<vesk_test::PlatformServiceProcess>(options);
        ASSERT_TRUE(m_service->Started()) << m_service->StartError();
    }

    // A picture of the window, written to /tmp/vesk-e2e-NAME.png.
    static void Keep(Client& client, const std::string& window, const std::string& name) {
        EXPECT_TRUE(client.Shot(window, "/tmp/vesk-e2e-" + name + ".png"));
    }

    std::unique_ptr<vesk_test::PlatformServiceProcess> m_service;

private:
    static inline testsupport::XvfbServer* s_display = nullptr;
    testsupport::TempFolder m_data{"/tmp/vesk-e2e-data"};
};

// Whether the output holds that line.
inline bool HasLine(const std::string& output, const std::string& line) {
    return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace e2e
