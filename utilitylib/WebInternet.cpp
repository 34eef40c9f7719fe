/*
 * Reads and writes cookies in the process's cookie store through InternetGetCookieExW and
 * InternetSetCookieExW. GetCookie and GetCookieLength both first ask the store for the size it
 * needs, and GetCookie then reads into a buffer of that size. The two writers split their input
 * into single cookie texts: SetStrCookie splits on ";", and SetJsonCookie goes by the fixed list
 * of login names. Each text goes through SiteCookieText, which adds the path and a domain derived
 * from the deployment settings, and SetCookie then stores it. The settings are read again for
 * every cookie written.
 */
#include "utilitylib/WebInternet.h"

#include <cwctype>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/winapi/Internet.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"

namespace {

// The login cookie names, in the order ResponseCookie writes them; JSON members with any other
// name are ignored.
const char* const kLoginCookieNames[] = {"vesk_uid",       "vesk_nid",      "vesk_name", "vesk_openid",
                                         "vesk_open_flag", "vesk_user_img", "vesk_auth", "vesk_login_id",
                                         "in_client",      "vesk_account",  "lg",        "is_new_client"};

// The host of the web site's address, without port: the domain of every cookie written here.
std::wstring CookieDomain() {
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get();
    // Without settings the domain is empty, so the cookie text ends in "DOMAIN=;".
    if (!settings) {
        return std::wstring();
    }
    const std::wstring& site = settings->siteUrl;
    const size_t schemeEnd = site.find(L"://");
    size_t begin = schemeEnd == std::wstring::npos ? 0 : schemeEnd + 3;
    std::wstring authority = site.substr(begin, site.find_first_of(L"/?#", begin) - begin);
    // The last "@" ends any user part, leaving "Example.com:8080".
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) {
        authority.erase(0, at + 1);
    }
    // A bracketed literal keeps its brackets and loses what follows "]"; otherwise the text from
    // the first ":" (the port) is cut, giving "Example.com".
    std::wstring host = !authority.empty() && authority.front() == L'['
                            ? authority.substr(0, authority.find(L']') + 1)
                            : authority.substr(0, authority.find(L':'));
    // Lowercased, giving "example.com".
    for (wchar_t& c : host) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    return host;
}

std::wstring SiteCookieText(const std::wstring& nameAndValue) {
    return nameAndValue + L";PATH=/;DOMAIN=" + CookieDomain() + L";";
}

// An empty prefix matches any text; a text shorter than the prefix never matches.
bool StartsWithNoCase(const std::wstring& text, const wchar_t* prefix) {
    for (size_t i = 0; prefix[i] != L'\0'; ++i) {
        if (i >= text.size() || std::towlower(text[i]) != std::towlower(prefix[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

CWebInternet::CWebInternet() = default;
CWebInternet::~CWebInternet() = default;

int CWebInternet::GetCookie(const wchar_t* url, wchar_t* /*name*/, std::wstring& cookies) {
    DWORD size = 0;
    // A null buffer asks only for the size; failure (no cookies) returns 0 with `cookies`
    // unchanged.
    if (!InternetGetCookieExW(url, nullptr, nullptr, &size, INTERNET_COOKIE_HTTPONLY, nullptr)) {
        return 0;
    }
    // One spare zero keeps the buffer terminated, and size is reset to the buffer's length because
    // the second call reads it as the room available.
    std::vector<wchar_t> buffer(size + 1, L'\0');
    size = static_cast<DWORD>(buffer.size());
    if (!InternetGetCookieExW(url, nullptr, buffer.data(), &size, INTERNET_COOKIE_HTTPONLY, nullptr)) {
        return 0;
    }
    // assign stops at the first NUL.
    cookies.assign(buffer.data());
    return 1;
}

unsigned long CWebInternet::GetCookieLength(const wchar_t* url, wchar_t* /*name*/) {
    DWORD size = 0;
    if (!InternetGetCookieExW(url, nullptr, nullptr, &size, INTERNET_COOKIE_HTTPONLY, nullptr)) {
        return 0;
    }
    return size;
}

int CWebInternet::SetCookie(const wchar_t* url, wchar_t* name, const wchar_t* data) {
    return InternetSetCookieExW(url, name, data, 0, 0) != 0 ? 1 : 0;
}

int CWebInternet::SetStrCookie(const wchar_t* url, wchar_t* name, const wchar_t* cookies) {
    // Null or empty text stores nothing.
    if (cookies == nullptr || *cookies == L'\0') {
        return 0;
    }
    const std::wstring text = cookies;
    size_t start = 0;
    while (start < text.size()) {
        // The next ";" is looked for from the second character of the piece on.
        size_t end = text.find(L';', start + 1);
        if (end == std::wstring::npos) {
            end = text.size();
        }
        // "a=1;vesk_b=2" gives the pieces "a=1" and "vesk_b=2". Only the second is stored, as
        // "vesk_b=2;PATH=/;DOMAIN=example.com;". A leading ";" stays in the first piece, so
        // ";vesk_a=1" is not stored.
        const std::wstring piece = text.substr(start, end - start);
        if (StartsWithNoCase(piece, L"vesk_")) {
            (void)SetCookie(url, name, SiteCookieText(piece).c_str());
        }
        // Skips the ";" itself; after the last piece, start passes the end.
        start = end + 1;
    }
    // Returns 1 whether or not the individual stores succeeded.
    return 1;
}

int CWebInternet::SetJsonCookie(const wchar_t* url, wchar_t* name, const wchar_t* json) {
    std::string utf8;
    // A failed conversion stores nothing.
    if (json == nullptr || !CCharacterConversion::UnicodeToUtf8(json, utf8)) {
        return 0;
    }
    return ResponseCookie(url, name, utf8.c_str());
}

bool CWebInternet::IsCookieName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (const unsigned char c : name) {
        // Bytes are compared as unsigned, so every byte of 0x80 or above, as in any multi-byte
        // UTF-8 name, is refused.
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!alphanumeric &&
            std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

int CWebInternet::ResponseCookie(const wchar_t* url, wchar_t* name, const char* utf8Json) {
    if (utf8Json == nullptr || *utf8Json == '\0') {
        return 0;
    }
    const std::optional<Json::Value> root = jsonread::Parse(utf8Json);
    // A root of null passes this check as well as an object.
    if (!root || !(root->isObject() || root->isNull())) {
        return 0;
    }
    for (const char* cookieName : kLoginCookieNames) {
        const Json::Value* member = jsonread::FindMember(*root, cookieName);
        if (member == nullptr) {
            continue;
        }
        // Only texts and booleans are cookie values; anything else ends the writing here.
        if (!member->isString() && !member->isBool()) {
            return 0;
        }
        std::wstring value;
        // A failed conversion stops with 0, and the cookies already written stay stored.
        if (!CCharacterConversion::Utf8ToUnicode(*jsonread::ToString(*member), value)) {
            return 0;
        }
        // The name comes from the fixed ASCII table, so its conversion result is not checked.
        std::wstring wideName;
        (void)CCharacterConversion::Utf8ToUnicode(cookieName, wideName);
        (void)SetCookie(url, name, SiteCookieText(wideName + L"=" + value).c_str());
    }
    return 1;
}
