/*
 * Serves the user's game list, the details of chosen games and generated game pictures, all from
 * the shared demo data. RegisterRoutes binds the two signed game routes and the picture route to
 * this object, then adds the play routes. Both game handlers first resolve the caller through
 * LoginDesk::LoggedInUid, then walk m_Data["games"] and turn each chosen game into a detail object
 * with Details, consulting the per-user removal and pre-registration sets. Pictures are drawn with
 * cairo once per id and kind and kept in m_Pictures under m_Lock, so later requests get the same
 * bytes.
 */
#include "tools/platform-service/GameDesk.h"

#include <cairo.h>
#include <httplib.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

#include "tools/platform-service/GameDeskSupport.h"
#include "tools/platform-service/LoginDesk.h"
#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

constexpr int kCodeNotLoggedIn = 401;
constexpr int kStatusPreRegistered = 4;
// Every detail carries one address per entry here, and Picture accepts only these names followed
// by ".png".
const char* const kKinds[] = {"icon_s", "icon_b", "back_pic", "long_back_pic"};
// 136 x 92 pixels of mildly noisy colour come to about 16 KiB as PNG.
constexpr int kPictureWidth = 136;
constexpr int kPictureHeight = 92;

using game_desk::CookieHeader;
using game_desk::Param;

using game_desk::Address;
using game_desk::ServiceRoot;

// Missing or mistyped members fall back to defaults: status 2, empty name and version, versionCode
// 0. The id is read as a 64-bit integer, so callers pass only games whose game_id is integral; as
// decimal text it also forms the picture address.
Json::Value Details(const RouteRequest& request, const Json::Value& game) {
    const std::string id = std::to_string(game["game_id"].asInt64());
    Json::Value detail(Json::objectValue);
    detail["status"] = game["status"].isInt() ? game["status"].asInt() : 2;
    detail["gameId"] = id;
    detail["gameName"] = game["name"].isString() ? game["name"].asString() : std::string();
    detail["version"] = game["version"].isString() ? game["version"].asString() : std::string();
    detail["versionCode"] = game["version_code"].isInt() ? game["version_code"].asInt() : 0;
    detail["url"] = Address(request, game["url"].isString() ? game["url"].asString() : std::string());
    const Json::Value& pictures = game["pictures"];
    for (const char* kind : kKinds) {
        const std::string own =
            pictures.isObject() && pictures[kind].isString() ? pictures[kind].asString() : std::string();
        detail[kind] = own.empty()
                           ? ServiceRoot(request) + GameDesk::kPicturePrefix + id + "/" + kind + ".png"
                           : Address(request, own);
    }
    return detail;
}

// Wraps the list as data.gameInfoList of a successful envelope, the shape both game routes answer.
Reply GameList(Json::Value list) {
    Json::Value data(Json::objectValue);
    data["gameInfoList"] = std::move(list);
    return Reply::Envelope(true, 0, "ok", data);
}

// Cairo calls this once per chunk of the encoded PNG; it appends the chunk to the std::string
// passed as closure and never reports an error.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

void GameDesk::RegisterRoutes(PlatformService& service) {
    service.RegisterRoute("exeGame.userGameList", Signing::kRequired,
                          [this](const RouteRequest& request) { return UserGameList(request); });
    service.RegisterRoute(
        "exeGame.getGameDetail", Signing::kRequired,
        [this](const RouteRequest& request) { return GameDetails(request); },
        [](const Params& params) {
            // The ids go out as "gameIds" and are signed as "gameId".
            Params signature;
            for (const char* name : {"clientId", "ct", "ac"}) {
                const auto found = params.find(name);
                signature[name] = found != params.end() ? found->second : std::string();
            }
            // With gameIds "3,5" the signature is checked over clientId, ct, ac and gameId "3,5";
            // a missing parameter is signed as empty.
            const auto ids = params.find("gameIds");
            signature["gameId"] = ids != params.end() ? ids->second : std::string();
            return signature;
        });
    service.RegisterRoute(std::string(kPicturePrefix) + "*", Signing::kNone,
                          [this](const RouteRequest& request) { return Picture(request); });
    RegisterPlayRoutes(service);
}

Reply GameDesk::UserGameList(const RouteRequest& request) {
    const std::string uid = m_Logins.LoggedInUid(CookieHeader(request));
    // The cookie's user must equal userId, so one login cannot list another user's games.
    if (uid.empty() || uid != Param(request, "userId")) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    Json::Value list(Json::arrayValue);
    for (const Json::Value& game : m_Data["games"]) {
        // Entries that are not objects or lack an integral game_id are skipped, as are games this
        // user took off the list with operation 0.
        if (game.isObject() && game["game_id"].isIntegral() && !IsRemoved(uid, game["game_id"].asInt64())) {
            list.append(Details(request, game));
        }
    }
    return GameList(std::move(list));
}

Reply GameDesk::GameDetails(const RouteRequest& request) {
    const std::string uid = m_Logins.LoggedInUid(CookieHeader(request));
    if (uid.empty()) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    Json::Value list(Json::arrayValue);
    // Ids are split on ","; the answer follows the order asked, an unknown or empty id adds
    // nothing, and an id given twice is listed twice. An empty gameIds gives an empty list.
    std::stringstream ids(Param(request, "gameIds"));
    std::string id;
    while (std::getline(ids, id, ',')) {
        for (const Json::Value& game : m_Data["games"]) {
            if (game.isObject() && game["game_id"].isIntegral() &&
                std::to_string(game["game_id"].asInt64()) == id) {
                Json::Value detail = Details(request, game);
                // Pre-registration is per user, so only this caller's copy says status 4.
                if (IsPreRegistered(uid, game["game_id"].asInt64())) {
                    detail["status"] = kStatusPreRegistered;
                }
                list.append(detail);
                // Only the first game with a matching id is used.
                break;
            }
        }
    }
    return GameList(std::move(list));
}

Reply GameDesk::Picture(const RouteRequest& request) {
    // <prefix><id>/<kind>.png
    const std::string rest = request.path.substr(std::strlen(kPicturePrefix));
    const size_t slash = rest.find('/');
    std::int64_t gameId = 0;
    std::string kind;
    // The id part must be 1 to 18 digits ending right at the slash; 18 digits always fit a signed
    // 64-bit integer, so std::stoll cannot overflow. For "7/icon_s.png" the slash is at 1 and
    // gameId is 7.
    if (slash != std::string::npos && slash > 0 && slash <= 18 &&
        rest.find_first_not_of("0123456789") == slash) {
        gameId = std::stoll(rest.substr(0, slash));
        const std::string file = rest.substr(slash + 1);
        for (const char* known : kKinds) {
            if (file == std::string(known) + ".png") {
                kind = known;
            }
        }
    }
    // A malformed path and an unknown kind both leave kind empty and answer 404.
    if (kind.empty()) {
        return Reply::Json(Envelope(false, 404, "unknown request"), 404);
    }
    Reply reply;
    reply.contentType = "image/png";
    // The body copies the cached bytes; the shared pointer keeps them alive although the lock was
    // already released.
    reply.body = *CachedPicture(gameId, kind);
    return reply;
}

std::shared_ptr<const std::string> GameDesk::CachedPicture(std::int64_t gameId, const std::string& kind) {
    // The key joins id and kind, as "7/icon_s". operator[] inserts an empty pointer on first use,
    // which is then filled; drawing happens while the lock is held, so concurrent first requests
    // make the picture once.
    const std::string key = std::to_string(gameId) + "/" + kind;
    std::lock_guard<std::mutex> guard(m_Lock);
    auto& picture = m_Pictures[key];
    if (!picture) {
        picture = std::make_shared<const std::string>(PicturePng(gameId, kind));
    }
    return picture;
}

std::string GameDesk::PicturePng(std::int64_t gameId, const std::string& kind) {
    // A colour of the game, a shade of the kind, and noise so that the picture has its size.
    std::uint32_t seed =
        static_cast<std::uint32_t>(gameId * 2654435761u) ^ static_cast<std::uint32_t>(kind.size());
    // Each base channel lies in 40..199 and is taken from a different part of the seed.
    const int red = 40 + static_cast<int>(seed % 160);
    const int green = 40 + static_cast<int>((seed / 160) % 160);
    const int blue = 40 + static_cast<int>((seed / 25600) % 160);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
    // Cairo needs a flush before the pixel data is written directly, and mark_dirty after it.
    cairo_surface_flush(surface);
    unsigned char* pixels = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < kPictureHeight; ++y) {
        // Rows are stride bytes apart, which can exceed the width times four.
        auto* row = reinterpret_cast<std::uint32_t*>(pixels + y * stride);
        for (int x = 0; x < kPictureWidth; ++x) {
            // A linear congruential step advances the seed for each pixel; its top five bits are
            // the noise.
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 27);  // 0..31
            // The shade grows from 0 at the top left to 75 at the bottom right ((135 + 91) / 3); a
            // base of 199 plus 75 plus 31 makes 305, which is clamped to 255.
            const int shade = (x + y) / 3;
            const auto channel = [&](int base) {
                return static_cast<std::uint32_t>(std::min(base + shade + noise, 255));
            };
            // CAIRO_FORMAT_RGB24 keeps red, green and blue in bits 16-23, 8-15 and 0-7 of each
            // 32-bit pixel; the top byte is unused.
            row[x] = (channel(red) << 16) | (channel(green) << 8) | channel(blue);
        }
    }
    cairo_surface_mark_dirty(surface);
    std::string png;
    cairo_surface_write_to_png_stream(surface, AppendPng, &png);
    cairo_surface_destroy(surface);
    return png;
}

}  // namespace platform_service
