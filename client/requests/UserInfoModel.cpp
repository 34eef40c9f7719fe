/*
 * Reads the user information and unread-message replies from JSON into their records. Both
 * ParseJson methods parse the text into a JSON object, fill a copy of the record through Present,
 * ReadInt and ReadText, and assign the copy back only when every member was readable. A failure
 * therefore leaves the record as it was. The helpers treat an absent or null member as nothing to
 * read and fail only on a member of the wrong type.
 */
#include "client/requests/UserInfoModel.h"

#include <optional>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"

namespace {

// A present, non-null member, or null.
const Json::Value* Present(const Json::Value& object, const char* name) {
    const Json::Value* member = jsonread::FindMember(object, name);
    // A JSON null is folded into the absent case, so callers skip both alike.
    return member != nullptr && !member->isNull() ? member : nullptr;
}

// Reads an int member into `field`; false when it is there and cannot be one.
bool ReadInt(const Json::Value& object, const char* name, int& field) {
    // An absent or null member leaves `field` at its old value and still counts as success.
    if (const Json::Value* member = Present(object, name)) {
        const std::optional<int32_t> value = jsonread::ToInt32(*member);
        // A value ToInt32 cannot give as a 32-bit integer fails the caller's whole parse.
        if (!value) {
            return false;
        }
        field = *value;
    }
    return true;
}

// Reads a text member into `field` as UTF-16; a text that is no UTF-8 gives an empty field. False when the
// member is there and cannot be a text. `converted` (when given) tells whether the conversion succeeded.
bool ReadText(const Json::Value& object, const char* name, std::wstring& field, bool* converted = nullptr) {
    if (const Json::Value* member = Present(object, name)) {
        const std::optional<std::string> value = jsonread::ToString(*member);
        if (!value) {
            return false;
        }
        std::wstring wide;
        // The conversion puts U+FFFD for what is no UTF-8: only a text that converts back unchanged is one.
        const bool ok = CCharacterConversion::Utf8ToUnicode(*value, wide) == 1 &&
                        value->find('\0') == std::string::npos &&
                        CCharacterConversion::GetUtf8FromeUnicode(wide) == *value;
        // A text with an embedded NUL, or one that does not convert back unchanged, clears the
        // field instead of keeping a text with replaced characters.
        field = ok ? wide : std::wstring();
        // Only a present member sets `converted`; an absent one leaves the caller's starting
        // value.
        if (converted != nullptr) {
            *converted = ok;
        }
    }
    return true;
}

std::optional<Json::Value> ParseObject(const char* text) {
    std::optional<Json::Value> root = jsonread::Parse(text);
    // A root that is an array or a single value is refused just like text that is no JSON.
    if (!root || !root->isObject()) {
        return std::nullopt;
    }
    return root;
}

}  // namespace

bool UserInfoModel::ParseJson(const char* text) {
    // Null or empty text is success with no change, so an empty reply never clears earlier values.
    if (text == nullptr || *text == '\0') {
        return true;
    }
    const std::optional<Json::Value> root = ParseObject(text);
    if (!root) {
        return false;
    }
    UserInfoModel model = *this;
    if (const Json::Value* state = Present(*root, "state")) {
        const std::optional<int32_t> value = jsonread::ToInt32(*state);
        if (!value) {
            return false;
        }
        model.state = *value;
    }
    // A "data" that is present and not null must be an object; a missing or null "data" leaves
    // every data field as it was.
    if (const Json::Value* data = Present(*root, "data")) {
        if (!data->isObject()) {
            return false;
        }
        // Pairs a JSON member name with the wstring field it fills, so the text members are read
        // in loops through member pointers.
        struct TextField {
            const char* name;
            std::wstring UserInfoModel::*field;
        };
        // kBefore and kAfter together hold every text field of "data"; "status", the one integer
        // member there, is read between them.
        static const TextField kBefore[] = {{"uid", &UserInfoModel::uid},
                                            {"nid", &UserInfoModel::nid},
                                            {"login_id", &UserInfoModel::login_id},
                                            {"flag", &UserInfoModel::flag}};
        static const TextField kAfter[] = {{"is_pwd_change", &UserInfoModel::is_pwd_change},
                                           {"birthday", &UserInfoModel::birthday},
                                           {"sex", &UserInfoModel::sex},
                                           {"country", &UserInfoModel::country},
                                           {"cid", &UserInfoModel::cid},
                                           {"reg_ip", &UserInfoModel::reg_ip},
                                           {"reg_time", &UserInfoModel::reg_time},
                                           {"platform", &UserInfoModel::platform},
                                           {"name", &UserInfoModel::name},
                                           {"userimg", &UserInfoModel::userimg},
                                           {"client_userimg", &UserInfoModel::client_userimg},
                                           {"phone", &UserInfoModel::phone},
                                           {"last_login_time", &UserInfoModel::last_login_time},
                                           {"last_login_ip", &UserInfoModel::last_login_ip},
                                           {"exp", &UserInfoModel::exp},
                                           {"pay_amount", &UserInfoModel::pay_amount},
                                           {"adid", &UserInfoModel::adid},
                                           {"refer", &UserInfoModel::refer},
                                           {"msg", &UserInfoModel::msg}};
        for (const TextField& entry : kBefore) {
            if (!ReadText(*data, entry.name, model.*entry.field)) {
                return false;
            }
        }
        if (!ReadInt(*data, "status", model.status)) {
            return false;
        }
        for (const TextField& entry : kAfter) {
            if (!ReadText(*data, entry.name, model.*entry.field)) {
                return false;
            }
        }
    }
    // "code" is read from the top-level object, not from "data", and only after all of "data" was
    // read.
    if (!ReadInt(*root, "code", model.code)) {
        return false;
    }
    *this = std::move(model);
    return true;
}

bool UnreadMessageReply::ParseJson(const char* text) {
    if (text == nullptr || *text == '\0') {
        return true;
    }
    const std::optional<Json::Value> root = ParseObject(text);
    if (!root) {
        return false;
    }
    UnreadMessageReply reply = *this;
    if (const Json::Value* state = Present(*root, "state")) {
        const std::optional<bool> value = jsonread::ToBool(*state);
        if (!value) {
            return false;
        }
        reply.state = *value;
    }
    if (!ReadInt(*root, "number", reply.number)) {
        return false;
    }
    // `converted` starts true so that an absent "msg" still lets "code" be read.
    bool converted = true;
    if (!ReadText(*root, "msg", reply.msg, &converted)) {
        return false;
    }
    // When "msg" was present but no UTF-8, "code" is not read and keeps the copy's old value, yet
    // the parse still reports success.
    if (converted && !ReadInt(*root, "code", reply.code)) {
        return false;
    }
    *this = std::move(reply);
    return true;
}
