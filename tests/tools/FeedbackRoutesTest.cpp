// The service's feedback routes through an embedded service: the picture upload with its Base64 checks and
// the served picture, a picture's body far above the HTTP library's own form limit, and the comment with
// its refusals of empty texts and of picture addresses the service did not issue.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/platform-service/FeedbackDesk.h"
#include "tools/platform-service/PlatformService.h"

namespace {

using platform_service::FeedbackDesk;

// Each case runs one text through DecodeBase64. The expected bytes for "AAE=" are built with an
// explicit length of 2 so that the leading zero byte is kept. Refused cases list one kind of flaw
// each, and every refused text is otherwise a plausible Base64 string.
TEST(FeedbackDesk, DecodesOnlyPaddedStandardBase64) {
    const struct {
        const char* text;
        bool decoded;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"AAE=", true, std::string("\x00\x01", 2)},
        {"QQ==", true, "A"},
        {"aGVsbG8gd29ybGQ=", true, "hello world"},
        {"+/+/", true, "\xfb\xff\xbf"},
        {"QQ", false, ""},          // unpadded
        {"QQ=A", false, ""},        // a character after the padding
        {"Q===", false, ""},        // too much padding
        {"QQ==QQ==", false, ""},    // padding before the end
        {"QQ-_", false, ""},        // the web alphabet
        {"QUJD\nREVG", false, ""},  // a line break
    };
    for (const auto& c : cases) {
        // The output is primed with "before", so a decoder that appended to it instead of
        // replacing it would fail the comparison; after a refusal the output is not checked at
        // all.
        std::string bytes = "before";
        EXPECT_EQ(FeedbackDesk::DecodeBase64(c.text, bytes), c.decoded) << c.text;
        if (c.decoded) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

// Each test gets its own PlatformService, started in SetUp with a fixed 32-character signing key,
// and every client is pointed at m_Service->Port() on the loopback address.
class FeedbackRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_service::PlatformService::Options options;
        options.signingKey = "0123456789abcdef0123456789abcdef";
        m_Service = std::make_unique<platform_service::PlatformService>(std::move(options));
        // A fatal failure here makes gtest skip the test body, so no test runs against a service
        // that did not start.
        ASSERT_TRUE(m_Service->Start());
    }

    // A fresh client is built for each request; the 60-second read and write timeouts leave room
    // for the multi-megabyte upload below.
    httplib::Client Client() {
        httplib::Client client("127.0.0.1", m_Service->Port());
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(std::chrono::seconds(60));
        client.set_write_timeout(std::chrono::seconds(60));
        return client;
    }

    // The reply envelope of a form POST to the route's address.
    Json::Value Post(const std::string& query, const httplib::Params& params, int* status = nullptr) {
        // The params go in the form-encoded body, while ct and ac travel in the query string of
        // the address.
        const auto reply = Client().Post("/?" + query, params);
        EXPECT_TRUE(reply);
        // A failed connection records a failure and yields a null value, whose ["state"].asBool()
        // reads false in the callers.
        if (!reply) {
            return Json::Value();
        }
        if (status) {
            *status = reply->status;
        }
        Json::Value parsed;
        // The parse result is ignored: a body that is not JSON leaves parsed null, so the callers'
        // state checks fail instead of crashing.
        Json::Reader().parse(reply->body, parsed);
        return parsed;
    }

    Json::Value Upload(const std::string& image, const std::string& name = "shot.png") {
        return Post("ct=miniClient&ac=uploadPic", {{"image", image}, {"name", name}});
    }

    Json::Value Feedback(const std::string& comment, const std::string& contact, const std::string& image) {
        return Post("ct=feedback&ac=clientFeedback",
                    {{"feedback", comment}, {"contact", contact}, {"image", image}, {"uid", "100001"}});
    }

    std::unique_ptr<platform_service::PlatformService> m_Service;
};

TEST_F(FeedbackRoutesTest, AnUploadedPictureIsServedAtTheAddressAnswered) {
    // The name is upper case, yet the test expects the address to end in ".png" and the picture to
    // be served as image/png.
    const Json::Value reply = Upload("AAE=", "Shot.PNG");
    ASSERT_TRUE(reply["state"].asBool()) << reply;
    const std::string address = reply["data"].asString();
    const std::string root = "http://127.0.0.1:" + std::to_string(m_Service->Port());
    // rfind with position 0 is a prefix test: the address must start with the service's own root
    // followed by /img/feedback/.
    ASSERT_EQ(address.rfind(root + "/img/feedback/", 0), 0u) << address;
    EXPECT_EQ(address.substr(address.size() - 4), ".png");
    // Cutting the root off leaves the path part, which the test client asks for.
    const auto picture = Client().Get(address.substr(root.size()));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->status, 200);
    EXPECT_EQ(picture->body, std::string("\x00\x01", 2));
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/png");
    // Two uploads, two addresses; a name never issued is not found.
    EXPECT_NE(Upload("AAE=")["data"].asString(), address);
    // The name "99.png" was never issued by this fresh service, so it must give 404.
    EXPECT_EQ(Client().Get("/img/feedback/99.png")->status, 404);
}

TEST_F(FeedbackRoutesTest, AnUploadThatIsNoPictureIsRefused) {
    // The empty text passes DecodeBase64 (see the first test), so the upload route must also
    // refuse an empty picture; "QQ" is unpadded, "not base64!" leaves the alphabet, and "====" is
    // all padding.
    for (const char* image : {"", "QQ", "not base64!", "===="}) {
        const Json::Value reply = Upload(image);
        EXPECT_FALSE(reply["state"].asBool()) << image;
        EXPECT_FALSE(reply["msg"].asString().empty()) << image;
    }
}

TEST_F(FeedbackRoutesTest, APictureOfTwoMebibytesIsReadWholeAndALargerBodyIsRefused) {
    // 2 MiB of bytes is 2.8 MB of Base64, percent-encoded on the way.
    std::string bytes(2u << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Multiplying by the prime and shifting spreads the byte values, zero among them, so any
        // lost or altered byte shows in the round trip.
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    }
    std::string image;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Each three bytes become one 24-bit number, with missing bytes taken as zero. Here
        // 2,097,152 = 3 × 699,050 + 2, so only the final group is short, and it ends in a single
        // '='.
        const unsigned triple = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? static_cast<unsigned char>(bytes[i + 2]) : 0);
        image += kAlphabet[(triple >> 18) & 63];
        image += kAlphabet[(triple >> 12) & 63];
        image += i + 1 < bytes.size() ? kAlphabet[(triple >> 6) & 63] : '=';
        image += i + 2 < bytes.size() ? kAlphabet[triple & 63] : '=';
    }
    int status = 0;
    const Json::Value reply =
        Post("ct=miniClient&ac=uploadPic", {{"image", image}, {"name", "big.jpg"}}, &status);
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(reply["state"].asBool()) << reply;
    const std::string address = reply["data"].asString();
    // The path is cut at "/img/", so this does not depend on the root's exact form.
    const auto picture = Client().Get(address.substr(address.find("/img/")));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->body, bytes);
    EXPECT_EQ(picture->get_header_value("Content-Type"), "image/jpeg");
    // The log keeps the size of such a value, not the value.
    const std::vector<platform_service::LoggedRequest> log = m_Service->Requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().params.at("image"), "(" + std::to_string(image.size()) + " bytes)");

    // 9u << 20 'A's is valid padded Base64, since its length is a multiple of four, so the 413
    // comes from the body's size and not from its format; only the status is checked, as the body
    // may not be JSON.
    Post("ct=miniClient&ac=uploadPic", {{"image", std::string(9u << 20, 'A')}}, &status);
    EXPECT_EQ(status, 413);
}

TEST_F(FeedbackRoutesTest, AFeedbackIsTakenOnlyWithItsTextsAndTheServicesOwnPictures) {
    // Two uploads give two addresses issued by this service. The image field of a feedback is a
    // JSON object whose values are such addresses.
    const std::string issued = Upload("QQ==")["data"].asString();
    const std::string second = Upload("QUI=")["data"].asString();
    const struct {
        const char* name;
        std::string comment;
        std::string contact;
        std::string image;
        bool taken;
    } cases[] = {
        {"no pictures", "Great games", "me@example.test", "", true},
        {"own pictures", "Great games", "me@example.test",
         R"({"1":")" + issued + R"(","2":")" + second + "\"}", true},
        {"empty comment", "", "me@example.test", "", false},
        {"blank contact", "Great games", "  ", "", false},
        {"foreign picture", "Great games", "me@example.test", R"({"1":"http://elsewhere.test/1.png"})",
         false},
        {"picture list no object", "Great games", "me@example.test", R"(["x"])", false},
        {"address no text", "Great games", "me@example.test", R"({"1":5})", false},
        {"not JSON", "Great games", "me@example.test", "{\"1\":", false},
    };
    // Every reply, taken or refused, must carry a non-empty msg.
    for (const auto& c : cases) {
        const Json::Value reply = Feedback(c.comment, c.contact, c.image);
        EXPECT_EQ(reply["state"].asBool(), c.taken) << c.name << ": " << reply;
        EXPECT_FALSE(reply["msg"].asString().empty()) << c.name;
    }
}

}  // namespace
