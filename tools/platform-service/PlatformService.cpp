#include "tools/platform-service/PlatformService.h"

#include "tools/platform-service/FeedbackDesk.h"
#include "tools/platform-service/GameDesk.h"
#include "tools/platform-service/LoginDesk.h"
#include "tools/platform-service/PayDesk.h"
#include "tools/platform-service/SiteDesk.h"
#include "tools/platform-service/UpdateDesk.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winapi/Ini.h"

namespace platform_service {

namespace {

// These are values of the envelope's "code" field, set apart from the HTTP status each reply
// carries.
constexpr int kCodeOk = 0;
constexpr int kCodeBadSignature = 401;
constexpr int kCodeUnknownRoute = 404;
constexpr int kCodeInternal = 500;
constexpr int kCodeBadControl = 400;
constexpr int kCodeControlRefused = 403;
// ControlAllowed compares this header's value with the token made at construction.
constexpr char kControlTokenHeader[] = "X-Control-Token";
// Parameter and header names whose values are never printed: they hold what a person or a session must
// keep to themselves.
const char* const kSecretNameParts[] = {"password", "pwd", "code", "auth", "token", "cookie", "secret"};
// Paths under this prefix reach only the handlers registered for them in the constructor;
// HandleRequest answers any other such path with 404.
constexpr char kControlPrefix[] = "/__control/";
// This body is sent for the not_json misbehaviour: an HTML gateway error page where the client
// expects JSON.
constexpr char kNotJsonBody[] =
    "<html><head><title>502 Bad Gateway</title></head><body>Bad Gateway</body></html>";
// A delay longer than this in a control request is a mistake of the test, not a wish.
constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;
constexpr char kMasked[] = "***";
// This is the prefix of the package files' route; ServePackageFile takes the file name from
// whatever follows it.
constexpr char kSampleGamePackagePath[] = "/packages/sample-game/";
// The largest request body read for a POST to "/": a 2 MiB picture is about 3 MB of percent-encoded Base64.
constexpr std::size_t kLargestFormBody = 8u << 20;
// Longer parameter values and bodies are logged by their size only, so that pictures do not fill the log.
constexpr std::size_t kLongestLoggedValue = 64u << 10;

// Written in place of long values in the log: 70000 gives "(70000 bytes)".
std::string SizeOnly(std::size_t bytes) {
    return "(" + std::to_string(bytes) + " bytes)";
}

// Each char goes through unsigned char, because std::tolower on a negative char is undefined.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Position 0 never throws, and a prefix longer than the text compares unequal, so the result is
// false.
bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Writes two lowercase digits per byte, high nibble first: {0x0f, 0xa0} gives "0fa0".
std::string HexOf(const unsigned char* bytes, unsigned int length) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[bytes[i] >> 4];
        hex += kHex[bytes[i] & 0x0f];
    }
    return hex;
}

// Uses jsoncpp's default reader settings. The reader's messages reach `error` only on failure and
// only when a pointer is given.
bool ParseJson(const std::string& text, Json::Value& out, std::string* error) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const bool ok = reader->parse(text.data(), text.data() + text.size(), &out, &errors);
    if (!ok && error != nullptr) {
        *error = errors;
    }
    return ok;
}

// Returns wall-clock milliseconds since the Unix epoch, stored as each log entry's time.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The match is a case-insensitive substring, so "Password", "user_pwd", "X-Auth-Token" and
// "captcha_code" all count, and so does any name holding "code", such as "versionCode".
bool IsSecretName(const std::string& name) {
    const std::string lower = Lower(name);
    for (const char* part : kSecretNameParts) {
        if (lower.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Decodes %XX escapes and turns '+' into a space; a '%' without two hex digits after it is kept.
// For example, "a%41+b" gives "aA b", and "50%" stays "50%".
std::string PercentDecode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            decoded += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            decoded += text[i] == '+' ? ' ' : text[i];
        }
    }
    return decoded;
}

// An empty value stays empty, so the log still tells an empty secret apart from a given one.
std::string MaskValue(const std::string& value) {
    return value.empty() ? value : kMasked;
}

// "a=1&pwd=x" as "a=1&pwd=***": the pairs of a query or form text, secret values masked.
std::string MaskPairs(const std::string& text, char separator) {
    std::string masked;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing separator yields a final empty pair: "a=1&"
    // comes back as "a=1&" and "" as "". Only the name is decoded for the check, and the output
    // keeps the original encoding, so "p%77d=x" becomes "p%77d=***".
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        const size_t equals = pair.find('=');
        if (equals != std::string::npos && IsSecretName(PercentDecode(pair.substr(0, equals)))) {
            masked += pair.substr(0, equals + 1) + MaskValue(pair.substr(equals + 1));
        } else {
            masked += pair;
        }
        if (end < text.size()) {
            masked += separator;
        }
        start = end + 1;
    }
    return masked;
}

// Cookies that carry no login: the language and the new-client mark the client sets for its registration
// page, and the name the user shows to everyone.
bool IsPublicCookie(std::string name) {
    // Pairs after "; " begin with a space, so " lg" counts as "lg".
    name.erase(0, name.find_first_not_of(' '));
    return name == "lg" || name == "is_new_client" || name == "vesk_name";
}

// A cookie header keeps its names; every value but a public cookie's is masked (a cookie holds the login).
std::string MaskCookie(const std::string& text) {
    std::string masked;
    size_t start = 0;
    // An empty header gives "" without a pass, and a pair without '=' is kept whole. For example,
    // "lg=en; sid=abc" gives "lg=en; sid=***".
    while (start < text.size()) {
        size_t end = text.find(';', start);
        const bool last = end == std::string::npos;
        if (last) {
            end = text.size();
        }
        const std::string pair = text.substr(start, end - start);
        const size_t equals = pair.find('=');
        masked += equals == std::string::npos || IsPublicCookie(pair.substr(0, equals))
                      ? pair
                      : pair.substr(0, equals + 1) + MaskValue(pair.substr(equals + 1));
        if (!last) {
            masked += ';';
        }
        start = end + 1;
    }
    return masked;
}

std::string MaskHeader(const std::string& name, const std::string& value) {
    const std::string lower = Lower(name);
    // Cookie headers keep their names and public values. Authorization headers, and any header
    // whose name holds a secret part such as "X-Auth-Token", are masked whole.
    if (lower == "cookie" || lower == "set-cookie") {
        return MaskCookie(value);
    }
    if (lower == "authorization" || lower == "proxy-authorization" || IsSecretName(lower)) {
        return MaskValue(value);
    }
    return value;
}

// Each key becomes one text member of a flat JSON object.
Json::Value ParamsJson(const Params& params) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : params) {
        object[key] = value;
    }
    return object;
}

// A whole number from 0 to `most` under `key`, when present; false with a reason for another value.
bool ReadCount(const Json::Value& json, const char* key, std::uint64_t most,
               std::optional<std::uint64_t>& out, std::string& error) {
    // An absent key leaves `out` untouched. Negative integers fail through isInt64, while integers
    // beyond int64 pass isIntegral and are then checked against `most`; 5 with most 3 fails.
    const Json::Value& value = json[key];
    if (value.isNull()) {
        return true;
    }
    if (!value.isIntegral() || (value.isInt64() && value.asInt64() < 0) || value.asUInt64() > most) {
        error = "\"" + std::string(key) + "\" must be a whole number from 0 to " + std::to_string(most);
        return false;
    }
    out = value.asUInt64();
    return true;
}

// The misbehaviours of package downloads: reset, stall, rate, a wrong MD5 in a parts list, and how many
// requests they serve.
bool ParseDownloadMisbehaviour(const Json::Value& json, Misbehaviour& out, std::string& error) {
    // Byte counts are bounded by 2^40, and stall_ms, wrong_md5_index and times are kept within
    // int, so their int casts below keep the value.
    constexpr std::uint64_t kMostBytes = std::uint64_t{1} << 40;
    std::optional<std::uint64_t> resetAfter;
    std::optional<std::uint64_t> stallAfter;
    std::optional<std::uint64_t> stallMs;
    std::optional<std::uint64_t> rate;
    std::optional<std::uint64_t> wrongMd5;
    std::optional<std::uint64_t> times;
    if (!ReadCount(json, "reset_after", kMostBytes, resetAfter, error) ||
        !ReadCount(json, "stall_after", kMostBytes, stallAfter, error) ||
        !ReadCount(json, "stall_ms", kMaxDelayMs, stallMs, error) ||
        !ReadCount(json, "rate_bytes_per_second", kMostBytes, rate, error) ||
        !ReadCount(json, "wrong_md5_index", 1000000, wrongMd5, error) ||
        !ReadCount(json, "times", 1000000, times, error)) {
        return false;
    }
    if (resetAfter) {
        out.resetAfter = static_cast<std::size_t>(*resetAfter);
    }
    // stall_ms is read only together with stall_after. A stall_after given without stall_ms stalls
    // for 0 ms.
    if (stallAfter) {
        out.stallAfter = static_cast<std::size_t>(*stallAfter);
        out.stallMs = static_cast<int>(stallMs.value_or(0));
    }
    // Rate and times are always written. A missing rate becomes 0, meaning no limit, and missing
    // times becomes 0, which HandleRequest treats as serving until cleared.
    out.rateBytesPerSecond = static_cast<std::size_t>(rate.value_or(0));
    if (wrongMd5) {
        out.wrongMd5Index = static_cast<int>(*wrongMd5);
    }
    out.times = static_cast<int>(times.value_or(0));
    return true;
}

// Reads a control request's misbehaviour; false with a reason for a malformed one.
bool ParseMisbehaviour(const Json::Value& json, Misbehaviour& out, std::string& error) {
    // Fields are checked in order and the first bad one ends the parse, so `out` may already hold
    // earlier fields when this returns false; HandleControl then drops it.
    if (!json.isObject()) {
        error = "the body is not a JSON object";
        return false;
    }
    const Json::Value& route = json["route"];
    if (!route.isString() || route.asString().empty()) {
        error = "\"route\" must be a non-empty text";
        return false;
    }
    out.route = route.asString();
    const Json::Value& delay = json["delay_ms"];
    if (!delay.isNull()) {
        // Only int64 integers pass, and 600000 in the message is kMaxDelayMs written out.
        if (!delay.isInt64() || delay.asInt64() < 0 || delay.asInt64() > kMaxDelayMs) {
            error = "\"delay_ms\" must be a whole number of milliseconds from 0 to 600000";
            return false;
        }
        out.delayMs = static_cast<int>(delay.asInt64());
    }
    const Json::Value& status = json["status"];
    if (!status.isNull()) {
        if (!status.isInt64() ||
            (status.asInt64() != 0 && (status.asInt64() < 100 || status.asInt64() > 599))) {
            error = "\"status\" must be 0 or an HTTP status from 100 to 599";
            return false;
        }
        out.status = static_cast<int>(status.asInt64());
    }
    const Json::Value& body = json["body"];
    if (!body.isNull()) {
        if (!body.isString()) {
            error = "\"body\" must be a text";
            return false;
        }
        out.body = body.asString();
    }
    const Json::Value& cut = json["cut_after"];
    if (!cut.isNull()) {
        // This is ReadCount's test without an upper bound.
        if (!cut.isIntegral() || (cut.isInt64() && cut.asInt64() < 0)) {
            error = "\"cut_after\" must be a whole number of bytes, 0 or more";
            return false;
        }
        out.cutAfter = static_cast<std::size_t>(cut.asUInt64());
    }
    const Json::Value& notJson = json["not_json"];
    if (!notJson.isNull()) {
        if (!notJson.isBool()) {
            error = "\"not_json\" must be true or false";
            return false;
        }
        out.notJson = notJson.asBool();
    }
    // The update package without its length.
    const Json::Value& noLength = json["no_length"];
    if (!noLength.isNull()) {
        if (!noLength.isBool()) {
            error = "\"no_length\" must be true or false";
            return false;
        }
        out.noLength = noLength.asBool();
    }
    // The download fields are read last, and a request may combine them with any of the fields
    // above.
    return ParseDownloadMisbehaviour(json, out, error);
}

// A file of the package folder, named by what follows kSampleGamePackagePath in the request's path.
Reply ServePackageFile(const std::string& folder, const RouteRequest& request) {
    // Names holding a slash or backslash, or starting with '.', such as "..", are refused, so the
    // name always denotes an entry directly in `folder`. The bare prefix gives "" and is refused
    // too.
    const std::string name = request.path.substr(sizeof(kSampleGamePackagePath) - 1);
    if (name.empty() || name[0] == '.' || name.find_first_of("/\\") != std::string::npos) {
        return Reply::Json(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request"), 404);
    }
    const std::string path = folder + "/" + name;
    struct stat info {};
    // stat with S_ISREG also turns away folders and devices, answering them like missing files.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Reply::Json(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request"), 404);
    }
    Reply reply;
    // Only names longer than ".json", such as "parts.json", are read whole; a name that is just
    // ".json" was already refused for its leading dot.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            return Reply::Json(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request"), 404);
        }
        std::ostringstream bytes;
        bytes << file.rdbuf();
        reply.contentType = "application/json";
        reply.body = bytes.str();
    } else {
        // Parts are large: they are read as they are sent.
        reply.contentType = "application/octet-stream";
        reply.file = path;
    }
    // The server cuts the body to the range asked for; the status has to say so.
    if (request.raw != nullptr && !request.raw->ranges.empty()) {
        reply.status = 206;
    }
    return reply;
}

// What a reply's body is read from: its text, or a file read as it is sent.
class BodySource {
public:
    // The object owns the descriptor and the destructor closes it; copying is deleted so the
    // descriptor is closed once. Providers hold it through a shared_ptr, which keeps the file open
    // while httplib sends.
    explicit BodySource(std::string text) : m_text(std::move(text)) {}
    explicit BodySource(int fd, std::size_t size) : m_fd(fd), m_size(size) {}
    ~BodySource() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    BodySource(const BodySource&) = delete;
    BodySource& operator=(const BodySource&) = delete;

    // The reply's file, or nothing when it cannot be opened.
    static std::shared_ptr<BodySource> Of(const Reply& reply) {
        if (reply.file.empty()) {
            return std::make_shared<BodySource>(reply.body);
        }
        // The size comes from fstat on the open descriptor. A failed open or fstat gives nullptr,
        // which both callers answer with a 404 envelope.
        const int fd = ::open(reply.file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0) {
                ::close(fd);
            }
            return nullptr;
        }
        return std::make_shared<BodySource>(fd, static_cast<std::size_t>(info.st_size));
    }

    std::size_t Size() const { return m_fd >= 0 ? m_size : m_text.size(); }
    // Writes `length` bytes from `offset` to the sink; false when they cannot be read or written.
    bool WriteTo(httplib::DataSink& sink, std::size_t offset, std::size_t length) {
        if (m_fd < 0) {
            return sink.write(m_text.data() + offset, length);
        }
        // The buffer is kept and reused for every piece of the same body.
        m_buffer.resize(length);
        std::size_t got = 0;
        // pread leaves the file offset alone, so pieces can be read at any offset. EINTR is
        // retried, while an end of file before `length` bytes returns false and the reply ends
        // short.
        while (got < length) {
            const ssize_t count =
                ::pread(m_fd, m_buffer.data() + got, length - got, static_cast<off_t>(offset + got));
            if (count <= 0 && !(count < 0 && errno == EINTR)) {
                return false;
            }
            got += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        return sink.write(m_buffer.data(), length);
    }

private:
    std::string m_text;
    int m_fd = -1;
    std::size_t m_size = 0;
    std::vector<char> m_buffer;
};

// This is the most bytes handed to the sink per provider call; httplib calls the provider again
// for the rest.
constexpr std::size_t kSendPiece = 256 * 1024;

void WriteReply(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    // Headers go first. A text body is set whole, while a file body becomes a provider that
    // declares the file's full size.
    if (reply.file.empty()) {
        res.set_content(reply.body, reply.contentType.c_str());
        return;
    }
    const std::shared_ptr<BodySource> source = BodySource::Of(reply);
    // A reply file that cannot be opened becomes a 404 envelope, whatever status the handler
    // chose.
    if (!source) {
        res.status = 404;
        res.set_content(WriteCompact(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request")),
                        "application/json");
        return;
    }
    // The lambda keeps `source` alive after this function returns; a 1 MiB file goes out in four
    // calls of 256 KiB.
    res.set_content_provider(source->Size(), reply.contentType.c_str(),
                             [source](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 return source->WriteTo(sink, offset, std::min(length, kSendPiece));
                             });
}

// The socket of the request's connection, found by its two ends among the process's descriptors: the
// library hands handlers no socket, and a reset needs one. -1 when there is none.
int ConnectionSocket(const httplib::Request& req) {
    std::error_code error;
    // Every open descriptor is tried. Non-numeric names are skipped, and descriptors that are not
    // connected IPv4 sockets fail getsockname, getpeername or the family test; a listening socket
    // has no peer, so getpeername fails for it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage local{};
        sockaddr_storage peer{};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            local.ss_family != AF_INET || peer.ss_family != AF_INET) {
            continue;
        }
        const auto& localIn = reinterpret_cast<const sockaddr_in&>(local);
        const auto& peerIn = reinterpret_cast<const sockaddr_in&>(peer);
        char address[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &peerIn.sin_addr, address, sizeof address);
        // The local port, remote port and remote address must all match; the local address is not
        // compared.
        if (ntohs(localIn.sin_port) == req.local_port && ntohs(peerIn.sin_port) == req.remote_port &&
            req.remote_addr == address) {
            return fd;
        }
    }
    return -1;
}

// `body` (a parts list) with the part of `index` given a wrong MD5; unchanged when it is no parts list.
std::string WithWrongMd5(const std::string& body, int index) {
    Json::Value parts;
    // Expects {"data":[{"index":n,"md5":"..."},...]}, and anything else comes back unchanged.
    // Every part with that index is changed, and an index that no part has changes nothing. The
    // output is written compact, so its spacing may differ from the handler's body.
    if (!ParseJson(body, parts, nullptr) || !parts.isObject() || !parts["data"].isArray()) {
        return body;
    }
    for (Json::Value& part : parts["data"]) {
        if (part.isObject() && part["index"].isIntegral() && part["index"].asInt() == index &&
            part["md5"].isString()) {
            std::string md5 = part["md5"].asString();
            if (!md5.empty()) {
                // The first digit flips to '0', or to '1' when it was '0', so "a3f..." becomes
                // "03f...".
                md5[0] = md5[0] == '0' ? '1' : '0';
            }
            part["md5"] = md5;
        }
    }
    return WriteCompact(parts);
}

}  // namespace

// A file that cannot be opened gives nullopt. Otherwise each key missing from the [Deployment]
// section reads as an empty text, and each value is limited to what fits the 64 KiB buffer.
std::optional<DeploymentSettings> ReadDeploymentSettings(const std::string& path) {
    if (!std::ifstream(path)) {
        return std::nullopt;
    }
    DeploymentSettings settings;
    const std::pair<const char*, std::string*> keys[] = {
        {"SiteUrl", &settings.siteUrl},           {"PurchaseUrl", &settings.purchaseUrl},
        {"LoginSiteUrl", &settings.loginSiteUrl}, {"LogSiteUrl", &settings.logSiteUrl},
        {"CorporateUrl", &settings.corporateUrl}, {"SigningKey", &settings.signingKey},
        {"ManifestKey", &settings.manifestKey},   {"BridgeIv", &settings.bridgeIv},
    };
    // The client reads the file with these very rules; reading it otherwise would sign with another key.
    std::vector<char> buffer(64 * 1024);
    for (const auto& [key, value] : keys) {
        const DWORD length = GetPrivateProfileStringA("Deployment", key, "", buffer.data(),
                                                      static_cast<DWORD>(buffer.size()), path.c_str());
        // assign takes the length the call returned, so the value is exactly the text it reported.
        value->assign(buffer.data(), length);
    }
    return settings;
}

// `data` changes only on success. "accounts" and "games" may be absent, but each must be an array
// when present; other members are not checked.
bool LoadDemoData(const std::string& path, Json::Value& data, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    Json::Value parsed;
    std::string parseError;
    if (!ParseJson(text.str(), parsed, &parseError)) {
        error = path + " is not JSON: " + parseError;
        return false;
    }
    if (!parsed.isObject()) {
        error = path + " does not hold a JSON object";
        return false;
    }
    for (const char* member : {"accounts", "games"}) {
        if (parsed.isMember(member) && !parsed[member].isArray()) {
            error = path + ": \"" + member + "\" is not an array";
            return false;
        }
    }
    data = std::move(parsed);
    return true;
}

// Joins every parameter except "sign" as key=value& in Params' iteration order, appends the key
// and hashes with SHA-256. For example, {a:1,b:2,sign:x} with key K hashes "a=1&b=2&K" into 64 hex
// digits, with values used as given. A digest failure gives "", which HandleRequest never accepts
// because it requires a non-empty sign.
std::string ComputeSignature(const Params& params, const std::string& signingKey) {
    std::string text;
    for (const auto& [key, value] : params) {
        if (key == "sign") {
            continue;
        }
        text.append(key).append("=").append(value).append("&");
    }
    text += signingKey;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return HexOf(digest, length);
}

// Builds the reply shape the routes share: state, code, msg and data.
Json::Value Envelope(bool state, int code, const std::string& msg, const Json::Value& data) {
    Json::Value envelope(Json::objectValue);
    envelope["state"] = state;
    envelope["code"] = code;
    envelope["msg"] = msg;
    envelope["data"] = data;
    return envelope;
}

std::string WriteCompact(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

Reply Reply::Json(const Json::Value& value, int status) {
    Reply reply;
    reply.status = status;
    reply.body = WriteCompact(value);
    return reply;
}

Reply Reply::Envelope(bool state, int code, const std::string& msg, const Json::Value& data) {
    return Json(platform_service::Envelope(state, code, msg, data));
}

// Unlike Json, this sets its own content type.
Reply Reply::Html(std::string html, int status) {
    Reply reply;
    reply.status = status;
    reply.contentType = "text/html; charset=utf-8";
    reply.body = std::move(html);
    return reply;
}

struct PlatformService::Impl {
    struct Route {
        Signing signing = Signing::kNone;
        RouteHandler handler;
        SignatureMap signatureMap;
    };

    // The desks keep references to options.data, and gameDesk and payDesk also keep one to
    // loginDesk. Members are built in declaration order, so options and loginDesk must stay
    // declared before the desks that use them.
    explicit Impl(Options options)
        : options(std::move(options)),
          controlToken(NewControlToken()),
          loginDesk(this->options.data, this->options.corporateUrl),
          siteDesk(this->options.data),
          updateDesk(this->options.data),
          gameDesk(this->options.data, loginDesk),
          payDesk(this->options.data, loginDesk) {}

    void HandleRequest(const httplib::Request& req, httplib::Response& res, bool secure);
    // A POST to "/" whose body the service reads itself (the library answers a form body above 8,192
    // bytes with 413 before any handler sees it, and a picture upload is megabytes): up to
    // kLargestFormBody bytes, a form body's parameters parsed as the library would, then HandleRequest.
    void HandleReadingBody(const httplib::Request& req, httplib::Response& res,
                           const httplib::ContentReader& reader, bool secure);
    // Starts one listener's loop on its own thread once bound; the socket accepts already.
    static std::thread RunListener(httplib::Server& listener, std::atomic<bool>& ended);
    void HandleControl(const httplib::Request& req, httplib::Response& res);
    // The reply with a misbehaviour that shapes how its bytes go out (cut, reset, stall, rate).
    void SendMisbehaving(const httplib::Request& req, httplib::Response& res, const Reply& reply,
                         const Misbehaviour& misbehaviour);
    // Waits, ended early when the service stops; false when it stops.
    bool WaitUnlessStopping(std::chrono::milliseconds wait);
    // True when the request carries the control token; otherwise answers 403.
    bool ControlAllowed(const httplib::Request& req, httplib::Response& res) const;
    // Adds an entry and drops the oldest ones beyond the bounds. Called under `mutex`.
    void AddToLog(LoggedRequest entry);
    static std::string NewControlToken();
    // The route name of a request and its registered route, if any. Called under `mutex`.
    std::string ResolveRoute(const std::string& path, const Params& params, const Route** route) const;

    Options options;
    httplib::Server server;
    std::thread serverThread;
    std::unique_ptr<httplib::SSLServer> apiServer;
    std::thread apiThread;
    int apiPort = 0;
    // The listener thread sets this when its loop returns; RunListener polls it.
    std::atomic<bool> apiListenEnded{false};
    // The socket-options callback records this, so Start can listen again with a larger backlog.
    int apiListenSocket = -1;
    int port = 0;
    // Start reads and writes this together with stopping; once set, Start refuses to run again.
    bool started = false;
    std::atomic<bool> listenEnded{false};
    int listenSocket = -1;

    mutable std::mutex mutex;
    std::condition_variable stopCondition;
    // Once true it stays true: waits end and Start refuses.
    bool stopping = false;
    std::map<std::string, Route> routes;
    // Keyed by a path or a route name, the two keys HandleRequest looks up.
    std::map<std::string, Misbehaviour> misbehaviours;
    std::deque<LoggedRequest> log;
    // Holds the SizeOf of each log entry in the same order, so dropping the oldest entry subtracts
    // its exact size from logBytes.
    std::deque<std::size_t> logSizes;
    std::size_t logBytes = 0;
    // Made once at construction; if the random source fails, the constructor throws.
    const std::string controlToken;
    LoginDesk loginDesk;
    SiteDesk siteDesk;
    UpdateDesk updateDesk;
    GameDesk gameDesk;
    PayDesk payDesk;
    FeedbackDesk feedbackDesk;
};

// Returns 32 hex digits from 16 random bytes.
std::string PlatformService::Impl::NewControlToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for the control token");
    }
    return HexOf(bytes, sizeof bytes);
}

// The length is checked first because CRYPTO_memcmp compares a fixed count, and its time does not
// depend on where the bytes differ. A refusal writes the 403 itself, so callers only return.
bool PlatformService::Impl::ControlAllowed(const httplib::Request& req, httplib::Response& res) const {
    const std::string given = req.get_header_value(kControlTokenHeader);
    if (given.size() == controlToken.size() &&
        CRYPTO_memcmp(given.data(), controlToken.data(), controlToken.size()) == 0) {
        return true;
    }
    WriteReply(
        res,
        Reply::Json(platform_service::Envelope(false, kCodeControlRefused, "control token required"), 403));
    return false;
}

namespace {

// Estimates an entry's text in bytes for the log's byte bound; object overhead is not counted. For
// target "/p?a=1" with query "a=1", the target adds 3.
std::size_t SizeOf(const LoggedRequest& entry) {
    std::size_t size =
        entry.method.size() + entry.path.size() + entry.route.size() + entry.query.size() + entry.body.size();
    // The target ends with the query, counted above.
    size += entry.target.size() - std::min(entry.target.size(), entry.query.size());
    for (const auto& [key, value] : entry.params) {
        size += key.size() + value.size();
    }
    for (const auto& [key, value] : entry.headers) {
        size += key.size() + value.size();
    }
    return size;
}

// `text` with the values of the request's secret parameters and headers replaced by "***".
std::string Redacted(std::string text, const httplib::Request& req) {
    std::vector<std::string> secrets;
    for (const auto& [name, value] : req.params) {
        if (IsSecretName(name) && !value.empty()) {
            secrets.push_back(value);
        }
    }
    for (const auto& [name, value] : req.headers) {
        if (IsSecretName(name) && !value.empty()) {
            secrets.push_back(value);
        }
    }
    // The longest first, so a secret that holds another is replaced whole.
    std::sort(secrets.begin(), secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) {
        // The search resumes just past the inserted mask, so a secret such as "*" cannot be found
        // again inside it.
        for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
            text.replace(at, secret.size(), "***");
        }
    }
    return text;
}

}  // namespace

// Entries are dropped from the front until both the count and the byte bounds hold. An entry
// larger than maxLogBytes on its own is dropped as well, which leaves the log empty.
void PlatformService::Impl::AddToLog(LoggedRequest entry) {
    const std::size_t size = SizeOf(entry);
    log.push_back(std::move(entry));
    logSizes.push_back(size);
    logBytes += size;
    while (!log.empty() && (log.size() > options.maxLoggedRequests || logBytes > options.maxLogBytes)) {
        logBytes -= logSizes.front();
        logSizes.pop_front();
        log.pop_front();
    }
}

std::string PlatformService::Impl::ResolveRoute(const std::string& path, const Params& params,
                                                const Route** route) const {
    *route = nullptr;
    std::string name = path;
    // "/?ct=login&ac=check" is named "login.check", and "/" with ac but no ct is named "/".
    if (path == "/" || path.empty()) {
        const auto ct = params.find("ct");
        const auto ac = params.find("ac");
        // A request with "ct" alone is named by it ("/?ct=captcha" is "captcha").
        name = ct == params.end() ? "/" : ac != params.end() ? ct->second + "." + ac->second : ct->second;
    }
    const auto exact = routes.find(name);
    if (exact != routes.end()) {
        *route = &exact->second;
        return name;
    }
    // Names built from ct and ac are not paths, so they get no prefix match.
    if (name.empty() || name[0] != '/') {
        return name;
    }
    // Longest registered "<prefix>/*" that holds the path.
    for (auto slash = name.rfind('/'); slash != std::string::npos && slash > 0;
         slash = name.rfind('/', slash - 1)) {
        const std::string pattern = name.substr(0, slash) + "/*";
        const auto prefix = routes.find(pattern);
        if (prefix != routes.end()) {
            *route = &prefix->second;
            return pattern;
        }
    }
    return name;
}

void PlatformService::Impl::HandleReadingBody(const httplib::Request& req, httplib::Response& res,
                                              const httplib::ContentReader& reader, bool secure) {
    // Works on a copy, since the library's request is const and HandleRequest reads the body and
    // the form parameters from it.
    httplib::Request whole = req;
    bool tooLarge = false;
    const bool read = reader([&whole, &tooLarge](const char* data, size_t length) {
        // Reading stops at the first chunk that would pass kLargestFormBody. Returning false ends
        // the reader, and tooLarge tells that case apart from a read error.
        if (whole.body.size() + length > kLargestFormBody) {
            tooLarge = true;
            return false;
        }
        whole.body.append(data, length);
        return true;
    });
    if (tooLarge) {
        WriteReply(res, Reply::Json(platform_service::Envelope(false, 413, "request too large"), 413));
        return;
    }
    if (!read) {
        // A failed read gets a bare 400 with no envelope.
        res.status = 400;
        return;
    }
    // Form fields are appended after the query's. Other content types, such as JSON, keep only the
    // raw body.
    if (whole.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        httplib::detail::parse_query_text(whole.body, whole.params);
    }
    HandleRequest(whole, res, secure);
}

void PlatformService::Impl::HandleRequest(const httplib::Request& req, httplib::Response& res, bool secure) {
    // Control paths have their own handlers; one that reaches here, such as a GET to
    // /__control/reset, is answered as unknown and is neither logged nor routed.
    if (StartsWith(req.path, kControlPrefix)) {
        WriteReply(res,
                   Reply::Json(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request"), 404));
        return;
    }
    RouteRequest request;
    request.method = req.method;
    request.path = req.path;
    request.raw = &req;
    request.secure = secure;
    // httplib keeps the query's parameters before the form body's; the first value of a name wins.
    for (const auto& [key, value] : req.params) {
        request.params.emplace(key, value);
    }

    Route route;
    bool known = false;
    std::optional<Misbehaviour> misbehaviour;
    LoggedRequest entry;
    {
        // The route is copied out under the lock so its handler runs without it, and a
        // RegisterRoute during the request cannot change the copy.
        std::lock_guard<std::mutex> lock(mutex);
        const Route* found = nullptr;
        request.route = ResolveRoute(req.path, request.params, &found);
        if (found != nullptr) {
            route = *found;
            known = true;
        }
        // The exact path is looked up before the route name, so both a misbehaviour set for
        // "/pay/" and one set for "client.echo" are found.
        auto it = misbehaviours.find(req.path);
        if (it == misbehaviours.end()) {
            it = misbehaviours.find(request.route);
        }
        if (it != misbehaviours.end()) {
            misbehaviour = it->second;
            // times counts down once per matching request, so 3 serves three requests and then the
            // entry is erased. A value of 0 never counts down and lasts until cleared.
            if (it->second.times > 0 && --it->second.times == 0) {
                misbehaviours.erase(it);
            }
        }
    }

    bool signatureOk = true;
    // Only routes registered with kRequired are checked. When signatureMap is set, it chooses
    // which parameters are signed; the sign value must be non-empty and equal their digest.
    if (known && route.signing == Signing::kRequired) {
        const auto sign = request.params.find("sign");
        const Params signedParams = route.signatureMap ? route.signatureMap(request.params) : request.params;
        signatureOk = sign != request.params.end() && !sign->second.empty() &&
                      sign->second == ComputeSignature(signedParams, options.signingKey);
    }

    entry.method = request.method;
    entry.path = request.path;
    entry.route = request.route;
    for (const auto& [name, value] : request.params) {
        // Secret names are tested before length, so a long password still shows as "***".
        entry.params[name] = IsSecretName(name)                   ? MaskValue(value)
                             : value.size() > kLongestLoggedValue ? SizeOnly(value.size())
                                                                  : value;
    }
    const auto query = req.target.find('?');
    entry.query = query == std::string::npos ? std::string() : MaskPairs(req.target.substr(query + 1), '&');
    // The logged target keeps the path and the '?' and puts the masked query after them.
    entry.target = query == std::string::npos ? req.target : req.target.substr(0, query + 1) + entry.query;
    // Bodies over 64 KiB are logged by size. A form body is masked like a query, and any other
    // non-empty body, such as JSON, is also logged by size.
    if (req.body.size() > kLongestLoggedValue) {
        entry.body = SizeOnly(req.body.size());
    } else if (req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) == 0) {
        entry.body = MaskPairs(req.body, '&');
    } else if (!req.body.empty()) {
        entry.body = SizeOnly(req.body.size());
    }
    for (const auto& [name, value] : req.headers) {
        const std::string lower = Lower(name);
        // Headers the server adds itself are no part of the request.
        if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" ||
            lower == "local_port") {
            continue;
        }
        entry.headers.emplace(lower, MaskHeader(lower, value));
    }
    entry.range = req.get_header_value("Range");
    entry.signatureOk = signatureOk;
    entry.timeMs = NowMs();
    {
        std::lock_guard<std::mutex> lock(mutex);
        AddToLog(std::move(entry));
    }

    // wait_for releases the mutex while it waits and returns early when Stop sets stopping. The
    // request is logged before the delay, so a test can see it while its reply is still pending.
    if (misbehaviour && misbehaviour->delayMs > 0) {
        std::unique_lock<std::mutex> lock(mutex);
        stopCondition.wait_for(lock, std::chrono::milliseconds(misbehaviour->delayMs),
                               [this] { return stopping; });
    }

    Reply reply;
    // Unknown routes and bad signatures never reach a handler. A handler's exception becomes a 500
    // envelope, and its message is printed with the request's secret values masked.
    if (!known) {
        reply = Reply::Json(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request"), 404);
    } else if (!signatureOk) {
        reply = Reply::Envelope(false, kCodeBadSignature, "invalid signature");
    } else {
        try {
            reply = route.handler(request);
        } catch (const std::exception& error) {
            std::cerr << "platform-service: route " << request.route
                      << " failed: " << Redacted(error.what(), req) << std::endl;
            reply = Reply::Json(platform_service::Envelope(false, kCodeInternal, "internal error"), 500);
        } catch (...) {
            std::cerr << "platform-service: route " << request.route << " failed" << std::endl;
            reply = Reply::Json(platform_service::Envelope(false, kCodeInternal, "internal error"), 500);
        }
    }

    if (!misbehaviour) {
        WriteReply(res, reply);
        return;
    }
    // From here the misbehaviour reshapes the reply; a status of 0 keeps the handler's status.
    if (misbehaviour->status != 0) {
        reply.status = misbehaviour->status;
    }
    // A replacement body or the not-JSON page drops the file so the text is sent instead. With
    // no_length, a file is read whole into the body so it can be chunked. Headers and content type
    // stay as the handler set them, except not_json's content type.
    if (misbehaviour->body) {
        reply.body = *misbehaviour->body;
        reply.file.clear();
    } else if (misbehaviour->notJson) {
        reply.body = kNotJsonBody;
        reply.contentType = "text/html";
        reply.file.clear();
    } else if (misbehaviour->noLength && !reply.file.empty()) {
        std::ifstream file(reply.file, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        reply.body = bytes.str();
        reply.file.clear();
    }
    // Without a length the body goes in chunks, and the client sees where it ends only when it ends.
    if (misbehaviour->noLength) {
        // This path bypasses WriteReply, so the handler's headers are not copied here. The
        // provider writes up to 64 KiB per call and calls done() once the last byte is out; an
        // empty body calls done() at once.
        res.status = reply.status;
        const auto whole = std::make_shared<std::string>(std::move(reply.body));
        const auto provide = [whole](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t piece = std::min<std::size_t>(64 * 1024, whole->size() - offset);
            if (piece > 0 && !sink.write(whole->data() + offset, piece)) {
                return false;
            }
            if (offset + piece >= whole->size()) {
                sink.done();
            }
            return true;
        };
        res.set_chunked_content_provider(reply.contentType.c_str(), provide);
        return;
    }
    // A wrong MD5 applies only to an in-memory body; a file reply is left as it is.
    if (misbehaviour->wrongMd5Index && reply.file.empty()) {
        reply.body = WithWrongMd5(reply.body, *misbehaviour->wrongMd5Index);
    }
    // Without any byte-shaping field, the reply goes out normally, keeping any status or body
    // change made above.
    if (!misbehaviour->cutAfter && !misbehaviour->resetAfter && !misbehaviour->stallAfter &&
        misbehaviour->rateBytesPerSecond == 0) {
        WriteReply(res, reply);
        return;
    }
    SendMisbehaving(req, res, reply, *misbehaviour);
}

// Declares the whole length (of the range asked for) and sends the body piece by piece, as the
// misbehaviour says: a provider that fails makes the server close the connection, and the client's read
// comes up short.
void PlatformService::Impl::SendMisbehaving(const httplib::Request& req, httplib::Response& res,
                                            const Reply& reply, const Misbehaviour& misbehaviour) {
    // The provider runs once per piece. `sent` counts from the first offset asked for, so
    // thresholds also apply within a range: with Range 1000- and cut_after 500, bytes 1000 to 1499
    // go out.
    const std::shared_ptr<BodySource> source = BodySource::Of(reply);
    if (!source) {
        WriteReply(res,
                   Reply::Json(platform_service::Envelope(false, kCodeUnknownRoute, "unknown request"), 404));
        return;
    }
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        res.set_header(name, value);
    }
    struct Progress {
        std::optional<std::size_t> first;  // the first offset sent: the range's start
        std::chrono::steady_clock::time_point start;
        bool stalled = false;
    };
    const auto progress = std::make_shared<Progress>();
    // misbehaviour is captured by copy, so a later control request does not change a reply already
    // under way; progress carries state between calls.
    const auto provide = [this, source, progress, misbehaviour, &req](std::size_t offset, std::size_t length,
                                                                      httplib::DataSink& sink) {
        if (!progress->first) {
            progress->first = offset;
            progress->start = std::chrono::steady_clock::now();
        }
        const std::size_t sent = offset - *progress->first;
        std::size_t piece = std::min(length, kSendPiece);
        if (misbehaviour.cutAfter) {
            if (sent >= *misbehaviour.cutAfter) {
                return false;
            }
            // Pieces stop exactly at the cut: with cutAfter 1000, 1000 bytes go out, and the next
            // call finds sent equal to 1000 and fails.
            piece = std::min(piece, *misbehaviour.cutAfter - sent);
        }
        if (misbehaviour.resetAfter) {
            if (sent >= *misbehaviour.resetAfter) {
                // Closing with a zero linger time resets the connection instead of ending it.
                const int fd = ConnectionSocket(req);
                // l_onoff is 1 and l_linger is 0.
                const linger reset{1, 0};
                if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset) != 0) {
                    std::cerr << "platform-service: the connection to reset was not found" << std::endl;
                }
                return false;
            }
            piece = std::min(piece, *misbehaviour.resetAfter - sent);
        }
        // The stall happens once: pieces stop at stallAfter, the next call waits stallMs, and then
        // the rest flows under the other limits.
        if (misbehaviour.stallAfter && !progress->stalled) {
            if (sent >= *misbehaviour.stallAfter) {
                progress->stalled = true;
                if (!WaitUnlessStopping(std::chrono::milliseconds(misbehaviour.stallMs))) {
                    return false;
                }
            } else {
                piece = std::min(piece, *misbehaviour.stallAfter - sent);
            }
        }
        if (misbehaviour.rateBytesPerSecond > 0) {
            // Small pieces, each sent once the rate allows all bytes up to its end.
            piece = std::max<std::size_t>(1, std::min(piece, misbehaviour.rateBytesPerSecond / 20));
            const auto due = progress->start + std::chrono::microseconds(static_cast<std::int64_t>(
                                                   1e6 * static_cast<double>(sent + piece) /
                                                   static_cast<double>(misbehaviour.rateBytesPerSecond)));
            // A due time already past gives a non-positive wait, and WaitUnlessStopping then skips
            // waiting.
            if (!WaitUnlessStopping(std::chrono::duration_cast<std::chrono::milliseconds>(
                    due - std::chrono::steady_clock::now()))) {
                return false;
            }
        }
        return source->WriteTo(sink, offset, piece);
    };
    // The declared length is the whole body, so when a call returns false the server closes and
    // the client gets fewer bytes than declared.
    res.set_content_provider(source->Size(), reply.contentType.c_str(), provide);
}

bool PlatformService::Impl::WaitUnlessStopping(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex);
    // A non-positive wait only checks the flag.
    if (wait.count() > 0) {
        stopCondition.wait_for(lock, wait, [this] { return stopping; });
    }
    return !stopping;
}

void PlatformService::Impl::HandleControl(const httplib::Request& req, httplib::Response& res) {
    if (!ControlAllowed(req, res)) {
        return;
    }
    // The route's pattern limits the action to five names, so whatever is not reset, attachment,
    // rename or misbehave is clear.
    const std::string action = req.path.substr(sizeof(kControlPrefix) - 1);
    const auto refuse = [&res](const std::string& why) {
        WriteReply(res, Reply::Json(platform_service::Envelope(false, kCodeBadControl, why), 400));
    };
    const auto accept = [&res] { WriteReply(res, Reply::Envelope(true, kCodeOk, "ok")); };

    // reset needs no body; every other action parses one first.
    if (action == "reset") {
        std::lock_guard<std::mutex> lock(mutex);
        misbehaviours.clear();
        log.clear();
        logSizes.clear();
        logBytes = 0;
        accept();
        return;
    }
    Json::Value body;
    std::string error;
    if (!ParseJson(req.body, body, &error)) {
        refuse("the body is not JSON");
        return;
    }
    if (action == "attachment") {
        if (!siteDesk.SetAttachment(body, error)) {
            refuse(error);
            return;
        }
        accept();
        return;
    }
    if (action == "rename") {
        if (!loginDesk.RenameAccount(body, error)) {
            refuse(error);
            return;
        }
        accept();
        return;
    }
    if (action == "misbehave") {
        Misbehaviour misbehaviour;
        if (!ParseMisbehaviour(body, misbehaviour, error)) {
            refuse(error);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        // A new misbehaviour for the same route replaces the old one, times count included.
        misbehaviours[misbehaviour.route] = misbehaviour;
        accept();
        return;
    }
    // "clear"
    if (!body.isObject() || !body["route"].isString()) {
        refuse("\"route\" must be a text");
        return;
    }
    // Removing a route that has no misbehaviour still answers ok.
    std::lock_guard<std::mutex> lock(mutex);
    misbehaviours.erase(body["route"].asString());
    accept();
}

PlatformService::PlatformService(Options options) : m_Impl(std::make_unique<Impl>(std::move(options))) {
    Impl& impl = *m_Impl;
    // A threadCount below 1 still gives each listener one worker.
    const int threads = std::max(1, impl.options.threadCount);
    // The library's default adds SO_REUSEPORT, which lets a second service bind a port already served and
    // take part of its connections; a taken port must be refused instead.
    impl.server.set_socket_options([&impl](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Recorded so Start can listen again with a larger backlog.
        impl.listenSocket = sock;
    });
    // A reply goes out as its header and its body, two writes: on a kept-alive connection the second
    // would wait for the acknowledgement of the first, which the client delays. Accepted connections
    // take the option from the listening socket.
    impl.server.set_tcp_nodelay(true);
    impl.server.new_task_queue = [threads] {
        return new httplib::ThreadPool(static_cast<std::size_t>(threads));
    };

    // The control handlers are registered before the catch-all ".*" patterns, so they are matched
    // first for their paths.
    impl.server.Post(
        "/__control/(misbehave|clear|reset|attachment|rename)",
        [&impl](const httplib::Request& req, httplib::Response& res) { impl.HandleControl(req, res); });
    impl.server.Get("/__control/requests",
                    [this, &impl](const httplib::Request& req, httplib::Response& res) {
                        if (impl.ControlAllowed(req, res)) {
                            WriteReply(res, Reply::Json(RequestsJson()));
                        }
                    });
    impl.server.Get("/__control/captchas", [&impl](const httplib::Request& req, httplib::Response& res) {
        if (impl.ControlAllowed(req, res)) {
            WriteReply(res, Reply::Json(impl.loginDesk.CaptchasJson()));
        }
    });
    impl.server.Get("/__control/tokens", [&impl](const httplib::Request& req, httplib::Response& res) {
        if (impl.ControlAllowed(req, res)) {
            WriteReply(res, Reply::Json(impl.loginDesk.TokensJson()));
        }
    });
    const auto handle = [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.HandleRequest(req, res, false);
    };
    // Every other GET and POST reaches HandleRequest as not secure; POST "/" gets the body-reading
    // handler.
    impl.server.Get(".*", handle);
    impl.server.Post(".*", handle);
    impl.server.Post("/", [&impl](const httplib::Request& req, httplib::Response& res,
                                  const httplib::ContentReader& reader) {
        impl.HandleReadingBody(req, res, reader, false);
    });

    // An apiPort below 0 means no TLS listener, and 0 asks for any free port. Certificate or key
    // loading problems show up in Start through is_valid.
    if (impl.options.apiPort >= 0) {
        impl.apiServer = std::make_unique<httplib::SSLServer>(impl.options.tlsCertFile.c_str(),
                                                              impl.options.tlsKeyFile.c_str());
        impl.apiServer->set_socket_options([&impl](socket_t sock) {
            int yes = 1;
            setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            impl.apiListenSocket = sock;
        });
        impl.apiServer->set_tcp_nodelay(true);
        impl.apiServer->new_task_queue = [threads] {
            return new httplib::ThreadPool(static_cast<std::size_t>(threads));
        };
        const auto secureHandle = [&impl](const httplib::Request& req, httplib::Response& res) {
            impl.HandleRequest(req, res, true);
        };
        impl.apiServer->Get(".*", secureHandle);
        impl.apiServer->Post(".*", secureHandle);
        impl.apiServer->Post("/", [&impl](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
            impl.HandleReadingBody(req, res, reader, true);
        });
    }

    // client.echo needs a valid signature and returns the parameters it received; client.hello
    // needs none.
    RegisterRoute("client.echo", Signing::kRequired, [](const RouteRequest& request) {
        return Reply::Envelope(true, kCodeOk, "ok", ParamsJson(request.params));
    });
    RegisterRoute("client.hello", Signing::kNone, [](const RouteRequest&) {
        Json::Value data(Json::objectValue);
        data["service"] = "platform-service";
        return Reply::Envelope(true, kCodeOk, "ok", data);
    });
    // Each desk adds its routes through RegisterRoute, and a later registration of the same name
    // replaces an earlier one.
    impl.loginDesk.RegisterRoutes(*this);
    impl.siteDesk.RegisterRoutes(*this);
    impl.updateDesk.RegisterRoutes(*this);
    impl.gameDesk.RegisterRoutes(*this);
    impl.payDesk.RegisterRoutes(*this);
    impl.feedbackDesk.RegisterRoutes(*this);
    // Package files are served only when a folder is set. The "*" lets ResolveRoute match any path
    // directly under the prefix.
    if (!impl.options.packageFolder.empty()) {
        RegisterRoute(std::string(kSampleGamePackagePath) + "*", Signing::kNone,
                      [folder = impl.options.packageFolder](const RouteRequest& request) {
                          return ServePackageFile(folder, request);
                      });
    }
}

PlatformService::~PlatformService() {
    // Stop ends and joins the listener threads before Impl is destroyed.
    Stop();
}

std::thread PlatformService::Impl::RunListener(httplib::Server& listener, std::atomic<bool>& ended) {
    // The thread keeps references to `listener` and `ended`, both of which live in Impl.
    std::thread loop([&listener, &ended] {
        listener.listen_after_bind();
        ended = true;
    });
    // The listening socket accepts already; waiting for the loop keeps Stop from missing a loop that has not
    // yet begun (the server ignores a stop before it runs).
    while (!listener.is_running() && !ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return loop;
}

bool PlatformService::Start() {
    Impl& impl = *m_Impl;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        // Each object starts once: after a successful Start, or after a Stop, this returns false.
        if (impl.started || impl.stopping) {
            return false;
        }
    }
    // Binds only to the loopback address. A wanted port of 0 takes any free port and returns it;
    // any other port is returned as is, or -1 when the bind fails.
    const auto bind = [](httplib::Server& listener, int wanted) {
        if (wanted == 0) {
            return listener.bind_to_any_port("127.0.0.1");
        }
        return listener.bind_to_port("127.0.0.1", wanted) ? wanted : -1;
    };
    const int port = bind(impl.server, impl.options.port);
    if (port <= 0) {
        return false;
    }
    int apiPort = 0;
    if (impl.apiServer) {
        // A TLS server whose certificate or key did not load counts as a failed bind, and the
        // plain server, already bound, is stopped.
        apiPort = impl.apiServer->is_valid() ? bind(*impl.apiServer, impl.options.apiPort) : -1;
        if (apiPort <= 0) {
            impl.server.stop();
            return false;
        }
    }
    // The library listens with a backlog of 5: a burst of clients connecting at once would see connections
    // dropped and retried a second later. Listening again on the bound socket raises the backlog.
    if (impl.listenSocket >= 0) {
        // A failure here is ignored, and the library's own backlog stays.
        listen(impl.listenSocket, SOMAXCONN);
    }
    if (impl.apiListenSocket >= 0) {
        listen(impl.apiListenSocket, SOMAXCONN);
    }
    // Ports are stored before the loops start, so Port and ApiPort report them once Start returns
    // true.
    impl.port = port;
    impl.apiPort = apiPort;
    impl.started = true;
    impl.serverThread = Impl::RunListener(impl.server, impl.listenEnded);
    if (impl.apiServer) {
        impl.apiThread = Impl::RunListener(*impl.apiServer, impl.apiListenEnded);
    }
    return true;
}

int PlatformService::Port() const {
    // Stays 0 until Start succeeds.
    return m_Impl->port;
}

int PlatformService::ApiPort() const {
    return m_Impl->apiPort;
}

const std::string& PlatformService::ControlToken() const {
    return m_Impl->controlToken;
}

void PlatformService::Stop() {
    Impl& impl = *m_Impl;
    {
        std::lock_guard<std::mutex> lock(impl.mutex);
        // stopping is set under the mutex before notify_all, so a delay or stall testing the
        // predicate cannot miss it. Stopping is final: Start refuses afterwards.
        impl.stopping = true;
    }
    impl.stopCondition.notify_all();
    // Each server is stopped and joined only if its thread was started, so a second Stop joins
    // nothing.
    if (impl.serverThread.joinable()) {
        impl.server.stop();
        impl.serverThread.join();
    }
    if (impl.apiThread.joinable()) {
        impl.apiServer->stop();
        impl.apiThread.join();
    }
}

void PlatformService::RegisterRoute(const std::string& name, Signing signing, RouteHandler handler,
                                    SignatureMap signatureMap) {
    // Routes may be added while requests are served; a name that is already registered gets the
    // new route.
    std::lock_guard<std::mutex> lock(m_Impl->mutex);
    m_Impl->routes[name] = Impl::Route{signing, std::move(handler), std::move(signatureMap)};
}

void PlatformService::SetMisbehaviour(const Misbehaviour& misbehaviour) {
    std::lock_guard<std::mutex> lock(m_Impl->mutex);
    // Works like a misbehave control request, but without its parsing checks.
    m_Impl->misbehaviours[misbehaviour.route] = misbehaviour;
}

void PlatformService::ClearMisbehaviour(const std::string& route) {
    std::lock_guard<std::mutex> lock(m_Impl->mutex);
    m_Impl->misbehaviours.erase(route);
}

void PlatformService::ClearAllMisbehaviour() {
    std::lock_guard<std::mutex> lock(m_Impl->mutex);
    m_Impl->misbehaviours.clear();
}

std::vector<LoggedRequest> PlatformService::Requests() const {
    std::lock_guard<std::mutex> lock(m_Impl->mutex);
    // Returns a copy taken under the lock, oldest entry first.
    return std::vector<LoggedRequest>(m_Impl->log.begin(), m_Impl->log.end());
}

Json::Value PlatformService::RequestsJson() const {
    Json::Value array(Json::arrayValue);
    // Built from that copy, so the lock is not held while the JSON is made.
    for (const auto& entry : Requests()) {
        Json::Value item(Json::objectValue);
        item["method"] = entry.method;
        item["path"] = entry.path;
        item["route"] = entry.route;
        item["params"] = ParamsJson(entry.params);
        item["query"] = entry.query;
        item["target"] = entry.target;
        item["body"] = entry.body;
        item["headers"] = ParamsJson(entry.headers);
        item["signature_ok"] = entry.signatureOk;
        item["time"] = static_cast<Json::Int64>(entry.timeMs);
        item["range"] = entry.range;
        array.append(std::move(item));
    }
    return array;
}

void PlatformService::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_Impl->mutex);
    // The sizes and the byte count are cleared with the entries, so AddToLog's totals stay right.
    m_Impl->log.clear();
    m_Impl->logSizes.clear();
    m_Impl->logBytes = 0;
}

void PlatformService::Reset() {
    // Has the same effect as the reset control action.
    ClearAllMisbehaviour();
    ClearRequests();
}

const Json::Value& PlatformService::Data() const {
    // Returns the data the desks were given, by reference; it lives as long as the service.
    return m_Impl->options.data;
}

}  // namespace platform_service
