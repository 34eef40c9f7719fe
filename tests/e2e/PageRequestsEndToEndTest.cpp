// What the platform's pages ask of VeskClient's main window, end to end on an X server of the test's against
// the platform service: a name the user chose on the site reaches the site's own page through the login
// cookie (the reloaded home tab greets it); the store at a bare "?" and with a server id that must stay one
// parameter; the coins tab; My Games for a listed game and for one the service does not know; and a resource
// handed to the system's opener (a recording one), web addresses only. The windows' pictures stay in /tmp.

#include <gtest/gtest.h>

#include <json/json.h>

#include <optional>
#include <string>

#include "tests/e2e/ClientEndToEnd.h"
#include "tests/messagebox/OpenerProbe.h"

namespace {

using e2e::Client;
using e2e::ClientFolder;
using e2e::Eventually;

constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";

// A page the main window shows: the control it is shown over and its address.
struct ShownPage {
    std::string control;
    std::string address;
};

class PageRequestsEndToEndTest : public e2e::ClientTest {
protected:
    static void LogIn(Client& client) {
        ASSERT_TRUE(client.AwaitWindow(kLogin));
        ASSERT_FALSE(
            e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
        ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
        ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
        ASSERT_TRUE(client.AwaitWindow(kMain));
    }

    // The page shown in the main window once it has loaded; nothing while none is.
    static std::optional<ShownPage> Shown(Client& client) {
        const e2e::Json dump = e2e::Ui(client.Socket(), {"dump", kMain});
        for (const e2e::Json& page :
             dump.is_object() ? dump.value("pages", e2e::Json::array()) : e2e::Json()) {
            if (page.value("shown", false) && !page.value("loading", true)) {
                return ShownPage{page.value("control", ""), page.value("address", "")};
            }
        }
        return std::nullopt;
    }

    // Waits until the shown page's address begins with `prefix`; the address seen last otherwise.
    static bool AwaitShown(Client& client, const std::string& prefix, std::string* seen) {
        return Eventually([&] {
            const std::optional<ShownPage> page = Shown(client);
            *seen = page ? page->address : "(no page)";
            return page && page->address.rfind(prefix, 0) == 0;
        });
    }

    // Runs `script` in the shown page; its result as JSON text, nothing when it could not run.
    static std::optional<std::string> InShownPage(Client& client, const std::string& script) {
        const std::optional<ShownPage> page = Shown(client);
        if (!page) {
            return std::nullopt;
        }
        const e2e::Json answer = e2e::Ui(client.Socket(), {"script", kMain, page->control, script});
        if (!answer.is_object()) {
            return std::nullopt;
        }
        return answer.value("result", "");
    }

    // The shown page sends a message of the client's page bridge.
    static void PageAsks(Client& client, const std::string& request) {
        ASSERT_TRUE(InShownPage(client, "window.cefQuery({request: " + request + "}), 1").has_value())
            << request;
    }

    // The `nth` (from 1) shown control of that name as a person sees it, from the window's dump; nothing
    // when there is none.
    static std::optional<e2e::Json> Control(Client& client, const std::string& name, int nth = 1) {
        for (const e2e::Json& control : client.Controls(kMain)) {
            if (control.value("name", "") == name && --nth == 0) {
                return control;
            }
        }
        return std::nullopt;
    }
};

TEST_F(PageRequestsEndToEndTest, TheReloadedHomeTabGreetsTheNameTheUserChoseOnTheSite) {
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);
    std::string seen;
    ASSERT_TRUE(AwaitShown(client, m_service->BaseUrl(), &seen)) << seen << folder.Logs();
    // The home tab's "Games": the site's client page, which greets whoever its login cookie names.
    ASSERT_TRUE(client.Click(kMain, "mywebbtn"));
    ASSERT_TRUE(AwaitShown(client, m_service->BaseUrl() + "/?ct=client", &seen)) << seen;
    const auto greeting = [&] {
        return InShownPage(client, "(document.getElementById('greeting') || {}).textContent || ''")
            .value_or("-");
    };
    std::string greeted;
    EXPECT_TRUE(Eventually([&] { return (greeted = greeting()) == "\"Hi, Demo Player\""; })) << greeted;

    // The user takes a new name on the site; a page tells the client, which asks for the user again and
    // writes the new name into the login cookies. The home tab, reloaded, greets it.
    ASSERT_TRUE(m_service->RenameAccount("demo@vesk.test", "测试玩家"));
    PageAsks(client, R"("vesk_msg_userinfo_update")");
    ASSERT_TRUE(client.AwaitText(kMain, "textTitle", "Hi, 测试玩家"))
        << client.Text(kMain, "textTitle").value_or("-");
    ASSERT_TRUE(client.Click(kMain, "webupdatebtn"));
    EXPECT_TRUE(Eventually([&] { return (greeted = greeting()) == "\"Hi, 测试玩家\""; })) << greeted;

    // The client's own requests carry the new name as its UTF-8 bytes too: the details of a game a page
    // asks for go out after the rename.
    PageAsks(client, R"(JSON.stringify({type: "to_client_game_detail", gameId: 9999}))");
    EXPECT_TRUE(Eventually([&] {
        for (const Json::Value& request : m_service->RequestsOf("exeGame.getGameDetail")) {
            if (request["headers"]["cookie"].asString().find(";vesk_name=测试玩家;") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << m_service->RequestsOf("exeGame.getGameDetail");
    Keep(client, kMain, "pages-renamed-home");
    EXPECT_TRUE(e2e::ExitFromMainWindow(client.Socket()));
    EXPECT_EQ(client.Wait(), 0);
}

TEST_F(PageRequestsEndToEndTest, StoreCoinsMyGamesAndResourceRequestsShowWhatThePagesAskedFor) {
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    messagebox_test::OpenerProbe opener;
    Client client(folder, Display(), {}, {"VESK_OPENER=" + opener.Script()});
    ASSERT_TRUE(client.Started());
    LogIn(client);
    std::string seen;
    ASSERT_TRUE(AwaitShown(client, m_service->BaseUrl(), &seen)) << seen << folder.Logs();

    // The store in the home tab: a bare "?" without a game or server; a server id stays one parameter.
    const std::string store = m_service->BaseUrl() + "/pay/?";
    const struct {
        const char* request;
        std::string address;
    } stores[] = {
        {R"(JSON.stringify({type: "to_platform_store"}))", store},
        {R"(JSON.stringify({type: "to_platform_store", gameId: 0, serverId: null}))", store},
        {R"(JSON.stringify({type: "to_platform_store", gameId: 5, serverId: "s 1&x=2"}))",
         store + "gameId=5&serverId=s%201%26x%3D2"},
    };
    for (const auto& s : stores) {
        SCOPED_TRACE(s.request);
        // From another page first, so that each request's own load is seen.
        ASSERT_TRUE(client.Click(kMain, "mywebbtn"));
        ASSERT_TRUE(AwaitShown(client, m_service->BaseUrl() + "/?ct=client", &seen)) << seen;
        PageAsks(client, s.request);
        EXPECT_TRUE(Eventually([&] {
            const std::optional<ShownPage> page = Shown(client);
            seen = page ? page->address : "(no page)";
            return seen == s.address;
        })) << seen;
    }
    Keep(client, kMain, "pages-store");

    // The coins tab; a target the client does not know opens nothing.
    PageAsks(client, R"(JSON.stringify({type: "open_client_page", target: "coins"}))");
    PageAsks(client, R"(JSON.stringify({type: "open_client_page", target: "coin"}))");
    EXPECT_TRUE(AwaitShown(client, m_service->BaseUrl() + "/pay/coin/", &seen)) << seen;
    const std::optional<e2e::Json> coins = Control(client, "moption", 4);
    ASSERT_TRUE(coins.has_value());
    EXPECT_EQ(coins->value("selected", 0), 1) << coins->dump();
    Keep(client, kMain, "pages-coins");

    // My Games from the client tab's all-games page: a game of the list is selected and shown with its page;
    // one the service does not know shows its id and a button that does nothing.
    ASSERT_TRUE(client.Click(kMain, "moption#2"));
    ASSERT_TRUE(Eventually([&] {
        for (const e2e::Json& control : client.Controls(kMain)) {
            if (control.value("name", "") == "label_game_name" &&
                control.value("text", "") == "Skyward Harbor") {
                return true;
            }
        }
        return false;
    })) << folder.Logs();
    ASSERT_TRUE(client.Click(kMain, "allgames_btn"));
    ASSERT_TRUE(AwaitShown(client, m_service->BaseUrl() + "/exe/", &seen)) << seen;
    PageAsks(client, R"(JSON.stringify({type: "to_client_game_detail", gameId: 1001}))");
    EXPECT_TRUE(client.AwaitText(kMain, "detail_name_label", "Skyward Harbor"))
        << client.Text(kMain, "detail_name_label").value_or("-");
    EXPECT_TRUE(AwaitShown(client, m_service->BaseUrl() + "/exe/?ac=game&game=1001", &seen)) << seen;
    Keep(client, kMain, "pages-my-games-listed");

    PageAsks(client, R"(JSON.stringify({type: "to_client_game_detail", gameId: 9999}))");
    EXPECT_TRUE(client.AwaitText(kMain, "detail_name_label", "9999"))
        << client.Text(kMain, "detail_name_label").value_or("-");
    const std::optional<e2e::Json> button = Control(client, "game_btn");
    ASSERT_TRUE(button.has_value());
    EXPECT_FALSE(button->value("enabled", true)) << button->dump();
    EXPECT_EQ(button->value("text", "-"), "") << button->dump();
    Keep(client, kMain, "pages-my-games-unknown");

    // A resource goes to the system's opener; an address that is not a web one never does.
    const std::string resource = m_service->BaseUrl() + "/download/attachment";
    PageAsks(client, R"(JSON.stringify({type: "download_resource", url: "file:///etc/passwd", resType: 1}))");
    PageAsks(client,
             R"(JSON.stringify({type: "download_resource", url: ")" + resource + R"(", resType: 1}))");
    EXPECT_EQ(opener.NextAddress(), resource);

    EXPECT_TRUE(e2e::ExitFromMainWindow(client.Socket()));
    EXPECT_EQ(client.Wait(), 0);
}

}  // namespace
