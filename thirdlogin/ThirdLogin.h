#pragma once
// The provider-login helper's steps (the program VeskThirdLogin is main.cpp over them): it opens the
// login site's provider page in the user's browser with a local port and a random state, waits on that
// port (127.0.0.1) for the browser to come back to "/" with the provider's token and the same state,
// exchanges the token at the web service's API host over HTTPS, and hands a successful login reply to the
// login window that started it.
//
// Local replies:
//   GET "/" with the helper's state and a token: a page (text/html, status 200) telling the user in plain
//       words that the login succeeded when the exchange gave a login that was handed over, else that it
//       failed (no reply, a certificate that does not verify, state false), and to return to the client;
//       either way the helper then ends;
//   GET "/" with the helper's state and no token (the user cancelled): the failure's page, the end;
// and with content type application/json:
//   GET "/" without the state or with another one: 403 {"code":403}, nothing exchanged, still waiting
//       (any local process or page could otherwise hand in a token of its own);
//   any other path: 404 {"code":404};
// and an exchange reply that is not a JSON object whose "state" is a boolean: 500 with the failure's page
// (text/html), still waiting.
// Token, state, the exchange's path and its reply are secrets: the log shows their lengths only, and no
// exception text reaches the log or a reply.
//
// Threads: RunLogin blocks its caller until the login ended or timed out; the local server answers on
// worker threads, where the sender is called.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace thirdlogin {

struct Proxy {
    bool detected = false;
    std::string host;
    int port = 0;
};

// The web service's API host: an https origin ("https://host[:port]", port 443 unless named).
struct ApiHost {
    std::string host;
    int port = 443;
};

// Reads a proxy text as the system gives it: "http://host:port..." is that host and port, a text
// holding "localhost:port" is 127.0.0.1 and that port; anything else (the per-protocol form
// "http=host:port;https=host:port" too) is no proxy.
Proxy ParseProxyText(const std::string& text);
// The system's proxy setting (WinInet's, here the environment's HTTPS proxy) read as above.
Proxy detectSystemProxy();

// "https://host" or "https://host:port" (a trailing "/" allowed), else nothing.
std::optional<ApiHost> ParseApiSiteUrl(const std::string& url);

// A new random state: 32 bytes from the system's generator, URL-safe base64 (43 characters). Empty when
// no random bytes could be had.
std::string NewState();

// The login page: the site root + "/?micro=1&type=" + login type + "&port=" + port + "&state=" + state.
std::wstring buildLoginPageUrl(const std::wstring& siteRoot, const std::wstring& loginType, int port,
                               const std::string& state);

struct Setup {
    std::wstring loginSiteRoot;
    ApiHost api;
    Proxy proxy;
    // Hands the exchange's reply body (the bytes as received) to the login window; false when it could
    // not be delivered.
    std::function<bool(const std::string& body)> send;
    // Opens the page in the user's browser; false when no browser could be started.
    std::function<bool(const std::wstring& url)> open;
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    // For tests: called with the bound port before the page is opened.
    std::function<void(int port)> listening;
};

// RunLogin's result (the program's exit code) when the page could not be opened: no browser could be started.
constexpr int kExitNoBrowser = 2;

// The page the browser is shown when it comes back: whether the login succeeded, and to return to the
// client.
std::string ResultPage(bool loggedIn);

// Binds the local server, opens the page and serves until a login ended or the time-out passed.
// 0 then; -1 when the login type is empty (nothing opened) or the server cannot be bound; kExitNoBrowser when
// the page could not be opened (the helper then ends at once).
int RunLogin(const std::wstring& loginType, const Setup& setup);

}  // namespace thirdlogin
