/*
 * Reads a stored login record from JSON into a result structure, checks it with the web service on
 * a request thread, and writes the service's fresh name and pictures back into the record text.
 * Run parses the record, turns its cookie object into a header, sends the GET and reads the capped
 * reply. It passes the reply to HttpResponseAnalyze, which hands UpdateLoginData's output to the
 * window only when the reply's "state" is true. Text is turned between wide and UTF-8 form around
 * each JSON step.
 */
#include "login/LocalDataLogin.h"

#include <cstring>
#include <optional>
#include <stdexcept>

#include "login/LoginLog.h"
#include "login/LoginMessages.h"
#include "login/LoginRequests.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/WebInternet.h"

namespace {

constexpr char kLoginTag[] = "Login";

std::string ToUtf8(const std::wstring& text) {
    return CCharacterConversion::GetUtf8FromeUnicode(text);
}

std::wstring FromUtf8(const std::string& text) {
    return CCharacterConversion::GetUnicodeFromeUtf8(text);
}

// A member read as text: missing or null is empty, a boolean "true" or "false"; anything else cannot
// be read as text (the record is then refused where it is read).
std::string MemberText(const Json::Value& object, const char* key) {
    const Json::Value* member = jsonread::FindMember(object, key);
    if (member == nullptr) {
        return std::string();
    }
    // Strings and booleans are the only kinds turned into text here; throwing lets each caller
    // stop its whole read at the first bad member.
    if (!member->isString() && !member->isBool()) {
        throw std::invalid_argument(std::string("member ") + key + " is not a text");
    }
    return *jsonread::ToString(*member);
}

// The cookie header "name=value;" (UTF-8) for each member in key order; a member whose name is no HTTP
// token is left out (only its length is logged). Nothing when a member is no text, no member is left or the
// header would hold a line break.
std::optional<std::string> CookieHeader(const std::wstring& cookies) {
    // A text that is not JSON, or JSON that is not an object, gives no header.
    const std::optional<Json::Value> cookie = jsonread::Parse(ToUtf8(cookies));
    if (!cookie || !cookie->isObject()) {
        return std::nullopt;
    }
    std::string header;
    // getMemberNames gives the names sorted, so {"b":"2","a":"1"} makes "a=1;b=2;".
    for (const std::string& name : cookie->getMemberNames()) {
        const Json::Value& value = (*cookie)[name];
        if (!value.isString()) {
            return std::nullopt;
        }
        if (!CWebInternet::IsCookieName(name)) {
            VESK_LOG(warn, kLoginTag, "login cookie not sent: its name ({} bytes) is not a token",
                     name.size());
            continue;
        }
        header += name + "=" + value.asString() + ";";
    }
    // The three-character string is built with an explicit length because a literal would end at
    // its NUL. A NUL, CR or LF anywhere in a kept name or value refuses the whole header.
    if (header.empty() || header.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        return std::nullopt;
    }
    return header;
}

}  // namespace

void parseLocalLoginData(_RESULTDATA& out, std::wstring text) {
    std::optional<Json::Value> parsed = jsonread::Parse(ToUtf8(text));
    // A text that does not parse, or is not an object, becomes an empty object, so every field is
    // set to empty instead of keeping its old value.
    const Json::Value record = parsed && parsed->isObject() ? *parsed : Json::Value(Json::objectValue);
    // The two arrays pair by index: fields[i] takes the member keys[i], so both must keep the same
    // order and length.
    std::wstring* const fields[] = {&out.uid,  &out.nid,     &out.loginId,  &out.name,    &out.userImg,
                                    &out.auth, &out.cookies, &out.password, &out.loginUrl};
    const char* const keys[] = {"uid",  "nid",     "loginId",  "name",    "userImg",
                                "auth", "cookies", "password", "loginUrl"};
    try {
        // A throw from MemberText ends the loop at that key. Earlier fields keep what they read,
        // and later ones keep their previous values.
        for (size_t i = 0; i < sizeof keys / sizeof keys[0]; ++i) {
            *fields[i] = FromUtf8(MemberText(record, keys[i]));
        }
    } catch (const std::exception& error) {
        VESK_LOG(warn, login_log::kTag, "Login with local data exception: {}", error.what());
    }
}

// Null texts become empty, so Run's empty check also covers a missing record.
CUserLocalDataLoginThread::CUserLocalDataLoginThread(CFacadeBase* parent, HWND window,
                                                     const wchar_t* loginData, const wchar_t* url)
    : m_Parent(parent),
      m_Window(window),
      m_LoginData(loginData != nullptr ? loginData : L""),
      m_Url(url != nullptr ? url : L"") {}

void CUserLocalDataLoginThread::Run() {
    if (m_LoginData.empty()) {
        return;
    }
    _RESULTDATA record;
    parseLocalLoginData(record, m_LoginData);
    // Without an auth or a cookie there is nothing to verify, so no request goes out.
    if (record.auth.empty() || record.cookies.empty()) {
        return;
    }
    // A header the kit would refuse ends the step here, without a request.
    const std::optional<std::string> cookie = CookieHeader(record.cookies);
    if (!cookie) {
        return;
    }
    try {
        m_HttpClient.AddParam(L"ct", L"user", 0);
        m_HttpClient.AddParam(L"ac", L"getInfo", 0);
        m_HttpClient.AddParam(L"auth", record.auth, 0);
        // The cookie's values go out as their UTF-8 bytes, whatever the parameters' text form.
        m_HttpClient.SetUseUtf8(true);
        m_HttpClient.AddHeader(L"cookie", FromUtf8(*cookie));
        m_HttpClient.SetUseUtf8(false);
        m_Response = m_HttpClient.RequestGet(m_Url, FALSE);
        // ReadReply reads at most kMaxReplyBytes; an empty result skips the analysis and sends
        // nothing.
        const std::string reply = login_request::ReadReply(*m_Response, login_request::kMaxReplyBytes);
        if (!reply.empty()) {
            HttpResponseAnalyze(reply.c_str());
        }
    } catch (const httpclientexceptionW& error) {
        VESK_LOG(warn, login_log::kTag, "Local login data verify request exception: {}", error.what());
    }
    // Reached whether the request completed or threw a caught exception; nulling the member leaves
    // no freed pointer behind.
    delete m_Response;
    m_Response = nullptr;
}

void CUserLocalDataLoginThread::HttpResponseAnalyze(const char* text) {
    const std::optional<Json::Value> root = jsonread::Parse(text);
    const Json::Value* state = root && root->isObject() ? jsonread::FindMember(*root, "state") : nullptr;
    // A missing "state", or one that does not read as a boolean, counts as refused.
    const bool accepted = state != nullptr && jsonread::ToBool(*state).value_or(false);
    // The reply is the user's whole record (phone, birthday, addresses, payments): only its size and
    // outcome go to the log.
    const char* outcome = accepted ? "true" : "false";
    // outcome only picks the log word. A readable but refused reply logs "false", and a reply that
    // does not parse or is no object logs "unreadable".
    if (!root || !root->isObject()) {
        outcome = "unreadable";
    }
    VESK_LOG(debug, login_log::kTag, "Request for local data login, resp: {} bytes, state {}",
             std::strlen(text), outcome);
    if (!accepted) {
        return;
    }
    const std::wstring refreshed = UpdateLoginData(*root, m_LoginData);
    // refreshed is a local that lives until SendResult returns, so the lParam pointer is good only
    // while the window handles the message.
    SendResult(m_Window, WM_LOCAL_DATA_LOGIN_READY, 0, reinterpret_cast<LPARAM>(refreshed.c_str()));
}

std::wstring CUserLocalDataLoginThread::UpdateLoginData(const Json::Value& root, const std::wstring& stored) {
    // Without a "data" member the stored text goes back unchanged. A null "data" counts as an
    // empty object, so it still sets "userImg" to empty text.
    if (!root.isObject() || !root.isMember("data")) {
        return stored;
    }
    const Json::Value& data = root["data"];
    if (!data.isNull() && !data.isObject()) {
        return stored;
    }
    try {
        const std::optional<Json::Value> parsed = jsonread::Parse(ToUtf8(stored));
        // A stored text that does not parse starts from an empty object, so the result then holds
        // only the fields set below. A JSON null becomes an object at the first assignment.
        Json::Value record = parsed ? *parsed : Json::Value(Json::objectValue);
        if (!record.isObject() && !record.isNull()) {
            throw std::invalid_argument("the stored record is not a JSON object");
        }
        const Json::Value fields = data.isObject() ? data : Json::Value(Json::objectValue);
        const std::string userImg = MemberText(fields, "userimg");
        const std::string name = MemberText(fields, "name");
        const std::string clientUserImg = MemberText(fields, "client_userimg");
        // "userImg" is always overwritten, even with empty text, while "name" changes only when
        // the reply's name is not empty. For data {"userimg":"a.png","name":""} the record gets
        // userImg "a.png" and keeps its name.
        record["userImg"] = userImg;
        if (!name.empty()) {
            record["name"] = name;
        }
        // The cookie is JSON nested as text. A "cookies" member that is a number, array or object
        // throws and returns the stored text. One that does not parse, or is no object or null, is
        // left as it is while the rest still changes.
        const std::optional<Json::Value> cookie = jsonread::Parse(MemberText(record, "cookies"));
        if (cookie && (cookie->isObject() || cookie->isNull())) {
            Json::Value changed = *cookie;
            if (!name.empty()) {
                changed["vesk_name"] = name;
            }
            changed["vesk_user_img"] = clientUserImg;
            record["cookies"] = jsonread::WriteCompact(changed);
        }
        return FromUtf8(jsonread::WriteCompact(record));
    } catch (const std::exception& error) {
        VESK_LOG(err, kLoginTag, "三方登录更新Name失败，异常: {}", error.what());
        return stored;
    }
}
