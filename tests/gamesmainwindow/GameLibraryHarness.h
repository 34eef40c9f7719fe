#pragma once
// The game library as a person uses it: the main window in its harness (a program of its own, built into the
// test's folder, which is its program folder: its records and settings) under an X server of the test's,
// against the platform service, driven with the real vesk-ui. The user last played a client game, so My
// Games opens by itself, and installs games under a folder of the test's. Pictures stay in VESK_PICTURES.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/HarnessTestSupport.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"

#ifndef VESK_HARNESS
#error "VESK_HARNESS (the path of the test's main-window harness) is not defined"
#endif
#ifndef VESK_UI
#error "VESK_UI (the path of the built vesk-ui) is not defined"
#endif
#ifndef VESK_PICTURES
#error "VESK_PICTURES (where the test's pictures are kept) is not defined"
#endif

namespace game_library_test {

using messagebox_test::ChildProgram;
using UiJson = nlohmann::json;
using harness_test::Texts;
namespace fs = std::filesystem;

constexpr char kWindow[] = "CMainWindow";

// The harness's folder: its program folder.
inline fs::path ProgramFolder() {
    return fs::path(VESK_HARNESS).parent_path();
}

inline std::string TextOf(const UiJson& dump, const std::string& name) {
    const std::vector<std::string> texts = Texts(dump, name);
    return texts.empty() ? std::string() : texts.front();
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

inline bool AwaitLine(ChildProgram& program, const std::string& line) {
    for (std::optional<std::string> read = program.ReadLine(); read; read = program.ReadLine()) {
        if (*read == line) {
            return true;
        }
    }
    return false;
}

// A logged-in user as the harness takes it; the service checks the auth of its cookie.
struct HarnessUser {
    std::string uid;
    std::string name;
};

inline const HarnessUser kDemoUser{"100001", "Demo Player"};

class GameLibraryHarness : public ::testing::Test {
protected:
    explicit GameLibraryHarness(vesk_test::PlatformServiceProcess::Options service = {})
        : m_service(std::move(service)) {}

    void SetUp() override {
        ASSERT_FALSE(m_display.Display().empty());
        ASSERT_TRUE(m_service.Started());
        ASSERT_TRUE(harness_test::PrepareProgramFolder(VESK_PROGRAM_FOLDER, ProgramFolder(), m_service));
        testsupport::WriteBytes(
            ProgramFolder() / "ClientConfig.ini",
            "[CLIENT_CONFIG]\nLastGameType=Client\nLastInstallPath=" + m_base.Path() + "/\n");
    }

    // The harness started for `user` and ready (null, with a failure, when it did not come up).
    std::unique_ptr<ChildProgram> StartHarness(const HarnessUser& user = kDemoUser) {
        const std::string cookie =
            R"({"vesk_uid":")" + user.uid + R"(","vesk_auth":"demo-auth-)" + user.uid + R"("})";
        auto harness = std::make_unique<ChildProgram>(
            VESK_HARNESS,
            std::vector<std::string>{"--uid", user.uid, "--name", user.name, "--cookie", cookie},
            std::vector<std::string>{"VESK_AUTOMATION=" + m_socket, "DISPLAY=" + m_display.Display()});
        if (!harness->Started() || !AwaitLine(*harness, "ready")) {
            ADD_FAILURE() << "the harness did not start";
            return nullptr;
        }
        return harness;
    }

    // Closes the main window as its close button does, choosing "exit" in the exit box it asks with; the
    // harness ends with 0.
    void CloseHarness(ChildProgram& harness) {
        EXPECT_EQ(VeskUi({"click", kWindow, "closebtn"}), 0);
        const UiJson box =
            Await("CExitMessageBox", [](const UiJson& d) { return !Texts(d, "okbtn").empty(); });
        ASSERT_FALSE(Texts(box, "okbtn").empty()) << "no exit box";
        EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "directoutopt"}), 0);
        EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "okbtn"}), 0);
        EXPECT_TRUE(AwaitLine(harness, "closed"));
        EXPECT_EQ(harness.Wait(), std::optional<int>(0));
    }

    // Chooses the game `name` in My Games and waits until the panel shows it with the game button's text
    // `button`; the window's last dump.
    UiJson ChooseGame(const std::string& name, const std::string& button) {
        UiJson dump =
            Await(kWindow, [&](const UiJson& d) { return Contains(Texts(d, "label_game_name"), name); });
        const std::vector<std::string> names = Texts(dump, "label_game_name");
        const auto listed = std::find(names.begin(), names.end(), name);
        if (listed == names.end()) {
            ADD_FAILURE() << name << " is not in My Games: " << dump.dump();
            return dump;
        }
        EXPECT_EQ(VeskUi({"click", kWindow, "ele_game_item#" + std::to_string(listed - names.begin() + 1)}),
                  0);
        return Await(kWindow, [&](const UiJson& d) {
            return TextOf(d, "detail_name_label") == name && TextOf(d, "game_btn") == button;
        });
    }

    UiJson Await(const char* window, const std::function<bool(const UiJson&)>& ready) {
        return m_ui.Await({"dump", window}, ready, std::chrono::seconds(60));
    }
    int VeskUi(const std::vector<std::string>& arguments) { return m_ui.Run(arguments); }
    void Shot(const char* window, const std::string& file) {
        EXPECT_EQ(VeskUi({"shot", window, (fs::path(VESK_PICTURES) / file).string()}), 0) << file;
    }
    bool Requested(const std::string& what) {
        for (const Json::Value& entry : m_service.Requests()) {
            if (entry["route"].asString() == what || entry["path"].asString().find(what) == 0) {
                return true;
            }
        }
        return false;
    }

    testsupport::XvfbServer m_display;
    vesk_test::PlatformServiceProcess m_service;
    testsupport::TempFolder m_folder{"/tmp/vesk-library-harness"};
    testsupport::TempFolder m_base{"/tmp/vesk-library-games"};
    std::string m_socket = m_folder.Path() + "/ui.sock";
    harness_test::VeskUi m_ui{VESK_UI, m_socket};
};

}  // namespace game_library_test
