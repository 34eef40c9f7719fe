#pragma once
// The purchase site's payment for a running game. Routes (unsigned), on the path "/pay/":
//   ?ac=setClientPayData&is_micro=1  POST with a live login (Cookie, LoginDesk::LoggedInUid) and game_id (a
//                                    demo game), goods_id (not empty), role, roleid, is_sub, extraInfo, lang
//                                    (type and versionCode optional): {"state":true,...,"data":{"token":T}},
//                                    T a new random text naming this payment; refused without a login (401)
//                                    or with a missing or wrong field (400)
//   ?ac=payment&is_micro=1&token=T   the payment page of T (Pages.h), naming the game and the goods, paid or
//                                    not; 404 with a page for a token it did not issue
//   ?ac=pay&is_micro=1               POST with token: the demo payment of that token is done (its page shows
//                                    it paid from then on): {"state":true,...}; refused without a token
//                                    (400), for a token it did not issue (404) and for one already paid (409,
//                                    "already paid")
// Any other "ac" on "/pay/" is an unknown request (404).
//
// Threads: every member may be called from any thread (one lock).

#include <json/json.h>

#include <map>
#include <mutex>
#include <string>

namespace platform_service {

class LoginDesk;
class PlatformService;
struct Reply;
struct RouteRequest;

class PayDesk {
public:
    PayDesk(const Json::Value& data, const LoginDesk& logins) : m_Data(data), m_Logins(logins) {}

    void RegisterRoutes(PlatformService& service);

private:
    struct Payment {
        std::string gameName;
        std::string goodsId;
        std::string role;
        bool paid = false;
    };

    Reply PayData(const RouteRequest& request);
    Reply PaymentPage(const RouteRequest& request);
    Reply Pay(const RouteRequest& request);

    const Json::Value& m_Data;
    const LoginDesk& m_Logins;
    std::mutex m_Lock;
    std::map<std::string, Payment> m_Payments;  // token -> payment
};

}  // namespace platform_service
