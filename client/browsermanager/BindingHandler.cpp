/*
 * Answers the bridge queries of pages shown in the client. OnQuery first requires that the asking
 * frame's URL has the web origin of a configured platform site, using WebOrigin and
 * IsPlatformAddress. It then dispatches fixed text prefixes to posted main-window messages or to
 * OpenUrlWithAuth, and hands any other text to HandleJsonMsg, which dispatches on the "type"
 * member of a JSON object. Any standard exception thrown while handling, such as a member of the
 * wrong type, ends as a refused query.
 */
#include "client/browsermanager/BindingHandler.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <stdexcept>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/MainContext.h"
#include "client/subwindow/SubWindowManager.h"
#include "login/LoginFacade.h"
#include "platform/cef/CefParser.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Shell.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

namespace Browser::ClientRunner::Binding {

namespace {

constexpr char kLogTag[] = "Tolvane";

// Request prefixes matched at the start of the text; after the open-URL prefix one separator
// character is skipped and the rest is the address.
constexpr char kOpenUrl[] = "vesk_msg_open_url";
constexpr char kRelogin[] = "vesk_msg_relogin";
constexpr char kLogout[] = "vesk_msg_login_out";
constexpr char kUserInfoUpdate[] = "vesk_msg_userinfo_update";

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return text;
}

std::string Utf8(const std::wstring& text) {
    std::string out;
    CCharacterConversion::UnicodeToUtf8(text, out);
    return out;
}

std::wstring Wide(const std::string& text) {
    std::wstring out;
    CCharacterConversion::Utf8ToUnicode(text, out);
    return out;
}

// The text of a member that must be a text: absent gives nullopt; present and of another type is the
// request's fault, reported as the conversion error it is.
std::optional<std::string> TextMember(const Json::Value& root, const char* key) {
    const Json::Value* member = jsonread::FindMember(root, key);
    if (!member) {
        return std::nullopt;
    }
    if (!member->isString()) {
        throw std::invalid_argument(std::string("member \"") + key + "\" is not a text");
    }
    return member->asString();
}

// A game id read as an int, with the int conversion's rules (numbers that fit, booleans); absent gives
// nullopt, anything else is a conversion error.
std::optional<int> GameIdMember(const Json::Value& root) {
    const Json::Value* member = jsonread::FindMember(root, "gameId");
    if (!member) {
        return std::nullopt;
    }
    const std::optional<int32_t> id = jsonread::ToInt32(*member);
    if (!id) {
        throw std::invalid_argument("member \"gameId\" is not convertible to an int");
    }
    return *id;
}

// The reply of the open-URL request: the address's characters in reverse order (by character, so that an
// address with non-ASCII text still reads back as text).
std::string Reversed(const std::string& url) {
    // The reverse runs on the wide text rather than on the UTF-8 bytes, so a multibyte sequence is
    // not turned round byte by byte.
    std::wstring wide = Wide(url);
    std::reverse(wide.begin(), wide.end());
    return Utf8(wide);
}

bool IsWebAddressText(const std::string& url) {
    const std::string lower = Lower(url.substr(0, 8));
    return (StartsWith(lower, "http://") && url.size() > 7) ||
           (StartsWith(lower, "https://") && url.size() > 8);
}

void PostText(HWND window, UINT message, const std::string& text) {
    // The receiving window owns the copy; a post that fails leaves it here.
    auto* copy = new std::string(text);
    if (!PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(copy))) {
        delete copy;
    }
}

// The login id and cookie of the tab in front, as the session record holds them (empty without one).
void CurrentAccount(CFacadeBase* root, std::wstring& loginId, std::wstring& cookie) {
    // The shared-session module is read as the browser host; without a root or that module the
    // outputs stay as the caller passed them.
    auto* host =
        root ? static_cast<CBrowserHost*>(root->GetModule(static_cast<int>(ModuleNumber::kSharedSession)))
             : nullptr;
    if (host) {
        host->GetCurrentLoginId(loginId);
        host->GetCurrentCookie(cookie);
    }
}

}  // namespace

std::string WebOrigin(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return std::string();
    }
    const std::string scheme = Lower(url.substr(0, schemeEnd));
    if (scheme != "http" && scheme != "https") {
        return std::string();
    }
    const size_t start = schemeEnd + 3;
    const size_t end = url.find_first_of("/?#\\", start);
    std::string authority =
        Lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string host;
    std::string port;
    // A bracketed IPv6 host keeps its brackets; anything after ']' other than ':' and a port makes
    // the origin empty.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::string();
        }
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                return std::string();
            }
            port = authority.substr(close + 2);
        }
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            port = authority.substr(colon + 1);
        }
    }
    // The port must be all digits; an empty port after a bare ':' takes the scheme's default, as
    // if it were absent.
    if (host.empty() ||
        !std::all_of(port.begin(), port.end(), [](unsigned char ch) { return std::isdigit(ch); })) {
        return std::string();
    }
    if (port.empty()) {
        port = scheme == "https" ? "443" : "80";
    }
    // Leading zeros go but one digit always stays: "0443" becomes "443" and "000" becomes "0".
    port.erase(0, std::min(port.find_first_not_of('0'), port.size() - 1));
    return scheme + "://" + host + ":" + port;
}

bool IsPlatformAddress(const std::string& url) {
    const std::string origin = WebOrigin(url);
    std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get();
    if (origin.empty() || !settings) {
        return false;
    }
    for (const std::wstring* site : {&settings->siteUrl, &settings->siteUrlDe, &settings->siteUrlFr,
                                     &settings->purchaseUrl, &settings->loginSiteUrl}) {
        if (!site->empty() && WebOrigin(Utf8(*site)) == origin) {
            return true;
        }
    }
    // The login cookies are written for https on the web site's host without a leading "www.".
    std::string cookieOrigin = WebOrigin(Utf8(settings->siteUrl));
    const size_t hostStart = cookieOrigin.find("://");
    if (hostStart == std::string::npos) {
        return false;
    }
    std::string host = cookieOrigin.substr(hostStart + 3, cookieOrigin.rfind(':') - hostStart - 3);
    if (StartsWith(host, "www.")) {
        host.erase(0, 4);
    }
    return origin == "https://" + host + ":443";
}

BindingHandler::BindingHandler(HWND mainWindow, CFacadeBase* rootFacade)
    : m_hMainWnd(mainWindow), m_pRootFacade(rootFacade) {}

// True means the query is taken. Only the open-URL path replies through the callback; the other
// taken requests return true without a reply.
bool BindingHandler::OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> frame,
                             std::int64_t /*queryId*/, const CefString& request, bool /*persistent*/,
                             CefRefPtr<Callback> callback) {
    try {
        // The engine's record of the frame that asked, never a text of the page.
        const std::string sender = frame ? frame->GetURL().ToString() : std::string();
        // Every request, including relogin and logout, is refused for a frame whose URL is not of
        // a platform origin.
        if (!IsPlatformAddress(sender)) {
            const std::string origin = WebOrigin(sender);
            VESK_LOG(warn, kLogTag, "Bridge request refused: the sender {} is not a platform page",
                     origin.empty() ? std::string("(no web origin)") : origin);
            return false;
        }
        const std::string text = request.ToString();
        if (StartsWith(text, kOpenUrl)) {
            // sizeof counts the terminating zero, so one character after the prefix is dropped
            // too; a text that is exactly the prefix makes substr throw, which the catch turns
            // into false.
            return OpenUrlWithAuth(text.substr(sizeof(kOpenUrl)), callback);
        }
        if (StartsWith(text, kRelogin)) {
            PostMessageW(m_hMainWnd, WM_RESTART_CLIENT, 0, 0);
            return true;
        }
        if (StartsWith(text, kLogout)) {
            PostMessageW(m_hMainWnd, WM_LOGOUT_PROMPT, 0, 0);
            return true;
        }
        if (StartsWith(text, kUserInfoUpdate)) {
            // This request goes to the main context's window rather than m_hMainWnd, and is
            // refused while that window is absent.
            MainContext* context = MainContext::Get();
            HWND mainWindow = context ? context->GetMainWindowHandle() : nullptr;
            if (!mainWindow) {
                VESK_LOG(warn, kLogTag, "Handle vesk_msg_userinfo_update failed, main window is NULL.");
                return false;
            }
            VESK_LOG(debug, kLogTag, "Handle vesk_msg_userinfo_update.");
            PostMessageW(mainWindow, WM_REQUEST_USER_INFO, 0, 0);
            return true;
        }
        return HandleJsonMsg(text, callback);
    } catch (const std::exception& error) {
        VESK_LOG(warn, kLogTag, "Handle Json Msg Error: {}", error.what());
        return false;
    }
}

// Without the login module nothing is opened, yet the callback still gets the reversed URL and the
// query counts as handled.
bool BindingHandler::OpenUrlWithAuth(const std::string& url, CefRefPtr<Callback> callback) {
    // The system opener gets web addresses only: a file, a program or a script address would run with the
    // user's rights.
    if (!IsWebAddressText(url)) {
        VESK_LOG(warn, kLogTag, "vesk_msg_open_url refused: not an http or https address");
        return false;
    }
    auto* login = m_pRootFacade ? static_cast<CLoginFacade*>(
                                      m_pRootFacade->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
                                : nullptr;
    if (login) {
        std::wstring address = Wide(url);
        // The auth is the platform's login: it goes to the platform's own sites only.
        if (address.find(L'?') != std::wstring::npos && IsPlatformAddress(url)) {
            std::wstring loginId;
            std::wstring cookie;
            CurrentAccount(m_pRootFacade, loginId, cookie);
            std::wstring auth = login->GetAuth();
            if (const _RESULTDATA* account = login->FindAccountData(loginId.c_str())) {
                auth = account->auth;
            }
            address += L"&auth=" + CefURIEncode(CefString(auth), false).ToWString();
        }
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }
    if (callback) {
        callback->Success(CefString(Reversed(url)));
    }
    return true;
}

// The callback is never used: JSON requests get only a true or false, no reply text.
bool BindingHandler::HandleJsonMsg(const std::string& request, CefRefPtr<Callback> /*callback*/) {
    VESK_LOG(debug, kLogTag, "Handle Json Message: {}", request);
    if (request.empty()) {
        return false;
    }
    const std::optional<Json::Value> root = jsonread::Parse(request);
    // Anything but a JSON object with a "type" member is refused quietly; a "type" that is not a
    // text throws from TextMember.
    if (!root || !root->isObject() || !root->isMember("type")) {
        return false;
    }
    const std::optional<std::string> type = TextMember(*root, "type");
    if (!type) {
        return false;
    }

    // Generic lambda, so it serves both window managers; the window gets an empty rectangle and
    // the front tab's login id and cookie.
    const auto openWindow = [&](auto& manager) {
        const std::optional<std::string> url = TextMember(*root, "url");
        if (!url || url->empty()) {
            return false;
        }
        std::wstring loginId;
        std::wstring cookie;
        CurrentAccount(m_pRootFacade, loginId, cookie);
        manager.createWindow(m_pRootFacade, m_hMainWnd, RECT{0, 0, 0, 0}, CefString(*url), loginId, cookie);
        return true;
    };
    // The game id travels as the message's LPARAM; a gameId that cannot be read as an int throws
    // and is refused in OnQuery.
    const auto postGame = [&](UINT message) {
        const std::optional<int> gameId = GameIdMember(*root);
        if (!gameId) {
            return false;
        }
        PostMessageW(m_hMainWnd, message, 0, static_cast<LPARAM>(*gameId));
        return true;
    };

    if (*type == "pull_payment_page") {
        return openWindow(PaymentWindowManager::GetInstance());
    }
    if (*type == "open_view") {
        return openWindow(CommonTabWindowManager::GetInstance());
    }
    if (*type == "start_client_game") {
        return postGame(WM_START_CLIENT_GAME);
    }
    if (*type == "to_client_game_detail") {
        return postGame(WM_TO_CLIENT_GAME_DETAIL);
    }
    if (*type == "to_paid_game_detail") {
        return postGame(WM_TO_PAID_GAME_DETAIL);
    }
    if (*type == "open_external_view") {
        const std::optional<std::string> url = TextMember(*root, "url");
        if (!url || url->empty()) {
            return false;
        }
        if (!IsWebAddressText(*url)) {
            VESK_LOG(warn, kLogTag, "open_external_view refused: not an http or https address");
            return false;
        }
        ShellExecuteW(nullptr, L"open", Wide(*url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        return true;
    }
    // Only the presence of "url" and "resType" is checked, whatever their type; the whole request
    // text is posted for the main window to read.
    if (*type == "download_resource") {
        if (!jsonread::FindMember(*root, "url") || !jsonread::FindMember(*root, "resType")) {
            return false;
        }
        PostText(m_hMainWnd, WM_DOWNLOAD_RESOURCE, request);
        return true;
    }
    if (*type == "to_platform_store") {
        PostText(m_hMainWnd, WM_TO_PLATFORM_STORE, request);
        return true;
    }
    if (*type == "open_client_page") {
        PostText(m_hMainWnd, WM_OPEN_CLIENT_PAGE, request);
        return true;
    }
    return false;
}

}  // namespace Browser::ClientRunner::Binding
