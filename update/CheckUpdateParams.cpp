/*
 * Fills the update-check fields from a JSON reply text. The reply constructor starts from default
 * fields, and ResponseAnalyze reads "state" and "msg" from the top-level object, then hands "data"
 * to ResponseData for "version", "url" and "force". Each field changes only when its member is
 * present and converts.
 */
#include "update/CheckUpdateParams.h"

#include <optional>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"

namespace {

// A text member converted to wide text; nothing when it is absent or not a text.
std::optional<std::wstring> WideMember(const Json::Value& object, const char* key) {
    const Json::Value* member = jsonread::FindMember(object, key);
    if (member == nullptr || !member->isString()) {
        return std::nullopt;
    }
    std::wstring wide;
    // A result of 0 is treated as a failed conversion, so the member counts as absent.
    if (CCharacterConversion::Utf8ToUnicode(member->asString(), wide) == 0) {
        return std::nullopt;
    }
    return wide;
}

}  // namespace

CCheckUpdateParams::CCheckUpdateParams() : state(false), force(false) {}

// Delegating first leaves every field empty or false, so members missing from the reply keep those
// defaults.
CCheckUpdateParams::CCheckUpdateParams(const char* reply) : CCheckUpdateParams() {
    ResponseAnalyze(reply);
}

CCheckUpdateParams::CCheckUpdateParams(const CCheckUpdateParams& other) = default;
CCheckUpdateParams& CCheckUpdateParams::operator=(const CCheckUpdateParams& other) = default;
CCheckUpdateParams::~CCheckUpdateParams() = default;

void CCheckUpdateParams::ResponseAnalyze(const char* reply) {
    // A null or empty text returns before parsing and changes no field.
    if (reply == nullptr || *reply == '\0') {
        return;
    }
    const std::optional<Json::Value> root = jsonread::Parse(reply);
    // A root that is an array or a scalar sets nothing.
    if (!root || !root->isObject()) {
        return;
    }
    if (const std::optional<bool> value = jsonread::MemberBool(*root, "state")) {
        state = *value;
    }
    if (const std::optional<std::wstring> text = WideMember(*root, "msg")) {
        msg = *text;
    }
    // An absent "data" member leaves version, url and force unchanged.
    if (const Json::Value* data = jsonread::FindMember(*root, "data")) {
        ResponseData(*data);
    }
}

void CCheckUpdateParams::ResponseData(const Json::Value& data) {
    if (const std::optional<std::wstring> text = WideMember(data, "version")) {
        version = *text;
    }
    if (const std::optional<std::wstring> text = WideMember(data, "url")) {
        url = *text;
    }
    if (const std::optional<bool> value = jsonread::MemberBool(data, "force")) {
        force = *value;
    }
}
