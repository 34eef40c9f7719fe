/*
 * Exercises the httpkit client classes (CHttpClientW, CHttpClientA, CHttpResponseW and the stepped
 * POST) against servers on the loopback interface. The HttpClientTest fixture runs a cpp-httplib
 * server on its own thread and records the last request each route answered, so tests can compare
 * the target, body and headers that reached the server with what the client was given. A bare
 * socket server, RawServer, covers replies the library cannot script: a silent peer, a body cut
 * short, or checking the raw request head. A self-signed TLS server checks that certificates
 * nobody vouches for are refused. Failures come back as httpclientexceptionW, and ErrorOf turns
 * each into its error code so a test can compare codes directly.
 */
#include "platform/httpkit/HttpClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi/CodePage.h"

namespace {

using namespace std::chrono_literals;

// Upper bound for waits that should end almost at once; a slow machine must not fail the test, but
// a hang must.
constexpr auto kGenerous = 5s;

// Runs f and gives the kit's error code of what it threw, kOk when it threw nothing.
template <typename F>
DWORD ErrorOf(F&& f) {
    // Only the kit's own exception is turned into a code; any other exception passes through and
    // fails the test.
    try {
        f();
    } catch (const httpclientexceptionW& e) {
        return e.GetErrorCode();
    }
    return httpkit::kOk;
}

// Drains a response by calling ReadContent with a buffer of piece bytes until it returns 0. Each
// read is also checked never to report more bytes than it was allowed to write.
std::string ReadAll(CHttpResponseW& response, DWORD piece = 4096) {
    std::string body;
    std::vector<char> buffer(piece);
    for (;;) {
        DWORD got = response.ReadContent(buffer.data(), piece);
        EXPECT_LE(got, piece);
        if (got == 0)
            break;
        body.append(buffer.data(), got);
    }
    return body;
}

// Value of one hexadecimal digit in either case, or -1 so the caller can leave a malformed escape
// as it is.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// How a web server reads a form body.
std::multimap<std::string, std::string> DecodeForm(const std::string& form) {
    // Turns '+' into a space and "%XY" into one byte. A '%' without two hex digits after it is
    // copied literally, so "%4" or "%zz" survives unchanged.
    auto decode = [](const std::string& text) {
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '+') {
                out += ' ';
            } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                       HexValue(text[i + 2]) >= 0) {
                // For "%2B" this gives 2 * 16 + 11 = 43, which is '+'.
                out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    };
    // A multimap, because a form may repeat a name.
    std::multimap<std::string, std::string> fields;
    size_t start = 0;
    // Splits on '&'. A trailing '&' yields one more pair with an empty name and value, and a pair
    // without '=' gets an empty value. An empty form yields no fields.
    while (start <= form.size() && !form.empty()) {
        size_t end = form.find('&', start);
        if (end == std::string::npos)
            end = form.size();
        std::string pair = form.substr(start, end - start);
        size_t equals = pair.find('=');
        fields.emplace(decode(pair.substr(0, equals)),
                       equals == std::string::npos ? std::string() : decode(pair.substr(equals + 1)));
        start = end + 1;
    }
    return fields;
}

// Selects an ANSI code page for one test and goes back to UTF-8 afterwards.
class AnsiCodePageScope {
public:
    // Records whether the switch worked, so a test can stop early on a system without code page
    // 936.
    explicit AnsiCodePageScope(UINT codePage) : m_selected(winapi::SetAnsiCodePage(codePage)) {}
    // Always returns to UTF-8, even when the selection failed, so the next test starts from the
    // default.
    ~AnsiCodePageScope() { winapi::SetAnsiCodePage(CP_UTF8); }
    bool Selected() const { return m_selected; }

private:
    bool m_selected;
};

// What the test server saw of the last request.
struct SeenRequest {
    // A copy taken under the fixture mutex, so a test can read it after the server thread has
    // moved on.
    std::string method;
    std::string target;
    std::string body;
    httplib::Headers headers;
    httplib::Params params;
};

// A server stopped before it runs would never stop; there is no notice of it running to wait on.
bool AwaitRunning(const httplib::Server& server) {
    // Polls every millisecond for up to ten seconds. Returning false lets SetUp fail the test
    // rather than hang later on a server that never started.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A local server with the routes the tests need; it records every request it answers.
class HttpClientTest : public ::testing::Test {
protected:
    // Four MiB plus 7, so the body never ends on a power-of-two boundary or on a 1023-byte read.
    static constexpr size_t kBigSize = 4 * 1024 * 1024 + 7;

    void SetUp() override {
        // Every recording route goes through this lambda. It replaces m_seen and counts the hit
        // under m_mutex, because the handlers run on server threads while tests read from their
        // own.
        auto record = [this](const httplib::Request& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_seen =
                SeenRequest{request.method, request.target, request.body, request.headers, request.params};
            ++m_hits;
        };
        m_server.Get("/echo", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("ok", "text/plain");
        });
        m_server.Post("/echo", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content("posted", "text/plain");
        });
        m_server.Get("/missing", [record](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = 404;
            response.set_header("X-Reply", "not here");
            response.set_content("missing", "text/plain");
        });
        // The body is produced on demand. Byte i is PatternByte(i), so a reader can check any
        // offset without the server keeping 4 MiB in memory.
        m_server.Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(kBigSize, "application/octet-stream",
                                          [](size_t offset, size_t length, httplib::DataSink& sink) {
                                              // Writes at most 64 KiB per call; the library calls
                                              // again with the next offset until kBigSize bytes
                                              // have gone out.
                                              std::string piece(std::min<size_t>(length, 65536), '\0');
                                              for (size_t i = 0; i < piece.size(); ++i)
                                                  piece[i] = PatternByte(offset + i);
                                              sink.write(piece.data(), piece.size());
                                              return true;
                                          });
        });
        m_server.Get("/chunked", [](const httplib::Request&, httplib::Response& response) {
            // No length is set, so the reply is chunked and carries no Content-Length header.
            response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
                sink.write("abc", 3);
                sink.write("def", 3);
                sink.done();
                return true;
            });
        });
        // Sends kHoldFirst bytes, then waits for the test before sending the rest.
        m_server.Get("/hold", [this](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
                std::string first(kHoldFirst, 'a');
                sink.write(first.data(), first.size());
                // Blocks the server thread until Release sets m_released. The first kHoldFirst
                // bytes are already written, so the client holds a partial body.
                std::unique_lock<std::mutex> lock(m_mutex);
                m_holdCv.wait(lock, [this] { return m_released; });
                lock.unlock();
                sink.write("tail", 4);
                sink.done();
                return true;
            });
        });
        // Replies with the client's source port; each new connection shows up as a different
        // number.
        m_server.Get("/port", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(std::to_string(request.remote_port), "text/plain");
        });
        m_server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
            response.set_redirect("/echo?from=redirect");
        });
        m_server.Post("/redirect", [](const httplib::Request&, httplib::Response& response) {
            // 303 tells the client to follow a POST with a GET, so the followed request lands on
            // the GET /echo route.
            response.set_redirect("/echo?from=redirect", 303);
        });
        m_server.Get("/redirect-file", [](const httplib::Request&, httplib::Response& response) {
            // A redirect to a scheme the client must not follow.
            response.set_redirect("file:///etc/passwd");
        });
        m_server.Get("/headers", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("X-Twice", "first");
            response.set_header("X-Twice", "second");
            // Leading and trailing spaces and tabs let tests check that the client trims header
            // values.
            response.set_header("X-Spaced", " \t padded value\t ");
            response.set_header("X-Empty", "");
            response.set_content("ok", "text/plain");
        });
        m_server.Get("/redirect-headers", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("X-Hop", "redirect");
            // The redirect carries its own header, which must not show up in the final response.
            response.set_redirect("/headers");
        });
        // Binding first and listening on a separate thread gives the test the port before any
        // request is made.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        ASSERT_TRUE(AwaitRunning(m_server));
    }

    void TearDown() override {
        // Lets a /hold provider still waiting on m_holdCv finish, instead of leaving a server
        // thread blocked while the server stops.
        Release();
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    // Deterministic byte for each offset of the /big body. For offset 10 it is (1310 + 1) & 0xFF =
    // 31.
    static char PatternByte(size_t offset) { return static_cast<char>((offset * 131 + offset / 7) & 0xFF); }

    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_holdCv.notify_all();
    }

    std::wstring Url(const std::string& pathAndQuery) const {
        // The path is given in UTF-8 and widened, so tests can write non-ASCII paths as plain
        // string literals.
        return L"http://127.0.0.1:" + std::to_wstring(m_port) + winapi::Utf8ToWide(pathAndQuery);
    }

    SeenRequest Seen() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

    int Hits() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_hits;
    }

    // Size of the first piece /hold sends before it waits: 64 KiB.
    static constexpr size_t kHoldFirst = 64 * 1024;

    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_holdCv;
    // Set only by Release and never cleared. Each test gets a fresh fixture, so each /hold starts
    // held.
    bool m_released = false;
    SeenRequest m_seen;
    int m_hits = 0;
};

// Parameters: encoding in each text mode, order, and where they go.

struct EncodingCase {
    // The name and value as given to AddParam.
    const wchar_t* name;
    const wchar_t* value;
    const char* utf8Wire;  // UTF-8 mode, and ANSI mode under the UTF-8 code page
    const char* gbkWire;   // ANSI mode under code page 936
    // The parameter name the server should decode from the query.
    const char* decodedName;
    const char* utf8Value;  // what the server decodes in UTF-8 mode
};

// The rows cover reserved characters ('&', '=', '+', '#', '%'), a space that must become %20 and
// not '+', unreserved characters that stay as they are, and non-ASCII text in both name and value.
const EncodingCase kEncodingCases[] = {
    {L"q", L"a&b=c", "q=a%26b%3Dc", "q=a%26b%3Dc", "q", "a&b=c"},
    {L"k", L"1+1 #x%", "k=1%2B1%20%23x%25", "k=1%2B1%20%23x%25", "k", "1+1 #x%"},
    {L"n&m=", L"v", "n%26m%3D=v", "n%26m%3D=v", "n&m=", "v"},
    {L"safe", L"AZaz09-_.~", "safe=AZaz09-_.~", "safe=AZaz09-_.~", "safe", "AZaz09-_.~"},
    {L"zh", L"中文", "zh=%E4%B8%AD%E6%96%87", "zh=%D6%D0%CE%C4", "zh", "中文"},
    {L"名", L"é/?", "%E5%90%8D=%C3%A9%2F%3F", "%C3%FB=%A8%A6%2F%3F", "名", "é/?"},
};

TEST_F(HttpClientTest, GetEncodesParametersInUtf8AndAnsiModes) {
    // Each row is sent three times: in UTF-8 mode, in ANSI mode under the default UTF-8 code page,
    // and in ANSI mode under code page 936. Only the last gives different bytes on the wire.
    for (const EncodingCase& test : kEncodingCases) {
        SCOPED_TRACE(test.utf8Wire);
        {
            CHttpClientW client;
            client.SetUseUtf8(true);
            client.AddParam(test.name, test.value, 0);
            std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/echo")));
            EXPECT_EQ(response->GetStatus(), 200u);
            SeenRequest seen = Seen();
            EXPECT_EQ(seen.target, std::string("/echo?") + test.utf8Wire);
            // Exactly one decoded parameter shows that the encoded '&' and '=' did not split the
            // value.
            ASSERT_EQ(seen.params.count(test.decodedName), 1u);
            EXPECT_EQ(seen.params.find(test.decodedName)->second, test.utf8Value);
        }
        {
            CHttpClientW client;  // ANSI mode under the default (UTF-8) code page
            client.AddParam(test.name, test.value, 0);
            delete client.RequestGet(Url("/echo"));
            EXPECT_EQ(Seen().target, std::string("/echo?") + test.utf8Wire);
        }
        {
            // Scoped to this block, so the other two blocks of the next row run under UTF-8 again.
            AnsiCodePageScope gbk(936);
            ASSERT_TRUE(gbk.Selected());
            CHttpClientW client;
            client.AddParam(test.name, test.value, 0);
            delete client.RequestGet(Url("/echo"));
            EXPECT_EQ(Seen().target, std::string("/echo?") + test.gbkWire);
        }
    }
}

TEST_F(HttpClientTest, NarrowClientTakesAnsiTextAndConvertsItInUtf8Mode) {
    AnsiCodePageScope gbk(936);
    ASSERT_TRUE(gbk.Selected());
    const std::string gbkText = "\xD6\xD0\xCE\xC4";  // 中文 in code page 936
    // The same 936-encoded input goes out as it is in ANSI mode and converted to UTF-8 in UTF-8
    // mode.
    for (bool utf8 : {false, true}) {
        CHttpClientA client;
        client.SetUseUtf8(utf8);
        client.AddParam("zh", gbkText, 0);
        delete client.RequestGet("http://127.0.0.1:" + std::to_string(m_port) + "/echo");
        EXPECT_EQ(Seen().target, utf8 ? "/echo?zh=%E4%B8%AD%E6%96%87" : "/echo?zh=%D6%D0%CE%C4");
    }
}

// Sorting ignores case, so "Auth" sits between "ac" and "ct". "b" and "B" compare equal, and the
// expected target keeps them in the order they were added.
TEST_F(HttpClientTest, ParametersGoOutOrderedByNameWithoutRegardToCase) {
    CHttpClientW client;
    client.AddParam(L"ct", L"user", 0);
    client.AddParam(L"ac", L"getInfo", 0);
    client.AddParam(L"Auth", L"t1", 0);
    client.AddParam(L"b", L"first", 0);
    client.AddParam(L"B", L"second", 0);
    delete client.RequestGet(Url("/echo"));
    EXPECT_EQ(Seen().target, "/echo?ac=getInfo&Auth=t1&b=first&B=second&ct=user");
}

// Parameters go after any query already in the address, with one '&' between them. An empty '?' or
// a trailing '&' gains no extra separator, and a fragment is dropped.
TEST_F(HttpClientTest, ParametersJoinTheAddressQuery) {
    struct Case {
        std::string address;
        std::string expectedTarget;
    } cases[] = {
        {"/echo", "/echo?a=1"},      {"/echo?ct=x", "/echo?ct=x&a=1"},
        {"/echo?", "/echo?a=1"},     {"/echo?ct=x&", "/echo?ct=x&a=1"},
        {"/echo#part", "/echo?a=1"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address);
        CHttpClientW client;
        client.AddParam(L"a", L"1", 0);
        delete client.RequestGet(Url(test.address));
        EXPECT_EQ(Seen().target, test.expectedTarget);
    }

    // A root address without a path gets its slash before the query.
    CHttpClientW client;
    client.AddParam(L"ac", L"x", 0);
    std::unique_ptr<CHttpResponseW> response(
        client.RequestGet(L"http://127.0.0.1:" + std::to_wstring(m_port)));
    EXPECT_EQ(response->GetStatus(), 404u);  // the test server has no "/" route
}

TEST_F(HttpClientTest, EncodedFlagsSendNameOrValueAsGiven) {
    CHttpClientW client;
    // ParamEncodedValue sends the value's "%2B" untouched, so the server decodes it to '+'.
    // ParamEncodedName leaves only the name alone, so "v w" still becomes "v%20w". ParamEncoded
    // leaves both as given.
    client.AddParam(L"sig", L"a%2Bb", CHttpClientW::ParamEncodedValue);
    client.AddParam(L"x%20y", L"v w", CHttpClientW::ParamEncodedName);
    client.AddParam(L"z", L"%41", CHttpClientW::ParamEncoded);
    delete client.RequestGet(Url("/echo"));
    SeenRequest seen = Seen();
    EXPECT_EQ(seen.target, "/echo?sig=a%2Bb&x%20y=v%20w&z=%41");
    EXPECT_EQ(seen.params.find("sig")->second, "a+b");
}

// POST: one call, and in steps with progress.

TEST_F(HttpClientTest, RequestPostSendsAnEncodedForm) {
    CHttpClientW client;
    client.SetUseUtf8(true);
    // The query in the address stays in the target. Only the added parameters form the body,
    // sorted by name, so login_id comes before login_pwd.
    client.AddParam(L"login_pwd", L"p&ss=w+rd %", 0);
    client.AddParam(L"login_id", L"名字", 0);
    std::unique_ptr<CHttpResponseW> response(client.RequestPost(Url("/echo?ct=miniClient&ac=login")));
    EXPECT_EQ(response->GetStatus(), 200u);
    EXPECT_EQ(ReadAll(*response), "posted");

    SeenRequest seen = Seen();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/echo?ct=miniClient&ac=login");
    EXPECT_EQ(seen.body, "login_id=%E5%90%8D%E5%AD%97&login_pwd=p%26ss%3Dw%2Brd%20%25");
    auto form = DecodeForm(seen.body);
    EXPECT_EQ(form.find("login_pwd")->second, "p&ss=w+rd %");
    EXPECT_EQ(form.find("login_id")->second, "名字");
    auto type = seen.headers.find("Content-Type");
    ASSERT_NE(type, seen.headers.end());
    EXPECT_EQ(type->second, "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, SteppedPostSendsAtMostOneStepPerProceed) {
    // The body is "image=" (6 bytes) plus 3000 'Q' plus "&name=a%20b.png" (15 bytes), 3021 bytes
    // in all.
    const std::wstring image(3000, L'Q');
    CHttpClientW client;
    client.AddParam(L"image", image, 0);
    client.AddParam(L"name", L"a b.png", 0);
    const std::string expectedBody = "image=" + std::string(3000, 'Q') + "&name=a%20b.png";

    client.BeginPost(Url("/echo"));
    std::vector<uint64_t> sentBeforeEachStep;
    std::unique_ptr<CHttpResponseW> response;
    // Proceed returns null while body bytes remain, and the response once the last piece is sent.
    // With 1024-byte steps the third call sends the last 973 bytes and answers, so Query sees 0,
    // 1024 and 2048 sent before each step.
    while (!response) {
        CHttpPostStatW stat;
        client.Query(stat);
        EXPECT_EQ(stat.TotalBytes(), expectedBody.size());
        sentBeforeEachStep.push_back(stat.SentBytes());
        // Stops a client that never answers from looping for ever.
        ASSERT_LE(sentBeforeEachStep.size(), 10u) << "Proceed never returned the response";
        response.reset(client.Proceed(1024));
    }
    EXPECT_EQ(sentBeforeEachStep, (std::vector<uint64_t>{0, 1024, 2048}));
    EXPECT_EQ(response->GetStatus(), 200u);
    EXPECT_EQ(ReadAll(*response), "posted");
    EXPECT_EQ(Seen().body, expectedBody);

    // The POST is over once its response is out.
    CHttpPostStatW stat;
    // Returning the response ends the POST, so Query and Proceed fail until BeginPost is called
    // again.
    EXPECT_EQ(ErrorOf([&] { client.Query(stat); }), httpkit::kNoPostInProgress);
    EXPECT_EQ(ErrorOf([&] { delete client.Proceed(1024); }), httpkit::kNoPostInProgress);
}

TEST_F(HttpClientTest, SteppedPostWithoutParametersAnswersAtTheFirstStep) {
    CHttpClientW client;
    client.BeginPost(Url("/echo"));
    CHttpPostStatW stat;
    // With nothing to send, the POST counts as done at once, and the first Proceed returns the
    // response.
    client.Query(stat);
    EXPECT_EQ(stat.TotalBytes(), 0u);
    EXPECT_TRUE(stat.IsDone());
    std::unique_ptr<CHttpResponseW> response(client.Proceed(1024));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetStatus(), 200u);
    EXPECT_EQ(Seen().body, "");
}

// Headers, status, length.

TEST_F(HttpClientTest, HeadersTravelBothWays) {
    CHttpClientW client;
    // A header name given in lower case still reaches the server; the server's header lookup
    // ignores case.
    client.AddHeader(L"cookie", L"a=1;b=2;");
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/missing")));
    SeenRequest seen = Seen();
    auto cookie = seen.headers.find("Cookie");
    ASSERT_NE(cookie, seen.headers.end());
    EXPECT_EQ(cookie->second, "a=1;b=2;");
    auto agent = seen.headers.find("User-Agent");
    ASSERT_NE(agent, seen.headers.end());
    // With no User-Agent added, the client sends its default one.
    EXPECT_EQ(agent->second, httpkit::kDefaultUserAgent);

    EXPECT_EQ(response->GetHeader(L"X-Reply"), L"not here");
    // GetHeader finds a header whatever the case of the name asked for, and gives an empty string
    // for a header the response lacks.
    EXPECT_EQ(response->GetHeader(L"x-reply"), L"not here");
    EXPECT_EQ(response->GetHeader(L"X-Absent"), L"");

    CHttpClientW custom;
    custom.AddHeader(L"User-Agent", L"tester/2");
    delete custom.RequestGet(Url("/echo"));
    seen = Seen();
    // An added User-Agent replaces the default one rather than adding a second.
    EXPECT_EQ(seen.headers.count("User-Agent"), 1u);
    EXPECT_EQ(seen.headers.find("User-Agent")->second, "tester/2");
}

// A reply's headers are the final reply's (not a redirect's on the way), the first of each name, their
// values without the blanks around them.
TEST_F(HttpClientTest, ReplyHeadersAreTheFinalRepliesFirstOfEachName) {
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    };
    // Both the direct reply and the one reached through a redirect must give these values. X-Hop
    // and Location belong only to the redirect, so they must read as empty.
    const Case cases[] = {
        {L"X-Twice", L"first"},
        {L"x-twice", L"first"},
        {L"X-Spaced", L"padded value"},
        {L"X-Empty", L""},
        {L"Content-Type", L"text/plain"},
        {L"X-Hop", L""},
        {L"Location", L""},
        {L"X-Absent", L""},
    };
    for (const char* path : {"/headers", "/redirect-headers"}) {
        CHttpClientW client;
        std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url(path)));
        ASSERT_EQ(response->GetStatus(), 200u) << path;
        for (const Case& c : cases)
            EXPECT_EQ(response->GetHeader(c.name), c.value) << path << " " << winapi::WideToUtf8(c.name);
        // The body is "ok", so Content-Length is 2 on both paths.
        EXPECT_EQ(response->GetContentLength(), 2u) << path;
        EXPECT_EQ(ReadAll(*response), "ok") << path;
    }
}

TEST_F(HttpClientTest, HeaderThatWouldSplitTheRequestIsRefused) {
    // CR or LF in a value, a colon in a name, or an empty name would each let the header change
    // the request's framing.
    const std::pair<std::wstring, std::wstring> bad[] = {
        {L"cookie", L"a=1\r\nX-Injected: yes"},
        {L"cookie", L"a=1\nX-Injected: yes"},
        {L"X-Bad: name", L"v"},
        {L"", L"v"},
    };
    for (const auto& [name, value] : bad) {
        CHttpClientW client;
        client.AddHeader(name, value);  // never throws: the request reports it
        int before = Hits();
        EXPECT_EQ(ErrorOf([&] { delete client.RequestGet(Url("/echo")); }), httpkit::kBadHeader);
        // An unchanged hit count shows the request was refused before anything reached the server.
        EXPECT_EQ(Hits(), before);
    }
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseNotAnException) {
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/missing")));
    EXPECT_EQ(response->GetStatus(), 404u);
    // Length of "missing". A 404 still gives a readable response with its headers and body.
    EXPECT_EQ(response->GetContentLength(), 7u);
    EXPECT_EQ(ReadAll(*response), "missing");
}

// Requests made one after another on one thread share nothing: each connects afresh, whether its
// client was used up or kept.
TEST_F(HttpClientTest, EachRequestOnAThreadConnectsAfresh) {
    // Six distinct source ports, from three fresh clients and three requests on one kept client,
    // mean six separate connections.
    std::set<std::string> ports;
    CHttpClientW kept;
    for (int i = 0; i < 3; ++i) {
        CHttpClientW client;
        std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/port")));
        ports.insert(ReadAll(*response));
        std::unique_ptr<CHttpResponseW> again(kept.RequestGet(Url("/port")));
        ports.insert(ReadAll(*again));
    }
    EXPECT_EQ(ports.size(), 6u);
}

// A forked child makes its requests with handles of its own: the one its parent's thread keeps for its
// next request (with the wake-up sockets of the parent's transfers) is not used in the child.
TEST_F(HttpClientTest, AForkedChildRequestsWithHandlesOfItsOwn) {
    {
        // The parent makes a request first, so its thread has a handle kept for the next request
        // when fork happens.
        CHttpClientW client;
        std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/echo")));
        ASSERT_EQ(ReadAll(*response), "ok");
    }
    // Built before fork, so the child only has to make the request.
    const std::wstring url = Url("/echo");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The exit code tells the parent how the child got on: 0 good body, 2 wrong body, 3
        // exception, 1 if it never got past the request.
        int code = 1;
        try {
            CHttpClientW client;
            std::unique_ptr<CHttpResponseW> response(client.RequestGet(url));
            code = ReadAll(*response) == "ok" ? 0 : 2;
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no answer, 2: a wrong body, 3: the kit threw";
    // The parent's kept handle still serves the parent.
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/echo")));
    EXPECT_EQ(ReadAll(*response), "ok");
}

// A request on a thread carries nothing of the one made before it there: not its method, its body, its
// address, its headers nor its user agent, whether the one before ended well or not.
TEST_F(HttpClientTest, ARequestCarriesNothingOfTheOneBeforeIt) {
    // The four ways the first request can end: a POST, a GET that followed a redirect, a GET whose
    // 4 MiB body is left unread, and a GET refused on a file: redirect.
    enum class Before { kPost, kGet, kGetNotRead, kRefused };
    for (const Before before : {Before::kPost, Before::kGet, Before::kGetNotRead, Before::kRefused}) {
        // Attached to each expectation so a failure names which kind of first request came before.
        const int kind = static_cast<int>(before);
        {
            // Gives the first request a custom User-Agent, an extra header and a parameter. None
            // of these may reach the plain requests after it.
            CHttpClientW first;
            first.AddHeader(L"User-Agent", L"tester/2");
            first.AddHeader(L"X-Before", L"1");
            first.AddParam(L"a", L"1", 0);
            if (before == Before::kPost) {
                std::unique_ptr<CHttpResponseW> response(first.RequestPost(Url("/echo")));
                EXPECT_EQ(ReadAll(*response), "posted");
            } else if (before == Before::kGet) {
                std::unique_ptr<CHttpResponseW> response(first.RequestGet(Url("/redirect")));
                EXPECT_EQ(ReadAll(*response), "ok");
            } else if (before == Before::kGetNotRead) {
                delete first.RequestGet(Url("/big"));
            } else {
                EXPECT_EQ(ErrorOf([&] { delete first.RequestGet(Url("/redirect-file")); }),
                          httpkit::kUnsupportedScheme);
            }
        }
        for (const bool post : {false, true}) {
            CHttpClientW plain;
            std::unique_ptr<CHttpResponseW> response(post ? plain.RequestPost(Url("/echo?second=1"))
                                                          : plain.RequestGet(Url("/echo?second=1")));
            EXPECT_EQ(ReadAll(*response), post ? "posted" : "ok") << kind;
            const SeenRequest seen = Seen();
            EXPECT_EQ(seen.method, post ? "POST" : "GET") << kind;
            EXPECT_EQ(seen.target, "/echo?second=1") << kind;
            // A POST without parameters sends an empty body, so neither request may carry the
            // first one's "a=1".
            EXPECT_EQ(seen.body, "") << kind;
            EXPECT_EQ(seen.headers.count("X-Before"), 0u) << kind;
            ASSERT_EQ(seen.headers.count("User-Agent"), 1u) << kind;
            EXPECT_EQ(seen.headers.find("User-Agent")->second, httpkit::kDefaultUserAgent) << kind;
        }
    }
}

TEST_F(HttpClientTest, ContentLengthIsZeroWithoutTheHeader) {
    CHttpClientW client;
    // /chunked sends no Content-Length, so GetContentLength reports 0 while the whole body still
    // reads.
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/chunked")));
    EXPECT_EQ(response->GetHeader(L"Content-Length"), L"");
    EXPECT_EQ(response->GetContentLength(), 0u);
    EXPECT_EQ(ReadAll(*response), "abcdef");
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyToHttp) {
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/redirect")));
    EXPECT_EQ(response->GetStatus(), 200u);
    EXPECT_EQ(ReadAll(*response), "ok");
    EXPECT_EQ(Seen().target, "/echo?from=redirect");

    CHttpClientW other;
    // Only checks that the file: redirect fails. The exact code is checked in
    // ARequestCarriesNothingOfTheOneBeforeIt.
    EXPECT_NE(ErrorOf([&] { delete other.RequestGet(Url("/redirect-file")); }), httpkit::kOk);

    // The thread's next request goes to its own address, not to where a redirect led the last one.
    CHttpClientW next;
    std::unique_ptr<CHttpResponseW> after(next.RequestGet(Url("/echo?after=redirect")));
    EXPECT_EQ(ReadAll(*after), "ok");
    EXPECT_EQ(Seen().target, "/echo?after=redirect");
}

// A client that leaves redirects to its caller hands the redirect over as the response, with its Location,
// and asks nothing of where it leads; a client on the same thread after it follows again.
TEST_F(HttpClientTest, AClientThatDoesNotFollowRedirectsHandsThemOver) {
    // GET gets a 302 and POST a 303 from /redirect. With following turned off, each is handed back
    // as it is.
    for (const bool post : {false, true}) {
        SCOPED_TRACE(post ? "POST" : "GET");
        const int hitsBefore = Hits();
        {
            CHttpClientW client;
            client.SetFollowRedirects(false);
            std::unique_ptr<CHttpResponseW> response(post ? client.RequestPost(Url("/redirect"))
                                                          : client.RequestGet(Url("/redirect")));
            EXPECT_EQ(response->GetStatus(), post ? 303u : 302u);
            EXPECT_EQ(response->GetHeader(L"Location"), L"/echo?from=redirect");
            ReadAll(*response);
        }
        // An unchanged count shows /echo was never requested. /redirect itself does not record
        // hits.
        EXPECT_EQ(Hits(), hitsBefore) << "the redirect's target was asked: " << Seen().target;

        CHttpClientW next;
        std::unique_ptr<CHttpResponseW> followed(post ? next.RequestPost(Url("/redirect"))
                                                      : next.RequestGet(Url("/redirect")));
        EXPECT_EQ(followed->GetStatus(), 200u);
        EXPECT_EQ(ReadAll(*followed), "ok");
        // The followed POST lands on GET /echo, because the 303 switches the method; "ok" is the
        // GET route's reply.
        EXPECT_EQ(Seen().target, "/echo?from=redirect");
    }
}

// Reading the body.

TEST_F(HttpClientTest, LargeBodyIsReadInBoundedPieces) {
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/big")));
    ASSERT_EQ(response->GetContentLength(), kBigSize);
    // 0x55 fills the buffer, but reads ask for only 1023 bytes, so the last byte is a sentinel for
    // any write past the size.
    std::vector<char> buffer(1024, '\x55');
    size_t offset = 0;
    for (;;) {
        DWORD got = response->ReadContent(buffer.data(), 1023);
        ASSERT_EQ(buffer[1023], '\x55') << "wrote past the size";
        if (got == 0)
            break;
        // Each read fills the buffer unless the body ends.
        ASSERT_EQ(got, std::min<size_t>(1023, kBigSize - offset));
        for (DWORD i = 0; i < got; ++i)
            ASSERT_EQ(buffer[i], PatternByte(offset + i)) << "at " << offset + i;
        offset += got;
    }
    EXPECT_EQ(offset, kBigSize);
    // Once the body has ended, later reads keep returning 0.
    EXPECT_EQ(response->ReadContent(buffer.data(), 1023), 0u);
}

TEST_F(HttpClientTest, OneReadHoldsTheWholeReplyWhenItFits) {
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/big")));
    std::vector<char> buffer(kBigSize + 100);
    // One read may return the whole 4 MiB body; it is not held to some internal piece size.
    EXPECT_EQ(response->ReadContent(buffer.data(), static_cast<DWORD>(buffer.size())), kBigSize);
    EXPECT_EQ(buffer[kBigSize - 1], PatternByte(kBigSize - 1));
    EXPECT_EQ(response->ReadContent(buffer.data(), 10), 0u);
}

TEST_F(HttpClientTest, ReadReturnsBeforeTheBodyEndsAndWaitsToFillItsBuffer) {
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(Url("/hold")));
    // The server holds everything after its first piece: a read that fits in it returns.
    auto first = std::async(std::launch::async, [&] {
        std::vector<char> buffer(1024);
        return response->ReadContent(buffer.data(), 1024);
    });
    ASSERT_EQ(first.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(first.get(), 1024u);

    // A read larger than what has arrived waits for more rather than returning a part.
    const size_t rest = kHoldFirst - 1024 + 4;
    std::string text(rest, '\0');
    auto second = std::async(std::launch::async, [&] { return response->ReadContent(text.data(), rest); });
    // Still waiting after 300 ms shows the read does not return the 64512 bytes that have already
    // arrived.
    EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
    Release();
    ASSERT_EQ(second.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(second.get(), rest);
    EXPECT_EQ(text, std::string(kHoldFirst - 1024, 'a') + "tail");
}

TEST_F(HttpClientTest, ResponseOutlivesItsClient) {
    std::unique_ptr<CHttpResponseW> response;
    {
        CHttpClientW client;
        response.reset(client.RequestGet(Url("/chunked")));
    }
    // Two-byte reads take the body after the client is gone: "ab", "cd", "ef".
    EXPECT_EQ(ReadAll(*response, 2), "abcdef");
}

// Addresses and failures.

TEST_F(HttpClientTest, OnlyHttpAndHttpsAddressesAreFetched) {
    // Non-HTTP schemes give kUnsupportedScheme. A missing scheme, an empty address and an empty
    // host give kBadUrl, and both RequestGet and BeginPost check the address.
    const struct {
        std::wstring address;
        DWORD error;
    } cases[] = {
        {L"ftp://127.0.0.1/file", httpkit::kUnsupportedScheme},
        {L"file:///etc/passwd", httpkit::kUnsupportedScheme},
        {L"gopher://127.0.0.1/", httpkit::kUnsupportedScheme},
        {L"127.0.0.1/echo", httpkit::kBadUrl},
        {L"", httpkit::kBadUrl},
        {L"http://", httpkit::kBadUrl},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(winapi::WideToUtf8(test.address));
        CHttpClientW client;
        EXPECT_EQ(ErrorOf([&] { delete client.RequestGet(test.address); }), test.error);
        EXPECT_EQ(ErrorOf([&] { client.BeginPost(test.address); }), test.error);
    }
    CHttpClientW upper;
    std::unique_ptr<CHttpResponseW> response(
        upper.RequestGet(L"HTTP://127.0.0.1:" + std::to_wstring(m_port) + L"/echo"));
    EXPECT_EQ(response->GetStatus(), 200u);
}

// Binds to port 0 so the kernel picks a free loopback port, then closes the socket, leaving a port
// with nothing listening on it.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

TEST(HttpClientFailureTest, NetworkFailuresThrowTheKitException) {
    const std::wstring refused = L"http://127.0.0.1:" + std::to_wstring(FreePort()) + L"/x";
    CHttpClientW client;
    // A connection to that port is refused, which gives kConnectFailed. BeginPost connects at
    // once, since it reports the same code.
    EXPECT_EQ(ErrorOf([&] { delete client.RequestGet(refused); }), httpkit::kConnectFailed);
    EXPECT_EQ(ErrorOf([&] { client.BeginPost(refused); }), httpkit::kConnectFailed);
    // The .invalid top-level domain is reserved never to resolve, so the lookup itself fails.
    EXPECT_EQ(ErrorOf([&] { delete client.RequestGet(L"http://no-such-host.invalid/"); }),
              httpkit::kResolveFailed);

    // Checks that the kit's exception can be caught as std::exception and that what() holds the
    // same message as GetErrorMsg, converted to UTF-8.
    try {
        delete client.RequestGet(refused);
        FAIL() << "no exception";
    } catch (const std::exception& e) {  // the client's code may catch it as std::exception
        EXPECT_NE(std::string(e.what()), "");
        auto* kit = dynamic_cast<const httpclientexceptionW*>(&e);
        ASSERT_NE(kit, nullptr);
        EXPECT_EQ(winapi::WideToUtf8(kit->GetErrorMsg()), e.what());
    }
}

TEST(HttpClientFailureTest, MisuseOfTheSteppedPostThrows) {
    CHttpClientW client;
    CHttpPostStatW stat;
    // Query and Proceed on a client that has never called BeginPost.
    EXPECT_EQ(ErrorOf([&] { client.Query(stat); }), httpkit::kNoPostInProgress);
    EXPECT_EQ(ErrorOf([&] { delete client.Proceed(1024); }), httpkit::kNoPostInProgress);
}

// A bare TCP server for what an HTTP server library does not do: it takes one connection, reads
// the request head, sends a scripted reply, then closes or keeps the connection open and silent.
class RawServer {
public:
    enum class After { Close, StaySilent };

    // The constructor body runs after every member is set up, so the serving thread starts with
    // m_requestSeen already bound to m_requestIn.
    RawServer(std::string reply, After after) : m_reply(std::move(reply)), m_after(after) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free loopback port, read back by getsockname below.
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 4);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }

    // Setting m_stop releases a StaySilent connection. Shutting the listener down wakes an accept
    // that never got a connection, so the join can finish either way.
    ~RawServer() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_stopCv.notify_all();
        shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        close(m_listener);
    }

    std::wstring Url() const { return L"http://127.0.0.1:" + std::to_wstring(m_port) + L"/stall"; }

    // True once a whole request head has arrived (and the reply, if any, has been sent).
    bool WaitForRequest(std::chrono::seconds limit) {
        // The future is ready once Serve has stored the request and sent any reply.
        return m_requestSeen.wait_for(limit) == std::future_status::ready;
    }

    // The request as it came over the wire; valid after WaitForRequest.
    const std::string& Request() const { return m_request; }

private:
    // Serves exactly one connection. A failed accept, as after shutdown in the destructor, returns
    // without setting the promise.
    void Serve() {
        int connection = accept(m_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the request head. A request body, if any, is not
        // read.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = recv(connection, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            request.append(buffer, static_cast<size_t>(got));
        }
        // An empty reply sends nothing, which leaves the client waiting for a response.
        if (!m_reply.empty())
            send(connection, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
        // Stored before the promise is set, so a caller that has seen WaitForRequest succeed reads
        // a complete m_request.
        m_request = request;
        m_requestIn.set_value();
        // StaySilent keeps the connection open and quiet until the destructor, so the client stays
        // blocked.
        if (m_after == After::StaySilent) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_stopCv.wait(lock, [this] { return m_stop; });
        }
        close(connection);
    }

    std::string m_reply;
    After m_after;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::promise<void> m_requestIn;
    // Must be declared after m_requestIn, which it takes its future from when it is initialised.
    std::shared_future<void> m_requestSeen = m_requestIn.get_future().share();
    std::string m_request;
    std::mutex m_mutex;
    std::condition_variable m_stopCv;
    bool m_stop = false;
};

TEST(HttpClientCancelTest, CancelEndsARequestWaitingForItsReply) {
    // The server reads the request and never answers, so RequestGet can end only through Cancel.
    RawServer server("", RawServer::After::StaySilent);
    CHttpClientW client;
    auto request = std::async(std::launch::async,
                              [&] { return ErrorOf([&] { delete client.RequestGet(server.Url()); }); });
    ASSERT_TRUE(server.WaitForRequest(10s));
    // Cancel is called from the test thread while RequestGet blocks on another thread.
    client.Cancel();
    ASSERT_EQ(request.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(request.get(), httpkit::kCancelled);
}

TEST(HttpClientCancelTest, CancelEndsAReadWaitingForTheBody) {
    // The reply promises 100 bytes, sends 10 and goes silent, so the second read waits for 90
    // bytes that never come.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789",
                     RawServer::After::StaySilent);
    CHttpClientW client;
    std::promise<void> firstPieceRead;
    auto reading = std::async(std::launch::async, [&] {
        return ErrorOf([&] {
            std::unique_ptr<CHttpResponseW> response(client.RequestGet(server.Url()));
            char buffer[100];
            EXPECT_EQ(response->ReadContent(buffer, 10), 10u);
            firstPieceRead.set_value();
            response->ReadContent(buffer, 90);
        });
    });
    // Cancel only after the first 10 bytes are read, so it lands on the blocked second read and
    // not on the request.
    ASSERT_EQ(firstPieceRead.get_future().wait_for(10s), std::future_status::ready);
    client.Cancel();
    ASSERT_EQ(reading.wait_for(kGenerous), std::future_status::ready);
    EXPECT_EQ(reading.get(), httpkit::kCancelled);
}

TEST(HttpClientWireTest, HeadersAreSentAsGivenAndAnEmptyValueStays) {
    // 204 has no body, so the response is complete as soon as the head arrives.
    RawServer server("HTTP/1.1 204 No Content\r\n\r\n", RawServer::After::Close);
    CHttpClientW client;
    client.AddHeader(L"cookie", L"a=1;b=2;");
    client.AddHeader(L"X-Empty", L"");
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(server.Url()));
    EXPECT_EQ(response->GetStatus(), 204u);
    ASSERT_TRUE(server.WaitForRequest(10s));
    // The header name goes out in the case it was given.
    EXPECT_NE(server.Request().find("\r\ncookie: a=1;b=2;\r\n"), std::string::npos) << server.Request();
    // A header with an empty value is still sent and not dropped.
    EXPECT_NE(server.Request().find("\r\nX-Empty:"), std::string::npos) << server.Request();
    // The client does not add an Expect header.
    EXPECT_EQ(server.Request().find("Expect:"), std::string::npos);
}

TEST(HttpClientCancelTest, BodyCutShortIsAFailure) {
    // The connection closes after 10 of the 100 promised bytes. Reading then reports
    // kReceiveFailed instead of returning a short body.
    RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", RawServer::After::Close);
    CHttpClientW client;
    std::unique_ptr<CHttpResponseW> response(client.RequestGet(server.Url()));
    char buffer[100];
    EXPECT_EQ(ErrorOf([&] { response->ReadContent(buffer, sizeof buffer); }), httpkit::kReceiveFailed);
}

TEST_F(HttpClientTest, CancelledClientRefusesEveryRequest) {
    CHttpClientW fresh;
    // Cancel before any request makes every later request fail at once, without reaching the
    // server.
    fresh.Cancel();  // before any request
    int before = Hits();
    EXPECT_EQ(ErrorOf([&] { delete fresh.RequestGet(Url("/echo")); }), httpkit::kCancelled);
    EXPECT_EQ(ErrorOf([&] { delete fresh.RequestPost(Url("/echo")); }), httpkit::kCancelled);
    EXPECT_EQ(ErrorOf([&] { fresh.BeginPost(Url("/echo")); }), httpkit::kCancelled);
    EXPECT_EQ(Hits(), before);

    // After a request, its response stops reading and a POST in progress stops too.
    CHttpClientW used;
    // The response is taken before Cancel, and a POST is begun, so both are in progress when the
    // client is cancelled.
    std::unique_ptr<CHttpResponseW> response(used.RequestGet(Url("/chunked")));
    used.AddParam(L"a", L"1", 0);
    used.BeginPost(Url("/echo"));
    used.Cancel();
    char buffer[8];
    // Cancelling the client also stops reads on a response it already returned.
    EXPECT_EQ(ErrorOf([&] { response->ReadContent(buffer, sizeof buffer); }), httpkit::kCancelled);
    EXPECT_EQ(ErrorOf([&] { delete used.Proceed(1024); }), httpkit::kCancelled);
    EXPECT_EQ(ErrorOf([&] { delete used.RequestGet(Url("/echo")); }), httpkit::kCancelled);

    // A copy carries the cancelled state; a copy of a live client works on its own.
    CHttpClientW copy(used);
    EXPECT_EQ(ErrorOf([&] { delete copy.RequestGet(Url("/echo")); }), httpkit::kCancelled);
    CHttpClientW live;
    live.AddParam(L"k", L"v", 0);
    // Copied while still live, so cancelling the original afterwards leaves the copy working,
    // parameters included.
    CHttpClientW liveCopy(live);
    live.Cancel();
    delete liveCopy.RequestGet(Url("/echo"));
    EXPECT_EQ(Seen().target, "/echo?k=v");
}

// TLS: a server whose certificate nobody vouches for is refused.

class TempFolder {
public:
    // mkdtemp replaces the X's in place to make a fresh directory; the destructor removes it with
    // everything in it.
    TempFolder() {
        char pattern[] = "/tmp/httpkit-test-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer is set to the subject, so no authority vouches for the certificate.
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    if (ok) {
        FILE* certFile = std::fopen(certPath.c_str(), "w");
        FILE* keyFile = std::fopen(keyPath.c_str(), "w");
        // Both files are closed whether or not the writes succeeded.
        ok = certFile && keyFile && PEM_write_X509(certFile, cert) &&
             PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr);
        if (certFile)
            std::fclose(certFile);
        if (keyFile)
            std::fclose(keyFile);
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

TEST(HttpClientTlsTest, UntrustedCertificateIsRefused) {
    TempFolder folder;
    const std::string certPath = folder.Path() + "/cert.pem";
    const std::string keyPath = folder.Path() + "/key.pem";
    ASSERT_TRUE(WriteSelfSignedCertificate(certPath, keyPath));
    httplib::SSLServer server(certPath.c_str(), keyPath.c_str());
    ASSERT_TRUE(server.is_valid());
    std::atomic<int> hits{0};
    server.Get("/secret", [&](const httplib::Request&, httplib::Response& response) {
        ++hits;
        response.set_content("secret", "text/plain");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    ASSERT_TRUE(AwaitRunning(server));

    CHttpClientW client;
    // The cookie would reach the server only if the TLS handshake went through.
    client.AddHeader(L"cookie", L"token=1");
    EXPECT_EQ(ErrorOf([&] {
                  delete client.RequestGet(L"https://127.0.0.1:" + std::to_wstring(port) + L"/secret");
              }),
              httpkit::kTlsFailed);
    // No hit shows the request was stopped before any request reached the handler.
    EXPECT_EQ(hits.load(), 0);

    server.stop();
    serving.join();
}

}  // namespace
