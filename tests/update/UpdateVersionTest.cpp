// The update library's small pieces: version numbers and their order, the plain versions the updater's
// command line takes, the version check's reply, and the addresses a package may come from.

#include <gtest/gtest.h>

#include <array>
#include <cwchar>
#include <optional>
#include <string>

#include "tests/support/LogLines.h"
#include "update/CheckUpdateParams.h"
#include "update/DownloadTask.h"
#include "update/VersionNumber.h"

namespace {

std::array<int, 4> NumbersOf(const CVersionNumber& version) {
    return {version.m_nNumbers[0], version.m_nNumbers[1], version.m_nNumbers[2], version.m_nNumbers[3]};
}

TEST(UpdateVersionTest, VersionTextsParseIntoFourNumbersOrLeaveThemAlone) {
    struct Case {
        const wchar_t* text;
        bool parses;
        std::array<int, 4> numbers;
    };
    const Case cases[] = {
        {L"1.2.3.4", true, {1, 2, 3, 4}},
        {L"1.2", true, {1, 2, 0, 0}},
        {L"1.2.x", true, {1, 2, 0, 0}},
        {L"1.2.", true, {1, 2, 0, 0}},
        {L"1.2.3.4.5", true, {1, 2, 3, 4}},
        {L"9.9.9 -UpdateZip x", true, {9, 9, 0, 0}},
        {L"1..2", false, {7, 7, 7, 7}},
        {L"a.2.3", false, {7, 7, 7, 7}},
        {L"5", false, {7, 7, 7, 7}},
        {L"", false, {7, 7, 7, 7}},
        // A number beyond 32 bits does not parse rather than wrap or throw.
        {L"1.99999999999", false, {7, 7, 7, 7}},
        {L"4294967297.1", false, {7, 7, 7, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        CVersionNumber version;
        for (int& number : version.m_nNumbers) {
            number = 7;
        }
        EXPECT_EQ(version.GetVersion(c.text), c.parses);
        EXPECT_EQ(NumbersOf(version), c.numbers);
    }
}

TEST(UpdateVersionTest, VersionsCompareNumberByNumber) {
    EXPECT_GT(CVersionNumber(L"1.0.10"), CVersionNumber(L"1.0.9"));
    EXPECT_LT(CVersionNumber(L"1.0.9"), CVersionNumber(L"1.0.10"));
    EXPECT_EQ(CVersionNumber(L"1.2"), CVersionNumber(L"1.2.0.0"));
    EXPECT_NE(CVersionNumber(L"1.2.0.1"), CVersionNumber(L"1.2"));
    EXPECT_GT(CVersionNumber(L"2.0"), CVersionNumber(L"1.99.99.99"));
    // An unparsable offer is never newer; anything parsable is newer than an unparsable installation.
    EXPECT_FALSE(CVersionNumber(L"new") > CVersionNumber(L"1.0"));
    EXPECT_TRUE(CVersionNumber(L"0.1") > CVersionNumber(L"unknown"));
}

TEST(UpdateVersionTest, OnlyPlainVersionsGoOntoTheUpdatersCommandLine) {
    struct Case {
        const wchar_t* text;
        bool plain;
    };
    const Case cases[] = {
        {L"1.0", true},   {L"1.0.1", true},          {L"1.0.1.7", true},
        {L"1", false},    {L"1.0.1.7.8", false},     {L"9.9.9 -UpdateZip x", false},
        {L"1.0.", false}, {L"1.0.x", false},         {L"1.0\"", false},
        {L"", false},     {L"1.99999999999", false}, {L" 1.0", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + std::wcslen(c.text)));
        EXPECT_EQ(update_version::IsPlainVersion(c.text), c.plain);
    }
}

TEST(UpdateVersionTest, TheReplyKeepsWhatItCanReadAndLeavesTheRestEmpty) {
    struct Case {
        const char* what;
        const char* reply;
        bool state;
        const wchar_t* version;
        const wchar_t* msg;
        const wchar_t* url;
        bool force;
    };
    const Case cases[] = {
        {"whole",
         R"({"state":true,"msg":"ok","data":{"version":"1.0.10","url":"https://x/p.zip","force":true}})",
         true, L"1.0.10", L"ok", L"https://x/p.zip", true},
        {"null text", nullptr, false, L"", L"", L"", false},
        {"not JSON", "<html>502</html>", false, L"", L"", L"", false},
        {"not an object", "[1,2]", false, L"", L"", L"", false},
        {"refusal", R"({"state":false,"code":401,"msg":"invalid signature"})", false, L"",
         L"invalid signature", L"", false},
        {"members of other types are absent",
         R"({"state":true,"msg":5,"data":{"version":1.5,"url":["u"],"force":"yes"}})", true, L"", L"", L"",
         true},
        {"null members", R"({"state":null,"msg":null,"data":null})", false, L"", L"", L"", false},
        {"data not an object", R"({"state":true,"data":"1.0"})", true, L"", L"", L"", false},
        {"UTF-8 message", "{\"state\":false,\"msg\":\"\xE6\x9B\xB4\xE6\x96\xB0\"}", false, L"",
         L"\u66F4\u65B0", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CCheckUpdateParams params(c.reply);
        EXPECT_EQ(params.state, c.state);
        EXPECT_EQ(params.version, c.version);
        EXPECT_EQ(params.msg, c.msg);
        EXPECT_EQ(params.url, c.url);
        EXPECT_EQ(params.force, c.force);
    }
}

TEST(UpdateVersionTest, UpdatesComeOverHttpsOrPlainHttpOfThisMachineOnly) {
    struct Case {
        const wchar_t* url;
        bool allowed;
    };
    const Case cases[] = {
        {L"https://cdn.example.com/ZorvUpdate.zip", true},
        {L"HTTPS://cdn.example.com:8443/p.zip", true},
        {L"https://127.0.0.1:47615/p.zip", true},
        {L"http://127.0.0.1:47615/update/ZorvUpdate.zip", true},
        {L"HTTP://127.0.0.1:47615?x=1", true},
        {L"http://127.8.9.10/p.zip", true},
        {L"http://localhost:47615/p.zip", true},
        {L"http://LocalHost/p.zip", true},
        {L"http://[::1]:47615/p.zip", true},
        {L"http://site.example:80/p.zip", false},
        {L"http://cdn.example.com/ZorvUpdate.zip", false},
        {L"http://127.0.0.1.example.com/p.zip", false},
        {L"http://localhost.example.com/p.zip", false},
        {L"http://128.0.0.1/p.zip", false},
        {L"http://127.0.0/p.zip", false},
        {L"http://127.0.0.256/p.zip", false},
        {L"http://[::2]/p.zip", false},
        {L"http://10.0.0.1/p.zip", false},
        {L"http://127.0.0.1:47615@evil.example/p.zip", false},
        {L"https://user@cdn.example.com/p.zip", false},
        {L"http://127.0.0.1:47615\\@evil.example/p.zip", false},
        {L"ftp://127.0.0.1:47615/p.zip", false},
        {L"file:///etc/passwd", false},
        {L"/update/ZorvUpdate.zip", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url, c.url + std::wcslen(c.url)));
        EXPECT_EQ(DownloadTask::IsAllowedAddress(c.url), c.allowed);
    }
}

// Every redirect of an update request is read against the address that answered and held to what a first
// address is held to, with no step down from https to http.
TEST(UpdateVersionTest, ARedirectLeadsOnlyWhereAFirstAddressCouldGo) {
    struct Case {
        const wchar_t* from;
        const wchar_t* location;
        const wchar_t* next;  // null: refused
    };
    const Case cases[] = {
        {L"http://127.0.0.1:9/a/b?x=1", L"/c?y=2", L"http://127.0.0.1:9/c?y=2"},
        {L"http://127.0.0.1:9/a/b?x=1", L"c", L"http://127.0.0.1:9/a/c"},
        {L"http://127.0.0.1:9/a", L"//localhost:7/p", L"http://localhost:7/p"},
        {L"http://127.0.0.1:9/", L"https://cdn.example.com/p.zip", L"https://cdn.example.com/p.zip"},
        {L"https://cdn.example.com/p", L"https://mirror.example.net/p", L"https://mirror.example.net/p"},
        {L"https://cdn.example.com/p", L"//127.0.0.1:9/p", L"https://127.0.0.1:9/p"},
        {L"https://cdn.example.com/p", L"http://127.0.0.1:9/p", nullptr},
        {L"https://127.0.0.1:9/p", L"http://127.0.0.1:9/p", nullptr},
        {L"http://127.0.0.1:9/", L"http://192.0.2.2:8080/", nullptr},
        {L"http://127.0.0.1:9/", L"http://site.example/?ac=checkUpdateNew", nullptr},
        {L"http://127.0.0.1:9/", L"http://127.0.0.08:9/", nullptr},
        {L"http://127.0.0.1:9/", L"http://user@127.0.0.1:9/", nullptr},
        {L"http://127.0.0.1:9/", L"ftp://127.0.0.1/p.zip", nullptr},
        // A relative reference, read as RFC 3986 reads one: an address in its query makes it no absolute one,
        // a query alone keeps the whole path, dot segments go, and the base's own query and fragment stay
        // behind.
        {L"http://127.0.0.1:9/a/b", L"c?next=https://cdn.example.com/p",
         L"http://127.0.0.1:9/a/c?next=https://cdn.example.com/p"},
        {L"https://cdn.example.com/a/b", L"/p?from=http://127.0.0.1:9/",
         L"https://cdn.example.com/p?from=http://127.0.0.1:9/"},
        {L"http://127.0.0.1:9/a/b?x=1", L"?y=2", L"http://127.0.0.1:9/a/b?y=2"},
        {L"http://127.0.0.1:9/a/b?x=1", L"#top", L"http://127.0.0.1:9/a/b?x=1#top"},
        {L"http://127.0.0.1:9/a/b/c#top", L"../d", L"http://127.0.0.1:9/a/d"},
        {L"http://127.0.0.1:9/a/b", L"./c/../../d", L"http://127.0.0.1:9/d"},
        {L"http://127.0.0.1:9/a/b", L"../../../d", L"http://127.0.0.1:9/d"},
        // A host of its own is taken as written, never as the transfer would rewrite it.
        {L"http://127.0.0.1:9/", L"http://127.1:9/", nullptr},
        {L"http://127.0.0.1:9/", L"//0x7f.0.0.1:9/", nullptr},
        {L"http://127.0.0.1:9/", L"http:/127.0.0.1:9/", nullptr},
        {L"http://127.0.0.1:9/", L"//evil.example/x?u=http://127.0.0.1/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location, c.location + std::wcslen(c.location)));
        const std::optional<std::wstring> next = DownloadTask::NextHop(c.from, c.location, "test");
        if (c.next == nullptr) {
            EXPECT_FALSE(next) << std::string(next->begin(), next->end());
        } else {
            EXPECT_EQ(next.value_or(L"(refused)"), c.next);
        }
    }
}

// A refused redirect is logged with the host it would have led to, never with an empty name.
TEST(UpdateVersionTest, ARefusedRedirectNamesItsHostInTheLog) {
    struct Case {
        const wchar_t* from;
        const wchar_t* location;
        const char* host;
    };
    const Case cases[] = {
        {L"http://127.0.0.1:9/a", L"//evil.example/x?u=http://127.0.0.1/", "evil.example"},
        {L"http://127.0.0.1:9/a", L"http://192.0.2.2:8080/?next=https://x.example/", "192.0.2.2"},
        {L"https://cdn.example.com/a", L"http://127.0.0.1:9/p", "127.0.0.1"},
        {L"http://127.0.0.1:9/a", L"http://127.1:9/", "127.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.location, c.location + std::wcslen(c.location)));
        testsupport::LogLines log;
        EXPECT_FALSE(DownloadTask::NextHop(c.from, c.location, "test"));
        const std::string text = log.Text();
        EXPECT_NE(text.find(std::string("test: redirect to \"") + c.host + "\" refused"), std::string::npos)
            << text;
    }
}

// Plain http is allowed only to a host that every reader of the address takes for this machine. A form the
// transfer would not read as a loopback number (leading zeros, octal or hexadecimal parts, fewer or more
// parts, a trailing dot) is resolved as a host name, and could name any machine.
TEST(UpdateVersionTest, OnlyPlainlyWrittenLoopbackHostsAreThisMachine) {
    struct Case {
        const wchar_t* host;
        bool loopback;
    };
    const Case cases[] = {
        {L"127.0.0.1", true},
        {L"127.0.0.0", true},
        {L"127.255.255.255", true},
        {L"127.10.200.7", true},
        {L"localhost", true},
        {L"LOCALHOST", true},
        {L"[::1]", true},
        {L"127.0.0.08", false},
        {L"127.0.0.099", false},
        {L"127.0.0.01", false},
        {L"127.000.000.001", false},
        {L"0127.0.0.1", false},
        {L"0177.0.0.1", false},
        {L"0x7f.0.0.1", false},
        {L"127.0.0.0x1", false},
        {L"127.1", false},
        {L"127.0.1", false},
        {L"2130706433", false},
        {L"127.0.0.1.", false},
        {L"127.0.0.1.1", false},
        {L"127.0.0.1.evil.test", false},
        {L"evil.test.127.0.0.1", false},
        {L"127..0.1", false},
        {L".127.0.0.1", false},
        {L"127.0.0.256", false},
        {L"127.0.0.1000", false},
        {L"+127.0.0.1", false},
        {L"127.0.0.-1", false},
        {L"localhost.", false},
        {L"[0:0:0:0:0:0:0:1]", false},
        {L"[::ffff:127.0.0.1]", false},
        {L"::1", false},
    };
    for (const Case& c : cases) {
        const std::wstring url = std::wstring(L"http://") + c.host + L":47615/p.zip";
        SCOPED_TRACE(std::string(url.begin(), url.end()));
        EXPECT_EQ(DownloadTask::IsAllowedAddress(url), c.loopback);
    }
}

}  // namespace
