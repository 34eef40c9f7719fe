/*
 * Tests for DeploymentSettings, which reads the [Deployment] section of an INI file into wide
 * URLs, a signing key and two hex values decoded to 16 bytes each. On any missing or malformed key
 * Load returns no value and an error that names the file and the key but none of the file's
 * values. UseFile picks the process-wide file, with an empty path meaning the program folder's
 * kFileName. Get reads that file once and hands every caller the same result, or the same failure,
 * until UseFile is called again. Each test writes its files into a temporary folder, and TearDown
 * resets the choice so no cached read leaks into the next test.
 */
#include "utilitylib/DeploymentSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/winapi/Paths.h"
#include "tests/support/TestFiles.h"

namespace {

// These URL values all pass Load, including http on the loopback address, so
// ReadsEveryKeyOfAGoodFile shows that both schemes are accepted.
constexpr char kSiteUrl[] = "https://site.example.test";
constexpr char kPurchaseUrl[] = "http://127.0.0.1:47615/pay";
constexpr char kLoginSiteUrl[] = "http://127.0.0.1:47615/login-site";
constexpr char kLogSiteUrl[] = "https://log.example.test";
constexpr char kCorporateUrl[] = "https://corporate.example.test/";
// A 32-character ASCII value with no blanks; the bad cases show that 31 or 33 characters, a blank
// or a non-ASCII byte are refused.
constexpr char kSigningKey[] = "Zq7!kP2#vX9@mL4$wR8%tY3^nB6&cJ1*";
// 32 hex digits in mixed case; Load turns each pair into one byte, so "Aa" becomes 0xaa in the
// manifest array below.
constexpr char kManifestKey[] = "00112233445566778899AaBbCcDdEeFf";
constexpr char kBridgeIv[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

struct Entry {
    std::string key;
    std::string value;
};

// A complete set that Load accepts; the other tests copy it and then change or drop one key.
std::vector<Entry> GoodEntries() {
    return {{"SiteUrl", kSiteUrl},
            {"PurchaseUrl", kPurchaseUrl},
            {"LoginSiteUrl", kLoginSiteUrl},
            {"LogSiteUrl", kLogSiteUrl},
            {"CorporateUrl", kCorporateUrl},
            {"SigningKey", kSigningKey},
            {"ManifestKey", kManifestKey},
            {"BridgeIv", kBridgeIv},
            {"SiteUrlDe", "https://de.site.example.test"},
            {"SiteUrlFr", "https://fr.site.example.test"}};
}

// The comment line and the [Other] section with its own SigningKey come before [Deployment], so a
// reader that took keys from outside that section would not give the kSigningKey that
// ReadsEveryKeyOfAGoodFile expects.
std::string IniText(const std::vector<Entry>& entries) {
    std::string text = "; deployment\n[Other]\nSigningKey=not-this-one\n[Deployment]\n";
    for (const Entry& entry : entries) {
        text += entry.key + "=" + entry.value + "\n";
    }
    return text;
}

// Load and UseFile take wide paths, while the test helpers work with native ones.
std::wstring W(const std::string& native) {
    return winapi::FromNativePath(native);
}

class DeploymentSettingsTest : public ::testing::Test {
protected:
    // Writing the same name again replaces the file, which lets a test change a file under a path
    // already handed to UseFile.
    std::string Write(const std::vector<Entry>& entries, const std::string& name = "Deployment.ini") {
        const std::string path = m_folder.Path() + "/" + name;
        testsupport::WriteBytes(path, IniText(entries));
        return path;
    }

    // UseFile also drops the cached read, so resetting it here keeps one test's settings or
    // failure from reaching the next.
    void TearDown() override { DeploymentSettings::UseFile(L""); }

    testsupport::TempFolder m_folder{"/tmp/vesk-deployment"};
};

TEST_F(DeploymentSettingsTest, ReadsEveryKeyOfAGoodFile) {
    // Seeded with "untouched" so that the later check proves a successful Load clears the error to
    // empty.
    std::string error = "untouched";
    const std::optional<DeploymentSettings> settings =
        DeploymentSettings::Load(W(Write(GoodEntries())), &error);
    ASSERT_TRUE(settings.has_value()) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(settings->siteUrl, L"https://site.example.test");
    EXPECT_EQ(settings->purchaseUrl, L"http://127.0.0.1:47615/pay");
    EXPECT_EQ(settings->loginSiteUrl, L"http://127.0.0.1:47615/login-site");
    EXPECT_EQ(settings->logSiteUrl, L"https://log.example.test");
    EXPECT_EQ(settings->corporateUrl, L"https://corporate.example.test/");
    EXPECT_EQ(settings->signingKey, kSigningKey);
    EXPECT_EQ(settings->manifestKeyHex, kManifestKey);
    EXPECT_EQ(settings->bridgeIvHex, kBridgeIv);
    EXPECT_EQ(settings->siteUrlDe, L"https://de.site.example.test");
    EXPECT_EQ(settings->siteUrlFr, L"https://fr.site.example.test");
    // The hex digits decoded pair by pair in order, e.g. "00" to 0x00 and "Ff" to 0xff.
    const std::array<unsigned char, 16> manifest = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                                    0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::array<unsigned char, 16> iv = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87,
                                              0x78, 0x69, 0x5a, 0x4b, 0x3c, 0x2d, 0x1e, 0x0f};
    EXPECT_EQ(settings->manifestKey, manifest);
    EXPECT_EQ(settings->bridgeIv, iv);
}

TEST_F(DeploymentSettingsTest, ReadsTheDevelopmentFileOfTheBuild) {
    // The build's program folder (build/bin; this program runs in build/tests/utilitylib/<name>/)
    // holds the development settings the platform service reads too.
    const std::wstring path = winapi::ProgramFolder() + L"../../../bin/" + DeploymentSettings::kFileName;
    std::string error;
    const std::optional<DeploymentSettings> settings = DeploymentSettings::Load(path, &error);
    EXPECT_TRUE(settings.has_value()) << error;
}

TEST_F(DeploymentSettingsTest, MissingFileIsNamed) {
    const std::string path = m_folder.Path() + "/absent/Deployment.ini";
    std::string error;
    EXPECT_FALSE(DeploymentSettings::Load(W(path), &error).has_value());
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_NE(error.find("missing"), std::string::npos) << error;

    // A folder by that name is no file either.
    const std::string folderPath = m_folder.Path() + "/Deployment.ini";
    testsupport::WriteBytes(folderPath + "/inside", "x");
    EXPECT_FALSE(DeploymentSettings::Load(W(folderPath), &error).has_value());
    EXPECT_NE(error.find(folderPath), std::string::npos) << error;
}

// Each case breaks one key; the error must name the file and that key and hold no value of the file.
TEST_F(DeploymentSettingsTest, EachMissingOrMalformedKeyIsNamedWithoutItsValue) {
    struct BadCase {
        const char* key;
        // With a null value, the key is left out of the file entirely; the empty string instead
        // writes "Key=" and is also reported as missing.
        const char* value;  // null: the key is left out
        const char* problem;
    };
    const BadCase cases[] = {
        {"SiteUrl", nullptr, "missing"},
        {"SiteUrl", "", "missing"},
        {"SiteUrl", "ftp://files.example.test", "malformed"},
        {"SiteUrl", "site.example.test", "malformed"},
        {"SiteUrl", "https://", "malformed"},
        {"SiteUrl", "https://site.example.test/a b", "malformed"},
        {"PurchaseUrl", nullptr, "missing"},
        {"PurchaseUrl", "javascript:alert(1)", "malformed"},
        {"LoginSiteUrl", nullptr, "missing"},
        {"LoginSiteUrl", "file:///etc", "malformed"},
        {"LogSiteUrl", nullptr, "missing"},
        {"LogSiteUrl", "log.example.test", "malformed"},
        {"CorporateUrl", nullptr, "missing"},
        {"CorporateUrl", "", "missing"},
        {"CorporateUrl", "ftp://corporate.example.test/", "malformed"},
        {"SigningKey", nullptr, "missing"},
        {"SigningKey", "", "missing"},
        {"SigningKey", "Zq7!kP2#vX9@mL4$wR8%tY3^nB6&cJ1", "malformed"},         // 31 characters
        {"SigningKey", "Zq7!kP2#vX9@mL4$wR8%tY3^nB6&cJ1*x", "malformed"},       // 33
        {"SigningKey", "Zq7!kP2#vX9@mL4 wR8%tY3^nB6&cJ1*", "malformed"},        // a blank inside
        {"SigningKey", "Zq7!kP2#vX9@mL4\xc3\xa9R8%tY3^nB6&cJ1*", "malformed"},  // not ASCII
        {"ManifestKey", nullptr, "missing"},
        {"ManifestKey", "00112233445566778899aabbccddeef", "malformed"},
        {"ManifestKey", "00112233445566778899aabbccddeeffa", "malformed"},
        {"ManifestKey", "00112233445566778899aabbccddeefg", "malformed"},
        {"BridgeIv", nullptr, "missing"},
        {"BridgeIv", "0x0e1d2c3b4a5968778695a4b3c2d1e0f", "malformed"},
        {"BridgeIv", "f0e1d2c3b4a59687 8695a4b3c2d1e0f0", "malformed"},
        {"SiteUrlDe", "ftp://de.example.test", "malformed"},
        {"SiteUrlFr", "fr.site.example.test", "malformed"},
    };
    // Each case starts again from the good set, so only one key is wrong and the error can only
    // come from that key.
    for (const BadCase& item : cases) {
        SCOPED_TRACE(testing::Message() << item.key << " = " << (item.value ? item.value : "(left out)"));
        std::vector<Entry> entries;
        for (const Entry& entry : GoodEntries()) {
            if (entry.key != item.key) {
                entries.push_back(entry);
            } else if (item.value != nullptr) {
                entries.push_back({entry.key, item.value});
            }
        }
        const std::string path = Write(entries);
        std::string error;
        EXPECT_FALSE(DeploymentSettings::Load(W(path), &error).has_value());
        EXPECT_NE(error.find(path), std::string::npos) << error;
        // The key must appear in quotes, so a key such as SiteUrl is not found by accident inside
        // SiteUrlDe.
        EXPECT_NE(error.find(std::string("\"") + item.key + "\""), std::string::npos) << error;
        EXPECT_NE(error.find(item.problem), std::string::npos) << error;
        // Empty values are skipped because find("") matches at position 0 in any error.
        if (item.value != nullptr && item.value[0] != '\0') {
            EXPECT_EQ(error.find(item.value), std::string::npos) << error;
        }
        // The error must hold none of the other good values either, not just the broken one.
        for (const Entry& entry : entries) {
            if (!entry.value.empty()) {
                EXPECT_EQ(error.find(entry.value), std::string::npos) << error;
            }
        }
    }
}

TEST_F(DeploymentSettingsTest, LanguageSitesMayBeLeftOut) {
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        std::vector<Entry> entries;
        for (const Entry& entry : GoodEntries()) {
            // rfind with position 0 tests for the prefix, so this keeps SiteUrl and every
            // non-language key and drops or empties only SiteUrlDe and SiteUrlFr.
            if (entry.key.rfind("SiteUrl", 0) != 0 || entry.key == "SiteUrl") {
                entries.push_back(entry);
            } else if (value != nullptr) {
                entries.push_back({entry.key, value});
            }
        }
        std::string error;
        const std::optional<DeploymentSettings> settings =
            DeploymentSettings::Load(W(Write(entries)), &error);
        ASSERT_TRUE(settings.has_value()) << error;
        EXPECT_EQ(settings->siteUrlDe, L"");
        EXPECT_EQ(settings->siteUrlFr, L"");
    }
}

TEST_F(DeploymentSettingsTest, ProcessSettingsAreReadOnceFromTheChosenFile) {
    const std::string path = Write(GoodEntries());
    DeploymentSettings::UseFile(W(path));
    std::string error = "untouched";
    // Get is called with an error pointer to check that a successful process read also clears it.
    const std::shared_ptr<const DeploymentSettings> first = DeploymentSettings::Get(&error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(first->signingKey, kSigningKey);

    // Later changes of the file are not seen: the settings are read once.
    std::vector<Entry> changed = GoodEntries();
    for (Entry& entry : changed) {
        if (entry.key == "SigningKey") {
            entry.value = "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
        }
    }
    Write(changed);
    // The same pointer comes back after the file changed, so Get reused the first read instead of
    // reading the file again.
    EXPECT_EQ(DeploymentSettings::Get(), first);

    // Another file is read on the next call; the settings handed out before stay as they were.
    DeploymentSettings::UseFile(W(Write(changed, "Other.ini")));
    const std::shared_ptr<const DeploymentSettings> second = DeploymentSettings::Get();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->signingKey, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    EXPECT_EQ(first->signingKey, kSigningKey);
}

// The file is absent at the first Get and written afterwards; without a new UseFile, Get keeps
// returning null and exactly the same error text.
TEST_F(DeploymentSettingsTest, AFailedReadIsKeptWithItsError) {
    const std::string path = m_folder.Path() + "/Late.ini";
    DeploymentSettings::UseFile(W(path));
    std::string error;
    EXPECT_EQ(DeploymentSettings::Get(&error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;

    testsupport::WriteBytes(path, IniText(GoodEntries()));
    std::string again;
    EXPECT_EQ(DeploymentSettings::Get(&again), nullptr);
    EXPECT_EQ(again, error);
}

TEST_F(DeploymentSettingsTest, DefaultFileIsTheProgramFolders) {
    const std::string path = winapi::ToNativePath(winapi::ProgramFolder() + DeploymentSettings::kFileName);
    // The first Get must fail, which is only meaningful if no settings file already sits in the
    // program folder.
    ASSERT_NE(::access(path.c_str(), F_OK), 0) << "the test's program folder should hold no settings";
    DeploymentSettings::UseFile(L"");
    std::string error;
    EXPECT_EQ(DeploymentSettings::Get(&error), nullptr);
    EXPECT_NE(error.find(path), std::string::npos) << error;

    testsupport::WriteBytes(path, IniText(GoodEntries()));
    // UseFile is called again to drop the cached failure, so the file just written is read.
    DeploymentSettings::UseFile(L"");
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get(&error);
    ::unlink(path.c_str());
    ASSERT_NE(settings, nullptr) << error;
    EXPECT_EQ(settings->bridgeIvHex, kBridgeIv);
}

TEST_F(DeploymentSettingsTest, ConcurrentFirstCallsShareOneRead) {
    DeploymentSettings::UseFile(W(Write(GoodEntries())));
    // All eight tasks wait on one shared future and then call Get at about the same moment. Every
    // one of them must receive the same object, so the first read is shared rather than repeated.
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    std::vector<std::future<std::shared_ptr<const DeploymentSettings>>> results;
    for (int i = 0; i < 8; ++i) {
        results.push_back(std::async(std::launch::async, [go] {
            go.wait();
            return DeploymentSettings::Get();
        }));
    }
    start.set_value();
    const std::shared_ptr<const DeploymentSettings> first = results[0].get();
    ASSERT_NE(first, nullptr);
    for (size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].get(), first);
    }
}

}  // namespace
