#pragma once
// Stored login data and its login. The stored login record is one JSON object of nine texts ("uid",
// "nid", "loginId", "name", "userImg", "auth", "cookies", "password", "loginUrl"), written compactly
// with its members in key order and one closing line feed; "cookies" holds the login cookie object
// as JSON text.
//
// CUserLocalDataLoginThread checks a stored record with the web service (GET of the main site's root
// with ct=user, ac=getInfo and the record's auth, and the record's cookie as the header "cookie":
// "name=value;" for each member), refreshes the user's name and pictures in it, and sends the
// refreshed record to the login window (WM_LOCAL_DATA_LOGIN_READY, lParam the text, valid during the
// handling). Anything unusable sends nothing and makes no request: an empty record, an empty auth or
// cookie, a cookie that is no JSON object or holds a member that is no text or a line break, an empty
// reply, a reply whose "state" is not true. Create with new, Start(true) as the last use of the
// pointer; the object deletes itself. 5000 ms; a time-out sends nothing. The auth travels in the
// query, which is never logged.

#include <json/json.h>

#include <string>

#include "commlib/FacadeBase.h"
#include "commlib/HttpThreadBase.h"
#include "login/LoginExport.h"
#include "utilitylib/ResultData.h"

// Fills the nine texts of `out` from a stored record (gameUrls untouched). A member that is missing
// or null reads as empty, a boolean as "true" or "false"; a text that is not a JSON object reads as
// empty. A member that is a number, an array or an object stops the reading there (the fields read
// before keep their new values) with a warning in the log. Any thread.
ZORV_LOGIN_API void parseLocalLoginData(_RESULTDATA& out, std::wstring text);

class ZORV_LOGIN_API CUserLocalDataLoginThread : public CHttpThreadBase {
public:
    // loginData: the decoded record text; url: the main site's root address.
    CUserLocalDataLoginThread(CFacadeBase* parent, HWND window, const wchar_t* loginData, const wchar_t* url);

    // The refreshed record: "userImg" from the reply's "userimg", "name" from its "name" when not
    // empty, and in the cookie "vesk_name" (when the name is not empty) and "vesk_user_img" from
    // "client_userimg". The stored text unchanged when the reply has no usable "data" or the record
    // cannot be changed. Public for tests; called by the request only.
    static std::wstring UpdateLoginData(const Json::Value& root, const std::wstring& stored);

private:
    void Run() override;
    void HttpResponseAnalyze(const char* text);

    CFacadeBase* m_Parent;
    HWND m_Window;
    std::wstring m_LoginData;
    std::wstring m_Url;
};
