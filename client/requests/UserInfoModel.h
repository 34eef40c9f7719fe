#pragma once
// The replies of the user requests that are read member by member: the user information record and the
// unread-message count. Plain values, copied and assigned freely; any thread.

#include <string>

// The user information ("?ct=user&ac=getInfo"); each field is named after the JSON member it is read from.
struct UserInfoModel {
    int state = 0;  // non-zero when the reply's "state" was true
    std::wstring uid;
    std::wstring nid;
    std::wstring login_id;
    std::wstring flag;
    int status = 0;
    std::wstring is_pwd_change;
    std::wstring birthday;
    std::wstring sex;
    std::wstring country;
    std::wstring cid;
    std::wstring reg_ip;
    std::wstring reg_time;
    std::wstring platform;
    std::wstring name;
    std::wstring userimg;
    std::wstring client_userimg;
    std::wstring phone;
    std::wstring last_login_time;
    std::wstring last_login_ip;
    std::wstring exp;
    std::wstring pay_amount;
    std::wstring adid;
    std::wstring refer;
    std::wstring msg;
    int code = 0;

    // Reads a reply (UTF-8 JSON): "state" and "code" of the reply, every other field from its "data" object
    // (texts converted to UTF-16; a text that is no UTF-8 leaves its field empty; true and false read as
    // "true" and "false"). Members that are absent or null are skipped. A null or empty text changes
    // nothing. False, with the model unchanged, when the text is no JSON object, "data" is neither null nor
    // an object, or a member has a type its field cannot take (a number where a text belongs, ...).
    bool ParseJson(const char* text);
};

// The unread-message reply ("/user/?ac=getNoReadMsg").
struct UnreadMessageReply {
    bool state = false;
    int number = 0;
    std::wstring msg;
    int code = 0;

    // Reads "state", "number", "msg" and "code" of the reply object, each when present and not null; a "msg"
    // that is no UTF-8 ends the reading there. A null or empty text changes nothing. False, with the record
    // unchanged, when the text is no JSON object or a member has a type its field cannot take.
    bool ParseJson(const char* text);
};
