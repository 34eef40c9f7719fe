/*
 * Serves the updater's side of the service: a signed version check that names a package address,
 * an install report accepted only in one exact shape, and the package download, including a chain
 * of redirects that leads to it. Offer settings come from the demo data's "update" object, read on
 * each request, with a default for any member that is missing or of the wrong type. The package is
 * built or read once under m_Mutex and then shared as a const string. A failed file read is not
 * cached, so it is tried again on the next request.
 */
#include "tools/platform-service/UpdateDesk.h"

#include <fstream>
#include <set>
#include <sstream>

#include <httplib.h>

#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

constexpr char kDefaultVersion[] = "1.0.1";
constexpr std::uint64_t kDefaultPackageSize = 4096;
// A made-up package larger than this is a mistake in the data.
constexpr std::uint64_t kMaxPackageSize = 1ULL << 32;

// An "update" value that is not an object maps to a static empty object, so every lookup yields
// null and every default applies.
const Json::Value& Offer(const Json::Value& data) {
    static const Json::Value kNone(Json::objectValue);
    const Json::Value& offer = data["update"];
    return offer.isObject() ? offer : kNone;
}

// A value that is not a string, such as "version": 2, falls back as if it were absent.
std::string TextOr(const Json::Value& offer, const char* key, const std::string& fallback) {
    const Json::Value& value = offer[key];
    return value.isString() ? value.asString() : fallback;
}

// "1.0.10": numbers separated by single dots.
bool IsVersion(const std::string& text) {
    // Only digits with single inner dots pass: "1.0.10" and "5" pass, while "1..0", ".1" and
    // "1.0." fail.
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string::npos) {
        return false;
    }
    return text.find_first_not_of("0123456789.") == std::string::npos;
}

bool IsIpv4OrEmpty(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    int parts = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    return parts == 4;
}

// The updater's report: a form POST of exactly "version", "type" "upgrade", "ip" and "mac", unsigned and
// without the login cookie.
bool IsInstallReport(const RouteRequest& request) {
    // The Content-Type test checks a prefix, so "application/x-www-form-urlencoded; charset=utf-8"
    // passes. Any Cookie header rejects the report.
    if (request.method != "POST" || request.raw == nullptr || request.raw->has_header("Cookie") ||
        request.raw->get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
        return false;
    }
    std::set<std::string> fields;
    for (const auto& [name, value] : request.raw->params) {
        fields.insert(name);
    }
    // "ct" and "ac" name the route in the address.
    if (fields != std::set<std::string>{"ct", "ac", "version", "type", "ip", "mac"} ||
        request.raw->params.size() != fields.size()) {
        return false;
    }
    const Params& params = request.params;
    return IsVersion(params.at("version")) && params.at("type") == "upgrade" && IsIpv4OrEmpty(params.at("ip")) &&
           !params.at("mac").empty();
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
            // "force" is true only for the JSON boolean true; the text "true" counts as false.
            data["force"] = offer["force"].isBool() && offer["force"].asBool();
            return Reply::Envelope(true, 0, TextOr(offer, "msg", "ok"), data);
        });
    service.RegisterRoute("miniClient.installLog", Signing::kNone, [](const RouteRequest& request) {
        Reply reply;
        // Both outcomes use the reply's default status and content type; only the body differs.
        reply.body = IsInstallReport(request) ? R"({"state":true,"msg":"","code":0})"
                                              : R"({"state":false,"msg":"invalid parameter","code":1})";
        return reply;
    });
    service.RegisterRoute("/update/*", Signing::kNone, [this](const RouteRequest& request) {
        // A package address that redirects, as a download host does: /update/moved/N/ZorvUpdate.zip answers
        // 302 to N-1, and N = 0 to the package itself.
        const std::string moved = "/update/moved/";
        // For example, /update/moved/2/x.zip redirects to /update/moved/1/x.zip, then to
        // /update/moved/0/x.zip, which redirects to kPackagePath.
        if (request.path.rfind(moved, 0) == 0) {
            const std::size_t slash = request.path.find('/', moved.size());
            const std::string count = request.path.substr(moved.size(), slash - moved.size());
            // The count is one or two digits, so at most 99 hops. A malformed moved path falls
            // through to the package lookup below and gets 404.
            if (slash != std::string::npos && !count.empty() && count.size() < 3 &&
                count.find_first_not_of("0123456789") == std::string::npos) {
                const int hops = std::stoi(count);
                Reply reply;
                reply.status = 302;
                reply.contentType = "text/plain";
                reply.headers.emplace_back(
                    "Location", hops == 0 ? std::string(kPackagePath)
                                          : moved + std::to_string(hops - 1) + request.path.substr(slash));
                return reply;
            }
        }
        // Only the exact package path loads the package; any other /update/ path gets 404, as does
        // a package file that cannot be read.
        const std::shared_ptr<const std::string> package = request.path == kPackagePath ? Package() : nullptr;
        if (!package) {
            return Reply::Json(Envelope(false, 404, "unknown request"), 404);
        }
        Reply reply;
        reply.contentType = "application/zip";
        // Copies the shared bytes into the reply, so the cached package never changes.
        reply.body = *package;
        return reply;
    });
}

std::shared_ptr<const std::string> UpdateDesk::Package() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    // The lock is held through the whole build, so requests that arrive together build the package
    // only once.
    if (m_Package) {
        return m_Package;
    }
    const Json::Value& offer = Offer(m_Data);
    const std::string file = TextOr(offer, "package_file", "");
    if (!file.empty()) {
        // A "package_file" takes precedence over "package_size"; it is read in binary mode, so its
        // bytes are kept exactly as stored.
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
    // A size that is not an unsigned integer, or is above 2^32, falls back to 4096;
    // "package_size": 3 gives bytes 0, 7 and 14.
    if (offer["package_size"].isUInt64() && offer["package_size"].asUInt64() <= kMaxPackageSize) {
        size = offer["package_size"].asUInt64();
    }
    // The string is filled while still mutable and only then published as const, so no caller ever
    // sees a partial package.
    auto bytes = std::make_shared<std::string>(size, '\0');
    for (std::uint64_t i = 0; i < size; ++i) {
        (*bytes)[i] = static_cast<char>(PackageByte(i));
    }
    m_Package = std::move(bytes);
    return m_Package;
}

}  // namespace platform_service
