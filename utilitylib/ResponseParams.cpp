/*
 * Reads a JSON reply into the envelope fields and typed values. ResponseAnalyze parses the text
 * once through jsonread, copies the recognised envelope members, then moves the "data" subtree
 * into `data`. The static readers locate one payload member through PayloadMember, which rejects
 * the no-payload marker. They convert it with the jsonread conversions and write their output only
 * on success. GetUserSuccessData applies those readers to `data` field by field.
 */
#include "utilitylib/ResponseParams.h"

#include <optional>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"

namespace {

// The no-payload marker is the integer 0 (a reply's "data": 0 reads the same).
bool IsNoPayload(const Json::Value& object) {
    // Null and an integer zero of either signedness count as no payload; a double 0.0 or false
    // does not.
    switch (object.type()) {
        case Json::nullValue:
            return true;
        case Json::intValue:
            return object.asLargestInt() == 0;
        case Json::uintValue:
            return object.asLargestUInt() == 0;
        default:
            return false;
    }
}

// The payload member `key`, or null when there is no payload or no usable member.
const Json::Value* PayloadMember(const Json::Value& object, const char* key) {
    if (key == nullptr || IsNoPayload(object)) {
        return nullptr;
    }
    // Anything other than the marker is handed to jsonread::FindMember as it is.
    return jsonread::FindMember(object, key);
}

// Converts into a temporary, so `out` is left untouched when the UTF-8 is rejected.
bool Utf8ToWide(const std::string& utf8, std::wstring& out) {
    std::wstring wide;
    if (CCharacterConversion::Utf8ToUnicode(utf8, wide) == 0) {
        return false;
    }
    out = std::move(wide);
    return true;
}

std::string StyledText(const Json::Value& value) {
    // The client's cookie texts are in this writer's layout, which the builder-based writers do not
    // reproduce exactly.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    Json::StyledWriter writer;
    return writer.write(value);
#pragma GCC diagnostic pop
}

}  // namespace

CResponseParams::CResponseParams() : state(false), code(0), showCode(0), data(Json::nullValue) {}

// The text constructor starts data at the integer 0, not null, so a reply without "data" still
// reads as no payload.
CResponseParams::CResponseParams(const char* text) : state(false), code(0), showCode(0), data(0) {
    ResponseAnalyze(text);
}

CResponseParams::CResponseParams(const CResponseParams& other) = default;

CResponseParams& CResponseParams::operator=(const CResponseParams& other) = default;

CResponseParams::~CResponseParams() = default;

void CResponseParams::ResponseAnalyze(const char* text) {
    if (text == nullptr || text[0] == '\0') {
        return;
    }
    std::optional<Json::Value> root;
    try {
        root = jsonread::Parse(text);
    } catch (const std::exception&) {
        return;
    }
    if (!root.has_value()) {
        return;
    }
    if (const std::optional<bool> value = jsonread::MemberBool(*root, "state")) {
        state = *value;
    }
    if (const std::optional<uint32_t> value = jsonread::MemberUInt32(*root, "code")) {
        // The unsigned value is cast to int, so 4294967295 becomes -1 and any value above INT_MAX
        // turns negative.
        code = static_cast<int>(*value);
    }
    if (const std::optional<uint32_t> value = jsonread::MemberUInt32(*root, "showCode")) {
        showCode = static_cast<int>(*value);
    }
    if (const std::optional<std::string> value = jsonread::MemberString(*root, "msg")) {
        // A msg that is not valid UTF-8 ends reading here. state, code and showCode are already
        // set, but data keeps its initial value.
        if (!Utf8ToWide(*value, msg)) {
            return;
        }
    }
    // After the swap the root holds the old data value, and the root is discarded when the
    // function returns.
    if (const Json::Value* value = jsonread::FindMember(*root, "data")) {
        // The tree is this function's own: its payload is taken over, not copied.
        data.swap(const_cast<Json::Value&>(*value));
    }
}

// object is taken by value, so each call copies the whole tree it is given.
bool CResponseParams::GetDataValue(Json::Value object, const char* key, std::wstring& out) {
    const Json::Value* member = PayloadMember(object, key);
    if (member == nullptr) {
        return false;
    }
    const std::optional<std::string> value = jsonread::ToString(*member);
    return value.has_value() && Utf8ToWide(*value, out);
}

bool CResponseParams::GetDataValue(Json::Value object, const char* key, int& out) {
    const Json::Value* member = PayloadMember(object, key);
    if (member == nullptr) {
        return false;
    }
    const std::optional<uint32_t> value = jsonread::ToUInt32(*member);
    if (!value.has_value()) {
        return false;
    }
    // Same cast as the envelope code: 4294967295 is handed out as -1.
    out = static_cast<int>(*value);
    return true;
}

bool CResponseParams::GetDataValue(Json::Value object, const char* key, double& out) {
    const Json::Value* member = PayloadMember(object, key);
    if (member == nullptr) {
        return false;
    }
    const std::optional<double> value = jsonread::ToDouble(*member);
    if (!value.has_value()) {
        return false;
    }
    out = *value;
    return true;
}

bool CResponseParams::GetDataValue(Json::Value object, const char* key, bool& out) {
    const Json::Value* member = PayloadMember(object, key);
    if (member == nullptr) {
        return false;
    }
    const std::optional<bool> value = jsonread::ToBool(*member);
    if (!value.has_value()) {
        return false;
    }
    out = *value;
    return true;
}

bool CResponseParams::GetCookieValue(Json::Value object, const char* key, std::wstring& out) {
    const Json::Value* member = PayloadMember(object, key);
    if (member == nullptr) {
        return false;
    }
    std::string text;
    // Any exception from writing the styled text becomes false, with out unchanged.
    try {
        text = StyledText(*member);
    } catch (const std::exception&) {
        return false;
    }
    return Utf8ToWide(text, out);
}

bool CResponseParams::GetUserSuccessData(_RESULTDATA* record) {
    if (record == nullptr || !data.isObject()) {
        return false;
    }
    (void)GetDataValue(data, "uid", record->uid);
    (void)GetDataValue(data, "nid", record->nid);
    (void)GetDataValue(data, "login_id", record->loginId);
    (void)GetDataValue(data, "name", record->name);
    (void)GetDataValue(data, "user_img", record->userImg);
    (void)GetDataValue(data, "auth", record->auth);
    (void)GetCookieValue(data, "cookies", record->cookies);
    // Fields are filled independently and their failures ignored, so true only means the payload
    // was an object.
    return true;
}
