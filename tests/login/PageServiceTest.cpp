// The platform service's side of the page windows: the registration and provider pages it serves, the
// registrations it takes and refuses, and provider logins, which it gives only to the client (the cookie
// in_client=1) for an account linked to that provider.

#include <gtest/gtest.h>
#include <httplib.h>
#include <json/json.h>

#include <string>

#include "tests/support/PlatformServiceProcess.h"

namespace {

// Starts a platform service process for each test, then drives it over HTTP through a fresh client
// per request. Post sends a URL-encoded form, with an optional Cookie header, and parses the JSON
// envelope whose "state" and "data" fields the tests check. Page fetches an HTML page so the tests
// can search its markup. Both helpers only record failures with EXPECT and still return a value,
// so a failed request lets the test go on, and a failed Post reads as state false.
class PageServiceTest : public ::testing::Test {
protected:
    // ASSERT in SetUp ends the test before its body runs if the process did not start, and reports
    // why.
    void SetUp() override { ASSERT_TRUE(m_Service.Started()) << m_Service.StartError(); }

    // POSTs the form and reads the reply's envelope.
    Json::Value Post(const std::string& pathAndQuery, const std::string& form,
                     const std::string& cookie = "") {
        auto client = m_Service.MakeClient();
        httplib::Headers headers;
        if (!cookie.empty()) {
            headers.emplace("Cookie", cookie);
        }
        // The cases encode "@" as %40, and the tests expect the service to hand back the decoded
        // login id.
        auto reply = client.Post(pathAndQuery, headers, form, "application/x-www-form-urlencoded");
        Json::Value parsed;
        // No reply, a status other than 200, or an unparsable body all fail here; parsed then
        // stays null, and indexing a null jsoncpp value yields nulls whose asBool is false.
        EXPECT_TRUE(reply && reply->status == 200 && Json::Reader().parse(reply->body, parsed))
            << pathAndQuery;
        return parsed;
    }

    std::string Page(const std::string& pathAndQuery) {
        auto client = m_Service.MakeClient();
        auto reply = client.Get(pathAndQuery);
        EXPECT_TRUE(reply && reply->status == 200) << pathAndQuery;
        // rfind at position 0 tests for a prefix, so a type such as "text/html; charset=utf-8"
        // also passes.
        EXPECT_TRUE(reply && reply->get_header_value("Content-Type").rfind("text/html", 0) == 0)
            << pathAndQuery;
        // With no reply the body is empty, so every find on it returns npos.
        return reply ? reply->body : std::string();
    }

    vesk_test::PlatformServiceProcess m_Service;
};

TEST_F(PageServiceTest, ServesTheRegistrationAndProviderPagesWithTheirTitles) {
    EXPECT_NE(
        Page("/user/?ac=userPopups&type=reg&micro=1").find("<title>Create your Tolvane account</title>"),
        std::string::npos);
    const std::string google = Page("/login-site/?type=google&platform=en&micro=1");
    EXPECT_NE(google.find("<title>Log in with Google</title>"), std::string::npos);
    EXPECT_NE(google.find("data-login-id=\"demo@vesk.test\""), std::string::npos);
    EXPECT_NE(google.find("data-login-id=\"social.player@vesk.test\""), std::string::npos);
    const std::string discord = Page("/login-site/?type=discord&platform=en&micro=1");
    EXPECT_NE(discord.find("<title>Log in with Discord</title>"), std::string::npos);
    // The Discord page must not list an account that is only linked elsewhere.
    EXPECT_EQ(discord.find("data-login-id=\"demo@vesk.test\""), std::string::npos) << "not linked to Discord";
    EXPECT_NE(Page("/terms/").find("<title>"), std::string::npos);
}

TEST_F(PageServiceTest, ARegisteredAccountLogsInAndItsLoginIdIsTakenFromThenOn) {
    struct Case {
        std::string form;
        bool state;
    };
    const Case cases[] = {
        {"login_id=fresh.player%40vesk.test&password=fresh-pass-1&name=Fresh", true},
        {"login_id=fresh.player%40vesk.test&password=other-pass-2", false},  // taken now
        {"login_id=demo%40vesk.test&password=demo-pass-9", false},           // a shipped account
        {"login_id=ab&password=long-enough", false},
        {"login_id=" + std::string(65, 'x') + "&password=long-enough", false},
        {"login_id=with+blank&password=long-enough", false},
        {"login_id=short.pass&password=12345", false},
        {"password=long-enough", false},
    };
    // The cases share one service and run in order, so the first registration makes the second
    // case's login id taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const Json::Value reply = Post("/user/?ac=register", c.form);
        EXPECT_EQ(reply["state"].asBool(), c.state);
        if (c.state) {
            EXPECT_EQ(reply["data"]["login_id"].asString(), "fresh.player@vesk.test");
        }
    }
    // Login sends the password as login_pwd, not as register's password field.
    const Json::Value login =
        Post("/user/?ac=login&micro=1", "login_id=fresh.player%40vesk.test&login_pwd=fresh-pass-1");
    EXPECT_TRUE(login["state"].asBool());
    EXPECT_EQ(login["data"]["name"].asString(), "Fresh");
    EXPECT_FALSE(login["data"]["uid"].asString().empty());
}

TEST_F(PageServiceTest, AProviderLoginIsForTheClientAndALinkedAccountOnly) {
    struct Case {
        const char* what;
        std::string query;
        std::string loginId;
        std::string cookie;
        bool state;
    };
    const Case cases[] = {
        {"linked, from the client", "type=google", "social.player@vesk.test", "lg=en; in_client=1", true},
        {"without the client's mark", "type=google", "social.player@vesk.test", "", false},
        {"a wrong mark", "type=google", "social.player@vesk.test", "in_client=0", false},
        {"not linked to that provider", "type=discord", "demo@vesk.test", "in_client=1", false},
        {"no such account", "type=google", "nobody@vesk.test", "in_client=1", false},
        {"an unknown provider", "type=myspace", "social.player@vesk.test", "in_client=1", false},
    };
    // A cookie string may hold several cookies; only the in_client=1 cases with a linked account
    // succeed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Json::Value reply =
            Post("/login-site/?ac=providerLogin&" + c.query, "login_id=" + c.loginId, c.cookie);
        EXPECT_EQ(reply["state"].asBool(), c.state);
        if (c.state) {
            EXPECT_EQ(reply["data"]["uid"].asString(), "100005");
            // A successful reply, written compactly, must exceed 1024 bytes.
            EXPECT_GT(Json::FastWriter().write(reply).size(), 1024u) << "a reply with cookies, long";
        }
    }
}

}  // namespace
