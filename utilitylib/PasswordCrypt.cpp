/*
 * Seals short secrets with AES-256-GCM under a per-folder key file and opens them again.
 * SecretBox::LoadKey reads the folder's key file once, making it first when it is missing, and
 * caches it under m_lock. Encrypt and Decode each take a copy of that key and run one OpenSSL
 * cipher pass over a buffer laid out as nonce, cipher text and tag. Afterwards they wipe the key
 * copy and the plain bytes. PasswordEncrypt and PasswordDecode route every call to one box over
 * the user's data folder, built on first use.
 */
#include "utilitylib/PasswordCrypt.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PrivateFiles.h"
#include "utilitylib/UserDataFolder.h"

namespace secrets {
namespace {

// Sealed layout: 12 nonce bytes, then the cipher text, then 16 tag bytes. GCM adds no padding, so
// the cipher text is as long as the UTF-8 plain text, and a 5-byte text gives 33 bytes.
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Reads exactly `size` bytes; false on a short file or an error.
bool ReadAll(int fd, unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::read(fd, data + done, size - done);
        // An interrupted read is retried. A read of 0 means the file ended before `size` bytes, so
        // it fails just like an error.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        done += static_cast<size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t put = ::write(fd, data + done, size - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<size_t>(put);
    }
    return true;
}

// The key of an existing key file: a regular file of this user holding exactly the key's bytes.
// nullopt (errno ENOENT) when there is no file.
template <typename Key>
std::optional<Key> ReadKeyFile(const std::string& file) {
    // O_NOFOLLOW makes a symbolic link at the key's name fail to open, so only the file itself is
    // read. A failed open leaves open's errno, which LoadKey checks for ENOENT.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<Key> key;
    struct stat status {};
    Key bytes{};
    unsigned char extra;
    // The one-byte read after the key must hit end of file, so a 33-byte file is refused just like
    // a 31-byte one. A file owned by another user, or one that is not regular, is refused too.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
        ReadAll(fd, bytes.data(), bytes.size()) && ::read(fd, &extra, 1) == 0) {
        key = bytes;
        // A copy or an archive tool may have left the key readable to others: it is the user's alone.
        (void)PrivateFiles::Tighten(fd, file);
    } else {
        // EINVAL marks a file that exists but is not a key, so LoadKey does not try to replace it.
        errno = EINVAL;
    }
    OPENSSL_cleanse(bytes.data(), bytes.size());
    ::close(fd);
    return key;
}

// Makes the key file with new random bytes unless it exists. The file appears whole or not at all (a
// link of a finished private file), so a process that races this one either makes it or finds the
// one made first: every process ends up with the same key. false when it cannot be made.
template <typename Key>
bool MakeKeyFile(const std::string& folder, const std::string& file) {
    Key bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return false;
    }
    // mkostemp replaces the six X's in place, so `pending` then holds the real temporary name used
    // by link and unlink.
    std::string pending = file + ".XXXXXX";
    const int fd = ::mkostemp(pending.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) {
        OPENSSL_cleanse(bytes.data(), bytes.size());
        return false;
    }
    const bool written =
        ::fchmod(fd, 0600) == 0 && WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    OPENSSL_cleanse(bytes.data(), bytes.size());
    ::close(fd);
    // link never overwrites. EEXIST means another process linked its key first, and that counts as
    // success because LoadKey then reads that key. The temporary name is removed in every case.
    const bool linked = written && (::link(pending.c_str(), file.c_str()) == 0 || errno == EEXIST);
    ::unlink(pending.c_str());
    if (linked) {
        // Syncing the folder makes the new directory entry durable, not only the file's bytes. A
        // failure here is ignored.
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
    }
    return linked;
}

}  // namespace

SecretBox::SecretBox(std::string folder) : m_folder(std::move(folder)) {}

SecretBox::~SecretBox() {
    if (m_key) {
        OPENSSL_cleanse(m_key->data(), m_key->size());
    }
}

std::optional<SecretBox::Key> SecretBox::LoadKey() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_key) {
        return m_key;
    }
    const std::string file = m_folder + "/" + kKeyFileName;
    // Its folder is the user's alone too, as it was made.
    (void)PrivateFiles::Tighten(m_folder);
    m_key = ReadKeyFile<Key>(file);
    // Only a missing file (ENOENT from open) leads to making one; a file that exists but fails the
    // checks is left alone and no key is used. After making, the file is read back instead of
    // keeping the made bytes, so a process that lost the link race uses the winner's key.
    if (!m_key && errno == ENOENT && MakeKeyFile<Key>(m_folder, file)) {
        m_key = ReadKeyFile<Key>(file);
    }
    if (!m_key) {
        VESK_LOG(err, "Tolvane", "no usable secret key file in {}", m_folder);
    }
    return m_key;
}

bool SecretBox::Encrypt(const std::wstring& text, std::wstring& encrypted) {
    encrypted.clear();
    std::string plain;
    if (!CCharacterConversion::UnicodeToUtf8(text, plain)) {
        return false;
    }
    if (plain.empty()) {
        return true;
    }
    // LoadKey hands back a copy, which is wiped below while m_key keeps the cached key.
    std::optional<Key> key = LoadKey();
    if (!key) {
        return false;
    }
    std::vector<unsigned char> sealed(kNonceBytes + plain.size() + kTagBytes);
    unsigned char* nonce = sealed.data();
    unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = cipher + plain.size();
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // Each step runs only when the previous one succeeded. EncryptFinal writes at cipher + length
    // and produces no bytes for GCM, so the tag directly follows the cipher text.
    const bool sealedOk =
        context != nullptr && RAND_bytes(nonce, static_cast<int>(kNonceBytes)) == 1 &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
        EVP_EncryptUpdate(context.get(), cipher, &length,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), cipher + length, &final) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), tag) == 1;
    OPENSSL_cleanse(key->data(), key->size());
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!sealedOk) {
        return false;
    }
    // The 33 sealed bytes of a 5-byte text give 44 Base64 characters. The encoder's buffer is
    // released with free.
    char* base64 = utility::Base64Encode(sealed.data(), sealed.size());
    if (base64 == nullptr) {
        return false;
    }
    const bool converted = CCharacterConversion::Utf8ToUnicode(base64, encrypted) != 0;
    std::free(base64);
    if (!converted) {
        encrypted.clear();
    }
    return converted;
}

bool SecretBox::Decode(const std::wstring& encrypted, std::wstring& text) {
    text.clear();
    std::string base64;
    if (encrypted.empty() || !CCharacterConversion::UnicodeToUtf8(encrypted, base64)) {
        return false;
    }
    const auto [bytes, count] =
        utility::Base64Decode(base64.data(), static_cast<unsigned int>(base64.size()));
    std::unique_ptr<unsigned char, decltype(&std::free)> sealed(bytes, std::free);
    // Fewer than 28 bytes cannot hold both nonce and tag; exactly 28 bytes is an empty cipher
    // text.
    if (sealed == nullptr || count < kNonceBytes + kTagBytes) {
        return false;
    }
    std::optional<Key> key = LoadKey();
    if (!key) {
        return false;
    }
    const size_t cipherBytes = count - kNonceBytes - kTagBytes;
    const unsigned char* nonce = sealed.get();
    const unsigned char* cipher = nonce + kNonceBytes;
    unsigned char* tag = sealed.get() + kNonceBytes + cipherBytes;
    std::string plain(cipherBytes, '\0');
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int length = 0;
    int final = 0;
    // The tag is checked by the final step: nothing of a text that fails it is used.
    const bool opened =
        context != nullptr &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, cipher,
                          static_cast<int>(cipherBytes)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag) == 1 &&
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &final) ==
            1;
    OPENSSL_cleanse(key->data(), key->size());
    // Text is set only when the tag verified and the UTF-8 converted. Otherwise it is cleared, so
    // damaged input never yields partial text.
    const bool decoded = opened && CCharacterConversion::Utf8ToUnicode(plain, text) != 0;
    OPENSSL_cleanse(plain.data(), plain.size());
    if (!decoded) {
        text.clear();
    }
    return decoded;
}

}  // namespace secrets

namespace {

// Function-local static: built on the first call under the language's thread-safe initialisation,
// then shared by all callers.
secrets::SecretBox& UserBox() {
    static secrets::SecretBox box(VeskConfig::UserDataFolder());
    return box;
}

}  // namespace

bool PasswordEncrypt(std::wstring text, std::wstring& encrypted) {
    return UserBox().Encrypt(text, encrypted);
}

bool PasswordDecode(std::wstring encrypted, std::wstring& text) {
    return UserBox().Decode(encrypted, text);
}
