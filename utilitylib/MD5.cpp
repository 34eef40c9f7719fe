/*
 * Computes MD5 digests through OpenSSL's EVP interface, with one running context per object. The
 * constructors feed their input through update(). digest() runs final() only once per run of
 * input, and final() finishes a copy of the context, so the running state stays open for more
 * input. A failed engine step sets m_failed; after that, update() ignores input and final() yields
 * zero bytes until reset() starts over.
 */
#include "utilitylib/MD5.h"

#include <openssl/evp.h>

#include <cstring>

void MD5::ContextDeleter::operator()(evp_md_ctx_st* context) const {
    EVP_MD_CTX_free(context);
}

// The context is allocated first. reset() then starts MD5 on it, or marks the object failed when
// the allocation gave null.
MD5::MD5() : m_context(EVP_MD_CTX_new()), m_digest{}, m_finished(false), m_failed(false) {
    reset();
}

MD5::MD5(const void* input, size_t length) : MD5() {
    update(input, length);
}

MD5::MD5(const std::string& str) : MD5() {
    update(str);
}

MD5::MD5(std::ifstream& in) : MD5() {
    update(in);
}

MD5::MD5(const MD5& other)
    : m_context(EVP_MD_CTX_new()), m_digest{}, m_finished(other.m_finished), m_failed(other.m_failed) {
    std::memcpy(m_digest, other.m_digest, sizeof(m_digest));
    if (m_context == nullptr || EVP_MD_CTX_copy_ex(m_context.get(), other.m_context.get()) != 1) {
        m_failed = true;
    }
}

MD5& MD5::operator=(const MD5& other) {
    if (this != &other) {
        // The old context ends up in copy and is freed when copy leaves scope.
        MD5 copy(other);
        std::swap(m_context, copy.m_context);
        std::memcpy(m_digest, copy.m_digest, sizeof(m_digest));
        m_finished = copy.m_finished;
        m_failed = copy.m_failed;
    }
    return *this;
}

MD5::~MD5() = default;

void MD5::reset() {
    m_finished = false;
    m_failed = m_context == nullptr || EVP_DigestInit_ex(m_context.get(), EVP_md5(), nullptr) != 1;
    std::memset(m_digest, 0, sizeof(m_digest));
}

void MD5::update(const void* input, size_t length) {
    // Even a call that adds nothing makes the next digest() recompute.
    m_finished = false;
    if (m_failed || input == nullptr || length == 0) {
        return;
    }
    if (EVP_DigestUpdate(m_context.get(), input, length) != 1) {
        m_failed = true;
    }
}

void MD5::update(const std::string& str) {
    update(str.data(), str.size());
}

void MD5::update(std::ifstream& in) {
    if (!in.good()) {
        return;
    }
    char buffer[BUFFER_SIZE];
    // The last short read sets eof, but its gcount bytes are still fed before the loop ends.
    while (in.good()) {
        in.read(buffer, BUFFER_SIZE);
        const std::streamsize length = in.gcount();
        if (length > 0) {
            update(buffer, static_cast<size_t>(length));
        }
    }
    in.close();
}

const unsigned char* MD5::digest() {
    if (!m_finished) {
        final();
        m_finished = true;
    }
    return m_digest;
}

std::string MD5::toString() {
    static const char HEX[] = "0123456789abcdef";
    const unsigned char* bytes = digest();
    std::string text;
    text.reserve(32);
    // Each byte gives two characters: 0xa5 has high nibble 10, giving 'a', and low nibble 5,
    // giving '5', so it becomes "a5".
    for (size_t i = 0; i < sizeof(m_digest); ++i) {
        text.push_back(HEX[bytes[i] >> 4]);
        text.push_back(HEX[bytes[i] & 0x0f]);
    }
    return text;
}

// Finishes a copy of the running state, so that later input continues the same message.
void MD5::final() {
    // Cleared first, so a failed object returns zero bytes.
    std::memset(m_digest, 0, sizeof(m_digest));
    if (m_failed) {
        return;
    }
    EVP_MD_CTX* copy = EVP_MD_CTX_new();
    unsigned int length = 0;
    if (copy == nullptr || EVP_MD_CTX_copy_ex(copy, m_context.get()) != 1 ||
        EVP_DigestFinal_ex(copy, m_digest, &length) != 1 || length != sizeof(m_digest)) {
        std::memset(m_digest, 0, sizeof(m_digest));
        m_failed = true;
    }
    EVP_MD_CTX_free(copy);
}
