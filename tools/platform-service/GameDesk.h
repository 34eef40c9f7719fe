#pragma once
// The service's game side: the user's list of client games, the games' details and their pictures.
//   "exeGame.userGameList"   GET, signed (userId, clientId, ct, ac): the demo data's games, taken-down ones
//                            included, as {"state":true,"data":{"gameInfoList":[details...]}}
//   "exeGame.getGameDetail"  GET, signed with its own map: the parameter "gameIds" (ids joined with ",") is
//                            signed under the key "gameId", with clientId, ct and ac; the listed demo games
//                            that exist, in the order asked, in the same shape
//   "/img/games/*"           GET /img/games/<game id>/<kind>.png: the game's picture of that kind (icon_s,
//                            icon_b, back_pic, long_back_pic), a PNG of about 16 KiB made from the id and
//                            kind
// Both game routes refuse (state false, code 401, "not logged in") unless the Cookie header carries a live
// login (LoginDesk::LoggedInUid); the list also unless that login is the user "userId" names.
// Details: {"status","gameId" (decimal text),"gameName","version","versionCode","url","icon_b","icon_s",
// "back_pic","long_back_pic"}. A game's picture addresses are this service's /img/games/ addresses unless its
// "pictures" object names others (a value starting with "/" is taken on this service, any other as it is);
// "url" likewise from the game's "url".
//
// Threads: every member may be called from any thread (one lock for the pictures made so far).

#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform_service {

class LoginDesk;
class PlatformService;
struct RouteRequest;
struct Reply;

class GameDesk {
public:
    static constexpr char kPicturePrefix[] = "/img/games/";

    GameDesk(const Json::Value& data, const LoginDesk& logins) : m_Data(data), m_Logins(logins) {}

    void RegisterRoutes(PlatformService& service);

    // The picture of that game and kind (tests compare against it).
    static std::string PicturePng(std::int64_t gameId, const std::string& kind);

private:
    Reply UserGameList(const RouteRequest& request);
    Reply GameDetails(const RouteRequest& request);
    Reply Picture(const RouteRequest& request);
    // The cached picture, made on first use.
    std::shared_ptr<const std::string> CachedPicture(std::int64_t gameId, const std::string& kind);

    const Json::Value& m_Data;
    const LoginDesk& m_Logins;
    std::mutex m_Lock;
    std::map<std::string, std::shared_ptr<const std::string>> m_Pictures;
};

}  // namespace platform_service
