#pragma once
// AES-128 in CBC mode with PKCS#7 padding, and Base64, for the game bridge's frames and the game
// records' keys. No key or initialisation vector is held here: callers pass 16-byte keys and
// vectors in. Key material is never printed or logged.
//
// Memory returned by these functions comes from malloc; the caller frees it with free. Every
// function is reentrant, runs on the calling thread, does not block and throws nothing.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "utilitylib/UtilityExport.h"

namespace utility {

// The 16 bytes of a key or initialisation vector written as exactly 32 hexadecimal characters (either
// case); nullopt for any other text.
[[nodiscard]] ZORV_UTILITY_API std::optional<std::array<unsigned char, 16>> KeyFromHex(std::string_view hex);

// Encrypts `length` bytes of `input` (PKCS#7 padding added) into `output` and sets *outputLength to
// the cipher length, always a multiple of 16 and at most length + 16. The caller's output buffer
// must hold length + 16 bytes; nothing beyond that is written. false (and *outputLength 0) on a
// null argument (input may be null when length is 0), a negative length or a failing cipher step.
ZORV_UTILITY_API bool aes_encrypt(const unsigned char* input, int length, const unsigned char* key,
                                  const unsigned char* iv, unsigned char* output, int* outputLength);

// Decrypts `length` bytes of cipher text into `output` and sets *outputLength to the plain length
// (the padding removed). The output buffer must hold length + 16 bytes (at most `length` are
// written). false (and *outputLength 0) on a null argument, a length that is not a positive multiple
// of 16, a failing cipher step, or padding that is not PKCS#7 (a last byte outside 1..16 or any pad
// byte different from it), which is what a wrong key or damaged data usually gives.
ZORV_UTILITY_API bool aes_decrypt(const unsigned char* input, int length, const unsigned char* key,
                                  const unsigned char* iv, unsigned char* output, int* outputLength);

// Pads `length` bytes of input (PKCS#7), encrypts them and returns the cipher bytes as one line of
// Base64 with "=" padding and a terminating NUL. *cipherLength receives the cipher length in bytes
// (not the text length). Null on the arguments aes_encrypt refuses, and when a cipher step fails:
// then "An error occurred" and each pending OpenSSL error go to standard output, a line each.
// `unused` is not used.
ZORV_UTILITY_API char* AES_CBC_BASE64_Encrypt(const unsigned char* input, int length,
                                              const unsigned char* key, int unused, int* cipherLength,
                                              const unsigned char* iv);

// Decodes `textLength` characters of Base64 text, decrypts them and returns the plain bytes
// followed by a NUL; *plainLength receives the plain length. Null (nothing to free) when the text is
// not Base64, the cipher bytes are not a positive multiple of 16, a cipher step fails (then the same
// lines as above go to standard output) or the padding is not PKCS#7. `unused` is not used.
ZORV_UTILITY_API unsigned char* AES_CBC_BASE64_Decrypt(const char* text, int textLength,
                                                       const unsigned char* key, int unused, int* plainLength,
                                                       const unsigned char* iv);

// The Base64 text of `length` bytes in one line with "=" padding, NUL-terminated. Null for null
// data; an empty text for no bytes.
ZORV_UTILITY_API char* Base64Encode(const unsigned char* data, unsigned long length);

// Decodes exactly `length` characters of text (a NUL inside counts as a bad character). Line
// breaks, blanks and tabs are skipped; the rest must be Base64 with its "=" padding (a multiple of
// four characters). (decoded bytes, their count); (null, 0) for bad text or text holding no bytes.
ZORV_UTILITY_API std::pair<unsigned char*, unsigned int> Base64Decode(const char* text, unsigned int length);

}  // namespace utility
