// The platform service's demo pages in VeskClient, end to end on an X server of the test's: the client tab's
// "All Games" brings a game the user uninstalled back to its install window; the main window's sixth tab
// shows a page of its own; the payment page's "Pay" completes the payment in the payment window. The windows'
// pictures stay in /tmp.

#include <gtest/gtest.h>
#include <httplib.h>

#include <json/json.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "tests/e2e/ClientEndToEnd.h"

namespace {

using e2e::Client;
using e2e::ClientFolder;
using e2e::Eventually;

constexpr char kLogin[] = "CLoginWindow";
constexpr char kMain[] = "CMainWindow";
constexpr char kPayment[] = "PaymentWindow";
constexpr char kInstall[] = "ClientGameInstallWnd";
// The demo player's login cookies as the client sends them (its uid and its account's own auth).
constexpr char kDemoCookie[] = "vesk_uid=100001; vesk_auth=demo-auth-100001";
constexpr char kDemoUid[] = "100001";
constexpr char kSampleGame[] = "1004";

class DemoPagesEndToEndTest : public e2e::ClientTest {
protected:
    static void LogIn(Client& client) {
        ASSERT_TRUE(client.AwaitWindow(kLogin));
        ASSERT_FALSE(
            e2e::Ui(client.Socket(), {"settext", kLogin, "usernameedit", "demo@vesk.test"}).is_null());
        ASSERT_FALSE(e2e::Ui(client.Socket(), {"settext", kLogin, "passwordedit", "demo-pass-1"}).is_null());
        ASSERT_TRUE(client.Click(kLogin, "loginbtn"));
        ASSERT_TRUE(client.AwaitWindow(kMain));
    }

    // A page a window shows: its address, its title and the control it is shown over.
    struct ShownPage {
        std::string address;
        std::string title;
        std::string control;
    };

    // The loaded page a window shows whose address begins with `prefix`; nothing while there is none.
    static std::optional<ShownPage> Shown(Client& client, const std::string& window,
                                          const std::string& prefix = std::string()) {
        const e2e::Json dump = e2e::Ui(client.Socket(), {"dump", window});
        for (const e2e::Json& page :
             dump.is_object() ? dump.value("pages", e2e::Json::array()) : e2e::Json()) {
            const std::string address = page.value("address", "");
            if (page.value("shown", false) && !page.value("loading", true) && address.rfind(prefix, 0) == 0) {
                return ShownPage{address, page.value("title", ""), page.value("control", "")};
            }
        }
        return std::nullopt;
    }

    // Waits until the window shows a loaded page whose address begins with `prefix` (and, when `title` is
    // not empty, with that title); `seen` gets the addresses and titles of the pages seen last.
    static bool AwaitShown(Client& client, const std::string& window, const std::string& prefix,
                           std::string* seen, const std::string& title = std::string()) {
        return Eventually([&] {
            const e2e::Json dump = e2e::Ui(client.Socket(), {"dump", window});
            *seen = dump.is_object() ? dump.value("pages", e2e::Json::array()).dump() : "(no answer)";
            const std::optional<ShownPage> page = Shown(client, window, prefix);
            return page && (title.empty() || page->title == title);
        });
    }

    // Runs `script` in the loaded page the window shows at an address beginning with `prefix`; its result as
    // JSON text, nothing when it could not run.
    static std::optional<std::string> InShownPage(Client& client, const std::string& window,
                                                  const std::string& prefix, const std::string& script) {
        const std::optional<ShownPage> page = Shown(client, window, prefix);
        if (!page) {
            return std::nullopt;
        }
        const e2e::Json answer = e2e::Ui(client.Socket(), {"script", window, page->control, script});
        if (!answer.is_object()) {
            return std::nullopt;
        }
        return answer.value("result", "");
    }

    // Waits until `script` in that page gives `expected` (as JSON text); `seen` gets the last result.
    static bool AwaitInPage(Client& client, const std::string& window, const std::string& prefix,
                            const std::string& script, const std::string& expected, std::string* seen) {
        return Eventually([&] {
            *seen = InShownPage(client, window, prefix, script).value_or("(no page)");
            return *seen == expected;
        });
    }

    // A signed request of the client's to the service, as the demo player; the reply's JSON.
    Json::Value Signed(const std::string& route, std::map<std::string, std::string> params) {
        httplib::Client http("127.0.0.1", m_service->Port());
        const std::map<std::string, std::string> signedParams =
            vesk_test::SignedParams(std::move(params), m_service->SigningKey());
        const auto reply = http.Post(route, {{"Cookie", kDemoCookie}},
                                     httplib::Params(signedParams.begin(), signedParams.end()));
        Json::Value parsed;
        if (reply) {
            Json::Reader().parse(reply->body, parsed);
        }
        return parsed;
    }
};

TEST_F(DemoPagesEndToEndTest, AllGamesBringsAGameTheUserUninstalledBackToItsInstallWindow) {
    StartService("1.0.0", false);
    // The sample game was uninstalled: the client took it off the user's game list.
    const Json::Value removed =
        Signed("/?ct=exeGame&ac=updateUserGameList",
               {{"userId", kDemoUid}, {"gameId", kSampleGame}, {"operation", "0"}, {"clientId", "e2e"}});
    ASSERT_TRUE(removed["state"].asBool()) << removed;
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);

    // My Games lists the other games, not the sample game.
    ASSERT_TRUE(client.Click(kMain, "moption#2"));
    const auto listed = [&](const std::string& name) {
        for (const e2e::Json& control : client.Controls(kMain)) {
            if (control.value("name", "") == "label_game_name" && control.value("text", "") == name) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(Eventually([&] { return listed("Skyward Harbor"); })) << folder.Logs();
    EXPECT_FALSE(listed("Sample Game"));

    // "All Games": the site's page of client games, each with its install button.
    ASSERT_TRUE(client.Click(kMain, "allgames_btn"));
    std::string seen;
    const std::string allGames = m_service->BaseUrl() + "/exe/";
    ASSERT_TRUE(AwaitShown(client, kMain, allGames, &seen)) << seen;
    // The client tab's browser shows each game with its button.
    const auto allGamesText = [&] {
        const e2e::Json listed = e2e::Ui(client.Socket(), {"browsers"});
        for (const e2e::Json& browser :
             listed.is_object() ? listed.value("browsers", e2e::Json::array()) : e2e::Json()) {
            if (browser.value("address", "").rfind(allGames, 0) == 0) {
                const e2e::Json text =
                    e2e::Ui(client.Socket(), {"pagetext", std::to_string(browser.value("id", 0))});
                return text.is_object() ? text.value("text", "") : std::string();
            }
        }
        return std::string("(no browser shows it)");
    };
    std::string text;
    EXPECT_TRUE(Eventually([&] {
        text = allGamesText();
        return text.find("Sample Game\tInstall") != std::string::npos ||
               text.find("Sample Game\nInstall") != std::string::npos;
    })) << text;
    Keep(client, kMain, "demo-pages-all-games");
    // The button's request (the site's page test reads it from the page's markup).
    ASSERT_TRUE(InShownPage(
        client, kMain, allGames,
        "window.cefQuery({request: JSON.stringify({type: 'to_client_game_detail', gameId: 1004})}), 1"));

    // The client shows the game in My Games with its install button, which opens the install window.
    ASSERT_TRUE(client.AwaitText(kMain, "detail_name_label", "Sample Game"))
        << client.Text(kMain, "detail_name_label").value_or("-");
    ASSERT_TRUE(client.AwaitText(kMain, "game_btn", "Install"))
        << client.Text(kMain, "game_btn").value_or("-");
    Keep(client, kMain, "demo-pages-install-offered");
    ASSERT_TRUE(client.Click(kMain, "game_btn"));
    ASSERT_TRUE(client.AwaitWindow(kInstall, 30000));
    EXPECT_TRUE(client.AwaitText(kInstall, "install_game_name", "Sample Game"))
        << client.Text(kInstall, "install_game_name").value_or("-");
    Keep(client, kInstall, "demo-pages-install-window");
    ASSERT_TRUE(client.Click(kInstall, "closebtn"));
    ASSERT_TRUE(client.AwaitGone(kInstall));

    EXPECT_TRUE(e2e::ExitFromMainWindow(client.Socket()));
    EXPECT_EQ(client.Wait(), 0);
}

TEST_F(DemoPagesEndToEndTest, TheSixthTabShowsItsOwnPageAndPayCompletesThePayment) {
    StartService("1.0.0", false);
    ClientFolder folder(m_service->Port());
    Client client(folder, Display());
    ASSERT_TRUE(client.Started());
    LogIn(client);
    std::string seen;
    ASSERT_TRUE(AwaitShown(client, kMain, m_service->BaseUrl(), &seen)) << seen << folder.Logs();

    // The sixth tab: its own page, not the packs of the privilege balloon.
    ASSERT_TRUE(client.Click(kMain, "moption#6"));
    EXPECT_TRUE(AwaitShown(client, kMain, m_service->BaseUrl() + "/user/?ac=userPacks&index=3", &seen,
                           "Lumenrank - Tolvane"))
        << seen;
    Keep(client, kMain, "demo-pages-sixth-tab");

    // A game's payment, as the pay token request of the client makes it; a page opens its payment page.
    httplib::Client http("127.0.0.1", m_service->Port());
    const auto token = http.Post("/pay/?ac=setClientPayData&is_micro=1", {{"Cookie", kDemoCookie}},
                                 httplib::Params{{"game_id", kSampleGame},
                                                 {"goods_id", "gold_100"},
                                                 {"role", "Knight"},
                                                 {"roleid", "1001"},
                                                 {"is_sub", "0"},
                                                 {"extraInfo", "sample"},
                                                 {"lang", "en"}});
    ASSERT_TRUE(token);
    Json::Value issued;
    ASSERT_TRUE(Json::Reader().parse(token->body, issued)) << token->body;
    const std::string page =
        m_service->BaseUrl() + "/pay/?ac=payment&is_micro=1&token=" + issued["data"]["token"].asString();
    ASSERT_TRUE(InShownPage(
        client, kMain, m_service->BaseUrl(),
        "window.cefQuery({request: JSON.stringify({type: 'pull_payment_page', url: '" + page + "'})}), 1"));
    ASSERT_TRUE(client.AwaitWindow(kPayment));
    ASSERT_TRUE(AwaitShown(client, kPayment, page, &seen)) << seen;
    ASSERT_TRUE(AwaitInPage(client, kPayment, page,
                            "(document.getElementById('pay') || {}).textContent || ''", "\"Pay\"", &seen))
        << seen;

    // "Pay": the page shows the payment done, and the purchase site has it paid.
    ASSERT_TRUE(InShownPage(client, kPayment, page, "document.getElementById('pay').click(), 1"));
    EXPECT_TRUE(AwaitInPage(client, kPayment, page, "document.getElementById('status').textContent",
                            "\"Paid: gold_100 for Knight\"", &seen))
        << seen;
    Keep(client, kPayment, "demo-pages-paid");
    const auto after = http.Get(page.substr(m_service->BaseUrl().size()));
    ASSERT_TRUE(after);
    EXPECT_NE(after->body.find("<p id=\"status\">Paid: gold_100 for Knight</p>"), std::string::npos)
        << after->body;

    ASSERT_TRUE(client.Click(kPayment, "closebtn"));
    ASSERT_TRUE(client.AwaitGone(kPayment));
    EXPECT_TRUE(e2e::ExitFromMainWindow(client.Socket()));
    EXPECT_EQ(client.Wait(), 0);
}

}  // namespace
