/*
 * Tests that each CWebDataSend call delivers one WM_COPYDATA record to a window, and that
 * CMainWebParams reads a type and URL out of JSON. A hidden message-only window records the kind
 * and a copy of the bytes of each record it receives. The checks then read UTF-16 texts and 32-bit
 * words at fixed byte offsets of a 3140-byte record. Fields are at 0, 20, 24, 28, 2076, 2588, 3100
 * and 3120. They show each text is cut to its field, ends in a NUL, and leaves every byte it does
 * not use zero.
 */
#include "utilitylib/WebDataSend.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/winapi/Sync.h"
#include "utilitylib/MainWebParams.h"

namespace {

// What the last WM_COPYDATA to the test window carried.
struct Received {
    // Counts records received, so a test can tell that a call sent nothing.
    int count = 0;
    ULONG_PTR kind = 0;
    std::vector<unsigned char> bytes;
};
Received g_received;

// Copies the bytes while handling the message because lpData only belongs to the receiver for the
// duration of WM_COPYDATA. Each test reads g_received right after the send returns, so it relies
// on the record having arrived by then.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) {
        const auto* copyData = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
        ++g_received.count;
        g_received.kind = copyData->dwData;
        const auto* bytes = static_cast<const unsigned char*>(copyData->lpData);
        g_received.bytes.assign(bytes, bytes + copyData->cbData);
        return TRUE;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

class WebDataSendTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resets the shared record so no test sees the previous one.
        g_received = Received();
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.lpszClassName = L"WebDataTarget";
        // From the second test on, the class is already registered and this call fails. That
        // failure is ignored and the window is still created from the existing class.
        RegisterClassW(&windowClass);
        m_window =
            CreateWindowExW(0, L"WebDataTarget", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        ASSERT_NE(m_window, nullptr);
    }
    void TearDown() override { DestroyWindow(m_window); }

    // The UTF-16 text at a byte offset of the received record, up to its NUL.
    static std::u16string TextAt(size_t offset) {
        std::u16string text;
        // The i + 1 check stops before reading half a unit, so a text with no NUL ends at the end
        // of the record.
        for (size_t i = offset; i + 1 < g_received.bytes.size(); i += 2) {
            char16_t unit;
            // memcpy reads a unit at any byte offset without an aligned char16_t access.
            std::memcpy(&unit, &g_received.bytes[i], 2);
            if (unit == 0) {
                break;
            }
            text += unit;
        }
        return text;
    }
    static uint32_t WordAt(size_t offset) {
        uint32_t value;
        std::memcpy(&value, &g_received.bytes[offset], 4);
        return value;
    }
    // True when every byte in [begin, end) of the record is zero.
    static bool ZeroBetween(size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            if (g_received.bytes[i] != 0) {
                return false;
            }
        }
        return true;
    }

    HWND m_window = nullptr;
    CWebDataSend m_send;
};

TEST_F(WebDataSendTest, AKindSixRecordCarriesItsTextsAtTheirOffsetsAndZeroesTheRest) {
    m_send.SendAcheWebUrl(m_window, L"https://vesk.test/game?id=1", L"long \u00e9 text", L"WEB", L"12",
                          L"IE");
    ASSERT_EQ(g_received.count, 1);
    EXPECT_EQ(g_received.kind, 6u);
    ASSERT_EQ(g_received.bytes.size(), 3140u);
    EXPECT_EQ(TextAt(2076), u"https://vesk.test/game?id=1");
    EXPECT_EQ(TextAt(28), u"long \u00e9 text");
    EXPECT_EQ(TextAt(3100), u"WEB");
    EXPECT_EQ(TextAt(0), u"12");
    EXPECT_EQ(TextAt(3120), u"IE");
    // Nothing of this process's memory travels: the unused fields and every unit after a text's NUL are 0.
    EXPECT_TRUE(ZeroBetween(6, 28));
    // The texts at 28 and 2076 are 11 and 27 units long. Their zeros start at the NUL right after
    // their last unit.
    EXPECT_TRUE(ZeroBetween(28 + 2 * 11, 2076));
    EXPECT_TRUE(ZeroBetween(2076 + 2 * 27, 3100));
    // "WEB" is 3 units (6 bytes), so zeros run from 3106 up to the field at 3120.
    EXPECT_TRUE(ZeroBetween(3106, 3120));
    EXPECT_TRUE(ZeroBetween(3124, 3140));
}

TEST_F(WebDataSendTest, LongTextsAreCutToTheirFieldAndTerminated) {
    const std::wstring longUrl(300, L'u');
    const std::wstring longData(2000, L'd');
    m_send.SendAcheWebUrl(m_window, longUrl.c_str(), longData.c_str(), L"WEBWEBWEBWEB", L"12345678901",
                          L"IE");
    ASSERT_EQ(g_received.bytes.size(), 3140u);
    // The field at 2076 ends at 2588, which is 512 bytes or 256 units. The cut keeps 255 units and
    // a NUL.
    EXPECT_EQ(TextAt(2076), std::u16string(255, u'u'));
    // The field from 28 to 2076 is 1024 units, so 2000 'd's become 1023 and a NUL.
    EXPECT_EQ(TextAt(28), std::u16string(1023, u'd'));
    // The fields at 0 and 3100 are 10 units each (20 bytes), so 12 and 11 units are cut to 9.
    EXPECT_EQ(TextAt(3100), u"WEBWEBWEB");
    EXPECT_EQ(TextAt(0), u"123456789");
    EXPECT_TRUE(ZeroBetween(2076 + 510, 2588));

    // A character outside the basic plane takes two units and is never split by the cut.
    const std::wstring fits = std::wstring(253, L'a') + L"\U0001F600";
    const std::wstring overflows = std::wstring(254, L'a') + L"\U0001F600";
    m_send.SendUrlChanage(m_window, fits.c_str(), L"1");
    // 253 units plus a two-unit pair is 255, which leaves room for the NUL.
    EXPECT_EQ(TextAt(2076), std::u16string(253, u'a') + u"\U0001F600");
    m_send.SendUrlChanage(m_window, overflows.c_str(), L"1");
    // 254 units plus the pair would fill all 256 units with no NUL, so the whole pair is dropped
    // rather than half of it kept.
    EXPECT_EQ(TextAt(2076), std::u16string(254, u'a'));
}

TEST_F(WebDataSendTest, EachKindFillsItsOwnFields) {
    HWND passed = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10042));
    m_send.SendWebData(m_window, passed, L"u1", L"kind", L"7", L"GOOGLE");
    EXPECT_EQ(g_received.kind, 1u);
    // Kind 1 alone carries the sender's process id at 20 and the passed handle's value at 24. Kind
    // 0 leaves both words zero.
    EXPECT_EQ(WordAt(20), GetCurrentProcessId());
    EXPECT_EQ(WordAt(24), 0x10042u);
    EXPECT_EQ(TextAt(2076), u"u1");
    EXPECT_EQ(TextAt(3100), u"kind");
    EXPECT_EQ(TextAt(0), u"7");
    EXPECT_EQ(TextAt(3120), u"GOOGLE");

    m_send.SendUrlRequest(m_window, L"u0", L"3", L"IE");
    EXPECT_EQ(g_received.kind, 0u);
    EXPECT_EQ(TextAt(2076), u"u0");
    EXPECT_EQ(TextAt(0), u"3");
    EXPECT_EQ(TextAt(3120), u"IE");
    EXPECT_EQ(WordAt(20), 0u);
    EXPECT_EQ(WordAt(24), 0u);

    m_send.SendSystemUrl(m_window, L"u2");
    EXPECT_EQ(g_received.kind, 2u);
    EXPECT_EQ(TextAt(2076), u"u2");
    EXPECT_TRUE(ZeroBetween(0, 2076));

    m_send.SendWebTitle(m_window, L"Title", L"4");
    EXPECT_EQ(g_received.kind, 3u);
    // A title goes to the field at 2588, and the URL field stays empty.
    EXPECT_EQ(TextAt(2588), u"Title");
    EXPECT_EQ(TextAt(0), u"4");
    EXPECT_EQ(TextAt(2076), u"");

    m_send.SendUrlToWeb(m_window, L"u5", L"IE");
    EXPECT_EQ(g_received.kind, 5u);
    EXPECT_EQ(TextAt(2076), u"u5");
    EXPECT_EQ(TextAt(3120), u"IE");

    const int before = g_received.count;
    // This input produces no record at all.
    m_send.SendSmallNumber(m_window, L"x");
    EXPECT_EQ(g_received.count, before);
}

TEST_F(WebDataSendTest, AWindowThatIsGoneMakesTheSendReturnAtOnce) {
    HWND gone = m_window;
    DestroyWindow(m_window);
    m_window = nullptr;
    // With the target destroyed, the call delivers nothing.
    m_send.SendAcheWebUrl(gone, L"u", L"d", L"WEB", L"1", L"IE");
    EXPECT_EQ(g_received.count, 0);
}

struct ParamsCase {
    const char* json;
    const wchar_t* type;
    const wchar_t* url;
};

TEST(MainWebParamsTest, ReadsTypeAndUrlOfWhatEverThePageSends) {
    const ParamsCase cases[] = {
        {R"({"type":"open","data":{"url":"https://vesk.test/\u00e9"}})", L"open",
         L"https://vesk.test/\u00e9"},
        {R"({"type":"open"})", L"open", L""},
        {R"({"data":{"url":"u"}})", L"", L"u"},
        {R"({"type":null,"data":{"url":"u"}})", L"", L"u"},
        {R"({"type":true,"data":{"url":"u"}})", L"true", L"u"},
        {R"({"type":5,"data":{"url":"u"}})", L"", L""},  // a type that is not text ends the reading
        {R"({"type":["a"],"data":{"url":"u"}})", L"", L""},
        {R"({"type":"t","data":{"url":7}})", L"t", L""},
        {R"({"type":"t","data":"https://vesk.test/"})", L"t", L""},
        {R"({"type":"t","data":[{"url":"u"}]})", L"t", L""},
        {R"([{"type":"t"}])", L"", L""},
        {R"("text")", L"", L""},
        {"12", L"", L""},
        {"not json", L"", L""},
        {"", L"", L""},
        {nullptr, L"", L""},
    };
    // The cases show the rules. A null type reads as empty and a boolean reads as its text. A
    // number or array type leaves both values empty. A data member that is not an object, or a url
    // that is not text, leaves only the URL empty. Input that is not an object, empty or null
    // gives two empty values.
    for (const ParamsCase& c : cases) {
        SCOPED_TRACE(c.json != nullptr ? c.json : "(null)");
        const CMainWebParams params(c.json);
        EXPECT_EQ(params.m_strType, c.type);
        EXPECT_EQ(params.m_strUrl, c.url);
        // The copy constructor and assignment must both keep the values read.
        CMainWebParams copy(params);
        copy = params;
        EXPECT_EQ(copy.m_strUrl, c.url);
    }
}

}  // namespace
