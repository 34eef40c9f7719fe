// The bridge's action strategies on their own: how each reads a game's keys (the conversions that
// decide between a passed-on action and error reply 103), what it hands the main window, and the reply
// it builds.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commlib/ActionStrategy.h"
#include "commlib/GameBridgeMessages.h"
#include "utilitylib/JsonRead.h"

namespace {

// Parse wraps jsonread::Parse: text that fails to parse records a failure naming that text and
// yields a default (null) value, which ParseJson then treats as a null root.
Json::Value Parse(const std::string& text) {
    const std::optional<Json::Value> value = jsonread::Parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(Json::Value());
}

// Each case sends a game's JSON through PayStrategy. An accepted case then sets game id 7 and
// compares the message data: compact JSON with keys sorted alphabetically, "lang" always "en" and
// "type" always 2, and "role_id" renamed "roleid". The keys action, action_id and version never
// reach it. A rejected case is one whose key has the wrong JSON type; that is the condition the
// bridge answers with error 103.
TEST(BridgeActionsTest, PayReadsKeysByTheBridgeConversionRules) {
    struct Case {
        const char* name;
        const char* json;
        bool parses;
        // The expected GetMessageData text without its trailing newline, which the loop appends.
        const char* messageData;  // for game id 7, when it parses
    };
    // Missing keys and a null root become empty texts and 0. Booleans become 1 or the text
    // "true"/"false". Reals are truncated toward zero (2.9 gives 2, -2.9 gives -2). Text is copied
    // byte for byte, with the escaped é stored as its UTF-8 bytes. The value 2147483648 is one
    // more than the largest 32-bit signed int, so it is refused rather than wrapped.
    const Case cases[] = {
        {"every key of its type",
         R"({"action":"pay","action_id":"A","version":1,"is_sub":1,"role_id":"42","role":"Knight",)"
         R"("goods_id":"g-1","extraInfo":"x"})",
         true,
         R"({"extraInfo":"x","game_id":7,"goods_id":"g-1","is_sub":1,"lang":"en","role":"Knight","roleid":"42",)"
         R"("type":2})"},
        {"missing keys read as null", R"({"action":"pay"})", true,
         R"({"extraInfo":"","game_id":7,"goods_id":"","is_sub":0,"lang":"en","role":"","roleid":"","type":2})"},
        {"a null root", "null", true,
         R"({"extraInfo":"","game_id":7,"goods_id":"","is_sub":0,"lang":"en","role":"","roleid":"","type":2})"},
        {"booleans become 1 and \"true\"", R"({"is_sub":true,"role":false})", true,
         R"({"extraInfo":"","game_id":7,"goods_id":"","is_sub":1,"lang":"en","role":"false","roleid":"","type":2})"},
        {"a real int is truncated", R"({"is_sub":2.9})", true,
         R"({"extraInfo":"","game_id":7,"goods_id":"","is_sub":2,"lang":"en","role":"","roleid":"","type":2})"},
        {"a negative real is truncated toward zero", R"({"is_sub":-2.9})", true,
         R"({"extraInfo":"","game_id":7,"goods_id":"","is_sub":-2,"lang":"en","role":"","roleid":"","type":2})"},
        {"texts travel byte for byte", R"({"role":"Ritter \u00e9\"q\""})", true,
         "{\"extraInfo\":\"\",\"game_id\":7,\"goods_id\":\"\",\"is_sub\":0,\"lang\":\"en\",\"role\":\"Ritter "
         "\xc3\xa9\\\"q\\\"\",\"roleid\":\"\",\"type\":2}"},
        {"an int given as text", R"({"is_sub":"1"})", false, ""},
        {"an int beyond 32 bits", R"({"is_sub":2147483648})", false, ""},
        {"an int as an object", R"({"is_sub":{}})", false, ""},
        {"a text given as a number", R"({"role_id":42})", false, ""},
        {"a text given as an array", R"({"extraInfo":["x"]})", false, ""},
        {"the version as text", R"({"version":"1"})", false, ""},
        {"the action id as a number", R"({"action_id":5})", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh strategy for each case keeps one case's values out of the next; reuse of a
        // single object is tested separately below.
        PayStrategy pay;
        ASSERT_EQ(pay.ParseJson(Parse(c.json)), c.parses);
        if (c.parses) {
            pay.SetGameId(7);
            EXPECT_EQ(pay.GetMessageData(), std::string(c.messageData) + "\n");
        }
    }
}

// A second ParseJson resets every key its JSON lacks. Here role, is_sub and goods_id from the
// first parse return to "" and 0, and the action id becomes "B".
TEST(BridgeActionsTest, AParsedActionKeepsNothingOfTheOneBefore) {
    PayStrategy pay;
    ASSERT_TRUE(pay.ParseJson(Parse(R"({"action_id":"A","role":"Knight","is_sub":1,"goods_id":"g"})")));
    ASSERT_TRUE(pay.ParseJson(Parse(R"({"action_id":"B"})")));
    pay.SetGameId(3);
    EXPECT_EQ(pay.GetActionId(), "B");
    EXPECT_EQ(
        pay.GetMessageData(),
        R"({"extraInfo":"","game_id":3,"goods_id":"","is_sub":0,"lang":"en","role":"","roleid":"","type":2})"
        "\n");

    // The first report's server_id is gone after the second parse. game_id is 0 because SetGameId
    // was never called on this object.
    LoginRepoetStrategy report;
    ASSERT_TRUE(report.ParseJson(Parse(R"({"login_status":0,"server_id":"s1"})")));
    ASSERT_TRUE(report.ParseJson(Parse(R"({"login_status":2})")));
    EXPECT_EQ(report.GetMessageData(), "{\"game_id\":0,\"login_status\":2}\n");
}

TEST(BridgeActionsTest, EachActionHandsTheWindowItsJson) {
    struct Case {
        std::unique_ptr<ActionStrategy> strategy;
        std::string name;
        const char* json;
        std::string messageData;
    };
    // Each concrete type's GetMessageData is reached through dynamic_cast. A type not listed here
    // yields "?", which no expected text matches.
    auto messageData = [](ActionStrategy* strategy) -> std::string {
        if (auto* s = dynamic_cast<InitStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<LoginRepoetStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<PayStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<SupportStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<UserInfoStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<CloseGameStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<RestartGameStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<PassiveCloseGameStrategy*>(strategy))
            return s->GetMessageData();
        if (auto* s = dynamic_cast<OpenWindowStrategy*>(strategy))
            return s->GetMessageData();
        return "?";
    };
    std::vector<Case> cases;
    // The game id set after parsing appears as "game_id" in every case except open_window, whose
    // data carries only the url. user_info also passes on its action id, and support gives an
    // empty "language" when none is sent.
    cases.push_back({std::make_unique<InitStrategy>(), "init",
                     R"({"action":"init","action_id":"A","version":1})", "{\"game_id\":9}\n"});
    cases.push_back({std::make_unique<LoginRepoetStrategy>(), "login_report",
                     R"({"action":"login_report","action_id":"A","login_status":4})",
                     "{\"game_id\":9,\"login_status\":4}\n"});
    cases.push_back({std::make_unique<LoginRepoetStrategy>(), "login_report",
                     R"({"action":"login_report","action_id":"A","login_status":0,"server_id":"s-12"})",
                     "{\"game_id\":9,\"login_status\":0,\"server_id\":\"s-12\"}\n"});
    // A server id the window could not read as text is left out; the login is still reported.
    cases.push_back({std::make_unique<LoginRepoetStrategy>(), "login_report",
                     R"({"action":"login_report","action_id":"A","login_status":0,"server_id":12})",
                     "{\"game_id\":9,\"login_status\":0}\n"});
    cases.push_back({std::make_unique<SupportStrategy>(), "support",
                     R"({"action":"support","action_id":"A","role_id":"7","role_name":"Ann"})",
                     "{\"game_id\":9,\"language\":\"\",\"role_id\":\"7\",\"role_name\":\"Ann\"}\n"});
    cases.push_back({std::make_unique<UserInfoStrategy>(), "user_info",
                     R"({"action":"user_info","action_id":"A"})", "{\"action_id\":\"A\",\"game_id\":9}\n"});
    cases.push_back({std::make_unique<CloseGameStrategy>(), "close_game",
                     R"({"action":"close_game","action_id":"A"})", "{\"game_id\":9}\n"});
    cases.push_back({std::make_unique<RestartGameStrategy>(), "restart_game",
                     R"({"action":"restart_game","action_id":"A"})", "{\"game_id\":9}\n"});
    // The passive close comes with "return_action" instead of "action", and its code and msg do
    // not reach the window.
    cases.push_back({std::make_unique<PassiveCloseGameStrategy>(), "passive_close_game",
                     R"({"return_action":"passive_close_game","action_id":"A","code":0,"msg":"bye"})",
                     "{\"game_id\":9}\n"});
    cases.push_back({std::make_unique<OpenWindowStrategy>(), "open_window",
                     R"({"action":"open_window","action_id":"A","url":"https://example.test/a?b=1"})",
                     "{\"url\":\"https://example.test/a?b=1\"}\n"});
    // Every strategy must also report its action name, the action id "A" it parsed, and the game
    // id 9 it was given.
    for (Case& c : cases) {
        SCOPED_TRACE(c.json);
        ASSERT_TRUE(c.strategy->ParseJson(Parse(c.json)));
        c.strategy->SetGameId(9);
        EXPECT_EQ(c.strategy->GetActionName(), c.name);
        EXPECT_EQ(c.strategy->GetActionId(), "A");
        EXPECT_EQ(c.strategy->GetGameId(), 9);
        EXPECT_EQ(messageData(c.strategy.get()), c.messageData);
    }
}

// Every strategy except init replies with only code, msg and return_action, the last being its own
// action name, with keys in alphabetical order, whatever the code.
TEST(BridgeActionsTest, RepliesCarryCodeMessageAndTheActionName) {
    std::vector<std::unique_ptr<ActionStrategy>> strategies;
    strategies.push_back(std::make_unique<LoginRepoetStrategy>());
    strategies.push_back(std::make_unique<PayStrategy>());
    strategies.push_back(std::make_unique<SupportStrategy>());
    strategies.push_back(std::make_unique<UserInfoStrategy>());
    strategies.push_back(std::make_unique<CloseGameStrategy>());
    strategies.push_back(std::make_unique<RestartGameStrategy>());
    strategies.push_back(std::make_unique<PassiveCloseGameStrategy>());
    strategies.push_back(std::make_unique<OpenWindowStrategy>());
    for (const std::unique_ptr<ActionStrategy>& strategy : strategies) {
        SCOPED_TRACE(strategy->GetActionName());
        strategy->SetCode(0);
        strategy->SetMsg("Success");
        EXPECT_EQ(strategy->GenerateJsonString(), "{\"code\":0,\"msg\":\"Success\",\"return_action\":\"" +
                                                      strategy->GetActionName() + "\"}\n");
        strategy->SetCode(1);
        strategy->SetMsg("Illegal user");
        EXPECT_EQ(strategy->GenerateJsonString(),
                  "{\"code\":1,\"msg\":\"Illegal user\",\"return_action\":\"" + strategy->GetActionName() +
                      "\"}\n");
    }

    // On code 0, init adds data.login_param holding the login parameters as one JSON string, so
    // their quotes and newline arrive escaped. On code 1 the data is left out even though the
    // parameters are still set.
    InitStrategy init;
    init.SetLoginParams("{\"token\":\"t\"}\n");
    init.SetCode(0);
    init.SetMsg("Success");
    EXPECT_EQ(init.GenerateJsonString(),
              "{\"code\":0,\"data\":{\"login_param\":\"{\\\"token\\\":\\\"t\\\"}\\n\"},\"msg\":\"Success\","
              "\"return_action\":\"init\"}\n");
    init.SetCode(1);
    init.SetMsg("Illegal user");
    EXPECT_EQ(init.GenerateJsonString(),
              "{\"code\":1,\"msg\":\"Illegal user\",\"return_action\":\"init\"}\n");
}

// A passive close is accepted with a text return_action and an integer code. A code given as text,
// a msg given as a number, or a numeric return_action is refused.
TEST(BridgeActionsTest, PassiveCloseReadsTheReturnActionAndItsOwnKeys) {
    PassiveCloseGameStrategy passive;
    EXPECT_TRUE(
        passive.ParseJson(Parse(R"({"return_action":"passive_close_game","action_id":"A","code":3})")));
    EXPECT_FALSE(passive.ParseJson(Parse(R"({"return_action":"passive_close_game","code":"0"})")));
    EXPECT_FALSE(passive.ParseJson(Parse(R"({"return_action":"passive_close_game","msg":7})")));
    EXPECT_FALSE(passive.ParseJson(Parse(R"({"return_action":9})")));
}

TEST(BridgeActionsTest, OnlyWebAddressesAreOpenedInAWindow) {
    struct Case {
        const char* url;
        bool web;
    };
    const Case cases[] = {
        {"https://example.test/page?a=1", true},
        {"http://127.0.0.1:8080", true},
        {"HTTPS://Example.test", true},
        {"http://", false},
        {"https:///etc/passwd", false},
        {"https:example.test", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.test/file", false},
        {" https://example.test", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Json::Value root(Json::objectValue);
        root["url"] = c.url;
        OpenWindowStrategy openWindow;
        ASSERT_TRUE(openWindow.ParseJson(root));
        EXPECT_EQ(openWindow.GetUrl(), c.url);
        EXPECT_EQ(openWindow.HasWebAddress(), c.web);
    }
}

// Codes 0, 1 and 100 to 106 have texts. Other codes, such as 2, 107 and -1, give an empty text.
TEST(BridgeActionsTest, ResultCodesHaveTheirTexts) {
    const std::pair<int, const char*> cases[] = {
        {0, "Success"},
        {1, "Data is empty"},
        {2, ""},
        {100, "AES decrypt failed"},
        {101, "Server Error"},
        {102, "Invalid ciphertext"},
        {103, "Invalid JSON data type"},
        {104, "Illegal user"},
        {105, "Invalid JSON format"},
        {106, "User cookie error"},
        {107, ""},
        {-1, ""},
    };
    for (const auto& [code, text] : cases) {
        EXPECT_EQ(GetVeskErrorText(code), text) << code;
    }
}

}  // namespace
