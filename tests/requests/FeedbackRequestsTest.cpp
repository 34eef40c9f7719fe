// The feedback window's requests against the platform service: a picture's upload (what it sends, its one
// outcome for every way it can end, and its time limit) and the comment (accepted, refused with the service's
// message, and every reply that cannot be read).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "client/gamesmainwindow/AttitudeBackThread.h"
#include "client/requests/HttpUploadThread.h"
#include "client/requests/RequestMessages.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/requests/RequestTestSupport.h"
#include "tests/support/RecordingWindow.h"
#include "utilitylib/ResponseParams.h"

namespace {

// Only compared: every request below is given this value and must hand it back as the message's
// wParam.
constexpr WPARAM kUpload = 7;

// Both backslash and slash count as folder separators, and a name without an extension is kept
// whole.
TEST(HttpUploadThread, TheUploadNameIsTheFileNameWithoutFolders) {
    const struct {
        const wchar_t* path;
        const wchar_t* name;
    } cases[] = {
        {L"C:\\Users\\me\\Pictures\\shot.png", L"shot.png"},
        {L"/home/me/Pictures/shot.png", L"shot.png"},
        {L"shot.png", L"shot.png"},
        {L"/home/me/Pictures/no extension", L"no extension"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHttpUploadThread::UploadName(c.path), c.name) << winapi::WideToUtf8(c.path);
    }
}

class FeedbackRequestsTest : public requests_test::ServiceFixture {
protected:
    void SetUp() override {
        StartService();
        // Each test gets its own folder of pictures, created after the service is running.
        m_Pictures = std::make_unique<testsupport::TempFolder>("/tmp/vesk-upload");
    }

    // A picture file of `bytes` in the test's folder; its path.
    std::wstring Picture(const std::string& name, const std::string& bytes) {
        const std::string path = m_Pictures->Path() + "/" + name;
        testsupport::WriteBytes(path, bytes);
        return winapi::Utf8ToWide(path);
    }

    void Upload(const std::wstring& path) {
        // Created on the heap; the test keeps no pointer to it after Start.
        auto* upload = new CHttpUploadThread(&m_Root, path, CHttpUploadThread::UploadAddress(),
                                             m_Window.Handle(), kUpload);
        ASSERT_TRUE(upload->Start(false));
    }

    // The one message the window got, after every message posted meanwhile was handled.
    RecordedMessage OnlyMessage() {
        // Waits for the first message, then handles everything already posted, so a stray second
        // message is counted; with none it returns a zeroed message instead of indexing an empty
        // list.
        EXPECT_TRUE(m_Window.AwaitCount(1));
        EXPECT_TRUE(m_Window.Flush());
        const std::vector<RecordedMessage> messages = m_Window.Messages();
        EXPECT_EQ(messages.size(), 1u);
        return messages.empty() ? RecordedMessage{0, 0, 0, {}} : messages[0];
    }

    std::unique_ptr<testsupport::TempFolder> m_Pictures;
    RecordingWindow m_Window{{WM_PICTURE_UPLOADED}};
};

TEST_F(FeedbackRequestsTest, APictureGoesOutAsBase64WithItsNameAndItsOwnReplyComesBack) {
    // The two bytes 0x00 0x01 are 16 bits, split into 6-bit groups 000000, 000000 and 0001 padded
    // to 000100, which is A, A, E, and one '=' stands for the missing third byte: "AAE=".
    Upload(Picture("shot.png", std::string("\x00\x01", 2)));
    const RecordedMessage message = OnlyMessage();
    EXPECT_EQ(message.message, static_cast<UINT>(WM_PICTURE_UPLOADED));
    EXPECT_EQ(message.wParam, kUpload);
    const CResponseParams reply(message.text.c_str());
    ASSERT_TRUE(reply.state) << message.text;
    const std::string address = reply.data.asString();
    // rfind with position 0 succeeds only at the start, so this is a prefix check on the issued
    // address.
    EXPECT_EQ(address.rfind(m_Service->BaseUrl() + "/img/feedback/", 0), 0u) << address;
    // The same reply is the login facade's stored one.
    EXPECT_EQ(m_Login.GetHttpResponse()->data.asString(), address);

    const Json::Value requests = RequestsOf("miniClient.uploadPic");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["method"].asString(), "POST");
    EXPECT_EQ(requests[0]["params"]["image"].asString(), "AAE=");
    EXPECT_EQ(requests[0]["params"]["name"].asString(), "shot.png");
    // The upload must carry no sign parameter and no cookie header.
    EXPECT_FALSE(requests[0]["params"].isMember("sign"));
    EXPECT_FALSE(requests[0]["headers"].isMember("cookie"));
}

TEST_F(FeedbackRequestsTest, AnEmptyPictureIsSentAndTheServicesRefusalComesBack) {
    // An empty file is still sent, with an empty image; the service's refusal arrives as an
    // ordinary upload reply whose state is false, not as a timeout.
    Upload(Picture("empty.png", ""));
    const RecordedMessage message = OnlyMessage();
    EXPECT_EQ(message.message, static_cast<UINT>(WM_PICTURE_UPLOADED));
    EXPECT_FALSE(CResponseParams(message.text.c_str()).state) << message.text;
    EXPECT_EQ(RequestsOf("miniClient.uploadPic")[0]["params"]["image"].asString(), "");
}

TEST_F(FeedbackRequestsTest, EveryUploadWithoutAUsableAnswerEndsInOneFailure) {
    struct Case {
        const char* name;
        bool fileThere;
        vesk_test::ServiceMisbehaviour misbehaviour;
        size_t requestsSent;
    };
    vesk_test::ServiceMisbehaviour emptyReply;
    emptyReply.route = "miniClient.uploadPic";
    emptyReply.body = "";
    vesk_test::ServiceMisbehaviour cutReply;
    cutReply.route = "miniClient.uploadPic";
    cutReply.cutAfter = 0;
    const Case cases[] = {
        {"the file is gone", false, {}, 0},
        {"an empty reply", true, emptyReply, 1},
        {"the connection breaks", true, cutReply, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the recorded requests and any misbehaviour, so requestsSent counts only this
        // case.
        ASSERT_TRUE(m_Service->Reset());
        if (!c.misbehaviour.route.empty()) {
            ASSERT_TRUE(m_Service->SetMisbehaviour(c.misbehaviour));
        }
        RecordingWindow window{{WM_PICTURE_UPLOADED}};
        std::wstring path = Picture("shot.png", "picture");
        if (!c.fileThere) {
            // With the file gone no request goes out, which is why this case expects 0 requests.
            std::filesystem::remove(winapi::ToNativePath(path));
        }
        auto* upload = new CHttpUploadThread(&m_Root, path, CHttpUploadThread::UploadAddress(),
                                             window.Handle(), kUpload);
        ASSERT_TRUE(upload->Start(false));
        ASSERT_TRUE(window.AwaitCount(1));
        ASSERT_TRUE(window.Flush());
        const std::vector<RecordedMessage> messages = window.Messages();
        ASSERT_EQ(messages.size(), 1u);
        // Every failure, whether before sending or after, is reported as WM_REQUEST_TIMEOUT
        // carrying the same wParam.
        EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_REQUEST_TIMEOUT));
        EXPECT_EQ(messages[0].wParam, kUpload);
        EXPECT_EQ(RequestsOf("miniClient.uploadPic").size(), c.requestsSent);
    }
}

// The service answers a few seconds after the picture went out, past the upload's base limit: a large
// picture, whose way out over a slow line may take that long, is still waited for; a tiny one is given up on.
TEST_F(FeedbackRequestsTest, AnUploadsTimeLimitGrowsWithThePictureItSends) {
    constexpr DWORD kBaseLimitMs = 1000;
    struct Case {
        const char* name;
        size_t bytes;
        UINT message;
    };
    const Case cases[] = {
        {"a large picture", 600000, WM_PICTURE_UPLOADED},
        {"a tiny picture", 1, WM_REQUEST_TIMEOUT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_Service->Reset());
        vesk_test::ServiceMisbehaviour late;
        late.route = "miniClient.uploadPic";
        // The reply comes 3000 ms after the picture is sent, three times the 1000 ms base limit,
        // so only a limit extended for the 600000-byte picture waits long enough.
        late.delayMs = 3 * kBaseLimitMs;
        ASSERT_TRUE(m_Service->SetMisbehaviour(late));
        RecordingWindow window{{WM_PICTURE_UPLOADED}};
        auto* upload =
            new CHttpUploadThread(&m_Root, Picture("shot.png", std::string(c.bytes, 'p')),
                                  CHttpUploadThread::UploadAddress(), window.Handle(), kUpload, kBaseLimitMs);
        ASSERT_TRUE(upload->Start(true));
        const std::vector<RecordedMessage> messages =
            requests_test::EveryMessage(window, "the upload did not end");
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, c.message);
        EXPECT_EQ(messages[0].wParam, kUpload);
    }
}

// A picture that is not a plain file of at most the limit is not sent, and its upload ends at once: a named
// pipe without a writer is never waited on, a link is not followed, and a file that grew past the limit
// after the window looked at it is not read whole.
TEST_F(FeedbackRequestsTest, APictureThatIsNoPlainFileOrTooLargeIsRefusedAtOnce) {
    struct Case {
        const char* name;
        std::function<std::wstring()> make;
    };
    const Case cases[] = {
        {"a named pipe",
         [this] {
             const std::string path = m_Pictures->Path() + "/pipe.png";
             // A pipe with no writer: opening it for reading blocks, so an upload that opened it
             // would never end.
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return winapi::Utf8ToWide(path);
         }},
        {"a link to a picture",
         [this] {
             const std::wstring target = Picture("target.png", "picture");
             const std::string path = m_Pictures->Path() + "/link.png";
             // The link points to a real plain file, yet the link itself must be refused.
             std::filesystem::create_symlink(winapi::ToNativePath(target), path);
             return winapi::Utf8ToWide(path);
         }},
        {"one byte over the limit",
         [this] { return Picture("large.png", std::string(CHttpUploadThread::kMaxPictureBytes + 1, 'p')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_Service->Reset());
        RecordingWindow window{{WM_PICTURE_UPLOADED}};
        const std::wstring path = c.make();
        auto* upload = new CHttpUploadThread(&m_Root, path, CHttpUploadThread::UploadAddress(),
                                             window.Handle(), kUpload);
        ASSERT_TRUE(upload->Start(false));
        const bool ended = window.AwaitCount(1);
        if (!ended) {
            // Lets an upload stuck opening the pipe go on, so that the test can end.
            const int writer = ::open(winapi::ToNativePath(path).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (writer >= 0) {
                ::close(writer);
            }
        }
        EXPECT_TRUE(ended) << "the upload did not end";
        if (!ended) {
            // Skips the message checks for a case that never ended, since there is nothing to
            // read.
            continue;
        }
        ASSERT_TRUE(window.Flush());
        const std::vector<RecordedMessage> messages = window.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, static_cast<UINT>(WM_REQUEST_TIMEOUT));
        EXPECT_EQ(messages[0].wParam, kUpload);
        EXPECT_EQ(RequestsOf("miniClient.uploadPic").size(), 0u) << "the picture was sent";
    }
}

TEST_F(FeedbackRequestsTest, TheCommentIsAcceptedOrRefusedWithTheServicesMessage) {
    // Uploads a picture first, so the comment can send an address the service itself issued.
    const std::string issued = [this] {
        Upload(Picture("shot.png", "A"));
        return CResponseParams(OnlyMessage().text.c_str()).data.asString();
    }();
    // The pictures argument is a JSON object mapping "1" to that address.
    const std::wstring pictures = L"{\"1\":\"" + winapi::Utf8ToWide(issued) + L"\"}";
    struct Case {
        const char* name;
        std::wstring contact;
        std::wstring pictures;
        std::optional<std::string> replaced;  // the service's reply replaced by this body
        UINT message;
        std::wstring text;
        bool cut = false;  // the connection breaks before the reply's first byte
    };
    // Only the first case has both contact and pictures; every unreadable or wordless reply still
    // gives WM_FEEDBACK_FAILED, with an empty text.
    const Case cases[] = {
        {"accepted", L"me@example.test", pictures, std::nullopt, WM_FEEDBACK_SUBMITTED, L""},
        {"refused", L"", L"", std::nullopt, WM_FEEDBACK_FAILED, L"Please leave a way to reach you."},
        {"refused in other words", L"me@example.test", L"",
         std::string(R"({"state":false,"msg":"暂停服务"})"), WM_FEEDBACK_FAILED, L"暂停服务"},
        {"refused without words", L"me@example.test", L"", std::string(R"({"state":false})"),
         WM_FEEDBACK_FAILED, L""},
        {"null", L"me@example.test", L"", std::string("null"), WM_FEEDBACK_FAILED, L""},
        // No words of the service's to show, yet the player is told the comment was not taken.
        {"not JSON", L"me@example.test", L"", std::string("<html>busy</html>"), WM_FEEDBACK_FAILED, L""},
        {"message no text", L"me@example.test", L"", std::string(R"({"state":false,"msg":[1]})"),
         WM_FEEDBACK_FAILED, L""},
        {"empty", L"me@example.test", L"", std::string(), WM_FEEDBACK_FAILED, L""},
        {"broken connection", L"me@example.test", L"", std::nullopt, WM_FEEDBACK_FAILED, L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets this case's replacement body, or a broken connection, for the feedback route before
        // the request starts.
        Misbehave("feedback.clientFeedback", 0, c.replaced, c.cut);
        RecordingWindow window;
        auto* request = new CAttitudeBackThread(&m_Root, L"Great games", c.contact, c.pictures, L"100001",
                                                window.Handle());
        ASSERT_TRUE(request->Start(false));
        ASSERT_TRUE(window.Flush());
        const std::vector<RecordedMessage> messages = window.Messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, c.message);
        // wParam carries a heap-allocated std::wstring that the receiver takes over; unique_ptr
        // frees it, and a null wParam counts as an empty text.
        std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(messages[0].wParam));
        EXPECT_EQ(text ? *text : std::wstring(), c.text);
        const Json::Value sent = RequestsOf("feedback.clientFeedback");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["params"]["feedback"].asString(), "Great games");
        // The image parameter is the pictures JSON converted to UTF-8, and an empty text when
        // there are none.
        EXPECT_EQ(sent[0]["params"]["image"].asString(), winapi::WideToUtf8(c.pictures));
        EXPECT_EQ(sent[0]["params"]["uid"].asString(), "100001");
        EXPECT_FALSE(sent[0]["params"].isMember("sign"));
    }
}

}  // namespace
