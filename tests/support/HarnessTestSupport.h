#pragma once
// What the tests of the window harnesses share: a harness program's folder made ready against the platform
// service, and tools/vesk-ui run against the harness's automation socket.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/PlatformServiceProcess.h"

namespace harness_test {

using UiJson = nlohmann::json;

// The texts of the controls named `name` in a vesk-ui dump, in layout order.
inline std::vector<std::string> Texts(const UiJson& dump, const std::string& name) {
    std::vector<std::string> texts;
    for (const auto& control : dump.value("controls", UiJson::array())) {
        if (control.value("name", "") == name) {
            texts.push_back(control.value("text", ""));
        }
    }
    return texts;
}

// Copies the build's skin and settings beside the harness, removes what an earlier run left there and
// writes deployment settings that point at `service`.
inline bool PrepareProgramFolder(const std::filesystem::path& buildFolder,
                                 const std::filesystem::path& folder,
                                 vesk_test::PlatformServiceProcess& service) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    for (const char* file : {"Skin.zip", "ZorvConfig.fig"}) {
        fs::copy_file(buildFolder / file, folder / file, fs::copy_options::overwrite_existing, ignored);
    }
    for (const char* leftover : {"Data", "Cache", "Users", "log"}) {
        fs::remove_all(folder / leftover, ignored);
    }
    return service.WriteClientDeployment(folder.string());
}

// tools/vesk-ui against one automation socket.
class VeskUi {
public:
    VeskUi(std::string program, std::string socket)
        : m_program(std::move(program)), m_socket(std::move(socket)) {}

    // Runs one command; its exit code (-1 when it did not end), its output in `output`.
    int Run(const std::vector<std::string>& arguments, std::string* output = nullptr) const {
        std::vector<std::string> all{"--socket", m_socket};
        all.insert(all.end(), arguments.begin(), arguments.end());
        messagebox_test::ChildProgram ui(m_program, all);
        EXPECT_TRUE(ui.Started());
        const std::string text = ui.ReadAll();
        if (output != nullptr) {
            *output = text;
        }
        return ui.Wait().value_or(-1);
    }

    // The JSON answer of `command`; an empty object when it failed.
    UiJson Json(const std::vector<std::string>& command) const {
        std::vector<std::string> arguments{"--json"};
        arguments.insert(arguments.end(), command.begin(), command.end());
        std::string output;
        if (Run(arguments, &output) != 0) {
            return UiJson::object();
        }
        return UiJson::parse(output, nullptr, false);
    }

    // The answer of `command` once `ready` holds for it (the last one when it did not within `limit`).
    UiJson Await(const std::vector<std::string>& command, const std::function<bool(const UiJson&)>& ready,
                 std::chrono::seconds limit = std::chrono::seconds(60)) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        UiJson answer = Json(command);
        while (!ready(answer) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            answer = Json(command);
        }
        return answer;
    }

private:
    std::string m_program;
    std::string m_socket;
};

}  // namespace harness_test
