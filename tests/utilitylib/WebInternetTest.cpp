/*
 * Tests CWebInternet's cookie calls against a cookie store that is cleared around each test. Each
 * test builds the site from a deployment file that SetUp writes through UseSite, and a test may
 * call UseSite again to change it. The file names the site URL, and its host, without port or
 * path, is the domain that SetJsonCookie and SetStrCookie write to. Stored lists the cookies for
 * an address and checks each has that domain, path "/" and an expires of 0. GetCookie and
 * GetCookieLength are checked for which cookies they return, in what order and at what length.
 */
#include "utilitylib/WebInternet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/winapi/Internet.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/DeploymentSettings.h"

namespace {

// Settings whose web site is `siteUrl`; the cookie domain is its host.
class WebInternetTest : public ::testing::Test {
protected:
    void UseSite(const std::string& siteUrl) {
        const std::string path = m_folder.Path() + "/Deployment.ini";
        // Every key is written so that DeploymentSettings::Get returns settings. Only SiteUrl
        // changes between tests.
        testsupport::WriteBytes(path, "[Deployment]\nSiteUrl=" + siteUrl +
                                          "\nPurchaseUrl=https://pay.vesk.test\n"
                                          "LoginSiteUrl=https://login.vesk.test\n"
                                          "LogSiteUrl=https://log.vesk.test\n"
                                          "CorporateUrl=https://corporate.example.test/\n"
                                          "SigningKey=0123456789abcdef0123456789abcdef\n"
                                          "ManifestKey=00112233445566778899aabbccddeeff\n"
                                          "BridgeIv=00112233445566778899aabbccddeeff\n");
        DeploymentSettings::UseFile(winapi::FromNativePath(path));
        ASSERT_NE(DeploymentSettings::Get(), nullptr);
    }
    void SetUp() override {
        winapi::ClearCookieStore();
        UseSite("https://vesk.test:8443/home");
    }
    void TearDown() override {
        // An empty path drops the settings, so no later test inherits this site.
        DeploymentSettings::UseFile(L"");
        winapi::ClearCookieStore();
    }

    // "name=value" of every stored cookie for the address, in the order they were set.
    static std::vector<std::string> Stored(const std::wstring& url) {
        std::vector<std::string> result;
        for (const winapi::StoredCookie& cookie : winapi::CookiesForUrl(url)) {
            EXPECT_EQ(cookie.domain, ".vesk.test");
            EXPECT_EQ(cookie.path, "/");
            EXPECT_EQ(cookie.expires, 0);
            result.push_back(cookie.name + "=" + cookie.value);
        }
        return result;
    }

    testsupport::TempFolder m_folder{"/tmp/vesk-webinternet"};
    const std::wstring m_page = L"https://www.vesk.test/user/?ac=userPopups";
};

using Cookies = std::vector<std::string>;

struct JsonCase {
    const wchar_t* json;
    int result;
    Cookies stored;
};

// Only a fixed set of names is written, so "other" never appears. The stored order is the set's
// own, not the JSON's: uid, nid, lg, whatever order the object lists them in.
TEST_F(WebInternetTest, JsonCookiesAreWrittenForTheSiteInTheirOrderUntilAMemberOfAnotherType) {
    const JsonCase cases[] = {
        {LR"({"lg":"fr"})", 1, {"lg=fr"}},
        {LR"({"lg":"en","vesk_nid":true,"other":"x","vesk_uid":"7","vesk_name":null})",
         1,
         {"vesk_uid=7", "vesk_nid=true", "lg=en"}},
        {LR"({"vesk_name":"Ann \u00e9","is_new_client":"1"})",
         1,
         {"vesk_name=Ann \u00e9", "is_new_client=1"}},
        {LR"({"other":"x"})", 1, {}},
        {LR"(null)", 1, {}},
        // The first member that is no text or boolean ends the writing: those before it stay set.
        {LR"({"vesk_uid":"7","vesk_nid":[1],"lg":"en"})", 0, {"vesk_uid=7"}},
        {LR"({"vesk_uid":"7","vesk_name":{"a":1},"lg":"en"})", 0, {"vesk_uid=7"}},
        {LR"({"vesk_uid":7,"lg":"en"})", 0, {}},
        {LR"({"vesk_uid":"7","vesk_nid":1.5})", 0, {"vesk_uid=7"}},
        {LR"(["vesk_uid"])", 0, {}},
        {LR"("vesk_uid")", 0, {}},
        {L"not json", 0, {}},
        {L"", 0, {}},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.json);
        winapi::ClearCookieStore();
        EXPECT_EQ(CWebInternet::SetJsonCookie(m_page.c_str(), nullptr, c.json), c.result);
        EXPECT_EQ(Stored(L"https://vesk.test/any/page"), c.stored);
    }
    EXPECT_EQ(CWebInternet::SetJsonCookie(m_page.c_str(), nullptr, nullptr), 0);
}

// Prefix matching ignores case, since VESK_Auth is kept. The value may contain a blank.
TEST_F(WebInternetTest, StringCookiesKeepOnlyPiecesBeginningWithTheClientsPrefix) {
    const std::pair<const wchar_t*, Cookies> cases[] = {
        {L"vesk_uid=1;vesk_nid=2", {"vesk_uid=1", "vesk_nid=2"}},
        {L"vesk_uid=1; vesk_nid=2", {"vesk_uid=1"}},  // the blank stays at the start of the piece
        {L"other=1;VESK_Auth=a b;;vesk_x=3;", {"VESK_Auth=a b"}},  // ";vesk_x=3" is one piece
        {L"nothing=here", {}},
    };
    for (const auto& [text, stored] : cases) {
        SCOPED_TRACE(testing::Message() << text);
        winapi::ClearCookieStore();
        EXPECT_EQ(CWebInternet::SetStrCookie(m_page.c_str(), nullptr, text), 1);
        EXPECT_EQ(Stored(L"https://vesk.test/"), stored);
    }
    // Empty text returns 0, while text with no matching piece still returns 1.
    EXPECT_EQ(CWebInternet::SetStrCookie(m_page.c_str(), nullptr, L""), 0);
}

TEST_F(WebInternetTest, TheCookieDomainIsTheSiteHostWhateverItsPortAndPath) {
    // A bare IP with a port gives a domain with no port, so a read on port 9 finds the cookies.
    UseSite("http://127.0.0.1:47615");
    ASSERT_EQ(CWebInternet::SetJsonCookie(L"http://127.0.0.1:47615/login-site/?type=google", nullptr,
                                          LR"({"lg":"de","in_client":"1"})"),
              1);
    std::wstring cookies;
    ASSERT_EQ(CWebInternet::GetCookie(L"http://127.0.0.1:9/elsewhere", nullptr, cookies), 1);
    EXPECT_EQ(cookies, L"in_client=1; lg=de");  // the list's order
    // The length is one more than the text, presumably to leave room for a terminating NUL. A host
    // with no cookies gives 0.
    EXPECT_EQ(CWebInternet::GetCookieLength(L"http://127.0.0.1:9/", nullptr), cookies.size() + 1);
    EXPECT_EQ(CWebInternet::GetCookieLength(L"http://127.0.0.2/", nullptr), 0u);

    // A page of another site cannot take the site's cookies.
    EXPECT_EQ(CWebInternet::SetJsonCookie(L"https://other.test/", nullptr, LR"({"lg":"de"})"), 1);
    EXPECT_TRUE(winapi::CookiesForUrl(L"https://other.test/").empty());
}

TEST_F(WebInternetTest, GetCookieGivesHttpOnlyCookiesTooAndLeavesTheTextAloneWhenThereAreNone) {
    ASSERT_EQ(CWebInternet::SetCookie(m_page.c_str(), nullptr, L"a=1; HttpOnly; Path=/"), 1);
    ASSERT_EQ(CWebInternet::SetCookie(m_page.c_str(), nullptr, L"b=2; Path=/"), 1);
    // A scheme other than http or https is refused with 0.
    EXPECT_EQ(CWebInternet::SetCookie(L"ftp://vesk.test/", nullptr, L"a=1"), 0);
    std::wstring cookies = L"untouched";
    // When nothing matches, the call returns 0 and leaves the output string as it was.
    EXPECT_EQ(CWebInternet::GetCookie(L"https://vesk.test/", nullptr, cookies), 0);
    EXPECT_EQ(cookies, L"untouched");
    ASSERT_EQ(CWebInternet::GetCookie(L"https://www.vesk.test/", nullptr, cookies), 1);
    // The HttpOnly cookie comes back as well, in the order the cookies were set.
    EXPECT_EQ(cookies, L"a=1; b=2");
}

}  // namespace
