// The tab strip with real pages: tab-strip-harness under an X server of the test's, against the platform
// service, driven with the real vesk-ui as a person would use it. Tabs open right after home and show
// "title | login id"; closing the current tab selects home; every page request carries the client's user
// agent and exactly the login cookies the JSON gives (non-null ones) plus "is_new_client"; the login cookies
// never reach the disk. Twenty tabs opened and closed end cleanly (also under the sanitizers).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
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
constexpr char kLoginId[] = "player@vesk.test";
constexpr char kUserAgent[] =
    "Mozilla/5.0(WindowsNT 10.0; Win64;) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/73.0.3683 "
    "VeskClient/1.2";
constexpr char kAuth[] = "auth-7c1f0e9a55d24b6e";
constexpr auto kAwaitLimit = std::chrono::seconds(60);

fs::path ProgramFolder() {
    return fs::path(VESK_HARNESS).parent_path();
}

// The visible tab options of a dump, in the strip's order.
std::vector<UiJson> Tabs(const UiJson& dump) {
    std::vector<UiJson> tabs;
    for (const auto& control : dump.value("controls", UiJson::array())) {
        if (control.value("name", "") == "moption") {
            tabs.push_back(control);
        }
    }
    return tabs;
}

std::vector<std::string> TabTexts(const UiJson& dump) {
    std::vector<std::string> texts;
    for (const UiJson& tab : Tabs(dump)) {
        texts.push_back(tab.value("text", ""));
    }
    return texts;
}

// The names of the cookies a logged request carried (values are masked by the service).
std::set<std::string> CookieNames(const Json::Value& request) {
    std::set<std::string> names;
    const std::string header = request["headers"].get("cookie", "").asString();
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        end = end == std::string::npos ? header.size() : end;
        std::string pair = header.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        names.insert(pair.substr(0, pair.find('=')));
        start = end + 1;
    }
    names.erase("");
    return names;
}

// Whether any file below `folder` holds `text`.
bool AnyFileHolds(const fs::path& folder, const std::string& text) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (!it->is_regular_file(ignored)) {
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class TabStripHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_display.Display().empty());
        ASSERT_TRUE(m_service.Started());
        ASSERT_TRUE(harness_test::PrepareProgramFolder(VESK_PROGRAM_FOLDER, ProgramFolder(), m_service));
        m_site = m_service.BaseUrl();
    }

    // Starts the harness and waits for its "ready".
    std::unique_ptr<ChildProgram> Start(const std::string& cookie, const std::vector<std::string>& urls) {
        std::vector<std::string> arguments{"--login-id", kLoginId, "--cookie", cookie};
        arguments.insert(arguments.end(), urls.begin(), urls.end());
        auto harness = std::make_unique<ChildProgram>(
            VESK_HARNESS, arguments,
            std::vector<std::string>{"VESK_AUTOMATION=" + m_socket, "DISPLAY=" + m_display.Display()});
        EXPECT_TRUE(harness->Started());
        EXPECT_EQ(harness->ReadLine(), std::optional<std::string>("ready"));
        return harness;
    }

    // Closes the window as a person would and expects the program to end cleanly.
    void Finish(ChildProgram& harness) {
        EXPECT_EQ(VeskUi({"click", kWindow, "closebtn"}), 0);
        EXPECT_EQ(harness.ReadLine(), std::optional<std::string>("closed"));
        EXPECT_EQ(harness.Wait(), std::optional<int>(0));
    }

    int VeskUi(const std::vector<std::string>& arguments, std::string* output = nullptr) {
        return m_ui.Run(arguments, output);
    }

    UiJson Dump() { return m_ui.Json({"dump", kWindow}); }

    // The window's dump once `ready` holds for it (the last one when it did not within the limit).
    UiJson AwaitDump(const std::function<bool(const UiJson&)>& ready) {
        return m_ui.Await({"dump", kWindow}, ready, kAwaitLimit);
    }

    // The logged requests of a route once `count` of them came.
    Json::Value AwaitRequests(const std::string& route, unsigned count) {
        const auto deadline = std::chrono::steady_clock::now() + kAwaitLimit;
        Json::Value requests = m_service.RequestsOf(route);
        while (requests.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            requests = m_service.RequestsOf(route);
        }
        return requests;
    }

    testsupport::XvfbServer m_display;
    vesk_test::PlatformServiceProcess m_service;
    testsupport::TempFolder m_folder{"/tmp/vesk-tabstrip"};
    std::string m_socket = m_folder.Path() + "/ui.sock";
    harness_test::VeskUi m_ui{VESK_UI, m_socket};
    std::string m_site;
};

TEST_F(TabStripHarnessTest, TabsOpenAfterHomeShowTitleAndLoginAndCloseToHome) {
    const std::string cookie = std::string(R"({"vesk_uid":"100001","vesk_auth":")") + kAuth +
                               R"(","vesk_nid":null,"vesk_name":"Demo Player","unrelated":"x"})";
    auto harness = Start(cookie, {m_site + "/games/", m_site + "/play/?game=1001"});
    const std::vector<std::string> titled{"Browser", std::string("Skyward Harbor - Tolvane | ") + kLoginId,
                                          std::string("Games - Tolvane | ") + kLoginId};
    UiJson dump = AwaitDump([&](const UiJson& d) { return TabTexts(d) == titled; });
    ASSERT_EQ(TabTexts(dump), titled) << dump.dump();
    std::vector<UiJson> tabs = Tabs(dump);
    EXPECT_EQ(tabs[1].value("selected", -1), 1) << "the tab opened last is current";
    EXPECT_EQ(tabs[0].value("selected", -1), 0);

    // Each page request: the client's user agent, the JSON's non-null login cookies and the new-client mark.
    const std::set<std::string> sent{"vesk_uid", "vesk_auth", "vesk_name", "is_new_client"};
    for (const std::string route : {"client", "/games/", "/play/"}) {
        const Json::Value requests = AwaitRequests(route, 1);
        ASSERT_GE(requests.size(), 1u) << route;
        for (const Json::Value& request : requests) {
            EXPECT_EQ(request["headers"].get("user-agent", "").asString(), kUserAgent) << route;
            EXPECT_EQ(CookieNames(request), sent) << route << ": " << request["headers"].toStyledString();
        }
    }

    // Closing the current tab selects home; the other tab stays.
    EXPECT_EQ(VeskUi({"click", kWindow, "bclosebtn"}), 0);
    dump = AwaitDump([](const UiJson& d) { return Tabs(d).size() == 2; });
    tabs = Tabs(dump);
    ASSERT_EQ(tabs.size(), 2u) << dump.dump();
    EXPECT_EQ(tabs[0].value("text", ""), "Browser");
    EXPECT_EQ(tabs[0].value("selected", -1), 1);
    EXPECT_EQ(tabs[1].value("text", ""), std::string("Games - Tolvane | ") + kLoginId);
    Finish(*harness);
    EXPECT_FALSE(AnyFileHolds(ProgramFolder() / "Data", kAuth)) << "the login cookies live in memory only";

    // After a restart with no login cookies only the new-client mark goes with the pages.
    ASSERT_TRUE(m_service.Reset());
    harness = Start("{}", {m_site + "/games/"});
    const Json::Value requests = AwaitRequests("/games/", 1);
    ASSERT_GE(requests.size(), 1u);
    for (const Json::Value& request : requests) {
        EXPECT_EQ(CookieNames(request), std::set<std::string>{"is_new_client"});
    }
    Finish(*harness);
    EXPECT_FALSE(AnyFileHolds(ProgramFolder() / "Data", kAuth));
}

TEST_F(TabStripHarnessTest, TwentyTabsOpenAndCloseCleanly) {
    std::vector<std::string> urls;
    for (int i = 0; i < 20; ++i) {
        urls.push_back(m_site + "/play/?game=" + std::to_string(1001 + i % 4) + "&tab=" + std::to_string(i));
    }
    auto harness = Start(R"({"vesk_uid":"100001"})", urls);
    UiJson dump = AwaitDump([](const UiJson& d) {
        const std::vector<std::string> texts = TabTexts(d);
        return texts.size() == 21 && std::all_of(texts.begin() + 1, texts.end(), [](const std::string& text) {
                   return text.find(" | ") != std::string::npos;
               });
    });
    ASSERT_EQ(Tabs(dump).size(), 21u) << dump.dump();
    for (int left = 20; left > 0; --left) {
        ASSERT_EQ(VeskUi({"click", kWindow, "bclosebtn"}), 0) << left << " tabs left";
        dump = AwaitDump([left](const UiJson& d) { return static_cast<int>(Tabs(d).size()) == left; });
        ASSERT_EQ(static_cast<int>(Tabs(dump).size()), left);
    }
    Finish(*harness);
}

}  // namespace
