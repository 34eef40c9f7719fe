/*
 * Checks SecretBox, which seals wide texts with a 32-byte key file kept in a given folder and
 * opens them again, and the PasswordEncrypt/PasswordDecode pair, which keeps its key under
 * XDG_DATA_HOME. Each fixture test gets a fresh temp folder as the key folder, so no key file
 * exists at first; one exists once the first Encrypt has returned, and later boxes on the same
 * folder read that same key. The tests cover round trips, rejection of altered or foreign texts,
 * the key file's mode and size, tightening of loose modes, and several processes creating the
 * first key at once.
 */
#include "utilitylib/PasswordCrypt.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestFiles.h"
#include "tests/usersmanager/LogCapture.h"

namespace {

using secrets::SecretBox;

class PasswordCryptTest : public ::testing::Test {
protected:
    // Path of the key file inside this test's key folder.
    std::string KeyFile() const { return m_folder.Path() + "/" + SecretBox::kKeyFileName; }

    testsupport::TempFolder m_folder{"/tmp/vesk-secrets"};
};

TEST_F(PasswordCryptTest, TextsComeBackWholeAndEveryEncryptionDiffers) {
    SecretBox box(m_folder.Path());
    const std::wstring texts[] = {
        L"demo-pass-1", L"p\u00e4ss w\u00f6rd \u5bc6\u7801 \U0001F511",
        LR"({"auth":"a+b/c=","cookies":"{\"vesk_uid\":\"7\"}\n","uid":"7"})",
        std::wstring(12000, L'x'),  // longer than any buffer the plain encoding had
    };
    for (const std::wstring& text : texts) {
        SCOPED_TRACE(testing::Message() << "length " << text.size());
        std::wstring first;
        std::wstring second;
        ASSERT_TRUE(box.Encrypt(text, first));
        ASSERT_TRUE(box.Encrypt(text, second));
        EXPECT_NE(first, second);  // a new nonce each time
        // Long enough that random cipher text cannot hold it by chance: four letters turn up in about one
        // in a thousand Base64 texts as long as the longest one here.
        EXPECT_EQ(first.find(text.substr(0, 16)), std::wstring::npos);
        std::wstring back;
        ASSERT_TRUE(box.Decode(first, back));
        EXPECT_EQ(back, text);
        ASSERT_TRUE(box.Decode(second, back));
        EXPECT_EQ(back, text);
    }
    std::wstring empty = L"stale";
    // Empty text encrypts to empty text, and the call overwrites the "stale" value held before.
    EXPECT_TRUE(box.Encrypt(L"", empty));
    EXPECT_EQ(empty, L"");
}

TEST_F(PasswordCryptTest, ATextThatDoesNotDecryptGivesTheEmptyText) {
    SecretBox box(m_folder.Path());
    std::wstring sealed;
    ASSERT_TRUE(box.Encrypt(L"demo-pass-1", sealed));

    testsupport::TempFolder otherFolder("/tmp/vesk-secrets-other");
    SecretBox otherKey(otherFolder.Path());
    std::wstring sealedElsewhere;
    ASSERT_TRUE(otherKey.Encrypt(L"demo-pass-1", sealedElsewhere));

    std::wstring tampered = sealed;
    // Index 20 falls inside the cipher text's Base64. The ternary changes the character whichever
    // one was there.
    tampered[20] = tampered[20] == L'A' ? L'B' : L'A';  // a byte of the cipher text
    std::wstring tamperedTag = sealed;
    tamperedTag[sealed.size() - 4] = tamperedTag[sealed.size() - 4] == L'A' ? L'B' : L'A';

    const std::pair<const char*, std::wstring> cases[] = {
        {"one character changed", tampered},
        {"the tag changed", tamperedTag},
        {"cut short", sealed.substr(0, sealed.size() - 4)},
        {"another user's key", sealedElsewhere},
        {"the plain Base64 of earlier versions", L"ZGVtby1wYXNzLTE="},  // "demo-pass-1"
        {"earlier stored login data",
         L"eyJhdXRoIjoiYWJjIiwiY29va2llcyI6IiIsImxvZ2luSWQiOiJkZW1vIiwidWlkIjoiNyJ9Cg=="},
        {"not Base64", L"not base64 at all!"},
        {"empty", L""},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        // The output starts as "stale", so the test sees that a failed Decode empties it rather
        // than leaving it as it was.
        std::wstring decoded = L"stale";
        EXPECT_FALSE(box.Decode(text, decoded));
        EXPECT_EQ(decoded, L"");
    }
}

TEST_F(PasswordCryptTest, TheKeyFileIsMadeOnceForTheUserAlone) {
    ASSERT_FALSE(std::filesystem::exists(KeyFile()));
    std::wstring sealed;
    {
        SecretBox box(m_folder.Path());
        ASSERT_TRUE(box.Encrypt(L"secret", sealed));
    }
    struct stat status {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The 07777 mask keeps the setuid, setgid and sticky bits as well, so exactly 0600 and nothing
    // more must be set.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_size, 32);
    // Kept to check that a later box reads this key without rewriting the file.
    const std::string key = testsupport::ReadBytes(KeyFile());

    // A later process reads the same key and decrypts what the first one stored.
    SecretBox later(m_folder.Path());
    std::wstring back;
    ASSERT_TRUE(later.Decode(sealed, back));
    EXPECT_EQ(back, L"secret");
    EXPECT_EQ(testsupport::ReadBytes(KeyFile()), key);

    // A key file that is not one (wrong size) is never used nor replaced: nothing is stored readable.
    testsupport::TempFolder broken("/tmp/vesk-secrets-broken");
    // "short" is not 32 bytes long.
    testsupport::WriteBytes(broken.Path() + "/" + SecretBox::kKeyFileName, "short");
    SecretBox brokenBox(broken.Path());
    std::wstring refused = L"stale";
    // Encrypt must fail and empty its output rather than seal with a key that is not one.
    EXPECT_FALSE(brokenBox.Encrypt(L"secret", refused));
    EXPECT_EQ(refused, L"");
    EXPECT_EQ(testsupport::ReadBytes(broken.Path() + "/" + SecretBox::kKeyFileName), "short");
}

// A key file (or its folder) that others may read, as a copy or an archive tool may leave it, is
// still the user's key: it is used, and made the user's alone again.
TEST_F(PasswordCryptTest, AKeyFileOthersCanReadIsTightenedAndStillUsed) {
    std::wstring sealed;
    {
        SecretBox box(m_folder.Path());
        ASSERT_TRUE(box.Encrypt(L"secret", sealed));
    }
    const std::string key = testsupport::ReadBytes(KeyFile());
    // Gives group and others read access to the key file and its folder.
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
    ASSERT_EQ(::chmod(m_folder.Path().c_str(), 0755), 0);

    testsupport::LogCapture log;
    SecretBox later(m_folder.Path());
    std::wstring back;
    ASSERT_TRUE(later.Decode(sealed, back));
    EXPECT_EQ(back, L"secret");
    EXPECT_EQ(testsupport::ReadBytes(KeyFile()), key);
    struct stat status {};
    ASSERT_EQ(::stat(KeyFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(m_folder.Path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    // LogCapture counts warnings containing each text. Each repair is logged exactly once, with
    // the old mode shown in octal.
    EXPECT_EQ(log.Count(spdlog::level::warn, "had mode 644: now 0600"), 1);
    EXPECT_EQ(log.Count(spdlog::level::warn, "had mode 755: now 0700"), 1);
}

TEST_F(PasswordCryptTest, ProcessesRacingForTheFirstKeyAllEndUpWithTheSameOne) {
    constexpr int kProcesses = 8;
    std::vector<pid_t> children;
    // Eight children each build a box on the same empty folder and encrypt their own text, racing
    // to create the first key.
    for (int i = 0; i < kProcesses; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SecretBox box(m_folder.Path());
            std::wstring sealed;
            bool ok = box.Encrypt(L"racer " + std::to_wstring(i), sealed);
            try {
                // Each wide character is narrowed to one byte. This holds for the sealed text
                // because its Base64 is ASCII.
                testsupport::WriteBytes(m_folder.Path() + "/out" + std::to_string(i),
                                        std::string(sealed.begin(), sealed.end()));
            } catch (...) {
                // An exception in the child becomes exit status 1 instead of unwinding into
                // gtest's code inside the child.
                ok = false;
            }
            ::_exit(ok ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One box in the parent decodes every child's output, so all the children must have ended up
    // with the same key.
    SecretBox box(m_folder.Path());
    for (int i = 0; i < kProcesses; ++i) {
        const std::string text = testsupport::ReadBytes(m_folder.Path() + "/out" + std::to_string(i));
        std::wstring back;
        EXPECT_TRUE(box.Decode(std::wstring(text.begin(), text.end()), back)) << "process " << i;
        EXPECT_EQ(back, L"racer " + std::to_wstring(i));
    }
    // Nothing but the key and the outputs is left in the folder.
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path())) {
        (void)entry;
        ++entries;
    }
    // kProcesses outputs plus the key file: no temporary or lock file may be left behind.
    EXPECT_EQ(entries, kProcesses + 1);
}

TEST(PasswordCryptUserKeyTest, ThePairKeepsItsKeyInTheUsersClientFolder) {
    testsupport::TempFolder dataHome("/tmp/vesk-secrets-home");
    // PasswordEncrypt and PasswordDecode find their key under this override:
    // XDG_DATA_HOME/VeskMiniClient/SecretKey.
    testsupport::EnvOverride home("XDG_DATA_HOME", dataHome.Path().c_str());
    std::wstring sealed;
    ASSERT_TRUE(PasswordEncrypt(L"demo-pass-1", sealed));
    std::wstring back;
    ASSERT_TRUE(PasswordDecode(sealed, back));
    EXPECT_EQ(back, L"demo-pass-1");

    struct stat status {};
    ASSERT_EQ(::stat((dataHome.Path() + "/VeskMiniClient/SecretKey").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat((dataHome.Path() + "/VeskMiniClient").c_str(), &status), 0);
    // The folder may have no group or other bits at all, while the file must be exactly 0600.
    EXPECT_EQ(status.st_mode & 077, 0u);
}

}  // namespace
