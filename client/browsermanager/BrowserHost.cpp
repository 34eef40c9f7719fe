/*
 * Implements the session record: the browser window through which browsers are created, loaded and
 * focused by id, the login id and cookie JSON of the tab in front, and the writing of login
 * cookies. CreateBrowser writes the cookies with InjectLoginCookies before it asks the browser
 * window for a browser, placed by BrowserRect. InjectLoginCookies parses the JSON and finds the
 * bare host of the deployment's site address with BareHost and SiteHost. It then sets one session
 * cookie per known key on that host's https origin. While no browser window is set, every browser
 * operation and every login id and cookie accessor does nothing.
 */
#include "client/browsermanager/BrowserHost.h"

#include <algorithm>
#include <cwctype>
#include <memory>
#include <optional>

#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/MainContext.h"
#include "platform/cef/CefCookie.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

namespace {

// The browser's inset in the host window's client area, read by BrowserRect; the 105 at the top
// leaves the title area and tab strip above the browser.
constexpr int kBrowserLeft = 3;
constexpr int kBrowserTop = 105;
constexpr int kBrowserRightMargin = 3;
constexpr int kBrowserBottomMargin = 3;

// Only these members of the login JSON become cookies, written in this order. A member that fails
// to convert ends the loop, so the keys after it are not written.
constexpr const char* kLoginCookieKeys[] = {"vesk_uid",       "vesk_nid",      "vesk_name", "vesk_openid",
                                            "vesk_open_flag", "vesk_user_img", "vesk_auth", "vesk_login_id",
                                            "in_client",      "vesk_account",  "lg"};

// The host of an http(s) address, without user information, port or a leading "www." (in any case);
// empty when the address has none.
std::wstring BareHost(const std::wstring& url) {
    // Without "://" there is no authority to read, so no host is returned.
    const size_t schemeEnd = url.find(L"://");
    if (schemeEnd == std::wstring::npos) {
        return std::wstring();
    }
    const size_t start = schemeEnd + 3;
    // The authority ends at the first path, query or fragment sign, or at the end of the text when
    // there is none.
    const size_t end = url.find_first_of(L"/?#", start);
    std::wstring authority = url.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    // The last '@' ends the user information, so user information that itself holds an '@' is
    // still removed whole.
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) {
        authority.erase(0, at + 1);
    }
    std::wstring host;
    // A bracketed IPv6 host is kept with its brackets and the port after it is dropped; an
    // unclosed bracket gives an empty host.
    if (!authority.empty() && authority.front() == L'[') {
        const size_t close = authority.find(L']');
        host = close == std::wstring::npos ? std::wstring() : authority.substr(0, close + 1);
    } else {
        // Without a ':' the find gives npos and substr keeps the whole authority.
        host = authority.substr(0, authority.find(L':'));
    }
    std::transform(host.begin(), host.end(), host.begin(), [](wchar_t ch) { return std::towlower(ch); });
    if (host.rfind(L"www.", 0) == 0) {
        host.erase(0, 4);
    }
    return host;
}

// The origin every login cookie is written for: https and the web site's bare host.
std::optional<std::wstring> SiteHost() {
    // Missing settings or a site address without a host give nullopt; InjectLoginCookies then logs
    // a warning and writes nothing.
    std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get();
    if (!settings) {
        return std::nullopt;
    }
    std::wstring host = BareHost(settings->siteUrl);
    if (host.empty()) {
        return std::nullopt;
    }
    return host;
}

CefCookie LoginCookie(const std::wstring& host, const std::string& name, const std::wstring& value) {
    CefCookie cookie;
    cookie.name = name;
    cookie.value = value;
    cookie.domain = host;
    // Path "/" makes the cookie go with every path of the site.
    cookie.path = "/";
    // No expiry: the store would keep the auth on disk in the clear; in memory it lasts the run, and the
    // cookies are written again before every browser's load.
    cookie.has_expires = 0;
    return cookie;
}

}  // namespace

CBrowserHost::CBrowserHost(CFacadeBase* owner) : m_owner(owner) {}

// Example: a client rectangle of 800 by 600 gives width 794 and height 492, so the result is {3,
// 105, 797, 597}. A client only 4 pixels wide gives max(0, -2) = 0.
RECT CBrowserHost::BrowserRect(const RECT& clientRect) {
    const int width = std::max(
        0, static_cast<int>(clientRect.right - clientRect.left) - kBrowserLeft - kBrowserRightMargin);
    const int height = std::max(
        0, static_cast<int>(clientRect.bottom - clientRect.top) - kBrowserTop - kBrowserBottomMargin);
    return RECT{kBrowserLeft, kBrowserTop, kBrowserLeft + width, kBrowserTop + height};
}

void CBrowserHost::CreateBrowser(HWND hostWindow, const std::wstring& url, const CefBrowserSettings& settings,
                                 CefRefPtr<CefRequestContext> requestContext,
                                 const std::wstring& loginCookieJson) {
    // Without a browser window neither the cookies are written nor a browser is asked for.
    if (!m_browserWindow) {
        return;
    }
    RECT client{};
    GetClientRect(hostWindow, &client);
    // The cookies go first, so that the browser's first load carries them.
    InjectLoginCookies(url, loginCookieJson);
    m_browserWindow->CreateBrowser(hostWindow, url, BrowserRect(client), settings, requestContext);
}

void CBrowserHost::CreateTabBrowser(const std::wstring& url, HWND hostWindow,
                                    const std::wstring& loginCookieJson,
                                    CefRefPtr<CefRequestContext> requestContext) {
    CefBrowserSettings settings;
    // Without a main context the settings stay as default-constructed.
    if (Browser::MainContext* context = Browser::MainContext::Get()) {
        context->PopulateBrowserSettings(&settings);
    }
    CreateBrowser(hostWindow, url, settings, requestContext, loginCookieJson);
}

void CBrowserHost::LoadUrl(const std::wstring& url, int browserId) {
    if (!m_browserWindow || !m_browserWindow->GetClientHandler()) {
        return;
    }
    // Look-up by id through the handler; a missing browser or main frame means nothing is loaded.
    CefRefPtr<CefBrowser> browser = m_browserWindow->GetClientHandler()->GetBrowser(browserId);
    if (!browser) {
        return;
    }
    if (CefRefPtr<CefFrame> frame = browser->GetMainFrame()) {
        frame->LoadURL(url);
    }
}

void CBrowserHost::FocusBrowser(int browserId) {
    if (!m_browserWindow || !m_browserWindow->GetClientHandler()) {
        return;
    }
    if (CefRefPtr<CefBrowser> browser = m_browserWindow->GetClientHandler()->GetBrowser(browserId)) {
        browser->GetHost()->SetFocus(true);
    }
}

// Stored only while a browser window is set, as the getters read it back only then; otherwise the
// text is dropped.
void CBrowserHost::SetCurrentLoginId(const std::wstring& loginId) {
    if (m_browserWindow) {
        m_currentLoginId = loginId;
    }
}

void CBrowserHost::SetCurrentCookie(const std::wstring& loginCookieJson) {
    if (m_browserWindow) {
        m_currentCookie = loginCookieJson;
    }
}

void CBrowserHost::GetCurrentLoginId(std::wstring& out) const {
    if (m_browserWindow) {
        out = m_currentLoginId;
    }
}

void CBrowserHost::GetCurrentCookie(std::wstring& out) const {
    if (m_browserWindow) {
        out = m_currentCookie;
    }
}

void InjectLoginCookies(const std::wstring& /*url*/, const std::wstring& loginCookieJson) {
    std::string utf8;
    // A failed conversion or an empty text writes nothing.
    if (!CCharacterConversion::UnicodeToUtf8(loginCookieJson, utf8) || utf8.empty()) {
        return;
    }
    // JSON that does not parse, or parses to something other than an object, writes nothing.
    const std::optional<Json::Value> root = jsonread::Parse(utf8);
    if (!root || !root->isObject()) {
        return;
    }
    const std::optional<std::wstring> host = SiteHost();
    if (!host) {
        VESK_LOG(warn, "Tolvane", "login cookies not written: the deployment settings give no site host");
        return;
    }
    // Without the global cookie manager nothing is written. The null callbacks below mean no write
    // is waited on.
    CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr);
    if (!manager) {
        return;
    }
    // Every cookie goes to this one https origin, whatever address the browser will load.
    const CefString origin(L"https://" + *host);
    for (const char* key : kLoginCookieKeys) {
        const Json::Value* member = jsonread::FindMember(*root, key);
        // An absent member is skipped and the loop goes on.
        if (!member) {
            continue;
        }
        const std::optional<std::string> text = jsonread::ToString(*member);
        std::wstring value;
        // A value that is not text, or fails to convert, returns at once: the cookies written
        // before it stay, and "is_new_client" is not written.
        if (!text || !CCharacterConversion::Utf8ToUnicode(*text, value)) {
            VESK_LOG(warn, "Tolvane", "login cookie {} is not a text; the cookies after it are not written",
                     key);
            return;
        }
        // Any "lg" cookie already on the origin is deleted before the new one is set.
        if (std::string(key) == "lg") {
            manager->DeleteCookies(origin, "lg", nullptr);
        }
        manager->SetCookie(origin, LoginCookie(*host, key, value), nullptr);
    }
    // Written after the loop ends normally, even when the JSON held none of the keys.
    manager->SetCookie(origin, LoginCookie(*host, "is_new_client", L"1"), nullptr);
}
