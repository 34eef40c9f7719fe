// The login requests against the platform service: what goes on the wire, which message each outcome
// brings (exactly one), what is stored in the login facade, the verification-code picture, and that the
// log folder never holds a secret.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "login/LoginRequests.h"
#include "tests/login/LoginTestSupport.h"

namespace {

using login_test::Heard;
using login_test::MessageNumbers;
using login_test::ProgramFolder;
using login_test::Tracked;
using vesk_test::ServiceMisbehaviour;
namespace fs = std::filesystem;

// The demo password is also the first text TearDown looks for in the log folder, so a login that
// wrote it to a log fails every test here.
constexpr char kDemoLogin[] = "demo@vesk.test";
constexpr char kDemoPassword[] = "demo-pass-1";

fs::path PictureWithoutLogin() {
    // Before a login the uid is empty: the picture lies directly under Users.
    return ProgramFolder() / "Users" / "picture" / "verifycode.png";
}

// Every test ends by scanning the program folder's log files for the passwords, tokens, session
// and captcha codes the test used.
class LoginRequestsTest : public login_test::ServiceFixture {
protected:
    void TearDown() override {
        // The base TearDown waits until every tracked request object has ended, so no request is
        // still writing to a log when the scan below runs.
        login_test::ServiceFixture::TearDown();
        std::vector<std::string> secrets = {kDemoPassword, "guarded-pass-3", "long-pass-4",
                                            "google-token-100001", "d3m0s3ss10n100001"};
        const Json::Value captchas = m_Service.Captchas();
        for (const auto& captcha : captchas) {
            // Codes are searched as "code=" plus the code: a short code's bare digits could turn
            // up in a log by chance.
            secrets.push_back("code=" + captcha["code"].asString());
        }
        // With no auth stored, an empty text is pushed, and SecretsInLogs skips empty texts, so
        // nothing is searched for in that slot.
        secrets.push_back(m_Facade.GetAuth().empty() ? "" : winapi::WideToUtf8(m_Facade.GetAuth()));
        EXPECT_EQ(login_test::SecretsInLogs(secrets), std::vector<std::string>());
    }

    // Mode picks the message: 0 posts WM_ACCOUNT_LOGIN_READY, 1 WM_SMALL_ACCOUNT_LOGIN_READY, and
    // any other mode posts nothing, as EachModePostsOnlyItsMessage checks.
    void Login(const std::wstring& id, const std::wstring& password, const std::wstring& session,
               const std::wstring& code, int mode) {
        // The object is created with new and never deleted here; Ended only returns once the
        // Tracked destructor has brought the live count back to zero.
        auto* request = new Tracked<CUserLoginThread>(m_Requests, &m_Root, id.c_str(), password.c_str(),
                                                      session.c_str(), code.c_str(), m_Window.Handle(), mode);
        ASSERT_TRUE(request->Start(true));
    }

    // Runs a request to its end and returns what the window heard.
    std::vector<Heard> Ended() {
        // The order matters: first every request must be gone, then the window's queue is flushed
        // so messages posted at the end are recorded, then the record is cleared so the next call
        // sees only its own messages.
        EXPECT_TRUE(m_Requests.AwaitNone());
        EXPECT_TRUE(m_Window.Flush());
        std::vector<Heard> heard = m_Window.Messages();
        m_Window.Clear();
        return heard;
    }

    std::string VerifyCode() {
        auto* request = new Tracked<CGetVerifyCodeThread>(m_Requests, &m_Root, m_Window.Handle());
        EXPECT_TRUE(request->Start(true));
        const std::vector<Heard> heard = Ended();
        EXPECT_EQ(MessageNumbers(heard), std::vector<UINT>{WM_VERIFY_CODE_READY});
        // The session id arrives as the text of WM_VERIFY_CODE_READY; an empty result means no
        // message or an empty text.
        return heard.empty() ? std::string() : winapi::WideToUtf8(heard[0].text);
    }

    Json::Value LastOf(const std::string& route) {
        const Json::Value entries = m_Service.RequestsOf(route);
        // With no request on the route a null value comes back, so a following ["body"] compares
        // against null and the expectation fails.
        return entries.empty() ? Json::Value() : entries[entries.size() - 1];
    }
};

TEST_F(LoginRequestsTest, ADemoAccountLogsInWithTheExactFormBody) {
    // A code typed without a verification session is not sent.
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"1234", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    // The service's record shows the password as "***" and the "@" form-encoded as %40; no code
    // field is present because the session was empty.
    EXPECT_EQ(LastOf("/user/")["body"], "login_id=demo%40vesk.test&login_pwd=***");
    EXPECT_EQ(LastOf("/user/")["query"], "ac=login&micro=1");
    const CResponseParams* reply = m_Facade.GetHttpResponse();
    EXPECT_TRUE(reply->state);
    _RESULTDATA record;
    EXPECT_TRUE(const_cast<CResponseParams*>(reply)->GetUserSuccessData(&record));
    EXPECT_EQ(record.uid, L"100001");
    EXPECT_EQ(record.loginId, L"demo@vesk.test");
    EXPECT_NE(record.cookies.find(L"vesk_uid"), std::wstring::npos);

    // A session with an empty code still sends the code, empty.
    Login(L"demo@vesk.test", L"demo-pass-1", L"s-123", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    EXPECT_EQ(LastOf("/user/")["body"], "code=&login_id=demo%40vesk.test&login_pwd=***&session_id=s-123");
}

TEST_F(LoginRequestsTest, EachModePostsOnlyItsMessage) {
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"", 1);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_SMALL_ACCOUNT_LOGIN_READY});
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    // Any other mode stores the reply and tells nobody.
    Login(L"demo@vesk.test", L"wrong", L"", L"", 2);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{});
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 400);
}

TEST_F(LoginRequestsTest, RefusalsAreStoredWithTheirCodes) {
    Login(L"nobody@vesk.test", L"x", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    // An unknown account is refused with code 306 and a wrong password with 400; showCode stays 0
    // after a single wrong password.
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 306);
    EXPECT_FALSE(m_Facade.GetHttpResponse()->state);

    Login(L"demo@vesk.test", L"wrong-password", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 400);
    EXPECT_EQ(m_Facade.GetHttpResponse()->showCode, 0);
}

// Once a code is asked for, the captcha's picture lands under Users and its session with its code
// logs the account in.
TEST_F(LoginRequestsTest, AVerificationCodeLogsInOnceAskedFor) {
    Login(L"guarded@vesk.test", L"guarded-pass-3", L"", L"", 0);
    Ended();
    // The guarded account is refused with 601 and showCode 1: the service wants a verification
    // code before it will log in.
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 601);
    EXPECT_EQ(m_Facade.GetHttpResponse()->showCode, 1);

    const std::string session = VerifyCode();
    const std::string picture = testsupport::ReadBytes(PictureWithoutLogin());
    ASSERT_GT(picture.size(), 8u);
    // The picture's first eight bytes must be the PNG signature.
    EXPECT_EQ(picture.substr(0, 8), "\x89PNG\r\n\x1a\n");
    const Json::Value captchas = m_Service.Captchas();
    ASSERT_EQ(captchas.size(), 1u);
    EXPECT_EQ(captchas[0]["session_id"].asString(), session);

    // A wrong code spends the session.
    Login(L"guarded@vesk.test", L"guarded-pass-3", winapi::Utf8ToWide(session), L"0000x", 0);
    Ended();
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 601);

    const std::string second = VerifyCode();
    // Index 1 is the captcha of the second request: the first one, from the spent session, stays
    // in the service's list.
    const std::string code = m_Service.Captchas()[1]["code"].asString();
    Login(L"guarded@vesk.test", L"guarded-pass-3", winapi::Utf8ToWide(second), winapi::Utf8ToWide(code), 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    EXPECT_TRUE(m_Facade.GetHttpResponse()->state);
    // The code sent is masked in the service's record, as the password is.
    EXPECT_EQ(LastOf("/user/")["params"]["code"], "***");
}

TEST_F(LoginRequestsTest, ThreeWrongPasswordsAskForACode) {
    for (int i = 0; i < 3; ++i) {
        Login(L"demo@vesk.test", L"wrong", L"", L"", 0);
        Ended();
    }
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 400);
    // After the third wrong password the reply still has code 400 but now sets showCode, and from
    // then on even the right password is answered with 601.
    EXPECT_EQ(m_Facade.GetHttpResponse()->showCode, 1);
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"", 0);
    Ended();
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 601);
}

TEST_F(LoginRequestsTest, AReplyOverFourKibibytesLogsIn) {
    Login(L"long.reply@vesk.test", L"long-pass-4", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_ACCOUNT_LOGIN_READY});
    CResponseParams* reply = m_Facade.GetHttpResponse();
    ASSERT_TRUE(reply->state);
    _RESULTDATA record;
    ASSERT_TRUE(reply->GetUserSuccessData(&record));
    EXPECT_EQ(record.uid, L"100004");
    // The cookies alone are longer than 4500 characters, so the whole reply was read and not only
    // its first 4096 bytes.
    EXPECT_GT(record.cookies.size(), 4500u);
}

// A login that ends without a usable reply ends with exactly one failure message.
TEST_F(LoginRequestsTest, EveryFailedLoginEndsWithOneFailure) {
    ServiceMisbehaviour empty;
    empty.route = "/user/";
    empty.body = "";
    ASSERT_TRUE(m_Service.SetMisbehaviour(empty));
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_REQUEST_FAILED});

    ServiceMisbehaviour late;
    late.route = "/user/";
    // The eight-second delay outlasts the request's wait, so the login ends as unanswered and not
    // with the late reply.
    late.delayMs = 8000;
    ASSERT_TRUE(m_Service.SetMisbehaviour(late));
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_REQUEST_FAILED});
    ASSERT_TRUE(m_Service.ClearMisbehaviour("/user/"));

    // Nothing listens on port 1: the connection is refused.
    testsupport::WriteBytes(
        m_Deployment.Path() + "/Refused.ini",
        "[Deployment]\nSiteUrl=http://127.0.0.1:1\nPurchaseUrl=http://127.0.0.1:1/pay\n"
        "LoginSiteUrl=http://127.0.0.1:1/login-site\nLogSiteUrl=http://127.0.0.1:1/log-site\n"
        "CorporateUrl=https://corporate.example.test/\n"
        "SigningKey=" +
            m_Service.SigningKey() + "\nManifestKey=" + m_Service.Keys().manifestKey +
            "\nBridgeIv=" + m_Service.Keys().bridgeIv + "\n");
    // Only the addresses differ from the service's own deployment; the keys are copied from it, so
    // the refusal is down to port 1 alone. The base TearDown switches the settings file off again.
    DeploymentSettings::UseFile(winapi::FromNativePath(m_Deployment.Path() + "/Refused.ini"));
    Login(L"demo@vesk.test", L"demo-pass-1", L"", L"", 0);
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_REQUEST_FAILED});
    // The token login, sent to the same refused address, also ends with a single failure message.
    auto* token =
        new Tracked<CThirdPartyLoginThread>(m_Requests, &m_Root, L"google-token-100001", m_Window.Handle());
    ASSERT_TRUE(token->Start(true));
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_REQUEST_FAILED});
}

TEST_F(LoginRequestsTest, WithoutALoginFacadeNothingIsStoredOrPosted) {
    FakeRootFacade bare;
    // The bare root has no login facade module: the request still reaches the service once, but no
    // reply is stored and no message is posted.
    auto* request = new Tracked<CUserLoginThread>(m_Requests, &bare, L"demo@vesk.test", L"demo-pass-1", L"",
                                                  L"", m_Window.Handle(), 0);
    ASSERT_TRUE(request->Start(true));
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{});
    EXPECT_EQ(m_Service.RequestsOf("/user/").size(), 1u);

    // The picture has no path, but the session still arrives.
    auto* code = new Tracked<CGetVerifyCodeThread>(m_Requests, &bare, m_Window.Handle());
    // Without a facade there is no uid to build the picture's path from, so the path is empty and
    // no picture folder is made.
    EXPECT_EQ(code->PicturePath(), L"");
    ASSERT_TRUE(code->Start(true));
    const std::vector<Heard> heard = Ended();
    ASSERT_EQ(MessageNumbers(heard), std::vector<UINT>{WM_VERIFY_CODE_READY});
    EXPECT_EQ(winapi::WideToUtf8(heard[0].text), m_Service.Captchas()[0]["session_id"].asString());
    EXPECT_FALSE(fs::exists(ProgramFolder() / "Users" / "picture"));
}

// The captcha's picture is written only from a sound reply; the session follows every reply.
TEST_F(LoginRequestsTest, BadCaptchaRepliesWriteNoPicture) {
    struct Case {
        const char* body;
        bool picture;
        const char* session;
    };
    // Each case gives the captcha reply, whether a picture is written and the session expected. A
    // picture needs a string session or none, a string data and a number size equal to the data's
    // length: 8 for the eight characters of "iVBORw==", so size 12 or 6 writes nothing. A session
    // that is not a string gives an empty session.
    const Case cases[] = {
        {R"({"session_id":"s1","size":8,"data":"iVBORw=="})", true, "s1"},
        {R"({"size":8,"data":"iVBORw=="})", true, ""},
        {R"({"session_id":5,"size":8,"data":"iVBORw=="})", false, ""},
        {R"({"session_id":"s2","size":8,"data":12345678})", false, "s2"},
        {R"({"session_id":"s3","size":12,"data":"iVBORw=="})", false, "s3"},
        {R"({"session_id":"s4","size":6,"data":"iVBORw=="})", false, "s4"},
        {R"({"session_id":"s5","size":"8","data":"iVBORw=="})", false, "s5"},
        {R"({"session_id":"s6","size":8,"data":["iVBORw=="]})", false, "s6"},
        {R"(["session_id","size"])", false, ""},
        {"not json", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ServiceMisbehaviour reply;
        reply.route = "captcha";
        reply.body = c.body;
        ASSERT_TRUE(m_Service.SetMisbehaviour(reply));
        EXPECT_EQ(VerifyCode(), c.session);
        // The cases run in order in one folder: after the second case wrote a picture the third
        // expects none, so a bad reply must not leave the earlier picture behind.
        EXPECT_EQ(fs::exists(PictureWithoutLogin()), c.picture);
        if (c.picture) {
            // The written bytes must be "\x89PNG", the four bytes the data stands for.
            EXPECT_EQ(testsupport::ReadBytes(PictureWithoutLogin()), "\x89PNG");
        }
    }
}

// The uid in the picture's path comes from the service: one that leaves its folder gives no picture.
TEST_F(LoginRequestsTest, AUidThatLeavesItsFolderGivesNoPicture) {
    // Users/../x/picture would lie in the program folder's "x" and Users/../picture in its
    // "picture"; the checks after the loop find neither.
    for (const wchar_t* uid : {L"../x", L"a/b", L".."}) {
        _RESULTDATA record;
        record.uid = uid;
        m_Facade.SetLoginSuccessResult(true, &record);
        auto* code = new Tracked<CGetVerifyCodeThread>(m_Requests, &m_Root, m_Window.Handle());
        // The stored uid makes the path empty before the request starts, yet the session message
        // is still posted.
        EXPECT_EQ(code->PicturePath(), L"");
        ASSERT_TRUE(code->Start(true));
        EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_VERIFY_CODE_READY});
    }
    EXPECT_FALSE(fs::exists(ProgramFolder() / "x"));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "a"));
    EXPECT_FALSE(fs::exists(ProgramFolder() / "picture"));
}

TEST_F(LoginRequestsTest, TheLoginLogIsSentWithItsNineKeysAndNotStored) {
    // A reply with code 77 is stored first, so the last check shows the log request's own reply
    // was not put in its place.
    CResponseParams mine(R"({"state":true,"code":77})");
    m_Facade.SetHttpResponse(&mine);
    auto* log = new Tracked<CLoginLogThread>(m_Requests, &m_Root, L"100001", L"Demo@Vesk.test", L"1.2.3",
                                             L"1700000000", L"1700000001", m_Window.Handle());
    ASSERT_TRUE(log->Start(true));
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_LOGIN_LOG_SENT});
    // The query carries nine keys; the user id keeps its letters' case, with only the "@" encoded.
    EXPECT_EQ(LastOf("/log-site/clientLog")["query"],
              "describe=Login&logintime=1700000000&operatenum=1&operateresult=true&operatetime=1700000001&"
              "operatetype=11&uid=100001&userid=Demo%40Vesk.test&version=1.2.3");
    EXPECT_EQ(LastOf("/log-site/clientLog")["method"], "GET");
    // The window's own reply is still the stored one.
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 77);
}

TEST_F(LoginRequestsTest, ATokenLoginCarriesTheClientCookie) {
    auto* token =
        new Tracked<CThirdPartyLoginThread>(m_Requests, &m_Root, L"google-token-100001", m_Window.Handle());
    ASSERT_TRUE(token->Start(true));
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_THIRD_PARTY_LOGIN_READY});
    CResponseParams* reply = m_Facade.GetHttpResponse();
    ASSERT_TRUE(reply->state);
    _RESULTDATA record;
    ASSERT_TRUE(reply->GetUserSuccessData(&record));
    EXPECT_EQ(record.uid, L"100001");
    const Json::Value entry = LastOf("/login-site/");
    EXPECT_EQ(entry["query"], "ac=tokenLogin&type=google&platform=en");
    EXPECT_EQ(entry["body"], "token=***");
    // The token in the body and the client cookie header are both masked in the service's record.
    EXPECT_EQ(entry["headers"]["cookie"], "in_client=***");

    auto* wrong =
        new Tracked<CThirdPartyLoginThread>(m_Requests, &m_Root, L"no-such-token", m_Window.Handle());
    // An unknown token still brings WM_THIRD_PARTY_LOGIN_READY, with a refused reply stored in the
    // facade.
    ASSERT_TRUE(wrong->Start(true));
    EXPECT_EQ(MessageNumbers(Ended()), std::vector<UINT>{WM_THIRD_PARTY_LOGIN_READY});
    EXPECT_FALSE(m_Facade.GetHttpResponse()->state);
}

}  // namespace
