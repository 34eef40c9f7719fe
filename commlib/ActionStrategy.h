#pragma once
// The actions a game sends over the bridge: one strategy class per action name reads the action's
// keys (ParseJson), builds the JSON text for the main window (GetMessageData) and the reply to the
// game (GenerateJsonString). Each bridge connection owns one object of each class and reuses it for
// every action of that name.
//
// Reading keys: a missing key reads as JSON null. Text keys: null gives "", a boolean "true" or
// "false", a string itself; anything else fails. Int keys: null gives 0, a boolean 1 or 0, an integer
// in the signed 32-bit range itself, a real in that range its truncated value; anything else fails.
// ParseJson returns false when a key fails (and then leaves the members as they were); otherwise it
// overwrites every member it reads and returns true.
//
// Written texts are compact JSON (no blanks, members in ascending name order) ended by a line feed.
//
// An object is used by one thread at a time (the bridge's I/O thread). Nothing blocks or throws.

#include <json/json.h>

#include <string>

#include "commlib/CommExport.h"

class ZORV_COMM_API ActionStrategy {
public:
    ActionStrategy();
    virtual ~ActionStrategy();

    // Reads the action's keys from the root (an object or null).
    virtual bool ParseJson(const Json::Value& root) = 0;
    // The reply to the game.
    virtual std::string GenerateJsonString() = 0;
    virtual void SetCode(int code);
    virtual void SetMsg(std::string msg);
    virtual void SetGameId(int gameId);
    virtual int GetGameId();
    // The action id read from the game; "" here.
    virtual std::string GetActionId();
    // The fixed action name; "" here.
    virtual std::string GetActionName();

protected:
    // {"code":K,"msg":M,"return_action":<action name>}
    std::string GenerateCodeReply();

    std::string m_msg;
    int m_code = 0;
    int m_gameId = 0;
};

// The keys every action carries: "action" (or "return_action"), "version" and "action_id".
struct ZORV_COMM_API ActionHeader {
    std::string action;
    int version = 0;
    std::string actionId;
};

// "init": {"game_id":G} for the window; the reply carries the game's login parameters when accepted.
class ZORV_COMM_API InitStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    // Code 0 or below: {"code":K,"data":{"login_param":P},"msg":M,"return_action":"init"}; else the
    // same without "data".
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();
    void SetLoginParams(std::string loginParams);

private:
    ActionHeader m_header;
    std::string m_loginParams;
};

// "login_report" with "login_status" (int) and, when the game sends it, "server_id" (text):
// {"game_id":G,"login_status":S[,"server_id":V]}.
class ZORV_COMM_API LoginRepoetStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
    int m_loginStatus = 0;
    bool m_hasServerId = false;
    std::string m_serverId;
};

// "pay" with "is_sub" (int), "role_id", "role", "goods_id", "extraInfo" (texts):
// {"extraInfo":E,"game_id":G,"goods_id":D,"is_sub":U,"lang":"en","role":R,"roleid":I,"type":2}.
class ZORV_COMM_API PayStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
    int m_isSub = 0;
    std::string m_roleId;
    std::string m_role;
    std::string m_goodsId;
    std::string m_extraInfo;
};

// "support" with "role_id", "role_name", "language" (texts):
// {"game_id":G,"language":L,"role_id":I,"role_name":N}.
class ZORV_COMM_API SupportStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
    std::string m_roleId;
    std::string m_roleName;
    std::string m_language;
};

// "user_info": {"action_id":A,"game_id":G}; the main window answers the game itself.
class ZORV_COMM_API UserInfoStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
};

// "close_game": {"game_id":G}, sent once the game's process has ended.
class ZORV_COMM_API CloseGameStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
};

// "restart_game": {"game_id":G}, sent once the game's process has ended.
class ZORV_COMM_API RestartGameStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
};

// The game's answer to the client's close request: "return_action" "passive_close_game" with "code"
// (int) and "msg" (text); {"game_id":G}, sent once the game's process has ended. Refused, it is
// answered like the other actions: {"code":1,"msg":"Illegal user","return_action":"passive_close_game"}.
class ZORV_COMM_API PassiveCloseGameStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();

private:
    ActionHeader m_header;
    int m_gameCode = 0;
    std::string m_gameMsg;
};

// "open_window" with "url" (text): {"url":U}.
class ZORV_COMM_API OpenWindowStrategy : public ActionStrategy {
public:
    bool ParseJson(const Json::Value& root) override;
    std::string GenerateJsonString() override;
    std::string GetActionId() override;
    std::string GetActionName() override;
    std::string GetMessageData();
    // The url read from the game.
    const std::string& GetUrl() const;
    // Whether the url is an http or https address with a host (the only kind passed to the window).
    bool HasWebAddress() const;

private:
    ActionHeader m_header;
    std::string m_url;
};
