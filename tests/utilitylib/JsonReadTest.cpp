/*
 * Tests the jsonread helpers that turn a JsonCpp value into optional plain C++ types, look up
 * object members, parse text and write compact text. A table pairs each kind of value with the
 * result every To* reader must give, and one loop checks all seven readers per row under a trace
 * naming it. Member readers are then checked on absent and present members, Parse on broken and
 * valid text, and WriteCompact on exact output and on a round trip back through Parse.
 */
#include "utilitylib/JsonRead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Starts from arrayValue rather than null, so an empty list still yields an empty array; items are
// appended in list order.
Json::Value ArrayOf(std::initializer_list<Json::Value> items) {
    Json::Value array(Json::arrayValue);
    for (const Json::Value& item : items) {
        array.append(item);
    }
    return array;
}

// Yields a one-member object; used wherever a non-empty or nested object is needed.
Json::Value ObjectWith(const char* key, const Json::Value& member) {
    Json::Value object(Json::objectValue);
    object[key] = member;
    return object;
}

// One JSON value and what each reader makes of it; nullopt is "not convertible".
struct ConversionCase {
    // Passed to SCOPED_TRACE, so a failing expectation names its row.
    const char* name;
    Json::Value value;
    // Each expected field is an optional compared with EXPECT_EQ, so kNo checks that the reader
    // refuses the value and a set value checks both that it converts and what it converts to.
    std::optional<bool> toBool;
    std::optional<uint32_t> toUInt32;
    std::optional<int32_t> toInt32;
    std::optional<int64_t> toInt64;
    std::optional<uint64_t> toUInt64;
    std::optional<double> toDouble;
    std::optional<std::string> toString;
};

// Only shortens the table rows; it is plain nullopt.
constexpr std::nullopt_t kNo = std::nullopt;

std::vector<ConversionCase> ConversionCases() {
    // Text converts only to bool and string, and its bool is true for any non-empty text, "0"
    // included. Numbers never convert to text, but null gives an empty string and a bool gives
    // "true" or "false". Arrays and objects convert only to bool, true exactly when they are
    // non-empty.
    return {
        // name, value, bool, uint32, int32, int64, uint64, double, text
        {"null", Json::Value(), false, 0u, 0, 0, 0u, 0.0, std::string()},
        {"int zero", Json::Value(0), false, 0u, 0, 0, 0u, 0.0, kNo},
        {"int positive", Json::Value(12), true, 12u, 12, 12, 12u, 12.0, kNo},
        {"int negative", Json::Value(-3), true, kNo, -3, -3, kNo, -3.0, kNo},
        {"int32 max", Json::Value(2147483647), true, 2147483647u, 2147483647, 2147483647, 2147483647u,
         2147483647.0, kNo},
        {"int32 min", Json::Value(Json::Int64(-2147483648LL)), true, kNo, INT32_MIN, -2147483648LL, kNo,
         -2147483648.0, kNo},
        {"below int32", Json::Value(Json::Int64(-2147483649LL)), true, kNo, kNo, -2147483649LL, kNo,
         -2147483649.0, kNo},
        {"above int32", Json::Value(Json::Int64(2147483648LL)), true, 2147483648u, kNo, 2147483648LL,
         2147483648u, 2147483648.0, kNo},
        {"uint32 max", Json::Value(Json::Int64(4294967295LL)), true, 4294967295u, kNo, 4294967295LL,
         4294967295u, 4294967295.0, kNo},
        {"above uint32", Json::Value(Json::Int64(4294967296LL)), true, kNo, kNo, 4294967296LL, 4294967296u,
         4294967296.0, kNo},
        {"uint64 max", Json::Value(Json::UInt64(UINT64_MAX)), true, kNo, kNo, kNo, UINT64_MAX,
         18446744073709551615.0, kNo},
        {"int64 min", Json::Value(Json::Int64(INT64_MIN)), true, kNo, kNo, INT64_MIN, kNo,
         -9223372036854775808.0, kNo},
        {"real truncated", Json::Value(3.9), true, 3u, 3, 3, 3u, 3.9, kNo},
        {"real zero", Json::Value(0.0), false, 0u, 0, 0, 0u, 0.0, kNo},
        {"real fraction", Json::Value(0.25), true, 0u, 0, 0, 0u, 0.25, kNo},
        {"real negative", Json::Value(-1.5), true, kNo, -1, -1, kNo, -1.5, kNo},
        {"real uint32 max", Json::Value(4294967295.0), true, 4294967295u, kNo, 4294967295LL, 4294967295u,
         4294967295.0, kNo},
        {"real above uint32", Json::Value(4294967296.0), true, kNo, kNo, 4294967296LL, 4294967296u,
         4294967296.0, kNo},
        {"real 1e19", Json::Value(1e19), true, kNo, kNo, kNo, 10000000000000000000u, 1e19, kNo},
        {"real 1e20", Json::Value(1e20), true, kNo, kNo, kNo, kNo, 1e20, kNo},
        {"true", Json::Value(true), true, 1u, 1, 1, 1u, 1.0, std::string("true")},
        {"false", Json::Value(false), false, 0u, 0, 0, 0u, 0.0, std::string("false")},
        {"empty text", Json::Value(""), false, kNo, kNo, kNo, kNo, kNo, std::string()},
        {"text", Json::Value("ok"), true, kNo, kNo, kNo, kNo, kNo, std::string("ok")},
        {"digit text", Json::Value("1"), true, kNo, kNo, kNo, kNo, kNo, std::string("1")},
        {"zero text", Json::Value("0"), true, kNo, kNo, kNo, kNo, kNo, std::string("0")},
        {"empty array", Json::Value(Json::arrayValue), false, kNo, kNo, kNo, kNo, kNo, kNo},
        {"array", ArrayOf({1}), true, kNo, kNo, kNo, kNo, kNo, kNo},
        {"empty object", Json::Value(Json::objectValue), false, kNo, kNo, kNo, kNo, kNo, kNo},
        {"object", ObjectWith("a", 1), true, kNo, kNo, kNo, kNo, kNo, kNo},
    };
}

// All seven readers run on every row, so each value kind is checked against each target type.
TEST(JsonReadTest, ConvertsEveryTypeToEveryTarget) {
    for (const ConversionCase& c : ConversionCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonread::ToBool(c.value), c.toBool);
        EXPECT_EQ(jsonread::ToUInt32(c.value), c.toUInt32);
        EXPECT_EQ(jsonread::ToInt32(c.value), c.toInt32);
        EXPECT_EQ(jsonread::ToInt64(c.value), c.toInt64);
        EXPECT_EQ(jsonread::ToUInt64(c.value), c.toUInt64);
        EXPECT_EQ(jsonread::ToDouble(c.value), c.toDouble);
        EXPECT_EQ(jsonread::ToString(c.value), c.toString);
    }
}

// Here the values come from parsed text, so each number's storage kind is whatever the parser
// picked. The "huge" value is above INT64_MAX, so MemberInt64 refuses it. The real 2.5 reads as
// int32 2 by truncation, and a number never reads as a string.
TEST(JsonReadTest, ConvertsParsedNumbersWhicheverWayTheReaderStoredThem) {
    // The reader keeps small non-negative numbers as signed and only the largest as unsigned.
    const std::optional<Json::Value> root =
        jsonread::Parse(R"({"small":7,"huge":18446744073709551615,"negative":-7,"real":2.5})");
    // ASSERT ends the test before root is dereferenced if parsing failed.
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(jsonread::MemberUInt32(*root, "small"), 7u);
    EXPECT_EQ(jsonread::MemberInt32(*root, "small"), 7);
    EXPECT_EQ(jsonread::MemberUInt64(*root, "huge"), UINT64_MAX);
    EXPECT_EQ(jsonread::MemberInt64(*root, "huge"), std::nullopt);
    EXPECT_EQ(jsonread::MemberUInt32(*root, "negative"), std::nullopt);
    EXPECT_EQ(jsonread::MemberInt32(*root, "real"), 2);
    EXPECT_EQ(jsonread::MemberString(*root, "small"), std::nullopt);
}

// Each row either names no usable member or passes a container that is not an object; in every row
// FindMember must give nullptr and every typed reader nullopt, never a default such as 0 or false.
TEST(JsonReadTest, MemberReadersTreatMissingNullAndNonObjectAsAbsent) {
    Json::Value object(Json::objectValue);
    object["null"] = Json::Value();
    object["flag"] = true;
    object["list"] = ArrayOf({1, 2});

    struct AbsentCase {
        const char* name;
        Json::Value object;
        const char* key;
    };
    // The "null member" row shows an explicit null counts as absent even though the key exists,
    // and the "empty key" row shows an empty key matches nothing.
    const std::vector<AbsentCase> cases = {
        {"missing key", object, "nothing"},
        {"null member", object, "null"},
        {"empty key", object, ""},
        {"null object", Json::Value(), "flag"},
        {"integer object (no payload)", Json::Value(0), "flag"},
        {"text object", Json::Value("flag"), "flag"},
        {"array object", ArrayOf({true}), "flag"},
    };
    for (const AbsentCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonread::FindMember(c.object, c.key), nullptr);
        EXPECT_EQ(jsonread::MemberBool(c.object, c.key), std::nullopt);
        EXPECT_EQ(jsonread::MemberUInt32(c.object, c.key), std::nullopt);
        EXPECT_EQ(jsonread::MemberInt32(c.object, c.key), std::nullopt);
        EXPECT_EQ(jsonread::MemberInt64(c.object, c.key), std::nullopt);
        EXPECT_EQ(jsonread::MemberUInt64(c.object, c.key), std::nullopt);
        EXPECT_EQ(jsonread::MemberDouble(c.object, c.key), std::nullopt);
        EXPECT_EQ(jsonread::MemberString(c.object, c.key), std::nullopt);
    }

    // Reading never adds a member.
    EXPECT_EQ(object.size(), 3u);
    // Beyond the size check, this confirms the probed key itself was not inserted, as a non-const
    // operator[] lookup on a JsonCpp object would do.
    EXPECT_FALSE(object.isMember("nothing"));
}

// Present members follow the same conversion rules as the To* readers: true reads as "true" and
// 1.0, a non-empty array reads as true but as no integer, and 3.9 reads as uint32 3 but not as
// text.
TEST(JsonReadTest, MemberReadersConvertPresentMembers) {
    Json::Value object(Json::objectValue);
    object["flag"] = true;
    object["list"] = ArrayOf({1, 2});
    object["code"] = 3.9;
    // The explicit length keeps the bytes after the embedded NUL in the key; the lookups below
    // show the key is matched by its full length and that its prefix before the NUL finds nothing.
    object[std::string("with\0nul", 8)] = "hidden";

    EXPECT_EQ(jsonread::MemberBool(object, "flag"), true);
    EXPECT_EQ(jsonread::MemberString(object, "flag"), std::string("true"));
    EXPECT_EQ(jsonread::MemberDouble(object, "flag"), 1.0);
    EXPECT_EQ(jsonread::MemberBool(object, "list"), true);
    EXPECT_EQ(jsonread::MemberUInt32(object, "list"), std::nullopt);
    EXPECT_EQ(jsonread::MemberUInt32(object, "code"), 3u);
    EXPECT_EQ(jsonread::MemberString(object, "code"), std::nullopt);
    EXPECT_EQ(jsonread::MemberString(object, std::string_view("with\0nul", 8)), std::string("hidden"));
    EXPECT_EQ(jsonread::MemberString(object, "with"), std::nullopt);

    // The returned pointer is used to reach the stored array, which keeps both elements.
    const Json::Value* list = jsonread::FindMember(object, "list");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->size(), 2u);
}

// Each text must make Parse return nullopt; a thrown exception would fail the test instead.
TEST(JsonReadTest, ParseRefusesBrokenTextWithoutThrowing) {
    const std::vector<std::string> broken = {
        "",
        "{",
        "{\"a\":}",
        "{\"a\" 1}",
        "nul",
        "\"unterminated",
        "{'single':1}",
        std::string(5000, '['),  // deeper than the reader allows
    };
    for (const std::string& text : broken) {
        // Only the first 20 characters go into the trace, keeping the 5000-bracket case readable.
        SCOPED_TRACE(text.substr(0, 20));
        EXPECT_EQ(jsonread::Parse(text), std::nullopt);
    }
}

// Parse takes any value at the top level, not only an object, and skips both line and block
// comments.
TEST(JsonReadTest, ParseAcceptsAnyTopLevelValueAndComments) {
    EXPECT_EQ(jsonread::Parse("5"), Json::Value(5));
    EXPECT_EQ(jsonread::Parse("null"), Json::Value());
    EXPECT_EQ(jsonread::Parse("[true]"), ArrayOf({true}));

    const std::optional<Json::Value> commented = jsonread::Parse("// a note\n{\"a\":1 /* one */}\n");
    ASSERT_TRUE(commented.has_value());
    EXPECT_EQ(*commented, ObjectWith("a", 1));

    const std::string withNul("{\"a\":\"x\\u0000y\"}", 16);
    const std::optional<Json::Value> nul = jsonread::Parse(withNul);
    ASSERT_TRUE(nul.has_value());
    EXPECT_EQ(jsonread::MemberString(*nul, "a"), std::string("x\0y", 3));
}

TEST(JsonReadTest, WriteCompactIsOneSortedLineWithEscapes) {
    Json::Value value(Json::objectValue);
    value["b"] = ArrayOf({1, Json::Value(), false});
    value["a"] = ObjectWith("z", 1.5);
    value["A"] = "q\"\\/\b\f\n\r\t\x01\x1f";
    value["e"] = Json::Value(Json::objectValue);

    EXPECT_EQ(jsonread::WriteCompact(value),
              "{\"A\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\",\"a\":{\"z\":1.5},\"b\":[1,null,false],"
              "\"e\":{}}\n");
    // Top-level scalars get the same trailing newline.
    EXPECT_EQ(jsonread::WriteCompact(Json::Value()), "null\n");
    EXPECT_EQ(jsonread::WriteCompact(Json::Value(-7)), "-7\n");
}

// Bytes at or above 0x80 are written unchanged in both keys and values, whatever their encoding,
// and Parse reads them back to an equal value.
TEST(JsonReadTest, WriteCompactCopiesUtf8AndAnsiBytesUnchanged) {
    const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87";  // two Chinese characters in UTF-8
    const std::string ansi = "\xd6\xd0\xce\xc4";          // the same in the 936 code page
    Json::Value value(Json::objectValue);
    value[utf8] = ansi;

    const std::string text = jsonread::WriteCompact(value);
    EXPECT_EQ(text, "{\"" + utf8 + "\":\"" + ansi + "\"}\n");

    const std::optional<Json::Value> back = jsonread::Parse(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, value);
}

}  // namespace
