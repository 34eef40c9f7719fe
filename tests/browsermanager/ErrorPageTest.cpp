// The error page's text, the error-name table, data: addresses and the alert script, without a desktop.
#include <gtest/gtest.h>

#include <string>

#include "client/browsermanager/ErrorPage.h"

namespace {

TEST(ErrorPageTest, NamesTheCodesOfTheTableAndUnknownForOthers) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {0, "ERR_NONE"},
        {-2, "ERR_FAILED"},
        {-3, "ERR_ABORTED"},
        {-7, "ERR_TIMED_OUT"},
        {-11, "ERR_NOT_IMPLEMENTED"},
        {-102, "ERR_CONNECTION_REFUSED"},
        {-105, "ERR_NAME_NOT_RESOLVED"},
        {-114, "ERR_SSL_RENEGOTIATION_REQUESTED"},
        {-200, "ERR_CERT_COMMON_NAME_INVALID"},
        {-202, "ERR_CERT_AUTHORITY_INVALID"},
        {-207, "ERR_CERT_INVALID"},
        {-219, "ERR_CERT_END"},
        {-302, "ERR_UNKNOWN_URL_SCHEME"},
        {-312, "ERR_UNSAFE_PORT"},
        {-325, "ERR_RESPONSE_HEADERS_TOO_BIG"},
        {-400, "ERR_CACHE_MISS"},
        {-501, "ERR_INSECURE_RESPONSE"},
        // Codes between and beyond the table's.
        {-1, "UNKNOWN"},
        {-12, "UNKNOWN"},
        {-208, "UNKNOWN"},
        {-502, "UNKNOWN"},
        {1, "UNKNOWN"},
        {102, "UNKNOWN"},
    };
    // Each code is matched exactly, so a neighbour of a listed code, such as -1 beside 0 or -208
    // beside -207, must give "UNKNOWN" and not the nearest name; the positive codes 1 and 102 also
    // give "UNKNOWN".
    for (const auto& c : cases) {
        // Streaming the code into the failure message shows which row failed, since the loop
        // otherwise reports only the two strings.
        EXPECT_EQ(GetNetErrorName(c.code), c.name) << c.code;
    }
}

TEST(ErrorPageTest, PageCarriesTheAddressTheNameAndTheNumber) {
    // The page is compared whole: the address appears twice, as the href and as the link text, and
    // the error line is the table name followed by the raw number in parentheses.
    EXPECT_EQ(BuildLoadErrorPage("http://example.test/a", -105, ""),
              "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
              "<h3>Page failed to load.</h3>URL: <a href=\"http://example.test/a\">http://example.test/a</a>"
              "<br/>Error: ERR_NAME_NOT_RESOLVED (-105)</body></html>");
    // A non-empty third argument adds one "<br/>" and that text just before the body closes; the
    // empty one above adds nothing. An unknown code still prints its number, here -1.
    EXPECT_EQ(BuildLoadErrorPage("http://example.test/", -1, "more"),
              "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\">"
              "<h3>Page failed to load.</h3>URL: <a href=\"http://example.test/\">http://example.test/</a>"
              "<br/>Error: UNKNOWN (-1)<br/>more</body></html>");
}

TEST(ErrorPageTest, AddressAndExtraTextStayText) {
    // The address tries to end the href attribute and open a script that calls cefQuery, and the
    // extra text carries markup and an apostrophe; both must reach the page only as escaped text.
    const std::string page =
        BuildLoadErrorPage("http://x.test/\"><script>cefQuery({request:'a'})</script>&", -102, "<b>it's</b>");
    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
    // The expected form gives the entity set: quote as &quot;, angle brackets as &lt; and &gt;,
    // apostrophe as &#39; and ampersand as &amp;; the closing quote and ">" after it are the
    // page's own attribute end.
    EXPECT_NE(page.find("href=\"http://x.test/&quot;&gt;&lt;script&gt;cefQuery({request:&#39;a&#39;})"
                        "&lt;/script&gt;&amp;\">"),
              std::string::npos)
        << page;
    // The extra text is escaped the same way and still follows its "<br/>".
    EXPECT_NE(page.find("<br/>&lt;b&gt;it&#39;s&lt;/b&gt;</body>"), std::string::npos) << page;
}

TEST(ErrorPageTest, DataUriIsBase64UriEncoded) {
    // Empty content still gives the whole prefix, with an empty payload.
    EXPECT_EQ(MakeDataUri("", "text/html"), "data:text/html;base64,");
    // "<b>?" is "PGI+Pw==": the "+" and "=" of the Base64 text are percent-encoded, a space never a "+".
    EXPECT_EQ(MakeDataUri("<b>?", "text/html"), "data:text/html;base64,PGI%2BPw%3D%3D");
    // Two input bytes encode to three Base64 characters and one "=" pad, and only that pad needs
    // percent-encoding here.
    EXPECT_EQ(MakeDataUri("ab", "text/plain"), "data:text/plain;base64,YWI%3D");
}

// Every case must yield one single-quoted JavaScript literal: apostrophes and backslashes get a
// backslash, newline and carriage return become \n and \r, and UTF-8 bytes pass unchanged. In the
// "');alert(1);//" case the escaped apostrophe keeps the literal open, so no second call is
// formed.
TEST(ErrorPageTest, AlertScriptKeepsTheTextOneLiteral) {
    const struct {
        std::string text;
        std::string script;
    } cases[] = {
        {"", "alert('');"},
        {"done", "alert('done');"},
        {"it's", "alert('it\\'s');"},
        // A backslash before an apostrophe: two for the doubled backslash, one for the apostrophe.
        {"a\\'b", "alert('a\\\\\\'b');"},
        {"C:\\x\\", "alert('C:\\\\x\\\\');"},
        {"');alert(1);//", "alert('\\');alert(1);//');"},
        {"two\nlines\r", "alert('two\\nlines\\r');"},
        {"\xE6\x96\x87\xE4\xBB\xB6", "alert('\xE6\x96\x87\xE4\xBB\xB6');"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildAlertScript(c.text), c.script) << c.text;
    }
}

}  // namespace
