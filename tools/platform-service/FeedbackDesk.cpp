/*
 * Serves three routes of the platform service. An upload takes a base64 picture, keeps its bytes
 * in memory under a numbered file name and answers with the address where the picture can be
 * fetched. The picture route serves those bytes back by file name. The feedback route answers only
 * when the feedback and contact hold text, and when every picture address it names is one that an
 * upload on this desk returned. The counter, the pictures and the issued addresses are shared by
 * these methods and are read and changed only under m_Mutex.
 */
#include "tools/platform-service/FeedbackDesk.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "tools/platform-service/GameDeskSupport.h"
#include "tools/platform-service/PlatformService.h"

namespace platform_service {

namespace {

// The code that every refused request gets in its envelope, beside a message for the user.
constexpr int kCodeRefused = 1;

using game_desk::Param;
using game_desk::ServiceRoot;

// Also true for an empty text, since all_of holds when there are no characters, so a missing
// parameter counts as blank. The unsigned char keeps isspace defined for bytes above 127.
bool Blank(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// The picture's extension from its name: png, jpg or jpeg (any case), else "bin".
std::string Extension(const std::string& name) {
    // Only the text after the last dot counts: "shot.final.PNG" gives "png", while "a.gif" or a
    // name without a dot gives "bin".
    const size_t dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "png" || extension == "jpg" || extension == "jpeg" ? extension : "bin";
}

// Maps the three kept extensions to their image types; "bin" is served as
// application/octet-stream.
std::string ContentType(const std::string& extension) {
    if (extension == "png") {
        return "image/png";
    }
    if (extension == "jpg" || extension == "jpeg") {
        return "image/jpeg";
    }
    return "application/octet-stream";
}

// Covers the standard base64 alphabet only; the '-' and '_' of the URL-safe form give -1 and make
// the decode fail.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

// Decodes four characters into three bytes at a time. The text must be a multiple of 4 long, and
// '=' is accepted only as the third or fourth character of the last group. For example, "QQ=="
// gives the values 16, 16, 0, 0 and the triple 0x410000, and with padding 2 only the byte 0x41. On
// false, bytes may hold the groups decoded so far.
bool FeedbackDesk::DecodeBase64(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) {
        return false;
    }
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int values[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                values[k] = 0;
                ++padding;
                continue;
            }
            // Padding only at the very end, and nothing after it.
            if (padding > 0 || (values[k] = Sextet(c)) < 0) {
                return false;
            }
        }
        const unsigned triple = (static_cast<unsigned>(values[0]) << 18) |
                                (static_cast<unsigned>(values[1]) << 12) |
                                (static_cast<unsigned>(values[2]) << 6) | static_cast<unsigned>(values[3]);
        bytes.push_back(static_cast<char>((triple >> 16) & 0xFF));
        // One '=' drops the group's last byte; two drop its last two.
        if (padding < 2) {
            bytes.push_back(static_cast<char>((triple >> 8) & 0xFF));
        }
        if (padding < 1) {
            bytes.push_back(static_cast<char>(triple & 0xFF));
        }
    }
    return true;
}

void FeedbackDesk::RegisterRoutes(PlatformService& service) {
    service.RegisterRoute("miniClient.uploadPic", Signing::kNone,
                          [this](const RouteRequest& request) { return UploadPicture(request); });
    service.RegisterRoute(std::string(kPicturePrefix) + "*", Signing::kNone,
                          [this](const RouteRequest& request) { return Picture(request); });
    service.RegisterRoute("feedback.clientFeedback", Signing::kNone,
                          [this](const RouteRequest& request) { return ClientFeedback(request); });
}

Reply FeedbackDesk::UploadPicture(const RouteRequest& request) {
    const std::string image = Param(request, "image");
    if (image.empty()) {
        return Reply::Envelope(false, kCodeRefused, "The picture is empty.");
    }
    std::string bytes;
    if (!DecodeBase64(image, bytes)) {
        return Reply::Envelope(false, kCodeRefused, "The picture could not be read.");
    }
    if (bytes.empty()) {
        return Reply::Envelope(false, kCodeRefused, "The picture is empty.");
    }
    const std::string extension = Extension(Param(request, "name"));
    // One lock covers the counter and both containers, so each upload gets its own number and its
    // address is issued together with its picture.
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string file = std::to_string(m_Next++) + "." + extension;
    // The full address is what ClientFeedback later accepts, while the picture itself is looked up
    // by its file name alone.
    const std::string address = ServiceRoot(request) + kPicturePrefix + file;
    m_Pictures[file] = StoredPicture{ContentType(extension), std::move(bytes)};
    m_Issued.insert(address);
    return Reply::Envelope(true, 0, "ok", Json::Value(address));
}

Reply FeedbackDesk::Picture(const RouteRequest& request) {
    // The file name is the path after kPicturePrefix; a name that was never issued gets a 404 JSON
    // reply.
    const std::string file = request.path.substr(std::string(kPicturePrefix).size());
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Pictures.find(file);
    if (found == m_Pictures.end()) {
        return Reply::Json(Envelope(false, 404, "no such picture"), 404);
    }
    Reply reply;
    reply.contentType = found->second.contentType;
    reply.body = found->second.bytes;
    return reply;
}

Reply FeedbackDesk::ClientFeedback(const RouteRequest& request) {
    if (Blank(Param(request, "feedback"))) {
        return Reply::Envelope(false, kCodeRefused, "Please write your feedback.");
    }
    if (Blank(Param(request, "contact"))) {
        return Reply::Envelope(false, kCodeRefused, "Please leave a way to reach you.");
    }
    const std::string image = Param(request, "image");
    if (!image.empty()) {
        Json::Value pictures;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream stream(image);
        const bool parsed = Json::parseFromStream(builder, stream, &pictures, &errors);
        // The image must be a non-empty JSON object in which every member is an address this desk
        // returned from an upload. Anything else refuses the whole feedback.
        bool ours = parsed && pictures.isObject() && !pictures.empty();
        if (ours) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const std::string& key : pictures.getMemberNames()) {
                const Json::Value& address = pictures[key];
                ours = ours && address.isString() && m_Issued.count(address.asString()) == 1;
            }
        }
        if (!ours) {
            return Reply::Envelope(false, kCodeRefused, "The pictures were not uploaded here.");
        }
    }
    // Accepted feedback is only acknowledged here; this method keeps nothing of it.
    return Reply::Envelope(true, 0, "Thank you for your feedback.");
}

}  // namespace platform_service
