#pragma once
// Shared by the tests that meet the login library's windows as a person does: login-host run from a folder
// of the test's own (its program folder) against the platform service, its windows read and driven from
// outside through the real vesk-ui.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"

namespace login_host_test {

using UiJson = nlohmann::json;
using messagebox_test::ChildProgram;
namespace fs = std::filesystem;

constexpr auto kAwaitLimit = std::chrono::seconds(30);

// The first control of that name (and that text, when one is given) in a dump, or an empty object (a
// hidden control is not dumped).
inline UiJson Control(const UiJson& dump, const std::string& name, const std::string& text = "") {
    for (const auto& control : dump.value("controls", UiJson::array())) {
        if (control.value("name", "") == name && (text.empty() || control.value("text", "") == text)) {
            return control;
        }
    }
    return UiJson::object();
}

// `fetch()` once `ready` holds for it; the last value when it did not within the limit.
template <typename Value>
Value AwaitValue(const std::function<Value()>& fetch, const std::function<bool(const Value&)>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
    Value value = fetch();
    while (!ready(value) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        value = fetch();
    }
    return value;
}

// Copies the files into `folder` under their own names (replacing); a failure is a fatal one. Each copy is
// written beside its place and renamed onto it: a program that has only just ended may still hold the old
// file for execution for a moment, and writing into it then fails as busy.
inline void CopyInto(const fs::path& folder, const std::vector<fs::path>& files) {
    for (const fs::path& file : files) {
        const fs::path place = folder / file.filename();
        const fs::path written = folder / (file.filename().string() + ".copying");
        std::error_code error;
        fs::copy_file(file, written, fs::copy_options::overwrite_existing, error);
        if (!error) {
            fs::rename(written, place, error);
        }
        ASSERT_FALSE(error) << file << " -> " << place << ": " << error.message();
    }
}

// Writes `folder`/browser, a script standing in for the user's browser (VESK_OPENER): it notes each
// argument it is given in browser-args.txt and the page it reaches in browser-pages.txt (for a private
// forwarding page, the address of its link), follows the login site's redirect back to the helper (with
// the text of browser.pick, such as "&login_id=...", added to the page's address: the account the user
// picks) and keeps the helper's answer in browser.txt. While browser.hold exists it goes no further, as a
// user still at the provider.
inline void WriteBrowser(const fs::path& folder) {
    testsupport::WriteBytes(
        folder / "browser",
        "#!/bin/sh\n"
        "here=$(dirname \"$0\")\n"
        "echo \"$1\" >> \"$here/browser-args.txt\"\n"
        "page=\"$1\"\n"
        "case \"$1\" in /*) page=$(sed -n 's/.*<a href=\"\\([^\"]*\\)\">.*/\\1/p' \"$1\" | "
        "sed -e 's/&quot;/\"/g' -e \"s/&#39;/'/g\" -e 's/&lt;/</g' -e 's/&gt;/>/g' "
        "-e 's/&amp;/\\&/g');; esac\n"
        "echo \"$page\" >> \"$here/browser-pages.txt\"\n"
        "[ -e \"$here/browser.hold\" ] && exit 0\n"
        "pick=$(cat \"$here/browser.pick\" 2>/dev/null)\n"
        "back=$(curl -s -o /dev/null -w '%{redirect_url}' \"$page$pick\")\n"
        "curl -s \"$back\" >> \"$here/browser.txt\"\n");
    fs::permissions(folder / "browser", fs::perms::owner_all);
}

// What the browser of WriteBrowser kept of the helper's answers in `folder`, once it holds `text`; what it
// holds when it did not within the limit. The browser writes the page down once it has it all, which may be
// after the helper handed the login over or ended.
inline std::string AwaitBrowserPage(const fs::path& folder, const std::string& text) {
    return AwaitValue<std::string>(
        [&] { return testsupport::ReadBytes(folder / "browser.txt"); },
        [&](const std::string& page) { return page.find(text) != std::string::npos; });
}

// The platform service, a temporary folder holding the automation socket, and vesk-ui against it.
class LoginHostTest : public ::testing::Test {
protected:
    explicit LoginHostTest(const std::string& folderPrefix,
                           vesk_test::PlatformServiceProcess::Options options = {})
        : m_Service(std::move(options)), m_Folder(folderPrefix), m_Socket(m_Folder.Path() + "/ui.sock") {}

    // Runs vesk-ui on the socket; its exit code, its output in `output` when given.
    int VeskUi(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        std::vector<std::string> all{"--socket", m_Socket};
        all.insert(all.end(), arguments.begin(), arguments.end());
        ChildProgram ui(VESK_UI, all);
        EXPECT_TRUE(ui.Started());
        const std::string text = ui.ReadAll();
        if (output != nullptr) {
            *output = text;
        }
        return ui.Wait().value_or(-1);
    }

    // The window's controls, or an empty object when it is not there.
    UiJson Dump(const std::string& window) {
        std::string output;
        return VeskUi({"--json", "dump", window}, &output) == 0 ? UiJson::parse(output, nullptr, false)
                                                                : UiJson::object();
    }

    // The window's dump once `ready` holds for it; the last dump when it did not within the limit.
    UiJson AwaitDump(const std::string& window, const std::function<bool(const UiJson&)>& ready) {
        return AwaitValue<UiJson>([&] { return Dump(window); }, ready);
    }

    // The window of that class as `vesk-ui list` gives it, or an empty object.
    UiJson Listed(const std::string& windowClass) {
        std::string output;
        VeskUi({"--json", "list"}, &output);
        for (const auto& window : UiJson::parse(output, nullptr, false).value("windows", UiJson::array())) {
            if (window.value("class", "") == windowClass) {
                return window;
            }
        }
        return UiJson::object();
    }

    // Fills the login window's form and presses its login button.
    void LogInOnForm(const std::string& account, const std::string& password) {
        EXPECT_EQ(VeskUi({"settext", "CLoginWindow", "usernameedit", account}), 0);
        EXPECT_EQ(VeskUi({"settext", "CLoginWindow", "passwordedit", password}), 0);
        EXPECT_EQ(VeskUi({"click", "CLoginWindow", "loginbtn"}), 0);
    }

    // The width of the window of that class, 0 when there is none.
    int WidthOf(const std::string& windowClass) {
        const auto rect = Listed(windowClass).value("rect", UiJson::array({0, 0, 0, 0}));
        return rect[2].get<int>() - rect[0].get<int>();
    }

    // Windows are found across processes through the runtime folder: one of the test's own keeps the
    // login windows of tests running beside it out of reach of this test's helpers.
    std::string RuntimeFolder() const { return "XDG_RUNTIME_DIR=" + m_Folder.Path(); }

    vesk_test::PlatformServiceProcess m_Service;
    testsupport::TempFolder m_Folder;
    std::string m_Socket;
};

// login-host with the real provider-login helper beside it in `programFolder` (their program folder), the
// service with its HTTPS listener, and a script as the user's browser (WriteBrowser).
class ProviderHelperTest : public LoginHostTest {
protected:
    // `devTls`: the folder of the development CA the build made (ca.pem).
    ProviderHelperTest(const std::string& folderPrefix, fs::path programFolder, std::string devTls)
        : LoginHostTest(folderPrefix, WithHttpsListener()),
          m_ProgramFolder(std::move(programFolder)),
          m_DevTls(std::move(devTls)) {}

    // Copies the skin, login-host and the helper into the folder and writes the browser there.
    static void PrepareFolder(const fs::path& folder, const fs::path& loginHost, const fs::path& helper) {
        CopyInto(folder, {fs::path(VESK_PROGRAM_FOLDER) / "Skin.zip", loginHost, helper});
        WriteBrowser(folder);
    }

    void SetUp() override {
        ASSERT_TRUE(m_Service.Started()) << m_Service.StartError();
        ASSERT_GT(m_Service.ApiPort(), 0) << "the service has no HTTPS listener";
        ASSERT_TRUE(m_Service.WriteClientDeployment(m_ProgramFolder.string()));
        Clean();
    }

    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_ProgramFolder / "Users", ignored);
        fs::remove(m_ProgramFolder / "browser.hold", ignored);
    }

    // The folder as before any login: no users, logs or browser notes, the build's configuration file.
    void Clean() {
        std::error_code ignored;
        for (const char* name : {"Users", "log", "browser.txt", "browser.hold", "browser.pick",
                                 "browser-pages.txt", "browser-args.txt"}) {
            fs::remove_all(m_ProgramFolder / name, ignored);
        }
        fs::copy_file(fs::path(VESK_PROGRAM_FOLDER) / "ZorvConfig.fig", m_ProgramFolder / "ZorvConfig.fig",
                      fs::copy_options::overwrite_existing, ignored);
    }

    // login-host of the folder started with `arguments`, once it is ready: its provider buttons start the
    // helper, which trusts the development CA and goes through no proxy. `overrides` ("NAME=value") win over
    // that environment.
    std::unique_ptr<ChildProgram> StartHost(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& overrides = {}) {
        // The first of two entries of one name is the one a program reads.
        std::vector<std::string> environment = overrides;
        for (const std::string& entry :
             {"VESK_AUTOMATION=" + m_Socket, std::string("VESK_HEADLESS=1"), RuntimeFolder(),
              "VESK_OPENER=" + (m_ProgramFolder / "browser").string(), "SSL_CERT_FILE=" + m_DevTls + "/ca.pem",
              std::string("https_proxy="), std::string("HTTPS_PROXY="), std::string("http_proxy="),
              std::string("HTTP_PROXY=")}) {
            environment.push_back(entry);
        }
        auto host = std::make_unique<ChildProgram>((m_ProgramFolder / "login-host").string(), arguments,
                                                   environment);
        EXPECT_EQ(host->ReadLine(), std::optional<std::string>("ready"));
        return host;
    }

    static vesk_test::PlatformServiceProcess::Options WithHttpsListener() {
        vesk_test::PlatformServiceProcess::Options options;
        options.extraArgs = {"--api-port", "0"};
        return options;
    }

    fs::path m_ProgramFolder;
    std::string m_DevTls;
};

}  // namespace login_host_test
