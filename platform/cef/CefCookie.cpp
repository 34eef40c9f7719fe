/*
 * Adapts the cookie manager interface onto a webview store context. Each set or delete is checked
 * on the calling thread, then posted to the UI thread and run one at a time through a single
 * WriteQueue. Each queued operation gets the store and a done callback, and the next one starts
 * only when done fires. Loads passed to RunAfterCookieWrites wait until the queue is idle.
 * DropCookieWrites discards everything and bumps the generation.
 */
#include "platform/cef/CefCookie.h"

#include <arpa/inet.h>

#include <ctime>
#include <deque>
#include <functional>

#include "platform/cef/CefApp.h"
#include "platform/cef/Internal.h"
#include "platform/webview/WebView.h"

namespace {

using cef::internal::OnUi;

// Store operations one after another, on the UI thread; loads wait for those asked for before them.
struct WriteQueue {
    using Operation = std::function<void(std::function<void()> done)>;
    std::deque<Operation> operations;
    std::deque<std::function<void()>> waitingLoads;
    bool busy = false;
    unsigned generation = 0;  // a shutdown drops what was queued; late completions of it are ignored

    // Waiting loads run only while nothing is busy or queued; then at most one operation starts. A
    // store that completes synchronously re-enters RunNext through done, so the queue can drain
    // within one call.
    void RunNext() {
        while (!busy && operations.empty() && !waitingLoads.empty()) {
            std::function<void()> load = std::move(waitingLoads.front());
            waitingLoads.pop_front();
            load();
        }
        if (busy || operations.empty()) {
            return;
        }
        busy = true;
        Operation operation = std::move(operations.front());
        operations.pop_front();
        const unsigned current = generation;
        // The callback captures this, which is valid for the process lifetime because the queue is
        // a function-local static. An operation that never calls done leaves busy set and stalls
        // every later operation and load.
        operation([this, current] {
            if (current == generation) {
                busy = false;
                RunNext();
            }
        });
    }
};

WriteQueue& Queue() {
    static WriteQueue queue;
    return queue;
}

struct Address {
    std::string scheme;
    std::string host;
};

bool ParseWebAddress(const std::string& url, Address* address) {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) {
        return false;
    }
    address->scheme = url.substr(0, colon);
    for (char& c : address->scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (address->scheme != "http" && address->scheme != "https") {
        return false;
    }
    std::string rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    rest = rest.substr(rest.find('@') == std::string::npos ? 0 : rest.find('@') + 1);
    // A bracketed IPv6 host keeps its brackets, e.g. "[::1]". Without a closing ']' the find
    // returns npos, npos + 1 wraps to 0, and the empty host is rejected.
    if (!rest.empty() && rest[0] == '[') {
        address->host = rest.substr(0, rest.find(']') + 1);
    } else {
        address->host = rest.substr(0, rest.find(':'));
    }
    for (char& c : address->host) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return !address->host.empty();
}

bool IsIpAddress(const std::string& host) {
    unsigned char buffer[16];
    // Expects a non-empty host, which ParseWebAddress guarantees. A leading '[' counts as an IPv6
    // literal, and anything else is tested as dotted IPv4.
    return host[0] == '[' || ::inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

// The store's domain for a cookie of `host`: "host" alone or ".domain" with its sub-domains; empty when the
// host is not in the domain.
std::string StoreDomain(const std::string& host, std::string domain) {
    for (char& c : domain) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (!domain.empty() && domain[0] == '.') {
        domain.erase(0, 1);
    }
    // An empty domain yields a host-only cookie. A domain equal to the host becomes ".host" unless
    // the host is an IP, e.g. "example.com" gives ".example.com".
    if (domain.empty() || domain == host) {
        return IsIpAddress(host) || domain.empty() ? host : "." + domain;
    }
    // The domain must be a proper suffix at a label boundary. Host "a.example.com" with
    // "example.com" gives ".example.com", but "badexample.com" fails because 'd' precedes the
    // suffix.
    if (IsIpAddress(host) || host.size() <= domain.size() ||
        host.compare(host.size() - domain.size(), domain.size(), domain) != 0 ||
        host[host.size() - domain.size() - 1] != '.') {
        return {};
    }
    return "." + domain;
}

// An HTTP token, as a cookie's name must be: the engine refuses any other name, which would change what the
// cookie header says.
bool IsToken(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    // Control bytes, space, DEL, non-ASCII bytes and HTTP separator characters all reject the
    // name.
    for (const unsigned char c : name) {
        if (c <= 0x20 || c >= 0x7F ||
            std::string("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string::npos) {
            return false;
        }
    }
    return true;
}

// timegm reads the fields as UTC. CefTime's month is 1-based and its year absolute, hence the
// offsets; only fields down to seconds are used.
std::int64_t EpochSeconds(const CefTime& time) {
    std::tm parts{};
    parts.tm_year = time.year - 1900;
    parts.tm_mon = time.month - 1;
    parts.tm_mday = time.day_of_month;
    parts.tm_hour = time.hour;
    parts.tm_min = time.minute;
    parts.tm_sec = time.second;
    return static_cast<std::int64_t>(::timegm(&parts));
}

class CookieManager : public CefCookieManager {
public:
    // The schemes and the flag are ignored; only the completion is posted to the UI thread.
    bool SetSupportedSchemes(const std::vector<CefString>&, bool,
                             CefRefPtr<CefCompletionCallback> callback) override {
        return OnUi([callback] {
            if (callback) {
                callback->OnComplete();
            }
        });
    }

    // Returns false at once, without calling the callback, when not initialized, for a non-http(s)
    // URL, for a domain outside the URL's host, or for a name that is not a token. The path
    // defaults to "/".
    bool SetCookie(const CefString& url, const CefCookie& cookie,
                   CefRefPtr<CefSetCookieCallback> callback) override {
        Address address;
        if (!cef::internal::Initialized() || !ParseWebAddress(url.ToString(), &address)) {
            return false;
        }
        webview::Cookie stored;
        stored.name = cookie.name.ToString();
        stored.value = cookie.value.ToString();
        stored.domain = StoreDomain(address.host, cookie.domain.ToString());
        stored.path = cookie.path.empty() ? "/" : cookie.path.ToString();
        stored.secure = cookie.secure != 0;
        stored.httpOnly = cookie.httponly != 0;
        // Without has_expires, stored.expires keeps its default value.
        if (cookie.has_expires) {
            stored.expires = EpochSeconds(cookie.expires);
        }
        if (stored.domain.empty() || !IsToken(stored.name)) {
            return false;
        }
        return Enqueue(
            [stored, callback](std::shared_ptr<webview::WebContext> store, std::function<void()> done) {
                // The callback hears the store's result before done lets the next operation run.
                store->SetCookie(stored, [callback, done](bool ok) {
                    if (callback) {
                        callback->OnComplete(ok);
                    }
                    done();
                });
            });
    }

    bool DeleteCookies(const CefString& url, const CefString& cookieName,
                       CefRefPtr<CefDeleteCookiesCallback> callback) override {
        Address address;
        const std::string text = url.ToString();
        // An empty URL is allowed and means every cookie; a non-empty one must parse as an http(s)
        // address.
        if (!cef::internal::Initialized() || (!text.empty() && !ParseWebAddress(text, &address))) {
            return false;
        }
        const std::string name = cookieName.ToString();
        return Enqueue(
            [text, name, callback](std::shared_ptr<webview::WebContext> store, std::function<void()> done) {
                auto finish = [callback, done](int count) {
                    if (callback) {
                        callback->OnComplete(count);
                    }
                    done();
                };
                if (text.empty()) {
                    // Clearing everything reports -1 on success and 0 on failure, not a count.
                    store->Clear(webview::WebContext::kCookies, [finish](bool ok) { finish(ok ? -1 : 0); });
                    return;
                }
                // The lookup callback holds the store weakly. If the store is gone by the time
                // cookies arrive, the operation reports 0 and still calls done.
                std::weak_ptr<webview::WebContext> weak = store;
                store->GetCookies(text, [weak, name, finish](std::vector<webview::Cookie> cookies) {
                    std::shared_ptr<webview::WebContext> alive = weak.lock();
                    std::vector<webview::Cookie> doomed;
                    for (const webview::Cookie& cookie : cookies) {
                        // An empty name matches every cookie returned for the URL.
                        if (name.empty() || cookie.name == name) {
                            doomed.push_back(cookie);
                        }
                    }
                    if (!alive || doomed.empty()) {
                        finish(0);
                        return;
                    }
                    // The counters are shared by all delete callbacks, and finish runs once, after
                    // the last one. Example: three matches with two successful deletes give
                    // finish(2).
                    auto left = std::make_shared<size_t>(doomed.size());
                    auto deleted = std::make_shared<int>(0);
                    for (const webview::Cookie& cookie : doomed) {
                        alive->DeleteCookie(cookie, [left, deleted, finish](bool ok) {
                            *deleted += ok ? 1 : 0;
                            if (--*left == 0) {
                                finish(*deleted);
                            }
                        });
                    }
                });
            });
    }

private:
    using StoreOperation = std::function<void(std::shared_ptr<webview::WebContext>, std::function<void()>)>;

    // False without a store (no desktop) when called on the UI thread; from another thread it is queued
    // and dropped there.
    static bool Enqueue(StoreOperation operation) {
        if (CefCurrentlyOn(TID_UI) && !cef::internal::EngineContext()) {
            return false;
        }
        return OnUi([operation] {
            // The store is read again when the task runs and bound into the operation, so the
            // later write goes to that same store.
            std::shared_ptr<webview::WebContext> store = cef::internal::EngineContext();
            if (!store) {
                return;
            }
            Queue().operations.push_back(
                [operation, store](std::function<void()> done) { operation(store, done); });
            Queue().RunNext();
        });
    }
    IMPLEMENT_REFCOUNTING(CookieManager);
};

}  // namespace

// Returns nullptr before initialization. Otherwise it returns one process-wide manager created on
// the first call, and posts the callback's completion to the UI thread.
CefRefPtr<CefCookieManager> CefCookieManager::GetGlobalManager(CefRefPtr<CefCompletionCallback> callback) {
    if (!cef::internal::Initialized()) {
        return nullptr;
    }
    static CefRefPtr<CefCookieManager> manager = new CookieManager();
    if (callback) {
        OnUi([callback] { callback->OnComplete(); });
    }
    return manager;
}

namespace cef::internal {

void RunAfterCookieWrites(std::function<void()> load) {
    WriteQueue& queue = Queue();
    // An idle queue runs the load immediately. Otherwise RunNext runs it once every operation
    // queued before it has finished.
    if (!queue.busy && queue.operations.empty()) {
        load();
        return;
    }
    queue.waitingLoads.push_back(std::move(load));
}

void DropCookieWrites() {
    WriteQueue& queue = Queue();
    // An operation already in flight keeps running, but its done is ignored after the generation
    // changes. Waiting loads are discarded, not run.
    queue.operations.clear();
    queue.waitingLoads.clear();
    queue.busy = false;
    ++queue.generation;
}

}  // namespace cef::internal
