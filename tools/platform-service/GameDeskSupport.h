#pragma once
// What the game desk's sources share: a request's parameter, login cookie and addresses on this service. Not
// part of the service's interface. Pure; any thread.

#include <httplib.h>

#include <string>

#include "tools/platform-service/PlatformService.h"

namespace platform_service::game_desk {

// The parameter `name`, or empty.
inline std::string Param(const RouteRequest& request, const char* name) {
    const auto found = request.params.find(name);
    return found != request.params.end() ? found->second : std::string();
}

// The request's Cookie header, or empty.
inline std::string CookieHeader(const RouteRequest& request) {
    return request.raw != nullptr ? request.raw->get_header_value("Cookie") : std::string();
}

// "http://" and the host the request was sent to.
inline std::string ServiceRoot(const RouteRequest& request) {
    const std::string host = request.raw != nullptr ? request.raw->get_header_value("Host") : std::string();
    return "http://" + (host.empty() ? std::string("127.0.0.1") : host);
}

// A value of the data: "/..." on this service, anything else as it stands.
inline std::string Address(const RouteRequest& request, const std::string& value) {
    return !value.empty() && value[0] == '/' ? ServiceRoot(request) + value : value;
}

}  // namespace platform_service::game_desk
