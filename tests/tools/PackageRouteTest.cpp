// The platform service's game package route: the sample game's parts list and part files, served by
// plain name from the package folder and from nowhere else.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tools/platform-service/PlatformService.h"

namespace {

constexpr char kTestKey[] = "0123456789abcdef0123456789abcdef";

// Each test gets a fresh temp folder. It holds a "package" subfolder with a parts list, one part,
// a file in a subfolder and a dot-file, and beside the package folder a secret.txt that no request
// may reach.
class PackageRouteTest : public ::testing::Test {
protected:
    // secret.txt is written one level above the package folder, so probes such as
    // "..%2Fsecret.txt" have a real file to leak if the route ever walked out of the folder.
    void SetUp() override {
        testsupport::WriteBytes(Package() / "parts.json", R"({"data":[]})");
        testsupport::WriteBytes(Package() / "sample-game.zip.001", m_Part);
        testsupport::WriteBytes(Package() / "sub" / "inner.bin", "inner");
        testsupport::WriteBytes(Package() / ".hidden", "hidden");
        testsupport::WriteBytes(std::filesystem::path(m_Temp.Path()) / "secret.txt", "secret");
    }

    std::filesystem::path Package() const { return std::filesystem::path(m_Temp.Path()) / "package"; }

    // An empty packageFolder is how the last test turns the route off. ASSERT_TRUE inside a void
    // helper ends only this helper, so a failed Start leaves m_Service set but not serving.
    void Start(const std::string& packageFolder) {
        platform_service::PlatformService::Options options;
        options.signingKey = kTestKey;
        options.packageFolder = packageFolder;
        m_Service = std::make_unique<platform_service::PlatformService>(std::move(options));
        ASSERT_TRUE(m_Service->Start());
    }

    // Makes a new client per call on the port Start() got, so Start must run first or m_Service is
    // still null.
    httplib::Result Get(const std::string& path, const httplib::Headers& headers = {}) {
        httplib::Client client("127.0.0.1", m_Service->Port());
        client.set_connection_timeout(std::chrono::seconds(10));
        client.set_read_timeout(std::chrono::seconds(30));
        return client.Get(path, headers);
    }

    testsupport::TempFolder m_Temp{"/tmp/vesk-package-route"};
    // The part is 6000 bytes, 3000 'p' then 3000 'q'. A range from byte 3000 must return exactly
    // the 3000 'q's, and any offset error shows as stray 'p's.
    const std::string m_Part = std::string(3000, 'p') + std::string(3000, 'q');
    std::unique_ptr<platform_service::PlatformService> m_Service;
};

TEST_F(PackageRouteTest, ServesThePartsListAndThePartsWithRanges) {
    Start(Package().string());

    const auto list = Get("/packages/sample-game/parts.json");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->status, 200);
    EXPECT_EQ(list->body, R"({"data":[]})");
    EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");

    const auto part = Get("/packages/sample-game/sample-game.zip.001");
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 200);
    EXPECT_EQ(part->body, m_Part);

    // A download that resumes asks for the rest of a part.
    const auto rest = Get("/packages/sample-game/sample-game.zip.001", {{"Range", "bytes=3000-"}});
    ASSERT_TRUE(rest);
    // 206 is the partial-content status, and the body is only the requested tail, not the whole
    // part.
    EXPECT_EQ(rest->status, 206);
    EXPECT_EQ(rest->body, m_Part.substr(3000));
}

TEST_F(PackageRouteTest, ServesNothingButThePackageFoldersOwnFiles) {
    Start(Package().string());
    // Each path tries another way out: a missing file, the folder itself, a subfolder file, a
    // dot-file, "../" with an encoded slash, with fully encoded dots, with an encoded backslash, a
    // bare folder name, and another game's name for a real part.
    const std::vector<std::string> paths = {
        "/packages/sample-game/missing.bin",        "/packages/sample-game/",
        "/packages/sample-game/sub/inner.bin",      "/packages/sample-game/.hidden",
        "/packages/sample-game/..%2Fsecret.txt",    "/packages/sample-game/%2E%2E%2Fsecret.txt",
        "/packages/sample-game/..%5Csecret.txt",    "/packages/sample-game/sub",
        "/packages/other-game/sample-game.zip.001",
    };
    for (const std::string& path : paths) {
        const auto reply = Get(path);
        ASSERT_TRUE(reply) << path;
        EXPECT_EQ(reply->status, 404) << path;
        // The body checks catch a leak even if a wrong path returned file content under a 404
        // status.
        EXPECT_EQ(reply->body.find("secret"), std::string::npos) << path;
        EXPECT_EQ(reply->body.find("inner"), std::string::npos) << path;
    }
}

TEST_F(PackageRouteTest, WithoutAPackageFolderThereIsNoRoute) {
    // With an empty package folder the route is not there at all, so even the parts list gets 404.
    Start("");
    const auto reply = Get("/packages/sample-game/parts.json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 404);
}

}  // namespace
