/*
 * Parses the JSON actions a game sends and builds the outgoing messages and replies for each
 * action. Every strategy's ParseJson reads a common header (action name, version and action id)
 * plus its own fields. GetMessageData turns the parsed fields and the game id into a compact JSON
 * payload, and GenerateJsonString builds the reply from the code and message set through SetCode
 * and SetMsg. A failed parse leaves the members from the last successful one in place.
 * GetVeskErrorText maps result codes to fixed texts.
 */
#include "commlib/ActionStrategy.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "commlib/GameBridgeMessages.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

namespace {

// Gives the null singleton for a non-object root or a missing key, so the readers get a null value
// instead of indexing a non-object.
const Json::Value& Member(const Json::Value& root, const char* key) {
    if (!root.isObject()) {
        return Json::Value::nullSingleton();
    }
    // find takes the key as a begin/end pair, so its length comes from strlen.
    const Json::Value* found = root.find(key, key + std::strlen(key));
    return found != nullptr ? *found : Json::Value::nullSingleton();
}

// `out` is left untouched when the value cannot be read as text; what counts as text is decided by
// jsonread::ToString.
bool ReadText(const Json::Value& root, const char* key, std::string& out) {
    std::optional<std::string> value = jsonread::ToString(Member(root, key));
    if (!value) {
        return false;
    }
    out = std::move(*value);
    return true;
}

// Same contract as ReadText, for values that jsonread::ToInt32 accepts as a 32-bit integer.
bool ReadInt(const Json::Value& root, const char* key, int& out) {
    const std::optional<int32_t> value = jsonread::ToInt32(Member(root, key));
    if (!value) {
        return false;
    }
    out = *value;
    return true;
}

// The fields are read into a local header and copied out only when all three succeed, so a failed
// read leaves `out` as it was. `actionKey` lets the passive close read its name from
// return_action.
bool ReadHeader(const Json::Value& root, const char* actionKey, ActionHeader& out) {
    ActionHeader header;
    if (!ReadText(root, actionKey, header.action) || !ReadInt(root, "version", header.version) ||
        !ReadText(root, "action_id", header.actionId)) {
        return false;
    }
    out = std::move(header);
    return true;
}

// Payload of the actions that carry nothing but the game id: an object whose only member is
// game_id.
std::string GameIdOnly(int gameId) {
    Json::Value data(Json::objectValue);
    data["game_id"] = gameId;
    return jsonread::WriteCompact(data);
}

}  // namespace

// Unknown codes give an empty string rather than a placeholder text.
std::string GetVeskErrorText(int code) {
    switch (code) {
        case VESK_SUCCESS:
            return "Success";
        case VESK_DATA_EMPTY:
            return "Data is empty";
        case VESK_AES_DECRYPT_FAILED:
            return "AES decrypt failed";
        case VESK_SERVER_ERROR:
            return "Server Error";
        case VESK_INVALID_CIPHERTEXT:
            return "Invalid ciphertext";
        case VESK_INVALID_JSON_TYPE:
            return "Invalid JSON data type";
        case VESK_ILLEGAL_USER:
            return "Illegal user";
        case VESK_INVALID_JSON_FORMAT:
            return "Invalid JSON format";
        case VESK_USER_COOKIE_ERROR:
            return "User cookie error";
        default:
            return std::string();
    }
}

// --- ActionStrategy ------------------------------------------------------------------------------

ActionStrategy::ActionStrategy() = default;
ActionStrategy::~ActionStrategy() = default;

void ActionStrategy::SetCode(int code) {
    m_code = code;
}

void ActionStrategy::SetMsg(std::string msg) {
    m_msg = std::move(msg);
}

void ActionStrategy::SetGameId(int gameId) {
    m_gameId = gameId;
}

int ActionStrategy::GetGameId() {
    return m_gameId;
}

// The base has no header, so it reports an empty action id; the subclasses below return their own.
std::string ActionStrategy::GetActionId() {
    return std::string();
}

std::string ActionStrategy::GetActionName() {
    return std::string();
}

// Reply of every strategy except init: code, msg and return_action, with return_action named by
// GetActionName.
std::string ActionStrategy::GenerateCodeReply() {
    Json::Value reply(Json::objectValue);
    reply["code"] = m_code;
    reply["msg"] = m_msg;
    reply["return_action"] = GetActionName();
    return jsonread::WriteCompact(reply);
}

// --- init ----------------------------------------------------------------------------------------

bool InitStrategy::ParseJson(const Json::Value& root) {
    return ReadHeader(root, "action", m_header);
}

std::string InitStrategy::GenerateJsonString() {
    Json::Value reply(Json::objectValue);
    reply["code"] = m_code;
    reply["msg"] = m_msg;
    reply["return_action"] = GetActionName();
    // Login parameters go out only for a code of zero or below: code 0 adds data.login_param,
    // while code 1 gives a reply with no data member.
    if (m_code <= 0) {
        // Indexing creates the nested data object on first use.
        reply["data"]["login_param"] = m_loginParams;
    }
    return jsonread::WriteCompact(reply);
}

std::string InitStrategy::GetActionId() {
    return m_header.actionId;
}

std::string InitStrategy::GetActionName() {
    return "init";
}

// The init message carries only the game id; the login parameters appear in the reply instead.
std::string InitStrategy::GetMessageData() {
    return GameIdOnly(m_gameId);
}

void InitStrategy::SetLoginParams(std::string loginParams) {
    m_loginParams = std::move(loginParams);
}

// --- login_report --------------------------------------------------------------------------------

bool LoginRepoetStrategy::ParseJson(const Json::Value& root) {
    // Parsed into locals and committed only after both required fields are read, so a failed parse
    // keeps the previous values.
    ActionHeader header;
    int loginStatus = 0;
    if (!ReadHeader(root, "action", header) || !ReadInt(root, "login_status", loginStatus)) {
        return false;
    }
    m_header = std::move(header);
    m_loginStatus = loginStatus;
    // The server id is passed on only when the game sends one the window can read as text; a game
    // that sends none (or another kind of value) still has its login reported.
    m_serverId.clear();
    // The isMember test keeps an absent key from counting, whatever ToString makes of the null
    // returned for it; m_serverId is cleared first because ReadText leaves it untouched on
    // failure.
    m_hasServerId = root.isObject() && root.isMember("server_id") && ReadText(root, "server_id", m_serverId);
    return true;
}

std::string LoginRepoetStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string LoginRepoetStrategy::GetActionId() {
    return m_header.actionId;
}

std::string LoginRepoetStrategy::GetActionName() {
    return "login_report";
}

std::string LoginRepoetStrategy::GetMessageData() {
    Json::Value data(Json::objectValue);
    data["game_id"] = m_gameId;
    data["login_status"] = m_loginStatus;
    // Without a readable server id the key is left out of the payload entirely rather than sent
    // empty.
    if (m_hasServerId) {
        data["server_id"] = m_serverId;
    }
    return jsonread::WriteCompact(data);
}

// --- pay -----------------------------------------------------------------------------------------

bool PayStrategy::ParseJson(const Json::Value& root) {
    ActionHeader header;
    int isSub = 0;
    std::string roleId;
    std::string role;
    std::string goodsId;
    std::string extraInfo;
    // Names the first field that failed; the else-if chain stops there, so later fields are not
    // read.
    const char* failed = nullptr;
    if (!ReadHeader(root, "action", header)) {
        failed = "action, version or action_id";
    } else if (!ReadInt(root, "is_sub", isSub)) {
        failed = "is_sub";
    } else if (!ReadText(root, "role_id", roleId)) {
        failed = "role_id";
    } else if (!ReadText(root, "role", role)) {
        failed = "role";
    } else if (!ReadText(root, "goods_id", goodsId)) {
        failed = "goods_id";
    } else if (!ReadText(root, "extraInfo", extraInfo)) {
        failed = "extraInfo";
    }
    if (failed != nullptr) {
        // Only the field's name is logged, never its value.
        VESK_LOG(debug, "Tolvane", "pay: {} has a type that cannot be read", failed);
        return false;
    }
    // All six fields are committed together, after every read has succeeded.
    m_header = std::move(header);
    m_isSub = isSub;
    m_roleId = std::move(roleId);
    m_role = std::move(role);
    m_goodsId = std::move(goodsId);
    m_extraInfo = std::move(extraInfo);
    return true;
}

std::string PayStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string PayStrategy::GetActionId() {
    return m_header.actionId;
}

std::string PayStrategy::GetActionName() {
    return "pay";
}

// Some outgoing keys differ from the parsed ones (role_id is sent as roleid), and lang and type
// are constants rather than values from the game.
std::string PayStrategy::GetMessageData() {
    Json::Value data(Json::objectValue);
    data["extraInfo"] = m_extraInfo;
    data["game_id"] = m_gameId;
    data["goods_id"] = m_goodsId;
    data["is_sub"] = m_isSub;
    data["lang"] = "en";
    data["role"] = m_role;
    data["roleid"] = m_roleId;
    data["type"] = 2;
    return jsonread::WriteCompact(data);
}

// --- support -------------------------------------------------------------------------------------

bool SupportStrategy::ParseJson(const Json::Value& root) {
    ActionHeader header;
    std::string roleId;
    std::string roleName;
    std::string language;
    // All three role fields are required; any one missing or unreadable fails the whole parse.
    if (!ReadHeader(root, "action", header) || !ReadText(root, "role_id", roleId) ||
        !ReadText(root, "role_name", roleName) || !ReadText(root, "language", language)) {
        return false;
    }
    m_header = std::move(header);
    m_roleId = std::move(roleId);
    m_roleName = std::move(roleName);
    m_language = std::move(language);
    return true;
}

std::string SupportStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string SupportStrategy::GetActionId() {
    return m_header.actionId;
}

std::string SupportStrategy::GetActionName() {
    return "support";
}

std::string SupportStrategy::GetMessageData() {
    Json::Value data(Json::objectValue);
    data["game_id"] = m_gameId;
    data["language"] = m_language;
    data["role_id"] = m_roleId;
    data["role_name"] = m_roleName;
    return jsonread::WriteCompact(data);
}

// --- user_info -----------------------------------------------------------------------------------

bool UserInfoStrategy::ParseJson(const Json::Value& root) {
    return ReadHeader(root, "action", m_header);
}

std::string UserInfoStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string UserInfoStrategy::GetActionId() {
    return m_header.actionId;
}

std::string UserInfoStrategy::GetActionName() {
    return "user_info";
}

std::string UserInfoStrategy::GetMessageData() {
    Json::Value data(Json::objectValue);
    // Unlike the other payloads, this one echoes the action id alongside the game id.
    data["action_id"] = m_header.actionId;
    data["game_id"] = m_gameId;
    return jsonread::WriteCompact(data);
}

// --- close_game ----------------------------------------------------------------------------------

bool CloseGameStrategy::ParseJson(const Json::Value& root) {
    return ReadHeader(root, "action", m_header);
}

std::string CloseGameStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string CloseGameStrategy::GetActionId() {
    return m_header.actionId;
}

std::string CloseGameStrategy::GetActionName() {
    return "close_game";
}

std::string CloseGameStrategy::GetMessageData() {
    return GameIdOnly(m_gameId);
}

// --- restart_game --------------------------------------------------------------------------------

bool RestartGameStrategy::ParseJson(const Json::Value& root) {
    return ReadHeader(root, "action", m_header);
}

std::string RestartGameStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string RestartGameStrategy::GetActionId() {
    return m_header.actionId;
}

std::string RestartGameStrategy::GetActionName() {
    return "restart_game";
}

std::string RestartGameStrategy::GetMessageData() {
    return GameIdOnly(m_gameId);
}

// --- passive_close_game --------------------------------------------------------------------------

bool PassiveCloseGameStrategy::ParseJson(const Json::Value& root) {
    ActionHeader header;
    int gameCode = 0;
    std::string gameMsg;
    // This action arrives in the shape of a reply: its name is under return_action, and the game's
    // own code and msg go to m_gameCode and m_gameMsg, apart from the m_code and m_msg used for
    // the reply.
    if (!ReadHeader(root, "return_action", header) || !ReadInt(root, "code", gameCode) ||
        !ReadText(root, "msg", gameMsg)) {
        return false;
    }
    m_header = std::move(header);
    m_gameCode = gameCode;
    m_gameMsg = std::move(gameMsg);
    return true;
}

std::string PassiveCloseGameStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string PassiveCloseGameStrategy::GetActionId() {
    return m_header.actionId;
}

std::string PassiveCloseGameStrategy::GetActionName() {
    return "passive_close_game";
}

std::string PassiveCloseGameStrategy::GetMessageData() {
    return GameIdOnly(m_gameId);
}

// --- open_window ---------------------------------------------------------------------------------

bool OpenWindowStrategy::ParseJson(const Json::Value& root) {
    ActionHeader header;
    std::string url;
    if (!ReadHeader(root, "action", header) || !ReadText(root, "url", url)) {
        return false;
    }
    m_header = std::move(header);
    m_url = std::move(url);
    return true;
}

std::string OpenWindowStrategy::GenerateJsonString() {
    return GenerateCodeReply();
}

std::string OpenWindowStrategy::GetActionId() {
    return m_header.actionId;
}

std::string OpenWindowStrategy::GetActionName() {
    return "open_window";
}

// This payload has no game id, only the url.
std::string OpenWindowStrategy::GetMessageData() {
    Json::Value data(Json::objectValue);
    data["url"] = m_url;
    return jsonread::WriteCompact(data);
}

const std::string& OpenWindowStrategy::GetUrl() const {
    return m_url;
}

bool OpenWindowStrategy::HasWebAddress() const {
    size_t schemeEnd = 0;
    for (const char* scheme : {"http://", "https://"}) {
        const size_t length = std::strlen(scheme);
        // A url shorter than the scheme cannot match it, and skipping it also keeps the indexing
        // below in range.
        if (m_url.size() < length) {
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < length && same; ++i) {
            // The unsigned char cast keeps tolower defined for bytes above 127.
            same = std::tolower(static_cast<unsigned char>(m_url[i])) == scheme[i];
        }
        if (same) {
            schemeEnd = length;
            break;
        }
    }
    if (schemeEnd == 0) {
        return false;
    }
    // The host part (up to the path, query or fragment) must not be empty.
    const size_t hostEnd = m_url.find_first_of("/?#", schemeEnd);
    return (hostEnd == std::string::npos ? m_url.size() : hostEnd) > schemeEnd;
}
