/*
 * Tests the cookie store behind InternetSetCookieExW and InternetGetCookieExW, the proxy setting
 * taken from the environment, and InternetCombineUrlW. Cookie tests clear the store before and
 * after each test and set cookies through Set. They read them back either as the text Get returns
 * or through CookiesForUrl, whose records expose name, value, domain, path, expiry and the secure
 * flag. The proxy test changes the process environment and removes both variables when it ends.
 * Combined runs InternetCombineUrlW with a size query followed by a fill, and turns a refusal into
 * nullopt plus the last error.
 */
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Internet.h"
#include "platform/winapi/WinInet.h"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class CookieStoreTest : public ::testing::Test {
protected:
    void SetUp() override { winapi::ClearCookieStore(); }
    void TearDown() override { winapi::ClearCookieStore(); }

    // The cookie text the store gives for an address, HttpOnly ones included; empty when there is none.
    static std::wstring Get(const std::wstring& url, DWORD flags = INTERNET_COOKIE_HTTPONLY) {
        DWORD size = 0;
        if (!InternetGetCookieExW(url.c_str(), nullptr, nullptr, &size, flags, nullptr)) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());
            return std::wstring();
        }
        std::wstring text(size, L'\0');
        EXPECT_TRUE(InternetGetCookieExW(url.c_str(), nullptr, text.data(), &size, flags, nullptr));
        text.resize(size - 1);
        return text;
    }

    static DWORD Set(const std::wstring& url, const std::wstring& text) {
        // The null name means the text carries name=value and the attributes. The state returned
        // is COOKIE_STATE_ACCEPT when the cookie is stored and 0 when it is refused, as the tests
        // below check.
        return InternetSetCookieExW(url.c_str(), nullptr, text.c_str(), 0, 0);
    }
};

struct MatchCase {
    const wchar_t* setUrl;
    const wchar_t* cookie;
    const wchar_t* getUrl;
    bool sent;
};

TEST_F(CookieStoreTest, MatchesByDomainAndPathAsBrowsersDo) {
    // Domain matching: a Domain attribute lets subdomains in, a host-only cookie does not, hosts
    // match without case, and the port is not compared. Path matching stops at a '/' boundary:
    // Path=/docs covers /docs and /docs/web but not /docsets, and Path=/docs/ does not cover
    // /docs. Without a Path the default runs up to the last '/'. A Secure cookie needs https.
    const MatchCase cases[] = {
        // What the client writes: the site's host as domain, path "/".
        {L"http://127.0.0.1:47615/user/", L"a=1;PATH=/;DOMAIN=127.0.0.1;", L"http://127.0.0.1:9000/x/y",
         true},
        {L"http://127.0.0.1:47615/", L"a=1;PATH=/;DOMAIN=127.0.0.1;", L"http://127.0.0.2/", false},
        {L"https://www.vesk.test/", L"a=1; Domain=vesk.test; Path=/", L"https://games.vesk.test/list", true},
        {L"https://www.vesk.test/", L"a=1; Domain=.vesk.test", L"https://vesk.test/", true},
        {L"https://www.vesk.test/", L"a=1; Domain=vesk.test", L"https://evilvesk.test/", false},
        {L"https://vesk.test/", L"a=1", L"https://www.vesk.test/", false},  // host only
        {L"https://vesk.test/", L"a=1", L"https://VESK.test/", true},
        {L"https://vesk.test/", L"a=1; Path=/docs", L"https://vesk.test/docs", true},
        {L"https://vesk.test/", L"a=1; Path=/docs", L"https://vesk.test/docs/web?q=1", true},
        {L"https://vesk.test/", L"a=1; Path=/docs", L"https://vesk.test/docsets", false},
        {L"https://vesk.test/", L"a=1; Path=/docs/", L"https://vesk.test/docs", false},
        {L"https://vesk.test/a/b/c", L"a=1", L"https://vesk.test/a/b", true},  // default path "/a/b"
        {L"https://vesk.test/a/b/c", L"a=1", L"https://vesk.test/a/x", false},
        {L"https://vesk.test/", L"a=1; Secure", L"http://vesk.test/", false},
        // "\" before the query is read as "/", as the web engine reads it.
        {L"http://a.test\\@b.test/", L"a=1; Path=/", L"http://a.test/", true},
        {L"http://a.test\\@b.test/", L"a=1; Path=/", L"http://b.test/", false},
        {L"https:\\\\vesk.test\\docs\\x?q=\\y", L"a=1", L"https://vesk.test/docs", true},
        {L"http://localhost:8080/", L"a=1; domain=localhost", L"http://localhost/", true},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cookie << " set for " << c.setUrl << ", asked for " << c.getUrl);
        // The store is cleared for each case so that one case's cookie cannot answer another
        // case's request.
        winapi::ClearCookieStore();
        ASSERT_EQ(static_cast<DWORD>(COOKIE_STATE_ACCEPT), Set(c.setUrl, c.cookie));
        EXPECT_EQ(c.sent ? L"a=1" : L"", Get(c.getUrl));
    }
}

TEST_F(CookieStoreTest, RefusesDomainsTheAddressMayNotSetAndTextThatIsNoCookie) {
    // Refused are domains that are neither the host nor one of its parents, public suffixes,
    // schemes other than http and https or none at all, text without a name before '=', a control
    // character, Secure from plain http, and a name plus value over 4096 bytes.
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"https://vesk.test/", L"a=1; Domain=other.test"},
        {L"https://www.vesk.test/", L"a=1; Domain=games.vesk.test"},
        {L"https://shop.vesk.com/", L"a=1; Domain=com"},  // a public suffix
        {L"https://a.b.co.uk/", L"a=1; Domain=co.uk"},
        {L"http://127.0.0.1/", L"a=1; Domain=0.0.1"},
        {L"ftp://vesk.test/", L"a=1"},
        {L"file:///tmp/x", L"a=1"},
        {L"vesk.test", L"a=1"},
        {L"https://vesk.test/", L"no-equals-sign"},
        {L"https://vesk.test/", L"=1"},
        {L"https://vesk.test/", L"a=1\x01"},
        {L"http://vesk.test/", L"a=1; Secure"},  // only an encrypted page sets a Secure cookie
        {L"https://vesk.test/", L"a=" + std::wstring(4096, L'v')},  // 4,097 bytes of name and value
    };
    for (const auto& [url, cookie] : cases) {
        SCOPED_TRACE(testing::Message() << cookie << " for " << url);
        SetLastError(0);
        // A refusal returns 0 and sets ERROR_INVALID_PARAMETER.
        EXPECT_EQ(0u, Set(url, cookie));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
    // No refused case left anything in the store.
    EXPECT_TRUE(winapi::CookiesForUrl(L"https://vesk.test/").empty());
    EXPECT_TRUE(winapi::CookiesForUrl(L"https://a.b.co.uk/").empty());
}

TEST_F(CookieStoreTest, KeepsAtMost180CookiesADomainAnd3000InAllDroppingTheOldest) {
    // One letter of name and 4095 of value make 4096 bytes, the largest accepted, against the 4097
    // refused above.
    EXPECT_EQ(static_cast<DWORD>(COOKIE_STATE_ACCEPT),
              Set(L"https://vesk.test/", L"a=" + std::wstring(4095, L'v')));
    EXPECT_EQ(winapi::CookiesForUrl(L"https://vesk.test/").size(), 1u);  // 4,096 bytes is still a cookie

    auto names = [](const std::wstring& url) {
        std::vector<std::string> found;
        for (const winapi::StoredCookie& cookie : winapi::CookiesForUrl(url)) {
            found.push_back(cookie.name);
        }
        return found;
    };
    winapi::ClearCookieStore();
    // The 181st cookie on one domain pushes out the oldest, c0, so c1 to c180 remain in the order
    // they were set.
    for (int i = 0; i < 181; ++i) {
        ASSERT_EQ(static_cast<DWORD>(COOKIE_STATE_ACCEPT),
                  Set(L"https://one.test/", L"c" + std::to_wstring(i) + L"=1"));
    }
    std::vector<std::string> one = names(L"https://one.test/");
    ASSERT_EQ(one.size(), 180u);
    EXPECT_EQ(one.front(), "c1");
    EXPECT_EQ(one.back(), "c180");
    // Replacing a cookie keeps its place and adds nothing.
    Set(L"https://one.test/", L"c1=2");
    EXPECT_EQ(names(L"https://one.test/"), one);

    winapi::ClearCookieStore();
    // 20 domains of 150 cookies each fill the store to 3000 while every domain stays under its own
    // limit.
    for (int domain = 0; domain < 20; ++domain) {
        for (int i = 0; i < 150; ++i) {
            Set(L"https://d" + std::to_wstring(domain) + L".test/", L"c" + std::to_wstring(i) + L"=1");
        }
    }
    EXPECT_EQ(names(L"https://d0.test/").size(), 150u);
    // One more cookie on a new domain removes the oldest cookie in the whole store, d0's c0, and
    // touches no other domain.
    Set(L"https://late.test/", L"late=1");
    const std::vector<std::string> first = names(L"https://d0.test/");
    ASSERT_EQ(first.size(), 149u);
    EXPECT_EQ(first.front(), "c1");
    EXPECT_EQ(names(L"https://d19.test/").size(), 150u);
    EXPECT_EQ(names(L"https://late.test/"), std::vector<std::string>{"late"});
}

TEST_F(CookieStoreTest, ReplacesInPlaceAndDeletesWithAPastExpiry) {
    const std::wstring url = L"https://vesk.test/";
    Set(url, L"a=1");
    Set(url, L"b=2");
    Set(url, L"a=3");
    // a keeps its first place when replaced, so the text is "a=3; b=2" and not "b=2; a=3".
    EXPECT_EQ(L"a=3; b=2", Get(url));
    Set(url, L"c=4; Path=/games");
    EXPECT_EQ(L"c=4; a=3; b=2", Get(L"https://vesk.test/games/1"));  // longer paths first

    // A past expiry is still accepted and deletes the cookie; Max-Age=0 does the same for b.
    EXPECT_EQ(static_cast<DWORD>(COOKIE_STATE_ACCEPT),
              Set(url, L"a=; expires=Thu, 01 Jan 1970 00:00:01 GMT"));
    EXPECT_EQ(L"b=2", Get(url));
    Set(url, L"b=2; Max-Age=0");
    EXPECT_EQ(L"", Get(url));

    Set(url, L"d=5; Expires=Wed, 09 Jun 2100 10:18:14 GMT");
    Set(url, L"e=6; expires=Sunday, 09-Jun-99 10:18:14 GMT");                // 1999: gone at once
    Set(url, L"f=7; Max-Age=3600; expires=Sunday, 09-Jun-99 10:18:14 GMT");  // Max-Age wins
    std::vector<winapi::StoredCookie> stored = winapi::CookiesForUrl(url);
    // e is never kept, so two cookies remain, in the order they were set.
    ASSERT_EQ(2u, stored.size());
    EXPECT_EQ("d", stored[0].name);
    EXPECT_EQ(4116219494LL, stored[0].expires);
    EXPECT_EQ("f", stored[1].name);
    EXPECT_GT(stored[1].expires, 0);
}

TEST_F(CookieStoreTest, HttpOnlyCookiesOnlyWithTheFlag) {
    const std::wstring url = L"https://vesk.test/";
    Set(url, L"plain=1");
    Set(url, L"hidden=2; HttpOnly");
    // With flags 0, HttpOnly cookies are left out.
    EXPECT_EQ(L"plain=1", Get(url, 0));
    EXPECT_EQ(L"plain=1; hidden=2", Get(url));
}

TEST_F(CookieStoreTest, GetReportsSizesInCharactersWithTheTerminator) {
    const std::wstring url = L"https://vesk.test/";
    DWORD size = 100;
    wchar_t buffer[100];
    // With no cookie the call fails with ERROR_NO_MORE_ITEMS even though a buffer is given.
    EXPECT_FALSE(InternetGetCookieExW(url.c_str(), nullptr, buffer, &size, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_ITEMS), GetLastError());

    Set(url, L"name=\u00e9t\u00e9");  // non-ASCII travels as one wide character each
    size = 0;
    ASSERT_TRUE(InternetGetCookieExW(url.c_str(), nullptr, nullptr, &size, 0, nullptr));
    // "name=" plus three wide characters make 8 units, and the terminator makes 9.
    EXPECT_EQ(9u, size);
    size = 8;
    // One unit short: the call fails with ERROR_INSUFFICIENT_BUFFER and puts the needed 9 back in
    // size, which the retry then uses.
    EXPECT_FALSE(InternetGetCookieExW(url.c_str(), nullptr, buffer, &size, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
    EXPECT_EQ(9u, size);
    ASSERT_TRUE(InternetGetCookieExW(url.c_str(), nullptr, buffer, &size, 0, nullptr));
    EXPECT_EQ(std::wstring(L"name=\u00e9t\u00e9"), buffer);
}

TEST_F(CookieStoreTest, ANamedCookieTakesOnlyItsValueAndAttributes) {
    ASSERT_EQ(
        static_cast<DWORD>(COOKIE_STATE_ACCEPT),
        InternetSetCookieExW(L"https://www.vesk.test/a/b", L"lg", L"fr; path=/; domain=vesk.test", 0, 0));
    std::vector<winapi::StoredCookie> stored = winapi::CookiesForUrl(L"https://vesk.test/");
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ("lg", stored[0].name);
    EXPECT_EQ("fr", stored[0].value);
    // The domain attribute is stored with a leading dot. An expiry of 0 marks a cookie set without
    // one, and the secure flag stays off even though the page is https.
    EXPECT_EQ(".vesk.test", stored[0].domain);
    EXPECT_EQ("/", stored[0].path);
    EXPECT_EQ(0, stored[0].expires);
    EXPECT_FALSE(stored[0].secure);
}

}  // namespace

// The proxy setting comes from the environment's HTTPS proxy, the lower-case name first.
TEST(ProxySettingTest, TakesTheHttpsProxyOfTheEnvironment) {
    struct Case {
        const char* lower;
        const char* upper;
        DWORD accessType;
        const wchar_t* proxy;
    };
    // The lower-case variable wins when it is set and not empty, and an empty one falls back to
    // the upper-case one. Both empty or unset mean a direct connection. The value is passed on
    // exactly as written, trailing slash included.
    const Case cases[] = {
        {nullptr, nullptr, INTERNET_OPEN_TYPE_DIRECT, nullptr},
        {"", "", INTERNET_OPEN_TYPE_DIRECT, nullptr},
        {nullptr, "http://upper.test:3128", INTERNET_OPEN_TYPE_PROXY, L"http://upper.test:3128"},
        {"http://lower.test:8080/", "http://upper.test:3128", INTERNET_OPEN_TYPE_PROXY,
         L"http://lower.test:8080/"},
        {"", "localhost:9000", INTERNET_OPEN_TYPE_PROXY, L"localhost:9000"},
    };
    // A null value unsets the variable, so each case starts from exactly the two values it lists.
    const auto put = [](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    };
    for (const Case& c : cases) {
        put("https_proxy", c.lower);
        put("HTTPS_PROXY", c.upper);
        // The result needs more room than the structure alone, as the too-small case below shows;
        // the alignment lets the bytes be read as that structure.
        alignas(INTERNET_PROXY_INFOW) unsigned char buffer[4096];
        DWORD size = sizeof buffer;
        ASSERT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer, &size));
        const auto* info = reinterpret_cast<const INTERNET_PROXY_INFOW*>(buffer);
        EXPECT_EQ(info->dwAccessType, c.accessType) << (c.lower ? c.lower : "unset");
        if (c.proxy == nullptr) {
            EXPECT_EQ(info->lpszProxy, nullptr);
        } else {
            ASSERT_NE(info->lpszProxy, nullptr);
            EXPECT_EQ(std::wstring(info->lpszProxy), c.proxy);
        }
        // No case produces a bypass list from the environment.
        EXPECT_EQ(info->lpszProxyBypass, nullptr);
    }

    setenv("https_proxy", "http://lower.test:8080", 1);
    DWORD small = sizeof(INTERNET_PROXY_INFOW);
    unsigned char tooSmall[sizeof(INTERNET_PROXY_INFOW)];
    // A buffer of only the structure's size cannot hold the proxy text as well, so the call fails
    // and reports a larger size.
    EXPECT_FALSE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, tooSmall, &small));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(small, sizeof(INTERNET_PROXY_INFOW));
    // Both variables are removed so that later tests in the process see no proxy.
    unsetenv("https_proxy");
    unsetenv("HTTPS_PROXY");
}

namespace {

// The address InternetCombineUrlW gives, or nullopt (with the last error) when it refuses the pair.
std::optional<std::wstring> Combined(const wchar_t* base, const wchar_t* reference, DWORD* error) {
    // The first call, with no buffer, must fail with ERROR_INSUFFICIENT_BUFFER to give the size.
    // Success there, or any other error, counts as a refusal, and its error is kept.
    DWORD size = 0;
    if (InternetCombineUrlW(base, reference, nullptr, &size, 0) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        *error = GetLastError();
        return std::nullopt;
    }
    std::wstring text(size, L'\0');
    if (!InternetCombineUrlW(base, reference, text.data(), &size, 0)) {
        *error = GetLastError();
        return std::nullopt;
    }
    // resize(size) keeps the count the second call leaves, so the exact comparisons in the tests
    // rely on that count leaving out the terminator.
    text.resize(size);
    return text;
}

}  // namespace

// Each kind of reference the header names, with a blank in it: the blank is written "%20" in every part
// (a "+" in a query is a plus sign), and an absolute reference with one is an address like any other.
TEST(CombineUrlTest, ResolvesEachKindOfReferenceAndEncodesWhatAnAddressCannotHold) {
    const wchar_t kBase[] = L"https://site.test/a/b/c?x=1#top";
    struct Case {
        const wchar_t* reference;
        const wchar_t* expected;
    };
    // Against the base, a bare path joins the directory /a/b/ and "../" steps up to /a/, while
    // "./d/.." cancels out. A query alone keeps the path and drops the fragment, and a fragment
    // alone keeps the query. An empty reference gives the base without its fragment.
    const Case cases[] = {
        {L"http://other.test/p q?r s#t u", L"http://other.test/p%20q?r%20s#t%20u"},
        {L"//host.test/p q?r s", L"https://host.test/p%20q?r%20s"},
        {L"/p q?r s", L"https://site.test/p%20q?r%20s"},
        {L"p q?r s", L"https://site.test/a/b/p%20q?r%20s"},
        {L"../p q", L"https://site.test/a/p%20q"},
        {L"./d/../e f", L"https://site.test/a/b/e%20f"},
        {L"?q r&a+b=c d", L"https://site.test/a/b/c?q%20r&a+b=c%20d"},
        {L"#f g", L"https://site.test/a/b/c?x=1#f%20g"},
        {L"", L"https://site.test/a/b/c?x=1"},
        // Already escaped stays as it is; a "%" that starts no escape, quotes, angle brackets and letters
        // beyond ASCII (as UTF-8) are escaped.
        {L"/x%20y/100%/\"<\u00fc>\"", L"https://site.test/x%20y/100%25/%22%3C%C3%BC%3E%22"},
        {L"https://other.test/\tq?v=\u4e2d", L"https://other.test/%09q?v=%E4%B8%AD"},
    };
    for (const Case& c : cases) {
        // Starting at ERROR_SUCCESS means the failure message shows a real error only when
        // Combined set one.
        DWORD error = ERROR_SUCCESS;
        const std::optional<std::wstring> combined = Combined(kBase, c.reference, &error);
        EXPECT_EQ(combined, std::optional<std::wstring>(c.expected))
            << "reference \"" << winapi::WideToUtf8(c.reference) << "\", last error " << error;
    }
}

// Only http and https addresses come out, whatever the reference says.
TEST(CombineUrlTest, RefusesWhatIsNoWebAddress) {
    struct Case {
        const wchar_t* base;
        const wchar_t* reference;
    };
    // A file or javascript reference is refused even with an https base, and an ftp base is
    // refused even for a relative reference. A base without a scheme is no address at all.
    const Case cases[] = {
        {L"https://site.test/a", L"file:///etc/passwd"},
        {L"https://site.test/a", L"javascript:alert(1)"},
        {L"ftp://site.test/a", L"b c"},
        {L"not an address", L"/p"},
    };
    for (const Case& c : cases) {
        DWORD error = ERROR_SUCCESS;
        EXPECT_EQ(Combined(c.base, c.reference, &error), std::nullopt)
            << winapi::WideToUtf8(c.base) << " + " << winapi::WideToUtf8(c.reference);
        // Every refusal reports ERROR_INTERNET_INVALID_URL.
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INTERNET_INVALID_URL));
    }
}
