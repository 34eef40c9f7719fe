// The sub-windows with real pages: sub-window-harness under an X server of the test's, against the platform
// service, driven with the real vesk-ui as a person would. The common-tab, game and payment windows open on
// the site's pages with their skins; a page's new window becomes a page of the common-tab window, and a play
// page a game window; pictures of every window are taken (kept in the test's folder as shots/*.png); and
// once the close box of every window was clicked, the program ends by itself with code 0 (also under the
// sanitizers).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/messagebox/ChildProgram.h"
#include "tests/support/HarnessTestSupport.h"
#include "tests/support/PlatformServiceProcess.h"
#include "tests/support/TestFiles.h"
#include "tests/support/XvfbServer.h"

namespace {

using messagebox_test::ChildProgram;
using UiJson = nlohmann::json;
namespace fs = std::filesystem;

constexpr char kLoginId[] = "player@vesk.test";
constexpr auto kAwaitLimit = std::chrono::seconds(60);

fs::path ProgramFolder() {
    return fs::path(VESK_HARNESS).parent_path();
}

class SubWindowHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_display.Display().empty());
        ASSERT_TRUE(m_service.Started());
        ASSERT_TRUE(harness_test::PrepareProgramFolder(VESK_PROGRAM_FOLDER, ProgramFolder(), m_service));
        m_site = m_service.BaseUrl();
    }

    std::unique_ptr<ChildProgram> Start(const std::vector<std::string>& arguments) {
        std::vector<std::string> all{"--login-id", kLoginId, "--cookie", R"({"vesk_uid":"100001"})"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        auto harness = std::make_unique<ChildProgram>(
            VESK_HARNESS, all,
            std::vector<std::string>{"VESK_AUTOMATION=" + m_socket, "DISPLAY=" + m_display.Display()});
        EXPECT_TRUE(harness->Started());
        EXPECT_EQ(harness->ReadLine(), std::optional<std::string>("ready"));
        return harness;
    }

    int VeskUi(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        return m_ui.Run(arguments, output);
    }

    UiJson Json(const std::vector<std::string>& command) { return m_ui.Json(command); }

    // The answer of `command` once `ready` holds for it (the last one when it did not within the limit).
    UiJson Await(const std::vector<std::string>& command, const std::function<bool(const UiJson&)>& ready) {
        return m_ui.Await(command, ready, kAwaitLimit);
    }

    // How many shown windows of that class the program has.
    static int CountOf(const UiJson& list, const std::string& className) {
        int count = 0;
        for (const auto& window : list.value("windows", UiJson::array())) {
            if (window.value("class", "") == className && window.value("visible", false)) {
                ++count;
            }
        }
        return count;
    }

    // The text of the first shown control of that name in the window.
    std::string TextOf(const std::string& window, const std::string& control) {
        for (const auto& entry : Json({"dump", window}).value("controls", UiJson::array())) {
            if (entry.value("name", "") == control) {
                return entry.value("text", "");
            }
        }
        return "";
    }

    // The text of the common-tab window's selected tab.
    std::string SelectedTab() {
        for (const auto& entry : Json({"dump", "CommonTabWindow"}).value("controls", UiJson::array())) {
            if (entry.value("name", "") == "moption" && entry.value("selected", 0) == 1) {
                return entry.value("text", "");
            }
        }
        return "";
    }

    // A picture of the window in the test's folder, as vesk-ui takes it; no character may lack a glyph.
    void Shot(const std::string& window) {
        const fs::path shots = ProgramFolder().parent_path() / "SubWindowHarnessTest" / "shots";
        fs::create_directories(shots);
        std::string output;
        EXPECT_EQ(VeskUi({"shot", window, (shots / (window + ".png")).string()}, &output), 0) << output;
        EXPECT_EQ(output.find("without a glyph"), std::string::npos) << window << ": " << output;
    }

    testsupport::XvfbServer m_display;
    vesk_test::PlatformServiceProcess m_service;
    testsupport::TempFolder m_folder{"/tmp/vesk-subwindow-harness"};
    std::string m_socket = m_folder.Path() + "/ui.sock";
    harness_test::VeskUi m_ui{VESK_UI, m_socket};
    std::string m_site;
};

TEST_F(SubWindowHarnessTest, TheWindowsShowTheSitesPagesTakePopupsAndTheProgramEndsAfterTheLast) {
    auto harness = Start(
        {"--tab", m_site + "/games/", "--game", m_site + "/play/?game=1001", "--pay", m_site + "/terms/"});
    UiJson list = Await({"list"}, [](const UiJson& l) {
        return CountOf(l, "CommonTabWindow") == 1 && CountOf(l, "GameWindow") == 1 &&
               CountOf(l, "PaymentWindow") == 1;
    });
    ASSERT_EQ(CountOf(list, "GameWindow"), 1) << list.dump();

    // The game's title row: the page's title and the account.
    const std::string gameTitle = std::string("Skyward Harbor - Tolvane | ") + kLoginId;
    ASSERT_TRUE(Await({"dump", "GameWindow"}, [&](const UiJson&) {
                    return TextOf("GameWindow", "headTitleLabel") == gameTitle;
                }).is_object());
    EXPECT_EQ(TextOf("GameWindow", "headTitleLabel"), gameTitle);
    Await({"list"}, [&](const UiJson&) { return SelectedTab() == "Games - Tolvane"; });
    EXPECT_EQ(SelectedTab(), "Games - Tolvane");

    // Pictures of every window with its page.
    for (const char* window : {"CommonTabWindow", "GameWindow", "PaymentWindow"}) {
        Shot(window);
    }

    // A page's new window: an ordinary page becomes the common-tab window's selected tab, a play page opens
    // a game window of its own.
    std::string output;
    EXPECT_EQ(
        VeskUi({"script", "PaymentWindow", "browserui", "window.open('" + m_site + "/terms/'); 1"}, &output),
        0)
        << output;
    Await({"list"}, [&](const UiJson&) { return SelectedTab() == "Tolvane Terms of Service"; });
    EXPECT_EQ(SelectedTab(), "Tolvane Terms of Service");
    EXPECT_EQ(
        VeskUi({"script", "CommonTabWindow", "browserui", "window.open('" + m_site + "/play/?game=1002'); 1"},
               &output),
        0)
        << output;
    list = Await({"list"}, [](const UiJson& l) { return CountOf(l, "GameWindow") == 2; });
    EXPECT_EQ(CountOf(list, "GameWindow"), 2) << list.dump();
    EXPECT_EQ(CountOf(list, "CommonTabWindow"), 1);

    // Every window closed by its close box; the program ends after the last.
    for (const char* window : {"PaymentWindow", "GameWindow", "GameWindow", "CommonTabWindow"}) {
        const int before = CountOf(Json({"list"}), window);
        EXPECT_EQ(VeskUi({"click", window, "closebtn"}), 0) << window;
        if (std::string(window) != "CommonTabWindow") {
            Await({"list"}, [&](const UiJson& l) { return CountOf(l, window) == before - 1; });
        }
    }
    EXPECT_EQ(harness->ReadLine(), std::optional<std::string>("closed"));
    EXPECT_EQ(harness->Wait(), std::optional<int>(0));
}

}  // namespace
