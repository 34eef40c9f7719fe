// The login facade: the identity and cookie it keeps, the one stored reply shared with request
// threads, the sub-account records and the facade side of its windows.

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "login/LoginFacade.h"
#include "login/LoginWindowFactory.h"
#include "tests/duilib/DuiTestSupport.h"
#include "tests/support/FakeRootFacade.h"
#include "tests/usersmanager/LogCapture.h"
#include "usersmanager/LanguageManager.h"

namespace {

// Builds a login record whose uid, name, image and auth are the same in every test, so the getters
// can be checked against these constants; only the login id and cookie vary.
_RESULTDATA Record(const std::wstring& loginId, const std::wstring& cookies = L"") {
    _RESULTDATA record;
    record.uid = L"100001";
    record.loginId = loginId;
    record.name = L"Demo";
    record.userImg = L"/img/a.png";
    record.auth = L"secret-auth";
    record.cookies = cookies;
    return record;
}

class LoginFacadeTest : public ::testing::Test {
protected:
    // The language lives in the LanguageManager singleton for the whole process; resetting it to
    // "en" after each test keeps one test's language out of the next test's cookie.
    void TearDown() override { LanguageManager::GetInstance().ResetLanguage("en"); }

    // The language is set before the login is reported, because the stored cookie takes its "lg"
    // member from the language current at that moment; the cookie is then read back.
    std::wstring CookieAfterLogin(const std::wstring& cookie, const char* language) {
        LanguageManager::GetInstance().ResetLanguage(language);
        _RESULTDATA record = Record(L"demo", cookie);
        m_Facade.SetLoginSuccessResult(true, &record);
        return m_Facade.GetUserLoginCookie();
    }

    // No parent facade: these tests use only the facade's own state.
    CLoginFacade m_Facade{nullptr};
};

TEST_F(LoginFacadeTest, TheLoginCookieCarriesTheInterfaceLanguage) {
    // A JSON object cookie gains "lg" and is written compact, with members in name order and a
    // trailing newline: {"a":1} with "de" gives {"a":1,"lg":"de"}.
    EXPECT_EQ(CookieAfterLogin(L"{\"a\":1}", "de"), L"{\"a\":1,\"lg\":\"de\"}\n");
    // The styled form a reply gives, with a text of any language.
    EXPECT_EQ(CookieAfterLogin(L"{\n   \"vesk_name\" : \"测试\"\n}\n", "cn"),
              L"{\"lg\":\"cn\",\"vesk_name\":\"测试\"}\n");
    // "null" becomes an object holding only "lg"; text that is not a JSON object, as "not json" or
    // an array, is kept unchanged.
    EXPECT_EQ(CookieAfterLogin(L"null", "en"), L"{\"lg\":\"en\"}\n");
    EXPECT_EQ(CookieAfterLogin(L"not json", "de"), L"not json");
    EXPECT_EQ(CookieAfterLogin(L"[1,2]", "de"), L"[1,2]");
    // The getters return the fields of the record from the last reported login.
    EXPECT_TRUE(m_Facade.GetLoginResult());
    EXPECT_EQ(m_Facade.GetUId(), L"100001");
    EXPECT_EQ(m_Facade.GetAuth(), L"secret-auth");
    EXPECT_EQ(m_Facade.GetUserNameW(), L"Demo");
    EXPECT_EQ(m_Facade.GetUserHeadImg(), L"/img/a.png");
}

TEST_F(LoginFacadeTest, UpdateCookieValueChangesOneMember) {
    // Before any login there is no cookie, so an update gives an empty result.
    EXPECT_EQ(m_Facade.UpdateCookieValue(L"vesk_name", L"Ann"), L"");
    CookieAfterLogin(L"{\"vesk_name\":\"Old\"}", "en");
    // An empty member name changes nothing and gives the stored cookie as it is.
    EXPECT_EQ(m_Facade.UpdateCookieValue(L"", L"x"), L"{\"lg\":\"en\",\"vesk_name\":\"Old\"}\n");
    // Only the named member changes; the updated cookie is also the stored one, as the next check
    // shows.
    EXPECT_EQ(m_Facade.UpdateCookieValue(L"vesk_name", L"Ann"), L"{\"lg\":\"en\",\"vesk_name\":\"Ann\"}\n");
    EXPECT_EQ(m_Facade.GetUserLoginCookie(), L"{\"lg\":\"en\",\"vesk_name\":\"Ann\"}\n");
}

// The cookie carries the auth: log lines name members and lengths, never a value.
TEST_F(LoginFacadeTest, CookieLinesHoldNoValues) {
    // Log lines give a member with the length of its value in parentheses: "auth-secret-value" has
    // 17 characters and "another-secret-value" 20; the login and the update together log the 17
    // twice and the new value's 20 once.
    testsupport::LogCapture log;
    CookieAfterLogin(L"{\"vesk_auth\":\"auth-secret-value\"}", "en");
    m_Facade.UpdateCookieValue(L"vesk_auth", L"another-secret-value");
    EXPECT_EQ(log.Count(spdlog::level::debug, "vesk_auth(17)"), 2);
    EXPECT_EQ(log.Count(spdlog::level::debug, "vesk_auth(20)"), 1);
    EXPECT_EQ(log.Count(spdlog::level::debug, "secret-value"), 0);
}

TEST_F(LoginFacadeTest, TheLoginTimeIsUnixSeconds) {
    // The login time must fall between two clock readings taken around the login, and the current
    // stamp can be no earlier than it.
    const long long before = static_cast<long long>(std::time(nullptr));
    CookieAfterLogin(L"{}", "en");
    const long long stamp = std::stoll(m_Facade.GetLoginTime());
    const long long after = static_cast<long long>(std::time(nullptr));
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_GE(std::stoll(m_Facade.GetUnixTimeStamp()), stamp);
}

TEST_F(LoginFacadeTest, FailureFieldsAreKept) {
    // The failure fields are read back through the overload with out-parameters, each preset to a
    // different value so a field left unset would show.
    m_Facade.SetLoginFailResult(false, L"wrong password", 400, 1);
    bool result = true;
    std::wstring message;
    int code = 0;
    int needCode = 0;
    m_Facade.GetLoginResult(result, message, code, needCode);
    EXPECT_FALSE(result);
    EXPECT_EQ(message, L"wrong password");
    EXPECT_EQ(code, 400);
    EXPECT_EQ(needCode, 1);
}

// Request threads store replies while the UI thread reads: a reader sees whole replies only, and
// the last one stored.
TEST_F(LoginFacadeTest, StoredRepliesAreWholeAndTheLastOneWins) {
    // Before anything is stored, the reply reads as a default one: state false and code 0.
    EXPECT_FALSE(m_Facade.GetHttpResponse()->state);
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // Each writer has its own code range (t * 100000 + i) and writes code, msg and data.n from
        // the same number, so a reply torn between two stores would show fields that differ.
        writers.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const int code = t * 100000 + i;
                const std::string text = R"({"state":true,"code":)" + std::to_string(code) + R"(,"msg":")" +
                                         std::to_string(code) + R"(","data":{"n":)" + std::to_string(code) +
                                         "}}";
                CResponseParams reply(text.c_str());
                m_Facade.SetHttpResponse(&reply);
            }
        });
    }
    for (int i = 0; i < 2000; ++i) {
        const CResponseParams* reply = m_Facade.GetHttpResponse();
        // A code of 0 is the default reply, read before any writer stored one.
        if (reply->code == 0) {
            continue;
        }
        ASSERT_EQ(reply->msg, std::to_wstring(reply->code));
        ASSERT_EQ(reply->data["n"].asInt(), reply->code);
    }
    stop = true;
    for (auto& writer : writers) {
        writer.join();
    }
    // Once the writers are joined, one more store is what every later read sees; reading twice
    // shows a read does not take the reply away.
    CResponseParams last(R"({"state":false,"code":7})");
    m_Facade.SetHttpResponse(&last);
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 7);
    EXPECT_EQ(m_Facade.GetHttpResponse()->code, 7);
}

TEST_F(LoginFacadeTest, SubAccountRecords) {
    auto* first = new _RESULTDATA(Record(L"twin"));
    first->gameUrls = {L"https://g/1", L"https://g/2"};
    auto* second = new _RESULTDATA(Record(L"twin"));
    second->gameUrls = {L"https://g/3", L"https://g/1"};
    m_Facade.AddAccountData(first);
    m_Facade.AddAccountData(second);
    EXPECT_EQ(m_Facade.FindAccountData(L"twin"), first);
    EXPECT_EQ(m_Facade.FindAccountData(L"nobody"), nullptr);
    EXPECT_TRUE(m_Facade.FindAccountUrl(L"twin", L"https://g/3"));
    EXPECT_FALSE(m_Facade.FindAccountUrl(L"nobody", L"https://g/3"));
    // Closing a tab removes the page from every record of that login id, not only the first.
    m_Facade.CloseSmallGameTab(L"twin", L"https://g/1");
    EXPECT_EQ(first->gameUrls, (std::list<std::wstring>{L"https://g/2"}));
    EXPECT_EQ(second->gameUrls, (std::list<std::wstring>{L"https://g/3"}));
    // Deleting removes only the first record of the id, so the second is then found; an unknown id
    // changes nothing.
    m_Facade.DeleteAccountData(L"twin");
    EXPECT_EQ(m_Facade.FindAccountData(L"twin"), second);
    m_Facade.DeleteAccountData(L"nobody");
    // A record listed twice is destroyed once (AddressSanitizer would see a second delete).
    m_Facade.AddAccountData(second);
    m_Facade.Release();
    EXPECT_EQ(m_Facade.FindAccountData(L"twin"), nullptr);
}

TEST(LoginFacadeInitTest, NeedsTheNetworkManagerOnlyWithAParent) {
    CLoginFacade alone(nullptr);
    // Without a parent, Initialize gives 1, the value the host treats as success; with this root
    // facade as parent it gives 0.
    EXPECT_EQ(alone.Initialize(), 1);
    alone.Release();
    FakeRootFacade root;
    CLoginFacade facade(&root);
    EXPECT_EQ(facade.Initialize(), 0);
    facade.Release();
}

// The login and sub-account windows come with a later module: the facade runs what its factory
// builds, and without one opens nothing.
class FakeLoginWindow : public duitest::RecordingWindow {
public:
    // On init the window records its caption and closes itself with 1, so each create call returns
    // once the window has shut.
    FakeLoginWindow(CLoginFacade* facade, bool smallNumber, std::vector<std::wstring>* captions)
        : RecordingWindow(L"SkinXml/Test/Login.xml"), m_Facade(facade), m_SmallNumber(smallNumber) {
        deleteOnFinal = true;
        onInit = [captions](RecordingWindow* self) {
            wchar_t caption[32] = L"";
            GetWindowTextW(self->GetHWND(), caption, 32);
            captions->push_back(caption);
            self->Close(1);
        };
    }
    // The facade is told which of its windows has gone before the base final handling runs.
    void OnFinalMessage(HWND window) override {
        if (m_SmallNumber) {
            m_Facade->CloseSmallNumberLoginWindow();
        } else {
            m_Facade->ForgetLoginWindow();
        }
        RecordingWindow::OnFinalMessage(window);
    }

private:
    CLoginFacade* m_Facade;
    bool m_SmallNumber;
};

class FakeFactory : public ILoginWindowFactory {
public:
    explicit FakeFactory(CLoginFacade* facade) : m_Facade(facade) {}
    DuiLib::WindowImplBase* MakeLoginWindow(CFacadeBase*, bool autoLogin) override {
        autoLogins.push_back(autoLogin);
        return new FakeLoginWindow(m_Facade, false, &captions);
    }
    DuiLib::WindowImplBase* MakeSmallNumberWindow(CFacadeBase*, const std::wstring& gameUrl) override {
        gameUrls.push_back(gameUrl);
        return new FakeLoginWindow(m_Facade, true, &captions);
    }
    std::vector<bool> autoLogins;
    std::vector<std::wstring> gameUrls;
    std::vector<std::wstring> captions;

private:
    CLoginFacade* m_Facade;
};

TEST(LoginWindowsTest, TheFacadeRunsWhatItsFactoryBuilds) {
    duitest::SkinFolder skin;
    skin.Write("SkinXml/Test/Login.xml", "<Window size=\"400,490\"><VerticalLayout/></Window>");
    CLoginFacade facade(nullptr);
    // With no factory, both create calls only log a warning and open nothing.
    CLoginFacade::SetWindowFactory(nullptr);
    {
        testsupport::LogCapture log;
        facade.CreateLoginWindow(true);
        facade.CreateSmallNumberLoginWindow(L"https://g/1", nullptr);
        EXPECT_EQ(log.Count(spdlog::level::warn, "login window does not open"), 1);
        EXPECT_EQ(log.Count(spdlog::level::warn, "sub-account window does not open"), 1);
    }
    auto factory = std::make_shared<FakeFactory>(&facade);
    CLoginFacade::SetWindowFactory(factory);
    facade.CreateLoginWindow(true);
    // The first window has closed: a second call builds a new one.
    facade.CreateLoginWindow(false);
    // The login window has already closed on its own, so this close finds none open.
    facade.CloseLoginWindow();
    facade.CreateSmallNumberLoginWindow(L"https://g/1", nullptr);
    // The real factory is put back so that later tests do not build fake windows.
    CLoginFacade::SetWindowFactory(std::make_shared<CLoginWindowFactory>());
    EXPECT_EQ(factory->autoLogins, (std::vector<bool>{true, false}));
    EXPECT_EQ(factory->gameUrls, (std::vector<std::wstring>{L"https://g/1"}));
    // The skin gives no caption, so the captions recorded here are the ones the windows carry when
    // they open.
    EXPECT_EQ(factory->captions, (std::vector<std::wstring>{L"VeskLogin", L"VeskLogin", L"SmallAccount"}));
}

}  // namespace
