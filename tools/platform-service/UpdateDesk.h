#pragma once
// The service's update side: the version check and the update package.
//   "miniClient.checkUpdateNew"  GET, signed (every parameter but "sign"): the offer of the demo data's
//                                "update" object, {"state":true,"msg","data":{"version","url","force"}}
//   "miniClient.installLog"      POST, unsigned, no cookie, form fields exactly "version" (dot-separated
//                                numbers), "type" "upgrade", "ip" (empty or dotted IPv4), "mac" (non-empty):
//                                {"state":true,"msg":"","code":0}; anything else "state" false
//   "/update/*"                  GET /update/ZorvUpdate.zip: the package, with its Content-Length;
//                                GET /update/moved/N/ZorvUpdate.zip: 302 to N-1, N = 0 to the package
// The demo data's "update" object (every member optional) lets a test choose the offer:
//   "version"       the offered version (default "1.0.1"); "force" (default false); "msg" (default "ok")
//   "url"           the package address the reply names (default: this service's /update/ZorvUpdate.zip)
//   "package_file"  the package's bytes come from this file (read once, at the first request)...
//   "package_size"  ...or are made up, this many (default 4096): byte i is (i * 7 + i / 251) % 256
// A package file that cannot be read is answered 404. The misbehaviours of PlatformService.h apply to both
// routes ("no_length" sends the package without Content-Length).
//
// Threads: every member may be called from any thread (one lock).

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform_service {

class PlatformService;

class UpdateDesk {
public:
    static constexpr char kPackagePath[] = "/update/ZorvUpdate.zip";

    explicit UpdateDesk(const Json::Value& data) : m_Data(data) {}

    void RegisterRoutes(PlatformService& service);

    // The made-up package byte at `offset` (tests compare against it).
    static unsigned char PackageByte(std::uint64_t offset) {
        return static_cast<unsigned char>((offset * 7 + offset / 251) % 256);
    }

private:
    // The package's bytes, made or read once; null when its file cannot be read.
    std::shared_ptr<const std::string> Package();

    const Json::Value& m_Data;
    std::mutex m_Mutex;
    std::shared_ptr<const std::string> m_Package;
};

}  // namespace platform_service
