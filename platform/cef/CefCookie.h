#pragma once
// The engine's one cookie store (in the settings' "user_data_path", cookies with an expiry on disk, session
// cookies in memory). Any thread. Writes and deletions land in the order they were asked for (from one
// thread), and a page load started after one of them is asked for sees its result. Completion callbacks run
// on the UI thread. Without a desktop there is no store: every call returns false.

#include <vector>

#include "platform/cef/CefBase.h"

struct CefTime {
    int year = 0;   // four digits
    int month = 0;  // 1 to 12
    int day_of_week = 0;
    int day_of_month = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

enum cef_cookie_same_site_t { CEF_COOKIE_SAME_SITE_UNSPECIFIED = 0 };
enum cef_cookie_priority_t { CEF_COOKIE_PRIORITY_MEDIUM = 0 };

struct CefCookie {
    CefString name;
    CefString value;
    // Empty: the address's host alone; else that domain and its sub-domains (an IP address: the host alone).
    CefString domain;
    CefString path;  // empty: "/"
    int secure = 0;
    int httponly = 0;
    CefTime creation;
    CefTime last_access;
    int has_expires = 0;  // 0: a session cookie
    CefTime expires;      // UTC
    cef_cookie_same_site_t same_site = CEF_COOKIE_SAME_SITE_UNSPECIFIED;
    cef_cookie_priority_t priority = CEF_COOKIE_PRIORITY_MEDIUM;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete() = 0;
};
class CefSetCookieCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(bool success) = 0;
};
class CefDeleteCookiesCallback : public virtual CefBaseRefCounted {
public:
    virtual void OnComplete(int numDeleted) = 0;
};

class CEF_API CefCookieManager : public virtual CefBaseRefCounted {
public:
    // Null before CefInitialize. `callback` (may be null) runs when the store can be used.
    static CefRefPtr<CefCookieManager> GetGlobalManager(CefRefPtr<CefCompletionCallback> callback);

    // http and https always take cookies; other schemes never load here, so this only completes.
    virtual bool SetSupportedSchemes(const std::vector<CefString>& schemes, bool includeDefaults,
                                     CefRefPtr<CefCompletionCallback> callback) = 0;
    // False for an address that is not http or https, a domain the address's host is not in, a name that
    // is not an HTTP token, or no store. The value is kept as its UTF-8 bytes.
    virtual bool SetCookie(const CefString& url, const CefCookie& cookie,
                           CefRefPtr<CefSetCookieCallback> callback) = 0;
    // The cookies of `url` named `cookieName` (every one of `url` when empty; every cookie when `url` is
    // empty too).
    virtual bool DeleteCookies(const CefString& url, const CefString& cookieName,
                               CefRefPtr<CefDeleteCookiesCallback> callback) = 0;
};
