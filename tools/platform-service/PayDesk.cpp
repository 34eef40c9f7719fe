/*
 * Keeps demo payments in memory, keyed by a random token. A logged-in client posts its order with
 * setClientPayData and gets a token back. The payment page then looks that token up to show the
 * game, goods and role, and a later pay request marks the payment paid once. Every use of the
 * token map happens under one lock, because route handlers run on the server's threads.
 */
#include "tools/platform-service/PayDesk.h"

#include <openssl/rand.h>

#include <string>

#include "tools/platform-service/GameDeskSupport.h"
#include "tools/platform-service/LoginDesk.h"
#include "tools/platform-service/Pages.h"
#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

using game_desk::CookieHeader;
using game_desk::Param;

constexpr int kCodeNotLoggedIn = 401;
constexpr int kCodeBadRequest = 400;
constexpr int kCodeNotFound = 404;
constexpr int kCodeAlreadyPaid = 409;
constexpr int kTokenBytes = 16;

// Turns sixteen random bytes into 32 lowercase hex digits, high nibble first, so byte 0xa7 gives
// "a7". When the random source fails it returns an empty text, which PayData answers with code
// 500.
std::string NewToken() {
    unsigned char bytes[kTokenBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        return std::string();
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char byte : bytes) {
        token += kHex[byte >> 4];
        token += kHex[byte & 0x0f];
    }
    return token;
}

}  // namespace

void PayDesk::RegisterRoutes(PlatformService& service) {
    // All three actions need is_micro=1, and only pay must be a POST. Anything else, such as
    // ac=pay sent by GET, falls through to the 404 envelope.
    service.RegisterRoute("/pay/", Signing::kNone, [this](const RouteRequest& request) {
        const std::string ac = Param(request, "ac");
        if (ac == "setClientPayData" && Param(request, "is_micro") == "1") {
            return PayData(request);
        }
        if (ac == "payment" && Param(request, "is_micro") == "1") {
            return PaymentPage(request);
        }
        if (ac == "pay" && Param(request, "is_micro") == "1" && request.method == "POST") {
            return Pay(request);
        }
        return Reply::Json(Envelope(false, kCodeNotFound, "unknown request"), 404);
    });
}

Reply PayDesk::PayData(const RouteRequest& request) {
    // The login is checked first, so a client without one gets 401 before any field is checked.
    if (m_Logins.LoggedInUid(CookieHeader(request)).empty()) {
        return Reply::Envelope(false, kCodeNotLoggedIn, "not logged in");
    }
    // A field counts as present even when its value is empty; only goods_id is also checked for
    // emptiness, below.
    for (const char* name : {"game_id", "goods_id", "role", "roleid", "is_sub", "extraInfo", "lang"}) {
        if (request.params.count(name) == 0) {
            return Reply::Envelope(false, kCodeBadRequest, std::string("missing ") + name);
        }
    }
    const std::string gameId = Param(request, "game_id");
    const Json::Value* game = nullptr;
    // Games match by the decimal text of an integral game_id, so "7" finds {"game_id":7} but "07"
    // does not. The loop has no break, so with duplicate ids the last entry wins.
    for (const Json::Value& entry : m_Data["games"]) {
        if (entry.isObject() && entry["game_id"].isIntegral() &&
            std::to_string(entry["game_id"].asInt64()) == gameId) {
            game = &entry;
        }
    }
    if (game == nullptr || Param(request, "goods_id").empty()) {
        return Reply::Envelope(false, kCodeBadRequest, "unknown game or goods");
    }
    const std::string token = NewToken();
    if (token.empty()) {
        return Reply::Envelope(false, 500, "no token");
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        // The page shows the game's name when it is a text, and otherwise the requested id.
        m_Payments[token] = {(*game)["name"].isString() ? (*game)["name"].asString() : gameId,
                             Param(request, "goods_id"), Param(request, "role")};
    }
    Json::Value data(Json::objectValue);
    data["token"] = token;
    return Reply::Envelope(true, 0, "ok", data);
}

Reply PayDesk::PaymentPage(const RouteRequest& request) {
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Payments.find(Param(request, "token"));
    if (found == m_Payments.end()) {
        return Reply::Html(UnknownPaymentPage(), 404);
    }
    // The name is qualified to reach the page builder of Pages.h; unqualified, it would find this
    // member function.
    return Reply::Html(platform_service::PaymentPage(found->second.gameName, found->second.goodsId,
                                                     found->second.role, found->second.paid));
}

Reply PayDesk::Pay(const RouteRequest& request) {
    const std::string token = Param(request, "token");
    if (token.empty()) {
        return Reply::Envelope(false, kCodeBadRequest, "missing token");
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Payments.find(token);
    if (found == m_Payments.end()) {
        return Reply::Envelope(false, kCodeNotFound, "unknown payment");
    }
    // The check and the set happen under the same lock, so of two concurrent pay requests for one
    // token only one succeeds and the other gets 409.
    if (found->second.paid) {
        return Reply::Envelope(false, kCodeAlreadyPaid, "already paid");
    }
    found->second.paid = true;
    return Reply::Envelope(true, 0, "ok");
}

}  // namespace platform_service
