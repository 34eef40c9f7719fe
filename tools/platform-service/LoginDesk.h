#pragma once
// The service's login side: account logins with verification codes, the captcha pictures, token
// logins, registrations, provider logins, the login log and the user information that a login's auth
// unlocks. Routes (all unsigned):
//   "/user/"           POST ?ac=login&micro=1 with login_id, login_pwd (session_id, code): a login reply
//                      GET ?ac=userPopups&type=reg&micro=1: the registration page (Pages.h)
//                      POST ?ac=register with login_id, password (name): a new demo account, kept while the
//                      service runs; data {"login_id"}. Refused (state false, 400): a login id of fewer than
//                      3 or more than 64 characters or with a blank or control character, one taken already,
//                      a password of fewer than 6 characters
//   "captcha"          GET /?ct=captcha: {"session_id","size","data"} (no envelope), a new session each time
//   "/login-site/"     POST ?ac=tokenLogin&type=google&platform=en with token and Cookie in_client=1
//                      GET ?type=<provider>&platform=en&micro=1: the provider's login page (facebook, google,
//                      live, discord), offering the accounts whose "providers" name it
//                      POST ?ac=providerLogin&type=<provider> with login_id and Cookie in_client=1: a login
//                      reply for an account linked to that provider
//                      GET ?micro=1&type=<provider>&port=<1-65535>&state=<text> (the provider-login
//                      helper's page, as the system browser opens it): the provider has confirmed the user
//                      at once, and the browser is sent (302) to http://127.0.0.1:<port>/?token=...&state=...
//                      (values percent-encoded) with a new one-time token for the provider's first linked
//                      account, or the account "login_id" names; no such account: no token, as when the
//                      user cancels. A missing or wrong parameter: 400. Tokens hold "+", "/", "=" and "&"
//   "user.clientTokenLogin"  GET ?ct=user&ac=clientTokenLogin&token=..., HTTPS (API) listener only, 404 on
//                      the plain one: a token issued above, unused and under 300 s old, gets its account's
//                      login reply (and is used up); any other: state false, 401
//   "/terms/"          the terms page the registration page links to
//   "/log-site/clientLog"  GET with the login log's nine parameters (describe "Login", operatenum "1"), or
//                      the exit log's (describe "Exit", operatenum "6")
//   "user.getInfo"     an auth issued by a login (or an account's own) in the query or the form; a login
//                      cookie sent along must carry that user's "vesk_uid". "client_userimg" is the account's
//                      "client_user_img", else its "user_img"; both are absolute addresses on this service.
//   "miniClient.getMyLevel"  POST ?ct=miniClient&ac=getMyLevel with "auth" and the Cookie header of that
//   user's
//                      live login: data {"level" (the account's "level", else 1), "vip_name", "nextLv",
//                      "percent"}; otherwise state false, 401
//   "/user/" ?ac=getNoReadMsg  POST with "auth": {"state":true,"number":<the account's "unread", else 0>,...}
//   "miniClient.myPrivilegeIcon"  POST with "auth": data {"privilege","badge"} as texts (the account's, else
//   1)
//   "/user/" ?ac=privilegeRecord  the privileges page; ?ac=userPacks the packs page, and with index=3 the
//                      Lumenrank page of the main window's sixth tab
//   "/user/" (no "ac"), ?ac=order, ?action=sign  the account, orders and sign-in pages, each showing the
//                      login id of its login cookie (SiteDesk.h)
//   "user.clientLogin" GET ?ct=user&ac=clientLogin&auth=<auth>&to_url=<address>: with a live auth (issued by
//                      a login, or an account's own) the browser is sent (302) to to_url when that address
//                      lies on the service's own origin (as the request's Host names it) or under the
//                      deployment's CorporateUrl; anything else: 400
//   "/img/avatar/<uid>.png"  the account's head picture (68 x 68, a figure on a colour of its own); 404 for
//                      a uid no account has
// Control (PlatformService.h): POST /__control/rename {"login_id","name"} renames an account.
// Login refusals: an unknown account 306; a wrong password 400; once an account is flagged "show_code" or
// has failed three times, every login needs the session id and code of an unused captcha, else 601 with
// showCode 1. Successful logins reply "data" with uid, nid, login_id, name, user_img, auth and cookies.
//
// Threads: every member may be called from any thread (one lock).

#include <json/json.h>

#include <chrono>
#include <map>
#include <vector>
#include <mutex>
#include <string>

#include "tools/platform-service/PlatformService.h"

namespace platform_service {

class LoginDesk {
public:
    // `data`: the demo data, whose "accounts" the desk serves; `corporateUrl`: the deployment's
    // CorporateUrl, where "user.clientLogin" may send a signed-in user besides the service's own pages.
    explicit LoginDesk(const Json::Value& data, std::string corporateUrl = std::string());

    void RegisterRoutes(PlatformService& service);

    // The captcha sessions so far: [{"session_id","code","used"}], oldest first.
    Json::Value CaptchasJson() const;

    // The provider login tokens so far: [{"token","type","login_id","used"}], oldest first.
    Json::Value TokensJson() const;

    // The uid of the live login a Cookie header carries: its "vesk_auth" was issued by a login here (or is an
    // account's own auth) and its "vesk_uid" names that auth's user. Empty when there is none.
    std::string LoggedInUid(const std::string& cookieHeader) const;

    // The control request {"login_id","name"}: the account goes by that name from now on (user information,
    // logins). False with the reason for a malformed request or an unknown account.
    bool RenameAccount(const Json::Value& request, std::string& error);

    static constexpr char kAvatarPrefix[] = "/img/avatar/";

private:
    struct Captcha {
        std::string code;
        bool used = false;
        std::int64_t order = 0;
    };

    Reply User(const RouteRequest& request);
    Reply LoginSite(const RouteRequest& request);
    Reply UserPacks(const RouteRequest& request) const;
    Reply Login(const RouteRequest& request);
    Reply Register(const RouteRequest& request);
    Reply ProviderLoginPage(const RouteRequest& request);
    Reply ProviderLogin(const RouteRequest& request);
    Reply NewCaptcha(const RouteRequest& request);
    Reply TokenLogin(const RouteRequest& request);
    Reply Authorize(const RouteRequest& request);
    Reply ClientTokenLogin(const RouteRequest& request);
    Reply LoginLog(const RouteRequest& request);
    Reply UserInfo(const RouteRequest& request);
    Reply Level(const RouteRequest& request);
    Reply UnreadMessages(const RouteRequest& request);
    Reply PrivilegeIcons(const RouteRequest& request);
    Reply HeadPicture(const RouteRequest& request);
    Reply ClientLogin(const RouteRequest& request);
    // The account of the request's "auth" (issued by a login, or an account's own), or null. Under m_Lock.
    const Json::Value* AuthorizedAccount(const RouteRequest& request) const;

    // The account whose text member `field` is `value`, or null. Called under m_Lock (registrations add
    // accounts).
    const Json::Value* FindAccount(const std::string& field, const std::string& value) const;
    // A login's reply for the account; issues a new auth. Called under m_Lock.
    Reply Success(const Json::Value& account);

    Json::Value m_Accounts;
    const std::string m_CorporateUrl;
    mutable std::mutex m_Lock;
    std::map<std::string, int> m_Failures;        // login id -> failed logins since the last success
    std::map<std::string, Captcha> m_Captchas;    // session id -> captcha
    std::map<std::string, std::string> m_Issued;  // auth -> uid
    struct ProviderToken {
        std::string token;
        std::string provider;
        std::string loginId;
        std::chrono::steady_clock::time_point issued;
        bool used = false;
    };
    std::vector<ProviderToken> m_Tokens;
    std::int64_t m_CaptchaCount = 0;
    std::int64_t m_Registered = 0;  // accounts registered so far
};

// A login reply: the envelope with "showCode".
Reply LoginReply(bool state, int code, int showCode, const std::string& msg,
                 const Json::Value& data = Json::Value());

}  // namespace platform_service
