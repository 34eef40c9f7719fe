/*
 * Keeps the accounts of the demo data and every login made against them. It handles password login
 * with a per-login-id failure count and single-use captchas, registration, provider logins through
 * an in-client page or a local helper's redirect, and one-time provider tokens. Success issues an
 * auth value and remembers it in m_Issued, beside each account's shipped "auth"; LoggedInUid and
 * AuthorizedAccount resolve later requests through both. One mutex, m_Lock, guards accounts,
 * failures, captchas, tokens and issued auths: FindAccount, AuthorizedAccount and Success expect
 * the caller to hold it, while LoggedInUid takes it itself. The remaining routes answer account
 * pages, user info, level, messages, icons and head pictures.
 */
#include "tools/platform-service/LoginDesk.h"

#include "tools/platform-service/GameDeskSupport.h"
#include "tools/platform-service/Pages.h"
#include "tools/platform-service/SiteDesk.h"

#include <cairo.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

namespace platform_service {

namespace {

// These go in the envelope's "code", not the HTTP status; a wrong password and a bad request share
// 400.
constexpr int kCodeUnknownAccount = 306;
constexpr int kCodeWrongPassword = 400;
constexpr int kCodeWrongVerifyCode = 601;
constexpr int kCodeNotLoggedIn = 401;
constexpr int kCodeBadRequest = 400;
// From the third wrong password on, Login asks for a captcha: at 2 failures, one more miss makes 3
// and the reply carries showCode 1.
constexpr int kFailuresBeforeCode = 3;
constexpr int kCaptchaWidth = 96;
constexpr int kCaptchaHeight = 36;
constexpr size_t kMinLoginIdLength = 3;
constexpr size_t kMaxLoginIdLength = 64;
constexpr size_t kMinPasswordLength = 6;
// Registered accounts get uids from here on, clear of the shipped ones.
constexpr std::int64_t kFirstRegisteredUid = 200001;

// Each thread has its own generator, seeded once from std::random_device, so calls need no lock;
// each character is one of the 16 lowercase hex digits.
std::string RandomHex(size_t length) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += kHex[generator() % 16];
    }
    return text;
}

// Works like RandomHex but gives ASCII digits; NewCaptcha takes four of them.
std::string RandomDigits(size_t length) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char>('0' + generator() % 10);
    }
    return text;
}

// A provider token is accepted for five minutes after it is issued, measured on the steady clock
// so that changes to the wall clock do not matter.
constexpr std::chrono::seconds kProviderTokenLife{300};

// Every byte but the unreserved ones as %XX, so that a value stays one value in a query.
std::string PercentEncode(const std::string& text) {
    // Example: "a+b=" becomes "a%2Bb%3D"; the high nibble gives the first hex digit and the low
    // nibble the second.
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// Declared here because NewProviderToken uses it before its definition below.
std::string Base64(const std::string& bytes);

// A token is a login: random bytes from OpenSSL. It carries "+", "/", "=" and "&" on purpose, so that a
// helper that does not encode it in its exchange is caught.
std::string NewProviderToken() {
    // 24 bytes encode to exactly 32 Base64 characters without padding, so the token is 38
    // characters long: "tk+", those 32, then "/&=". A failing RAND_bytes throws out of Authorize
    // before any token is stored.
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for a token");
    }
    return "tk+" + Base64(std::string(reinterpret_cast<const char*>(bytes), sizeof bytes)) + "/&=";
}

// Takes a std::string name, unlike game_desk::Param. A missing parameter reads as empty, so
// HasParam is what tells a missing parameter from an empty one.
std::string Param(const RouteRequest& request, const std::string& name) {
    const auto found = request.params.find(name);
    return found != request.params.end() ? found->second : std::string();
}

bool HasParam(const RouteRequest& request, const std::string& name) {
    return request.params.count(name) != 0;
}

// Non-string members, numbers included, read as empty.
std::string Text(const Json::Value& object, const char* key) {
    const Json::Value& value = object[key];
    return value.isString() ? value.asString() : std::string();
}

// One or more ASCII digits. Authorize relies on it before std::stoi, and LoginLog uses it as its
// time check.
bool IsDecimal(const std::string& text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string Base64(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 characters for each 3 input bytes, padding the last group, plus a
    // terminating NUL, hence the +1: 4 bytes need 8 characters and the NUL. The returned length
    // excludes the NUL.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    const int length = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    return std::string(reinterpret_cast<const char*>(out.data()),
                       length > 0 ? static_cast<size_t>(length) : 0);
}

// Cairo's PNG writer hands over the encoded bytes in chunks; each chunk is appended to the string
// passed as closure.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A small PNG that shows the code, so a person can read it.
std::string CaptchaPicture(const std::string& code) {
    std::string png;
    // RGB24 has no alpha, so the first paint sets every pixel.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kCaptchaWidth, kCaptchaHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.93, 0.95, 0.98);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.55, 0.6, 0.7);
    cairo_set_line_width(cr, 1);
    // Diagonal strokes every 12 pixels span the whole height; they are drawn before the text, so
    // the digits stay on top.
    for (int x = 0; x < kCaptchaWidth; x += 12) {
        cairo_move_to(cr, x, 0);
        cairo_line_to(cr, x + 18, kCaptchaHeight);
    }
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.15, 0.35);
    cairo_select_font_face(cr, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 24);
    // A 24-point baseline at y 27 fits the 36-pixel height; the four digits start 14 pixels in.
    cairo_move_to(cr, 14, 27);
    cairo_show_text(cr, code.c_str());
    // The context is destroyed before writing, so all drawing has reached the surface.
    cairo_destroy(cr);
    cairo_surface_write_to_png_stream(surface, AppendPng, &png);
    cairo_surface_destroy(surface);
    return png;
}

// The value of one cookie of a Cookie header ("a=1; b=2;"), or empty.
std::string CookieValue(const std::string& header, const std::string& name) {
    // Example: for "a=1; vesk_uid=7" and the name vesk_uid, the second pair, with its leading
    // blank removed, gives "7". Names compare exactly, the first match wins, a pair without "=" is
    // skipped, and trailing blanks stay in the value.
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) {
            end = header.size();
        }
        std::string pair = header.substr(start, end - start);
        // For an all-blank pair find_first_not_of gives npos, and erase(0, npos) then empties the
        // pair.
        pair.erase(0, pair.find_first_not_of(' '));
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        start = end + 1;
    }
    return std::string();
}

// The client marks its page windows' requests with the cookie in_client=1.
bool FromClient(const RouteRequest& request) {
    const std::string cookie =
        request.raw != nullptr ? request.raw->get_header_value("Cookie") : std::string();
    // Only the exact value "1" counts.
    return CookieValue(cookie, "in_client") == "1";
}

Reply HtmlReply(std::string html) {
    Reply reply;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = std::move(html);
    return reply;
}

// A missing "providers" member is iterated as empty and matches nothing.
bool LinkedTo(const Json::Value& account, const std::string& provider) {
    for (const Json::Value& linked : account["providers"]) {
        if (linked.isString() && linked.asString() == provider) {
            return true;
        }
    }
    return false;
}

// 3 to 64 bytes without blanks or control characters (UTF-8 beyond ASCII is welcome).
bool IsAcceptableLoginId(const std::string& loginId) {
    // Lengths are in bytes, so an id made of three-byte UTF-8 characters may hold at most 21 of
    // them.
    if (loginId.size() < kMinLoginIdLength || loginId.size() > kMaxLoginIdLength) {
        return false;
    }
    return std::none_of(loginId.begin(), loginId.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // Blanks and all control bytes below DEL are at most 0x20, and 0x7f is DEL. Bytes from
        // 0x80 up, the parts of UTF-8 sequences, pass.
        return byte <= ' ' || byte == 0x7f;
    });
}

// A head picture of 68 x 68 pixels: a figure on a colour of the user's own (no text, so that every name
// gives a picture whatever its script).
std::string AvatarPng(const std::string& uid) {
    constexpr double kSide = 68;
    // The uid's bytes are folded into a 32-bit hash by xor then multiply, so equal uids always
    // give equal pictures.
    unsigned hash = 2166136261u;
    for (char c : uid) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 68, 68);
    cairo_t* cr = cairo_create(surface);
    // The clip keeps all drawing inside a circle that fills the 68-pixel square; outside it the
    // ARGB32 surface stays transparent.
    cairo_arc(cr, kSide / 2, kSide / 2, kSide / 2, 0, 2 * 3.14159265358979);
    cairo_clip(cr);
    // The three low bytes of the hash raise each channel from its base: red from 0.25 to under
    // 0.75, green from 0.3 to under 0.7, blue from 0.45 to under 0.79.
    cairo_set_source_rgb(cr, 0.25 + (hash & 0xff) / 512.0, 0.3 + ((hash >> 8) & 0xff) / 640.0,
                         0.45 + ((hash >> 16) & 0xff) / 768.0);
    cairo_paint(cr);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.9);
    // A head of radius 12, centred 26 pixels down.
    cairo_arc(cr, kSide / 2, 26, 12, 0, 2 * 3.14159265358979);
    cairo_fill(cr);
    // The upper half of a circle of radius 24 centred on the bottom edge, drawn from angle pi to 2
    // pi, forms the shoulders.
    cairo_arc(cr, kSide / 2, 68, 24, 3.14159265358979, 2 * 3.14159265358979);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(surface, AppendPng, &png);
    cairo_surface_destroy(surface);
    return png;
}

// True only for a boolean true; "show_code": 1 or "true" do not count.
bool ShowsCode(const Json::Value& account) {
    return account["show_code"].isBool() && account["show_code"].asBool();
}

Json::Value UserInfoData(const Json::Value& account) {
    // Builds the user.getInfo data from the account. Fifteen members are first set to empty text
    // so the reply always carries them; a few then get fixed values.
    Json::Value data(Json::objectValue);
    data["uid"] = Text(account, "uid");
    data["nid"] = Text(account, "nid");
    data["login_id"] = Text(account, "login_id");
    data["flag"] = "0";
    data["status"] = 1;
    for (const char* key :
         {"is_pwd_change", "birthday", "sex", "country", "cid", "reg_ip", "reg_time", "platform", "phone",
          "last_login_time", "last_login_ip", "exp", "pay_amount", "adid", "refer"}) {
        data[key] = "";
    }
    data["is_pwd_change"] = "0";
    data["country"] = "US";
    data["platform"] = "pc";
    data["exp"] = "0";
    data["pay_amount"] = "0";
    data["name"] = Text(account, "name");
    data["userimg"] = Text(account, "user_img");
    // Falls back to user_img when the account names no separate client picture.
    data["client_userimg"] =
        account["client_user_img"].isString() ? Text(account, "client_user_img") : Text(account, "user_img");
    data["msg"] = "ok";
    return data;
}

}  // namespace

// The login envelope plus showCode, which is 1 when the client should show a verification code.
Reply LoginReply(bool state, int code, int showCode, const std::string& msg, const Json::Value& data) {
    Json::Value reply = Envelope(state, code, msg, data);
    reply["showCode"] = showCode;
    return Reply::Json(reply);
}

LoginDesk::LoginDesk(const Json::Value& data, std::string corporateUrl)
    : m_CorporateUrl(std::move(corporateUrl)) {
    // The accounts are copied from the data, and anything but an array gives an empty list;
    // Register then adds only to this copy.
    m_Accounts =
        data.isObject() && data["accounts"].isArray() ? data["accounts"] : Json::Value(Json::arrayValue);
}

void LoginDesk::RegisterRoutes(PlatformService& service) {
    service.RegisterRoute("/user/", Signing::kNone,
                          [this](const RouteRequest& request) { return User(request); });
    service.RegisterRoute("captcha", Signing::kNone,
                          [this](const RouteRequest& request) { return NewCaptcha(request); });
    service.RegisterRoute("/login-site/", Signing::kNone,
                          [this](const RouteRequest& request) { return LoginSite(request); });
    // The terms page depends on no state, so its handler captures nothing.
    service.RegisterRoute("/terms/", Signing::kNone, [](const RouteRequest&) { return HtmlReply(TermsPage()); });
    service.RegisterRoute("/log-site/clientLog", Signing::kNone,
                          [this](const RouteRequest& request) { return LoginLog(request); });
    service.RegisterRoute("user.getInfo", Signing::kNone,
                          [this](const RouteRequest& request) { return UserInfo(request); });
    service.RegisterRoute("miniClient.getMyLevel", Signing::kNone,
                          [this](const RouteRequest& request) { return Level(request); });
    service.RegisterRoute("miniClient.myPrivilegeIcon", Signing::kNone,
                          [this](const RouteRequest& request) { return PrivilegeIcons(request); });
    service.RegisterRoute(std::string(kAvatarPrefix) + "*", Signing::kNone,
                          [this](const RouteRequest& request) { return HeadPicture(request); });
    service.RegisterRoute("user.clientLogin", Signing::kNone,
                          [this](const RouteRequest& request) { return ClientLogin(request); });
    service.RegisterRoute("user.clientTokenLogin", Signing::kNone,
                          [this](const RouteRequest& request) { return ClientTokenLogin(request); });
}

// A snapshot taken under the lock, in issue order, of every token with its provider, login id and
// whether it was used.
Json::Value LoginDesk::TokensJson() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    Json::Value tokens(Json::arrayValue);
    for (const ProviderToken& issued : m_Tokens) {
        Json::Value entry(Json::objectValue);
        entry["token"] = issued.token;
        entry["type"] = issued.provider;
        entry["login_id"] = issued.loginId;
        entry["used"] = issued.used;
        tokens.append(entry);
    }
    return tokens;
}

Reply LoginDesk::Authorize(const RouteRequest& request) {
    const std::string provider = Param(request, "type");
    const std::string portText = Param(request, "port");
    const std::string state = Param(request, "state");
    // Refuses anything but a GET with micro=1, a known provider type, a non-empty state and a port
    // from 1 to 65535. The five-digit limit is checked before std::stoi, so the conversion cannot
    // overflow.
    if (request.method != "GET" || Param(request, "micro") != "1" || ProviderName(provider).empty() ||
        !IsDecimal(portText) || portText.size() > 5 || std::stoi(portText) < 1 ||
        std::stoi(portText) > 65535 || state.empty()) {
        return Reply::Json(Envelope(false, kCodeBadRequest, "bad request"), 400);
    }
    std::string location = "http://127.0.0.1:" + std::to_string(std::stoi(portText)) + "/?";
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        const Json::Value* account = nullptr;
        // With login_id, that account is chosen; without it, the first account linked to the
        // provider. When neither yields an account, the redirect carries only state.
        if (HasParam(request, "login_id")) {
            account = FindAccount("login_id", Param(request, "login_id"));
        } else {
            for (const Json::Value& candidate : m_Accounts) {
                if (LinkedTo(candidate, provider)) {
                    account = &candidate;
                    break;
                }
            }
        }
        if (account != nullptr) {
            ProviderToken issued;
            issued.token = NewProviderToken();
            issued.provider = provider;
            issued.loginId = Text(*account, "login_id");
            issued.issued = std::chrono::steady_clock::now();
            // The token is percent-encoded because it holds "+", "/", "&" and "="; the "&" after
            // it separates it from state.
            location += "token=" + PercentEncode(issued.token) + "&";
            m_Tokens.push_back(std::move(issued));
        }
    }
    location += "state=" + PercentEncode(state);
    Reply reply;
    // A 302 with a Location header sends the browser on to the local helper's port.
    reply.status = 302;
    reply.contentType = "text/plain";
    reply.headers.emplace_back("Location", location);
    return reply;
}

Reply LoginDesk::ClientTokenLogin(const RouteRequest& request) {
    // A request over plain http is answered as if the route did not exist.
    if (!request.secure) {
        return Reply::Json(Envelope(false, 404, "unknown request"), 404);
    }
    const std::string token = Param(request, "token");
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(m_Lock);
    for (ProviderToken& issued : m_Tokens) {
        // An empty token never matches. A used or expired token ends the search with "invalid
        // token", and so does one whose account is gone.
        if (!token.empty() && issued.token == token) {
            if (issued.used || now - issued.issued >= kProviderTokenLife) {
                break;
            }
            const Json::Value* account = FindAccount("login_id", issued.loginId);
            if (account == nullptr) {
                break;
            }
            // Marked used before Success, so the token logs in only once; Success runs with m_Lock
            // held, as it requires.
            issued.used = true;
            return Success(*account);
        }
    }
    return LoginReply(false, kCodeNotLoggedIn, 0, "invalid token");
}

Json::Value LoginDesk::CaptchasJson() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::pair<std::int64_t, Json::Value>> ordered;
    // m_Captchas is keyed by session, so the entries are sorted by their creation order before
    // they are listed.
    for (const auto& [session, captcha] : m_Captchas) {
        Json::Value item(Json::objectValue);
        item["session_id"] = session;
        item["code"] = captcha.code;
        item["used"] = captcha.used;
        ordered.emplace_back(captcha.order, item);
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json::Value list(Json::arrayValue);
    for (auto& entry : ordered) {
        list.append(entry.second);
    }
    return list;
}

// A linear search for the first object account whose member is a string equal to value; the caller
// holds m_Lock.
const Json::Value* LoginDesk::FindAccount(const std::string& field, const std::string& value) const {
    for (const Json::Value& account : m_Accounts) {
        if (account.isObject() && account[field].isString() && account[field].asString() == value) {
            return &account;
        }
    }
    return nullptr;
}

Reply LoginDesk::Success(const Json::Value& account) {
    // Each login gets a new auth of the form "auth-<uid>-" plus 24 hex digits. m_Issued maps it to
    // the uid, so LoggedInUid and AuthorizedAccount accept it; the caller must hold m_Lock, since
    // m_Issued is written here.
    const std::string auth = "auth-" + Text(account, "uid") + "-" + RandomHex(24);
    m_Issued[auth] = Text(account, "uid");
    Json::Value cookies(Json::objectValue);
    cookies["vesk_uid"] = Text(account, "uid");
    cookies["vesk_nid"] = Text(account, "nid");
    cookies["vesk_name"] = Text(account, "name");
    cookies["vesk_openid"] = "";
    cookies["vesk_open_flag"] = "0";
    cookies["vesk_user_img"] = Text(account, "user_img");
    cookies["vesk_auth"] = auth;
    cookies["vesk_login_id"] = Text(account, "login_id");
    // The fixed cookies come first, including in_client=1, which FromClient checks on later page
    // requests.
    cookies["in_client"] = "1";
    cookies["vesk_account"] = Text(account, "login_id");
    // The account's own string cookies come after the defaults, so one with the same name replaces
    // the default.
    if (account["cookies"].isObject()) {
        for (const std::string& name : account["cookies"].getMemberNames()) {
            if (account["cookies"][name].isString()) {
                cookies[name] = account["cookies"][name];
            }
        }
    }
    // An account may ask for a long reply (a profile cookie of that many bytes).
    if (account["reply_padding"].isUInt()) {
        // With reply_padding 1000, the cookie vesk_profile holds 1000 "p" characters.
        cookies["vesk_profile"] = std::string(account["reply_padding"].asUInt(), 'p');
    }
    Json::Value data(Json::objectValue);
    data["uid"] = Text(account, "uid");
    data["nid"] = Text(account, "nid");
    data["login_id"] = Text(account, "login_id");
    data["name"] = Text(account, "name");
    data["user_img"] = Text(account, "user_img");
    data["auth"] = auth;
    data["cookies"] = cookies;
    return LoginReply(true, 0, 0, "ok", data);
}

Reply LoginDesk::User(const RouteRequest& request) {
    // Dispatches on "ac". Order matters only when the action is empty: action=sign wins over the
    // plain account page, and a non-GET with neither gets "unknown request".
    const std::string action = Param(request, "ac");
    if (action == "login") {
        return Login(request);
    }
    if (action == "register") {
        return Register(request);
    }
    if (action == "userPopups" && Param(request, "type") == "reg") {
        return HtmlReply(RegistrationPage());
    }
    if (action == "getNoReadMsg") {
        return UnreadMessages(request);
    }
    if (action == "privilegeRecord") {
        return HtmlReply(SectionPage("Privileges", "The perks of your level and how you earned them."));
    }
    if (action == "userPacks") {
        return UserPacks(request);
    }
    if (action == "order") {
        return HtmlReply(AccountPage("My orders", "What you bought, and when.", PageLoginId(request)));
    }
    if (action.empty() && Param(request, "action") == "sign") {
        return HtmlReply(AccountPage("Daily sign-in", "Sign in every day for points.", PageLoginId(request)));
    }
    if (action.empty() && request.method == "GET") {
        return HtmlReply(
            AccountPage("My account", "Your profile, your level and your games.", PageLoginId(request)));
    }
    return Reply::Envelope(false, kCodeBadRequest, "unknown request");
}

Reply LoginDesk::UserPacks(const RouteRequest& request) const {
    // Section 3 of the user's packs is the rank list the main window's sixth tab shows.
    if (Param(request, "index") == "3") {
        return HtmlReply(SectionPage("Lumenrank", "Where you stand among the players of every game."));
    }
    return HtmlReply(SectionPage("Packs", "Gift packs for the games you play."));
}

Reply LoginDesk::LoginSite(const RouteRequest& request) {
    const std::string action = Param(request, "ac");
    if (action == "tokenLogin") {
        return TokenLogin(request);
    }
    if (action == "providerLogin") {
        return ProviderLogin(request);
    }
    // The helper's page names the local port and its state; the in-client page does neither.
    if (action.empty() && (HasParam(request, "port") || HasParam(request, "state"))) {
        return Authorize(request);
    }
    // Without port or state, a known provider type opens the in-client provider page.
    if (action.empty() && !ProviderName(Param(request, "type")).empty()) {
        return ProviderLoginPage(request);
    }
    return Reply::Envelope(false, kCodeBadRequest, "unknown request");
}

Reply LoginDesk::Login(const RouteRequest& request) {
    const std::string loginId = Param(request, "login_id");
    // The lock is held for the whole attempt, so the failure count and the captcha are read and
    // changed together.
    std::lock_guard<std::mutex> guard(m_Lock);
    const Json::Value* account = FindAccount("login_id", loginId);
    if (account == nullptr) {
        return LoginReply(false, kCodeUnknownAccount, 0, "account does not exist");
    }
    // operator[] starts an unseen login id at zero failures; only existing accounts reach this
    // line.
    int& failures = m_Failures[loginId];
    const bool needsCode = ShowsCode(*account) || failures >= kFailuresBeforeCode;
    if (needsCode) {
        // The captcha is found by session_id. A missing or used captcha, a missing code or a wrong
        // code all answer 601 with showCode 1.
        const auto captcha = m_Captchas.find(Param(request, "session_id"));
        const bool usable = captcha != m_Captchas.end() && !captcha->second.used;
        if (usable) {
            // A session answers one attempt, right or wrong.
            captcha->second.used = true;
        }
        if (!usable || !HasParam(request, "code") || captcha->second.code != Param(request, "code")) {
            return LoginReply(false, kCodeWrongVerifyCode, 1, "verification code is wrong");
        }
    }
    // The password is checked only after any required code was right.
    if (Param(request, "login_pwd") != Text(*account, "password")) {
        // Example: at 2 failures a wrong password makes 3, so the reply asks for a code and the
        // next attempt needs one.
        ++failures;
        const bool askCode = ShowsCode(*account) || failures >= kFailuresBeforeCode;
        return LoginReply(false, kCodeWrongPassword, askCode ? 1 : 0, "wrong password");
    }
    // A right password clears the count, so the next login needs no code unless the account has
    // show_code.
    failures = 0;
    return Success(*account);
}

Reply LoginDesk::Register(const RouteRequest& request) {
    const std::string loginId = Param(request, "login_id");
    const std::string password = Param(request, "password");
    // The id and password are checked before the lock is taken; a password under six bytes is too
    // short.
    if (!IsAcceptableLoginId(loginId)) {
        return Reply::Envelope(false, kCodeBadRequest, "the login id needs 3 to 64 characters and no blanks");
    }
    if (password.size() < kMinPasswordLength) {
        return Reply::Envelope(false, kCodeBadRequest, "the password needs 6 characters or more");
    }
    std::string name = Param(request, "name");
    if (name.empty()) {
        // The default name is the part before "@": "ann@mail" gives "ann". With no "@", find
        // returns npos and the whole id is kept.
        name = loginId.substr(0, loginId.find('@'));
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // Checked under the same lock as the append, so two registrations of one id cannot both
    // succeed.
    if (FindAccount("login_id", loginId) != nullptr) {
        return Reply::Envelope(false, kCodeBadRequest, "this login id is taken");
    }
    // Each registration takes the next uid, counting up by one from kFirstRegisteredUid, under the
    // lock.
    const std::string uid = std::to_string(kFirstRegisteredUid + m_Registered++);
    Json::Value account(Json::objectValue);
    account["login_id"] = loginId;
    account["password"] = password;
    account["uid"] = uid;
    account["nid"] = "vk" + uid;
    account["name"] = name;
    // A new account gets the default head picture address and its own auth, so AuthorizedAccount
    // can also find it by that value.
    account["user_img"] = "/img/avatar/default.png";
    account["auth"] = "auth-" + uid + "-" + RandomHex(24);
    account["cookies"]["vesk_uid"] = uid;
    // The account joins m_Accounts at once, so Login accepts it right after.
    m_Accounts.append(account);
    Json::Value data(Json::objectValue);
    data["login_id"] = loginId;
    return Reply::Envelope(true, 0, "ok", data);
}

Reply LoginDesk::ProviderLoginPage(const RouteRequest& request) {
    const std::string provider = Param(request, "type");
    std::vector<std::pair<std::string, std::string>> accounts;
    {
        // Only the names are copied out under the lock; the page is built after the lock is
        // released.
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const Json::Value& account : m_Accounts) {
            if (LinkedTo(account, provider)) {
                accounts.emplace_back(Text(account, "login_id"), Text(account, "name"));
            }
        }
    }
    return HtmlReply(ProviderPage(provider, accounts));
}

Reply LoginDesk::ProviderLogin(const RouteRequest& request) {
    const std::string provider = Param(request, "type");
    if (ProviderName(provider).empty()) {
        return Reply::Envelope(false, kCodeBadRequest, "unknown request");
    }
    // Checked before the account lookup, so a request without in_client=1 learns nothing about
    // accounts.
    if (!FromClient(request)) {
        return LoginReply(false, kCodeBadRequest, 0, "not from the client");
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    const Json::Value* account = FindAccount("login_id", Param(request, "login_id"));
    // The account must both exist and list this provider.
    if (account == nullptr || !LinkedTo(*account, provider)) {
        return LoginReply(false, kCodeUnknownAccount, 0, "no account of this provider");
    }
    return Success(*account);
}

Reply LoginDesk::NewCaptcha(const RouteRequest&) {
    // The code is four digits as text, leading zeros possible; each call makes a new session of 16
    // hex digits.
    const std::string code = RandomDigits(4);
    std::string session;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        session = RandomHex(16);
        Captcha captcha;
        captcha.code = code;
        // order records the creation sequence, so CaptchasJson can list captchas in that order.
        captcha.order = ++m_CaptchaCount;
        m_Captchas[session] = captcha;
    }
    // The PNG is drawn and encoded outside the lock; "size" is the length of the Base64 text, not
    // of the picture.
    const std::string data = Base64(CaptchaPicture(code));
    Json::Value reply(Json::objectValue);
    reply["session_id"] = session;
    reply["size"] = static_cast<Json::UInt64>(data.size());
    reply["data"] = data;
    return Reply::Json(reply);
}

Reply LoginDesk::TokenLogin(const RouteRequest& request) {
    // Only ac tokenLogin with type google and platform en is served; anything else is an unknown
    // request.
    if (Param(request, "ac") != "tokenLogin" || Param(request, "type") != "google" ||
        Param(request, "platform") != "en") {
        return Reply::Envelope(false, kCodeBadRequest, "unknown request");
    }
    if (!FromClient(request)) {
        return LoginReply(false, kCodeBadRequest, 0, "not from the client");
    }
    const std::string token = Param(request, "token");
    std::lock_guard<std::mutex> guard(m_Lock);
    for (const Json::Value& account : m_Accounts) {
        // Matches the token against each account's "tokens" list; these tokens are not marked used
        // and stay valid.
        for (const Json::Value& known : account["tokens"]) {
            if (!token.empty() && known.isString() && known.asString() == token) {
                return Success(account);
            }
        }
    }
    return LoginReply(false, kCodeNotLoggedIn, 0, "invalid token");
}

Reply LoginDesk::LoginLog(const RouteRequest& request) {
    // The login record, or the exit record the client sends when the user leaves it.
    const bool exit = Param(request, "describe") == "Exit";
    // The values each record must carry: a login sends describe Login and operatenum 1, an exit
    // sends Exit and 6; both send operatetype 11 and operateresult true.
    const std::pair<const char*, const char*> fixed[] = {{"describe", exit ? "Exit" : "Login"},
                                                         {"operatetype", "11"},
                                                         {"operatenum", exit ? "6" : "1"},
                                                         {"operateresult", "true"}};
    // All nine parameters are checked for presence first, so a missing one is reported by name
    // before any wrong value.
    for (const char* name : {"uid", "userid", "describe", "operatetype", "operatenum", "operateresult",
                             "version", "logintime", "operatetime"}) {
        if (!HasParam(request, name)) {
            return Reply::Envelope(false, kCodeBadRequest, std::string("missing ") + name);
        }
    }
    for (const auto& [name, value] : fixed) {
        if (Param(request, name) != value) {
            return Reply::Envelope(false, kCodeBadRequest, std::string("wrong ") + name);
        }
    }
    // Both times must be decimal, and the uid must then belong to an account.
    if (!IsDecimal(Param(request, "logintime")) || !IsDecimal(Param(request, "operatetime"))) {
        return Reply::Envelope(false, kCodeBadRequest, "times must be decimal seconds");
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    if (FindAccount("uid", Param(request, "uid")) == nullptr) {
        return Reply::Envelope(false, kCodeBadRequest, "unknown uid");
    }
    return Reply::Envelope(true, 0, "ok");
}

std::string LoginDesk::LoggedInUid(const std::string& cookieHeader) const {
    // Both cookies must be present. vesk_auth finds the account, through m_Issued or a shipped
    // account's auth, and vesk_uid must equal that account's uid: with A issued to uid 7,
    // "vesk_auth=A; vesk_uid=7" gives "7", while vesk_uid 8 gives empty.
    const std::string auth = CookieValue(cookieHeader, "vesk_auth");
    const std::string uid = CookieValue(cookieHeader, "vesk_uid");
    if (auth.empty() || uid.empty()) {
        return std::string();
    }
    // Takes m_Lock itself, so callers must not hold it.
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto issued = m_Issued.find(auth);
    const Json::Value* account = issued != m_Issued.end() ? FindAccount("uid", issued->second)
                                                          : FindAccount("auth", auth);
    return account != nullptr && Text(*account, "uid") == uid ? uid : std::string();
}

namespace {

// The origin of an http or https address ("http://host:port", lower case), or empty for anything else.
std::string OriginOf(const std::string& address) {
    // The whole address is lowercased, path included, but only the returned origin is built from
    // it.
    std::string lower = address;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* scheme : {"http://", "https://"}) {
        const std::string prefix = scheme;
        if (lower.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const size_t end = lower.find_first_of("/?#", prefix.size());
        const std::string host =
            lower.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
        // A host containing "@", a backslash or a blank gives no origin.
        if (host.empty() || host.find_first_of("@\\ ") != std::string::npos) {
            return std::string();
        }
        return prefix + host;
    }
    return std::string();
}

}  // namespace

Reply LoginDesk::ClientLogin(const RouteRequest& request) {
    const std::string target = Param(request, "to_url");
    {
        // The lock covers only the auth check; the rest reads only the request and m_CorporateUrl.
        std::lock_guard<std::mutex> guard(m_Lock);
        if (request.method != "GET" || AuthorizedAccount(request) == nullptr) {
            return Reply::Json(Envelope(false, kCodeBadRequest, "not logged in"), 400);
        }
    }
    for (unsigned char c : target) {
        // A line break would end the header and start another.
        if (c < 0x20 || c == 0x7F) {
            return Reply::Json(Envelope(false, kCodeBadRequest, "bad to_url"), 400);
        }
    }
    const std::string host = request.raw ? request.raw->get_header_value("Host") : std::string();
    // The service's own origin is built from the Host header and whether the connection is secure,
    // in the same form OriginOf gives.
    const std::string ownOrigin = OriginOf((request.secure ? "https://" : "http://") + host + "/");
    const std::string origin = OriginOf(target);
    // An address on this service is accepted when its origin matches exactly; a relative address
    // such as "/a" has no origin and is refused.
    const bool own = !origin.empty() && origin == ownOrigin;
    // Under the corporate root: on its origin, and its path a prefix of the address's.
    const bool corporate = !origin.empty() && !m_CorporateUrl.empty() && origin == OriginOf(m_CorporateUrl) &&
                           target.find("..") == std::string::npos &&
                           target.compare(origin.size(), m_CorporateUrl.size() - origin.size(),
                                          m_CorporateUrl, origin.size(), std::string::npos) == 0;
    // Example: with a corporate root of its origin plus "/help/", the check compares the six
    // characters after the target's origin with "/help/", so "/help/faq" passes and "/helpdesk"
    // fails. Addresses containing ".." are refused.
    if (!own && !corporate) {
        return Reply::Json(Envelope(false, kCodeBadRequest, "bad to_url"), 400);
    }
    Reply reply;
    reply.status = 302;
    reply.contentType = "text/plain";
    // The target goes back unchanged as Location, not in its lowercased form.
    reply.headers.emplace_back("Location", target);
    return reply;
}

// Resolves the "auth" parameter, not a cookie: first through the auths issued at login, then
// through each account's shipped "auth". The caller holds m_Lock.
const Json::Value* LoginDesk::AuthorizedAccount(const RouteRequest& request) const {
    const std::string auth = Param(request, "auth");
    if (auth.empty()) {
        return nullptr;
    }
    const auto issued = m_Issued.find(auth);
    return issued != m_Issued.end() ? FindAccount("uid", issued->second) : FindAccount("auth", auth);
}

Reply LoginDesk::UserInfo(const RouteRequest& request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Json::Value* account = AuthorizedAccount(request);
    if (account == nullptr) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    // A login cookie sent along must be this user's.
    const std::string cookie =
        request.raw != nullptr ? request.raw->get_header_value("Cookie") : std::string();
    const std::string uidCookie = CookieValue(cookie, "vesk_uid");
    // A request with no vesk_uid cookie passes on the auth parameter alone.
    if (!uidCookie.empty() && uidCookie != Text(*account, "uid")) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "the cookie belongs to another user");
    }
    Json::Value data = UserInfoData(*account);
    for (const char* picture : {"userimg", "client_userimg"}) {
        data[picture] = game_desk::Address(request, data[picture].asString());
    }
    return Reply::Envelope(true, 0, "ok", data);
}

// ---- The user's level, unread messages, privilege icons and head picture ----

Reply LoginDesk::Level(const RouteRequest& request) {
    const std::string cookie =
        request.raw != nullptr ? request.raw->get_header_value("Cookie") : std::string();
    // LoggedInUid takes m_Lock itself, so it runs before the guard below; calling it under the
    // guard would lock the mutex twice.
    const std::string loggedIn = LoggedInUid(cookie);
    std::lock_guard<std::mutex> guard(m_Lock);
    const Json::Value* account = AuthorizedAccount(request);
    // The auth parameter and the login cookie must name the same user.
    if (account == nullptr || loggedIn.empty() || loggedIn != Text(*account, "uid")) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    const int level = (*account)["level"].isInt() ? (*account)["level"].asInt() : 1;
    Json::Value data(Json::objectValue);
    data["level"] = level;
    data["vip_name"] = Text(*account, "vip_name");
    data["percent"] = (*account)["level_percent"].isInt() ? (*account)["level_percent"].asInt() : 40;
    // The level defaults to 1 and the percent to 40; level 1 gives nextLv "Lvl. 2".
    data["nextLv"] = "Lvl. " + std::to_string(level + 1);
    return Reply::Envelope(true, 0, "ok", data);
}

Reply LoginDesk::UnreadMessages(const RouteRequest& request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Json::Value* account = AuthorizedAccount(request);
    if (account == nullptr) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    Json::Value reply(Json::objectValue);
    reply["state"] = true;
    // The count is a top-level "number" beside state, msg and code, not a member of a data object.
    reply["number"] = (*account)["unread"].isInt() ? (*account)["unread"].asInt() : 0;
    reply["msg"] = "ok";
    reply["code"] = 0;
    return Reply::Json(reply);
}

Reply LoginDesk::PrivilegeIcons(const RouteRequest& request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    const Json::Value* account = AuthorizedAccount(request);
    if (account == nullptr) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    Json::Value data(Json::objectValue);
    // Both are integers in the account data but texts in the reply, each defaulting to "1".
    data["privilege"] = std::to_string((*account)["privilege"].isInt() ? (*account)["privilege"].asInt() : 1);
    data["badge"] = std::to_string((*account)["badge"].isInt() ? (*account)["badge"].asInt() : 1);
    return Reply::Envelope(true, 0, "ok", data);
}

Reply LoginDesk::HeadPicture(const RouteRequest& request) {
    // /img/avatar/<uid>.png
    const std::string file = request.path.substr(std::strlen(kAvatarPrefix));
    // For "123.png" dot is 3 and the uid is "123"; "123.png.bak" fails the dot + 4 check, and
    // ".png" leaves the uid empty. Only a known account's uid gets a picture.
    const size_t dot = file.find(".png");
    const std::string uid = dot == std::string::npos ? std::string() : file.substr(0, dot);
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (uid.empty() || dot + 4 != file.size() || FindAccount("uid", uid) == nullptr) {
            return Reply::Json(Envelope(false, 404, "unknown request"), 404);
        }
    }
    Reply reply;
    reply.contentType = "image/png";
    // The picture is drawn on each request, outside the lock, since it depends only on the uid.
    reply.body = AvatarPng(uid);
    return reply;
}

bool LoginDesk::RenameAccount(const Json::Value& request, std::string& error) {
    // Refuses a request that is not an object or lacks the two strings, before taking the lock;
    // otherwise it renames the first account with that login id.
    if (!request.isObject() || !request["login_id"].isString() || !request["name"].isString() ||
        request["name"].asString().empty()) {
        error = "\"login_id\" and a non-empty \"name\" must be texts";
        return false;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    for (Json::Value& account : m_Accounts) {
        if (Text(account, "login_id") == request["login_id"].asString()) {
            // Changes m_Accounts in place, so Success and user.getInfo answer with the new name
            // from then on.
            account["name"] = request["name"].asString();
            return true;
        }
    }
    error = "no such account";
    return false;
}

}  // namespace platform_service
