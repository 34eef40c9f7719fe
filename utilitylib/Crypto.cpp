#include "utilitylib/Crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "utilitylib/Logger.h"

namespace utility {
namespace {

constexpr int kBlockSize = 16;

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

enum class Direction { kEncrypt, kDecrypt };

// The calling thread's AES-128-CBC context without padding of OpenSSL's own, made on first use and kept:
// making and freeing a context costs more than ciphering a short frame. Null when it cannot be made.
EVP_CIPHER_CTX* ThreadCipherContext() {
    thread_local CipherContext context;
    if (context == nullptr) {
        CipherContext fresh(EVP_CIPHER_CTX_new());
        if (fresh == nullptr ||
            EVP_CipherInit_ex(fresh.get(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr, 1) != 1 ||
            EVP_CIPHER_CTX_set_padding(fresh.get(), 0) != 1) {
            return nullptr;
        }
        context = std::move(fresh);
    }
    return context.get();
}

// One AES-128-CBC pass over whole blocks without padding of OpenSSL's own: the callers add and check
// PKCS#7 themselves, so the cipher never writes more than `length` bytes.
bool RunCipher(Direction direction, const unsigned char* input, int length, const unsigned char* key,
               const unsigned char* iv, unsigned char* output) {
    EVP_CIPHER_CTX* context = ThreadCipherContext();
    if (context == nullptr) {
        return false;
    }
    // A null cipher keeps the context's cipher and padding setting; key, vector and direction are new.
    const int encrypt = direction == Direction::kEncrypt ? 1 : 0;
    if (EVP_CipherInit_ex(context, nullptr, nullptr, key, iv, encrypt) != 1) {
        return false;
    }
    int written = 0;
    if (EVP_CipherUpdate(context, output, &written, input, length) != 1 || written != length) {
        return false;
    }
    int tail = 0;
    // With whole blocks and no padding the final step writes nothing, but it still reports errors.
    unsigned char spare[kBlockSize];
    return EVP_CipherFinal_ex(context, spare, &tail) == 1 && tail == 0;
}

// The length of the PKCS#7 padding at the end of `plain`, or 0 when it is not valid padding. Every
// pad byte is looked at, whatever the first mismatch, so the time spent does not tell where it was.
int PaddingLength(const unsigned char* plain, int length) {
    if (length < kBlockSize || length % kBlockSize != 0) {
        return 0;
    }
    const unsigned int pad = plain[length - 1];
    unsigned int mismatch = (pad == 0 || pad > kBlockSize) ? 1u : 0u;
    for (int i = 1; i <= kBlockSize; ++i) {
        const unsigned int inPad = static_cast<unsigned int>(i) <= pad ? 1u : 0u;
        mismatch |= inPad & (plain[length - i] != pad ? 1u : 0u);
    }
    return mismatch == 0 ? static_cast<int>(pad) : 0;
}

// The cipher's failure and OpenSSL's queued reasons go to the log at debug level (and leave the queue).
void PrintCipherErrors() {
    VESK_LOG(debug, "Crypto", "An error occurred");
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof(reason));
        VESK_LOG(debug, "Crypto", "{}", reason);
    }
}

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsSkippedInBase64(char c) {
    return c == '\r' || c == '\n' || c == ' ' || c == '\t';
}

// Base64 text of `length` bytes, one line, "=" padded; empty on a size that cannot be allocated.
std::string EncodeBase64(const unsigned char* data, size_t length) {
    if (length > (SIZE_MAX / 4 - 1) * 3) {
        return std::string();
    }
    std::string text((length + 2) / 3 * 4 + 1, '\0');
    // EVP_EncodeBlock counts in int: feed it whole groups of three bytes at a time.
    constexpr size_t kChunk = 3u * 1024u * 1024u;
    size_t written = 0;
    for (size_t offset = 0; offset < length; offset += kChunk) {
        const size_t count = std::min(kChunk, length - offset);
        written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[written]),
                                                       data + offset, static_cast<int>(count)));
    }
    text.resize(written);
    return text;
}

// Decodes exactly `length` characters; false for text that is not Base64.
bool DecodeBase64(const char* text, size_t length, std::vector<unsigned char>& bytes) {
    std::string compact;
    compact.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (!IsSkippedInBase64(text[i])) {
            compact.push_back(text[i]);
        }
    }
    if (compact.size() % 4 != 0) {
        return false;
    }
    size_t padding = 0;
    while (padding < 2 && padding < compact.size() && compact[compact.size() - 1 - padding] == '=') {
        ++padding;
    }
    if (!std::all_of(compact.begin(), compact.end() - static_cast<std::ptrdiff_t>(padding),
                     IsBase64Character)) {
        return false;
    }
    bytes.assign(compact.size() / 4 * 3, 0);
    constexpr size_t kChunk = 4u * 1024u * 1024u;
    size_t written = 0;
    for (size_t offset = 0; offset < compact.size(); offset += kChunk) {
        const size_t count = std::min(kChunk, compact.size() - offset);
        const int decoded = EVP_DecodeBlock(bytes.data() + written,
                                            reinterpret_cast<const unsigned char*>(compact.data()) + offset,
                                            static_cast<int>(count));
        if (decoded < 0) {
            return false;
        }
        written += static_cast<size_t>(decoded);
    }
    // EVP_DecodeBlock counts the bytes that the "=" characters stand for.
    bytes.resize(written - padding);
    return true;
}

char* CopyToMalloc(const std::string& text) {
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), text.size() + 1);
    }
    return copy;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<std::array<unsigned char, 16>> KeyFromHex(std::string_view hex) {
    std::array<unsigned char, 16> bytes{};
    if (hex.size() != bytes.size() * 2) {
        return std::nullopt;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(hex[2 * i]);
        const int low = HexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return bytes;
}

bool aes_encrypt(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
                 unsigned char* output, int* outputLength) {
    if (outputLength != nullptr) {
        *outputLength = 0;
    }
    if ((input == nullptr && length != 0) || length < 0 || key == nullptr || iv == nullptr ||
        output == nullptr || outputLength == nullptr || length > INT_MAX - kBlockSize) {
        return false;
    }
    const int pad = kBlockSize - length % kBlockSize;
    const int padded = length + pad;
    std::vector<unsigned char> plain(input, input + length);
    plain.resize(static_cast<size_t>(padded), static_cast<unsigned char>(pad));
    if (!RunCipher(Direction::kEncrypt, plain.data(), padded, key, iv, output)) {
        return false;
    }
    *outputLength = padded;
    return true;
}

bool aes_decrypt(const unsigned char* input, int length, const unsigned char* key, const unsigned char* iv,
                 unsigned char* output, int* outputLength) {
    if (outputLength != nullptr) {
        *outputLength = 0;
    }
    if (input == nullptr || length <= 0 || length % kBlockSize != 0 || key == nullptr || iv == nullptr ||
        output == nullptr || outputLength == nullptr) {
        return false;
    }
    if (!RunCipher(Direction::kDecrypt, input, length, key, iv, output)) {
        return false;
    }
    const int pad = PaddingLength(output, length);
    if (pad == 0) {
        return false;
    }
    *outputLength = length - pad;
    return true;
}

char* AES_CBC_BASE64_Encrypt(const unsigned char* input, int length, const unsigned char* key, int /*unused*/,
                             int* cipherLength, const unsigned char* iv) {
    if ((input == nullptr && length != 0) || length < 0 || length > INT_MAX - kBlockSize || key == nullptr ||
        iv == nullptr || cipherLength == nullptr) {
        return nullptr;
    }
    const int padded = (length / kBlockSize + 1) * kBlockSize;
    std::vector<unsigned char> plain(input, input + length);
    plain.resize(static_cast<size_t>(padded), static_cast<unsigned char>(padded - length));
    *cipherLength = padded;
    std::vector<unsigned char> cipher(static_cast<size_t>(padded));
    if (!RunCipher(Direction::kEncrypt, plain.data(), padded, key, iv, cipher.data())) {
        PrintCipherErrors();
        return nullptr;
    }
    const std::string text = EncodeBase64(cipher.data(), cipher.size());
    if (text.empty()) {
        return nullptr;
    }
    return CopyToMalloc(text);
}

unsigned char* AES_CBC_BASE64_Decrypt(const char* text, int textLength, const unsigned char* key,
                                      int /*unused*/, int* plainLength, const unsigned char* iv) {
    if (text == nullptr || textLength <= 0 || key == nullptr || iv == nullptr || plainLength == nullptr) {
        return nullptr;
    }
    std::vector<unsigned char> cipher;
    if (!DecodeBase64(text, static_cast<size_t>(textLength), cipher) || cipher.empty() ||
        cipher.size() % kBlockSize != 0) {
        return nullptr;
    }
    const int length = static_cast<int>(cipher.size());
    auto* plain = static_cast<unsigned char*>(std::malloc(cipher.size() + 1));
    if (plain == nullptr) {
        return nullptr;
    }
    if (!RunCipher(Direction::kDecrypt, cipher.data(), length, key, iv, plain)) {
        PrintCipherErrors();
        std::free(plain);
        return nullptr;
    }
    const int pad = PaddingLength(plain, length);
    if (pad == 0) {
        std::free(plain);
        return nullptr;
    }
    plain[length - pad] = '\0';
    *plainLength = length - pad;
    return plain;
}

char* Base64Encode(const unsigned char* data, unsigned long length) {
    if (data == nullptr) {
        return nullptr;
    }
    const std::string text = EncodeBase64(data, length);
    if (text.empty() && length != 0) {
        return nullptr;
    }
    return CopyToMalloc(text);
}

std::pair<unsigned char*, unsigned int> Base64Decode(const char* text, unsigned int length) {
    std::vector<unsigned char> bytes;
    if (text == nullptr || !DecodeBase64(text, length, bytes) || bytes.empty()) {
        return {nullptr, 0};
    }
    auto* copy = static_cast<unsigned char*>(std::malloc(bytes.size()));
    if (copy == nullptr) {
        return {nullptr, 0};
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    return {copy, static_cast<unsigned int>(bytes.size())};
}

}  // namespace utility
