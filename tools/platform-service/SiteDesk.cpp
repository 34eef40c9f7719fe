/*
 * Serves the site's HTML pages and one downloadable attachment on a PlatformService.
 * RegisterRoutes binds each path to a lambda that reads query parameters and cookies from the
 * RouteRequest, gets markup from the page builders and wraps it in an HTML Reply. Game lists are
 * rebuilt from the demo data on each request, and m_Data is a reference, so the data must outlive
 * the desk. The attachment is the only state that changes: SetAttachment writes it and the
 * download route reads it, both under m_Mutex, so the two may run on different threads.
 */
#include "tools/platform-service/SiteDesk.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <httplib.h>

#include "tools/platform-service/Pages.h"
#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

// The body served when the control request sets a name but gives no "body".
constexpr char kDefaultBody[] = "An attachment of the platform service.\n";

// Every page route answers through this, so all pages share the UTF-8 HTML content type; the
// status is 200 unless a caller passes 404.
Reply HtmlPage(std::string html, int status = 200) {
    Reply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = std::move(html);
    return reply;
}

// The demo games as (id, name), in the data's order; entries without both are left out.
std::vector<std::pair<long long, std::string>> Games(const Json::Value& data) {
    std::vector<std::pair<long long, std::string>> games;
    const Json::Value& list = data["games"];
    // A missing or non-array "games" member yields an empty list, so the pages show no games
    // instead of failing.
    if (!list.isArray()) {
        return games;
    }
    for (const Json::Value& game : list) {
        // An entry needs an integral id and a string name; for example {"game_id":"7","name":"A"}
        // is skipped because its id is text.
        if (game.isObject() && game["game_id"].isIntegral() && game["name"].isString()) {
            games.emplace_back(game["game_id"].asInt64(), game["name"].asString());
        }
    }
    return games;
}

// The Content-Disposition value: the name quoted (its quotes and backslashes escaped) and, when it is not
// plain ASCII, also in the UTF-8 form of RFC 6266.
std::string Disposition(const std::string& name) {
    std::string quoted;
    std::string encoded;
    bool ascii = true;
    // Each byte feeds two forms at once. The quoted form keeps it, escaped if it is a quote or
    // backslash. The encoded form keeps only letters, digits, '.', '-' and '_' and percent-encodes
    // the rest.
    for (unsigned char c : name) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += static_cast<char>(c);
        ascii = ascii && c < 0x80;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
            c == '-' || c == '_') {
            encoded += static_cast<char>(c);
        } else {
            char hex[4];
            // hex has room for '%', two digits and the terminator; c is unsigned, so byte 0xC3
            // prints as "%C3" and is never sign-extended.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    std::string value = "attachment; filename=\"" + quoted + "\"";
    // filename* is added only when some byte is 0x80 or above; for example the name a"b.txt gives
    // filename="a\"b.txt" with no filename*.
    if (!ascii) {
        value += "; filename*=UTF-8''" + encoded;
    }
    return value;
}

// The value of the cookie `name` a page request carried, as its bytes; empty without one.
std::string CookieOf(const RouteRequest& request, const std::string& name) {
    // Without the underlying request there is no header, so the loop below does not run and the
    // result is empty.
    const std::string header = request.raw ? request.raw->get_header_value("Cookie") : std::string();
    const std::string key = name + "=";
    size_t start = 0;
    while (start < header.size()) {
        // find returns npos after the last pair, and min clamps that to the header's length, so
        // the last pair is still read.
        const size_t end = std::min(header.find(';', start), header.size());
        std::string pair = header.substr(start, end - start);
        // Strips the spaces after each ';'; a pair that is all spaces becomes empty and cannot
        // match.
        pair.erase(0, pair.find_first_not_of(' '));
        // The key includes '=', so "vesk_login_id" does not match a cookie named "vesk_login_id2".
        // The first match wins, and its value is returned without unquoting or decoding.
        if (pair.compare(0, key.size(), key) == 0) {
            return pair.substr(key.size());
        }
        start = end + 1;
    }
    return std::string();
}

}  // namespace

// Only the login id and the user's name are ever shown: the other login cookies hold the auth.
std::string PageLoginId(const RouteRequest& request) {
    return CookieOf(request, "vesk_login_id");
}

namespace {

// A missing parameter reads as empty, so callers cannot tell an absent parameter from an empty
// one.
std::string Param(const RouteRequest& request, const char* name) {
    const auto found = request.params.find(name);
    return found != request.params.end() ? found->second : std::string();
}

// The page's own origin, as the browser asked for it.
std::string OwnOrigin(const RouteRequest& request) {
    const std::string host = request.raw ? request.raw->get_header_value("Host") : std::string();
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host);
}

}  // namespace

// Lambdas that capture this read m_Data or m_Attachment when a request arrives, not at
// registration, so the desk must outlive the service's use of these routes.
void SiteDesk::RegisterRoutes(PlatformService& service) {
    // The pages that speak to the client's page bridge, and the news pages they open.
    service.RegisterRoute("/bridge/", Signing::kNone, [](const RouteRequest& request) {
        return HtmlPage(BridgePage(Param(request, "q"), OwnOrigin(request), PageLoginId(request)));
    });
    service.RegisterRoute("/bridge/framed/", Signing::kNone, [](const RouteRequest& request) {
        return HtmlPage(FramedPage(Param(request, "src"), PageLoginId(request)));
    });
    service.RegisterRoute("/news/*", Signing::kNone, [](const RouteRequest& request) {
        // Takes the text after the last '/': /news/123 gives "123", and /news/ gives empty.
        // Anything that is not all digits is answered 404.
        std::string number = request.path.substr(request.path.rfind('/') + 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            return HtmlPage(UnknownGamePage(), 404);
        }
        return HtmlPage(NewsPage(number, PageLoginId(request)));
    });
    service.RegisterRoute("client", Signing::kNone, [](const RouteRequest& request) {
        // The user's name is passed on as the cookie's raw bytes.
        return HtmlPage(ClientPage(CookieOf(request, "vesk_name")));
    });
    service.RegisterRoute("/games/", Signing::kNone,
                          [this](const RouteRequest&) { return HtmlPage(GamesPage(Games(m_Data))); });
    service.RegisterRoute("/play/", Signing::kNone,
                          [this](const RouteRequest& request) { return GamePage(request); });
    // The sections behind the client's fixed tabs.
    const std::pair<const char*, std::pair<const char*, const char*>> sections[] = {
        {"/exe/", {"Client games", "Games you install and play on this computer."}},
        {"/qmv/", {"Premium", "More of every game, every day."}},
        {"/point/", {"Points", "Earn points by playing, and trade them for rewards."}},
        {"/pay/coin/", {"Coins", "Top up your coins for items in every game."}},
    };
    for (const auto& [path, texts] : sections) {
        const std::string heading = texts.first;
        const std::string lead = texts.second;
        // heading and lead are copied into each lambda because the arrays are local to this
        // method. Only "/exe/" branches: with ac=game it shows a game's page, otherwise the
        // install list. The other paths always get a plain section page.
        service.RegisterRoute(path, Signing::kNone, [this, heading, lead](const RouteRequest& request) {
            // A client game's own page: /exe/?ac=game&game=ID.
            const auto ac = request.params.find("ac");
            if (request.path == "/exe/" && ac != request.params.end() && ac->second == "game") {
                return GamePage(request);
            }
            if (request.path == "/exe/") {
                return ClientGames();
            }
            return HtmlPage(SectionPage(heading, lead));
        });
    }
    // The signed-in user's pages that the menus open (the account pages of "/user/" are the login desk's).
    const std::pair<const char*, std::pair<const char*, const char*>> userPages[] = {
        {"/message/", {"Messages", "News from the games you play and from Tolvane."}},
        {"/corporate/", {"About the company", "Who makes Tolvane, and where to reach us."}},
        {"/support/", {"Help and support", "Answers to common questions, and a way to ask your own."}},
    };
    for (const auto& [path, texts] : userPages) {
        const std::string heading = texts.first;
        const std::string lead = texts.second;
        // These lambdas capture no this; they depend only on the request's login cookie.
        service.RegisterRoute(path, Signing::kNone, [heading, lead](const RouteRequest& request) {
            return HtmlPage(AccountPage(heading, lead, PageLoginId(request)));
        });
    }
    service.RegisterRoute("/download/attachment", Signing::kNone, [this](const RouteRequest&) {
        // The lock covers copying the body into the reply, so a concurrent SetAttachment cannot
        // change it partway through.
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!m_Attachment) {
            // Before any attachment is set, the answer is a JSON envelope with status 404, not an
            // HTML page.
            return Reply::Json(Envelope(false, 404, "no attachment is set"), 404);
        }
        Reply reply;
        reply.contentType = "application/octet-stream";
        reply.body = m_Attachment->body;
        // The name goes out as it was set; SetAttachment has already refused control characters,
        // so the name cannot break the header line.
        reply.headers.emplace_back("Content-Disposition", Disposition(m_Attachment->name));
        return reply;
    });
}

Reply SiteDesk::ClientGames() const {
    return HtmlPage(ClientGamesPage(Games(m_Data)));
}

Reply SiteDesk::GamePage(const RouteRequest& request) const {
    const auto param = request.params.find("game");
    // Scans the games rebuilt from the data and compares the parameter with the decimal form of
    // each id, so "07" does not match id 7.
    for (const auto& [gameId, name] : Games(m_Data)) {
        if (param != request.params.end() && param->second == std::to_string(gameId)) {
            // "popup=MS": the page opens a window by itself after that many milliseconds.
            const std::string popup = Param(request, "popup");
            // At most six digits, so stoi cannot overflow. For example, popup=1500 gives 1500,
            // while popup=abc or popup=1234567 gives 0.
            const int popupAfterMs =
                !popup.empty() && popup.size() < 7 && popup.find_first_not_of("0123456789") == std::string::npos
                    ? std::stoi(popup)
                    : 0;
            return HtmlPage(PlayPage(gameId, name, PageLoginId(request), popupAfterMs));
        }
    }
    return HtmlPage(UnknownGamePage(), 404);
}

bool SiteDesk::SetAttachment(const Json::Value& request, std::string& error) {
    // All checks run before the lock is taken, so a refused request leaves the current attachment
    // untouched.
    if (!request.isObject() || !request["name"].isString() || request["name"].asString().empty()) {
        error = "\"name\" must be a text that is not empty";
        return false;
    }
    const std::string name = request["name"].asString();
    for (unsigned char c : name) {
        // A line break would end the header and start another.
        if (c < 0x20 || c == 0x7F) {
            error = "\"name\" must not hold control characters";
            return false;
        }
    }
    const Json::Value& body = request["body"];
    // A missing body (null) selects the default text; any other type that is not a string is
    // refused.
    if (!body.isNull() && !body.isString()) {
        error = "\"body\" must be a text";
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Replaces any earlier attachment whole, so the name and body always change together.
    m_Attachment = Attachment{name, body.isString() ? body.asString() : kDefaultBody};
    return true;
}

}  // namespace platform_service
