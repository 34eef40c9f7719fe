// The per-game download files against an embedded platform service that serves a package description:
// preparing a download (new game, one package file, update), refused names and unusable replies, reading
// and writing the download file, part sizes and digests, and the start-up check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <nlohmann/json.hpp>

#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "tools/platform-service/PlatformService.h"
#include "utilitylib/GameModels.h"
#include "utilitylib/MD5.h"
#include "utilitylib/VeskDownConfigUtils.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

// Route that lists the parts. Each part's address is expected to be this route's folder,
// "/games/demo/", followed by the part's file_name.
constexpr char kPartsRoute[] = "/games/demo/parts.json";
// Game id used by default in the helpers; the download file is named after it, so game 7 gets
// 7.json.
constexpr int kGameId = 7;

// One part as the service lists it: the file name, the byte count and the digest text exactly as
// sent.
struct PartSpec {
    const char* fileName;
    int64_t size;
    const char* md5;
};

// The parts the service lists by default; the second is larger than 4 GiB, the third's digest is in
// upper case.
const PartSpec kDefaultParts[] = {
    {"demo.zip.001", 1048576, "0123456789abcdef0123456789abcdef"},
    {"demo.zip.002", 5000000000LL, "fedcba9876543210fedcba9876543210"},
    {"demo.zip.003", 77, "AABBCCDDEEFF00112233445566778899"},
};

// Builds one entry of the reply's data array with the four keys a part carries; the unusable-reply
// cases each drop or spoil one of these keys.
Json::Value PartJson(const std::string& fileName, Json::Int64 size, const std::string& md5, int index) {
    Json::Value part(Json::objectValue);
    part["file_name"] = fileName;
    part["file_size"] = size;
    part["md5"] = md5;
    part["index"] = index;
    return part;
}

// The envelope the service answers with: {"state":true,"code":0,"msg":"","data":[parts]}.
std::string EnvelopeOf(const Json::Value& parts) {
    // Serialised compactly so ReplyWith can send it word for word as the body override of the
    // parts route.
    return platform_service::WriteCompact(platform_service::Envelope(true, 0, "", parts));
}

// Reads the game's record from the shared list; the tests treat a result whose game_id is -1 as
// "no record".
AllGameConfigInfoModel RecordOf(int gameId) {
    return VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId);
}

// Converts a client-form path, with forward or back slashes under Base(), to the host's native
// form so std::filesystem can open it.
std::string Native(const std::string& clientPath) {
    return winapi::ToNativePathA(clientPath);
}

// True only for an existing directory with no entries; the refusal tests use it to show that
// nothing was created under the base.
bool IsEmptyFolder(const fs::path& folder) {
    return fs::is_directory(folder) && fs::is_empty(folder);
}

// Fixture sharing one embedded service across the suite, with a fresh install base per test;
// CheckDownloadFileTest derives from it and shares the same service.
class DownloadFilesTest : public ::testing::Test {
protected:
    // Starts the service once for the suite. The parts route is unsigned and answers the three
    // default parts, numbered from 0 in list order, unless a misbehaviour overrides its reply.
    static void SetUpTestSuite() {
        platform_service::PlatformService::Options options;
        options.signingKey = "0123456789abcdef0123456789abcdef";
        s_service = std::make_unique<platform_service::PlatformService>(options);
        s_service->RegisterRoute(kPartsRoute, platform_service::Signing::kNone,
                                 [](const platform_service::RouteRequest&) {
                                     Json::Value parts(Json::arrayValue);
                                     int index = 0;
                                     for (const PartSpec& part : kDefaultParts) {
                                         parts.append(PartJson(part.fileName, part.size, part.md5, index++));
                                     }
                                     return platform_service::Reply::Envelope(true, 0, "", parts);
                                 });
        ASSERT_TRUE(s_service->Start());
    }
    // Destroying the service stops it after the last test of the suite.
    static void TearDownTestSuite() { s_service.reset(); }

    void SetUp() override {
        ASSERT_TRUE(s_service) << "the platform service did not start";
        // Clears the requests recorded by the previous test, so the PartsRequests counts in each
        // test start at zero.
        s_service->Reset();
        // list.data lives in the program folder; every case starts without it.
        std::error_code ignored;
        // Removes the Users folder under the program folder so no record survives from a previous
        // test; the error is ignored because on a first run the folder is absent.
        fs::remove_all(fs::path(winapi::ToNativePath(winapi::ProgramFolder())) / "Users", ignored);
        // A new temporary install base replaces the previous test's base; every path helper below
        // is built from it.
        m_base = std::make_unique<TempFolder>("/tmp/vesk-downfiles");
    }

    // The install base as the client holds it: ending with a separator.
    std::string Base() const { return m_base->Path() + "/"; }
    // The game folder the utilities are expected to derive: the base, then "Tolvane", then the
    // game name, for example <base>/Tolvane/Demo.
    fs::path GameFolder(const std::string& name = "Demo") const {
        return fs::path(m_base->Path()) / "Tolvane" / name;
    }
    // Where the download file is expected: <game folder>/veskdownload/<id>.json, for example
    // .../Tolvane/Demo/veskdownload/7.json.
    fs::path DownloadFile(int gameId = kGameId, const std::string& name = "Demo") const {
        return GameFolder(name) / "veskdownload" / (std::to_string(gameId) + ".json");
    }
    // The service listens on loopback at the port it reports, so each address is built from that
    // port when it is needed.
    static std::string ServiceUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(s_service->Port()) + path;
    }

    // A fresh game of file_type 0 whose down_url is the parts listing. It is at version 1 with no
    // update flag and is installed under Base().
    GameInfo PartsGame(int gameId = kGameId, const std::string& name = "Demo") const {
        GameInfo info;
        info.game_id = gameId;
        info.game_name = name;
        info.down_url = ServiceUrl(kPartsRoute);
        info.file_type = 0;
        info.version = "1.0";
        info.version_code = 1;
        info.update_flag = 0;
        info.user_select_path = Base();
        return info;
    }
    // The same game as file_type 1: its down_url is the package itself, which is expected to
    // become the single part without any request.
    GameInfo PackageGame(int gameId = kGameId, const std::string& name = "Demo") const {
        GameInfo info = PartsGame(gameId, name);
        info.down_url = ServiceUrl("/packages/pkg.zip");
        info.file_type = 1;
        return info;
    }

    // Makes the game installed at version 1, as the end of an installation leaves it: state 5 and no
    // download folder.
    void InstallAtVersionOne(const GameInfo& info) {
        // Preparing creates the record and the download file. The record is then forced to state 5
        // at version 1, and the download folder is removed.
        ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
        AllGameConfigInfoModel record = RecordOf(info.game_id);
        record.state = 5;
        record.version_code = 1;
        record.version = "1.0";
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));
        fs::remove_all(GameFolder(info.game_name) / "veskdownload");
    }

    // Overrides the body of the parts route's reply until ClearMisbehaviour is called; the other
    // fields of Misbehaviour keep their defaults.
    void ReplyWith(const std::string& body) {
        platform_service::Misbehaviour misbehaviour;
        misbehaviour.route = kPartsRoute;
        misbehaviour.body = body;
        s_service->SetMisbehaviour(misbehaviour);
    }

    // Counts only the recorded requests to the parts route; requests to any other route are not
    // counted.
    size_t PartsRequests() const {
        size_t count = 0;
        for (const auto& request : s_service->Requests()) {
            count += request.route == kPartsRoute ? 1 : 0;
        }
        return count;
    }

    // Shared by every test of this suite and of CheckDownloadFileTest.
    static std::unique_ptr<platform_service::PlatformService> s_service;
    std::unique_ptr<TempFolder> m_base;
};

std::unique_ptr<platform_service::PlatformService> DownloadFilesTest::s_service;

// A first preparation fetches the listing once. It writes a record in state -1 with an empty
// local_path, and a download file in state 0 with one part per listed entry, kept in order with
// part i at index i.
TEST_F(DownloadFilesTest, NewGameGetsARecordAndThePartsTheServiceLists) {
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
    EXPECT_EQ(PartsRequests(), 1u);

    const AllGameConfigInfoModel record = RecordOf(kGameId);
    EXPECT_EQ(record.game_id, kGameId);
    EXPECT_EQ(record.game_name, "Demo");
    EXPECT_EQ(record.state, -1);
    EXPECT_EQ(record.version, "1.0");
    EXPECT_EQ(record.version_code, 1);
    EXPECT_EQ(record.user_select_path, Base());
    EXPECT_EQ(record.game_folder, Base() + "Tolvane/Demo");
    EXPECT_TRUE(record.local_path.empty());

    ASSERT_TRUE(fs::is_regular_file(DownloadFile()));
    const GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    EXPECT_EQ(model.game_id, kGameId);
    EXPECT_EQ(model.game_name, "Demo");
    EXPECT_EQ(model.version_code, 1);
    EXPECT_EQ(model.state, 0);
    EXPECT_EQ(model.currentDownIndex, 0);
    EXPECT_EQ(model.user_select_path, Base());
    ASSERT_EQ(model.data.size(), std::size(kDefaultParts));
    for (size_t i = 0; i < model.data.size(); ++i) {
        SCOPED_TRACE(kDefaultParts[i].fileName);
        const GameDownDataModel& part = model.data[i];
        EXPECT_EQ(part.index, static_cast<int>(i));
        EXPECT_EQ(part.totlebytes, kDefaultParts[i].size);
        EXPECT_EQ(part.savebytes, 0);
        // Each part's address is the listing route's folder followed by the part's file_name.
        EXPECT_EQ(part.url, ServiceUrl("/games/demo/") + kDefaultParts[i].fileName);
        EXPECT_EQ(part.savepath, Base() + "Tolvane/Demo/veskdownload/" + kDefaultParts[i].fileName);
        // The comparison is made in native form, so it shows that the client-form savepath lands
        // in the same folder as the download file.
        EXPECT_EQ(fs::path(Native(part.savepath)).parent_path(), DownloadFile().parent_path());
    }
    // Every digest is kept in the form the downloader computes, so each part can be checked.
    EXPECT_EQ(model.data[2].md5, "aabbccddeeff00112233445566778899");
}

// A package game becomes one part. Its url is down_url, and its file name is the last segment of
// the address. Its size and digest stay at 0 and empty, because nothing is asked of the service.
TEST_F(DownloadFilesTest, OnePackageFileIsOnePartAtThePackageAddress) {
    const GameInfo info = PackageGame();
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
    EXPECT_EQ(PartsRequests(), 0u);
    EXPECT_TRUE(s_service->Requests().empty()) << "nothing is fetched for a one-file package";
    EXPECT_EQ(RecordOf(kGameId).state, -1);

    // The part's name comes from the address's last segment, pkg.zip.
    const std::string savepath = Base() + "Tolvane/Demo/veskdownload/pkg.zip";
    // The stored form: compact, keys in ascending order, paths as JSON strings.
    const std::string expected =
        "{\"currentDownIndex\":0,\"data\":[{\"index\":0,\"md5\":\"\",\"savebytes\":0,\"savepath\":" +
        nlohmann::json(savepath).dump() +
        ",\"totlebytes\":0,\"url\":" + nlohmann::json(info.down_url).dump() +
        "}],\"downtype\":0,\"filetype\":0,\"game_id\":7,\"game_name\":\"Demo\",\"percent\":0.0,\"state\":0,"
        "\"unzippercent\":0.0,\"user_select_path\":" +
        nlohmann::json(Base()).dump() + ",\"version_code\":1}";
    // Byte-exact comparison: any change to key order, spacing or number form, such as percent
    // written as 0.0, fails this test.
    EXPECT_EQ(ReadBytes(DownloadFile()), expected);

    const GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    ASSERT_EQ(model.data.size(), 1u);
    EXPECT_EQ(model.data[0].url, info.down_url);
    EXPECT_EQ(model.data[0].savepath, savepath);
    EXPECT_EQ(model.data[0].index, 0);
    EXPECT_EQ(model.data[0].totlebytes, 0);
    EXPECT_TRUE(model.data[0].md5.empty());
}

// A second preparation of a game whose download file exists leaves the file byte for byte as it
// was and sends no request. Progress such as currentDownIndex 1 and a finished first part survives
// it.
TEST_F(DownloadFilesTest, PreparingAgainContinuesTheDownloadUnderWay) {
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
    GameDownInfoModel progress = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    progress.currentDownIndex = 1;
    progress.percent = 0.5;
    progress.data[0].savebytes = progress.data[0].totlebytes;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(progress));
    const std::string before = ReadBytes(DownloadFile());
    // Clears the recorded requests so the count below covers only the second preparation.
    s_service->Reset();

    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
    EXPECT_EQ(ReadBytes(DownloadFile()), before);
    EXPECT_EQ(PartsRequests(), 0u);
}

// When the game already has a record, the download file is written under the base stored in that
// record, not under the base in the new GameInfo; otherBase must stay empty.
TEST_F(DownloadFilesTest, AListedGamesDownloadFileGoesWhereItsRecordSays) {
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PackageGame()));
    // Removing the folder makes the next preparation write a new download file rather than keep
    // the existing one.
    fs::remove_all(GameFolder() / "veskdownload");

    TempFolder otherBase("/tmp/vesk-downfiles-base");
    GameInfo moved = PackageGame();
    moved.user_select_path = otherBase.Path() + "/";
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(moved));
    EXPECT_TRUE(fs::is_regular_file(DownloadFile()));
    EXPECT_TRUE(IsEmptyFolder(otherBase.Path()));
    EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).game_id, kGameId);
}

// Each case installs at version 1 and then prepares with the update's flag and version code. Only
// update_flag 1 with a higher code, such as 2 over 1, sets state 3, stores the new version and
// writes a download file. A same, lower or unflagged version leaves state 5 at version 1.
TEST_F(DownloadFilesTest, UpdateOfAnInstalledGame) {
    struct Case {
        const char* name;
        int updateFlag;
        int versionCode;
        int expectedState;
        int expectedVersionCode;
        bool downloadFile;
    };
    const Case cases[] = {
        {"newer version", 1, 2, 3, 2, true},
        {"same version", 1, 1, 5, 1, false},
        {"older version", 1, 0, 5, 1, false},
        {"no update flag", 0, 2, 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record persists from one case to the next within this test, because SetUp runs only
        // once per test; InstallAtVersionOne resets it to state 5 at version 1.
        InstallAtVersionOne(PartsGame());
        GameInfo update = PartsGame();
        update.update_flag = c.updateFlag;
        update.version_code = c.versionCode;
        // The version text follows the code, so code 2 becomes "2.0", which the newer-version case
        // checks.
        update.version = std::to_string(c.versionCode) + ".0";

        EXPECT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(update));
        const AllGameConfigInfoModel record = RecordOf(kGameId);
        EXPECT_EQ(record.state, c.expectedState);
        EXPECT_EQ(record.version_code, c.expectedVersionCode);
        EXPECT_EQ(fs::exists(DownloadFile()), c.downloadFile);
        if (c.downloadFile) {
            EXPECT_EQ(record.version, "2.0");
            const GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
            EXPECT_EQ(model.version_code, 2);
            EXPECT_EQ(model.data.size(), std::size(kDefaultParts));
        }
    }
}

// An update continues a download under way only when it downloads the update's version; a download of
// another version gives way: its parts are deleted before the new ones are listed, so that none of them is
// resumed as a part of the new version.
TEST_F(DownloadFilesTest, AnUpdateContinuesOnlyADownloadOfItsOwnVersion) {
    InstallAtVersionOne(PartsGame());
    GameInfo update = PartsGame();
    update.update_flag = 1;
    update.version_code = 2;
    update.version = "2.0";
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(update));
    GameDownInfoModel progress = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    // Records partial progress on the first part to see whether the next preparation keeps it.
    progress.data[0].savebytes = 1000;
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(progress));
    const fs::path oldPart = GameFolder() / "veskdownload" / kDefaultParts[0].fileName;
    // A 1000-byte part file on disk that matches the recorded savebytes.
    WriteBytes(oldPart, std::string(1000, 'v'));
    // Clears the recorded requests, so the count after the newer version is exactly that
    // preparation's single listing request.
    s_service->Reset();

    // The same update again: the download goes on.
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(update));
    EXPECT_EQ(ReadBytes(oldPart), std::string(1000, 'v'));
    EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).data.at(0).savebytes, 1000);
    EXPECT_EQ(PartsRequests(), 0u);

    // A newer version: the parts of version 2 go first.
    GameInfo newer = update;
    newer.version_code = 3;
    newer.version = "3.0";
    // A version code higher than the download under way: the old part file must be gone, one new
    // listing request made, and every part restarted at savebytes 0 with currentDownIndex 0.
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(newer));
    EXPECT_FALSE(fs::exists(oldPart));
    EXPECT_EQ(PartsRequests(), 1u);
    const GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    EXPECT_EQ(model.version_code, 3);
    EXPECT_EQ(model.currentDownIndex, 0);
    ASSERT_EQ(model.data.size(), std::size(kDefaultParts));
    for (const GameDownDataModel& part : model.data) {
        EXPECT_EQ(part.savebytes, 0);
    }
    EXPECT_EQ(RecordOf(kGameId).state, 3);
    EXPECT_EQ(RecordOf(kGameId).version_code, 3);
}

// A listing that is not JSON makes the update fail without touching the installed record or
// writing a download file. Once the route answers normally, the same update succeeds and sets
// state 3.
TEST_F(DownloadFilesTest, FailedUpdateLeavesTheGameAsItWasAndCanBeAskedForAgain) {
    InstallAtVersionOne(PartsGame());
    GameInfo update = PartsGame();
    update.update_flag = 1;
    update.version_code = 2;

    ReplyWith("<html>maintenance</html>");
    EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(update));
    EXPECT_EQ(RecordOf(kGameId).state, 5);
    EXPECT_EQ(RecordOf(kGameId).version_code, 1);
    EXPECT_FALSE(fs::exists(DownloadFile()));

    // Only the parts route's override is lifted.
    s_service->ClearMisbehaviour(kPartsRoute);
    EXPECT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(update));
    EXPECT_EQ(RecordOf(kGameId).state, 3);
    EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).data.size(), std::size(kDefaultParts));
}

// Game names that are empty, are dot segments, contain either slash, or are absolute or
// drive-relative are refused, and so are ids of 0 or below. The refusal holds for both file types
// and comes before any request, record or folder.
TEST_F(DownloadFilesTest, GameNamesAndIdsThatWouldLeaveTheirFolderAreRefused) {
    struct Case {
        int gameId;
        const char* gameName;
    };
    const Case cases[] = {
        {kGameId, ""},      {kGameId, ".."},   {kGameId, "."},        {kGameId, "../Up"},
        {kGameId, "a/b"},   {kGameId, "a\\b"}, {kGameId, "/tmp/Abs"}, {kGameId, "C:\\Abs"},
        {kGameId, "C:Abs"}, {0, "Demo"},       {-3, "Demo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("name \"") + c.gameName + "\" id " + std::to_string(c.gameId));
        GameInfo info = PartsGame(c.gameId, c.gameName);
        EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
        // The package path is checked as well, because it takes its part name from the address
        // rather than from the listing.
        info.file_type = 1;
        EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
        EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
        EXPECT_TRUE(IsEmptyFolder(m_base->Path()));
        EXPECT_EQ(PartsRequests(), 0u);
        // GetGameDownConfigPath is asked only for positive ids; for each refused name it is
        // expected to give an empty path.
        if (c.gameId > 0) {
            EXPECT_EQ(VeskDownConfigUtils::GetGameDownConfigPath(Base(), c.gameName, c.gameId), "");
        }
    }
}

// A listing with one good part and one badly named part is refused as a whole: no record is
// written and nothing appears under the base, so the good part is not written first.
TEST_F(DownloadFilesTest, PartFileNamesThatWouldLeaveTheDownloadFolderAreRefused) {
    const char* const names[] = {
        "", ".", "..", "../escape.bin", "sub/part.bin", "..\\..\\escape.bin", "/tmp/abs.bin", "C:\\abs.bin"};
    for (const char* name : names) {
        SCOPED_TRACE(std::string("file_name \"") + name + "\"");
        Json::Value parts(Json::arrayValue);
        parts.append(PartJson("fine.bin", 10, "0123456789abcdef0123456789abcdef", 0));
        parts.append(PartJson(name, 10, "0123456789abcdef0123456789abcdef", 1));
        ReplyWith(EnvelopeOf(parts));

        EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
        EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
        EXPECT_TRUE(IsEmptyFolder(m_base->Path()));
    }

    // The name of a one-file package comes from its address.
    const char* const addresses[] = {"/packages/..\\..\\escape.zip", "/packages/", "/packages/.."};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        GameInfo info = PackageGame();
        info.down_url = ServiceUrl(address);
        EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(info));
        EXPECT_TRUE(VeskDownConfigUtils::GetAllGameConfigArray().empty());
        EXPECT_TRUE(IsEmptyFolder(m_base->Path()));
    }
}

// Each case sets one misbehaviour on the parts route. Every case must make preparation fail, with
// no record, no download file and a default model afterwards.
TEST_F(DownloadFilesTest, UnusableRepliesAreFailuresThatWriteNothing) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char* name;
        platform_service::Misbehaviour misbehaviour;
    };
    auto body = [](const std::string& text) {
        platform_service::Misbehaviour m;
        m.body = text;
        return m;
    };
    platform_service::Misbehaviour notJson;
    notJson.notJson = true;
    platform_service::Misbehaviour serverError;
    serverError.status = 500;
    platform_service::Misbehaviour cut;
    cut.cutAfter = 20;
    // The name and index shared by the part cases; each case adds or spoils the remaining fields.
    const std::string entry = "\"file_name\":\"p.bin\",\"index\":0";
    const Case cases[] = {
        {"not JSON", notJson},
        {"empty body", body("")},
        {"error status", serverError},
        {"body cut short", cut},
        {"a JSON array", body("[]")},
        {"no data", body("{\"state\":true,\"code\":0}")},
        {"data not an array", body("{\"data\":{}}")},
        {"no parts", body("{\"data\":[]}")},
        {"part not an object", body("{\"data\":[1]}")},
        {"part without md5", body("{\"data\":[{" + entry + ",\"file_size\":1}]}")},
        {"part without file_size", body("{\"data\":[{" + entry + ",\"md5\":\"" + md5 + "\"}]}")},
        {"part without file_name",
         body("{\"data\":[{\"index\":0,\"file_size\":1,\"md5\":\"" + md5 + "\"}]}")},
        {"part without index",
         body("{\"data\":[{\"file_name\":\"p.bin\",\"file_size\":1,\"md5\":\"" + md5 + "\"}]}")},
        {"size as text", body("{\"data\":[{" + entry + ",\"file_size\":\"1\",\"md5\":\"" + md5 + "\"}]}")},
        {"negative size", body("{\"data\":[{" + entry + ",\"file_size\":-1,\"md5\":\"" + md5 + "\"}]}")},
        {"md5 not hexadecimal", body("{\"data\":[{" + entry + ",\"file_size\":1,\"md5\":\"xyz\"}]}")},
        {"file name not a string",
         body("{\"data\":[{\"file_name\":5,\"index\":0,\"file_size\":1,\"md5\":\"" + md5 + "\"}]}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied so the route can be set without changing the case table.
        platform_service::Misbehaviour misbehaviour = c.misbehaviour;
        misbehaviour.route = kPartsRoute;
        s_service->SetMisbehaviour(misbehaviour);

        EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
        // RecordOf gives game_id -1 when no record exists.
        EXPECT_EQ(RecordOf(kGameId).game_id, -1);
        EXPECT_FALSE(fs::exists(DownloadFile()));
        EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).game_id, -1);
    }

    // A well-formed reply with a floating size is read like the integer fields of the files.
    ReplyWith("{\"data\":[{" + entry + ",\"file_size\":12.0,\"md5\":\"" + md5 + "\"}]}");
    // This body has no state or code and still succeeds, so preparation is expected to need only
    // data and its parts; a file_size of 12.0 is stored as 12.
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
    const GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    ASSERT_EQ(model.data.size(), 1u);
    EXPECT_EQ(model.data[0].totlebytes, 12);
}

// A reply delayed by 20000 ms must make preparation fail, but not sooner than 2500 ms, so a
// shorter time-out would fail this test; no upper bound is checked.
TEST_F(DownloadFilesTest, AServiceThatDoesNotAnswerInTimeIsAFailure) {
    platform_service::Misbehaviour slow;
    slow.route = kPartsRoute;
    slow.delayMs = 20000;
    s_service->SetMisbehaviour(slow);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_EQ(RecordOf(kGameId).game_id, -1);
    EXPECT_FALSE(fs::exists(DownloadFile()));
}

// Eight package games are prepared on separate threads, and every one must succeed. The shared
// list must end with eight records, so concurrent updates of the list must not lose one another's
// records.
TEST_F(DownloadFilesTest, GamesPreparedAtOnceAllKeepTheirRecords) {
    constexpr int kGames = 8;
    std::vector<std::thread> threads;
    std::atomic<int> prepared{0};
    for (int i = 0; i < kGames; ++i) {
        // i is captured by value so each thread prepares its own game. Package games send no
        // request, so the threads only race on the files.
        threads.emplace_back([this, i, &prepared] {
            const bool ok = VeskDownConfigUtils::CheckExisDownConfigFile(
                PackageGame(100 + i, "Game" + std::to_string(i)));
            prepared += ok ? 1 : 0;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(prepared.load(), kGames);
    EXPECT_EQ(VeskDownConfigUtils::GetAllGameConfigArray().size(), static_cast<size_t>(kGames));
    for (int i = 0; i < kGames; ++i) {
        EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(100 + i).game_id, 100 + i) << i;
    }
}

// Every missing or malformed download file reads as the default model: game_id -1, an empty name
// and no parts.
TEST_F(DownloadFilesTest, MissingOrBrokenDownloadFileReadsAsTheDefaultModel) {
    // Game 99 has no record, so there is no download file to find.
    EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(99).game_id, -1) << "no record";

    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PackageGame()));
    // A complete download file, spoilt in one place per case.
    const nlohmann::json good = nlohmann::json::parse(ReadBytes(DownloadFile()));
    // Confirms the untouched file reads back before the spoilt variants are tried.
    ASSERT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).game_id, kGameId);
    // Returns the good file with one value replaced at a JSON pointer, for example /data/0/index
    // set to "x".
    auto spoilt = [&good](const char* pointer, const nlohmann::json& value) {
        nlohmann::json copy = good;
        copy[nlohmann::json::json_pointer(pointer)] = value;
        return copy.dump();
    };
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nothing: no file
    };
    const Case cases[] = {
        {"no file", std::nullopt},
        {"empty file", ""},
        {"cut short", good.dump().substr(0, 40)},
        {"two values", good.dump() + " {}"},
        {"an array", "[" + good.dump() + "]"},
        {"game_id as text", spoilt("/game_id", "7")},
        {"game_name as a number", spoilt("/game_name", 7)},
        {"data not an array", spoilt("/data", nlohmann::json::object())},
        {"a part's index as text", spoilt("/data/0/index", "x")},
        {"a part's savepath as a number", spoilt("/data/0/savepath", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the previous case wrote, so the no-file case really has no file;
        // removing an absent file is not an error here.
        fs::remove(DownloadFile());
        if (c.content) {
            WriteBytes(DownloadFile(), *c.content);
        }
        const GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
        EXPECT_EQ(model.game_id, -1);
        EXPECT_TRUE(model.game_name.empty());
        EXPECT_TRUE(model.data.empty());
    }
}

// Writes a model with non-ASCII names and sizes above 4 GiB through UpdateGameDownInfo and reads
// it back. The stored fields round trip, while version, down_folder and url_base come back empty,
// so they are not stored.
TEST_F(DownloadFilesTest, DownloadFileRoundTrip) {
    const std::string name = "Démo 游戏";
    // Preparing first creates the record that tells where the download file goes.
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PackageGame(kGameId, name)));

    GameDownInfoModel model;
    model.unzippercent = 0.5f;
    model.downtype = 1;
    model.version_code = 3;
    model.version = "3.0";
    model.state = 2;
    model.percent = 0.25;
    model.filetype = 1;
    model.game_id = kGameId;
    model.game_name = name;
    model.currentDownIndex = 1;
    model.user_select_path = Base();
    model.down_folder = "not stored";
    model.url_base = "not stored";
    for (int i = 0; i < 2; ++i) {
        GameDownDataModel part;
        part.index = i;
        part.savepath = Base() + "\\Tolvane\\" + name + "\\veskdownload\\部分" + std::to_string(i) + ".bin";
        // 6000000000 does not fit in 32 bits, so the round trip shows sizes are kept as 64-bit
        // integers.
        part.totlebytes = 6000000000LL + i;
        part.savebytes = 3000000000LL + i;
        part.url = "https://cdn.example/部分" + std::to_string(i) + ".bin";
        // A 32-digit lowercase digest for each part, differing only in the last digit.
        part.md5 = "0123456789abcdef0123456789abcde" + std::to_string(i);
        model.data.push_back(part);
    }
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(model));

    const GameDownInfoModel read = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    EXPECT_FLOAT_EQ(read.unzippercent, 0.5f);
    EXPECT_EQ(read.downtype, 1);
    EXPECT_EQ(read.version_code, 3);
    EXPECT_EQ(read.state, 2);
    EXPECT_DOUBLE_EQ(read.percent, 0.25);
    EXPECT_EQ(read.filetype, 1);
    EXPECT_EQ(read.game_id, kGameId);
    EXPECT_EQ(read.game_name, name);
    EXPECT_EQ(read.currentDownIndex, 1);
    EXPECT_EQ(read.user_select_path, Base());
    EXPECT_TRUE(read.version.empty());
    EXPECT_TRUE(read.down_folder.empty());
    EXPECT_TRUE(read.url_base.empty());
    ASSERT_EQ(read.data.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(read.data[i].index, model.data[i].index);
        EXPECT_EQ(read.data[i].savepath, model.data[i].savepath);
        EXPECT_EQ(read.data[i].totlebytes, model.data[i].totlebytes);
        EXPECT_EQ(read.data[i].savebytes, model.data[i].savebytes);
        EXPECT_EQ(read.data[i].url, model.data[i].url);
        EXPECT_EQ(read.data[i].md5, model.data[i].md5);
    }

    // A model without parts is stored without "data" and read back without parts.
    model.data.clear();
    ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(model));
    // The raw file is read to show that the key is absent, not merely an empty array.
    const nlohmann::json stored = nlohmann::json::parse(ReadBytes(DownloadFile(kGameId, name)));
    EXPECT_FALSE(stored.contains("data"));
    EXPECT_TRUE(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).data.empty());
    EXPECT_EQ(VeskDownConfigUtils::GetGameDownInfoModel(kGameId).game_id, kGameId);

    // The file is replaced as a whole: nothing but the download file is left in its folder.
    std::vector<std::string> entries;
    // Lists the folder after the write; a temporary or backup file left beside the download file
    // would show up here.
    for (const auto& entry : fs::directory_iterator(DownloadFile(kGameId, name).parent_path())) {
        entries.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(entries, std::vector<std::string>{std::to_string(kGameId) + ".json"});

    // A model whose game name would leave the base is not written anywhere.
    model.game_name = "../Elsewhere";
    // The refusal must also create nothing under the base.
    EXPECT_FALSE(VeskDownConfigUtils::UpdateGameDownInfo(model));
    EXPECT_FALSE(fs::exists(fs::path(m_base->Path()) / "Elsewhere"));
}

// getFileSize gives the byte size of the file at data[currentDownIndex].savepath. Indices out of
// range (-1, 3 and 100), a missing file and a directory all give 0.
TEST_F(DownloadFilesTest, SizeOfTheCurrentPart) {
    const fs::path folder = fs::path(m_base->Path()) / "parts";
    WriteBytes(folder / "present.bin", std::string(1234, 'x'));
    fs::create_directories(folder / "folder.bin");
    GameDownInfoModel model;
    for (const char* name : {"present.bin", "missing.bin", "folder.bin"}) {
        GameDownDataModel part;
        // The path is in client form with a backslash; the utility is expected to convert it
        // itself.
        part.savepath = Base() + "parts\\" + name;
        model.data.push_back(part);
    }
    struct Case {
        int index;
        int64_t expected;
    };
    // Only index 0 names an existing regular file, so only that case expects a non-zero size.
    const Case cases[] = {{-1, 0}, {3, 0}, {100, 0}, {0, 1234}, {1, 0}, {2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("index " + std::to_string(c.index));
        model.currentDownIndex = c.index;
        EXPECT_EQ(VeskDownConfigUtils::getFileSize(model), c.expected);
    }
}

// md5 digests the file named by a client-form path. A missing file is expected to give the same
// digest as the empty file in the first case.
TEST_F(DownloadFilesTest, Md5OfAFile) {
    const fs::path folder = fs::path(m_base->Path()) / "digest";
    struct Case {
        const char* name;
        std::string content;
        const char* expected;
    };
    // Eighty digits: "1234567890" repeated eight times.
    std::string digits;
    for (int i = 0; i < 8; ++i) {
        digits += "1234567890";
    }
    const Case cases[] = {
        {"empty.bin", "", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc.bin", "abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"digits.bin", digits, "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(folder / c.name, c.content);
        EXPECT_EQ(VeskDownConfigUtils::md5(Base() + "digest\\" + c.name), c.expected);
    }
    // A file of many read buffers digests like the same bytes given in one piece.
    std::string large;
    // Builds a little over 3 MiB of text from multiples of 7919 separated by commas, enough to
    // take many read buffers.
    for (int i = 0; large.size() < 3 * 1024 * 1024; ++i) {
        large += std::to_string(static_cast<long long>(i) * 7919) + ',';
    }
    WriteBytes(folder / "large.bin", large);
    // The expected digest comes from the MD5 class digesting the same string in memory.
    EXPECT_EQ(VeskDownConfigUtils::md5(Base() + "digest\\large.bin"), MD5(large).toString());
    EXPECT_EQ(VeskDownConfigUtils::md5(Base() + "digest\\missing.bin"), "d41d8cd98f00b204e9800998ecf8427e");
}

// Fixture for CheckDownloadFile: some part files are made to exist on disk, and an index says how
// many parts are finished.
class CheckDownloadFileTest : public DownloadFilesTest {
protected:
    // Prepares the three-part game, makes the listed part files exist and sets currentDownIndex.
    void PrepareWithParts(const std::vector<int>& present, int currentDownIndex) {
        ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
        GameDownInfoModel model = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
        ASSERT_EQ(model.data.size(), 3u);
        for (int index : present) {
            // savepath is in client form, so it is converted before writing; a 4-byte file stands
            // for a part.
            WriteBytes(Native(model.data[static_cast<size_t>(index)].savepath), "part");
        }
        model.currentDownIndex = currentDownIndex;
        // Stores currentDownIndex so CheckDownloadFile reads the intended count of finished parts.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateGameDownInfo(model));
    }
};

// CheckDownloadFile returns true in every case. When a part before currentDownIndex is missing,
// the record and the game folder are removed. With a negative index every part is checked, so the
// missing part 2 leads to removal.
TEST_F(CheckDownloadFileTest, GameWhoseFinishedPartIsMissingIsRemoved) {
    struct Case {
        const char* name;
        std::vector<int> present;
        int currentDownIndex;
        bool removed;
    };
    const Case cases[] = {
        {"second of two finished parts missing", {0, 2}, 2, true},
        {"first finished part missing", {}, 1, true},
        {"negative index counts every part", {0, 1}, -1, true},
        {"finished parts present", {0, 1}, 2, false},
        {"nothing finished yet", {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareWithParts(c.present, c.currentDownIndex);
        const AllGameConfigInfoModel record = RecordOf(kGameId);

        EXPECT_TRUE(VeskDownConfigUtils::CheckDownloadFile(record));
        EXPECT_EQ(RecordOf(kGameId).game_id, c.removed ? -1 : kGameId);
        EXPECT_EQ(fs::exists(GameFolder()), !c.removed);
        // Cleans up the folder; a record that was kept is deleted too, so the next case starts
        // from a new preparation.
        fs::remove_all(GameFolder());
        if (!c.removed) {
            ASSERT_TRUE(VeskDownConfigUtils::DelegeAllGameConfigFromGameid(kGameId));
        }
    }
}

// True when there is nothing to check: a default record with id -1, or a record whose download
// file is gone. A file naming game 0 gives false and removes nothing.
TEST_F(CheckDownloadFileTest, RecordsWithNothingToCheck) {
    AllGameConfigInfoModel unknown;
    EXPECT_TRUE(VeskDownConfigUtils::CheckDownloadFile(unknown)) << "game id -1";

    PrepareWithParts({}, 2);
    // Kept before the file is removed so it can be written back later with a changed id.
    GameDownInfoModel nameless = VeskDownConfigUtils::GetGameDownInfoModel(kGameId);
    fs::remove(DownloadFile());
    EXPECT_TRUE(VeskDownConfigUtils::CheckDownloadFile(RecordOf(kGameId))) << "no download file";
    EXPECT_EQ(RecordOf(kGameId).game_id, kGameId);

    // A download file that names no game is reported, and nothing is removed.
    nameless.game_id = 0;
    nlohmann::json stored;
    // to_json for GameDownInfoModel is found through argument-dependent lookup and produces the
    // form the utilities read.
    to_json(stored, nameless);
    WriteBytes(DownloadFile(), stored.dump());
    EXPECT_FALSE(VeskDownConfigUtils::CheckDownloadFile(RecordOf(kGameId)));
    EXPECT_EQ(RecordOf(kGameId).game_id, kGameId);
    EXPECT_TRUE(fs::exists(DownloadFile()));
}

TEST_F(CheckDownloadFileTest, RemovalStaysInsideTheGamesOwnFolder) {
    // No part exists although two are counted as finished, so CheckDownloadFile takes the removal
    // path.
    PrepareWithParts({}, 2);
    // A record whose game folder has been pointed elsewhere: the record may go, the other folder stays.
    TempFolder elsewhere("/tmp/vesk-downfiles-other");
    WriteBytes(fs::path(elsewhere.Path()) / "veskdownload" / "keep.bin", "keep");
    WriteBytes(fs::path(elsewhere.Path()) / "keep.txt", "keep");
    AllGameConfigInfoModel record = RecordOf(kGameId);
    record.game_folder = elsewhere.Path();
    // The changed game folder is stored, so the check works from the moved record.
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record));

    // The record may be removed, but the other folder and both files in it must stay.
    EXPECT_TRUE(VeskDownConfigUtils::CheckDownloadFile(record));
    EXPECT_TRUE(fs::exists(fs::path(elsewhere.Path()) / "veskdownload" / "keep.bin"));
    EXPECT_TRUE(fs::exists(fs::path(elsewhere.Path()) / "keep.txt"));
}

// DeleteVeskdownload for an unknown id changes nothing. For the game, it removes the download
// folder with its parts but keeps other files in the game folder, and it keeps the record.
TEST_F(DownloadFilesTest, DeleteVeskdownloadRemovesOnlyTheDownloadFolder) {
    ASSERT_TRUE(VeskDownConfigUtils::CheckExisDownConfigFile(PartsGame()));
    WriteBytes(GameFolder() / "veskdownload" / "demo.zip.001", "part");
    WriteBytes(GameFolder() / "game.bin", "game");

    VeskDownConfigUtils::DeleteVeskdownload(99);
    EXPECT_TRUE(fs::exists(DownloadFile()));

    VeskDownConfigUtils::DeleteVeskdownload(kGameId);
    EXPECT_FALSE(fs::exists(GameFolder() / "veskdownload"));
    EXPECT_TRUE(fs::exists(GameFolder() / "game.bin"));
    EXPECT_EQ(RecordOf(kGameId).game_id, kGameId);
}

}  // namespace
