#pragma once
// The site's own pages and a download, for the client's web tabs:
//   "client" (GET /?ct=client)  the client page                         (Pages.h)
//   "/games/"                   the games page: every demo game
//   "/play/"  ?game=ID          a game's play page; 404 with a page for a game the data does not hold
//   "/exe/"                     the client tab's "All Games": every demo game with its install button
//   "/exe/"   ?ac=game&game=ID  a client game's page, the same page as "/play/"
//   "/message/"                 the user's messages            } each showing the login id of its login
//   "/corporate/"               the corporate site's root       } cookie ("vesk_login_id"), never the
//   "/support/"                 help and support               } other cookies
//   "/download/attachment"      the attachment: its body as application/octet-stream with
//                               Content-Disposition: attachment and the name last set; 404 before one is set
// The attachment's name is set through the control path (PlatformService.h):
//   POST /__control/attachment  JSON {"name": text, "body": text (optional)}
// The name is served as it is given (tests of the client's download handling give names such as "../x");
// a name that is empty or holds control characters is refused.
//
// Any thread.

#include <mutex>
#include <optional>
#include <string>

#include <json/json.h>

namespace platform_service {

class PlatformService;
struct Reply;
struct RouteRequest;

// The login id of the login cookie a page request carried; empty without one. Only the login id is ever
// shown: the other login cookies hold the auth.
std::string PageLoginId(const RouteRequest& request);

class SiteDesk {
public:
    explicit SiteDesk(const Json::Value& data) : m_Data(data) {}

    void RegisterRoutes(PlatformService& service);
    // The control request's body; false with the reason for one that is not as described above.
    bool SetAttachment(const Json::Value& request, std::string& error);

private:
    // The client tab's "All Games" page.
    Reply ClientGames() const;
    // The page of the game "game" names (404 with a page for one the data does not hold).
    Reply GamePage(const RouteRequest& request) const;

    struct Attachment {
        std::string name;
        std::string body;
    };

    const Json::Value& m_Data;
    std::mutex m_Mutex;
    std::optional<Attachment> m_Attachment;
};

}  // namespace platform_service
