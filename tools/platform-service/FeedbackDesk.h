#pragma once
// The feedback window's two requests and the pictures they leave behind:
//   "miniClient.uploadPic"     POST "image" (the picture's bytes in standard Base64, "=" padded) and "name";
//                              refuses an image that is empty, is no Base64 or holds no bytes (state false,
//                              a message for the person); otherwise keeps the picture and answers its
//                              address on this service as "data" (text), "/img/feedback/<n>.<ext>" with the
//                              name's extension when it is png, jpg or jpeg (else "bin")
//   "/img/feedback/*"          the kept pictures (404 for any other name)
//   "feedback.clientFeedback"  POST "feedback", "contact", "image", "uid"; refuses a comment or contact
//                              that is empty (or blank), and an "image" that is not empty and not a JSON
//                              object of picture addresses this service issued; otherwise thanks.
// Both are unsigned and send no cookie, as the client sends them. The picture's form body is larger than
// the HTTP library reads for a handler by itself: the service reads form bodies of "/" itself
// (PlatformService.cpp).
//
// Any thread.

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace platform_service {

class PlatformService;
struct Reply;
struct RouteRequest;

class FeedbackDesk {
public:
    static constexpr const char* kPicturePrefix = "/img/feedback/";

    void RegisterRoutes(PlatformService& service);

    // Standard Base64 ("=" padding required, no line breaks) to bytes; false for anything else. Pure.
    static bool DecodeBase64(const std::string& text, std::string& bytes);

private:
    Reply UploadPicture(const RouteRequest& request);
    Reply Picture(const RouteRequest& request);
    Reply ClientFeedback(const RouteRequest& request);

    struct StoredPicture {
        std::string contentType;
        std::string bytes;
    };

    std::mutex m_Mutex;
    int m_Next = 1;
    std::map<std::string, StoredPicture> m_Pictures;  // by file name ("1.png")
    std::set<std::string> m_Issued;                   // the addresses answered
};

}  // namespace platform_service
