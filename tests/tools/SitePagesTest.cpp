// The service's site pages and its download, through an embedded service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <set>
#include <string>

#include "tools/platform-service/PlatformService.h"

namespace {

// Returns the text between the first `<title>` and the first `</title>`, skipping the 7 characters
// of the opening tag. For example, `"<title>Tolvane</title>"` gives start 0 and end 14, so the
// result is `substr(7, 7)`, which is "Tolvane". If either tag is missing it returns an empty
// string, so a title comparison against a page without a title fails on an empty value.
std::string TitleOf(const std::string& html) {
    const auto start = html.find("<title>");
    const auto end = html.find("</title>");
    if (start == std::string::npos || end == std::string::npos) {
        return "";
    }
    return html.substr(start + 7, end - start - 7);
}

// The live auth of the single account set up below; the login test accepts it, and every page is
// checked never to echo it.
constexpr char kAuth[] = "auth-100-live";
// The corporate address handed to the service; the login test allows redirects to it and to paths
// beneath it, but not to its bare host root.
constexpr char kCorporate[] = "https://corporate.example.test/home/";

class SitePagesTest : public ::testing::Test {
protected:
    // Each test gets its own service with two games and one account. The second game's name holds
    // `&`, `<` and `>` so the pages' HTML escaping can be checked. `ASSERT_TRUE` ends the test at
    // once if the service fails to start.
    void SetUp() override {
        platform_service::PlatformService::Options options;
        options.signingKey = "0123456789abcdef0123456789abcdef";
        Json::Value games(Json::arrayValue);
        games.append(Game(1001, "Skyward Harbor"));
        games.append(Game(1002, "Tom & <Jerry>"));
        options.data["games"] = games;
        Json::Value account(Json::objectValue);
        account["uid"] = "100";
        account["login_id"] = "demo@vesk.test";
        account["auth"] = kAuth;
        options.data["accounts"].append(account);
        options.corporateUrl = kCorporate;
        // `options` is moved into the service and not touched afterwards.
        m_Service = std::make_unique<platform_service::PlatformService>(std::move(options));
        ASSERT_TRUE(m_Service->Start());
    }

    // Builds one entry of the `games` array with the two fields the pages read: `game_id` and
    // `name`.
    static Json::Value Game(int id, const std::string& name) {
        Json::Value game(Json::objectValue);
        game["game_id"] = id;
        game["name"] = name;
        return game;
    }

    // A fresh client for each call, pointed at the loopback port the started service reports. The
    // timeouts keep a stalled service from hanging the test run.
    httplib::Client Client() {
        httplib::Client client("127.0.0.1", m_Service->Port());
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(std::chrono::seconds(30));
        return client;
    }

    // Posts a JSON body to the attachment control path. With `withToken` false the
    // `X-Control-Token` header is left out, so the refusal path can be tested.
    httplib::Result Control(const std::string& body, bool withToken = true) {
        httplib::Headers headers;
        if (withToken) {
            headers.emplace("X-Control-Token", m_Service->ControlToken());
        }
        return Client().Post("/__control/attachment", headers, body, "application/json");
    }

    // Owned by the fixture and replaced in every `SetUp`, so no test sees another test's
    // attachment or state.
    std::unique_ptr<platform_service::PlatformService> m_Service;
};

// Each row names a path, its status, its exact title and one substring the body must hold. Pages
// answering 404 are still HTML with a title and a link back to `/games/`, and a malformed news id
// such as `7x` gets that same not-found page.
TEST_F(SitePagesTest, PagesAreServedWithTheirTitles) {
    const struct {
        const char* path;
        int status;
        const char* title;
        const char* holds;
    } cases[] = {
        {"/?ct=client", 200, "Tolvane", "href=\"/games/\""},
        {"/games/", 200, "Games - Tolvane", "href=\"/play/?game=1001\">Skyward Harbor</a>"},
        {"/games/", 200, "Games - Tolvane", "href=\"/play/?game=1002\">Tom &amp; &lt;Jerry&gt;</a>"},
        {"/play/?game=1001", 200, "Skyward Harbor - Tolvane", "<h1>Skyward Harbor</h1>"},
        {"/play/?game=1002", 200, "Tom &amp; &lt;Jerry&gt; - Tolvane", "<h1>Tom &amp; &lt;Jerry&gt;</h1>"},
        {"/play/?game=1003", 404, "Game not found - Tolvane", "href=\"/games/\""},
        {"/play/", 404, "Game not found - Tolvane", "href=\"/games/\""},
        // The sections behind the client's fixed tabs.
        {"/exe/", 200, "Client games - Tolvane", "<h1>Client games</h1>"},
        {"/qmv/", 200, "Premium - Tolvane", "<h1>Premium</h1>"},
        {"/pay/coin/?ac=buyCoin", 200, "Coins - Tolvane", "<h1>Coins</h1>"},
        {"/point/", 200, "Points - Tolvane", "<h1>Points</h1>"},
        {"/user/?ac=userPacks&index=3", 200, "Lumenrank - Tolvane", "<h1>Lumenrank</h1>"},
        // The packs the privilege balloon opens.
        {"/user/?ac=userPacks", 200, "Packs - Tolvane", "<h1>Packs</h1>"},
        // The pages of the client's page bridge and what they open.
        {"/news/7", 200, "News 7 - Tolvane", "<h1>News 7</h1>"},
        {"/news/7x", 404, "Game not found - Tolvane", "href=\"/games/\""},
        {"/bridge/", 200, "Bridge - Tolvane", "data-request=\"vesk_msg_relogin\""},
        {"/bridge/?q=vesk_msg_login_out", 200, "Bridge - Tolvane", "var request = \"vesk_msg_login_out\";"},
        {"/bridge/framed/?src=http://localhost:1/bridge/", 200, "Framed - Tolvane",
         "<iframe id=\"frame\" src=\"http://localhost:1/bridge/\""},
        {"/play/?game=1001&popup=2000", 200, "Skyward Harbor - Tolvane", "}, 2000);"},
        // The pages the menus and the head's buttons open.
        {"/user/", 200, "My account - Tolvane", "<h1>My account</h1>"},
        {"/user/?ac=order", 200, "My orders - Tolvane", "<h1>My orders</h1>"},
        {"/user/?action=sign", 200, "Daily sign-in - Tolvane", "<h1>Daily sign-in</h1>"},
        {"/message/", 200, "Messages - Tolvane", "<h1>Messages</h1>"},
        {"/corporate/", 200, "About the company - Tolvane", "<h1>About the company</h1>"},
        {"/support/?ac=lists&type=2", 200, "Help and support - Tolvane", "<h1>Help and support</h1>"},
    };
    auto client = Client();
    // `SCOPED_TRACE` adds the path to every failure message. `ASSERT_TRUE(reply)` stops at the
    // first transport failure, since `reply` would be empty after that.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto reply = client.Get(c.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        EXPECT_EQ(reply->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(TitleOf(reply->body), c.title);
        // On failure the whole body is printed, to show what the page held instead.
        EXPECT_NE(reply->body.find(c.holds), std::string::npos) << reply->body;
    }
}

// The main window's six fixed tabs, at the addresses the client builds for them (the coin page is the
// purchase site's): each shows a page of its own.
TEST_F(SitePagesTest, EachFixedTabOfTheMainWindowShowsAPageOfItsOwn) {
    const struct {
        const char* tab;
        const char* path;
        const char* title;
    } tabs[] = {
        {"home", "/?ct=client", "Tolvane"},
        {"client", "/exe/", "Client games - Tolvane"},
        {"premium", "/qmv/", "Premium - Tolvane"},
        {"coins", "/pay/coin/?ac=buyCoin", "Coins - Tolvane"},
        {"points", "/point/", "Points - Tolvane"},
        {"lumenrank", "/user/?ac=userPacks&index=3", "Lumenrank - Tolvane"},
    };
    auto client = Client();
    // `insert().second` is false when an identical body was already seen, so two tabs that render
    // the same page fail here, even if their titles differ.
    std::set<std::string> bodies;
    for (const auto& t : tabs) {
        SCOPED_TRACE(t.tab);
        auto reply = client.Get(t.path);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(TitleOf(reply->body), t.title);
        EXPECT_TRUE(bodies.insert(reply->body).second) << "the same page as another tab: " << reply->body;
    }
}

// Each game of the client tab's "All Games" page has an install button that sends the page bridge the request
// the client answers with the game's panel in My Games, whose game button installs it.
TEST_F(SitePagesTest, TheClientTabsAllGamesPageOffersEveryGameToInstall) {
    auto reply = Client().Get("/exe/");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->status, 200);
    const std::string& page = reply->body;
    for (const auto& [id, name] : {std::pair<int, std::string>{1001, "Skyward Harbor"},
                                   std::pair<int, std::string>{1002, "Tom &amp; &lt;Jerry&gt;"}}) {
        SCOPED_TRACE(id);
        // The game's entry: its name and its button.
        const auto begin = page.find("<div class=\"game\" id=\"game-" + std::to_string(id) + "\">");
        ASSERT_NE(begin, std::string::npos) << page;
        const std::string entry = page.substr(begin, page.find("</div>", begin) - begin);
        // The name is wrapped in `>` and `<` so it must appear as element text, in its escaped
        // form for the second game.
        EXPECT_NE(entry.find(">" + name + "<"), std::string::npos) << entry;
        const auto button = entry.find("<button class=\"install\"");
        ASSERT_NE(button, std::string::npos) << entry;
        EXPECT_NE(entry.find(">Install</button>", button), std::string::npos) << entry;
        // The request, as the attribute holds it.
        const std::string attribute = "data-request=\"";
        // The search starts at the button, so the `data-request` found belongs to the install
        // button and not to an earlier element.
        const auto start = entry.find(attribute, button);
        ASSERT_NE(start, std::string::npos) << entry;
        const auto valueStart = start + attribute.size();
        // The value runs up to the next raw quote, because quotes inside the attribute are written
        // as `&quot;`.
        std::string request = entry.substr(valueStart, entry.find('"', valueStart) - valueStart);
        // Each `&quot;` is turned back into a quote before parsing, for example
        // `{&quot;type&quot;:...}` becomes `{"type":...}`. After a replacement, `at` points at the
        // single quote just written, so the next search moves past it.
        for (size_t at = request.find("&quot;"); at != std::string::npos; at = request.find("&quot;", at)) {
            request.replace(at, 6, "\"");
        }
        Json::Value parsed;
        ASSERT_TRUE(Json::Reader().parse(request, parsed)) << request;
        EXPECT_EQ(parsed["type"].asString(), "to_client_game_detail") << request;
        // `isInt` checks that the id is sent as a JSON number, not as a string of digits.
        EXPECT_TRUE(parsed["gameId"].isInt()) << request;
        EXPECT_EQ(parsed["gameId"].asInt(), id) << request;
    }
}

TEST_F(SitePagesTest, TheAttachmentGoesUnderTheNameTheControlPathSets) {
    auto client = Client();
    // Before any name has been set, the download path has nothing to serve.
    auto none = client.Get("/download/attachment");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 404);

    // Only the holder of the token names it.
    auto refused = Control(R"({"name":"a.bin"})", false);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // The refused request leaves the attachment unset, so the download still answers 404.
    EXPECT_EQ(client.Get("/download/attachment")->status, 404);

    // The HTTP library decodes %XX in the header values it reads: filename* is percent-encoded on the wire.
    const struct {
        const char* request;
        const char* disposition;
        const char* body;
    } cases[] = {
        {R"({"name":"../x","body":"abc"})", "attachment; filename=\"../x\"", "abc"},
        {R"({"name":"say \"hi\".txt"})", "attachment; filename=\"say \\\"hi\\\".txt\"",
         "An attachment of the platform service.\n"},
        {R"({"name":"caf\u00e9.zip","body":""})",
         "attachment; filename=\"caf\xC3\xA9.zip\"; filename*=UTF-8''caf\xC3\xA9.zip", ""},
    };
    // Each case replaces the previous attachment. The order matters, because the last case's name
    // is the one expected to survive the refused requests below. A name with `..` is served as
    // given inside the quoted filename, embedded quotes are backslash-escaped, and a missing body
    // yields the default text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto set = Control(c.request);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->status, 200);
        auto reply = client.Get("/download/attachment");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->get_header_value("Content-Type"), "application/octet-stream");
        EXPECT_EQ(reply->get_header_value("Content-Disposition"), c.disposition);
        EXPECT_EQ(reply->body, c.body);
    }

    // A name that would break the header, or none, is refused and the last one stays.
    for (const char* request : {R"({"name":"a\r\nSet-Cookie: x=1"})", R"({"name":""})", R"({"body":"x"})",
                                R"({"name":"a","body":7})", "not json"}) {
        SCOPED_TRACE(request);
        auto set = Control(request);
        ASSERT_TRUE(set);
        EXPECT_EQ(set->status, 400);
    }
    // The disposition is still the one from the last successful case, so none of the refused
    // requests changed the stored attachment.
    auto last = client.Get("/download/attachment");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->get_header_value("Content-Disposition"),
              "attachment; filename=\"caf\xC3\xA9.zip\"; filename*=UTF-8''caf\xC3\xA9.zip");
    // The CR/LF name must not have injected a header line into the download reply.
    EXPECT_FALSE(last->has_header("Set-Cookie"));
}

// Only `vesk_name` drives the greeting. A non-ASCII name comes back as the same UTF-8 bytes, and
// markup in the name is HTML-escaped. A cookie without `vesk_name`, or no Cookie header at all,
// produces no greeting.
TEST_F(SitePagesTest, TheClientPageGreetsTheNameOfItsLoginCookie) {
    const struct {
        const char* cookie;    // nullptr: no Cookie header
        const char* greeting;  // nullptr: no greeting
    } cases[] = {
        {"vesk_uid=100002; vesk_name=\xE6\xB5\x8B\xE8\xAF\x95\xE7\x8E\xA9\xE5\xAE\xB6; vesk_auth=secret-auth",
         "<p id=\"greeting\">Hi, \xE6\xB5\x8B\xE8\xAF\x95\xE7\x8E\xA9\xE5\xAE\xB6</p>"},
        {"vesk_name=Demo Player", "<p id=\"greeting\">Hi, Demo Player</p>"},
        {"vesk_name=<b>&", "<p id=\"greeting\">Hi, &lt;b&gt;&amp;</p>"},
        {"vesk_uid=100001", nullptr},
        {nullptr, nullptr},
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookie ? c.cookie : "no cookie");
        auto reply = c.cookie ? client.Get("/?ct=client", {{"Cookie", c.cookie}}) : client.Get("/?ct=client");
        ASSERT_TRUE(reply);
        EXPECT_EQ(TitleOf(reply->body), "Tolvane");
        if (c.greeting) {
            EXPECT_NE(reply->body.find(c.greeting), std::string::npos) << reply->body;
        } else {
            // Without a name, the word "greeting" is absent altogether, so not even an empty
            // greeting paragraph is written.
            EXPECT_EQ(reply->body.find("greeting"), std::string::npos) << reply->body;
        }
        // The auth value sent in the cookie must never appear in the page.
        EXPECT_EQ(reply->body.find("secret-auth"), std::string::npos);
    }
}

TEST_F(SitePagesTest, BridgePagesShowWhoseLoginTheyGotAndKeepThePagesTextsInert) {
    auto client = Client();
    // The login shown comes from `vesk_login_id`. The auth value is sent only to check that it is
    // not reflected.
    httplib::Headers cookies{{"Cookie", "vesk_uid=100; vesk_login_id=demo@vesk.test; vesk_auth=secret-auth"}};
    for (const char* path : {"/bridge/", "/news/1", "/play/?game=1001", "/user/", "/user/?ac=order",
                             "/message/", "/corporate/", "/support/"}) {
        SCOPED_TRACE(path);
        auto reply = client.Get(path, cookies);
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->body.find("Login: demo@vesk.test"), std::string::npos);
        EXPECT_EQ(reply->body.find("secret-auth"), std::string::npos);
        auto anonymous = client.Get(path);
        ASSERT_TRUE(anonymous);
        EXPECT_NE(anonymous->body.find("No login cookie"), std::string::npos);
    }
    // A request that tries to end the script or the attribute stays a text of the page.
    auto reply = client.Get("/bridge/?q=%3C%2Fscript%3E%3Cb%3E%22");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find("var request = \"\\u003c/script\\u003e\\u003cb\\u003e\\\"\";"), std::string::npos)
        << reply->body;
    // The src decodes to `"><script>`, which must not appear raw in the page, so it cannot leave
    // the iframe's attribute.
    auto framed = client.Get("/bridge/framed/?src=%22%3E%3Cscript%3E");
    ASSERT_TRUE(framed);
    EXPECT_EQ(framed->body.find("\"><script>"), std::string::npos);
    // A timer that is no number of milliseconds opens nothing.
    auto play = client.Get("/play/?game=1001&popup=1e9");
    ASSERT_TRUE(play);
    EXPECT_EQ(play->body.find("setTimeout"), std::string::npos);
}

// The web site signs a user in by a live auth and sends the browser on, only to its own pages or the
// corporate site's; anything else is refused without a redirect.
TEST_F(SitePagesTest, TheClientLoginSendsALiveAuthOnlyToTheSitesOwnPagesOrTheCorporateSite) {
    // The site's own origin, as this client reaches it, is the base for the allowed internal
    // targets.
    const std::string own = "http://127.0.0.1:" + std::to_string(m_Service->Port());
    const struct {
        std::string auth;
        std::string to;
        // Only the live auth with a target that is either on the site's own origin or strictly
        // under the corporate path gets 302. The bare corporate root, a `..` path, a host that
        // merely starts with the corporate host, another host, an own-origin prefix followed by
        // `@`, a `javascript:` URL, a target with CR/LF, an empty target, a forged auth and an
        // empty auth all get 400.
        int status;
    } cases[] = {
        {kAuth, own + "/user/?ac=order", 302},
        {kAuth, own + "/support/?ac=lists&type=2", 302},
        {kAuth, kCorporate, 302},
        {kAuth, std::string(kCorporate) + "about?x=1", 302},
        {kAuth, "https://corporate.example.test/", 400},
        {kAuth, "https://corporate.example.test/home/../admin", 400},
        {kAuth, "https://corporate.example.test.evil.test/home/", 400},
        {kAuth, "https://evil.example.test/", 400},
        {kAuth, "http://127.0.0.1:" + std::to_string(m_Service->Port()) + "@evil.example.test/", 400},
        {kAuth, "javascript:alert(1)", 400},
        {kAuth, own + "/user/\r\nSet-Cookie: x=1", 400},
        {kAuth, "", 400},
        {"auth-100-forged", own + "/user/", 400},
        {"", own + "/user/", 400},
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.auth + " -> " + c.to);
        // Both parameters are percent-encoded so CR/LF, `@`, `&` and `:` reach the service intact
        // rather than splitting the query.
        const std::string target =
            "/?ct=user&ac=clientLogin&auth=" + httplib::detail::encode_query_param(c.auth) +
            "&to_url=" + httplib::detail::encode_query_param(c.to);
        auto reply = client.Get(target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        // On 302, `Location` must equal the requested target exactly. Otherwise the header must be
        // absent, which `get_header_value` reports as an empty string.
        EXPECT_EQ(reply->get_header_value("Location"), c.status == 302 ? c.to : "");
        // The live auth must not appear in any reply body, whether redirected or refused.
        EXPECT_EQ(reply->body.find(kAuth), std::string::npos);
    }
    // Only as a page is opened.
    auto posted = client.Post("/?ct=user&ac=clientLogin",
                              "auth=" + std::string(kAuth) + "&to_url=" + own + "%2Fuser%2F",
                              "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 400);
}

}  // namespace
