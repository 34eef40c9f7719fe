// Stored login data: reading a stored record, refreshing it from a user-information reply, and the
// stored-data login against the platform service (what it sends, what the window receives, and when
// nothing is sent at all).

#include <gtest/gtest.h>

#include <fstream>

#include "login/LocalDataLogin.h"
#include "platform/winapi/CodePage.h"
#include "tests/login/LoginTestSupport.h"
#include "tests/usersmanager/LogCapture.h"
#include "utilitylib/JsonRead.h"

namespace {

using login_test::Heard;
using login_test::MessageNumbers;
using login_test::Tracked;

// The record of the Part's first edge case: its cookie holds only vesk_uid 7.
const std::wstring kRecord =
    LR"({"auth":"auth-ann-7","cookies":"{\"vesk_uid\":\"7\"}\n","loginId":"ann","loginUrl":"","name":"Old",)"
    LR"("nid":"","password":"","uid":"7","userImg":"old.png"})"
    L"\n";

Json::Value Reply(const char* text) {
    return *jsonread::Parse(text);
}

TEST(ParseLocalLoginDataTest, ReadsTheNineTexts) {
    _RESULTDATA record;
    record.gameUrls = {L"https://g/1"};
    parseLocalLoginData(record,
                        LR"({"uid":"7","nid":"n","loginId":"ann","name":"测试","userImg":"u",)"
                        LR"("auth":"a","cookies":"{}","password":true,"loginUrl":null})");
    EXPECT_EQ(record.uid, L"7");
    EXPECT_EQ(record.name, L"测试");
    EXPECT_EQ(record.cookies, L"{}");
    EXPECT_EQ(record.password, L"true");
    EXPECT_EQ(record.loginUrl, L"");
    EXPECT_EQ(record.gameUrls.size(), 1u);

    // Not an object: every member reads as empty.
    for (const wchar_t* text : {L"not json", L"[1,2]", L"\"text\"", L"5"}) {
        _RESULTDATA empty;
        empty.uid = L"before";
        parseLocalLoginData(empty, text);
        EXPECT_EQ(empty.uid, L"");
    }
}

TEST(ParseLocalLoginDataTest, ANumberStopsTheReadingWithAWarning) {
    testsupport::LogCapture log;
    _RESULTDATA record;
    record.uid = L"kept";
    record.name = L"kept";
    parseLocalLoginData(record, LR"({"uid":5,"name":"new"})");
    EXPECT_EQ(record.uid, L"kept");
    EXPECT_EQ(record.name, L"kept");
    EXPECT_EQ(log.Count(spdlog::level::warn, "Login with local data exception"), 1);

    // Fields read before the number keep their new values.
    parseLocalLoginData(record, LR"({"uid":"9","nid":"n","loginId":{"a":1},"name":"new"})");
    EXPECT_EQ(record.uid, L"9");
    EXPECT_EQ(record.nid, L"n");
    EXPECT_EQ(record.name, L"kept");
}

TEST(UpdateLoginDataTest, RefreshesNameAndPictures) {
    const std::wstring refreshed = CUserLocalDataLoginThread::UpdateLoginData(
        Reply(R"({"state":true,"data":{"name":"Ann","userimg":"u.png","client_userimg":"c.png"}})"), kRecord);
    EXPECT_EQ(refreshed,
              LR"({"auth":"auth-ann-7","cookies":"{\"vesk_name\":\"Ann\",\"vesk_uid\":\"7\",)"
              LR"(\"vesk_user_img\":\"c.png\"}\n","loginId":"ann","loginUrl":"","name":"Ann","nid":"",)"
              LR"("password":"","uid":"7","userImg":"u.png"})"
              L"\n");

    // An empty name keeps the old one; the pictures are always overwritten.
    const std::wstring unnamed = CUserLocalDataLoginThread::UpdateLoginData(
        Reply(R"({"state":true,"data":{"name":"","userimg":"u2.png","client_userimg":"c2.png"}})"), kRecord);
    _RESULTDATA record;
    parseLocalLoginData(record, unnamed);
    EXPECT_EQ(record.name, L"Old");
    EXPECT_EQ(record.userImg, L"u2.png");
    EXPECT_EQ(record.cookies, L"{\"vesk_uid\":\"7\",\"vesk_user_img\":\"c2.png\"}\n");
}

TEST(UpdateLoginDataTest, KeepsTheRecordWhenItCannotBeRefreshed) {
    const char* const replies[] = {
        R"({"state":true,"data":"text"})",
        R"({"state":true})",
        R"({"state":true,"data":{"name":5}})",
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        EXPECT_EQ(CUserLocalDataLoginThread::UpdateLoginData(Reply(reply), kRecord), kRecord);
    }
    EXPECT_EQ(CUserLocalDataLoginThread::UpdateLoginData(Reply(R"({"data":{"name":"A"}})"), L"[1]"), L"[1]");
}

// The service knows the user of the record: uid 7, named Ann, with its two pictures.
constexpr char kServiceDataPath[] = "/tmp/vesk-local-login-data.json";

std::string ServiceData() {
    const std::string path = kServiceDataPath;
    std::ofstream(path) << R"({"accounts":[{"login_id":"ann","password":"ann-pass","uid":"7","nid":"n7",)"
                           R"("name":"Ann","user_img":"u.png","client_user_img":"c.png","auth":"auth-ann-7",)"
                           R"("cookies":{}}],"games":[]})";
    return path;
}

vesk_test::PlatformServiceProcess::Options WithServiceData() {
    vesk_test::PlatformServiceProcess::Options options;
    options.dataFile = ServiceData();
    return options;
}

class LocalDataLoginTest : public login_test::ServiceFixture {
protected:
    LocalDataLoginTest() : login_test::ServiceFixture(WithServiceData()) {}

    std::vector<Heard> LoginWith(const std::wstring& record) {
        const std::wstring root = winapi::Utf8ToWide(m_Service.BaseUrl());
        auto* request = new Tracked<CUserLocalDataLoginThread>(m_Requests, &m_Root, m_Window.Handle(),
                                                               record.c_str(), root.c_str());
        EXPECT_TRUE(request->Start(true));
        EXPECT_TRUE(m_Requests.AwaitNone());
        EXPECT_TRUE(m_Window.Flush());
        std::vector<Heard> heard = m_Window.Messages();
        m_Window.Clear();
        return heard;
    }

    void TearDown() override {
        login_test::ServiceFixture::TearDown();
        std::error_code ignored;
        std::filesystem::remove(kServiceDataPath, ignored);
        EXPECT_EQ(login_test::SecretsInLogs({"auth-ann-7", "vesk_uid=7"}), std::vector<std::string>());
    }
};

TEST_F(LocalDataLoginTest, RefreshesTheStoredRecordThroughTheService) {
    testsupport::LogCapture log;
    const std::vector<Heard> heard = LoginWith(kRecord);
    // The reply is the user's record: the log has its size and state, none of its data.
    EXPECT_EQ(log.Count(spdlog::level::debug, "Request for local data login, resp: "), 1);
    EXPECT_EQ(log.Count(spdlog::level::debug, " bytes, state true"), 1);
    for (const char* data : {"\"data\"", "c.png", "\"country\"", "pay_amount"}) {
        EXPECT_EQ(log.Count(spdlog::level::debug, data), 0) << data;
    }
    ASSERT_EQ(MessageNumbers(heard), std::vector<UINT>{WM_LOCAL_DATA_LOGIN_READY});
    EXPECT_EQ(heard[0].text,
              LR"({"auth":"auth-ann-7","cookies":"{\"vesk_name\":\"Ann\",\"vesk_uid\":\"7\",)"
              LR"(\"vesk_user_img\":\"c.png\"}\n","loginId":"ann","loginUrl":"","name":"Ann","nid":"",)"
              LR"("password":"","uid":"7","userImg":"u.png"})"
              L"\n");
    const Json::Value requests = m_Service.RequestsOf("user.getInfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"], "GET");
    EXPECT_EQ(requests[0]["query"], "ac=getInfo&auth=***&ct=user");
    // The service answers only for the cookie of uid 7: "vesk_uid=7;" arrived, shown without its value.
    EXPECT_EQ(requests[0]["headers"]["cookie"], "vesk_uid=***;");
}

// The cookie's values go as their UTF-8 bytes whatever the code page, and a cookie whose name is no token
// stays at home while the others go.
TEST_F(LocalDataLoginTest, TheCookieHeaderIsUtf8AndHoldsOnlyNamesThatAreTokens) {
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    const std::vector<Heard> heard = LoginWith(
        LR"({"auth":"auth-ann-7","cookies":"{\"vesk_uid\":\"7\",\"vesk_name\":\"测试玩家\",\"a;vesk_uid\":\"8\"}"})");
    ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8));
    EXPECT_EQ(MessageNumbers(heard), std::vector<UINT>{WM_LOCAL_DATA_LOGIN_READY});
    const Json::Value requests = m_Service.RequestsOf("user.getInfo");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["cookie"], "vesk_name=测试玩家;vesk_uid=***;");
}

TEST_F(LocalDataLoginTest, SendsNothingWithoutAUsableRecordOrReply) {
    // A false state: the request goes out, nothing comes back.
    const std::wstring stranger = LR"({"auth":"unknown-auth","cookies":"{\"vesk_uid\":\"7\"}"})";
    EXPECT_EQ(MessageNumbers(LoginWith(stranger)), std::vector<UINT>{});
    EXPECT_EQ(m_Service.RequestsOf("user.getInfo").size(), 1u);

    // A reply of no bytes.
    vesk_test::ServiceMisbehaviour empty;
    empty.route = "user.getInfo";
    empty.body = "";
    ASSERT_TRUE(m_Service.SetMisbehaviour(empty));
    EXPECT_EQ(MessageNumbers(LoginWith(kRecord)), std::vector<UINT>{});
    EXPECT_EQ(m_Service.RequestsOf("user.getInfo").size(), 2u);
    ASSERT_TRUE(m_Service.ClearMisbehaviour("user.getInfo"));

    // Records that make no request at all.
    const std::wstring noRequest[] = {
        L"",
        L"not json",
        LR"({"auth":"","cookies":"{\"vesk_uid\":\"7\"}"})",
        LR"({"auth":"auth-ann-7","cookies":""})",
        LR"({"auth":"auth-ann-7","cookies":"not json"})",
        LR"({"auth":"auth-ann-7","cookies":"[1]"})",
        LR"({"auth":"auth-ann-7","cookies":"{\"vesk_uid\":7}"})",
        LR"({"auth":"auth-ann-7","cookies":"{\"vesk_uid\":\"7\r\nX-Evil: 1\"}"})",
        LR"({"auth":"auth-ann-7","cookies":"{\"vesk_uid\\n\":\"7\"}"})",
        LR"({"uid":5,"auth":"auth-ann-7","cookies":"{\"vesk_uid\":\"7\"}"})",
    };
    for (const std::wstring& record : noRequest) {
        SCOPED_TRACE(winapi::WideToUtf8(record));
        EXPECT_EQ(MessageNumbers(LoginWith(record)), std::vector<UINT>{});
    }
    EXPECT_EQ(m_Service.RequestsOf("user.getInfo").size(), 2u);
}

}  // namespace
