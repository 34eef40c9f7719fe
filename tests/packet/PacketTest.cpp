/*
 * Tests CPacket, a JSON document split into a "head" and a "body" part, and CJsonString, a flat
 * JSON object. For CPacket the tests cover the single-line text form with byte-sorted keys and a
 * trailing newline, escaping, and a round trip. They also check that text without a top-level
 * object is refused and the packet left unchanged, that empty keys are refused, that readers give
 * only texts and booleans, that parts holding non-objects take no keys, and that copies are deep.
 * CJsonString differs from a packet part: when empty it writes {} where an empty part writes null,
 * and any text that is not an object leaves it as an empty object.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packet/JsonString.h"
#include "packet/Packet.h"

namespace {

// Serialises the packet; a result other than 1 fails the test but still returns the text.
std::string TextOf(CPacket& packet) {
    std::string text;
    EXPECT_EQ(packet.ReadFromJson(text), 1);
    return text;
}

// A packet as the operation log builds one.
CPacket OperationPacket() {
    // Gives most tests a non-empty starting state, so a refused or ignoring call can be seen to
    // leave something unchanged.
    CPacket packet;
    EXPECT_EQ(packet.AddHeaderKey("category", "useroperate"), 1);
    EXPECT_EQ(packet.AddBodyKey("uid", std::string("12")), 1);
    EXPECT_EQ(packet.AddBodyKey("operatenum", 3), 1);
    return packet;
}

TEST(PacketTest, NewPacketWritesBothPartsAsNull) {
    CPacket packet;
    // Until a key is added, both parts hold null rather than an empty object.
    EXPECT_EQ(TextOf(packet), "{\"body\":null,\"head\":null}\n");
}

TEST(PacketTest, TextFormSortsKeysAndWritesIntegersAndBooleansBare) {
    CPacket packet = OperationPacket();
    EXPECT_EQ(TextOf(packet),
              "{\"body\":{\"operatenum\":3,\"uid\":\"12\"},\"head\":{\"category\":\"useroperate\"}}\n");

    // Byte order: upper case before lower case.
    EXPECT_EQ(packet.AddBodyKey("Zone", true), 1);
    EXPECT_EQ(packet.AddBodyKey("alpha", false), 1);
    EXPECT_EQ(TextOf(packet),
              "{\"body\":{\"Zone\":true,\"alpha\":false,\"operatenum\":3,\"uid\":\"12\"},"
              "\"head\":{\"category\":\"useroperate\"}}\n");
}

TEST(PacketTest, TextFormEscapesControlCharactersAndKeepsOtherBytes) {
    CPacket packet;
    ASSERT_EQ(packet.AddBodyKey("s", std::string("a\"b\\c/\b\f\n\r\t\x01\x7f")), 1);
    // Bytes above 0x7f are copied verbatim, valid UTF-8 or not, and come back identical after
    // parsing.
    ASSERT_EQ(packet.AddBodyKey("t", std::string("\xe4\xb8\xad\xd6\xd0")), 1);  // UTF-8 then ANSI bytes
    const std::string text = TextOf(packet);
    EXPECT_EQ(text,
              "{\"body\":{\"s\":\"a\\\"b\\\\c/\\b\\f\\n\\r\\t\\u0001\x7f\",\"t\":\"\xe4\xb8\xad\xd6\xd0\"},"
              "\"head\":null}\n");

    CPacket back;
    ASSERT_EQ(back.WriteToJson(text), 1);
    std::string value;
    ASSERT_EQ(back.GetBodyKey("s", value), 1);
    EXPECT_EQ(value, "a\"b\\c/\b\f\n\r\t\x01\x7f");
    ASSERT_EQ(back.GetBodyKey("t", value), 1);
    EXPECT_EQ(value, "\xe4\xb8\xad\xd6\xd0");
}

TEST(PacketTest, RoundTripRestoresHeaderAndBody) {
    CPacket packet = OperationPacket();
    ASSERT_EQ(packet.AddBodyKey("online", true), 1);
    const std::string text = TextOf(packet);

    CPacket back;
    ASSERT_EQ(back.WriteToJson(text), 1);
    // Writing the parsed packet again must give byte-for-byte the same text.
    EXPECT_EQ(TextOf(back), text);
    std::string online;
    ASSERT_EQ(back.GetBodyKey("online", online), 1);
    EXPECT_EQ(online, "true");
    std::string category;
    ASSERT_EQ(back.GetHeaderKey("category", category), 1);
    EXPECT_EQ(category, "useroperate");
}

TEST(PacketTest, WriteToJsonRefusesTextWithoutAnObjectAndKeepsThePacket) {
    // Covers empty, truncated and non-JSON text, plus valid JSON whose top level is an array,
    // number, string, null or boolean.
    const std::vector<std::string> refused = {
        "", "{", "{\"head\":", "not json", "[1,2]", "5", "\"text\"", "null", "true",
    };
    for (const std::string& text : refused) {
        SCOPED_TRACE(text);
        CPacket packet = OperationPacket();
        const std::string before = TextOf(packet);
        EXPECT_EQ(packet.WriteToJson(text), 0);
        // A refused text must leave the earlier head and body in place.
        EXPECT_EQ(TextOf(packet), before);
    }
}

TEST(PacketTest, WriteToJsonTakesHeadAndBodyAndIgnoresTheRest) {
    struct AcceptedCase {
        const char* text;
        const char* written;
    };
    const std::vector<AcceptedCase> cases = {
        {"{}", "{\"body\":null,\"head\":null}\n"},
        {"{\"head\":{\"a\":\"b\"},\"extra\":1}", "{\"body\":null,\"head\":{\"a\":\"b\"}}\n"},
        {"{\"body\":{\"x\":1}}\r\n", "{\"body\":{\"x\":1},\"head\":null}\n"},
        {"/* note */ {\"head\":{\"a\":\"b\"} // end\n}", "{\"body\":null,\"head\":{\"a\":\"b\"}}\n"},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.text);
        CPacket packet = OperationPacket();
        EXPECT_EQ(packet.WriteToJson(c.text), 1);
        EXPECT_EQ(TextOf(packet), c.written);
    }
}

TEST(PacketTest, EmptyKeyIsRefusedAndAddsNothing) {
    CPacket packet = OperationPacket();
    const std::string before = TextOf(packet);
    // Every AddBodyKey overload refuses an empty key, including the const char* one.
    EXPECT_EQ(packet.AddHeaderKey("", "x"), 0);
    EXPECT_EQ(packet.AddBodyKey("", std::string("x")), 0);
    EXPECT_EQ(packet.AddBodyKey("", "x"), 0);
    EXPECT_EQ(packet.AddBodyKey("", 1), 0);
    EXPECT_EQ(packet.AddBodyKey("", true), 0);
    std::string value = "unchanged";
    // A refused read leaves the output text untouched.
    EXPECT_EQ(packet.GetHeaderKey("", value), 0);
    EXPECT_EQ(packet.GetBodyKey("", value), 0);
    EXPECT_EQ(value, "unchanged");
    EXPECT_EQ(TextOf(packet), before);
}

TEST(PacketTest, ReadersGiveTextsAndBooleansOnly) {
    CPacket packet = OperationPacket();
    ASSERT_EQ(packet.AddBodyKey("on", true), 1);
    ASSERT_EQ(packet.AddBodyKey("off", false), 1);

    struct ReadCase {
        const char* key;
        int result;
        const char* value;
    };
    // Only texts and booleans are readable; an integer reads as absent, and booleans come back as
    // "true" or "false".
    const std::vector<ReadCase> cases = {
        {"uid", 1, "12"},
        {"on", 1, "true"},
        {"off", 1, "false"},
        {"operatenum", 0, "unchanged"},  // an integer is not a text
        {"missing", 0, "unchanged"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.key);
        std::string value = "unchanged";
        EXPECT_EQ(packet.GetBodyKey(c.key, value), c.result);
        EXPECT_EQ(value, c.value);
    }

    // The parts' own readers report the integer the same way instead of throwing.
    CPacketBody body;
    body.AddBodyKey("n", 5);
    body.AddBodyKey("nothing", std::string());
    std::string value = "unchanged";
    EXPECT_EQ(body.GetBodyKey("n", value), 0);
    EXPECT_EQ(value, "unchanged");
    // A stored empty text is present: the read succeeds and gives "".
    EXPECT_EQ(body.GetBodyKey("nothing", value), 1);
    EXPECT_EQ(value, "");

    CPacketHeader header;
    // A default-constructed header is null and holds no keys.
    EXPECT_EQ(header.GetHeaderKey("any", value), 0);  // a null header
}

TEST(PacketTest, TextLiteralIsStoredAsText) {
    // A literal would otherwise convert to bool before it converts to std::string.
    CPacket packet;
    ASSERT_EQ(packet.AddBodyKey("name", "vesk"), 1);
    std::string value;
    ASSERT_EQ(packet.GetBodyKey("name", value), 1);
    EXPECT_EQ(value, "vesk");
    // A null pointer is refused, and the text below shows nothing was added.
    EXPECT_EQ(packet.AddBodyKey("none", static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(TextOf(packet), "{\"body\":{\"name\":\"vesk\"},\"head\":null}\n");
}

TEST(PacketTest, PartSetToANonObjectTakesNoKeys) {
    Json::Value list(Json::arrayValue);
    list.append(1);

    CPacketHeader header;
    // After the part is set to an array, adding a key leaves the array exactly as it was.
    header.SetJson(list);
    header.AddHeaderKey("a", "b");
    EXPECT_EQ(header.GetJson(), list);
    std::string value;
    EXPECT_EQ(header.GetHeaderKey("a", value), 0);

    CPacket packet;
    // WriteToJson accepts parts that are not objects, and such parts then refuse every key while
    // being written back as they are.
    ASSERT_EQ(packet.WriteToJson("{\"head\":[1],\"body\":7}"), 1);
    EXPECT_EQ(packet.AddHeaderKey("a", "b"), 0);
    EXPECT_EQ(packet.AddBodyKey("a", 1), 0);
    EXPECT_EQ(packet.GetBodyKey("a", value), 0);
    EXPECT_EQ(TextOf(packet), "{\"body\":7,\"head\":[1]}\n");
}

TEST(PacketTest, CopiesAreDeep) {
    CPacket original = OperationPacket();
    CPacket copy(original);
    CPacket assigned;
    assigned = original;
    // Changes the original after both copies, so shared storage would show "99" in them.
    ASSERT_EQ(original.AddBodyKey("uid", std::string("99")), 1);

    for (const CPacket* packet : {&copy, &assigned}) {
        std::string uid;
        ASSERT_EQ(packet->GetBodyKey("uid", uid), 1);
        EXPECT_EQ(uid, "12");
    }
}

TEST(JsonStringTest, AnEmptyObjectWritesBracesNotNull) {
    std::string text;
    CJsonString plain;
    EXPECT_TRUE(plain.ReadFromJson(text));
    EXPECT_EQ(text, "{}\n");

    // An empty text, a null pointer and "null" all produce an empty object that writes as {}.
    CJsonString json("");
    EXPECT_TRUE(json.ReadFromJson(text));
    EXPECT_EQ(text, "{}\n");

    // An empty key is ignored rather than stored.
    json.AddKey("", "ignored");
    EXPECT_TRUE(json.ReadFromJson(text));
    EXPECT_EQ(text, "{}\n");

    json.AddKey("USERNAME", "12");
    EXPECT_TRUE(json.ReadFromJson(text));
    EXPECT_EQ(text, "{\"USERNAME\":\"12\"}\n");

    for (const char* empty : {static_cast<const char*>(nullptr), "null"}) {
        CJsonString fromNothing(empty);
        EXPECT_TRUE(fromNothing.ReadFromJson(text));
        EXPECT_EQ(text, "{}\n");
    }
}

TEST(JsonStringTest, TextThatIsNotAnObjectGivesAnEmptyObject) {
    // Any text whose top level is not an object leaves an empty object that still accepts keys.
    for (const char* text : {"{", "not json", "[1,2]", "5"}) {
        SCOPED_TRACE(text);
        CJsonString json(text);
        std::string written;
        EXPECT_TRUE(json.ReadFromJson(written));
        EXPECT_EQ(written, "{}\n");
        json.AddKey("k", "v");
        EXPECT_TRUE(json.ReadFromJson(written));
        EXPECT_EQ(written, "{\"k\":\"v\"}\n");
    }
}

TEST(JsonStringTest, GetKeyReadsTextsAndBooleans) {
    CJsonString json("{\"name\":\"x\",\"flag\":false,\"count\":2,\"nothing\":null,\"list\":[]}");
    struct ReadCase {
        const char* key;
        bool found;
        const char* value;
    };
    // As with packets, only texts and booleans are found; null, numbers, arrays, missing keys and
    // the empty key leave the value untouched.
    const std::vector<ReadCase> cases = {
        {"name", true, "x"},           {"flag", true, "false"},
        {"count", false, "unchanged"}, {"nothing", false, "unchanged"},
        {"list", false, "unchanged"},  {"missing", false, "unchanged"},
        {"", false, "unchanged"},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.key);
        std::string value = "unchanged";
        EXPECT_EQ(json.GetKey(c.key, value), c.found);
        EXPECT_EQ(value, c.value);
    }

    // The copy must keep "x" after the original changes, so copies do not share storage.
    CJsonString copy(json);
    json.AddKey("name", "y");
    std::string value;
    ASSERT_TRUE(copy.GetKey("name", value));
    EXPECT_EQ(value, "x");
}

}  // namespace
