#pragma once
// MD5 digest (RFC 1321) of memory, a text or a whole file, as 16 bytes or as 32 lower-case
// hexadecimal characters. Used to check downloaded package parts and to derive the game bridge's
// action ids; it is no protection against deliberate tampering.
//
// Asking for the digest does not end the message: input added afterwards continues it, and the
// next digest() covers everything given since construction or reset(). Asking twice without input
// in between gives the same bytes.
//
// An object may be used by one thread at a time; different objects on any threads at once. Nothing
// blocks except the file read of update(std::ifstream&). Nothing throws.

#include <cstddef>
#include <fstream>
#include <memory>
#include <string>

#include "utilitylib/UtilityExport.h"

struct evp_md_ctx_st;

class ZORV_UTILITY_API MD5 {
public:
    MD5();
    // Each feeds its input at once, as update() does.
    MD5(const void* input, size_t length);
    MD5(const std::string& str);
    explicit MD5(std::ifstream& in);
    MD5(const MD5& other);
    MD5& operator=(const MD5& other);
    ~MD5();

    // Adds input; a null input with a length of 0 adds nothing.
    void update(const void* input, size_t length);
    void update(const std::string& str);
    // Reads the stream to its end in steps of BUFFER_SIZE bytes and closes it (a failed close sets
    // the stream's fail state). A stream already failed or bad is left as it is and adds nothing, so
    // an unreadable file digests as empty input.
    void update(std::ifstream& in);

    // The 16 digest bytes, valid until the next call on this object.
    const unsigned char* digest();
    // 32 lower-case hexadecimal characters, high nibble first.
    std::string toString();

    // Back to the state of a new object.
    void reset();

private:
    static constexpr size_t BUFFER_SIZE = 1024;

    void final();

    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> m_context;
    unsigned char m_digest[16];
    bool m_finished;
    // Set when the digest engine refused a step; the digest is then all zero bytes, which no
    // expected value matches.
    bool m_failed;
};
