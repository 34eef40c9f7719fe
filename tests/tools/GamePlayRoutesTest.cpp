// The service's routes for playing client games, their reports, the user game list update, the point
// task, pre-registration, the purchase site's payment and the exit record, as a process with its shipped
// demo data: what each refuses (login, signature over exactly its keys, fields), and what the demo data
// makes of a play request.

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/PlatformServiceProcess.h"

namespace {

using Fields = std::map<std::string, std::string>;

// These must be the uids of the two accounts that SetUp logs in; the tests pair each cookie with
// its uid.
constexpr char kDemoUid[] = "100001";
constexpr char kTesterUid[] = "100002";

class GamePlayRoutesTest : public ::testing::Test {
protected:
    // The cookies of both accounts are fresh in each test, so the "another user's login" cases
    // have a second valid login to send.
    void SetUp() override {
        ASSERT_TRUE(m_Service.Started());
        m_Demo = LogIn("demo@vesk.test", "demo-pass-1");
        m_Tester = LogIn("lin.tester", "tester-pass-2");
    }

    // The Cookie header of a fresh login of that account.
    std::string LogIn(const std::string& loginId, const std::string& password) {
        // Each member of data.cookies becomes "name=value;", so {"a":"1","b":"2"} gives
        // "a=1;b=2;". A failed login leaves the string empty, and Post then sends no Cookie
        // header.
        httplib::Client http = m_Service.MakeClient();
        const auto reply = http.Post("/user/?ac=login&micro=1",
                                     httplib::Params{{"login_id", loginId}, {"login_pwd", password}});
        Json::Value parsed;
        EXPECT_TRUE(reply && PlatformServiceProcess::ParseJson(reply->body, parsed));
        std::string cookie;
        for (const std::string& name : parsed["data"]["cookies"].getMemberNames()) {
            cookie += name + "=" + parsed["data"]["cookies"][name].asString() + ";";
        }
        return cookie;
    }

    // POSTs `fields` (with "sign" over `signed` when given) to `target` with `cookie`; the reply's JSON.
    Json::Value Post(const std::string& target, Fields fields, const std::string& cookie,
                     const std::vector<std::string>& signedKeys = {}) {
        // Only the listed keys are signed, and a listed key that the fields lack is signed as an
        // empty string. This is how the "ct and ac signed too" case yields a signature over keys
        // the body never carries.
        if (!signedKeys.empty()) {
            Fields signature;
            for (const std::string& key : signedKeys) {
                signature[key] = fields.count(key) != 0 ? fields[key] : std::string();
            }
            // "sign" is added after the signature is computed, so it never covers itself; fields
            // is a copy, so the caller's map is untouched.
            fields["sign"] = vesk_test::ComputeServiceSign(signature, m_Service.SigningKey());
        }
        httplib::Client http = m_Service.MakeClient();
        httplib::Headers headers;
        // An empty cookie means no Cookie header at all, which is the "no login" case.
        if (!cookie.empty()) {
            headers.emplace("Cookie", cookie);
        }
        // The ordered map becomes the form body, so the keys are sent sorted.
        const auto reply = http.Post(target, headers, httplib::Params(fields.begin(), fields.end()));
        Json::Value parsed;
        EXPECT_TRUE(reply && PlatformServiceProcess::ParseJson(reply->body, parsed)) << target;
        return parsed;
    }

    // The raw Result is returned so that tests can check statuses and HTML bodies that are not
    // JSON.
    httplib::Result Get(const std::string& target) { return m_Service.MakeClient().Get(target); }

    using PlatformServiceProcess = vesk_test::PlatformServiceProcess;
    PlatformServiceProcess m_Service;
    std::string m_Demo;
    std::string m_Tester;
};

const std::vector<std::string> kPlayKeys = {"clientId", "gameId", "userId"};

Fields Play(const std::string& gameId, const std::string& userId = kDemoUid) {
    return {{"clientId", "c1"}, {"gameId", gameId}, {"userId", userId}};
}

TEST_F(GamePlayRoutesTest, PlayingNeedsTheUsersOwnLoginAndASignatureOverItsThreeKeys) {
    const std::string play = "/?ct=exeGame&ac=play";
    const struct {
        const char* name;
        Fields fields;
        std::string cookie;
        std::vector<std::string> signedKeys;
        int code;
    } cases[] = {
        {"the demo user", Play("1004"), m_Demo, kPlayKeys, 0},
        // The address's ct and ac are not signed.
        {"ct and ac signed too", Play("1004"), m_Demo, {"ac", "clientId", "ct", "gameId", "userId"}, 401},
        {"no signature", Play("1004"), m_Demo, {}, 401},
        {"no login", Play("1004"), "", kPlayKeys, 401},
        {"another user's login", Play("1004"), m_Tester, kPlayKeys, 401},
        {"an unknown game", Play("9999"), m_Demo, kPlayKeys, 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value reply = Post(play, c.fields, c.cookie, c.signedKeys);
        EXPECT_EQ(reply["code"].asInt(), c.code) << reply;
        EXPECT_EQ(reply["state"].asBool(), c.code == 0) << reply;
    }
}

TEST_F(GamePlayRoutesTest, TheDemoDataTakesAGameDownBlocksAUserAndOffersANewerVersion) {
    // Only the reply's data member is returned; every call is signed properly, so the values come
    // from the shipped demo data alone.
    const auto data = [this](const std::string& gameId, const std::string& cookie, const std::string& uid) {
        return Post("/?ct=exeGame&ac=play", Play(gameId, uid), cookie, kPlayKeys)["data"];
    };
    const Json::Value sample = data("1004", m_Demo, kDemoUid);
    EXPECT_EQ(sample["gameStatus"].asInt(), 2);
    EXPECT_EQ(sample["userStatus"].asInt(), 0);
    EXPECT_EQ(sample["versionCode"].asInt(), 100);
    ASSERT_TRUE(sample["loginParam"].isObject()) << sample;
    EXPECT_EQ(sample["loginParam"]["uid"].asString(), kDemoUid);
    EXPECT_EQ(sample["loginParam"]["game_id"].asString(), "1004");
    EXPECT_EQ(sample["url"].asString(), m_Service.BaseUrl() + "/packages/sample-game/parts.json");

    // The same game for the tester account must give a different userStatus from the demo
    // account's 0.
    EXPECT_EQ(data("1004", m_Tester, kTesterUid)["userStatus"].asInt(), 1);
    EXPECT_EQ(data("1003", m_Demo, kDemoUid)["gameStatus"].asInt(), 3);
    EXPECT_EQ(data("1001", m_Demo, kDemoUid)["versionCode"].asInt(), 143);
}

TEST_F(GamePlayRoutesTest, ReportsRefuseWhatTheClientNeverSends) {
    // All seven fields are signed. The refused variants below are re-signed by Post after the
    // change, so their 400s come from the field checks and not from the signature.
    Fields event = {{"action", "game_open"}, {"clientId", "c1"},      {"client_version", "1.0"},
                    {"gameId", "1004"},      {"game_version", "100"}, {"operatetime", "1700000000"},
                    {"uid", kDemoUid}};
    const std::vector<std::string> eventKeys = {
        "action", "clientId", "client_version", "gameId", "game_version", "operatetime", "uid"};
    const std::string report = "/?ct=exeGame&ac=gameReport";
    EXPECT_TRUE(Post(report, event, m_Demo, eventKeys)["state"].asBool());
    Fields unknown = event;
    unknown["action"] = "game_delete";
    EXPECT_EQ(Post(report, unknown, m_Demo, eventKeys)["code"].asInt(), 400);
    Fields late = event;
    late["operatetime"] = "yesterday";
    EXPECT_EQ(Post(report, late, m_Demo, eventKeys)["code"].asInt(), 400);
    // A valid signature and event with the tester's cookie for the demo uid must still give 401.
    EXPECT_EQ(Post(report, event, m_Tester, eventKeys)["code"].asInt(), 401);

    const Fields login = {{"clientId", "c1"}, {"gameId", "1004"}, {"serverId", "1"}, {"userId", kDemoUid}};
    const std::vector<std::string> loginKeys = {"clientId", "gameId", "serverId", "userId"};
    EXPECT_TRUE(Post("/?ct=exeGame&ac=loginReport", login, m_Demo, loginKeys)["state"].asBool());
    // Signing two of the four sent keys must be refused like a wrong signature.
    EXPECT_EQ(Post("/?ct=exeGame&ac=loginReport", login, m_Demo, {"clientId", "gameId"})["code"].asInt(),
              401);
}

TEST_F(GamePlayRoutesTest, TheUserGameListUpdateChangesOnlyThatUsersList) {
    const std::vector<std::string> keys = {"userId", "gameId", "operation", "clientId"};
    const auto update = [&](const std::string& cookie, const std::string& uid, const std::string& gameId,
                            const std::string& operation) {
        return Post("/?ct=exeGame&ac=updateUserGameList",
                    {{"userId", uid}, {"gameId", gameId}, {"operation", operation}, {"clientId", "c1"}},
                    cookie, keys);
    };
    const auto listed = [&](const std::string& cookie, const std::string& uid) {
        Fields fields = {{"userId", uid}, {"clientId", "c1"}, {"ct", "exeGame"}, {"ac", "userGameList"}};
        fields["sign"] = vesk_test::ComputeServiceSign(fields, m_Service.SigningKey());
        httplib::Client http = m_Service.MakeClient();
        // The params are appended to "/" as the query string.
        const auto reply = http.Get("/", httplib::Params(fields.begin(), fields.end()), {{"Cookie", cookie}});
        Json::Value parsed;
        std::vector<std::string> ids;
        // A failed or non-JSON reply gives an empty list, which fails every equality check below.
        if (reply && PlatformServiceProcess::ParseJson(reply->body, parsed)) {
            for (const Json::Value& game : parsed["data"]["gameInfoList"]) {
                ids.push_back(game["gameId"].asString());
            }
        }
        return ids;
    };
    const std::vector<std::string> all = {"1001", "1002", "1003", "1004"};
    // Operation "0" removes 1002 from the demo user's list only; the tester's list keeps all four.
    EXPECT_TRUE(update(m_Demo, kDemoUid, "1002", "0")["state"].asBool());
    EXPECT_EQ(listed(m_Demo, kDemoUid), (std::vector<std::string>{"1001", "1003", "1004"}));
    EXPECT_EQ(listed(m_Tester, kTesterUid), all);
    // Removing twice, adding twice: the same list.
    EXPECT_TRUE(update(m_Demo, kDemoUid, "1002", "0")["state"].asBool());
    EXPECT_TRUE(update(m_Demo, kDemoUid, "1002", "1")["state"].asBool());
    EXPECT_TRUE(update(m_Demo, kDemoUid, "1002", "1")["state"].asBool());
    EXPECT_EQ(listed(m_Demo, kDemoUid), all);

    EXPECT_EQ(update(m_Demo, kDemoUid, "1002", "2")["code"].asInt(), 400);
    EXPECT_EQ(update(m_Demo, kDemoUid, "9999", "0")["code"].asInt(), 400);
    EXPECT_EQ(update(m_Tester, kDemoUid, "1002", "0")["code"].asInt(), 401);
    EXPECT_EQ(listed(m_Demo, kDemoUid), all);
}

TEST_F(GamePlayRoutesTest, PreRegistrationIsSignedWithTheAddresssKeysAndOnlyForUnreleasedGames) {
    const auto preRegister = [&](const std::string& gameId, const std::string& cookie,
                                 const std::vector<std::string>& keys) {
        Fields fields = {{"gameid", gameId}};
        // The signature starts with all three keys, then drops those not named in keys, so the
        // keys argument picks which of gameid, ct and ac are signed.
        Fields signature = {{"gameid", gameId}, {"ct", "activity"}, {"ac", "pre_register"}};
        for (auto it = signature.begin(); it != signature.end();) {
            // erase returns the next entry, so the iterator advances by only one of the two
            // branches.
            it = std::find(keys.begin(), keys.end(), it->first) == keys.end() ? signature.erase(it) : ++it;
        }
        fields["sign"] = vesk_test::ComputeServiceSign(signature, m_Service.SigningKey());
        httplib::Client http = m_Service.MakeClient();
        std::string target = "/activity/?ct=activity&ac=pre_register";
        // Values are appended without percent-encoding.
        for (const auto& [key, value] : fields) {
            target += "&" + key + "=" + value;
        }
        const auto reply = http.Get(target, {{"Cookie", cookie}});
        Json::Value parsed;
        EXPECT_TRUE(reply && PlatformServiceProcess::ParseJson(reply->body, parsed));
        return parsed;
    };
    const std::vector<std::string> keys = {"ac", "ct", "gameid"};
    const Json::Value registered = preRegister("1002", m_Demo, keys);
    EXPECT_TRUE(registered["state"].asBool()) << registered;
    EXPECT_EQ(registered["point"].asInt(), 10);
    // Leaving ct and ac out of the signature must be refused.
    EXPECT_EQ(preRegister("1002", m_Demo, {"gameid"})["code"].asInt(), 401);
    EXPECT_EQ(preRegister("1002", "", keys)["code"].asInt(), 401);
    // A released game takes none.
    EXPECT_FALSE(preRegister("1004", m_Demo, keys)["state"].asBool());
}

TEST_F(GamePlayRoutesTest, APaymentTokenOpensItsPageAndTheLogNeverShowsIt) {
    Fields payment = {{"game_id", "1004"}, {"goods_id", "gem-pack"}, {"role", "Hero <1>"}, {"roleid", "r1"},
                      {"is_sub", "0"},     {"extraInfo", ""},        {"lang", "en"}};
    const std::string payData = "/pay/?ac=setClientPayData&is_micro=1";
    // With no cookie the request must be refused before its fields are checked.
    EXPECT_EQ(Post(payData, payment, "")["code"].asInt(), 401);
    Fields noGoods = payment;
    noGoods.erase("goods_id");
    EXPECT_EQ(Post(payData, noGoods, m_Demo)["code"].asInt(), 400);
    const std::string token = Post(payData, payment, m_Demo)["data"]["token"].asString();
    // A 32-character token is expected for every issued payment.
    ASSERT_EQ(token.size(), 32u);

    const auto page = Get("/pay/?ac=payment&is_micro=1&token=" + token);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>Payment - Tolvane</title>"), std::string::npos);
    EXPECT_NE(page->body.find("Sample Game"), std::string::npos);
    // The role "Hero <1>" must appear HTML-escaped on the page.
    EXPECT_NE(page->body.find("Hero &lt;1&gt;"), std::string::npos);
    const auto unknown = Get("/pay/?ac=payment&is_micro=1&token=not-issued");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(Get("/pay/?ac=refund&is_micro=1")->status, 404);

    // The page request carried the token in its query string, so every logged /pay/ target must
    // have it masked.
    const Json::Value logged = m_Service.RequestsOf("/pay/");
    for (const Json::Value& request : logged) {
        EXPECT_EQ(request["target"].asString().find(token), std::string::npos) << request["target"];
    }
}

// The payment page's "Pay" completes the demo payment of its token, once: the page of a paid token shows it
// paid and offers no "Pay" again.
TEST_F(GamePlayRoutesTest, PayCompletesTheDemoPaymentOfItsTokenOnce) {
    const Fields payment = {{"game_id", "1004"}, {"goods_id", "gold_100"}, {"role", "Knight"},
                            {"roleid", "1001"},  {"is_sub", "0"},          {"extraInfo", "sample"},
                            {"lang", "en"}};
    // The pay request takes no cookie, so the token alone selects the payment.
    const std::string token =
        Post("/pay/?ac=setClientPayData&is_micro=1", payment, m_Demo)["data"]["token"].asString();
    ASSERT_EQ(token.size(), 32u);
    const std::string pageAddress = "/pay/?ac=payment&is_micro=1&token=" + token;
    const auto before = Get(pageAddress);
    ASSERT_TRUE(before);
    // What the page's "Pay" sends: the token of its own address, to the purchase site's pay request.
    EXPECT_NE(before->body.find("<button type=\"button\" id=\"pay\">Pay</button>"), std::string::npos)
        << before->body;
    EXPECT_NE(before->body.find("fetch(\"?ac=pay&is_micro=1\""), std::string::npos) << before->body;

    // The cases run in order: the fourth reuses the token that the third has just paid.
    const std::string pay = "/pay/?ac=pay&is_micro=1";
    const struct {
        const char* name;
        Fields fields;
        bool state;
        int code;
    } cases[] = {
        {"no token", {}, false, 400},
        {"a token the site did not issue", {{"token", "not-issued"}}, false, 404},
        {"the payment's token", {{"token", token}}, true, 0},
        {"the same token again", {{"token", token}}, false, 409},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json::Value reply = Post(pay, c.fields, "");
        EXPECT_EQ(reply["state"].asBool(), c.state) << reply;
        EXPECT_EQ(reply["code"].asInt(), c.code) << reply;
    }
    // A fifth use of the paid token must explain its refusal as "already paid".
    const Json::Value paid = Post(pay, {{"token", token}}, "");
    EXPECT_EQ(paid["msg"].asString(), "already paid") << paid;

    const auto after = Get(pageAddress);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);
    EXPECT_NE(after->body.find("<p id=\"status\">Paid: gold_100 for Knight</p>"), std::string::npos)
        << after->body;
    // The paid page must have no element with the Pay button's id.
    EXPECT_EQ(after->body.find("id=\"pay\""), std::string::npos) << after->body;
    // Tokens sent in form bodies must also be absent from the logged bodies.
    for (const Json::Value& request : m_Service.RequestsOf("/pay/")) {
        EXPECT_EQ(request["body"].asString().find(token), std::string::npos) << request["body"];
    }
}

TEST_F(GamePlayRoutesTest, TheLogSiteTakesTheExitRecordAndTheSiteAClientGamesPage) {
    const std::string exit =
        "describe=Exit&logintime=1700000000&operatenum=6&operateresult=true&"
        "operatetime=1700000001&operatetype=11&uid=100001&userid=demo&version=1.0";
    const auto state = [this](const std::string& query) {
        const auto reply = Get("/log-site/clientLog?" + query);
        Json::Value parsed;
        // False for no reply, a body that is not JSON, or a state of false.
        return reply && PlatformServiceProcess::ParseJson(reply->body, parsed) && parsed["state"].asBool();
    };
    EXPECT_TRUE(state(exit));
    std::string wrong = exit;
    // 12 is the length of "operatenum=6", so only that field changes.
    wrong.replace(wrong.find("operatenum=6"), 12, "operatenum=1");
    EXPECT_FALSE(state(wrong));

    const auto game = Get("/exe/?ac=game&game=1004");
    ASSERT_TRUE(game);
    EXPECT_EQ(game->status, 200);
    EXPECT_NE(game->body.find("<title>Sample Game - Tolvane</title>"), std::string::npos);
    EXPECT_EQ(Get("/exe/?ac=game&game=9999")->status, 404);
    // The index page must list the client games under that heading.
    EXPECT_NE(Get("/exe/")->body.find("Client games"), std::string::npos);
}

}  // namespace
