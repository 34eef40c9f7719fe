#include "tools/platform-service/UpdateDesk.h"

#include <fstream>
#include <sstream>

#include <httplib.h>

#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

constexpr char kDefaultVersion[] = "1.0.1";
constexpr std::uint64_t kDefaultPackageSize = 4096;
// A made-up package larger than this is a mistake in the data.
constexpr std::uint64_t kMaxPackageSize = 1ULL << 32;

const Json::Value& Offer(const Json::Value& data) {
    static const Json::Value kNone(Json::objectValue);
    const Json::Value& offer = data["update"];
    return offer.isObject() ? offer : kNone;
}

std::string TextOr(const Json::Value& offer, const char* key, const std::string& fallback) {
    const Json::Value& value = offer[key];
    return value.isString() ? value.asString() : fallback;
}

}  // namespace

void UpdateDesk::RegisterRoutes(PlatformService& service) {
    service.RegisterRoute(
        "miniClient.checkUpdateNew", Signing::kRequired, [this](const RouteRequest& request) {
            const Json::Value& offer = Offer(m_Data);
            std::string url = TextOr(offer, "url", "");
            if (url.empty()) {
                const std::string host = request.raw != nullptr ? request.raw->get_header_value("Host") : "";
                url = "http://" + (host.empty() ? std::string("127.0.0.1") : host) + kPackagePath;
            }
            Json::Value data(Json::objectValue);
            data["version"] = TextOr(offer, "version", kDefaultVersion);
            data["url"] = url;
            data["force"] = offer["force"].isBool() && offer["force"].asBool();
            return Reply::Envelope(true, 0, TextOr(offer, "msg", "ok"), data);
        });
    service.RegisterRoute("/update/*", Signing::kNone, [this](const RouteRequest& request) {
        const std::shared_ptr<const std::string> package = request.path == kPackagePath ? Package() : nullptr;
        if (!package) {
            return Reply::Json(Envelope(false, 404, "unknown request"), 404);
        }
        Reply reply;
        reply.contentType = "application/zip";
        reply.body = *package;
        return reply;
    });
}

std::shared_ptr<const std::string> UpdateDesk::Package() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Package) {
        return m_Package;
    }
    const Json::Value& offer = Offer(m_Data);
    const std::string file = TextOr(offer, "package_file", "");
    if (!file.empty()) {
        std::ifstream input(file, std::ios::binary);
        if (!input) {
            return nullptr;
        }
        std::ostringstream bytes;
        bytes << input.rdbuf();
        m_Package = std::make_shared<const std::string>(bytes.str());
        return m_Package;
    }
    std::uint64_t size = kDefaultPackageSize;
    if (offer["package_size"].isUInt64() && offer["package_size"].asUInt64() <= kMaxPackageSize) {
        size = offer["package_size"].asUInt64();
    }
    auto bytes = std::make_shared<std::string>(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) {
        (*bytes)[i] = static_cast<char>(PackageByte(i));
    }
    m_Package = std::move(bytes);
    return m_Package;
}

}  // namespace platform_service
