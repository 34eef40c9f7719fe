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
//
// Playing and reports (GamePlay.cpp), each refusing (401, "not logged in") without a live login, and where a
// user id is sent, unless it is that login's user:
//   "exeGame.play"                POST, signed over clientId, gameId, userId: the game's login information
//                                 {"gameStatus","userStatus","isTestUser","loginParam","versionCode",
//                                 "version","url"}; an unknown game: state false, 404
//   "exeGame.gameReport"          POST, signed over action, clientId, client_version, gameId, game_version,
//                                 operatetime, uid; an action the client does not send, or an operatetime
//                                 that is no decimal, is refused (400)
//   "exeGame.loginReport"         POST, signed over clientId, gameId, serverId, userId
//   "exeGame.updateUserGameList"  POST, signed over userId, gameId, operation, clientId: operation 0 takes a
//                                 demo game off the user's next "exeGame.userGameList", 1 puts it back;
//                                 another operation, or a game the data does not hold, is refused (400)
//   "pointTask.onlineTask"        GET with game_id, unsigned: state true for a demo game
//   "/activity/"                  GET ?ct=activity&ac=pre_register&gameid=<id>, signed over gameid, ct, ac:
//                                 {"state":true,"point":10,"data":{"point":10}} for a game whose status is 1
//                                 (not released), else state false; that user's details of the game say
//                                 status 4 from then on
// What "exeGame.play" answers comes from the game's "play" object in the data, all members optional:
// "game_status" (default: the game's "status"; 3 is taken down), "blocked_users" (uids answered with
// userStatus 1), "test_users" (uids answered with isTestUser true), "version_code" and "version" (default:
// the game's; a higher code offers an update), "login_param" (an object; "uid" and "game_id" are added).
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
#include <set>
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
    Reply Play(const RouteRequest& request);
    Reply GameReport(const RouteRequest& request);
    Reply LoginReport(const RouteRequest& request);
    Reply UpdateUserGameList(const RouteRequest& request);
    Reply OnlineTask(const RouteRequest& request);
    Reply PreRegister(const RouteRequest& request);
    // The play, report, list update, point task and pre-register routes.
    void RegisterPlayRoutes(PlatformService& service);
    // The demo game of that decimal id, or null.
    const Json::Value* FindGame(const std::string& gameId) const;
    // True when `uid` took the game off its list.
    bool IsRemoved(const std::string& uid, std::int64_t gameId);
    // The cached picture, made on first use.
    std::shared_ptr<const std::string> CachedPicture(std::int64_t gameId, const std::string& kind);

    const Json::Value& m_Data;
    const LoginDesk& m_Logins;
    std::mutex m_Lock;
    std::map<std::string, std::shared_ptr<const std::string>> m_Pictures;
    std::mutex m_ListLock;
    std::map<std::string, std::set<std::int64_t>> m_Removed;  // uid -> games taken off its list
    std::map<std::string, std::set<std::int64_t>> m_PreRegistered;  // uid -> games it pre-registered for
    // Whether the user pre-registered for the game (its details then say status 4).
    bool IsPreRegistered(const std::string& uid, std::int64_t gameId);
};

}  // namespace platform_service
