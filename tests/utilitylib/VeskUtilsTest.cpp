/*
 * Tests for the VeskUtils helpers: request signing, MD5 hex digests, desktop size and the client
 * id. Signing tests point DeploymentSettings at a freshly written INI file that holds the signing
 * key, and check each signature against a SHA-256 they compute themselves. Client id tests give
 * ClientIdStore a machine-id path and a data folder inside a temporary folder. They then check the
 * returned id, the JSON it leaves in SharedConf, the file mode and the debug lines logged under
 * "VeskUtils". The last test forks child processes to show that the process-wide id survives a
 * restart.
 */
#include "utilitylib/VeskUtils.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "platform/winapi/Desktop.h"
#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"

namespace {

using testsupport::ReadBytes;
using testsupport::TempFolder;
using testsupport::WriteBytes;
using VeskConfig::ClientIdPlaces;
using VeskConfig::ClientIdStore;
using VeskConfig::VeskUtils;

// A 32-character key. The "too short" case below shows that a shorter key produces no signature at
// all.
constexpr char kSigningKey[] = "5f1c0a9e7b3d24c68e0f1a2b3c4d5e6f";

// Renders each of the 32 digest bytes as two lower-case digits, high nibble first. A byte 0xa7,
// for example, becomes "a7", so the result is always 64 characters long.
std::string Sha256Hex(const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

bool IsLowerHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Only SigningKey varies between calls. Every URL points at the loopback address, so nothing here
// is meant to be reachable.
std::string DeploymentIni(const std::string& signingKey) {
    return "[Deployment]\nSiteUrl=http://127.0.0.1:1\nPurchaseUrl=http://127.0.0.1:1/pay\n"
           "LoginSiteUrl=http://127.0.0.1:1/login-site\nLogSiteUrl=http://127.0.0.1:1/log-site\n"
           "CorporateUrl=https://corporate.example.test/\nSigningKey=" +
           signingKey +
           "\nManifestKey=00112233445566778899aabbccddeeff\nBridgeIv=00112233445566778899aabbccddeeff\n";
}

// ---------------------------------------------------------------------------------------------
// Signature

class SignatureTest : public ::testing::Test {
protected:
    void SetUp() override { UseSigningKey(kSigningKey); }
    void TearDown() override { DeploymentSettings::UseFile(L""); }

    // Each call writes a new numbered file (Deployment-1.ini, Deployment-2.ini, ...), so a key
    // change never rewrites a file already handed to DeploymentSettings.
    void UseSigningKey(const std::string& key) {
        const std::string path = m_folder.Path() + "/Deployment-" + std::to_string(++m_files) + ".ini";
        WriteBytes(path, DeploymentIni(key));
        DeploymentSettings::UseFile(winapi::FromNativePath(path));
    }

    TempFolder m_folder{"/tmp/vesk-signature"};
    int m_files = 0;
};

TEST_F(SignatureTest, SignsSortedPairsFollowedByTheKey) {
    // Each case gives the exact text that is hashed before the key is appended: "key=value&" for
    // each pair in std::map order, with no escaping.
    struct SignCase {
        const char* name;
        std::map<std::string, std::string> params;
        std::string digestInput;  // without the key
    };
    const SignCase cases[] = {
        {"two keys, sorted", {{"ac", "x"}, {"ab", "y"}}, "ab=y&ac=x&"},
        {"empty map", {}, ""},
        {"empty value kept", {{"uid", ""}, {"gameId", "7"}}, "gameId=7&uid=&"},
        {"& and = enter unchanged", {{"q", "a=b&c=d"}, {"r", "%26 +"}}, "q=a=b&c=d&r=%26 +&"},
        {"byte order of keys", {{"a", "1"}, {"B", "2"}, {"ab", "3"}, {"_", "4"}}, "B=2&_=4&a=1&ab=3&"},
        {"request",
         {{"clientId", "3d1219c7c4c5404aa1f6d2a48adfda4e"}, {"timestamp", "1700000000"}},
         "clientId=3d1219c7c4c5404aa1f6d2a48adfda4e&timestamp=1700000000&"},
    };
    for (const SignCase& item : cases) {
        SCOPED_TRACE(item.name);
        const std::string signature = VeskUtils::GenerateSignature(item.params);
        EXPECT_EQ(signature, Sha256Hex(item.digestInput + kSigningKey));
        EXPECT_EQ(signature.size(), 64u);
        EXPECT_TRUE(IsLowerHex(signature)) << signature;
    }
}

// A changed value, a changed key name, a dropped pair and a changed signing key must each change
// the signature.
TEST_F(SignatureTest, DependsOnEveryPart) {
    const std::map<std::string, std::string> params = {{"a", "1"}, {"b", "2"}};
    const std::string signature = VeskUtils::GenerateSignature(params);
    EXPECT_NE(VeskUtils::GenerateSignature({{"a", "1"}, {"b", "3"}}), signature);
    EXPECT_NE(VeskUtils::GenerateSignature({{"a", "1"}, {"c", "2"}}), signature);
    EXPECT_NE(VeskUtils::GenerateSignature({{"a", "1"}}), signature);

    UseSigningKey("00000000000000000000000000000000");
    EXPECT_NE(VeskUtils::GenerateSignature(params), signature);
}

TEST_F(SignatureTest, NothingIsSignedWithoutASigningKey) {
    // With no settings file, or with a key that is not accepted, every map, even an empty one,
    // signs to an empty string rather than to a hash without a key.
    DeploymentSettings::UseFile(winapi::FromNativePath(m_folder.Path() + "/absent.ini"));
    EXPECT_EQ(VeskUtils::GenerateSignature({{"a", "1"}}), "");
    EXPECT_EQ(VeskUtils::GenerateSignature({}), "");

    UseSigningKey("too short");
    EXPECT_EQ(VeskUtils::GenerateSignature({{"a", "1"}}), "");
}

TEST(VeskUtilsTest, EncryptMd5GivesLowerCaseHexAndLogsIt) {
    testsupport::LogCapture log;
    const std::string digest = VeskUtils::EncryptMD5("abc");
    // Exactly one debug line is logged, and it holds the same digest that is returned.
    const std::string printed = log.Text(spdlog::level::debug, "VeskUtils");
    EXPECT_EQ(digest, "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(printed, "after MD5:900150983cd24fb0d6963f7d28e17f72\n");
    EXPECT_EQ(VeskUtils::EncryptMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
}

// Both dimensions start at 1920 by 1080, the size the platform layer reports until SetDesktopSize
// changes it.
TEST(VeskUtilsTest, DesktopResolutionIsTheDesktopSize) {
    int width = 0;
    int height = 0;
    VeskUtils::GetDesktopResolution(width, height);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);

    winapi::SetDesktopSize(2560, 1440);
    VeskUtils::GetDesktopResolution(width, height);
    EXPECT_EQ(width, 2560);
    EXPECT_EQ(height, 1440);

    // With a zero width, the outputs keep the values from the previous call (2560 by 1440) instead
    // of taking the reported size.
    winapi::SetDesktopSize(0, 900);
    VeskUtils::GetDesktopResolution(width, height);
    EXPECT_EQ(width, 2560);
    EXPECT_EQ(height, 1440);
    EXPECT_EQ(GetSystemMetrics(42), 0);
    // Restores the starting size so that later tests see 1920 by 1080 again.
    winapi::SetDesktopSize(1920, 1080);
}

// ---------------------------------------------------------------------------------------------
// Client id

class ClientIdTest : public ::testing::Test {
protected:
    // The machine-id file and the data folder that holds SharedConf. Tests that need the data
    // folder to exist call MakeDataFolder.
    ClientIdPlaces Places() const { return {m_folder.Path() + "/machine-id", m_folder.Path() + "/data"}; }
    std::string SharedConf() const { return m_folder.Path() + "/data/SharedConf"; }
    void SetMachineId(const std::string& content) { WriteBytes(m_folder.Path() + "/machine-id", content); }
    void SetSharedConf(const std::string& content) { WriteBytes(SharedConf(), content); }
    void MakeDataFolder() { ASSERT_EQ(::mkdir((m_folder.Path() + "/data").c_str(), 0700), 0); }

    // The "ClientId" member of the shared settings file, or nullopt when the file is no JSON object
    // with a text there.
    std::optional<std::string> StoredId() const {
        const std::optional<Json::Value> document = jsonread::Parse(ReadBytes(SharedConf()));
        if (!document || !document->isObject() || !(*document)["ClientId"].isString()) {
            return std::nullopt;
        }
        return (*document)["ClientId"].asString();
    }

    TempFolder m_folder{"/tmp/vesk-clientid"};
};

// The client id of a machine id, as a store that has nothing stored yet makes it.
std::string FreshIdOf(const std::string& machineIdContent) {
    // A separate folder whose own root serves as the data folder, so nothing stored by the calling
    // test can affect the id it makes.
    TempFolder folder("/tmp/vesk-clientid-fresh");
    WriteBytes(folder.Path() + "/machine-id", machineIdContent);
    // Whatever the store prints to standard output is captured and dropped.
    testing::internal::CaptureStdout();
    const std::string id = ClientIdStore({folder.Path() + "/machine-id", folder.Path()}).GetClientId();
    testing::internal::GetCapturedStdout();
    return id;
}

// The machine id never leaves the machine: the client id is a keyed hash of it in the form peers
// know (32 lower-case hexadecimal digits), the same for the same machine, and nothing printed or
// stored holds the machine id.
TEST_F(ClientIdTest, TheClientIdIsAStableHashOfTheMachineId) {
    struct MachineCase {
        const char* content;
        // The first case mixes upper and lower case and ends in a newline, so the id must not come
        // from the text copied as it is.
        const char* raw;  // as an id made of it would read without hyphens
    };
    const MachineCase cases[] = {
        {"3D1219C7-c4c5-404a-a1f6-d2a48adfda4e\n", "3D1219C7c4c5404aa1f6d2a48adfda4e"},
        {"0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
    };
    std::vector<std::string> ids;
    for (const MachineCase& c : cases) {
        SCOPED_TRACE(c.content);
        TempFolder folder("/tmp/vesk-clientid-hash");
        WriteBytes(folder.Path() + "/machine-id", c.content);
        ASSERT_EQ(::mkdir((folder.Path() + "/data").c_str(), 0700), 0);
        ClientIdStore store({folder.Path() + "/machine-id", folder.Path() + "/data"});
        testsupport::LogCapture log;
        const std::string id = store.GetClientId();
        // A second call on the same store must leave the file holding a single member, as checked
        // below.
        store.GetClientId();
        const std::string printed = log.Text(spdlog::level::debug, "VeskUtils");
        ASSERT_EQ(id.size(), 32u) << id;
        EXPECT_TRUE(IsLowerHex(id)) << id;
        EXPECT_NE(id, c.raw);
        // A store in another folder derives the same id from the same content, so no per-folder
        // randomness enters the hash.
        EXPECT_EQ(id, FreshIdOf(c.content)) << "not stable";
        const std::string stored = ReadBytes(folder.Path() + "/data/SharedConf");
        EXPECT_EQ(stored, "{\"ClientId\":\"" + id + "\"}");
        EXPECT_NE(printed.find("Init ClientId :" + id + "\n"), std::string::npos) << printed;
        // The machine id, even without hyphens, must never appear in the log.
        EXPECT_EQ(printed.find(c.raw), std::string::npos) << printed;
        struct stat status {};
        ASSERT_EQ(::stat((folder.Path() + "/data/SharedConf").c_str(), &status), 0);
        // Only the owner may read or write the stored id.
        EXPECT_EQ(status.st_mode & 0777, 0600u);
        ids.push_back(id);
    }
    EXPECT_NE(ids[0], ids[1]);
}

// Earlier versions stored the raw machine id: it is replaced once by the hash, other members kept.
TEST_F(ClientIdTest, AStoredRawMachineIdIsReplacedOnce) {
    // The stored ClientId equals this machine id with its hyphens and newline removed.
    SetMachineId("3d1219c7-c4c5-404a-a1f6-d2a48adfda4e\n");
    SetSharedConf(R"({"ClientId":"3d1219c7c4c5404aa1f6d2a48adfda4e","Other":7})");
    testsupport::LogCapture log;
    const std::string id = ClientIdStore(Places()).GetClientId();
    // A second store reads back the hash written by the first, which the "Read ClientId" line
    // below confirms.
    const std::string again = ClientIdStore(Places()).GetClientId();
    const std::string printed = log.Text(spdlog::level::debug, "VeskUtils");
    EXPECT_NE(id, "3d1219c7c4c5404aa1f6d2a48adfda4e");
    EXPECT_EQ(id, FreshIdOf("3d1219c7-c4c5-404a-a1f6-d2a48adfda4e\n"));
    EXPECT_EQ(again, id);
    EXPECT_EQ(StoredId(), id);
    // ClientId keeps its place before Other, and Other survives unchanged.
    EXPECT_EQ(ReadBytes(SharedConf()), "{\"ClientId\":\"" + id + "\",\"Other\":7}");
    EXPECT_NE(printed.find("Read ClientId :" + id), std::string::npos) << printed;
}

TEST_F(ClientIdTest, RandomUuidWhenThereIsNoMachineId) {
    struct NoMachineIdCase {
        const char* name;
        const char* content;  // null: no file
    };
    // A missing file and a whitespace-only file both count as having no machine id.
    for (const NoMachineIdCase& item :
         {NoMachineIdCase{"no file", nullptr}, NoMachineIdCase{"blank", " \n"}}) {
        SCOPED_TRACE(item.name);
        TempFolder folder("/tmp/vesk-clientid-uuid");
        if (item.content != nullptr) {
            WriteBytes(folder.Path() + "/machine-id", item.content);
        }
        ASSERT_EQ(::mkdir((folder.Path() + "/data").c_str(), 0700), 0);
        ClientIdStore store({folder.Path() + "/machine-id", folder.Path() + "/data"});
        testsupport::LogCapture log;
        const std::string id = store.GetClientId();
        const std::string printed = log.Text(spdlog::level::debug, "VeskUtils");
        ASSERT_EQ(id.size(), 32u) << id;
        EXPECT_TRUE(IsLowerHex(id)) << id;
        // Written without hyphens, a UUID has its version digit at index 12 and its variant digit
        // at index 16, which must be 8, 9, a or b.
        EXPECT_EQ(id[12], '4') << "version 4";
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << "RFC 4122 variant";
        EXPECT_NE(printed.find("MachineGUID is empty, try uuid ..."), std::string::npos) << printed;
        EXPECT_NE(printed.find("Random UUID Reuslt:"), std::string::npos) << printed;
        EXPECT_EQ(ReadBytes(folder.Path() + "/data/SharedConf"), "{\"ClientId\":\"" + id + "\"}");
    }
    // Two stores without a machine id make different ids.
    TempFolder a("/tmp/vesk-clientid-a");
    TempFolder b("/tmp/vesk-clientid-b");
    // Both paths under "/none" are absent, so each store draws its own random UUID.
    EXPECT_NE(ClientIdStore({a.Path() + "/none", a.Path()}).GetClientId(),
              ClientIdStore({b.Path() + "/none", b.Path()}).GetClientId());
}

TEST_F(ClientIdTest, StoredIdIsReturnedUnchangedAndTheFileLeftAlone) {
    SetMachineId("ffffffffffffffffffffffffffffffff\n");
    // An id in any shape, here not 32 hex digits, is accepted as stored, and the machine id is
    // ignored.
    const std::string content = "{ \"Other\": [1, 2], \"ClientId\": \"ab-cd-ef\" }\n";
    SetSharedConf(content);
    ClientIdStore store(Places());
    testsupport::LogCapture log;
    EXPECT_EQ(store.GetClientId(), "ab-cd-ef");
    const std::string printed = log.Text(spdlog::level::debug, "VeskUtils");
    EXPECT_EQ(printed, "Read ClientId :ab-cd-ef\n");
    // The file keeps its spacing and newline byte for byte, which shows it was not rewritten.
    EXPECT_EQ(ReadBytes(SharedConf()), content);
}

TEST_F(ClientIdTest, FileWithoutAUsableIdIsRewrittenKeepingOtherMembers) {
    struct FileCase {
        const char* name;
        const char* content;
        bool keepsOther;  // the file's "Other" member survives
    };
    // An object root keeps its other members. Unparsable text, comments, an array root or an empty
    // file are replaced by a new object holding only ClientId.
    const FileCase cases[] = {
        {"empty id", R"({"ClientId":"","Other":{"x":1}})", true},
        {"id not a text", R"({"ClientId":42,"Other":{"x":1}})", true},
        {"no id", R"({"Other":{"x":1}})", true},
        {"not JSON", "ClientId=abc", false},
        {"comments are not JSON here", "// c\n{\"ClientId\":\"abc\",\"Other\":{\"x\":1}}", false},
        {"array root", R"([{"ClientId":"abc"}])", false},
        {"empty file", "", false},
    };
    for (const FileCase& item : cases) {
        SCOPED_TRACE(item.name);
        SetMachineId("0123456789abcdef0123456789abcdef");
        SetSharedConf(item.content);
        ClientIdStore store(Places());
        // A new store each round keeps one case's cached id from leaking into the next.
        const std::string expected = FreshIdOf("0123456789abcdef0123456789abcdef");
        testing::internal::CaptureStdout();
        EXPECT_EQ(store.GetClientId(), expected);
        testing::internal::GetCapturedStdout();
        const std::optional<Json::Value> document = jsonread::Parse(ReadBytes(SharedConf()));
        ASSERT_TRUE(document && document->isObject()) << ReadBytes(SharedConf());
        EXPECT_EQ((*document)["ClientId"].asString(), expected);
        EXPECT_EQ(document->isMember("Other"), item.keepsOther);
        if (item.keepsOther) {
            EXPECT_EQ((*document)["Other"]["x"].asInt(), 1);
        }
        // The rewritten file is compact, with no spaces or newlines.
        EXPECT_EQ(ReadBytes(SharedConf()).find_first_of(" \n"), std::string::npos) << "compact";
    }
}

TEST_F(ClientIdTest, LaterCallsUseTheCache) {
    SetMachineId("0123456789abcdef0123456789abcdef");
    ClientIdStore store(Places());
    testing::internal::CaptureStdout();
    const std::string first = store.GetClientId();
    testing::internal::GetCapturedStdout();

    // Both sources change after the first call. A store that read either of them again would
    // return a different id.
    SetSharedConf(R"({"ClientId":"someone-else"})");
    SetMachineId("ffffffffffffffffffffffffffffffff");
    // Every call asks: its line goes to the log, never to standard output.
    testsupport::LogCapture log;
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.GetClientId(), first);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.Text(spdlog::level::debug, "VeskUtils"), "Using cached ClientId: " + first + "\n");
    // The cache hit leaves the file as it is.
    EXPECT_EQ(StoredId(), "someone-else");
}

TEST_F(ClientIdTest, MissingDataFolderStillGivesAnId) {
    SetMachineId("0123456789abcdef0123456789abcdef");
    // The data folder's parent does not exist either.
    ClientIdStore store({m_folder.Path() + "/machine-id", m_folder.Path() + "/no/such/folder"});
    const std::string expected = FreshIdOf("0123456789abcdef0123456789abcdef");
    testing::internal::CaptureStdout();
    EXPECT_EQ(store.GetClientId(), expected);
    EXPECT_EQ(store.GetClientId(), expected);
    testing::internal::GetCapturedStdout();
    // The store creates no missing folders, yet still returns the same derived id on every call.
    EXPECT_NE(::access((m_folder.Path() + "/no").c_str(), F_OK), 0);
}

TEST_F(ClientIdTest, RacingFirstCallsGetOneIdAndOneWrite) {
    // With no machine id, any second initialisation would draw a different UUID, so a duplicate
    // would show up as mismatched results.
    MakeDataFolder();  // no machine id: every independent attempt would make a different UUID
    ClientIdStore store(Places());
    std::promise<void> start;
    // All 16 tasks block on one shared future and are released together by set_value, which makes
    // their first calls overlap as much as possible.
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::future<std::string>> ids;
    testsupport::LogCapture log;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(std::async(std::launch::async, [&store, go] {
            go.wait();
            return store.GetClientId();
        }));
    }
    start.set_value();
    std::vector<std::string> results;
    for (std::future<std::string>& id : ids) {
        results.push_back(id.get());
    }
    const std::string printed = log.Text(spdlog::level::debug, "VeskUtils");
    ASSERT_EQ(results[0].size(), 32u);
    for (const std::string& id : results) {
        EXPECT_EQ(id, results[0]);
    }
    EXPECT_EQ(StoredId(), results[0]);
    size_t writes = 0;
    // Counts every occurrence, searching again from one character past each match.
    for (size_t at = printed.find("Init ClientId :"); at != std::string::npos;
         at = printed.find("Init ClientId :", at + 1)) {
        ++writes;
    }
    EXPECT_EQ(writes, 1u) << printed;
}

// The process-wide id, in the user's local data folder, made by one process and read back by the next.
// Each child is a fresh copy of this process whose own cache has never been filled.
std::string ClientIdOfAChildProcess(const std::string& dataHome) {
    int pipeEnds[2];
    // On failure, the test is marked failed and the empty result fails the caller's non-empty
    // check.
    if (::pipe(pipeEnds) != 0) {
        ADD_FAILURE() << "pipe";
        return "";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
        const std::string id = VeskUtils::GetClientId();
        // _exit ends the child without running atexit handlers or flushing the stdio buffers
        // copied from the parent, so the parent's captured output and test state stay untouched.
        const bool written = ::write(pipeEnds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string id;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) {
        id.append(buffer, static_cast<size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    // A child that could not write its whole id exits with status 1, which fails this check.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return id;
}

TEST(ProcessClientIdTest, SurvivesARestart) {
    TempFolder dataHome("/tmp/vesk-datahome");
    testing::internal::CaptureStdout();
    // Both children share one data home, so the second finds the file written by the first.
    const std::string first = ClientIdOfAChildProcess(dataHome.Path() + "/share");
    const std::string second = ClientIdOfAChildProcess(dataHome.Path() + "/share");
    testing::internal::GetCapturedStdout();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(second, first);

    // The id is kept in a VeskMiniClient folder under XDG_DATA_HOME.
    const std::string file = dataHome.Path() + "/share/VeskMiniClient/SharedConf";
    EXPECT_EQ(ReadBytes(file), "{\"ClientId\":\"" + first + "\"}");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // On a machine with an id, the client id is its hash, never the id itself.
    const std::string machineId = ReadBytes("/etc/machine-id");
    // Hosts with a missing or blank /etc/machine-id skip these checks, since their id is a random
    // UUID.
    if (machineId.find_first_not_of(" \t\r\n") != std::string::npos) {
        EXPECT_EQ(first, FreshIdOf(machineId));
        // The id must not appear anywhere inside the host's machine id.
        EXPECT_EQ(machineId.find(first), std::string::npos);
    }
}

}  // namespace
