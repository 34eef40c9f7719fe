/*
 * Tests how a game's manifest is read from its install folder, how the game key inside it is
 * deciphered, and how an installation is marked complete. The fixture writes a deployment settings
 * file that carries the manifest key and clears the Users folder under the program folder. It then
 * stores one game record in backslash form and lays out that game's folder with a program, a
 * download folder and a part file. Each test writes a manifest and calls GetGameMainifestModel,
 * AesDecrptyKey or UnzipFinieshUpdateConfig. Every failure path must leave the record and the
 * downloads as SetUp made them.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

namespace fs = std::filesystem;
using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;

namespace {

// The record's id; it also names the veskdownload/7.json file that SetUp writes.
constexpr int kGameId = 7;
// The same 16 bytes as kManifestKey, in hex, because the settings file takes text while Encipher
// takes raw bytes; the two must be changed together.
constexpr char kManifestKeyHex[] = "00112233445566778899aabbccddeeff";
const std::array<unsigned char, 16> kManifestKey = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
// The plain game key that the tests encipher and expect back; it is 32 characters long.
constexpr char kGameKey[] = "9f86d081884c7d659a2feaa0c55ad015";

// The game key as a packager writes it: AES-128-CBC under the given key (also the vector), Base64.
std::string Encipher(const std::string& plain, const std::array<unsigned char, 16>& key) {
    // Leaves one spare 16-byte block beyond the plain text for the cipher's padding.
    std::vector<unsigned char> cipher(plain.size() + 16);
    int length = 0;
    EXPECT_TRUE(utility::aes_encrypt(reinterpret_cast<const unsigned char*>(plain.data()),
                                     static_cast<int>(plain.size()), key.data(), key.data(), cipher.data(),
                                     &length));
    // Base64Encode hands back a buffer that is released here with std::free; a null result becomes
    // an empty string.
    char* text = utility::Base64Encode(cipher.data(), static_cast<unsigned long>(length));
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

// Builds the JSON by plain concatenation with no escaping, so callers pass JSON-escaped text. For
// example, the C++ literal "bin\\\\game.exe" puts bin\\game.exe in the file, which parses to
// bin\game.exe.
std::string ManifestText(const std::string& program, const std::string& secret) {
    return R"({"ExeRelativePath":")" + program + R"(","SecretKey":")" + secret + R"(","Packager":"tools"})";
}

class GameManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteBytes(m_root.Path() + "/Deployment.ini",
                   "[Deployment]\nSiteUrl=https://site.example.test\nPurchaseUrl=https://pay.example.test\n"
                   "LoginSiteUrl=https://site.example.test/login-site\nLogSiteUrl=https://site.example.test/"
                   "log-site\n"
                   "CorporateUrl=https://corporate.example.test/\n"
                   "SigningKey=0123456789abcdef0123456789abcdef\nManifestKey=" +
                       std::string(kManifestKeyHex) + "\nBridgeIv=f0e1d2c3b4a5968778695a4b3c2d1e0f\n");
        // Later key lookups read ManifestKey from this file, so it must be selected before any
        // test runs.
        DeploymentSettings::UseFile(winapi::FromNativePath(m_root.Path() + "/Deployment.ini"));

        std::error_code ignored;
        fs::remove_all(winapi::WideToUtf8(winapi::ProgramFolder()) + "Users", ignored);
        // The install base in the client's form, with backslashes and a trailing one.
        m_record.game_id = kGameId;
        m_record.game_name = "Demo";
        // The base path ends with a backslash, so game_folder is exactly base + "Tolvane\\" +
        // game_name. The completion test relies on this shape.
        m_record.user_select_path = m_root.Path() + "\\Games\\Tolvane\\";
        m_record.game_folder = m_record.user_select_path + "Tolvane\\Demo";
        // State 4 is the starting value; a successful completion changes it to 5.
        m_record.state = 4;
        m_record.version_code = 3;
        // ASSERT here ends the test if the record cannot be stored, so no test runs without it.
        ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({m_record}));

        // The native, forward-slash spelling of the same folder as game_folder; the code under
        // test must map one form to the other.
        m_folder = m_root.Path() + "/Games/Tolvane/Tolvane/Demo";
        WriteBytes(m_folder + "/bin/game.exe", "program");
        WriteBytes(m_folder + "/veskdownload/7.json", "{}");
        WriteBytes(m_folder + "/veskdownload/part.zip.001", "part");
    }
    // Resetting the settings to an empty path stops this file from reaching later tests.
    void TearDown() override { DeploymentSettings::UseFile(L""); }

    void WriteManifest(const std::string& text) { WriteBytes(m_folder + "/veskmanifest.data", text); }

    // The record and the download folder are as SetUp left them.
    void ExpectNothingChanged() {
        // Reads the stored record again, so the check covers what was persisted rather than the
        // fixture's copy.
        const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId);
        EXPECT_EQ(record.state, 4);
        EXPECT_EQ(record.local_path, "");
        EXPECT_EQ(ReadBytes(m_folder + "/veskdownload/part.zip.001"), "part");
    }

    TempFolder m_root{"/tmp/vesk-manifest"};
    AllGameConfigInfoModel m_record;
    std::string m_folder;  // native
};

TEST_F(GameManifestTest, ManifestIsReadFromTheGameFolder) {
    const std::string secret = Encipher(kGameKey, kManifestKey);
    WriteManifest(ManifestText("bin\\\\game.exe", secret));
    // The game is found by id, and the manifest is read from its record's folder.
    const VeskmanifestModel model = VeskDownConfigUtils::GetGameMainifestModel(kGameId);
    EXPECT_EQ(model.ExeRelativePath, "bin\\game.exe");
    EXPECT_EQ(model.SecretKey, secret);
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey(model.SecretKey), kGameKey);
}

TEST_F(GameManifestTest, UnknownGameHasNoManifest) {
    WriteManifest(ManifestText("bin/game.exe", "x"));
    // Id 99 has no record and therefore no folder, so the manifest written for game 7 is never
    // reached.
    const VeskmanifestModel model = VeskDownConfigUtils::GetGameMainifestModel(99);
    EXPECT_EQ(model.ExeRelativePath, "");
    EXPECT_EQ(model.SecretKey, "");
    EXPECT_FALSE(VeskDownConfigUtils::UnzipFinieshUpdateConfig(99));
    ExpectNothingChanged();
}

TEST_F(GameManifestTest, MalformedManifestIsAFailureNeverACrash) {
    struct Case {
        const char* what;
        const char* text;  // null: no manifest file at all
    };
    const std::vector<Case> cases = {
        {"missing", nullptr},
        {"empty", ""},
        {"not JSON", "ExeRelativePath=bin/game.exe"},
        {"an array", R"(["bin/game.exe","key"])"},
        {"no SecretKey", R"({"ExeRelativePath":"bin/game.exe"})"},
        {"a number for the program", R"({"ExeRelativePath":5,"SecretKey":"k"})"},
        {"text after the object", R"({"ExeRelativePath":"bin/game.exe","SecretKey":"k"} x)"},
        {"an empty program path", R"({"ExeRelativePath":"","SecretKey":"k"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Removes the previous case's manifest so that each case starts from a clean folder, and
        // so the first case finds none.
        fs::remove(m_folder + "/veskmanifest.data", ignored);
        if (c.text != nullptr) {
            WriteManifest(c.text);
        }
        // An empty program path is the only sign of failure that the model carries.
        EXPECT_EQ(VeskDownConfigUtils::GetGameMainifestModel(kGameId).ExeRelativePath, "");
        EXPECT_FALSE(VeskDownConfigUtils::UnzipFinieshUpdateConfig(kGameId));
        ExpectNothingChanged();
    }
}

TEST_F(GameManifestTest, ProgramPathLeavingTheGameFolderIsRefused) {
    WriteBytes(m_root.Path() + "/Elsewhere/game.exe", "other");
    // The link "out" points outside the game folder, so "out\\game.exe" looks relative yet leaves
    // the folder.
    fs::create_directory_symlink(m_root.Path() + "/Elsewhere", m_folder + "/out");
    // The cases cover parent steps in either separator, paths rooted at the top, a drive-absolute
    // path and a drive-relative path.
    const std::vector<std::string> paths = {
        "..\\\\evil.exe",     "bin\\\\..\\\\..\\\\evil.exe",
        "bin/../../evil.exe", "/bin/sh",
        "\\\\bin\\\\sh",      "C:\\\\evil.exe",
        "C:evil.exe",         "out\\\\game.exe",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        WriteManifest(ManifestText(path, "k"));
        const VeskmanifestModel model = VeskDownConfigUtils::GetGameMainifestModel(kGameId);
        EXPECT_EQ(model.ExeRelativePath, "");
        EXPECT_EQ(model.SecretKey, "");
        EXPECT_FALSE(VeskDownConfigUtils::UnzipFinieshUpdateConfig(kGameId));
        ExpectNothingChanged();
    }
    // No refused path may touch the file outside the game folder.
    EXPECT_EQ(ReadBytes(m_root.Path() + "/Elsewhere/game.exe"), "other");
}

TEST_F(GameManifestTest, GameKeyIsDecipheredWithTheManifestKey) {
    const std::array<unsigned char, 16> otherKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey(Encipher(kGameKey, kManifestKey)), kGameKey);
    // Five NUL bytes padded after the key must be stripped from the deciphered text.
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey(
                  Encipher(std::string(kGameKey) + std::string(5, '\0'), kManifestKey)),
              kGameKey)
        << "NUL bytes after the key are dropped";
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey(""), "");
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey("not*base64!"), "");
    // A wrong key must not yield the game key; the test does not check what it yields instead.
    EXPECT_NE(VeskDownConfigUtils::AesDecrptyKey(Encipher(kGameKey, otherKey)), kGameKey);

    // Pointing the settings at a missing file removes the manifest key, so deciphering yields
    // empty text; TearDown restores the settings afterwards.
    DeploymentSettings::UseFile(winapi::FromNativePath(m_root.Path() + "/missing.ini"));
    EXPECT_EQ(VeskDownConfigUtils::AesDecrptyKey(Encipher(kGameKey, kManifestKey)), "")
        << "no settings, no key";
}

TEST_F(GameManifestTest, CompletingAnInstallationMarksItInstalledAndDropsTheDownloads) {
    // A link in the download folder goes as itself; its target stays.
    WriteBytes(m_root.Path() + "/Shared/keep.txt", "keep");
    // The link must be deleted as a link, and the folder it points to must survive the removal of
    // the download folder.
    fs::create_directory_symlink(m_root.Path() + "/Shared", m_folder + "/veskdownload/shared");
    WriteManifest(ManifestText("bin\\\\game.exe", Encipher(kGameKey, kManifestKey)));

    ASSERT_TRUE(VeskDownConfigUtils::UnzipFinieshUpdateConfig(kGameId));
    AllGameConfigInfoModel expected = m_record;
    // local_path joins the backslash game_folder and a forward-slash program path.
    expected.local_path = m_record.game_folder + "/bin/game.exe";
    expected.state = 5;
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(kGameId);
    EXPECT_EQ(record.local_path, expected.local_path);
    EXPECT_EQ(record.state, 5);
    EXPECT_EQ(record.version_code, 3);
    EXPECT_EQ(record.game_folder, m_record.game_folder);
    // The manager's cached view must agree with the stored record.
    EXPECT_EQ(VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(kGameId).state, 5);
    EXPECT_TRUE(fs::is_regular_file(winapi::ToNativePathA(record.local_path)));
    EXPECT_FALSE(fs::exists(m_folder + "/veskdownload"));
    // Only the download folder goes; the manifest stays next to the game.
    EXPECT_TRUE(fs::exists(m_folder + "/veskmanifest.data"));
    // The link's target survived. A second call after this still succeeds, even though the
    // download folder is gone.
    EXPECT_EQ(ReadBytes(m_root.Path() + "/Shared/keep.txt"), "keep");

    // Once more with the download folder gone: still completed.
    EXPECT_TRUE(VeskDownConfigUtils::UnzipFinieshUpdateConfig(kGameId));
}

TEST_F(GameManifestTest, CompletionRefusesARecordWhoseFolderIsNotItsOwn) {
    AllGameConfigInfoModel stray = m_record;
    // game_folder still ends in "Demo", so it no longer matches the name "Other".
    stray.game_name = "Other";  // the folder no longer matches base + "Tolvane\" + name
    ASSERT_TRUE(VeskDownConfigUtils::UpdateAllGameConfigModel({stray}));
    WriteManifest(ManifestText("bin\\\\game.exe", "k"));

    EXPECT_FALSE(VeskDownConfigUtils::UnzipFinieshUpdateConfig(kGameId));
    ExpectNothingChanged();
}

}  // namespace
