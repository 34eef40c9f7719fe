// The user requests against the platform service: the user information and its model, the head picture, the
// level, the unread messages and the privilege icons. Each is checked for what it sends (auth, cookie, no
// signature) and for what it makes of the replies that matter, misbehaving ones included.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "client/requests/RequestMessages.h"
#include "client/requests/UserRequestThreads.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/requests/RequestTestSupport.h"
#include "tests/support/RecordingWindow.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/ResponseParams.h"

namespace {

using requests_test::kDemo;
using requests_test::kTester;

// ---------------------------------------------------------------------------------------------------------
// The reply readers

struct UserInfoCase {
    const char* name;
    const char* reply;
    bool read;
    int state;
    std::wstring uid;
    std::wstring userName;
    std::wstring clientImg;
    int status;
    std::wstring msg;
    int code;
};

// gtest finds this overload by argument-dependent lookup and uses it to print a case in failure
// messages, so a failing case shows its name instead of a dump of the struct's bytes.
void PrintTo(const UserInfoCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture holds nothing: each instance takes one UserInfoCase and checks every field the model
// reads against it.
class UserInfoModelTest : public testing::TestWithParam<UserInfoCase> {};

TEST_P(UserInfoModelTest, ReadsTheReply) {
    // The model's name starts as "before". A case whose reply sets no name expects "before" back,
    // and so does every case whose parse fails, which shows that a failed parse writes nothing.
    const UserInfoCase& c = GetParam();
    UserInfoModel model;
    model.name = L"before";
    EXPECT_EQ(model.ParseJson(c.reply), c.read);
    EXPECT_EQ(model.state, c.state);
    EXPECT_EQ(model.uid, c.uid);
    EXPECT_EQ(model.name, c.userName);
    EXPECT_EQ(model.client_userimg, c.clientImg);
    EXPECT_EQ(model.status, c.status);
    EXPECT_EQ(model.msg, c.msg);
    EXPECT_EQ(model.code, c.code);
}

// The last argument names each instance after its case, as in
// Replies/UserInfoModelTest.ReadsTheReply/whole. "state" is read into an int: true gives 1, while
// false and null give 0. An empty reply counts as read and changes nothing. A boolean name becomes
// the text "true". A number where text is expected fails the whole reply, so "7" for uid is not
// kept either.
INSTANTIATE_TEST_SUITE_P(
    Replies, UserInfoModelTest,
    testing::Values(
        UserInfoCase{
            "whole",
            R"({"state":true,"data":{"uid":"7","name":"A","client_userimg":"u","status":2,"msg":"ok"},)"
            R"("code":0})",
            true, 1, L"7", L"A", L"u", 2, L"ok", 0},
        UserInfoCase{"utf8_name", R"({"state":true,"data":{"name":"测试玩家"}})", true, 1, L"", L"测试玩家",
                     L"", 0, L"", 0},
        // "msg" of the reply object is not the model's: that one comes from "data".
        UserInfoCase{"msg_outside_data", R"({"state":false,"msg":"no","code":401})", true, 0, L"", L"before",
                     L"", 0, L"", 401},
        UserInfoCase{"truth_as_text", R"({"state":true,"data":{"name":true}})", true, 1, L"", L"true", L"", 0,
                     L"", 0},
        UserInfoCase{"null_members_skipped", R"({"state":null,"data":{"name":null,"uid":"9"},"code":null})",
                     true, 0, L"9", L"before", L"", 0, L"", 0},
        // A failure of the analysis changes nothing.
        UserInfoCase{"number_for_text", R"({"state":true,"data":{"uid":7,"name":"A"}})", false, 0, L"",
                     L"before", L"", 0, L"", 0},
        UserInfoCase{"data_not_object", R"({"state":true,"data":"x"})", false, 0, L"", L"before", L"", 0, L"",
                     0},
        UserInfoCase{"not_json", "<html>", false, 0, L"", L"before", L"", 0, L"", 0},
        UserInfoCase{"array_root", "[1]", false, 0, L"", L"before", L"", 0, L"", 0},
        UserInfoCase{"empty", "", true, 0, L"", L"before", L"", 0, L"", 0}),
    [](const testing::TestParamInfo<UserInfoCase>& info) { return std::string(info.param.name); });

// The name bytes are no valid UTF-8. The parse still succeeds, and the uid after the name is still
// read, so only that one field stays empty. The model starts with its default name here, so the
// test shows only that nothing entered the field.
TEST(UserInfoModelTest, ANameThatIsNoUtf8LeavesItsFieldEmptyAndTheRestIsRead) {
    UserInfoModel model;
    ASSERT_TRUE(model.ParseJson("{\"state\":true,\"data\":{\"name\":\"\xff\xfe\",\"uid\":\"5\"}}"));
    EXPECT_EQ(model.name, L"");
    EXPECT_EQ(model.uid, L"5");
}

// Unlike UserInfoCase, "state" is a bool here, and "number" is the unread count.
struct UnreadCase {
    const char* name;
    const char* reply;
    bool read;
    bool state;
    int number;
    std::wstring msg;
    int code;
};

void PrintTo(const UnreadCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadMessageReplyTest : public testing::TestWithParam<UnreadCase> {};

TEST_P(UnreadMessageReplyTest, ReadsTheReply) {
    const UnreadCase& c = GetParam();
    // A fresh reply is used, so its defaults are what the failing cases expect back.
    UnreadMessageReply reply;
    EXPECT_EQ(reply.ParseJson(c.reply), c.read);
    EXPECT_EQ(reply.state, c.state);
    EXPECT_EQ(reply.number, c.number);
    EXPECT_EQ(reply.msg, c.msg);
    EXPECT_EQ(reply.code, c.code);
}

// In "bad_msg" the reply still counts as read, but reading stops at the message, so a later "code"
// of 9 is not taken. In "text_number" the count arrives as text: the parse fails and even the
// "state" true before it is left false.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnreadMessageReplyTest,
    testing::Values(UnreadCase{"whole", R"({"state":true,"number":5,"msg":"ok","code":3})", true, true, 5,
                               L"ok", 3},
                    UnreadCase{"refused", R"({"state":false,"number":5})", true, false, 5, L"", 0},
                    // A message that is no UTF-8 ends the reading: "code" stays.
                    UnreadCase{"bad_msg", "{\"state\":true,\"number\":1,\"msg\":\"\xff\",\"code\":9}", true,
                               true, 1, L"", 0},
                    UnreadCase{"text_number", R"({"state":true,"number":"5"})", false, false, 0, L"", 0},
                    UnreadCase{"not_json", "oops", false, false, 0, L"", 0}),
    [](const testing::TestParamInfo<UnreadCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------------------
// The requests against the service

class UserRequestsTest : public requests_test::ServiceFixture {
protected:
    // Each test gets its own service, started with the service's own demo data.
    void SetUp() override { StartService(); }

    // Logs `account` in at the service and gives the login facade its uid, auth, cookie and picture.
    void LogInWithAuth(const requests_test::DemoAccount& account) {
        // Unlike the fixture's LogIn, the login facade's result is filled by GetUserSuccessData,
        // so it carries the auth the request threads are given. Only the cookies are replaced, by
        // the compact JSON of the reply's data.cookies.
        httplib::Client http = m_Service->MakeClient();
        const auto reply =
            http.Post("/user/?ac=login&micro=1",
                      httplib::Params{{"login_id", account.loginId}, {"login_pwd", account.password}});
        ASSERT_TRUE(reply && reply->status == 200);
        CResponseParams parsed(reply->body.c_str());
        ASSERT_TRUE(parsed.state) << reply->body;
        _RESULTDATA result;
        ASSERT_TRUE(parsed.GetUserSuccessData(&result));
        result.cookies =
            CCharacterConversion::GetUnicodeFromeUtf8(Json::FastWriter().write(parsed.data["cookies"]));
        m_Login.SetLoginSuccessResult(true, &result);
    }

    // An ASSERT in this helper returns only from the helper: a start that fails is reported, but
    // the calling test goes on.
    static void Run(CHttpThreadBase* request) { ASSERT_TRUE(request->Start(false)); }

    // The one logged request of `route`.
    Json::Value OnlyRequestOf(const std::string& route) {
        // On any count but one, a null value is returned, so the member lookups that follow read
        // null members instead of indexing past the array.
        const Json::Value requests = RequestsOf(route);
        EXPECT_EQ(requests.size(), 1u) << requests;
        return requests.size() == 1 ? requests[0] : Json::Value();
    }

    std::vector<UINT> MessageNumbers() const {
        // Message numbers in arrival order, so a test can check the order as well as the set.
        std::vector<UINT> numbers;
        for (const RecordedMessage& message : m_Window.Messages()) {
            numbers.push_back(message.message);
        }
        return numbers;
    }

    // The level and privilege tests read the `text` of these two messages, which carries the raw
    // reply.
    RecordingWindow m_Window{{WM_LEVEL_INFO_READY, WM_PRIVILEGE_ICON_READY}};
};

TEST_F(UserRequestsTest,
       TheUserInformationRenamesTheLoginCookiesAndReachesTheGamesFacadeBeforeTheWindowHears) {
    LogInWithAuth(kTester);
    Run(new CGetUserInfoThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    // Two messages are awaited, and their order is part of what is checked: the user information
    // comes first, then the cookie update.
    ASSERT_TRUE(m_Window.AwaitCount(2));
    EXPECT_EQ(MessageNumbers(), (std::vector<UINT>{WM_USER_INFO_READY, WM_UPDATE_BROWSER_COOKIE}));

    // The games facade already holds the information by the time the window's messages are read.
    const UserInfoModel info = m_Games.GetUserInfo();
    EXPECT_EQ(info.state, 1);
    EXPECT_EQ(info.uid, L"100002");
    EXPECT_EQ(info.name, L"测试玩家");
    EXPECT_EQ(info.userimg,
              CCharacterConversion::GetUnicodeFromeUtf8(m_Service->BaseUrl() + "/img/avatar/100002.png"));
    // The login cookie is now JSON with the user's name and picture added under the keys vesk_name
    // and vesk_user_img.
    const std::optional<Json::Value> cookie =
        jsonread::Parse(CCharacterConversion::GetUtf8FromeUnicode(m_Login.GetUserLoginCookie()));
    ASSERT_TRUE(cookie);
    EXPECT_EQ((*cookie)["vesk_name"].asString(), "测试玩家");
    EXPECT_EQ((*cookie)["vesk_user_img"].asString(), m_Service->BaseUrl() + "/img/avatar/100002.png");

    // A form POST of "auth" alone: no cookie, no signature.
    const Json::Value request = OnlyRequestOf("user.getInfo");
    EXPECT_EQ(request["method"].asString(), "POST");
    // jsoncpp returns member names in sorted order, so this is the exact set of parameters: no
    // sign and no cookie field among them.
    EXPECT_EQ(request["params"].getMemberNames(), (std::vector<std::string>{"ac", "auth", "ct"}));
    EXPECT_FALSE(request["headers"].isMember("cookie"));
}

TEST_F(UserRequestsTest, ARenamedAccountIsGreetedByItsNewName) {
    LogInWithAuth(kDemo);
    // The rename happens after the login, so the name can only come from the getInfo reply.
    ASSERT_TRUE(m_Service->RenameAccount(kDemo.loginId, "Renée"));
    Run(new CGetUserInfoThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    ASSERT_TRUE(m_Window.AwaitCount(2));
    EXPECT_EQ(m_Games.GetUserInfo().name, L"Renée");
}

TEST_F(UserRequestsTest, RefusedOrUnreadableUserInformationPostsNothingAndChangesNothing) {
    LogInWithAuth(kDemo);
    const std::wstring cookieBefore = m_Login.GetUserLoginCookie();
    for (const std::string& body :
         {std::string(R"({"state":false,"code":401,"msg":"not logged in"})"),
          std::string(R"({"state":true,"data":{"name":5}})"), std::string("<html>")}) {
        // Before each request, user.getInfo is given one of three replies: a refusal, a name sent
        // as a number (which the reader rejects, as the "number_for_text" case shows), and a page
        // that is not JSON.
        ASSERT_TRUE(m_Service->SetMisbehaviour({"user.getInfo", 0, 0, body, {}, false}));
        Run(new CGetUserInfoThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    }
    // Flush lets whatever the three workers posted arrive before the window is found empty.
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_TRUE(m_Window.Messages().empty());
    EXPECT_EQ(m_Games.GetUserInfo().state, 0);
    EXPECT_EQ(m_Login.GetUserLoginCookie(), cookieBefore);
}

TEST_F(UserRequestsTest, TheUnreadCountIsPostedOnlyForAnAcceptedReply) {
    LogInWithAuth(kDemo);
    // The count posted in wParam (3) is the unread count in the service's demo data for this
    // account.
    Run(new CGetMessagesThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    ASSERT_TRUE(m_Window.AwaitCount(1));
    EXPECT_EQ(m_Window.Messages()[0].message, static_cast<UINT>(WM_MESSAGE_COUNT_READY));
    EXPECT_EQ(m_Window.Messages()[0].wParam, 3u);
    // The login went to "/user/" before.
    const Json::Value requests = RequestsOf("/user/");
    ASSERT_EQ(requests.size(), 2u) << requests;
    const Json::Value request = requests[1];
    EXPECT_EQ(request["method"].asString(), "POST");
    EXPECT_EQ(request["params"]["ac"].asString(), "getNoReadMsg");
    EXPECT_FALSE(request["headers"].isMember("cookie"));

    // A refused reply posts nothing. The count stays at the one message from the accepted reply,
    // even though this reply also carries a number.
    ASSERT_TRUE(m_Service->SetMisbehaviour(
        {"/user/", 0, 0, std::string(R"({"state":false,"number":5})"), {}, false}));
    Run(new CGetMessagesThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_EQ(m_Window.Messages().size(), 1u);
}

TEST_F(UserRequestsTest, TheLevelTravelsWithItsMessageAndIsStoredWithTheLoginCookieSent) {
    LogInWithAuth(kDemo);
    Run(new CGetLevelThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    ASSERT_TRUE(m_Window.AwaitCount(1));
    // The message text is the service's whole reply. Level 12 and "Gold" are the demo account's
    // data at the service.
    const RecordedMessage message = m_Window.Messages()[0];
    EXPECT_EQ(message.message, static_cast<UINT>(WM_LEVEL_INFO_READY));
    const CResponseParams own(message.text.c_str());
    EXPECT_TRUE(own.state) << message.text;
    EXPECT_EQ(own.data["level"].asInt(), 12);
    EXPECT_EQ(own.data["vip_name"].asString(), "Gold");
    // The same reply is the login facade's stored one.
    EXPECT_EQ(m_Login.GetHttpResponse()->data["level"].asInt(), 12);
    const Json::Value request = OnlyRequestOf("miniClient.getMyLevel");
    EXPECT_EQ(request["method"].asString(), "POST");
    // Unlike getInfo and the unread count, the level request carries the login cookie as a header.
    EXPECT_FALSE(request["headers"]["cookie"].asString().empty());
    EXPECT_FALSE(request["params"].isMember("sign"));
}

TEST_F(UserRequestsTest, AnUnreadableLoginCookieStillSendsTheLevelRequestWithoutTheHeader) {
    LogInWithAuth(kDemo);
    // The auth is carried over from the real login, so only the cookie is broken.
    _RESULTDATA broken;
    broken.uid = L"100001";
    broken.auth = m_Login.GetAuth();
    broken.cookies = L"not json";
    m_Login.SetLoginSuccessResult(true, &broken);
    Run(new CGetLevelThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    ASSERT_TRUE(m_Window.AwaitCount(1));
    // The service refuses a level without the user's live login; the request went out all the same.
    const Json::Value request = OnlyRequestOf("miniClient.getMyLevel");
    EXPECT_FALSE(request["headers"].isMember("cookie"));
    // The message is still posted, carrying the service's refusal.
    EXPECT_FALSE(CResponseParams(m_Window.Messages()[0].text.c_str()).state);
}

TEST_F(UserRequestsTest, ThePrivilegeIconsTravelWithTheirMessage) {
    LogInWithAuth(kDemo);
    Run(new CGetPrivilegeIconThread(&m_Root, m_Window.Handle(), m_Login.GetAuth()));
    ASSERT_TRUE(m_Window.AwaitCount(1));
    const RecordedMessage message = m_Window.Messages()[0];
    EXPECT_EQ(message.message, static_cast<UINT>(WM_PRIVILEGE_ICON_READY));
    const CResponseParams own(message.text.c_str());
    // Both values arrive as JSON strings, so they are compared as text.
    EXPECT_EQ(own.data["privilege"].asString(), "3");
    EXPECT_EQ(own.data["badge"].asString(), "2");
}

// ---------------------------------------------------------------------------------------------------------
// The head picture

class HeadPictureTest : public UserRequestsTest {
protected:
    void SetUp() override {
        // The base SetUp starts the service before the login needs it.
        UserRequestsTest::SetUp();
        LogInWithAuth(kDemo);
        // Any picture left by an earlier run is removed, so Saved() shows only what this test
        // downloaded.
        m_Path = winapi::ToNativePath(CGetHeadPictureThread::PicturePath(L"100001"));
        std::filesystem::remove(m_Path);
    }
    void TearDown() override {
        // The picture is removed before the base TearDown stops the service.
        std::filesystem::remove(m_Path);
        UserRequestsTest::TearDown();
    }

    std::string PictureAddress() const { return m_Service->BaseUrl() + "/img/avatar/100001.png"; }
    void Fetch(const std::string& address) {
        Run(new CGetHeadPictureThread(&m_Root, CCharacterConversion::GetUnicodeFromeUtf8(address),
                                      m_Window.Handle()));
    }
    std::string Saved() const {
        // A missing file gives an empty string, because the stream fails and its range is empty.
        std::ifstream file(m_Path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    std::string m_Path;
};

TEST_F(HeadPictureTest, APictureIsSavedWholeAndTheWindowHears) {
    Fetch(PictureAddress());
    ASSERT_TRUE(m_Window.AwaitCount(1));
    EXPECT_EQ(m_Window.Messages()[0].message, static_cast<UINT>(WM_HEAD_PICTURE_READY));
    const std::string png = Saved();
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with an 8-byte signature whose bytes 1 to 3 spell "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_FALSE(std::filesystem::exists(m_Path + ".part"));
}

TEST_F(HeadPictureTest, AFailedDownloadKeepsTheOldPictureAndPostsNothing) {
    // The first fetch leaves a good picture and one message, and both must survive the failures
    // that follow.
    Fetch(PictureAddress());
    ASSERT_TRUE(m_Window.AwaitCount(1));
    const std::string old = Saved();
    const std::vector<std::pair<const char*, vesk_test::ServiceMisbehaviour>> cases = {
        {"error page", {"/img/avatar/*", 0, 404, std::string("<html>not found</html>"), {}, false}},
        {"cut body", {"/img/avatar/*", 0, 0, {}, std::size_t(40), false}},
    };
    for (const auto& [name, misbehaviour] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m_Service->SetMisbehaviour(misbehaviour));
        Fetch(PictureAddress());
        ASSERT_TRUE(m_Window.Flush());
        // Each failure posts nothing: the count stays at the first fetch's one message.
        EXPECT_EQ(m_Window.Messages().size(), 1u);
        EXPECT_EQ(Saved(), old);
        EXPECT_FALSE(std::filesystem::exists(m_Path + ".part"));
    }
    // Nothing but a web address is fetched.
    ASSERT_TRUE(m_Service->ClearMisbehaviour("/img/avatar/*"));
    Fetch("file:///etc/passwd");
    ASSERT_TRUE(m_Window.Flush());
    EXPECT_EQ(m_Window.Messages().size(), 1u);
    EXPECT_EQ(Saved(), old);
}

TEST(HeadPicturePathTest, AUidThatCouldLeaveTheUsersFolderGivesNoPath) {
    // Not only whole ".." segments are refused: "x.." gives no path either, nor does any slash or
    // backslash.
    for (const wchar_t* uid : {L"", L"..", L"a/b", L"a\\b", L"..\\x", L"x.."}) {
        EXPECT_EQ(CGetHeadPictureThread::PicturePath(uid), L"") << winapi::WideToUtf8(uid);
    }
    // A plain uid gives a path ending in that uid's own picture folder under Users.
    const std::wstring path = CGetHeadPictureThread::PicturePath(L"100001");
    EXPECT_NE(path.find(L"Users\\100001\\picture\\userpicture.png"), std::wstring::npos);
}

}  // namespace
