// The game desk's routes for playing a game: its login information, the game event and login reports, the
// user game list update, the online-point task and pre-registration (GameDesk.h).

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <string>
#include <vector>

#include "tools/platform-service/GameDesk.h"
#include "tools/platform-service/GameDeskSupport.h"
#include "tools/platform-service/LoginDesk.h"
#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

using game_desk::Address;
using game_desk::CookieHeader;
using game_desk::Param;

constexpr int kCodeNotLoggedIn = 401;
constexpr int kCodeBadRequest = 400;
constexpr int kCodeNotFound = 404;
// PreRegister accepts only games whose "status" in the data is exactly this value.
constexpr int kStatusNotReleased = 1;
constexpr int kPreRegisterPoints = 10;

// The actions the client reports.
const char* const kActions[] = {"game_download", "game_upgrade",    "game_install", "game_uninstall",
                                "game_open",     "game_login_init", "game_login"};

// A signature map over exactly `keys` (a missing one signed as empty).
SignatureMap SignedOver(std::initializer_list<const char*> keys) {
    // The keys are copied into strings, so the returned map owns them after the initializer list
    // is gone.
    std::vector<std::string> names(keys.begin(), keys.end());
    // Builds a new Params holding exactly the keys: any other parameter is left out of the
    // signature, and a missing key is signed as the empty text.
    return [names](const Params& params) {
        Params signature;
        for (const std::string& name : names) {
            const auto found = params.find(name);
            signature[name] = found != params.end() ? found->second : std::string();
        }
        return signature;
    };
}

// True only for one or more ASCII digits, so "" and "-5" are refused. The characters pass through
// unsigned char because std::isdigit is undefined for negative values other than EOF.
bool IsDecimal(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A non-array, including an absent member, lists nobody. Non-string items are skipped rather than
// converted, so a uid listed as the number 42 does not match "42".
bool Lists(const Json::Value& list, const std::string& uid) {
    if (!list.isArray()) {
        return false;
    }
    return std::any_of(list.begin(), list.end(),
                       [&uid](const Json::Value& item) { return item.isString() && item.asString() == uid; });
}

Reply NotLoggedIn() {
    return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
}

}  // namespace

void GameDesk::RegisterPlayRoutes(PlatformService& service) {
    // Turns a member handler into the callable RegisterRoute takes. The inner lambda captures this
    // and the member pointer by value, so it stays valid after this lambda returns.
    const auto route = [this](Reply (GameDesk::*handler)(const RouteRequest&)) {
        return [this, handler](const RouteRequest& request) { return (this->*handler)(request); };
    };
    service.RegisterRoute("exeGame.play", Signing::kRequired, route(&GameDesk::Play),
                          SignedOver({"clientId", "gameId", "userId"}));
    service.RegisterRoute(
        "exeGame.gameReport", Signing::kRequired, route(&GameDesk::GameReport),
        SignedOver({"action", "clientId", "client_version", "gameId", "game_version", "operatetime", "uid"}));
    service.RegisterRoute("exeGame.loginReport", Signing::kRequired, route(&GameDesk::LoginReport),
                          SignedOver({"clientId", "gameId", "serverId", "userId"}));
    service.RegisterRoute("exeGame.updateUserGameList", Signing::kRequired,
                          route(&GameDesk::UpdateUserGameList),
                          SignedOver({"userId", "gameId", "operation", "clientId"}));
    // Unsigned, but OnlineTask still requires a live login.
    service.RegisterRoute("pointTask.onlineTask", Signing::kNone, route(&GameDesk::OnlineTask));
    service.RegisterRoute("/activity/", Signing::kRequired, route(&GameDesk::PreRegister),
                          SignedOver({"gameid", "ct", "ac"}));
}

// Returns the first game whose integral game_id, written in decimal, equals the text exactly, so
// "007" or "+7" find nothing. The pointer refers into m_Data.
const Json::Value* GameDesk::FindGame(const std::string& gameId) const {
    for (const Json::Value& game : m_Data["games"]) {
        if (game.isObject() && game["game_id"].isIntegral() &&
            std::to_string(game["game_id"].asInt64()) == gameId) {
            return &game;
        }
    }
    return nullptr;
}

// Both look-ups take m_ListLock, a plain std::mutex, so callers must not already hold it.
bool GameDesk::IsPreRegistered(const std::string& uid, std::int64_t gameId) {
    std::lock_guard<std::mutex> guard(m_ListLock);
    const auto found = m_PreRegistered.find(uid);
    return found != m_PreRegistered.end() && found->second.count(gameId) != 0;
}

// find is used instead of operator[], so that asking about a user adds no empty entry.
bool GameDesk::IsRemoved(const std::string& uid, std::int64_t gameId) {
    std::lock_guard<std::mutex> guard(m_ListLock);
    const auto found = m_Removed.find(uid);
    return found != m_Removed.end() && found->second.count(gameId) != 0;
}

Reply GameDesk::Play(const RouteRequest& request) {
    const std::string uid = m_Logins.LoggedInUid(CookieHeader(request));
    // Without a live login, or with a login for a user other than userId, the answer is 401 before
    // the game is looked up.
    if (uid.empty() || uid != Param(request, "userId")) {
        return NotLoggedIn();
    }
    const std::string gameId = Param(request, "gameId");
    const Json::Value* game = FindGame(gameId);
    if (game == nullptr) {
        return Reply::Envelope(false, kCodeNotFound, "unknown game");
    }
    // An absent or non-object "play" is replaced by the null value, whose members all read as
    // null, so every lookup below falls back.
    const Json::Value& play = (*game)["play"].isObject() ? (*game)["play"] : Json::Value::nullSingleton();
    // Takes play's own integer first, then the game's member, else 0; with no play object,
    // gameStatus is the game's status.
    const auto number = [&](const char* own, const char* fallback) {
        return play[own].isInt()           ? play[own].asInt()
               : (*game)[fallback].isInt() ? (*game)[fallback].asInt()
                                           : 0;
    };
    // A copy of the data's login_param, so adding uid and game_id never changes the shared data;
    // both overwrite members of the same name.
    Json::Value loginParam =
        play["login_param"].isObject() ? play["login_param"] : Json::Value(Json::objectValue);
    loginParam["uid"] = uid;
    // game_id is sent back as the text the client asked with, which FindGame matched against the
    // decimal form.
    loginParam["game_id"] = gameId;
    Json::Value data(Json::objectValue);
    data["gameStatus"] = number("game_status", "status");
    // userStatus is 1 for a uid in blocked_users, otherwise 0.
    data["userStatus"] = Lists(play["blocked_users"], uid) ? 1 : 0;
    data["isTestUser"] = Lists(play["test_users"], uid);
    data["loginParam"] = loginParam;
    data["versionCode"] = number("version_code", "version_code");
    data["version"] = play["version"].isString()      ? play["version"].asString()
                      : (*game)["version"].isString() ? (*game)["version"].asString()
                                                      : std::string();
    data["url"] = Address(request, (*game)["url"].isString() ? (*game)["url"].asString() : std::string());
    return Reply::Envelope(true, 0, "ok", data);
}

Reply GameDesk::GameReport(const RouteRequest& request) {
    const std::string uid = m_Logins.LoggedInUid(CookieHeader(request));
    // Here the user parameter is named "uid", not "userId".
    if (uid.empty() || uid != Param(request, "uid")) {
        return NotLoggedIn();
    }
    const std::string action = Param(request, "action");
    // The action must equal one of the seven names in kActions exactly.
    if (std::none_of(std::begin(kActions), std::end(kActions),
                     [&action](const char* known) { return action == known; })) {
        return Reply::Envelope(false, kCodeBadRequest, "unknown action");
    }
    // Checked after the action, so a report with both values wrong answers "unknown action".
    if (!IsDecimal(Param(request, "operatetime"))) {
        return Reply::Envelope(false, kCodeBadRequest, "operatetime must be decimal seconds");
    }
    return Reply::Envelope(true, 0, "ok");
}

Reply GameDesk::LoginReport(const RouteRequest& request) {
    const std::string uid = m_Logins.LoggedInUid(CookieHeader(request));
    if (uid.empty() || uid != Param(request, "userId")) {
        return NotLoggedIn();
    }
    return Reply::Envelope(true, 0, "ok");
}

Reply GameDesk::UpdateUserGameList(const RouteRequest& request) {
    const std::string uid = m_Logins.LoggedInUid(CookieHeader(request));
    if (uid.empty() || uid != Param(request, "userId")) {
        return NotLoggedIn();
    }
    const Json::Value* game = FindGame(Param(request, "gameId"));
    const std::string operation = Param(request, "operation");
    // Only "0" and "1" are operations, so "00" or " 1" are refused. The game must exist in the
    // data.
    if (game == nullptr || (operation != "0" && operation != "1")) {
        return Reply::Envelope(false, kCodeBadRequest, "unknown game or operation");
    }
    // The lock covers the set change, so IsRemoved in another thread sees either the old or the
    // new state. Removing twice, or restoring a game that was never removed, changes nothing.
    std::lock_guard<std::mutex> guard(m_ListLock);
    if (operation == "0") {
        // m_Removed[uid] creates the user's set on first use.
        m_Removed[uid].insert((*game)["game_id"].asInt64());
    } else {
        m_Removed[uid].erase((*game)["game_id"].asInt64());
    }
    return Reply::Envelope(true, 0, "ok");
}

Reply GameDesk::OnlineTask(const RouteRequest& request) {
    // Any live login will do; no user parameter is compared.
    if (m_Logins.LoggedInUid(CookieHeader(request)).empty()) {
        return NotLoggedIn();
    }
    if (FindGame(Param(request, "game_id")) == nullptr) {
        return Reply::Envelope(false, kCodeNotFound, "unknown game");
    }
    return Reply::Envelope(true, 0, "ok");
}

Reply GameDesk::PreRegister(const RouteRequest& request) {
    // The route "/activity/" serves only this ct and ac pair; anything else gets a 404 envelope
    // with HTTP status 404.
    if (Param(request, "ct") != "activity" || Param(request, "ac") != "pre_register") {
        return Reply::Json(Envelope(false, kCodeNotFound, "unknown request"), 404);
    }
    if (m_Logins.LoggedInUid(CookieHeader(request)).empty()) {
        return NotLoggedIn();
    }
    const Json::Value* game = FindGame(Param(request, "gameid"));
    // A game without an integer status, or with any status other than 1, is refused with 400.
    if (game == nullptr || !(*game)["status"].isInt() || (*game)["status"].asInt() != kStatusNotReleased) {
        return Reply::Envelope(false, kCodeBadRequest, "the game takes no pre-registration");
    }
    {
        std::lock_guard<std::mutex> guard(m_ListLock);
        // Inserting into a set, so pre-registering twice succeeds and records the game once.
        m_PreRegistered[m_Logins.LoggedInUid(CookieHeader(request))].insert((*game)["game_id"].asInt64());
    }
    // The points at the top (as the request reads them) and in "data" (as the main window reads them).
    Json::Value data(Json::objectValue);
    data["point"] = kPreRegisterPoints;
    // Envelope returns a plain value, to which the extra top-level "point" is added before it is
    // wrapped.
    Json::Value reply = Envelope(true, 0, "ok", data);
    reply["point"] = kPreRegisterPoints;
    return Reply::Json(reply);
}

}  // namespace platform_service
