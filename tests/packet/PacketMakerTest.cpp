/*
 * Tests how CPacketMaker builds the user-log record into a CPacket. It covers the time format with
 * unpadded fields, the whole single-line JSON text with sorted body keys and a fixed "category"
 * header, and replacement of the record's own keys while other keys stay. It also checks that
 * non-ASCII texts survive a round trip, that texts are stored in the process's ANSI code page, and
 * that null text arguments become empty texts. TearDown puts the code page back to UTF-8 after
 * every test, so a test that changes it cannot leak into the next.
 */
#include "packet/PacketMaker.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "packet/Packet.h"
#include "platform/winapi/CodePage.h"

namespace {

// Reads the local clock, so a test can bracket the maker's own time stamp with one value taken
// before the call and one taken after.
std::tm LocalNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}

// Gets the packet's JSON text; a result other than 1 marks the test failed, but the text is still
// returned so later checks can run.
std::string TextOf(CPacket& packet) {
    std::string text;
    EXPECT_EQ(packet.ReadFromJson(text), 1);
    return text;
}

// Returns an empty text when the key is missing or unreadable, and names the key in the failure.
std::string BodyText(const CPacket& packet, const std::string& key) {
    std::string value;
    EXPECT_EQ(packet.GetBodyKey(key, value), 1) << key;
    return value;
}

class PacketMakerTest : public ::testing::Test {
protected:
    // Runs even after a failed assertion, so the code page set by TextsAreInTheAnsiCodePage cannot
    // reach later tests.
    void TearDown() override { ASSERT_TRUE(winapi::SetAnsiCodePage(CP_UTF8)); }

    CPacketMaker m_Maker;
};

TEST_F(PacketMakerTest, OperateTimeHasNoLeadingZeros) {
    struct Case {
        int year, month, day, hour, minute, second;
        const wchar_t* expected;
    };
    const std::vector<Case> cases = {
        {2024, 3, 5, 9, 7, 3, L"2024/3/5 9:7:3"},
        {1999, 12, 31, 23, 59, 59, L"1999/12/31 23:59:59"},
        {2030, 1, 10, 0, 0, 0, L"2030/1/10 0:0:0"},
    };
    for (const Case& c : cases) {
        std::tm local{};
        // std::tm counts years from 1900 and months from 0: for 2024/3/5 the fields hold 124 and
        // 2, so the formatter must add 1900 and 1 back.
        local.tm_year = c.year - 1900;
        local.tm_mon = c.month - 1;
        local.tm_mday = c.day;
        local.tm_hour = c.hour;
        local.tm_min = c.minute;
        local.tm_sec = c.second;
        EXPECT_EQ(CPacketMaker::FormatOperateTime(local), c.expected);
    }
}

TEST_F(PacketMakerTest, TextFormHoldsEveryFieldWithItsType) {
    CPacket packet;
    const std::tm before = LocalNow();
    // Positional texts are uid, userid, ip, logintime and version, then operatetype 11, operatenum
    // 3, operateresult false and describe, as the expected text below shows.
    ASSERT_TRUE(m_Maker.MakeUserLogPacket(packet, L"1001", L"player", L"192.168.1.20", L"2024/3/5 9:0:0",
                                          L"1.0.3.7", 11, 3, false, L"Login success"));
    const std::tm after = LocalNow();

    // The call's local time, read on either side of a second boundary.
    const std::string time = BodyText(packet, "operatetime");
    const std::string earliest = winapi::WideToUtf8(CPacketMaker::FormatOperateTime(before));
    const std::string latest = winapi::WideToUtf8(CPacketMaker::FormatOperateTime(after));
    // If the second changes during the call, the stamp matches either the before or the after
    // value.
    EXPECT_TRUE(time == earliest || time == latest) << time;

    // IEVersion is written as an empty text although no argument supplies it; it sorts first
    // because byte order puts upper case before lower case.
    EXPECT_EQ(TextOf(packet),
              "{\"body\":{\"IEVersion\":\"\",\"describe\":\"Login success\",\"ip\":\"192.168.1.20\","
              "\"logintime\":\"2024/3/5 9:0:0\",\"operatenum\":3,\"operateresult\":false,"
              "\"operatetime\":\"" +
                  time +
                  "\",\"operatetype\":11,\"uid\":\"1001\",\"userid\":\"player\",\"version\":\"1.0.3.7\"},"
                  "\"head\":{\"category\":\"vizeriv_oss\"}}\n");
}

TEST_F(PacketMakerTest, KeysOfTheRecordAreReplacedAndOthersKept) {
    CPacket packet;
    ASSERT_EQ(packet.AddHeaderKey("category", "other"), 1);
    ASSERT_EQ(packet.AddHeaderKey("route", "keep"), 1);
    ASSERT_EQ(packet.AddBodyKey("uid", std::string("old")), 1);
    ASSERT_EQ(packet.AddBodyKey("operateresult", false), 1);
    ASSERT_EQ(packet.AddBodyKey("extra", 5), 1);
    // The pre-set "category" must be overwritten, while "route" and "extra" are not part of the
    // record and must survive.
    ASSERT_TRUE(
        m_Maker.MakeUserLogPacket(packet, L"new", L"", L"", L"", L"", 6, 4, true, L"Launch at startup"));

    std::string value;
    ASSERT_EQ(packet.GetHeaderKey("category", value), 1);
    EXPECT_EQ(value, "vizeriv_oss");
    ASSERT_EQ(packet.GetHeaderKey("route", value), 1);
    EXPECT_EQ(value, "keep");
    EXPECT_EQ(BodyText(packet, "uid"), "new");
    // The boolean stored earlier as false is replaced, and a boolean reads back as the text
    // "true".
    EXPECT_EQ(BodyText(packet, "operateresult"), "true");
    const std::string text = TextOf(packet);
    // The trailing comma proves "extra" is kept as a bare integer among the sorted body keys and
    // is not the last key.
    EXPECT_NE(text.find("\"extra\":5,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"operatetype\":6,"), std::string::npos) << text;
}

TEST_F(PacketMakerTest, NonAsciiTextsReachTheTextFormAsValidJson) {
    // Mixes two scripts with an accented letter and a character above U+FFFF, so the UTF-8
    // conversion must handle multi-byte sequences of every length.
    const std::wstring account = L"\u73a9\u5bb6 Jos\u00e9 \U0001F600";
    // The quote and the newline must be escaped in the text; otherwise the parse below or the
    // one-line check fails.
    const std::wstring describe = L"\u767b\u5f55\u5931\u8d25: \"quoted\"\n";
    CPacket packet;
    ASSERT_TRUE(m_Maker.MakeUserLogPacket(packet, L"1", account.c_str(), L"", L"", L"", 11, 1, false,
                                          describe.c_str()));
    const std::string text = TextOf(packet);

    CPacket back;
    ASSERT_EQ(back.WriteToJson(text), 1) << text;
    EXPECT_EQ(BodyText(back, "userid"), winapi::WideToUtf8(account));
    EXPECT_EQ(BodyText(back, "describe"), winapi::WideToUtf8(describe));
    // Because the newline in describe is escaped, the only raw newline is the final one.
    EXPECT_EQ(text.find('\n'), text.size() - 1) << "one line";
}

TEST_F(PacketMakerTest, TextsAreInTheAnsiCodePage) {
    // With a different ANSI code page, userid is stored as that code page's bytes rather than
    // UTF-8; the expected bytes are those two characters in that code page.
    ASSERT_TRUE(winapi::SetAnsiCodePage(936));
    CPacket packet;
    ASSERT_TRUE(m_Maker.MakeUserLogPacket(packet, L"", L"\u4e2d\u6587", L"", L"", L"", 0, 0, true, L""));
    EXPECT_EQ(BodyText(packet, "userid"), "\xd6\xd0\xce\xc4");
}

TEST_F(PacketMakerTest, NullTextsAreEmpty) {
    CPacket packet;
    // Every text argument is null, and only the integer and boolean arguments are real.
    ASSERT_TRUE(
        m_Maker.MakeUserLogPacket(packet, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 2, true, nullptr));
    for (const char* key : {"uid", "userid", "ip", "logintime", "version", "describe"}) {
        EXPECT_EQ(BodyText(packet, key), "") << key;
    }
}

}  // namespace
