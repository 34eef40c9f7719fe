// The main window as a person sees it: main-window-harness under an X server of the test's, against the
// platform service, looked at and driven with the real vesk-ui. The window "Tolvane" greets the user and
// shows its six tabs on the service's pages (each page asked for with the login cookies); a picture of it is
// taken; the close button ends the program cleanly once the window and its browsers are gone.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

constexpr char kWindow[] = "CMainWindow";
constexpr auto kAwaitLimit = std::chrono::seconds(60);

fs::path ProgramFolder() {
    return fs::path(VESK_HARNESS).parent_path();
}

class MainWindowHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_display.Display().empty());
        ASSERT_TRUE(m_service.Started());
        ASSERT_TRUE(harness_test::PrepareProgramFolder(VESK_PROGRAM_FOLDER, ProgramFolder(), m_service));
        // The language an earlier run chose: the client's own language comes from the system then.
        std::error_code ignored;
        fs::remove(ProgramFolder() / "ClientConfig.ini", ignored);
    }

    int VeskUi(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        return m_ui.Run(arguments, output);
    }

    UiJson Dump() { return m_ui.Json({"dump", kWindow}); }

    UiJson AwaitDump(const std::function<bool(const UiJson&)>& ready) {
        return m_ui.Await({"dump", kWindow}, ready, kAwaitLimit);
    }

    // The first logged request that `matches` (the service logs every request, served or not); null when none
    // came within the limit.
    Json::Value AwaitRequest(const std::function<bool(const Json::Value&)>& matches) {
        const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
        for (;;) {
            for (const Json::Value& entry : m_service.Requests()) {
                if (matches(entry)) {
                    return entry;
                }
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return Json::Value();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    testsupport::XvfbServer m_display;
    vesk_test::PlatformServiceProcess m_service;
    testsupport::TempFolder m_folder{"/tmp/vesk-mainwindow-harness"};
    std::string m_socket = m_folder.Path() + "/ui.sock";
    harness_test::VeskUi m_ui{VESK_UI, m_socket};
};

// Whether `done` holds within kAwaitLimit, looking every tenth of a second.
bool AwaitTrue(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Whether the program writes `line` (the request threads write lines of their own before it).
bool AwaitLine(ChildProgram& program, const std::string& line) {
    for (std::optional<std::string> read = program.ReadLine(); read; read = program.ReadLine()) {
        if (*read == line) {
            return true;
        }
    }
    return false;
}

using harness_test::Texts;

TEST_F(MainWindowHarnessTest, ShowsTheGreetingAndSixTabsOnTheServicesPagesAndClosesCleanly) {
    ChildProgram harness(VESK_HARNESS, {"--name", "Demo Player", "--cookie", R"({"vesk_uid":"100001"})"},
                         {"VESK_AUTOMATION=" + m_socket, "DISPLAY=" + m_display.Display()});
    ASSERT_TRUE(harness.Started());
    ASSERT_TRUE(AwaitLine(harness, "ready"));

    const std::vector<std::string> tabs{"Browser", "Client", "Premium", "Coins", "Points", "Lumenrank"};
    UiJson dump = AwaitDump([&](const UiJson& d) { return Texts(d, "moption") == tabs; });
    EXPECT_EQ(Texts(dump, "moption"), tabs) << dump.dump();
    EXPECT_EQ(Texts(dump, "textTitle"), std::vector<std::string>{"Hi, Demo Player"});

    // Each fixed tab's page is asked for, with the login cookies.
    for (const std::string path : {"/games/", "/exe/", "/qmv/", "/pay/coin/", "/point/", "/user/"}) {
        const Json::Value request =
            // The page's own load (the unread-message request POSTs to "/user/" as well).
            AwaitRequest(
                [&](const Json::Value& entry) { return entry["path"] == path && entry["method"] == "GET"; });
        ASSERT_TRUE(request.isObject()) << path << ": " << m_service.Requests().toStyledString();
        EXPECT_NE(request["headers"].get("cookie", "").asString().find("vesk_uid"), std::string::npos)
            << path;
    }

    // The client tab asks for the user's game list, signed, with the login cookie header.
    const Json::Value list =
        AwaitRequest([](const Json::Value& entry) { return entry["route"] == "exeGame.userGameList"; });
    ASSERT_TRUE(list.isObject());
    EXPECT_NE(list["headers"].get("cookie", "").asString().find("vesk_uid"), std::string::npos);

    const std::string picture = (fs::path(VESK_PICTURES) / "main-window.png").string();
    EXPECT_EQ(VeskUi({"shot", kWindow, picture}), 0);
    EXPECT_GT(fs::file_size(picture), 10000u);
    // And the screen itself, with the pages the web engine draws over the window.
    EXPECT_TRUE(
        m_display.Capture(0, 0, 1920, 1080, (fs::path(VESK_PICTURES) / "main-window-screen.png").string()));

    // The close button asks with the exit box; "exit" ends the window.
    EXPECT_EQ(VeskUi({"click", kWindow, "closebtn"}), 0);
    const UiJson box = m_ui.Await(
        {"dump", "CExitMessageBox"}, [](const UiJson& d) { return !Texts(d, "okbtn").empty(); }, kAwaitLimit);
    ASSERT_FALSE(Texts(box, "okbtn").empty()) << "no exit box";
    EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "directoutopt"}), 0);
    EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "okbtn"}), 0);
    EXPECT_TRUE(AwaitLine(harness, "closed"));
    EXPECT_EQ(harness.Wait(), std::optional<int>(0));
}

// Escape pressed on the desktop's keyboard while the main menu or the title menu is open closes that menu
// and opens no exit box, in English and in German; the menus are opened with the desktop's pointer.
TEST_F(MainWindowHarnessTest, EscapeOnAnOpenMenuClosesItAndOpensNoExitBox) {
    const auto windowsOf = [this](const std::string& className) {
        std::vector<UiJson> found;
        for (const UiJson& window : m_ui.Json({"list"}).value("windows", UiJson::array())) {
            if (window.value("class", "") == className && window.value("visible", false)) {
                found.push_back(window);
            }
        }
        return found;
    };
    for (const char* language : {"en", "de"}) {
        SCOPED_TRACE(language);
        std::ofstream(ProgramFolder() / "ClientConfig.ini")
            << "[CLIENT_CONFIG]\nLanguage=" << language << "\n";
        ChildProgram harness(VESK_HARNESS, {"--name", "Demo Player", "--cookie", R"({"vesk_uid":"100001"})"},
                             {"VESK_AUTOMATION=" + m_socket, "DISPLAY=" + m_display.Display()});
        ASSERT_TRUE(harness.Started());
        ASSERT_TRUE(AwaitLine(harness, "ready"));
        // Once maximised (a moment after it is shown) the window stays where it is.
        ASSERT_TRUE(AwaitTrue([&] {
            const std::vector<UiJson> main = windowsOf(kWindow);
            return !main.empty() && main.front().value("maximized", false);
        })) << "the main window was not maximised";
        const UiJson origin = windowsOf(kWindow).front()["rect"];
        EXPECT_EQ(Texts(Dump(), "textTitle"),
                  std::vector<std::string>{std::string(language) == "de" ? "Hallo, Demo Player"
                                                                         : "Hi, Demo Player"});
        for (const std::string button : {"mainmenubtn", "titlepicbtn"}) {
            SCOPED_TRACE(button);
            UiJson rect;
            for (const UiJson& control : Dump().value("controls", UiJson::array())) {
                rect = control.value("name", "") == button ? control["rect"] : rect;
            }
            ASSERT_TRUE(rect.is_array()) << "no " << button;
            const int x = origin[0].get<int>() + (rect[0].get<int>() + rect[2].get<int>()) / 2;
            const int y = origin[1].get<int>() + (rect[1].get<int>() + rect[3].get<int>()) / 2;
            ASSERT_TRUE(m_display.Pointer({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
            ASSERT_TRUE(AwaitTrue([&] { return !windowsOf("MenuWnd").empty(); })) << "the menu did not open";
            ASSERT_TRUE(m_display.Run({"xdotool", "key", "Escape"}));
            EXPECT_TRUE(AwaitTrue([&] { return windowsOf("MenuWnd").empty(); })) << "the menu stayed open";
            // The box would have come before the menu went: the key reached the main window first.
            EXPECT_TRUE(windowsOf("CExitMessageBox").empty()) << "Escape on the menu opened the exit box";
            if (!windowsOf("CExitMessageBox").empty()) {
                EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "cancelbtn"}), 0);
            }
        }
        EXPECT_EQ(VeskUi({"click", kWindow, "closebtn"}), 0);
        const UiJson box = m_ui.Await(
            {"dump", "CExitMessageBox"}, [](const UiJson& d) { return !Texts(d, "okbtn").empty(); },
            kAwaitLimit);
        ASSERT_FALSE(Texts(box, "okbtn").empty()) << "no exit box";
        EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "directoutopt"}), 0);
        EXPECT_EQ(VeskUi({"click", "CExitMessageBox", "okbtn"}), 0);
        EXPECT_TRUE(AwaitLine(harness, "closed"));
        EXPECT_EQ(harness.Wait(), std::optional<int>(0));
    }
}

}  // namespace
