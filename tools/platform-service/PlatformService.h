#pragma once
// The local stand-in of the platform's web service: an HTTP server on 127.0.0.1 that answers the client's
// requests with the service's reply envelope, checks request signatures, holds demo accounts and games, keeps
// a log of the requests it saw and can be told to misbehave, for tests. main.cpp runs it as the program
// platform-service; tests may also embed it.
//
// Routing. A request to "/" is routed by its "ct" and "ac" parameters and the route is named "<ct>.<ac>"
// ("/?ct=client&ac=echo" is "client.echo"); with "ct" alone it is named by it ("/?ct=captcha" is "captcha");
// without "ct" it is named "/". A request to any other path is
// routed by its path: a route named "/pay" answers that path only, a route named "/img/*" every path below
// "/img/" (the exact path wins over a prefix, the longer prefix over the shorter). GET and POST both reach a
// route. Parameters are those of the query string and of a form body (application/x-www-form-urlencoded)
// together, decoded; a name given more than once keeps its first value (the query's before the body's).
//
// Replies. Route handlers usually reply with the envelope {"state":bool,"code":int,"msg":text,"data":...},
// written compactly. The frame's own refusals:
//   - a signed route with a wrong or missing "sign": HTTP 200, state false, code 401, msg "invalid
//   signature";
//   - an unknown route: HTTP 404, state false, code 404, msg "unknown request";
//   - a handler that throws: HTTP 500, state false, code 500, msg "internal error".
// Success replies of the frame's routes carry code 0.
//
// Signature. A route registered as signed checks "sign" against SHA-256 (lower-case hexadecimal) of
// "key=value&" for each entry of its signature map in byte-wise key order (the last "&" kept), followed by
// the signing key. The signature map is every parameter except "sign" unless the route gives its own.
//
// Frame routes: "client.echo" (signed) replies with the parameters it received as "data";
// "client.hello" (unsigned) replies with {"service":"platform-service"}.
//
// A form body of a POST to "/" may be up to 8 MiB (a picture upload); a larger one is answered 413.
//
// Login routes (tools/platform-service/LoginDesk.h): "/user/", "captcha", "/login-site/",
// "/log-site/clientLog", "user.getInfo" and "user.clientLogin"; the user's "miniClient.getMyLevel",
// "miniClient.myPrivilegeIcon" and head pictures "/img/avatar/*". Site pages
// (tools/platform-service/SiteDesk.h): "client", "/games/", "/play/", "/message/", "/corporate/",
// "/support/" and "/download/attachment".
// Update routes (tools/platform-service/UpdateDesk.h): "miniClient.checkUpdateNew" and "/update/*".
// Game routes (tools/platform-service/GameDesk.h): "exeGame.userGameList", "exeGame.getGameDetail" and
// "/img/games/*".
// Playing and reports (tools/platform-service/GameDesk.h): "exeGame.play", "exeGame.gameReport",
// "exeGame.loginReport", "exeGame.updateUserGameList", "pointTask.onlineTask" and "/activity/"
// (?ct=activity&ac=pre_register). The purchase site (tools/platform-service/PayDesk.h): "/pay/"
// (?ac=setClientPayData, ?ac=payment and ?ac=pay). The exit log shares "/log-site/clientLog"; the client
// games' page is "/exe/" and a client game's page "/exe/?ac=game&game=ID" (SiteDesk.h).
// Feedback (tools/platform-service/FeedbackDesk.h): "miniClient.uploadPic", "feedback.clientFeedback" and the
// uploaded pictures "/img/feedback/*".
//
// Game packages: with Options::packageFolder set, "/packages/sample-game/*" serves the files of that folder
// (the sample game's package in parts and its parts list parts.json, which the game's "url" names) by their
// plain names; a name with a separator, "..", or a leading "." is not found (404). Ranges are honoured.
//
// Control paths (never logged, not subject to misbehaviour), answered only to whoever started the service:
// a request must carry the header "X-Control-Token" with ControlToken(), a random text made when the
// service is built (the program prints it on its "listening on" line); without it the answer is 403 with
// an envelope (state false, code 403) and nothing changes.
//   POST /__control/misbehave  JSON {"route", "delay_ms", "status", "body", "cut_after", "not_json",
//                              "no_length", "reset_after", "stall_after", "stall_ms",
//                              "rate_bytes_per_second", "wrong_md5_index", "times"}
//                              (see Misbehaviour; "route" may also name a request path)
//   POST /__control/clear      JSON {"route"}   the route behaves normally again
//   POST /__control/reset      clears every misbehaviour and the request log
//   GET  /__control/requests   the request log as a JSON array (see RequestsJson)
//   GET  /__control/captchas   the captcha sessions so far: [{"session_id","code","used"}]
//   GET  /__control/tokens     the provider login tokens issued so far: [{"token","type","login_id","used"}]
//   POST /__control/attachment JSON {"name", "body"}  the download's name (SiteDesk.h)
//   POST /__control/rename     JSON {"login_id", "name"}  an account's new name (LoginDesk.h)
// They answer 200 with an envelope (state true) or 400 with a refusal for a malformed body.
//
// The request log keeps what the client sent, except the values of passwords, verification codes, auths,
// tokens and cookies, which it shows as "***" (an empty value stays empty; the cookies "lg" and
// "is_new_client", which the client sets for its registration page and which hold no login, keep their
// values); it is bounded: the oldest entries go when it holds more than Options::maxLoggedRequests entries
// or Options::maxLogBytes bytes of text.
// A parameter value or body longer than 64 KiB is logged as its size only, "(N bytes)".
// Nothing the service prints carries the value of a password, verification code, auth, token or cookie
// parameter or header of the request at hand.
//
// The API listener. With Options::apiPort of 0 or more and a certificate and key (PEM files), the service
// also serves HTTPS on 127.0.0.1 at that port (0: chosen by the system), with the same routes, log and
// misbehaviour as the plain one; a route sees which listener a request came through
// (RouteRequest::secure). Control paths are served on the plain listener only.
//
// Threads. All public members may be called from any thread. Handlers run on the server's pool threads
// (Options::threadCount, so that many requests are served at once, delayed ones included).
// The signing key is never written to a log or a reply.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/json.h>

namespace httplib {
struct Request;
}

namespace platform_service {

using Params = std::map<std::string, std::string>;

// The deployment settings the service reads from its program folder's Deployment.ini, section [Deployment].
struct DeploymentSettings {
    std::string siteUrl;
    std::string purchaseUrl;
    std::string loginSiteUrl;
    std::string logSiteUrl;
    std::string corporateUrl;
    std::string signingKey;
    std::string manifestKey;
    std::string bridgeIv;
};

// Reads `path` by the client's own INI rules (GetPrivateProfileString): names matched without regard to
// case, only the first [Deployment] section and the first value of a key count, blanks and one pair of
// quotes (' or ") around a value are dropped. Nothing when the file cannot be read; missing keys stay
// empty.
[[nodiscard]] std::optional<DeploymentSettings> ReadDeploymentSettings(const std::string& path);

// Reads the demo data: a JSON object whose "accounts" and "games" members, when present, are arrays.
// Returns false with a reason in `error` for a file that cannot be read or does not have that shape.
[[nodiscard]] bool LoadDemoData(const std::string& path, Json::Value& data, std::string& error);

// The signature of `params` (the entry "sign" left out) with `signingKey`, as described above.
std::string ComputeSignature(const Params& params, const std::string& signingKey);

// The reply envelope.
Json::Value Envelope(bool state, int code, const std::string& msg, const Json::Value& data = Json::Value());

// `value` as compact JSON text (UTF-8 kept as it is).
std::string WriteCompact(const Json::Value& value);

// What a route handler gets.
struct RouteRequest {
    std::string method;
    std::string path;
    std::string route;
    Params params;
    const httplib::Request* raw = nullptr;  // everything else (headers, body, files); valid during the call
    bool secure = false;                    // it came through the HTTPS (API) listener
};

// What a route handler gives.
struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // more headers of the reply
    // A file whose bytes are the body, read as it is sent (ranges honoured); empty: `body` is the body.
    std::string file;

    static Reply Json(const Json::Value& value, int status = 200);
    static Reply Envelope(bool state, int code, const std::string& msg,
                          const Json::Value& data = Json::Value());
    // An HTML page (UTF-8).
    static Reply Html(std::string html, int status = 200);
};

using RouteHandler = std::function<Reply(const RouteRequest&)>;
// Builds a signed route's signature map from the request's parameters.
using SignatureMap = std::function<Params(const Params&)>;

enum class Signing { kNone, kRequired };

// One route's misbehaviour. The delay comes first, then the status (0 keeps the route's own); the body is the
// route's reply unless `body` replaces it (or, without `body`, `notJson` replaces it with an HTML text); then
// `cutAfter` sends only that many bytes of it while Content-Length declares the whole, and closes the
// connection. The delay ends early when the service stops.
// Downloads (block of the package downloader's tests): `route` may name a request path as well as a route
// ("/packages/sample-game/sample-game.zip.002"); a path's misbehaviour wins over its route's. Byte counts
// start at the first byte this reply sends (for a range request, the range's first byte):
//   `resetAfter`  sends that many bytes, then resets the connection (TCP RST);
//   `stallAfter`  sends that many bytes, then nothing for `stallMs` milliseconds, then the rest;
//   `rateBytesPerSecond` sends no faster than that;
//   `wrongMd5Index` in a parts list ({"data":[{"index","md5",...}]}) gives the part of that index a wrong
//                 MD5;
//   `times`       the misbehaviour serves that many requests, then is cleared (0: every request).
// Waits end early when the service stops.
struct Misbehaviour {
    std::string route;
    int delayMs = 0;
    int status = 0;
    std::optional<std::string> body;
    std::optional<std::size_t> cutAfter;
    bool notJson = false;
    // The body is sent in chunks, without Content-Length.
    bool noLength = false;
    std::optional<std::size_t> resetAfter;
    std::optional<std::size_t> stallAfter;
    int stallMs = 0;
    std::size_t rateBytesPerSecond = 0;
    std::optional<int> wrongMd5Index;
    int times = 0;
};

// One logged request (control requests are not logged). Logged when it arrives, before any delay.
struct LoggedRequest {
    std::string method;
    std::string path;
    std::string route;
    Params params;                               // secret values masked ("***")
    std::string query;                           // the query as sent, secret values masked
    std::string target;                          // the request target as sent (path and query), masked alike
    std::string body;                            // a form body, secret values masked; else its size
    std::map<std::string, std::string> headers;  // every header by its lower-case name; login cookies masked
    std::string range;                           // the Range header, empty without one
    bool signatureOk = true;                     // true for unsigned routes
    std::int64_t timeMs = 0;                     // milliseconds since the epoch
};

class PlatformService {
public:
    struct Options {
        std::string signingKey;  // required
        std::string corporateUrl;  // the deployment's CorporateUrl (LoginDesk.h); empty: none
        int port = 0;            // 0: chosen by the system
        Json::Value data{Json::objectValue};
        int threadCount = 32;
        std::string packageFolder;  // the sample game's package folder; empty: no package route
        std::size_t maxLoggedRequests = 10000;
        std::size_t maxLogBytes = 16 * 1024 * 1024;
        int apiPort = -1;         // the HTTPS listener's port; negative: none, 0: chosen by the system
        std::string tlsCertFile;  // PEM: the listener's certificate (chain), and its key
        std::string tlsKeyFile;
    };

    explicit PlatformService(Options options);
    ~PlatformService();  // Stop()
    PlatformService(const PlatformService&) = delete;
    PlatformService& operator=(const PlatformService&) = delete;

    // Binds 127.0.0.1:port (and the API port) and starts serving on a thread of its own each; connections
    // are accepted when it returns true. False when a port cannot be bound, the certificate or key cannot
    // be loaded, or it was started before. Blocks briefly.
    [[nodiscard]] bool Start();
    int Port() const;
    // The HTTPS listener's port once started; 0 without one.
    int ApiPort() const;
    // The token the control paths require (32 lower-case hexadecimal digits); fixed for the object's life.
    const std::string& ControlToken() const;
    // Stops accepting, cuts delays short, waits for requests in progress to end. Blocks; idempotent.
    void Stop();

    // Adds or replaces a route (see Routing for names). May be called before or after Start.
    void RegisterRoute(const std::string& name, Signing signing, RouteHandler handler,
                       SignatureMap signatureMap = nullptr);

    void SetMisbehaviour(const Misbehaviour& misbehaviour);
    void ClearMisbehaviour(const std::string& route);
    void ClearAllMisbehaviour();

    std::vector<LoggedRequest> Requests() const;
    // The log as JSON: an array of
    // {"method","path","route","params":{},"query","target","body","headers":{},"signature_ok","time",
    // "range"}.
    Json::Value RequestsJson() const;
    void ClearRequests();
    // ClearAllMisbehaviour and ClearRequests.
    void Reset();

    // The demo data (accounts, games); unchanged while the service runs.
    const Json::Value& Data() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace platform_service
