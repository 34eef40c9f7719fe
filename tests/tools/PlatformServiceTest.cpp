// The platform service: as a process through the test harness (start, refusal to start, signatures, routing,
// misbehaviour, request log, control) and embedded (routes, signature maps, concurrency, stopping).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "tests/support/PlatformServiceProcess.h"
#include "tools/platform-service/PlatformService.h"

using vesk_test::ComputeServiceSign;
using vesk_test::DeploymentKeys;
using vesk_test::PlatformServiceProcess;
using vesk_test::ServiceMisbehaviour;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Hashes all of `text` with SHA-256 and writes each digest byte as two lower-case hex digits, so a
// 32-byte digest gives 64 characters. hex[3] holds the two digits plus the terminator.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    char hex[3];
    std::string result;
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(hex, sizeof hex, "%02x", digest[i]);
        result += hex;
    }
    return result;
}

// Percent-encodes every byte except letters, digits and - _ . ~, with upper-case hex. For example
// "a&b c" becomes "a%26b%20c". Bytes are read as unsigned char, so UTF-8 bytes above 0x7F also
// come out as two hex digits.
std::string Encode(const std::string& text) {
    std::string encoded;
    char hex[4];
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    return encoded;
}

// Joins the encoded pairs with '&' in the order given. {{"a","1"},{"b","x y"}} gives
// "a=1&b=x%20y", and no pairs give an empty string.
std::string Query(const Pairs& pairs) {
    std::string query;
    for (const auto& [key, value] : pairs) {
        query += (query.empty() ? "" : "&") + Encode(key) + "=" + Encode(value);
    }
    return query;
}

std::map<std::string, std::string> MapOf(const Pairs& pairs) {
    return {pairs.begin(), pairs.end()};
}

// The pairs come out in the map's byte-wise key order, so queries built from them list keys
// sorted.
Pairs PairsOf(const std::map<std::string, std::string>& map) {
    return {map.begin(), map.end()};
}

// A text that does not parse records a non-fatal failure and the test goes on with whatever
// ParseJson left in the value.
Json::Value Parse(const std::string& text) {
    Json::Value value;
    EXPECT_TRUE(PlatformServiceProcess::ParseJson(text, value)) << "not JSON: " << text;
    return value;
}

// Builds a JSON object of string members, the form in which the service echoes parameters, so maps
// can be compared with its replies.
Json::Value ObjectOf(const std::map<std::string, std::string>& map) {
    Json::Value object(Json::objectValue);
    for (const auto& [key, value] : map) {
        object[key] = value;
    }
    return object;
}

// An empty result records a failure but does not stop the caller. Callers append file names to the
// returned string directly, as in folder + "bad.json".
std::string TempFolder() {
    const std::string folder = vesk_test::detail::MakeTempFolder("vesk-service-test-");
    EXPECT_FALSE(folder.empty());
    return folder;
}

// Sends one request over a plain socket and returns everything the server sent until it closed.
std::string RawExchange(int port, const std::string& request) {
    // Connects to loopback on `port`. The 30-second receive timeout bounds the read loop if the
    // server never closes.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string received;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t count = 0;
        // Reads until recv returns 0, when the server closed, or -1, on timeout or error.
        // Everything sent before the close is kept.
        while ((count = recv(fd, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        }
    }
    // The socket is closed on every path, including after a failed connect.
    close(fd);
    return received;
}

// ---------------------------------------------------------------------------------------------------------
// The signature, computed three ways: from its definition here, by the harness, by the service.

TEST(ServiceSignatureTest, MatchesItsDefinition) {
    // The key comes from the build's Deployment.ini, so this test fails early if that file lacks a
    // well-formed key.
    const std::string key = vesk_test::BuildDeploymentKeys().signingKey;
    ASSERT_EQ(key.size(), 32u) << "the build's Deployment.ini should hold a 32-character SigningKey";
    // Each case names the exact text hashed before the key is appended. Keys are sorted byte-wise,
    // each gives "key=value&", values stay raw and sign is skipped. For example {ac:x, ab:y}
    // hashes "ab=y&ac=x&" plus the key, and no parameters hash the key alone.
    const struct {
        const char* name;
        std::map<std::string, std::string> params;
        std::string digestInput;
    } cases[] = {
        {"byte-wise key order, last & kept", {{"ac", "x"}, {"ab", "y"}}, "ab=y&ac=x&"},
        {"capitals sort before small letters",
         {{"userId", "7"}, {"clientId", "X"}, {"ct", "exeGame"}},
         "clientId=X&ct=exeGame&userId=7&"},
        {"values raw, with & and =", {{"q", "a&b=c"}, {"e", ""}}, "e=&q=a&b=c&"},
        {"sign itself is left out", {{"a", "1"}, {"sign", "whatever"}}, "a=1&"},
        {"no parameters", {}, ""},
        {"UTF-8 bytes", {{"name", "星河"}}, "name=星河&"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected value is derived here from the definition, and then the harness and the
        // service must each give the same lower-case hex.
        const std::string expected = Sha256Hex(c.digestInput + key);
        EXPECT_EQ(ComputeServiceSign(c.params, key), expected);
        EXPECT_EQ(platform_service::ComputeSignature(c.params, key), expected);
        EXPECT_EQ(expected.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Starting and refusing to start.

TEST(ServiceStartTest, RefusesToStartWithoutItsSettings) {
    const DeploymentKeys buildKeys = vesk_test::BuildDeploymentKeys();
    DeploymentKeys noKey = buildKeys;
    noKey.signingKey.clear();
    // Chooses which Deployment.ini to write: none, the build's keys, or the build's keys with
    // SigningKey emptied.
    enum class Ini { kNone, kBuildKeys, kWithoutKey };
    const struct {
        const char* name;
        Ini ini;
        std::vector<std::string> args;  // after --program-folder FOLDER unless `noFolder`
        bool noFolder;
        const char* expectedMessage;
    } cases[] = {
        {"no Deployment.ini", Ini::kNone, {}, false, "Deployment.ini"},
        {"no SigningKey", Ini::kWithoutKey, {}, false, "SigningKey"},
        {"no program folder", Ini::kBuildKeys, {}, true, "--program-folder"},
        {"port not a number", Ini::kBuildKeys, {"--port", "http"}, false, "port"},
        {"unknown option", Ini::kBuildKeys, {"--verbose", "1"}, false, "--verbose"},
        {"missing demo data", Ini::kBuildKeys, {"--data", "/nonexistent/demo.json"}, false, "demo data"},
        {"demo data not JSON", Ini::kBuildKeys, {"--data", "@bad"}, false, "demo data"},
    };
    // Each case runs in its own temp folder. "--program-folder FOLDER" is passed unless noFolder
    // is set.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = TempFolder();
        if (c.ini == Ini::kBuildKeys) {
            ASSERT_TRUE(vesk_test::WriteDeploymentIni(folder, buildKeys));
        } else if (c.ini == Ini::kWithoutKey) {
            ASSERT_TRUE(vesk_test::WriteDeploymentIni(folder, noKey));
        }
        std::vector<std::string> args;
        if (!c.noFolder) {
            args = {"--program-folder", folder};
        }
        for (const auto& arg : c.args) {
            // "@bad" is replaced by the path of a file written just now with an unclosed array, so
            // the demo data exists but is not JSON.
            if (arg == "@bad") {
                std::ofstream(folder + "bad.json") << "{\"accounts\": [";
                args.push_back(folder + "bad.json");
            } else {
                args.push_back(arg);
            }
        }
        // Every settings error must end with exit code 2, print nothing on stdout, name the
        // missing thing on stderr, and never print the signing key, even when the message is about
        // SigningKey.
        const auto result = vesk_test::RunPlatformServiceToExit(args);
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.standardOutput, "");
        EXPECT_NE(result.standardError.find(c.expectedMessage), std::string::npos) << result.standardError;
        EXPECT_EQ(result.standardError.find(buildKeys.signingKey), std::string::npos);
        std::filesystem::remove_all(folder);
    }
}

// A second process on the first one's port cannot bind. It must exit with 1, which keeps this
// failure apart from the settings errors' 2.
TEST(ServiceStartTest, ExitsWithOneWhenThePortIsTaken) {
    PlatformServiceProcess first;
    ASSERT_TRUE(first.Started()) << first.StartError();
    const auto result = vesk_test::RunPlatformServiceToExit(
        {"--program-folder", first.ProgramFolder(), "--port", std::to_string(first.Port())});
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.standardOutput, "");
}

// The smallest well-formed demo data, an object with accounts and games arrays, must let the
// process start. Stop must then report exit status 0.
TEST(ServiceStartTest, StartsWithGivenDemoData) {
    const std::string folder = TempFolder();
    std::ofstream(folder + "demo.json") << R"({"accounts": [], "games": [{"game_id": 1}]})";
    PlatformServiceProcess::Options options;
    options.dataFile = folder + "demo.json";
    PlatformServiceProcess service(options);
    EXPECT_TRUE(service.Started()) << service.StartError();
    EXPECT_EQ(service.Stop(), 0);
    std::filesystem::remove_all(folder);
}

// The shipped demo data has what the client's login and game records read.
TEST(ServiceStartTest, ShippedDemoDataIsComplete) {
    // The shipped demo file is looked for beside the service program by cutting the path after its
    // last '/'. "/x/bin/svc" gives "/x/bin/platform-demo.json". With no '/', rfind's npos plus one
    // is 0, leaving the bare file name.
    const std::string program = VESK_PLATFORM_SERVICE;
    const std::string path = program.substr(0, program.rfind('/') + 1) + "platform-demo.json";
    Json::Value data;
    std::string error;
    ASSERT_TRUE(platform_service::LoadDemoData(path, data, error)) << error;
    ASSERT_GT(data["accounts"].size(), 0u);
    ASSERT_GT(data["games"].size(), 0u);
    for (const auto& account : data["accounts"]) {
        // Each account needs these string fields and a cookies object, and each game needs
        // integral ids, a string name and version, and at least one package part.
        for (const char* key : {"login_id", "password", "uid", "nid", "name", "user_img", "auth"}) {
            EXPECT_TRUE(account[key].isString()) << key;
        }
        EXPECT_TRUE(account["cookies"].isObject());
    }
    for (const auto& game : data["games"]) {
        for (const char* key : {"game_id", "status", "version_code"}) {
            EXPECT_TRUE(game[key].isIntegral()) << key;
        }
        for (const char* key : {"name", "version"}) {
            EXPECT_TRUE(game[key].isString()) << key;
        }
        EXPECT_GT(game["package"]["parts"].size(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------------------
// The service as a process.

class ServiceProcessTest : public ::testing::Test {
protected:
    // The process is started when the fixture is built. SetUp only checks it, so a failed start
    // stops each test with the harness's error.
    void SetUp() override { ASSERT_TRUE(m_Service.Started()) << m_Service.StartError(); }

    httplib::Result Get(const std::string& pathAndQuery, const httplib::Headers& headers = {}) {
        auto client = m_Service.MakeClient();
        return client.Get(pathAndQuery, headers);
    }

    // The body is sent as given with the form content type, so callers encode it themselves.
    httplib::Result PostForm(const std::string& pathAndQuery, const std::string& body) {
        auto client = m_Service.MakeClient();
        return client.Post(pathAndQuery, body, "application/x-www-form-urlencoded");
    }

    // GET "/?..." with `params` signed by the service's key.
    httplib::Result GetSigned(const std::map<std::string, std::string>& params) {
        // The harness signs with the running service's key, and PairsOf lists the signed keys in
        // sorted order.
        return Get("/?" + Query(PairsOf(vesk_test::SignedParams(params, m_Service.SigningKey()))));
    }

    PlatformServiceProcess m_Service;
};

// client.hello needs no signature. Stop() ends the process with SIGTERM and must see exit status
// 0.
TEST_F(ServiceProcessTest, AnswersAndStopsCleanlyOnSigterm) {
    EXPECT_GT(m_Service.Port(), 0);
    auto reply = Get("/?ct=client&ac=hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Json::Value body = Parse(reply->body);
    EXPECT_EQ(body["state"], true);
    EXPECT_EQ(body["code"], 0);
    EXPECT_EQ(body["data"]["service"], "platform-service");
    EXPECT_EQ(m_Service.Stop(), 0);
}

TEST_F(ServiceProcessTest, RepliesWithACompactEnvelope) {
    auto reply = Get("/?ct=client&ac=hello");
    ASSERT_TRUE(reply);
    // A compact reply has no space or newline anywhere, and the envelope has exactly these four
    // members.
    EXPECT_EQ(reply->body.find_first_of(" \n"), std::string::npos) << reply->body;
    const Json::Value body = Parse(reply->body);
    EXPECT_EQ(body.getMemberNames(), (std::vector<std::string>{"code", "data", "msg", "state"}));
    EXPECT_TRUE(body["state"].isBool());
    EXPECT_TRUE(body["code"].isInt());
    EXPECT_TRUE(body["msg"].isString());
}

TEST_F(ServiceProcessTest, AcceptsCorrectlySignedEcho) {
    // The values hold '&', '=', a space, '+', UTF-8 and an empty string. The query encodes them,
    // so the service must decode each one before it checks the sign.
    const std::map<std::string, std::string> params = {
        {"ct", "client"}, {"ac", "echo"},          {"clientId", "0f3c9a"},
        {"userId", "7"},  {"note", "a&b=c 中文+"}, {"empty", ""},
    };
    // The signature from its definition, independently of both implementations.
    std::string digestInput;
    // Builds the digest input from the map's sorted keys, the same rule the first test checks,
    // without calling either implementation.
    for (const auto& [key, value] : params) {
        digestInput += key + "=" + value + "&";
    }
    auto signedParams = params;
    signedParams["sign"] = Sha256Hex(digestInput + m_Service.SigningKey());

    auto reply = Get("/?" + Query(PairsOf(signedParams)));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    const Json::Value body = Parse(reply->body);
    EXPECT_EQ(body["state"], true) << reply->body;
    EXPECT_EQ(body["code"], 0);
    // echo returns every received parameter, sign included, as string members.
    EXPECT_EQ(body["data"], ObjectOf(signedParams));

    const Json::Value log = m_Service.Requests();
    ASSERT_EQ(log.size(), 1u);
    // A route is "ct.ac" when both are given. The log has exactly one entry because each test gets
    // a fresh process.
    EXPECT_EQ(log[0]["route"], "client.echo");
    EXPECT_EQ(log[0]["signature_ok"], true);
}

TEST_F(ServiceProcessTest, RefusesEchoWithoutAValidSign) {
    const std::map<std::string, std::string> params = {{"ct", "client"}, {"ac", "echo"}, {"userId", "7"}};
    // The good sign covers the unaltered parameters. It is reused below with a changed or added
    // parameter to show the sign covers every parameter but itself.
    const std::string good = ComputeServiceSign(params, m_Service.SigningKey());
    const struct {
        const char* name;
        std::map<std::string, std::string> sent;
    } cases[] = {
        {"missing sign", params},
        {"empty sign",
         [&] {
             auto p = params;
             p["sign"] = "";
             return p;
         }()},
        {"wrong sign",
         [&] {
             auto p = params;
             // 64 zeros have the right length and alphabet but the wrong value.
             p["sign"] = std::string(64, '0');
             return p;
         }()},
        {"altered parameter",
         [&] {
             auto p = params;
             p["sign"] = good;
             p["userId"] = "8";
             return p;
         }()},
        {"added parameter",
         [&] {
             auto p = params;
             p["sign"] = good;
             p["extra"] = "1";
             return p;
         }()},
        {"signed with another key",
         [&] {
             auto p = params;
             p["sign"] = ComputeServiceSign(params, "00000000000000000000000000000000");
             return p;
         }()},
    };
    // Reset before each case leaves only this case's request in the log.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_Service.Reset());
        auto reply = Get("/?" + Query(PairsOf(c.sent)));
        ASSERT_TRUE(reply);
        // A refused signature still gets HTTP 200. The refusal is in the envelope as state false,
        // code 401, that msg and null data, and the request is still logged with signature_ok
        // false.
        EXPECT_EQ(reply->status, 200);
        const Json::Value body = Parse(reply->body);
        EXPECT_EQ(body["state"], false);
        EXPECT_EQ(body["code"], 401);
        EXPECT_EQ(body["msg"], "invalid signature");
        EXPECT_TRUE(body["data"].isNull());
        const Json::Value log = m_Service.Requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0]["signature_ok"], false);
    }
}

TEST_F(ServiceProcessTest, MergesFormBodyWithQuery) {
    // The address carries ct and ac, the form body the rest; a space may come as "+", and a name given in
    // both keeps the query's value.
    std::map<std::string, std::string> all = {
        {"ct", "client"}, {"ac", "echo"},          {"clientId", "c1"},      {"gameId", "1001"},
        {"dup", "query"}, {"note", "hello world"}, {"math", "1+1=2 & more"}};
    // The sign covers the merged set: ct, ac and dup from the query, the rest from the body. The
    // body's dup=body loses to the query's dup=query.
    const std::string sign = ComputeServiceSign(all, m_Service.SigningKey());
    // note is sent as "hello+world", where '+' must read as a space. math is encoded, so its
    // literal '+' goes as "%2B" and must stay '+'.
    const std::string body =
        "clientId=c1&gameId=1001&dup=body&note=hello+world&math=" + Encode("1+1=2 & more") + "&sign=" + sign;
    auto reply = PostForm("/?ct=client&ac=echo&dup=query", body);
    ASSERT_TRUE(reply);
    const Json::Value parsed = Parse(reply->body);
    EXPECT_EQ(parsed["state"], true) << reply->body;
    all["sign"] = sign;
    EXPECT_EQ(parsed["data"], ObjectOf(all));

    const Json::Value log = m_Service.Requests();
    ASSERT_EQ(log.size(), 1u);
    // The log keeps the method, the path without its query, lower-cased header names and the
    // merged parameters.
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[0]["path"], "/");
    EXPECT_EQ(log[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(log[0]["params"], ObjectOf(all));
}

TEST_F(ServiceProcessTest, RefusesUnknownRoutes) {
    // The route is "ct.ac", ct alone when there is no ac, or the path when there is no ct. Control
    // paths are never logged, hence the null route.
    const struct {
        const char* request;
        const char* route;
    } cases[] = {
        {"/?ct=client&ac=nothing", "client.nothing"},
        {"/?ct=nothing", "nothing"},
        {"/", "/"},
        {"/no/such/path?ct=client&ac=hello", "/no/such/path"},
        {"/__control/nothing", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        ASSERT_TRUE(m_Service.Reset());
        // Each request is sent once as GET and once as POST, so a logged route has two entries.
        // Both must get 404 in status and in envelope code.
        for (const bool post : {false, true}) {
            auto reply = post ? PostForm(c.request, "a=1") : Get(c.request);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 404);
            const Json::Value body = Parse(reply->body);
            EXPECT_EQ(body["state"], false);
            EXPECT_EQ(body["code"], 404);
        }
        const Json::Value log = m_Service.Requests();
        if (c.route == nullptr) {
            EXPECT_EQ(log.size(), 0u);
        } else {
            ASSERT_EQ(log.size(), 2u);
            EXPECT_EQ(log[0]["route"], c.route);
        }
    }
}

TEST_F(ServiceProcessTest, DelaysTheReply) {
    ServiceMisbehaviour slow;
    slow.route = "client.hello";
    // A 700 ms delay on client.hello must hold the reply at least that long and change nothing
    // else about it.
    slow.delayMs = 700;
    ASSERT_TRUE(m_Service.SetMisbehaviour(slow));
    const auto start = std::chrono::steady_clock::now();
    auto reply = Get("/?ct=client&ac=hello");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply);
    EXPECT_GE(elapsed, std::chrono::milliseconds(700));
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(Parse(reply->body)["state"], true);
}

TEST_F(ServiceProcessTest, ReplacesStatusAndBody) {
    // The normal body is read before any misbehaviour so the cases can compare against it.
    const std::string normal = Get("/?ct=client&ac=hello")->body;
    // The misbehaviour values follow its member order. The third is the status, where 0 keeps the
    // route's own 200. The fourth is a replacement body, and the last flag makes the reply not
    // JSON.
    const struct {
        const char* name;
        ServiceMisbehaviour misbehaviour;
        int status;
        std::optional<std::string> body;  // nothing: the route's own body
        bool json;
    } cases[] = {
        {"status only", {"client.hello", 0, 503, std::nullopt, std::nullopt, false}, 503, normal, true},
        {"body only",
         {"client.hello", 0, 0, std::string("{\"state\":false,\"code\":77}"), std::nullopt, false},
         200,
         std::string("{\"state\":false,\"code\":77}"),
         true},
        {"not JSON", {"client.hello", 0, 0, std::nullopt, std::nullopt, true}, 200, std::nullopt, false},
        {"body wins over not JSON",
         {"client.hello", 0, 500, std::string("[1]"), std::nullopt, true},
         500,
         std::string("[1]"),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(m_Service.SetMisbehaviour(c.misbehaviour));
        auto reply = Get("/?ct=client&ac=hello");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status);
        if (c.body) {
            EXPECT_EQ(reply->body, *c.body);
        }
        Json::Value ignored;
        EXPECT_EQ(PlatformServiceProcess::ParseJson(reply->body, ignored), c.json) << reply->body;
        // Other routes behave.
        auto other = GetSigned({{"ct", "client"}, {"ac", "echo"}});
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 200);
        EXPECT_EQ(Parse(other->body)["state"], true);
    }
    // After clearing, hello must return exactly the normal body again.
    ASSERT_TRUE(m_Service.ClearMisbehaviour("client.hello"));
    auto reply = Get("/?ct=client&ac=hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, normal);
}

TEST_F(ServiceProcessTest, CutBodyFailsTheClientsRead) {
    const std::string normal = Get("/?ct=client&ac=hello")->body;
    ServiceMisbehaviour cut;
    cut.route = "client.hello";
    // Cutting after 10 bytes declares the full Content-Length, sends 10 bytes and closes, so
    // httplib reports a Read error instead of a short body.
    cut.cutAfter = 10;
    ASSERT_TRUE(m_Service.SetMisbehaviour(cut));

    auto reply = Get("/?ct=client&ac=hello");
    EXPECT_FALSE(reply);
    EXPECT_EQ(reply.error(), httplib::Error::Read);

    // On the wire: the whole length declared, ten bytes sent, the connection closed.
    const std::string raw =
        RawExchange(m_Service.Port(), "GET /?ct=client&ac=hello HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The raw reply must declare the normal body's length, and everything after the blank line
    // must be that body's first 10 bytes.
    const auto headerEnd = raw.find("\r\n\r\n");
    ASSERT_NE(headerEnd, std::string::npos) << raw;
    EXPECT_NE(raw.find("Content-Length: " + std::to_string(normal.size()) + "\r\n"), std::string::npos)
        << raw;
    EXPECT_EQ(raw.substr(headerEnd + 4), normal.substr(0, 10));
}

TEST_F(ServiceProcessTest, CutBeyondTheBodySendsItWhole) {
    const std::string normal = Get("/?ct=client&ac=hello")->body;
    ServiceMisbehaviour cut;
    cut.route = "client.hello";
    // A cut at exactly the body's length leaves nothing to cut, so the whole body arrives. This is
    // the boundary of the previous test.
    cut.cutAfter = normal.size();
    ASSERT_TRUE(m_Service.SetMisbehaviour(cut));
    auto reply = Get("/?ct=client&ac=hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, normal);
}

TEST_F(ServiceProcessTest, RefusesMalformedControlRequests) {
    // Each body fails on one point: not JSON, not an object, no route, an empty route, a negative
    // or string delay, status 42, a negative cut, a non-bool not_json, or a non-string body.
    const char* const bodies[] = {
        "not json",
        "[]",
        R"({})",
        R"({"route": ""})",
        R"({"route": "client.hello", "delay_ms": -1})",
        R"({"route": "client.hello", "delay_ms": "5"})",
        R"({"route": "client.hello", "status": 42})",
        R"({"route": "client.hello", "cut_after": -5})",
        R"({"route": "client.hello", "not_json": "yes"})",
        R"({"route": "client.hello", "body": 5})",
    };
    // Requests carry the valid control token, so each 400 comes from checking the body and not
    // from the token.
    auto client = m_Service.MakeClient();
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        auto reply =
            client.Post("/__control/misbehave", m_Service.ControlHeaders(), body, "application/json");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400);
        EXPECT_EQ(Parse(reply->body)["state"], false);
    }
    // clear also needs a route, so an empty object is refused.
    auto clear = client.Post("/__control/clear", m_Service.ControlHeaders(), "{}", "application/json");
    ASSERT_TRUE(clear);
    EXPECT_EQ(clear->status, 400);
    // Nothing of the above took effect.
    auto reply = Get("/?ct=client&ac=hello");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(Parse(reply->body)["state"], true);
}

// The control paths answer only whoever started the service: another local process has no token.
TEST_F(ServiceProcessTest, ControlPathsAnswerOnlyTheHolderOfTheToken) {
    ASSERT_EQ(Get("/?ct=client&ac=hello")->status, 200);
    auto client = m_Service.MakeClient();
    // Three header sets: no token, a made-up token of the same shape, and an empty token. Each
    // must get 403, and the log read must not leak the logged route.
    for (const httplib::Headers& headers :
         {httplib::Headers{}, httplib::Headers{{"X-Control-Token", "0123456789abcdef0123456789abcdef"}},
          httplib::Headers{{"X-Control-Token", ""}}}) {
        auto log = client.Get("/__control/requests", headers);
        ASSERT_TRUE(log);
        EXPECT_EQ(log->status, 403);
        EXPECT_EQ(log->body.find("client.hello"), std::string::npos);
        for (const char* path : {"/__control/reset", "/__control/clear", "/__control/misbehave"}) {
            SCOPED_TRACE(path);
            auto reply =
                client.Post(path, headers, R"({"route":"client.hello","status":503})", "application/json");
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 403);
            EXPECT_EQ(Parse(reply->body)["code"], 403);
        }
    }
    // Nothing of the above took effect.
    EXPECT_EQ(Get("/?ct=client&ac=hello")->status, 200);
    // Exactly two hello entries remain, so none of the refused resets cleared the log.
    EXPECT_EQ(m_Service.RequestsOf("client.hello").size(), 2u);
}

TEST_F(ServiceProcessTest, LogsRequestsWithoutTheSigningKey) {
    // before and after, in milliseconds since the epoch, bracket the time of every entry.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    ASSERT_TRUE(Get("/?ct=client&ac=hello", {{"cookie", "a=1;b=2;"}, {"User-Agent", "VeskTest/1"}}));
    ASSERT_TRUE(GetSigned({{"ct", "client"}, {"ac", "echo"}, {"userId", "7"}}));
    ASSERT_TRUE(PostForm("/pay", "order=42"));
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();

    const Json::Value log = m_Service.Requests();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["route"], "client.hello");
    EXPECT_EQ(log[0]["params"], ObjectOf({{"ct", "client"}, {"ac", "hello"}}));
    // Cookie values are secrets: the log keeps their names only.
    EXPECT_EQ(log[0]["headers"]["cookie"], "a=***;b=***;");
    EXPECT_EQ(log[0]["headers"]["user-agent"], "VeskTest/1");
    EXPECT_EQ(log[0]["signature_ok"], true);
    EXPECT_EQ(log[1]["route"], "client.echo");
    EXPECT_EQ(log[1]["params"]["userId"], "7");
    // echo was sent without a cookie, so its entry has no cookie header at all.
    EXPECT_FALSE(log[1]["headers"].isMember("cookie"));
    EXPECT_EQ(log[2]["method"], "POST");
    EXPECT_EQ(log[2]["route"], "/pay");
    EXPECT_EQ(log[2]["params"]["order"], "42");
    // Entry times must not go backwards and must fall inside the bracket.
    std::int64_t previous = before;
    for (const auto& entry : log) {
        EXPECT_GE(entry["time"].asInt64(), previous);
        EXPECT_LE(entry["time"].asInt64(), after);
        previous = entry["time"].asInt64();
    }
    // Reading the log is not logged, and the key is never in it.
    const Json::Value again = m_Service.Requests();
    EXPECT_EQ(again.size(), 3u);
    // The echo was signed with the key, but only the hash travels. The whole compact log must
    // still not contain the key itself.
    EXPECT_EQ(platform_service::WriteCompact(again).find(m_Service.SigningKey()), std::string::npos);
}

// Passwords, codes, auths, tokens and cookies are never kept in the log: names and empty values stay.
TEST_F(ServiceProcessTest, LogsNoSecretValues) {
    // The password is sent percent-encoded as "p%40ss" and code is empty. The log's query keeps
    // the address's own text.
    ASSERT_TRUE(PostForm("/user/?ac=login&micro=1", "login_id=a&login_pwd=p%40ss&code=&session_id=s"));
    ASSERT_TRUE(Get("/?ct=user&ac=getInfo&auth=abc&Token=t1",
                    {{"Cookie", "vesk_uid=7; vesk_auth=x; vesk_name=Ann"}, {"Authorization", "Basic eA=="}}));
    const Json::Value log = m_Service.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["query"], "ac=login&micro=1");
    // The raw body is masked value by value, so names, order and the empty code stay, and only
    // login_pwd becomes "***".
    EXPECT_EQ(log[0]["body"], "login_id=a&login_pwd=***&code=&session_id=s");
    EXPECT_EQ(log[0]["params"]["login_pwd"], "***");
    EXPECT_EQ(log[0]["params"]["code"], "");
    EXPECT_EQ(log[0]["params"]["login_id"], "a");
    // Masking applies to "auth" and to "Token" with a capital T in the query as well.
    EXPECT_EQ(log[1]["query"], "ct=user&ac=getInfo&auth=***&Token=***");
    EXPECT_EQ(log[1]["params"]["auth"], "***");
    // The name the user shows everyone holds no login.
    EXPECT_EQ(log[1]["headers"]["cookie"], "vesk_uid=***; vesk_auth=***; vesk_name=Ann");
    // The whole Authorization header value is masked, not just a part of it.
    EXPECT_EQ(log[1]["headers"]["authorization"], "***");
    const std::string text = platform_service::WriteCompact(log);
    // Both the encoded and the decoded form of the password must be absent from the written log.
    for (const char* secret : {"p%40ss", "p@ss", "abc", "t1", "eA=="}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(ServiceProcessTest, TheLoginLogNeedsItsNineParametersAndAKnownUser) {
    // The good query has all nine parameters for uid 100001. Each failing case changes one of
    // them: a missing one, another describe or operatetype, "1" for "true", a date for a number,
    // or an unknown uid.
    const std::string good = "describe=Login&logintime=1700000000&operatenum=1&operateresult=true&"
                             "operatetime=1700000001&operatetype=11&uid=100001&userid=demo&version=1.0";
    // `from` must occur in the good text. Otherwise find returns npos and replace throws
    // std::out_of_range.
    const auto replace = [&good](const std::string& from, const std::string& to) {
        std::string query = good;
        query.replace(query.find(from), from.size(), to);
        return query;
    };
    const struct {
        std::string query;
        bool state;
    } cases[] = {
        {good, true},
        {replace("&version=1.0", ""), false},
        {replace("describe=Login", "describe=Logout"), false},
        {replace("operatetype=11", "operatetype=12"), false},
        {replace("operateresult=true", "operateresult=1"), false},
        {replace("logintime=1700000000", "logintime=2024-01-01"), false},
        {replace("uid=100001", "uid=999"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto reply = Get("/log-site/clientLog?" + c.query);
        ASSERT_TRUE(reply);
        EXPECT_EQ(Parse(reply->body)["state"], c.state);
    }
}

TEST_F(ServiceProcessTest, TheInstallReportNeedsExactlyItsFourFormFields) {
    // A report must have exactly these four form fields. ip may be empty, but when given it must
    // be a dotted IPv4 address with octets up to 255. mac must not be empty, type must be
    // "upgrade", version must be dot-separated numbers, and any extra field, even sign, is
    // refused.
    const std::string good = "version=1.0.10&type=upgrade&ip=192.168.1.20&mac=abc123";
    const auto replace = [&good](const std::string& from, const std::string& to) {
        std::string body = good;
        body.replace(body.find(from), from.size(), to);
        return body;
    };
    const struct {
        std::string body;
        bool state;
    } cases[] = {
        {good, true},
        {replace("ip=192.168.1.20", "ip="), true},
        {replace("type=upgrade", "type=install"), false},
        {replace("version=1.0.10", "version=1..0"), false},
        {replace("version=1.0.10", "version=v1"), false},
        {replace("ip=192.168.1.20", "ip=192.168.1.256"), false},
        {replace("ip=192.168.1.20", "ip=::1"), false},
        {replace("mac=abc123", "mac="), false},
        {replace("&mac=abc123", ""), false},
        {good + "&sign=00", false},
        {good + "&extra=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reply = PostForm("/?ct=miniClient&ac=installLog", c.body);
        ASSERT_TRUE(reply);
        const Json::Value parsed = Parse(reply->body);
        EXPECT_EQ(parsed["state"], c.state) << reply->body;
        if (c.state) {
            // Success is a compact body without a data member, unlike the four-member envelope of
            // other routes.
            EXPECT_EQ(reply->body, R"({"state":true,"msg":"","code":0})");
        }
    }
    // The same fields in the address, not a form, are no report.
    auto reply = Get("/?ct=miniClient&ac=installLog&" + good);
    ASSERT_TRUE(reply);
    EXPECT_EQ(Parse(reply->body)["state"], false);
}

TEST_F(ServiceProcessTest, CaptchaSessionsAreNewEachTime) {
    // The captcha reply is not an envelope and has no state. Each call opens a new session with
    // its own id, and size must equal the length of the data string.
    auto first = Get("/?ct=captcha&type=micro");
    auto second = Get("/?ct=captcha&type=micro");
    ASSERT_TRUE(first && second);
    const Json::Value a = Parse(first->body);
    const Json::Value b = Parse(second->body);
    EXPECT_NE(a["session_id"], b["session_id"]);
    EXPECT_EQ(a["size"].asUInt(), a["data"].asString().size());
    EXPECT_FALSE(a.isMember("state"));
    // Captchas lists sessions in request order, each with a 4-character code, and both requests
    // are logged under the route "captcha".
    const Json::Value sessions = m_Service.Captchas();
    ASSERT_EQ(sessions.size(), 2u);
    EXPECT_EQ(sessions[0]["session_id"], a["session_id"]);
    EXPECT_EQ(sessions[0]["code"].asString().size(), 4u);
    EXPECT_EQ(m_Service.RequestsOf("captcha").size(), 2u);
}

TEST_F(ServiceProcessTest, ResetClearsMisbehaviourAndLog) {
    // Two routes get a 500 misbehaviour. Reset must clear both of them and the log.
    ServiceMisbehaviour failing;
    failing.route = "client.hello";
    failing.status = 500;
    ASSERT_TRUE(m_Service.SetMisbehaviour(failing));
    failing.route = "client.echo";
    ASSERT_TRUE(m_Service.SetMisbehaviour(failing));
    ASSERT_EQ(Get("/?ct=client&ac=hello")->status, 500);
    ASSERT_EQ(m_Service.Requests().size(), 1u);

    ASSERT_TRUE(m_Service.Reset());
    EXPECT_EQ(m_Service.Requests().size(), 0u);
    EXPECT_EQ(Get("/?ct=client&ac=hello")->status, 200);
    EXPECT_EQ(GetSigned({{"ct", "client"}, {"ac", "echo"}})->status, 200);
}

TEST_F(ServiceProcessTest, WritesTheClientsDeployment) {
    const std::string folder = TempFolder();
    // The written Deployment.ini is read back with the service's own reader. The URLs are BaseUrl
    // plus fixed suffixes, and the keys are the harness's.
    ASSERT_TRUE(m_Service.WriteClientDeployment(folder));
    const auto settings = platform_service::ReadDeploymentSettings(folder + "Deployment.ini");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->siteUrl, m_Service.BaseUrl());
    EXPECT_EQ(settings->purchaseUrl, m_Service.BaseUrl() + "/pay");
    EXPECT_EQ(settings->loginSiteUrl, m_Service.BaseUrl() + "/login-site");
    EXPECT_EQ(settings->logSiteUrl, m_Service.BaseUrl() + "/log-site");
    EXPECT_EQ(settings->signingKey, m_Service.SigningKey());
    EXPECT_EQ(settings->manifestKey, m_Service.Keys().manifestKey);
    EXPECT_EQ(settings->bridgeIv, m_Service.Keys().bridgeIv);
    std::filesystem::remove_all(folder);
}

// ---------------------------------------------------------------------------------------------------------
// The service embedded in the test.

constexpr char kTestKey[] = "0123456789abcdef0123456789abcdef";

// The service is built in SetUp but not started, so tests register routes or misbehaviour first
// and then call Start.
class EmbeddedServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_service::PlatformService::Options options;
        options.signingKey = kTestKey;
        m_Service = std::make_unique<platform_service::PlatformService>(std::move(options));
    }

    void Start() { ASSERT_TRUE(m_Service->Start()); }

    // The read limit can be raised for tests whose handlers wait, which pass 90 seconds.
    httplib::Client Client(std::chrono::seconds readLimit = std::chrono::seconds(30)) {
        httplib::Client client("127.0.0.1", m_Service->Port());
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(readLimit);
        return client;
    }

    std::unique_ptr<platform_service::PlatformService> m_Service;
};

TEST_F(EmbeddedServiceTest, RouteWithItsOwnSignatureMap) {
    // Like a request whose address carries ct and ac outside the signed keys.
    m_Service->RegisterRoute(
        "exeGame.play", platform_service::Signing::kRequired,
        [](const platform_service::RouteRequest&) {
            return platform_service::Reply::Envelope(true, 0, "ok");
        },
        [](const platform_service::Params& params) {
            // The route's signature map drops ct and ac before the sign is checked. A sign over
            // the three body fields is accepted, and one that also covers ct and ac is refused.
            platform_service::Params signedParams = params;
            signedParams.erase("ct");
            signedParams.erase("ac");
            return signedParams;
        });
    Start();
    const Pairs body = {{"clientId", "c1"}, {"gameId", "1001"}, {"userId", "7"}};
    const std::string bodySign = ComputeServiceSign(MapOf(body), kTestKey);
    auto withAddress = MapOf(body);
    withAddress["ct"] = "exeGame";
    withAddress["ac"] = "play";
    const std::string allSign = ComputeServiceSign(withAddress, kTestKey);

    auto client = Client();
    const struct {
        std::string sign;
        bool accepted;
    } cases[] = {{bodySign, true}, {allSign, false}};
    for (const auto& c : cases) {
        auto reply = client.Post("/?ct=exeGame&ac=play", Query(body) + "&sign=" + c.sign,
                                 "application/x-www-form-urlencoded");
        ASSERT_TRUE(reply);
        EXPECT_EQ(Parse(reply->body)["state"].asBool(), c.accepted);
    }
}

TEST_F(EmbeddedServiceTest, RoutesByPathAndPrefix) {
    // Each handler returns its own name and the route the service matched, so a reply shows which
    // registration won.
    const auto named = [](const char* name) {
        return [name](const platform_service::RouteRequest& request) {
            Json::Value data(Json::objectValue);
            data["handler"] = name;
            data["route"] = request.route;
            return platform_service::Reply::Envelope(true, 0, "ok", data);
        };
    };
    m_Service->RegisterRoute("/pay", platform_service::Signing::kNone, named("pay"));
    m_Service->RegisterRoute("/img/*", platform_service::Signing::kNone, named("img"));
    m_Service->RegisterRoute("/img/avatar/*", platform_service::Signing::kNone, named("avatar"));
    m_Service->RegisterRoute("/img/logo.png", platform_service::Signing::kNone, named("logo"));
    Start();
    const struct {
        const char* path;
        const char* handler;  // nullptr: unknown
        const char* route;
    } cases[] = {
        {"/pay", "pay", "/pay"},
        {"/pay?ct=client&ac=hello", "pay", "/pay"},
        {"/pay/more", nullptr, "/pay/more"},
        {"/img/a.png", "img", "/img/*"},
        {"/img/deep/b.png", "img", "/img/*"},
        {"/img/avatar/1.png", "avatar", "/img/avatar/*"},
        {"/img/logo.png", "logo", "/img/logo.png"},
        {"/imgx/a.png", nullptr, "/imgx/a.png"},
    };
    auto client = Client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Clearing first leaves exactly this request in the log. An unknown path is logged under
        // the path itself.
        m_Service->ClearRequests();
        auto reply = client.Get(c.path);
        ASSERT_TRUE(reply);
        const Json::Value body = Parse(reply->body);
        if (c.handler == nullptr) {
            EXPECT_EQ(reply->status, 404);
        } else {
            EXPECT_EQ(body["data"]["handler"], c.handler);
            EXPECT_EQ(body["data"]["route"], c.route);
        }
        const auto log = m_Service->Requests();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].route, c.route);
    }
}

TEST_F(EmbeddedServiceTest, ServesManySlowRequestsAtOnce) {
    // Every request waits inside its handler until all of them are there: they can only all succeed when
    // the server runs them at the same time.
    constexpr int kRequests = 12;
    // Shared by all handler threads: inside counts arrivals, and each arrival wakes the waiters to
    // recheck the count under the lock.
    std::mutex mutex;
    std::condition_variable arrived;
    int inside = 0;
    m_Service->RegisterRoute(
        "test.gather", platform_service::Signing::kNone, [&](const platform_service::RouteRequest&) {
            std::unique_lock<std::mutex> lock(mutex);
            ++inside;
            arrived.notify_all();
            const bool all =
                arrived.wait_for(lock, std::chrono::seconds(60), [&] { return inside >= kRequests; });
            return platform_service::Reply::Envelope(all, 0, all ? "ok" : "alone");
        });
    Start();
    std::vector<std::future<bool>> replies;
    for (int i = 0; i < kRequests; ++i) {
        // The 90-second read limit is longer than the handler's 60-second wait, so a server that
        // runs handlers one at a time shows as state false rather than a read error.
        replies.push_back(std::async(std::launch::async, [this] {
            auto client = Client(std::chrono::seconds(90));
            auto reply = client.Get("/?ct=test&ac=gather");
            return reply && Parse(reply->body)["state"].asBool();
        }));
    }
    for (auto& reply : replies) {
        EXPECT_TRUE(reply.get());
    }
    m_Service->Stop();
}

TEST_F(EmbeddedServiceTest, StopCutsALongDelayShort) {
    platform_service::Misbehaviour slow;
    slow.route = "client.hello";
    // 600000 ms is ten minutes, far beyond every timeout here, so the test passes only if Stop
    // ends the delay.
    slow.delayMs = 10 * 60 * 1000;
    // Misbehaviour is set before Start on the embedded service, with no control request.
    m_Service->SetMisbehaviour(slow);
    Start();
    auto request = std::async(std::launch::async, [this] {
        auto client = Client(std::chrono::seconds(90));
        return static_cast<bool>(client.Get("/?ct=client&ac=hello"));
    });
    // The request is logged on arrival, before its delay.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls the log every 5 ms, for up to 30 seconds, until the request is inside its delay.
    while (m_Service->Requests().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(m_Service->Requests().size(), 1u);
    // Stop runs on another thread so a hang shows as the 60-second wait failing instead of
    // blocking the test.
    auto stopped = std::async(std::launch::async, [this] { m_Service->Stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Waits for the client to finish, whether it got a reply or a failure, before the fixture is
    // destroyed.
    request.wait();
}

TEST_F(EmbeddedServiceTest, HandlerFailureGivesAnInternalErrorReply) {
    m_Service->RegisterRoute("test.throw", platform_service::Signing::kNone,
                             [](const platform_service::RouteRequest&) -> platform_service::Reply {
                                 throw std::runtime_error("broken handler");
                             });
    Start();
    auto reply = Client().Get("/?ct=test&ac=throw");
    ASSERT_TRUE(reply);
    // A thrown exception must become HTTP 500 with a failure envelope with code 500.
    EXPECT_EQ(reply->status, 500);
    const Json::Value body = Parse(reply->body);
    EXPECT_EQ(body["state"], false);
    EXPECT_EQ(body["code"], 500);
}

TEST(EmbeddedServiceLogTest, TheRequestLogIsBoundedInEntriesAndBytes) {
    platform_service::PlatformService::Options options;
    options.signingKey = kTestKey;
    // The log keeps at most 4 entries and 2000 bytes. Seven requests, n=0 to 6, must leave n=3 to
    // 6, so the oldest are dropped first.
    options.maxLoggedRequests = 4;
    options.maxLogBytes = 2000;
    platform_service::PlatformService service(std::move(options));
    ASSERT_TRUE(service.Start());
    httplib::Client client("127.0.0.1", service.Port());
    for (int i = 0; i < 7; ++i) {
        ASSERT_TRUE(client.Get(("/?ct=client&ac=hello&n=" + std::to_string(i)).c_str()));
    }
    std::vector<platform_service::LoggedRequest> log = service.Requests();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.front().params.at("n"), "3");
    EXPECT_EQ(log.back().params.at("n"), "6");

    // The entry keeps the pad twice (its query and its parameters): it still fits the 2000 bytes alone.
    ASSERT_TRUE(client.Get(("/?ct=client&ac=hello&n=big&pad=" + std::string(800, 'x')).c_str()));
    log = service.Requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().params.at("n"), "big");
    // Only parameter names and values are summed here, which is part of what an entry holds, so
    // this total cannot exceed the 2000-byte bound.
    std::size_t bytes = 0;
    for (const auto& entry : log) {
        for (const auto& [key, value] : entry.params) {
            bytes += key.size() + value.size();
        }
    }
    EXPECT_LE(bytes, 2000u);
    EXPECT_LT(log.size(), 4u);
}

// What the service prints never carries a secret of the request.
TEST_F(EmbeddedServiceTest, AFailingRoutePrintsNoSecretOfItsRequest) {
    m_Service->RegisterRoute("user.login", platform_service::Signing::kNone,
                             [](const platform_service::RouteRequest& request) -> platform_service::Reply {
                                 // The handler's message carries the account, password and
                                 // verify_code values. Only the account may reach stderr, which is
                                 // captured around the request.
                                 throw std::runtime_error("cannot log in " + request.params.at("account") +
                                                          " with " + request.params.at("password") + " and " +
                                                          request.params.at("verify_code"));
                             });
    Start();
    testing::internal::CaptureStderr();
    auto reply = Client().Post("/?ct=user&ac=login", "account=alice&password=hunter2-pw&verify_code=8271x",
                               "application/x-www-form-urlencoded");
    const std::string printed = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_NE(printed.find("cannot log in alice"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("hunter2-pw"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("8271x"), std::string::npos) << printed;
}

TEST_F(EmbeddedServiceTest, StartsOnlyOnce) {
    Start();
    // A second Start is refused. Stopping twice must return both times.
    EXPECT_FALSE(m_Service->Start());
    m_Service->Stop();
    m_Service->Stop();
}

// ---------------------------------------------------------------------------------------------------------
// Reading settings and data.

TEST(ServiceFilesTest, ReadsDeploymentSettingsAsWindowsIniFilesAre) {
    const std::string folder = TempFolder();
    const std::string path = folder + "Deployment.ini";
    // The file starts with a byte-order mark and a ';' comment. The section name is spaced and
    // lower-cased, keys have mixed case and padding, a value is quoted, and one value has a second
    // '='. Keys in other sections must be ignored.
    std::ofstream(path) << "\xEF\xBB\xBF; comment\n"
                           "[Other]\nSigningKey=wrong\n"
                           "[ deployment ]\n"
                           "  siteurl = http://127.0.0.1:1  \n"
                           "SIGNINGKEY=\"abc\"\n"
                           "ManifestKey=m=1\n"
                           "[Later]\nBridgeIv=wrong\n";
    const auto settings = platform_service::ReadDeploymentSettings(path);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->siteUrl, "http://127.0.0.1:1");
    EXPECT_EQ(settings->signingKey, "abc");
    // Only the first '=' splits the line, so "ManifestKey=m=1" gives "m=1".
    EXPECT_EQ(settings->manifestKey, "m=1");
    EXPECT_EQ(settings->bridgeIv, "");
    EXPECT_EQ(settings->purchaseUrl, "");
    // A missing file gives no settings at all, not empty ones.
    EXPECT_FALSE(platform_service::ReadDeploymentSettings(folder + "missing.ini"));
    std::filesystem::remove_all(folder);
}

// A file the client reads fine is read the same way: the first [Deployment] section and the first value
// of a key count, and single quotes are dropped as double ones are.
TEST(ServiceFilesTest, ReadsDeploymentSettingsByTheClientsRules) {
    const std::string folder = TempFolder();
    const std::string path = folder + "Deployment.ini";
    std::ofstream(path) << "[Deployment]\n"
                           "SigningKey=first-key\n"
                           "SiteUrl='http://127.0.0.1:2'\n"
                           "SigningKey=second-key\n"
                           "[Deployment]\n"
                           "PurchaseUrl=http://later\n"
                           "SigningKey=third-key\n";
    const auto settings = platform_service::ReadDeploymentSettings(path);
    ASSERT_TRUE(settings);
    // The first SigningKey wins, and the second [Deployment] section is ignored entirely, so
    // PurchaseUrl stays empty.
    EXPECT_EQ(settings->signingKey, "first-key");
    EXPECT_EQ(settings->siteUrl, "http://127.0.0.1:2");
    EXPECT_EQ(settings->purchaseUrl, "");
    std::filesystem::remove_all(folder);
}

TEST(ServiceFilesTest, RefusesMisshapenDemoData) {
    const std::string folder = TempFolder();
    const struct {
        // Demo data must be a JSON object. accounts and games may be left out, but when present
        // they must be arrays, and a parse error is refused.
        const char* text;
        bool accepted;
    } cases[] = {
        {R"({"accounts": [], "games": []})", true},
        {R"({})", true},
        {R"([])", false},
        {R"({"accounts": {}})", false},
        {R"({"games": 3})", false},
        {R"({"accounts": [)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The same file is truncated and rewritten for each case.
        std::ofstream(folder + "data.json", std::ios::trunc) << c.text;
        Json::Value data;
        std::string error;
        EXPECT_EQ(platform_service::LoadDemoData(folder + "data.json", data, error), c.accepted);
        // The error text is filled exactly when the data is refused.
        EXPECT_EQ(error.empty(), c.accepted);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
