#pragma once
// The process's internet cookie store: the cookies the client sets for its web pages before they load.
// One store per process, in memory: cookies without an expiry (all the client sets) are session cookies
// and end with the process; a cookie with an expiry in the past deletes the stored one. Cookies are matched
// to an address by domain (the host itself, or a sub-domain of a ".domain" / "DOMAIN=" cookie) and path
// prefix, as browsers match them; "secure" cookies only go to https addresses.
//
// The cookie text of InternetSetCookieExW is what a Set-Cookie header carries: "name=value" followed by
// attributes ("; PATH=/; DOMAIN=example.com; expires=...; secure; HttpOnly"), names without regard to case.
//
// Any thread.

#include <string>
#include <vector>

#include "platform/winapi/WinTypes.h"

#ifndef INTERNET_COOKIE_HTTPONLY
#define INTERNET_COOKIE_HTTPONLY 0x00002000
#endif
#ifndef INTERNET_COOKIE_THIRD_PARTY
#define INTERNET_COOKIE_THIRD_PARTY 0x00000010
#endif
#ifndef ERROR_NO_MORE_ITEMS
#define ERROR_NO_MORE_ITEMS 259L
#endif
#ifndef COOKIE_STATE_ACCEPT
#define COOKIE_STATE_ACCEPT 1
#endif

// Sets one cookie for `url` (http or https). `cookieName`, when given, is the cookie's name and `cookieData`
// then holds only "value; attributes". Returns COOKIE_STATE_ACCEPT, or 0 with the last error set
// (ERROR_INVALID_PARAMETER for an address that is not http/https, or text that is not a cookie).
WINAPI_API DWORD InternetSetCookieExW(LPCWSTR url, LPCWSTR cookieName, LPCWSTR cookieData, DWORD flags,
                                      DWORD_PTR reserved);

// The cookies that go to `url`, as "name=value" pairs joined by "; ". HttpOnly cookies only with
// INTERNET_COOKIE_HTTPONLY in `flags`. `size` is in characters and counts the terminating NUL: with a null
// `cookieData` or a `size` too small, it receives the size needed (ERROR_INSUFFICIENT_BUFFER for the
// latter). No cookie for the address: FALSE with ERROR_NO_MORE_ITEMS.
WINAPI_API BOOL InternetGetCookieExW(LPCWSTR url, LPCWSTR cookieName, LPWSTR cookieData, LPDWORD size, DWORD flags,
                                     LPVOID reserved);

namespace winapi {

// One stored cookie, for the web control that copies the store into its web view before a load.
struct StoredCookie {
    std::string name;
    std::string value;
    std::string domain;  // "example.com" (host only) or ".example.com" (with its sub-domains)
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    long long expires = 0;  // seconds since 1970; 0 for a session cookie
};

// The stored cookies that go to `url` (HttpOnly ones included), in the order they were first set.
WINAPI_API std::vector<StoredCookie> CookiesForUrl(const std::wstring& url);

// Empties the store (tests).
WINAPI_API void ClearCookieStore();

}  // namespace winapi
