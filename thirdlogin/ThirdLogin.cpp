#include "thirdlogin/ThirdLogin.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>
#include <json/json.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/WinInet.h"
#include "utilitylib/Logger.h"

namespace thirdlogin {
namespace {

// Narrow and wide log tags, so both narrow and wide format strings can be logged under the same
// tag.
const char kTag[] = "ThirdLogin";
const wchar_t kWideTag[] = L"ThirdLogin";
// Byte size of the buffer InternetQueryOptionW fills; the proxy string it points to must fit in it
// as well.
constexpr std::size_t kProxyBufferSize = 4096;
constexpr auto kExchangeConnectTimeout = std::chrono::seconds(10);
constexpr auto kExchangeReadTimeout = std::chrono::seconds(30);

// The exchange's reply could not be read as a login reply; the request is answered 500 and the helper
// goes on waiting. Carries no text: nothing of the reply may reach a log or a reply.
struct MalformedReply {};

// The leading decimal digits of `text`, or -1 when there are none (or too many).
int LeadingPort(const std::string& text) {
    // At most six digits are scanned, so five digits are the most that reach std::stoi, which
    // therefore cannot overflow. For example "8080;https=…" gives 8080, "123456" gives -1, and "0"
    // gives -1 because it is below 1.
    std::size_t digits = 0;
    while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits == 6) {
        return -1;
    }
    const int port = std::stoi(text.substr(0, digits));
    return port >= 1 && port <= 65535 ? port : -1;
}

std::string Json(int code) {
    char buffer[512];
    // For example 403 gives {"code":403}.
    std::snprintf(buffer, sizeof buffer, "{\"code\":%d}", code);
    return buffer;
}

// The two outcomes a request with the right state can have; a malformed reply leaves through
// MalformedReply instead.
enum class Exchange { kLoggedIn, kRefused };

// Every byte but the unreserved ones as %XX.
std::string PercentEncode(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    // Works on bytes, so UTF-8 text is encoded one byte at a time. For example "a&b=c" becomes
    // "a%26b%3Dc": '&' is 0x26, so it gives '%', kHex[2] and kHex[6].
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// Asks the API host for the login of `token`; throws MalformedReply for a reply that is not a login
// reply.
Exchange performCodeExchange(const std::string& token, const Setup& setup) {
    // A new client is made for each exchange; setup.api.port is used as given.
    httplib::SSLClient client(setup.api.host, setup.api.port);
    // The system's store decides whom to trust (SSL_CERT_FILE and SSL_CERT_DIR included); the host name
    // or address must be the certificate's.
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(kExchangeConnectTimeout);
    client.set_read_timeout(kExchangeReadTimeout);
    // The path is encoded here; the library's own pass would turn "%26" and "%3D" back into "&" and "=".
    client.set_url_encode(false);
    if (setup.proxy.detected) {
        client.set_proxy(setup.proxy.host, setup.proxy.port);
    }
    // Encoded, a token's "&" or "=" cannot add parameters of its own.
    const std::string path = "/?ct=user&ac=clientTokenLogin&token=" + PercentEncode(token);
    VESK_LOG(info, kTag, "Request login info by token from {}:{} (token of {} bytes)", setup.api.host,
             setup.api.port, token.size());
    const httplib::Result result = client.Get(path.c_str());
    if (!result) {
        VESK_LOG(warn, kTag, "Reques login info error, code: {}", static_cast<int>(result.error()));
        // When the request failed, the certificate check result says whether a failed TLS
        // verification was the cause.
        const long verify = client.get_openssl_verify_result();
        if (verify != X509_V_OK) {
            VESK_LOG(warn, kTag, "verify error: {}", X509_verify_cert_error_string(verify));
        }
        return Exchange::kRefused;
    }
    const std::string& body = result->body;
    VESK_LOG(info, kTag, "Request login info by token, status {}, reply of {} bytes", result->status,
             body.size());
    Json::CharReaderBuilder builder;
    // With failIfExtra, text after the JSON value makes the parse fail, so a reply with trailing
    // content counts as malformed.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    // A reply is a login reply only if it is a JSON object with a boolean "state". Anything else
    // throws, and the server's exception handler answers 500.
    if (!reader->parse(body.data(), body.data() + body.size(), &root, nullptr) || !root.isObject() ||
        !root["state"].isBool()) {
        VESK_LOG(warn, kTag, "Request login info by token: the reply is not a login reply");
        throw MalformedReply{};
    }
    if (!root["state"].asBool()) {
        VESK_LOG(warn, kTag, "Request login info by token: the service refused the token");
        return Exchange::kRefused;
    }
    // A missing send callback counts as a refusal, not as a success. The whole reply body is
    // passed on unchanged.
    if (!setup.send || !setup.send(body)) {
        VESK_LOG(warn, kTag, "Send login info to win failed");
        return Exchange::kRefused;
    }
    VESK_LOG(info, kTag, "Send login info to win, {} bytes", body.size());
    return Exchange::kLoggedIn;
}

}  // namespace

Proxy ParseProxyText(const std::string& text) {
    Proxy proxy;
    std::string rest;
    const std::size_t scheme = text.find("http://");
    if (scheme != std::string::npos) {
        rest = text.substr(scheme + 7);
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos || colon == 0) {
            return proxy;
        }
        proxy.host = rest.substr(0, colon);
        proxy.port = LeadingPort(rest.substr(colon + 1));
    } else {
        const std::size_t local = text.find("localhost");
        if (local == std::string::npos) {
            return proxy;
        }
        const std::size_t colon = text.find(':', local);
        if (colon == std::string::npos) {
            return proxy;
        }
        proxy.host = "127.0.0.1";
        proxy.port = LeadingPort(text.substr(colon + 1));
    }
    proxy.detected = !proxy.host.empty() && proxy.port > 0;
    // A partial result, such as a host with port -1, is reset so that callers see only a complete
    // proxy or none.
    if (!proxy.detected) {
        proxy = Proxy{};
    }
    return proxy;
}

Proxy detectSystemProxy() {
    // The buffer is aligned for INTERNET_PROXY_INFOW because it is read through that type. size
    // goes in as the buffer's capacity.
    alignas(INTERNET_PROXY_INFOW) unsigned char buffer[kProxyBufferSize];
    DWORD size = sizeof buffer;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PROXY, buffer, &size)) {
        return Proxy{};
    }
    const auto* info = reinterpret_cast<const INTERNET_PROXY_INFOW*>(buffer);
    // A direct connection, or no proxy string, means no proxy.
    if (info->dwAccessType == INTERNET_OPEN_TYPE_DIRECT || info->lpszProxy == nullptr) {
        return Proxy{};
    }
    return ParseProxyText(winapi::WideToUtf8(info->lpszProxy));
}

std::optional<ApiHost> ParseApiSiteUrl(const std::string& url) {
    static const std::string kScheme = "https://";
    if (url.compare(0, kScheme.size(), kScheme) != 0) {
        return std::nullopt;
    }
    std::string authority = url.substr(kScheme.size());
    // One trailing '/' is allowed. Any other path, query, fragment, user info or whitespace
    // rejects the URL.
    if (!authority.empty() && authority.back() == '/') {
        authority.pop_back();
    }
    if (authority.empty() || authority.find_first_of("/?#@ \t") != std::string::npos) {
        return std::nullopt;
    }
    ApiHost api;
    // With no ':', the host is the whole authority and the port keeps ApiHost's default.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos) {
        api.host = authority;
        return api;
    }
    const std::string portText = authority.substr(colon + 1);
    api.host = authority.substr(0, colon);
    api.port = LeadingPort(portText);
    // The port text must round-trip exactly through std::to_string. So "443" is accepted, while
    // "0443", "443x" and "" are rejected.
    if (api.host.empty() || api.port < 0 || std::to_string(api.port) != portText) {
        return std::nullopt;
    }
    return api;
}

std::string NewState() {
    unsigned char bytes[32];
    // An empty result means the random generator failed; RunLogin refuses to start on it.
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::string();
    }
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string state;
    // Each byte adds 8 bits and each character takes 6. Only the low bits of bits are ever read,
    // so high bits lost to shifting do not matter. The 256 bits give 42 full characters plus 4
    // bits, which are padded with zeros into a 43rd character.
    unsigned int bits = 0;
    int count = 0;
    for (unsigned char byte : bytes) {
        bits = (bits << 8) | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            state += kAlphabet[(bits >> count) & 63];
        }
    }
    if (count > 0) {
        state += kAlphabet[(bits << (6 - count)) & 63];
    }
    return state;
}

std::wstring buildLoginPageUrl(const std::wstring& siteRoot, const std::wstring& loginType, int port,
                               const std::string& state) {
    // The state uses only unreserved URL characters, so it is inserted as is; loginType and
    // siteRoot are inserted unencoded.
    return siteRoot + L"/?micro=1" + L"&type=" + loginType + L"&port=" + std::to_wstring(port) + L"&state=" +
           winapi::Utf8ToWide(state);
}

std::string ResultPage(bool loggedIn) {
    // The page is built only from fixed text, so nothing from the request or the exchange reaches
    // the browser.
    const char* heading = loggedIn ? "You are logged in" : "The login failed";
    const char* text = loggedIn ? "Return to the Tolvane client to play. You can close this page."
                                : "You were not logged in. Return to the Tolvane client and try again.";
    return std::string(
               "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Tolvane login</title></head>"
               "<body style=\"font-family:sans-serif;text-align:center;margin-top:15%\"><h1>") +
           heading + "</h1><p>" + text + "</p></body></html>\n";
}

int RunLogin(const std::wstring& loginType, const Setup& setup) {
    httplib::Server server;
    // The port is bound before loginType is checked, so the early returns leave with a server that
    // never listened.
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        VESK_LOG(warn, kTag, "Start third login failed, no local port");
        return -1;
    }
    if (loginType.empty()) {
        VESK_LOG(warn, kTag, "Start third login failed, loginType is empty");
        return -1;
    }
    const std::string state = NewState();
    if (state.empty()) {
        VESK_LOG(warn, kTag, "Start third login failed, no random state");
        return -1;
    }
    VESK_LOG(info, kWideTag, L"Start third login, loginType={}", loginType);

    std::mutex lock;
    std::condition_variable stopped;
    bool done = false;
    // stop marks done under the lock so the watch thread wakes. The server stop itself happens
    // outside the lock.
    const auto stop = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            done = true;
        }
        stopped.notify_all();
        server.stop();
    };

    server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
        const std::string given = request.get_param_value("state");
        // Sizes are compared first because CRYPTO_memcmp needs equal lengths. The bytes are then
        // compared in constant time. A wrong state gets 403 and does not stop the server.
        if (given.size() != state.size() || CRYPTO_memcmp(given.data(), state.data(), state.size()) != 0) {
            VESK_LOG(warn, kTag, "Request local server refused: not the state of this login");
            response.status = 403;
            return;
        }
        bool ok = false;
        if (!request.has_param("token")) {
            VESK_LOG(warn, kTag, "Request local server failed, token is empty");
        } else {
            const std::string token = request.get_param_value("token");
            VESK_LOG(info, kTag, "Request local server, token of {} bytes", token.size());
            // A MalformedReply thrown here skips the result page and stop(), so the server keeps
            // listening.
            ok = performCodeExchange(token, setup) == Exchange::kLoggedIn;
        }
        response.set_content(ResultPage(ok), "text/html; charset=utf-8");
        VESK_LOG(info, kWideTag, L"Http server stop, port={}, type={}", port, loginType);
        stop();
    });
    // The person in the browser is told the login failed; the helper waits on, so a new try from the
    // client (which ends this helper) works.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content(ResultPage(false), "text/html; charset=utf-8");
        });
    // A response that has an empty body, such as the 403 for a wrong state, gets a JSON body
    // holding its status.
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        VESK_LOG(warn, kTag, "Local Third Platform Login Error Handler: status={}", response.status);
        if (response.body.empty()) {
            response.set_content(Json(response.status), "application/json");
        }
    });

    if (setup.listening) {
        setup.listening(port);
    }
    const std::wstring page = buildLoginPageUrl(setup.loginSiteRoot, loginType, port, state);
    // The logged URL carries a placeholder instead of the real state.
    VESK_LOG(info, kWideTag, L"Open Vesk third platform login page, url={}",
             buildLoginPageUrl(setup.loginSiteRoot, loginType, port, "(state)"));
    // With no open callback, the login goes on and waits for a browser started some other way.
    if (setup.open && !setup.open(page)) {
        VESK_LOG(warn, kTag, "Start third login failed, no web browser could be started");
        return kExitNoBrowser;
    }

    bool ended = false;
    std::thread watch([&] {
        std::unique_lock<std::mutex> guard(lock);
        // The watch thread holds the lock while it waits, and it wakes either on done or on
        // setup.timeout.
        if (!stopped.wait_for(guard, setup.timeout, [&] { return done; })) {
            VESK_LOG(warn, kTag, "Thrid login process timeout ({} ms)", setup.timeout.count());
        }
        // Asked again until the loop has ended: a stop that comes before the loop runs is not seen by it.
        while (!ended) {
            // The lock is released around server.stop() so the main thread can set ended once
            // listen_after_bind returns.
            guard.unlock();
            server.stop();
            guard.lock();
            stopped.wait_for(guard, std::chrono::milliseconds(20), [&] { return ended; });
        }
    });
    // This blocks until one of the stop() calls ends the loop. done and ended are set together
    // afterwards, which lets the watch thread finish.
    server.listen_after_bind();
    {
        std::lock_guard<std::mutex> guard(lock);
        done = true;
        ended = true;
    }
    stopped.notify_all();
    watch.join();
    // 0 is returned whether the login succeeded, was refused or timed out; the outcome reaches the
    // caller only through setup.send.
    return 0;
}

}  // namespace thirdlogin
