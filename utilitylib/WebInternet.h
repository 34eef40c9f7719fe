#pragma once
// The cookies of the process's cookie store (platform/winapi/Internet.h), which the web control of the
// login windows copies into its page before each load. Cookies written here are session cookies of the
// web site: "name=value;PATH=/;DOMAIN=<cookie domain>;", where the cookie domain is the host of the
// deployment settings' SiteUrl (empty, and so the address's own host, when the settings cannot be read).
//
// Static operations, any thread; nothing throws. The cookie name argument is passed on as the store's
// cookie name; the client passes none and keeps name and value in the data text.

#include <string>

#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CWebInternet {
public:
    CWebInternet();
    ~CWebInternet();

    // The cookies that go to `url` (HttpOnly ones included), "name=value" pairs joined by "; ". 1 with the
    // text in `cookies`; 0 (cookies unchanged) when there are none or the address is not http/https.
    static int GetCookie(const wchar_t* url, wchar_t* name, std::wstring& cookies);
    // The size in characters, terminator included, of what GetCookie gives; 0 when there is nothing.
    static unsigned long GetCookieLength(const wchar_t* url, wchar_t* name);
    // Stores one cookie text as it stands. Non-zero when stored.
    static int SetCookie(const wchar_t* url, wchar_t* name, const wchar_t* data);
    // Stores every "vesk_" piece (any case) of "a=1;vesk_b=2;..." as a site cookie. A blank after a ";"
    // stays in the next piece, which then does not begin with "vesk_". 0 for an empty text, else 1.
    static int SetStrCookie(const wchar_t* url, wchar_t* name, const wchar_t* cookies);
    // Stores the login cookies of a JSON object ("vesk_uid", "vesk_nid", "vesk_name", "vesk_openid",
    // "vesk_open_flag", "vesk_user_img", "vesk_auth", "vesk_login_id", "in_client", "vesk_account",
    // "lg", "is_new_client", in that order; a null member counts as absent) as site cookies. 1 when all
    // present members were texts or booleans; 0 for text that is not JSON or whose root is neither an
    // object nor null, and 0 at once at the first member of another type (the cookies before it stay
    // stored).
    static int SetJsonCookie(const wchar_t* url, wchar_t* name, const wchar_t* json);

    // Whether `name` (bytes) can be a cookie's name: an HTTP token, at least one byte of the visible ASCII
    // letters, digits and !#$%&'*+-.^_`|~. Any other name would change what a cookie header says (a ";" or
    // "=" starts another cookie or value, a line break another header).
    static bool IsCookieName(const std::string& name);

private:
    static int ResponseCookie(const wchar_t* url, wchar_t* name, const char* utf8Json);
};
