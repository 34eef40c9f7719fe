/*
 * Checks CResponseParams, which parses a reply text into state, code, showCode, msg and data,
 * along with its static readers that pull typed values out of a JSON object payload and
 * GetUserSuccessData, which fills a _RESULTDATA record. A reply parsed from text holds data as the
 * integer 0 unless the reply has a non-null "data", while a default-built reply holds null; KindOf
 * tells that 0 marker apart from null, an object and anything else. Table tests fix how each
 * envelope member converts from odd JSON types. Later tests fix the readers' rule of converting or
 * leaving the variable alone, cookie text as indented JSON, and which record fields a login reply
 * fills.
 */
#include "utilitylib/ResponseParams.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

enum class Payload { kMarker, kNull, kObject, kOther };

// Only an intValue equal to 0 counts as the marker. Null is checked first, and every other
// non-object value falls to kOther.
Payload KindOf(const Json::Value& data) {
    if (data.isNull()) {
        return Payload::kNull;
    }
    if (data.type() == Json::intValue && data.asInt() == 0) {
        return Payload::kMarker;
    }
    return data.isObject() ? Payload::kObject : Payload::kOther;
}

// Expected value of each reply member for one input text. A null text tests that the constructor
// accepts nullptr.
struct EnvelopeCase {
    const char* name;
    const char* text;  // may be null
    bool state;
    int code;
    int showCode;
    std::wstring msg;
    Payload data;
};

TEST(ResponseParamsTest, ReadsTheEnvelope) {
    // From the table: state is true for true, a nonzero number, a non-empty string or an object.
    // code truncates a real (3.9 gives 3) and takes true as 1. 4294967295 comes back as -1, while
    // 4294967296, -1 and "5" leave code at 0. msg takes a string or a bool, written out as "true",
    // but not a number or an object. Text that fails to parse, or parses to something other than
    // an object, gives all defaults, and a leading comment is allowed.
    const EnvelopeCase cases[] = {
        {"login reply", R"({"state":true,"code":0,"msg":"ok","data":{"uid":"12"}})", true, 0, 0, L"ok",
         Payload::kObject},
        {"null text", nullptr, false, 0, 0, L"", Payload::kMarker},
        {"empty text", "", false, 0, 0, L"", Payload::kMarker},
        {"not JSON", "<html>502</html>", false, 0, 0, L"", Payload::kMarker},
        {"cut JSON", R"({"state":true,"code":7)", false, 0, 0, L"", Payload::kMarker},
        {"array root", R"([{"state":true}])", false, 0, 0, L"", Payload::kMarker},
        {"bare value", "5", false, 0, 0, L"", Payload::kMarker},
        {"state 1", R"({"state":1})", true, 0, 0, L"", Payload::kMarker},
        {"state \"1\"", R"({"state":"1"})", true, 0, 0, L"", Payload::kMarker},
        {"state 0", R"({"state":0})", false, 0, 0, L"", Payload::kMarker},
        {"state \"\"", R"({"state":""})", false, 0, 0, L"", Payload::kMarker},
        {"state false", R"({"state":false})", false, 0, 0, L"", Payload::kMarker},
        {"state null", R"({"state":null,"code":2})", false, 2, 0, L"", Payload::kMarker},
        {"state object", R"({"state":{"a":1}})", true, 0, 0, L"", Payload::kMarker},
        {"code real", R"({"code":3.9})", false, 3, 0, L"", Payload::kMarker},
        {"code true", R"({"code":true})", false, 1, 0, L"", Payload::kMarker},
        {"code 2^32-1", R"({"code":4294967295})", false, -1, 0, L"", Payload::kMarker},
        {"showCode", R"({"showCode":1,"code":1001})", false, 1001, 1, L"", Payload::kMarker},
        {"msg true", R"({"msg":true})", false, 0, 0, L"true", Payload::kMarker},
        {"msg null", R"({"msg":null,"data":{}})", false, 0, 0, L"", Payload::kObject},
        {"msg Chinese", "{\"msg\":\"\xe7\x99\xbb\xe5\xbd\x95\xe6\x88\x90\xe5\x8a\x9f\"}", false, 0, 0,
         L"\u767b\u5f55\u6210\u529f", Payload::kMarker},
        {"data null", R"({"state":true,"data":null})", true, 0, 0, L"", Payload::kMarker},
        {"data 0", R"({"state":true,"data":0})", true, 0, 0, L"", Payload::kMarker},
        {"data text", R"({"data":"x"})", false, 0, 0, L"", Payload::kOther},
        {"comment before", "// reply\n{\"state\":true}", true, 0, 0, L"", Payload::kMarker},
        // Values that do not convert keep the member's initial value; the other keys are still read.
        {"code negative", R"({"state":true,"code":-1,"showCode":2,"msg":"m","data":{}})", true, 0, 2, L"m",
         Payload::kObject},
        {"code too big", R"({"code":4294967296,"msg":"m"})", false, 0, 0, L"m", Payload::kMarker},
        {"code text", R"({"code":"5","showCode":[1],"msg":"m"})", false, 0, 0, L"m", Payload::kMarker},
        {"msg number", R"({"msg":5,"data":{"uid":"1"}})", false, 0, 0, L"", Payload::kObject},
        {"msg object", R"({"msg":{"a":1},"code":4})", false, 4, 0, L"", Payload::kMarker},
    };
    for (const EnvelopeCase& item : cases) {
        SCOPED_TRACE(item.name);
        // The constructor takes const char* and must cope with the nullptr case.
        const CResponseParams reply(item.text);
        EXPECT_EQ(reply.state, item.state);
        EXPECT_EQ(reply.code, item.code);
        EXPECT_EQ(reply.showCode, item.showCode);
        EXPECT_EQ(reply.msg, item.msg);
        EXPECT_EQ(KindOf(reply.data), item.data);
    }
}

// The payload is kept whole: nested arrays, objects and even null members such as "n" survive.
TEST(ResponseParamsTest, DataIsTheWholePayload) {
    const CResponseParams reply(R"({"data":{"list":[1,{"a":"b"}],"n":null}})");
    Json::Value expected(Json::objectValue);
    expected["list"].append(1);
    expected["list"].append(Json::Value(Json::objectValue));
    expected["list"][1]["a"] = "b";
    expected["n"] = Json::Value();
    EXPECT_EQ(reply.data, expected);
}

TEST(ResponseParamsTest, DefaultReplyIsEmptyWithANullPayload) {
    CResponseParams reply;
    EXPECT_FALSE(reply.state);
    EXPECT_EQ(reply.code, 0);
    EXPECT_EQ(reply.showCode, 0);
    EXPECT_EQ(reply.msg, L"");
    EXPECT_TRUE(reply.data.isNull());
    // With null data the record must come back untouched, including a field set beforehand.
    _RESULTDATA record;
    record.uid = L"kept";
    EXPECT_FALSE(reply.GetUserSuccessData(&record));
    EXPECT_EQ(record.uid, L"kept");
}

TEST(ResponseParamsTest, CopiesOwnTheirValues) {
    CResponseParams original(R"({"state":true,"code":5,"showCode":1,"msg":"hi","data":{"uid":"7"}})");
    CResponseParams copy(original);
    CResponseParams assigned;
    assigned = original;
    // The original is changed after copying. Both the copy and the assigned reply must keep the
    // old values, so neither shares its Json::Value or msg with the original.
    original.data["uid"] = "changed";
    original.msg = L"changed";
    for (const CResponseParams* reply : {&copy, &assigned}) {
        EXPECT_TRUE(reply->state);
        EXPECT_EQ(reply->code, 5);
        EXPECT_EQ(reply->showCode, 1);
        EXPECT_EQ(reply->msg, L"hi");
        EXPECT_EQ(reply->data["uid"].asString(), "7");
    }
}

// ---------------------------------------------------------------------------------------------
// Typed readers

const char kPayload[] = R"({
    "s": "text", "empty": "", "zh": "\u4e2d\u6587", "n": 12, "neg": -3, "big": 4294967295,
    "huge": 4294967296, "r": 2.5, "t": true, "f": false, "nul": null, "arr": [1], "none": [],
    "obj": {"a": 1}
})";

Json::Value Payload() {
    // The payload goes through the same constructor as a real reply, wrapped as {"data": ...}, so
    // the readers see exactly what parsing yields.
    return CResponseParams((std::string(R"({"data":)") + kPayload + "}").c_str()).data;
}

// One key read by every reader; nullopt: the reader returns false and leaves its variable alone.
struct ReaderCase {
    const char* key;
    std::optional<std::wstring> text;
    std::optional<int> number;
    std::optional<double> real;
    std::optional<bool> flag;
};

// Short spelling of "reader returns false" in the table below.
constexpr std::nullopt_t kNo = std::nullopt;

TEST(ResponseParamsTest, TypedReadersConvertOrLeaveTheVariable) {
    // Worked rows: "big" (4294967295) reads as int -1 and as the exact double, while "huge" fails
    // the int reader. "r" truncates 2.5 to 2, and "neg" fails as int but reads as -3.0. "t" reads
    // as the text "true" and as 1. The bool reader gives false for "", false, 0 and an empty
    // array, and true for any other present value. Null fails every reader, just as a missing key
    // does.
    const ReaderCase cases[] = {
        // key, text, int, double, bool
        {"s", L"text", kNo, kNo, true},
        {"empty", L"", kNo, kNo, false},
        {"zh", L"\u4e2d\u6587", kNo, kNo, true},
        {"n", kNo, 12, 12.0, true},
        {"neg", kNo, kNo, -3.0, true},
        {"big", kNo, -1, 4294967295.0, true},
        {"huge", kNo, kNo, 4294967296.0, true},
        {"r", kNo, 2, 2.5, true},
        {"t", L"true", 1, 1.0, true},
        {"f", L"false", 0, 0.0, false},
        {"nul", kNo, kNo, kNo, kNo},  // null counts as absent
        {"missing", kNo, kNo, kNo, kNo},
        {"arr", kNo, kNo, kNo, true},
        {"none", kNo, kNo, kNo, false},
        {"obj", kNo, kNo, kNo, true},
    };
    const Json::Value payload = Payload();
    for (const ReaderCase& item : cases) {
        SCOPED_TRACE(item.key);
        // The starting values -77, -7.5 and "unchanged" match no expected result, so a reader that
        // skips the write cannot pass for one that converted.
        std::wstring text = L"unchanged";
        EXPECT_EQ(CResponseParams::GetDataValue(payload, item.key, text), item.text.has_value());
        EXPECT_EQ(text, item.text.value_or(L"unchanged"));

        int number = -77;
        EXPECT_EQ(CResponseParams::GetDataValue(payload, item.key, number), item.number.has_value());
        EXPECT_EQ(number, item.number.value_or(-77));

        double real = -7.5;
        EXPECT_EQ(CResponseParams::GetDataValue(payload, item.key, real), item.real.has_value());
        EXPECT_EQ(real, item.real.value_or(-7.5));

        // Both starting values, so that "unchanged" cannot pass for a result.
        for (const bool start : {false, true}) {
            bool flag = start;
            EXPECT_EQ(CResponseParams::GetDataValue(payload, item.key, flag), item.flag.has_value());
            EXPECT_EQ(flag, item.flag.value_or(start));
        }
    }
}

TEST(ResponseParamsTest, ReadersFindNothingWithoutAnObjectPayload) {
    // None of these payloads is an object: markers, null, an array, a string, and the data of
    // replies whose data is absent, null or 0. Every reader must return false on all of them.
    const std::vector<std::pair<const char*, Json::Value>> objects = {
        {"no-payload marker", Json::Value(0)},
        {"null", Json::Value()},
        {"array", Payload()["arr"]},
        {"text", Json::Value("s")},
        {"absent data", CResponseParams(R"({"state":true})").data},
        {"null data", CResponseParams(R"({"state":true,"data":null})").data},
        {"zero data", CResponseParams(R"({"state":true,"data":0})").data},
    };
    for (const auto& [name, object] : objects) {
        SCOPED_TRACE(name);
        std::wstring text = L"unchanged";
        int number = -77;
        double real = -7.5;
        bool flag = true;
        EXPECT_FALSE(CResponseParams::GetDataValue(object, "s", text));
        // Key "0" with the int reader: the array payload [1] must not yield its element 1 through
        // a numeric key.
        EXPECT_FALSE(CResponseParams::GetDataValue(object, "0", number));
        EXPECT_FALSE(CResponseParams::GetDataValue(object, "n", real));
        EXPECT_FALSE(CResponseParams::GetDataValue(object, "t", flag));
        EXPECT_FALSE(CResponseParams::GetCookieValue(object, "obj", text));
        EXPECT_EQ(text, L"unchanged");
        EXPECT_EQ(number, -77);
        EXPECT_EQ(real, -7.5);
        EXPECT_TRUE(flag);
    }
    std::wstring text = L"unchanged";
    // A null key makes the reader return false and leaves the variable alone.
    EXPECT_FALSE(CResponseParams::GetDataValue(Payload(), nullptr, text));
    EXPECT_EQ(text, L"unchanged");
}

// JsonCpp's non-const operator[] inserts a null member for an absent key. Reading through
// reply.data, which is non-const here, the members "missing" and "uid" must not appear and data
// must equal its copy.
TEST(ResponseParamsTest, ReadersDoNotChangeThePayload) {
    CResponseParams reply((std::string(R"({"data":)") + kPayload + "}").c_str());
    const Json::Value before = reply.data;
    std::wstring text;
    int number = 0;
    EXPECT_FALSE(CResponseParams::GetDataValue(reply.data, "missing", text));
    EXPECT_FALSE(CResponseParams::GetDataValue(reply.data, "missing", number));
    EXPECT_FALSE(CResponseParams::GetCookieValue(reply.data, "nul", text));
    EXPECT_TRUE(CResponseParams::GetDataValue(reply.data, "s", text));
    _RESULTDATA record;
    EXPECT_TRUE(reply.GetUserSuccessData(&record));
    EXPECT_EQ(reply.data, before);
    EXPECT_FALSE(reply.data.isMember("missing"));
    EXPECT_FALSE(reply.data.isMember("uid"));
}

// Any present, non-null value comes back as indented JSON text, with a three-space indent, " : "
// between key and value, and a final newline. Even a string comes back quoted, as in "\"text\"\n".
// Null or missing gives false.
TEST(ResponseParamsTest, CookieValueIsStyledJsonText) {
    struct CookieCase {
        const char* key;
        std::optional<std::wstring> text;
    };
    const CookieCase cases[] = {
        {"obj", L"{\n   \"a\" : 1\n}\n"},
        {"cookies", L"{\n   \"SID\" : \"abc\",\n   \"path\" : \"/\"\n}\n"},
        {"s", L"\"text\"\n"},
        {"n", L"12\n"},
        {"arr", L"[ 1 ]\n"},
        {"nul", kNo},
        {"missing", kNo},
    };
    Json::Value payload = Payload();
    // A nested object is added to the mutable copy, where the cookie reader would usually meet
    // one.
    payload["cookies"]["SID"] = "abc";
    payload["cookies"]["path"] = "/";
    for (const CookieCase& item : cases) {
        SCOPED_TRACE(item.key);
        std::wstring text = L"unchanged";
        EXPECT_EQ(CResponseParams::GetCookieValue(payload, item.key, text), item.text.has_value());
        EXPECT_EQ(text, item.text.value_or(L"unchanged"));
    }
}

// ---------------------------------------------------------------------------------------------
// Login record

_RESULTDATA FilledRecord() {
    // Every field is set to a distinct non-empty value, so a test can tell exactly which fields a
    // reply overwrote.
    _RESULTDATA record;
    record.uid = L"old uid";
    record.nid = L"old nid";
    record.loginId = L"old login";
    record.name = L"old name";
    record.userImg = L"old img";
    record.auth = L"old auth";
    record.cookies = L"old cookies";
    record.password = L"old password";
    record.loginUrl = L"old url";
    record.gameUrls = {L"https://game.example.test/1"};
    return record;
}

// Flattens the record in a fixed order, so index 0 is uid and index 3 is name. The game URLs
// follow the nine text fields.
std::vector<std::wstring> Fields(const _RESULTDATA& record) {
    std::vector<std::wstring> fields = {record.uid,     record.nid,      record.loginId,
                                        record.name,    record.userImg,  record.auth,
                                        record.cookies, record.password, record.loginUrl};
    fields.insert(fields.end(), record.gameUrls.begin(), record.gameUrls.end());
    return fields;
}

TEST(ResponseParamsTest, LoginReplyFillsOnlyTheKeysItHolds) {
    CResponseParams reply(R"({"state":true,"code":0,"msg":"ok","data":{"uid":"12"}})");
    _RESULTDATA record = FilledRecord();
    // Only "uid" is present, so only fields[0] may change.
    ASSERT_TRUE(reply.GetUserSuccessData(&record));
    std::vector<std::wstring> expected = Fields(FilledRecord());
    expected[0] = L"12";
    EXPECT_EQ(Fields(record), expected);
}

TEST(ResponseParamsTest, LoginReplyFillsTheSevenReplyFields) {
    // The reply holds uid, nid, login_id, name, user_img, auth and cookies, which are the seven
    // fields that get filled. It also holds password and loginUrl keys, and these must not reach
    // the record.
    CResponseParams reply(R"({"state":true,"data":{
        "uid":"1001","nid":"n-1","login_id":"player","name":"\u73a9\u5bb6","user_img":"https://img.example.test/a.png",
        "auth":"tok","cookies":{"SID":"abc"},"password":"never","loginUrl":"never"}})");
    _RESULTDATA record = FilledRecord();
    ASSERT_TRUE(reply.GetUserSuccessData(&record));
    EXPECT_EQ(record.uid, L"1001");
    EXPECT_EQ(record.nid, L"n-1");
    EXPECT_EQ(record.loginId, L"player");
    EXPECT_EQ(record.name, L"\u73a9\u5bb6");
    EXPECT_EQ(record.userImg, L"https://img.example.test/a.png");
    EXPECT_EQ(record.auth, L"tok");
    // cookies holds the object as the same indented JSON text that GetCookieValue produces.
    EXPECT_EQ(record.cookies, L"{\n   \"SID\" : \"abc\"\n}\n");
    EXPECT_EQ(record.password, L"old password");
    EXPECT_EQ(record.loginUrl, L"old url");
    EXPECT_EQ(record.gameUrls, FilledRecord().gameUrls);
}

TEST(ResponseParamsTest, UnreadableLoginKeysLeaveTheirFields) {
    // Numbers and objects do not convert to text; null counts as absent.
    CResponseParams reply(R"({"data":{"uid":1001,"nid":null,"login_id":["x"],"name":"ok","auth":{"a":1}}})");
    _RESULTDATA record = FilledRecord();
    ASSERT_TRUE(reply.GetUserSuccessData(&record));
    std::vector<std::wstring> expected = Fields(FilledRecord());
    // Of these keys, only "name" holds a string, so only index 3 changes.
    expected[3] = L"ok";
    EXPECT_EQ(Fields(record), expected);
}

TEST(ResponseParamsTest, NoLoginWithoutAnObjectPayload) {
    // Absent, null, 0, string or array data, and texts that do not parse: each must return false
    // and leave every field as it was.
    for (const char* text :
         {R"({"state":true})", R"({"state":true,"data":null})", R"({"state":true,"data":0})",
          R"({"state":true,"data":"uid"})", R"({"state":true,"data":[{"uid":"1"}]})", "not json", ""}) {
        SCOPED_TRACE(text);
        CResponseParams reply(text);
        _RESULTDATA record = FilledRecord();
        EXPECT_FALSE(reply.GetUserSuccessData(&record));
        EXPECT_EQ(Fields(record), Fields(FilledRecord()));
    }
    CResponseParams reply(R"({"data":{"uid":"1"}})");
    // A null record pointer gives false even though the payload holds a usable uid.
    EXPECT_FALSE(reply.GetUserSuccessData(nullptr));
}

}  // namespace
