/*
 * Keeps one cookie jar for the whole process behind the Internet cookie calls. ParseAddress
 * reduces a URL to its scheme, lower-case host and path. ParseCookie checks a Set-Cookie text
 * against that address and turns it into an Entry, applying the domain, path, secure and expiry
 * rules. CookieStore keeps the entries under one mutex in the order they were first set, with one
 * index by cookie identity and one by domain. Reading asks the store for entries that match an
 * address by domain, path and scheme, dropping expired ones on the way, and InternetGetCookieExW
 * orders and joins them into one header text.
 */
#include "platform/winapi/Internet.h"

#include <libpsl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/winapi/CodePage.h"

namespace {

// Holds only what the matching rules need: whether the scheme is https, the host without its port,
// and the path.
struct Address {
    bool https = false;
    std::string host;  // lower case, without port; an IPv6 address keeps its brackets
    std::string path;  // starts with "/", without query and fragment
};

// hostOnly stays true unless a Domain attribute was accepted; a domain entry also matches the
// domain's subdomains.
struct Entry {
    winapi::StoredCookie cookie;
    bool hostOnly = true;
    std::string domain;  // without a leading dot
};

// The cast to unsigned char keeps bytes above 0x7F valid arguments for tolower.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only spaces and tabs count as blanks here; an all-blank text gives an empty string.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return std::string();
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

bool IsIpAddress(const std::string& host) {
    if (!host.empty() && host.front() == '[') {
        return true;
    }
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

std::optional<Address> ParseAddress(const std::wstring& wideUrl) {
    std::string url = winapi::WideToUtf8(wideUrl);
    // The web engine reads "\" before the query as "/" in http and https addresses: in
    // "http://a.test\@b.test/" the host is a.test, and the store must agree with the page it serves.
    const size_t queryBegin = url.find_first_of("?#");
    std::replace(url.begin(), queryBegin == std::string::npos ? url.end() : url.begin() + queryBegin, '\\',
                 '/');
    // Only http and https written with :// are accepted. Anything else gives nullopt, which the
    // callers treat as an invalid parameter or as no cookies.
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) {
        return std::nullopt;
    }
    Address address;
    std::string scheme = Lower(url.substr(0, schemeEnd));
    if (scheme == "https") {
        address.https = true;
    } else if (scheme != "http") {
        return std::nullopt;
    }
    size_t authorityBegin = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityBegin);
    std::string authority =
        url.substr(authorityBegin,
                   authorityEnd == std::string::npos ? std::string::npos : authorityEnd - authorityBegin);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    std::string host;
    // A bracketed IPv6 host keeps its brackets and drops whatever follows ], including a port. Any
    // other host ends at its first colon.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) {
            return std::nullopt;
        }
        host = authority.substr(0, close + 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    host = Lower(host);
    // A host that is empty or contains a blank, ;, a comma, / or a backslash is refused.
    if (host.empty() || host.find_first_of(" \t;,/\\") != std::string::npos) {
        return std::nullopt;
    }
    address.host = host;
    // A URL with nothing after the host, or only a query or fragment, gets the path /.
    if (authorityEnd != std::string::npos && url[authorityEnd] == '/') {
        size_t pathEnd = url.find_first_of("?#", authorityEnd);
        address.path = url.substr(authorityEnd,
                                  pathEnd == std::string::npos ? std::string::npos : pathEnd - authorityEnd);
    } else {
        address.path = "/";
    }
    return address;
}

// The default path of a cookie set without one: the address's path up to its last "/".
std::string DefaultPath(const std::string& path) {
    // /a/b/c gives /a/b, while /a and / both give /.
    size_t last = path.rfind('/');
    if (last == std::string::npos || last == 0) {
        return "/";
    }
    return path.substr(0, last);
}

// A cookie path matches itself and paths below it at a / boundary. Cookie /docs matches /docs/x
// but not /docsx, and cookie /docs/ matches /docs/x. A shorter request path fails the first
// compare, and cookie paths always start with /, so back() has a character to read.
bool PathMatches(const std::string& requestPath, const std::string& cookiePath) {
    if (requestPath == cookiePath) {
        return true;
    }
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) {
        return false;
    }
    return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// An exact match always counts. Otherwise only a domain cookie matches, only for a host that is
// not an address, and only when the host ends in the domain after a dot: domain a.test matches
// x.a.test but not xa.test.
bool DomainMatches(const std::string& host, const Entry& entry) {
    if (host == entry.domain) {
        return true;
    }
    if (entry.hostOnly || IsIpAddress(host) || host.size() <= entry.domain.size()) {
        return false;
    }
    return host.compare(host.size() - entry.domain.size(), entry.domain.size(), entry.domain) == 0 &&
           host[host.size() - entry.domain.size() - 1] == '.';
}

bool IsPublicSuffix(const std::string& domain) {
    // The libpsl list is loaded on the first call, and the static's initialization makes that safe
    // across threads. When no list is available, any name without a dot counts as a public suffix.
    static const psl_ctx_t* list = psl_latest(nullptr);
    if (list == nullptr) {
        return domain.find('.') == std::string::npos;
    }
    return psl_is_public_suffix(list, domain.c_str()) != 0;
}

// The cookie-date algorithm of the cookie standard: tokens in any order, two-digit years allowed.
std::optional<long long> ParseCookieDate(const std::string& text) {
    // Digits, letters and : are never delimiters, so a time such as 10:20:30 stays one token.
    auto isDelimiter = [](unsigned char c) {
        return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
               (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    };
    static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
    int hour = -1, minute = -1, second = -1, day = -1, month = -1, year = -1;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        size_t start = i;
        while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::string token = text.substr(start, i - start);
        if (token.empty()) {
            continue;
        }
        // Each part is taken only once, from the first token that fits. A time is up to two digits
        // for each of hour, minute and second; a day is one or two leading digits; a month is the
        // first three letters; a year is two or four leading digits. Because the day is tried
        // before the year, the first one- or two-digit token becomes the day and a later two-digit
        // token becomes the year.
        int h, m, s;
        char rest;
        if (hour < 0 && std::sscanf(token.c_str(), "%2d:%2d:%2d%c", &h, &m, &s, &rest) >= 3 &&
            std::isdigit(static_cast<unsigned char>(token[0]))) {
            hour = h, minute = m, second = s;
            continue;
        }
        size_t digits = token.find_first_not_of("0123456789");
        size_t leading = digits == std::string::npos ? token.size() : digits;
        if (day < 0 && (leading == 1 || leading == 2)) {
            day = std::stoi(token.substr(0, leading));
            continue;
        }
        if (month < 0 && token.size() >= 3) {
            std::string prefix = Lower(token.substr(0, 3));
            auto found = std::find_if(std::begin(kMonths), std::end(kMonths),
                                      [&](const char* name) { return prefix == name; });
            if (found != std::end(kMonths)) {
                month = static_cast<int>(found - std::begin(kMonths));
                continue;
            }
        }
        if (year < 0 && (leading == 2 || leading == 4)) {
            year = std::stoi(token.substr(0, leading));
        }
    }
    // Two-digit years map 70 to 99 onto 1970 to 1999 and 0 to 69 onto 2000 to 2069, so 25 means
    // 2025.
    if (year >= 70 && year <= 99) {
        year += 1900;
    } else if (year >= 0 && year <= 69) {
        year += 2000;
    }
    // A date without a time, day, month or year, or with a year before 1601, is rejected, and
    // ParseCookie then treats the cookie as having no Expires.
    if (hour < 0 || day < 1 || day > 31 || month < 0 || year < 1601 || hour > 23 || minute > 59 ||
        second > 59) {
        return std::nullopt;
    }
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the parts as UTC and gives seconds since 1970.
    return static_cast<long long>(timegm(&parts));
}

bool HasControlCharacter(const std::string& text) {
    // A tab is allowed; every other byte below 0x20, and DEL, is refused.
    return std::any_of(text.begin(), text.end(),
                       [](unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; });
}

// Limits as browsers keep them: a cookie's name and value together, the cookies of one domain, and all
// cookies; past a count the cookies set first go first.
constexpr size_t kMaxCookieBytes = 4096;
constexpr size_t kMaxCookiesPerDomain = 180;
constexpr size_t kMaxCookies = 3000;

class CookieStore {
public:
    // One store per process, built on first use.
    static CookieStore& Instance() {
        static CookieStore store;
        return store;
    }

    // Replaces a stored cookie of the same name, domain and path in its place, or appends (then the
    // oldest of its domain, and the oldest of all, go when there are too many). An expiry in the past
    // only removes. Costs a look-up, not a walk through the store.
    void Set(Entry entry) {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An expiry of 0 marks a session cookie, which is never counted as expired here.
        bool expired =
            entry.cookie.expires != 0 && entry.cookie.expires <= static_cast<long long>(time(nullptr));
        // The key joins name, domain, host-only flag and path, so a cookie of the same name may
        // exist for a host and for its parent domain at once.
        const std::string key = KeyOf(entry);
        const auto same = m_byKey.find(key);
        if (same == m_byKey.end()) {
            if (expired) {
                return;
            }
            const std::string domain = entry.domain;
            // The entry goes onto the main list, its position goes onto its domain's list, and
            // that list position is stored back in the entry, so Erase can unlink the entry from
            // both lists without a search.
            m_entries.push_back(Stored{std::move(entry), key, {}});
            const auto added = std::prev(m_entries.end());
            std::list<Position>& ofDomain = m_byDomain[domain];
            ofDomain.push_back(added);
            added->inDomain = std::prev(ofDomain.end());
            m_byKey.emplace(key, added);
            // Each call adds at most one cookie, so removing one per limit is enough. The domain
            // limit is applied first, and each removal takes the oldest cookie.
            if (ofDomain.size() > kMaxCookiesPerDomain) {
                Erase(ofDomain.front());
            }
            if (m_entries.size() > kMaxCookies) {
                Erase(m_entries.begin());
            }
        } else if (expired) {
            Erase(same->second);
        } else {
            // A replaced cookie keeps its place in first-set order. Its key and domain list stay
            // valid because equal keys mean equal domains.
            same->second->entry = std::move(entry);
        }
    }

    // The cookies for the address, in the order they were first set; expired ones are dropped on the way.
    std::vector<Entry> Matching(const Address& address) {
        std::lock_guard<std::mutex> lock(m_mutex);
        long long now = static_cast<long long>(time(nullptr));
        std::vector<Entry> result;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            const Entry& entry = it->entry;
            // Every stored cookie is visited, so each read walks the whole store. Expired ones go
            // through Erase so the indexes stay in step.
            if (entry.cookie.expires != 0 && entry.cookie.expires <= now) {
                it = Erase(it);
                continue;
            }
            if (DomainMatches(address.host, entry) && PathMatches(address.path, entry.cookie.path) &&
                (!entry.cookie.secure || address.https)) {
                result.push_back(entry);
            }
            ++it;
        }
        return result;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
        m_byKey.clear();
        m_byDomain.clear();
    }

private:
    struct Stored;
    using Position = std::list<Stored>::iterator;
    // The entry keeps its own key so Erase can remove the key index entry, and inDomain points
    // into the domain's list.
    struct Stored {
        Entry entry;
        std::string key;
        std::list<Position>::iterator inDomain;
    };

    static std::string KeyOf(const Entry& entry) {
        // The parts cannot hold a NUL (they are texts of a cookie header), so the joined key is unique.
        return entry.cookie.name + '\0' + entry.domain + '\0' + (entry.hostOnly ? "h" : "d") + '\0' +
               entry.cookie.path;
    }

    // Removes the cookie from the list and both indexes; the position after it.
    Position Erase(Position position) {
        // The indexes are updated while position is still valid, and the list erase, which
        // invalidates it, comes last. When a domain's last cookie goes, the domain's list goes
        // too.
        m_byKey.erase(position->key);
        const auto domain = m_byDomain.find(position->entry.domain);
        if (domain != m_byDomain.end()) {
            domain->second.erase(position->inDomain);
            if (domain->second.empty()) {
                m_byDomain.erase(domain);
            }
        }
        return m_entries.erase(position);
    }

    std::mutex m_mutex;
    std::list<Stored> m_entries;  // in the order first set
    std::unordered_map<std::string, Position> m_byKey;
    std::unordered_map<std::string, std::list<Position>> m_byDomain;  // each in the order first set
};

// Reads a Set-Cookie text for the address; nullopt for text that is not a cookie or one the address may not
// set.
std::optional<Entry> ParseCookie(const Address& address, const std::string& text) {
    // The name=value pair runs up to the first ; and splits at its first =, so a value may contain
    // =. Text with no = before the first ; is no cookie.
    size_t end = text.find(';');
    std::string pair = text.substr(0, end);
    size_t equals = pair.find('=');
    if (equals == std::string::npos) {
        return std::nullopt;
    }
    Entry entry;
    entry.cookie.name = Trim(pair.substr(0, equals));
    entry.cookie.value = Trim(pair.substr(equals + 1));
    // An empty name is refused, but an empty value is allowed. The size limit counts the trimmed
    // name and value in bytes.
    if (entry.cookie.name.empty() || HasControlCharacter(entry.cookie.name) ||
        HasControlCharacter(entry.cookie.value) ||
        entry.cookie.name.size() + entry.cookie.value.size() > kMaxCookieBytes) {
        return std::nullopt;
    }
    std::optional<long long> maxAgeExpiry;
    std::optional<long long> dateExpiry;
    std::string domainAttribute;
    std::string pathAttribute;
    // Each attribute runs to the next ;, and attribute names are matched without regard to case.
    // Unknown attributes are ignored, and a later Domain, Path or Expires replaces an earlier one.
    while (end != std::string::npos) {
        size_t next = text.find(';', end + 1);
        std::string attribute =
            text.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        end = next;
        size_t split = attribute.find('=');
        std::string key = Lower(Trim(attribute.substr(0, split)));
        std::string value = split == std::string::npos ? std::string() : Trim(attribute.substr(split + 1));
        if (key == "domain") {
            domainAttribute = Lower(value);
        } else if (key == "path") {
            pathAttribute = value;
        } else if (key == "secure") {
            entry.cookie.secure = true;
        } else if (key == "httponly") {
            entry.cookie.httpOnly = true;
        } else if (key == "expires") {
            dateExpiry = ParseCookieDate(value);
        } else if (key == "max-age" && !value.empty() &&
                   value.find_first_not_of("-0123456789") == std::string::npos) {
            // A Max-Age of zero or less expires the cookie at once (expiry 1, which is in the
            // past). A larger value counts from now, capped at 2 to the 40th seconds, and a
            // positive number too large for long long takes the same cap.
            long long seconds = 0;
            try {
                seconds = std::stoll(value);
            } catch (const std::out_of_range&) {
                seconds = value[0] == '-' ? -1 : (1LL << 40);
            }
            long long now = static_cast<long long>(time(nullptr));
            maxAgeExpiry = seconds <= 0 ? 1 : now + std::min(seconds, 1LL << 40);
        }
    }
    // A page reached without encryption may not set what only encrypted pages are to receive.
    if (entry.cookie.secure && !address.https) {
        return std::nullopt;
    }
    // Max-Age takes precedence over Expires, whichever comes first in the text.
    if (maxAgeExpiry) {
        entry.cookie.expires = *maxAgeExpiry;
    } else if (dateExpiry) {
        // 1 rather than 0 for a date at or before 1970: the cookie is expired, not a session cookie.
        entry.cookie.expires = std::max(*dateExpiry, 1LL);
    }

    // A leading dot in Domain is ignored, so .a.test and a.test mean the same.
    if (!domainAttribute.empty() && domainAttribute.front() == '.') {
        domainAttribute.erase(0, 1);
    }
    if (domainAttribute.empty()) {
        // Without a Domain attribute, the cookie is host-only for the address's host.
        entry.domain = address.host;
    } else if (IsIpAddress(address.host) || IsPublicSuffix(domainAttribute)) {
        // An address, or a suffix under which anyone registers names, only ever names itself.
        if (domainAttribute != address.host) {
            return std::nullopt;
        }
        entry.domain = address.host;
    } else {
        Entry probe;
        probe.hostOnly = false;
        probe.domain = domainAttribute;
        if (!DomainMatches(address.host, probe)) {
            return std::nullopt;
        }
        entry.hostOnly = false;
        entry.domain = domainAttribute;
    }
    // The cookie's domain text carries a leading dot for a domain cookie, while entry.domain stays
    // without it.
    entry.cookie.domain = entry.hostOnly ? entry.domain : "." + entry.domain;
    // A Path that does not start with / is ignored, and the default path derived from the address
    // is used instead.
    entry.cookie.path =
        !pathAttribute.empty() && pathAttribute.front() == '/' ? pathAttribute : DefaultPath(address.path);
    return entry;
}

}  // namespace

DWORD InternetSetCookieExW(LPCWSTR url, LPCWSTR cookieName, LPCWSTR cookieData, DWORD /*flags*/,
                           DWORD_PTR /*reserved*/) {
    // flags and reserved are never read.
    std::optional<Address> address = url == nullptr ? std::nullopt : ParseAddress(url);
    if (!address || cookieData == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text = winapi::WideToUtf8(cookieData);
    // A separately given name is put in front of the data as name=, so the data may hold just the
    // value. With no name, the data must carry its own name=value.
    if (cookieName != nullptr && *cookieName != L'\0') {
        text = winapi::WideToUtf8(cookieName) + "=" + text;
    }
    std::optional<Entry> entry = ParseCookie(*address, text);
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CookieStore::Instance().Set(std::move(*entry));
    // Every accepted cookie answers COOKIE_STATE_ACCEPT; a refused one answers 0 with
    // ERROR_INVALID_PARAMETER.
    return COOKIE_STATE_ACCEPT;
}

BOOL InternetGetCookieExW(LPCWSTR url, LPCWSTR cookieName, LPWSTR cookieData, LPDWORD size, DWORD flags,
                          LPVOID /*reserved*/) {
    std::optional<Address> address = url == nullptr ? std::nullopt : ParseAddress(url);
    if (!address || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<Entry> entries = CookieStore::Instance().Matching(*address);
    // Longer paths first, then the order of creation, as browsers send them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.cookie.path.size() > b.cookie.path.size();
    });
    std::string name = cookieName != nullptr ? winapi::WideToUtf8(cookieName) : std::string();
    std::string joined;
    for (const Entry& entry : entries) {
        // HttpOnly cookies are left out unless INTERNET_COOKIE_HTTPONLY is set. A name limits the
        // result to cookies with exactly that name, case included.
        if ((entry.cookie.httpOnly && (flags & INTERNET_COOKIE_HTTPONLY) == 0) ||
            (!name.empty() && entry.cookie.name != name)) {
            continue;
        }
        if (!joined.empty()) {
            joined += "; ";
        }
        joined += entry.cookie.name + "=" + entry.cookie.value;
    }
    // When no cookie is left after filtering, the call fails with ERROR_NO_MORE_ITEMS.
    if (joined.empty()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    std::wstring wide = winapi::Utf8ToWide(joined);
    // Sizes count wide characters including the terminator, so a=1; b=2 needs 9.
    DWORD needed = static_cast<DWORD>(wide.size() + 1);
    // A null buffer only asks for the size, and the call succeeds.
    if (cookieData == nullptr) {
        *size = needed;
        return TRUE;
    }
    if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // The copy includes the terminator, and size reports the same count as in the size query.
    std::copy(wide.c_str(), wide.c_str() + needed, cookieData);
    *size = needed;
    return TRUE;
}

namespace winapi {

// Unlike InternetGetCookieExW, it also returns HttpOnly cookies, unsorted, in first-set order. An
// address that does not parse gives no cookies.
std::vector<StoredCookie> CookiesForUrl(const std::wstring& url) {
    std::vector<StoredCookie> result;
    std::optional<Address> address = ParseAddress(url);
    if (!address) {
        return result;
    }
    for (Entry& entry : CookieStore::Instance().Matching(*address)) {
        result.push_back(std::move(entry.cookie));
    }
    return result;
}

void ClearCookieStore() {
    // Empties the list and both indexes under the store's lock.
    CookieStore::Instance().Clear();
}

}  // namespace winapi
