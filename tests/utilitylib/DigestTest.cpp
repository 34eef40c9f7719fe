/*
 * Checks the MD5 digester, AES-128-CBC encryption and decryption, the AES-with-Base64 wrappers,
 * the heap-returning Base64 functions and the buffer-based CZBase64 coder against fixed vectors,
 * round trips and malformed input. Small helpers turn hex text into bytes and back and make
 * repeatable byte patterns, so every test builds its input the same way each run. The AES tests
 * share one key and IV, and they go through Encrypt and Decrypt, which also check that nothing is
 * written past the room each call is given. The tests do not depend on each other's order, but one
 * AES test runs the same work on several threads to show that cipher state kept per thread does
 * not leak between calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/TestFiles.h"
#include "utilitylib/Crypto.h"
#include "utilitylib/MD5.h"
#include "utilitylib/ZBase64.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two characters at a time as one base-16 byte, e.g. "2b7e" gives {0x2b, 0x7e}; the loop
// condition i + 1 < size drops an odd last character, so "abc" gives only {0xab}.
Bytes FromHex(const std::string& hex) {
    Bytes bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Writes the high nibble and then the low nibble of each byte in lowercase, e.g. 0x7f gives "7f",
// so results compare directly with the lowercase digest strings in the tables.
std::string ToHex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (size_t i = 0; i < count; ++i) {
        hex += kDigits[bytes[i] >> 4];
        hex += kDigits[bytes[i] & 15];
    }
    return hex;
}

// The byte at index i is i * 37 + 11 reduced to 8 bits: index 0 gives 11, index 1 gives 48, and
// index 7 gives 270, which wraps to 14. Because 37 is odd, any 256 indexes in a row give every
// byte value once, zero included.
Bytes Pattern(size_t count) {
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    return bytes;
}

// Uses the iterator-range constructor so zero bytes from Pattern stay in the text instead of
// ending it.
std::string AsText(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------------------------
// MD5

struct Md5Case {
    // Message text; it holds no zero bytes, so it can be a plain C string.
    const char* input;
    // Expected digest as 32 lowercase hex characters.
    const char* digest;
};

// The test suite of RFC 1321.
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Each vector is hashed in every input form: the string constructor, the pointer-and-length
// constructor, update on an empty digester, and the raw 16-byte digest. It is then split at every
// position from 0 to the full size, so each piece is empty once; "abc" gives four splits.
TEST(Md5Test, AgreesWithRfc1321InEveryForm) {
    for (const Md5Case& item : kRfc1321) {
        SCOPED_TRACE(item.input);
        const std::string input = item.input;
        EXPECT_EQ(MD5(input).toString(), item.digest);
        EXPECT_EQ(MD5(input.data(), input.size()).toString(), item.digest);
        MD5 fed;
        fed.update(input);
        EXPECT_EQ(fed.toString(), item.digest);
        MD5 forBytes(input);
        // digest() hands back the 16 raw bytes, which ToHex turns into the same text that toString
        // gives.
        EXPECT_EQ(ToHex(forBytes.digest(), 16), item.digest);
        // The same message fed in two pieces, split at every place.
        for (size_t split = 0; split <= input.size(); ++split) {
            MD5 pieces;
            pieces.update(input.substr(0, split));
            // The second piece goes through the pointer overload, so both update forms feed one
            // message.
            pieces.update(input.data() + split, input.size() - split);
            EXPECT_EQ(pieces.toString(), item.digest) << "split at " << split;
        }
    }
}

// Reading the digest does not finish the message: repeated reads agree, and a later update extends
// the same message.
TEST(Md5Test, DigestDoesNotEndTheMessage) {
    MD5 md5(std::string("message "));
    const std::string first = ToHex(md5.digest(), 16);
    EXPECT_EQ(ToHex(md5.digest(), 16), first);
    EXPECT_EQ(md5.toString(), first);
    EXPECT_EQ(first, MD5(std::string("message ")).toString());

    // "message " followed by "digest" hashes as the single text "message digest" from the table.
    md5.update(std::string("digest"));
    EXPECT_EQ(md5.toString(), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5.toString(), "f96b697d7cb7938d525a2f31aaf161d0");

    // After reset the state is the empty message, and new input starts a fresh message.
    md5.reset();
    EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
    md5.update(std::string("abc"));
    EXPECT_EQ(md5.toString(), "900150983cd24fb0d6963f7d28e17f72");
}

// Copy construction and copy assignment each give a digester that carries on apart from its
// source.
TEST(Md5Test, CopyContinuesOnItsOwn) {
    MD5 original(std::string("message "));
    MD5 copy(original);
    copy.update(std::string("digest"));
    EXPECT_EQ(copy.toString(), "f96b697d7cb7938d525a2f31aaf161d0");
    // The original still holds only "message ", even though its copy was extended.
    EXPECT_EQ(original.toString(), MD5(std::string("message ")).toString());

    MD5 assigned;
    assigned = copy;
    EXPECT_EQ(assigned.toString(), "f96b697d7cb7938d525a2f31aaf161d0");
    assigned.update(std::string("x"));
    // Updating the assigned object left the copy it came from unchanged.
    EXPECT_EQ(copy.toString(), "f96b697d7cb7938d525a2f31aaf161d0");
}

// The file content is written anew at the same path for each size, and both streams are opened
// from it in binary mode so no bytes are translated. Size 0 must give the empty-message digest.
TEST(Md5Test, DigestsWholeFilesAndClosesThem) {
    testsupport::TempFolder folder("/tmp/vesk-md5");
    // Sizes around the read step of 1024 bytes.
    for (size_t size :
         {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(2048), size_t(5000)}) {
        SCOPED_TRACE(size);
        const std::string content = AsText(Pattern(size));
        const std::string path = folder.Path() + "/part.bin";
        testsupport::WriteBytes(path, content);

        std::ifstream in(path, std::ios::binary);
        MD5 fromFile(in);
        // The stream constructor reads the file to its end and closes the stream itself.
        EXPECT_FALSE(in.is_open());
        EXPECT_EQ(fromFile.toString(), MD5(content).toString());

        // Input before and after the file continues one message.
        std::ifstream again(path, std::ios::binary);
        MD5 mixed(std::string("head"));
        // A stream update appends the file to text already given, and later string input continues
        // the same message.
        mixed.update(again);
        mixed.update(std::string("tail"));
        EXPECT_EQ(mixed.toString(), MD5("head" + content + "tail").toString());
    }
}

// A stream that failed to open is read as no input at all, not as an error.
TEST(Md5Test, UnreadableFileDigestsAsEmptyInput) {
    std::ifstream missing("/nonexistent/vesk/part.bin", std::ios::binary);
    ASSERT_TRUE(missing.fail());
    MD5 md5(missing);
    EXPECT_EQ(md5.toString(), "d41d8cd98f00b204e9800998ecf8427e");
}

// ---------------------------------------------------------------------------------------------
// AES-128-CBC

// NIST SP 800-38A, F.2.1 (CBC-AES128.Encrypt).
const Bytes kKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
// The NIST key and IV are fixed for every AES test; Encrypt and Decrypt use them unless a test
// passes another key.
const Bytes kIv = FromHex("000102030405060708090a0b0c0d0e0f");

// The output gets plain size + 16 bytes because padding adds 1 to 16 bytes, e.g. 20 bytes give a
// 36-byte buffer and a result of 32. A failed call is recorded by EXPECT_TRUE, and its negative or
// missing length becomes an empty result.
Bytes Encrypt(const Bytes& plain, const Bytes& key = kKey) {
    Bytes cipher(plain.size() + 16);
    int length = -1;
    EXPECT_TRUE(utility::aes_encrypt(plain.data(), static_cast<int>(plain.size()), key.data(), kIv.data(),
                                     cipher.data(), &length));
    cipher.resize(static_cast<size_t>(std::max(length, 0)));
    return cipher;
}

// Decrypts into a buffer of exactly length + 16 bytes inside a larger one, and checks that nothing
// beyond it was written.
bool Decrypt(const Bytes& cipher, Bytes& plain, const Bytes& key = kKey) {
    const size_t capacity = cipher.size() + 16;
    // 32 guard bytes of 0xA5 follow the room the call is allowed, so a write past it shows as a
    // changed guard.
    Bytes buffer(capacity + 32, 0xA5);
    int length = -1;
    const bool ok = utility::aes_decrypt(cipher.data(), static_cast<int>(cipher.size()), key.data(),
                                         kIv.data(), buffer.data(), &length);
    for (size_t i = capacity; i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], 0xA5) << "written beyond the buffer at " << i;
    }
    // A failed call can leave length at -1, which std::max turns into an empty plain text.
    plain.assign(buffer.begin(), buffer.begin() + std::max(length, 0));
    return ok;
}

// A 16-byte plain text fills a whole block, so padding adds a second full block; only the first
// cipher block is fixed by the vector.
TEST(AesTest, AgreesWithTheNistVectorAndAddsAFullPaddingBlock) {
    const Bytes plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
    const Bytes cipher = Encrypt(plain);
    ASSERT_EQ(cipher.size(), 32u);
    EXPECT_EQ(ToHex(cipher.data(), 16), "7649abac8119b246cee98e9b12e9197d");
}

TEST(AesTest, RoundTripsEveryLengthAroundTheBlockSize) {
    // The expected size rounds up to the next whole block and always adds at least one byte: 0 and
    // 15 give 16, 16 and 17 give 32, 33 gives 48.
    for (size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 100, 1000}) {
        SCOPED_TRACE(size);
        const Bytes plain = Pattern(size);
        const Bytes cipher = Encrypt(plain);
        EXPECT_EQ(cipher.size(), (size / 16 + 1) * 16);
        Bytes decrypted;
        ASSERT_TRUE(Decrypt(cipher, decrypted));
        EXPECT_EQ(decrypted, plain);
    }
}

// One key bit is flipped; the test expects this fixed cipher text to be refused under that key.
TEST(AesTest, WrongKeyIsRefused) {
    const Bytes cipher = Encrypt(Pattern(40));
    Bytes wrongKey = kKey;
    wrongKey[0] ^= 0x01;
    Bytes plain;
    EXPECT_FALSE(Decrypt(cipher, plain, wrongKey));
}

// CBC lets a test choose the last plain block: a change of byte j in the block before it changes
// plain byte j of the last block and nothing else there.
TEST(AesTest, EveryPadByteIsChecked) {
    // Pairs a plain size with the pad length it leads to.
    struct PadCase {
        size_t plainSize;  // gives a pad of 16 - plainSize % 16
        size_t pad;
    };
    // 16 bytes give a full 16-byte pad block, 27 leave 11 bytes in the last block and so a pad of
    // 5, and 31 give a pad of 1.
    for (const PadCase& item : {PadCase{16, 16}, PadCase{27, 5}, PadCase{31, 1}}) {
        SCOPED_TRACE(item.plainSize);
        const Bytes plain = Pattern(item.plainSize);
        const Bytes cipher = Encrypt(plain);
        // The start of the second-to-last cipher block; for all three sizes the cipher is 32
        // bytes, so this is 0.
        const size_t previous = cipher.size() - 32;
        for (size_t j = 0; j < 16; ++j) {
            Bytes damaged = cipher;
            // 0x40 keeps a changed last byte out of 1..16, so it cannot turn into another valid pad.
            damaged[previous + j] ^= 0x40;
            Bytes decrypted;
            // The pad fills the last pad bytes of the block, so with a pad of 5, bytes 11 to 15
            // are pad and bytes 0 to 10 are data.
            if (j >= 16 - item.pad) {
                EXPECT_FALSE(Decrypt(damaged, decrypted)) << "pad byte " << j;
            } else {
                // A data byte of the last block: the padding still holds.
                EXPECT_TRUE(Decrypt(damaged, decrypted)) << "data byte " << j;
                // The padding was not touched, so the length stays the same even though one data
                // byte changed.
                EXPECT_EQ(decrypted.size(), plain.size());
            }
        }
    }
}

TEST(AesTest, PadValuesOutsideOneToSixteenAreRefused) {
    const Bytes cipher = Encrypt(Pattern(16));       // last block: sixteen bytes of 0x10
    for (unsigned char flip : {0x10, 0x01, 0xEF}) {  // pad byte 0x00, 0x11, 0xFF
        SCOPED_TRACE(static_cast<int>(flip));
        Bytes damaged = cipher;
        // Byte 15 of cipher block 0 lines up with the last byte of the pad block that follows it.
        damaged[15] ^= flip;
        Bytes plain;
        EXPECT_FALSE(Decrypt(damaged, plain));
    }
}

// Upper and lower case digits are both accepted. Refused are empty text, 31 and 33 characters, a
// non-hex letter, a space and a "0x" prefix, each with an otherwise valid length.
TEST(AesTest, KeysAreReadFromExactlyThirtyTwoHexadecimalCharacters) {
    const std::optional<std::array<unsigned char, 16>> key =
        utility::KeyFromHex("2B7E151628aed2a6ABF7158809cf4f3c");
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(Bytes(key->begin(), key->end()), kKey);
    for (const char* text : {"", "2b7e151628aed2a6abf7158809cf4f3", "2b7e151628aed2a6abf7158809cf4f3c0",
                             "2b7e151628aed2a6abf7158809cf4f3g", "2b7e151628aed2a6abf7158809cf4f 3",
                             "0x7e151628aed2a6abf7158809cf4f3c"}) {
        EXPECT_FALSE(utility::KeyFromHex(text).has_value()) << text;
    }
}

// The cipher state is kept per thread between calls: nothing of an earlier call (its key, direction,
// chaining block or a failure) may show in a later one, on this thread or another.
TEST(AesTest, EarlierCallsLeaveNoTraceInLaterOnes) {
    const Bytes nist = FromHex("6bc1bee22e409f96e93d7e117393172a");
    const Bytes expected = Encrypt(nist);
    ASSERT_EQ(ToHex(expected.data(), 16), "7649abac8119b246cee98e9b12e9197d");
    Bytes otherKey = kKey;
    otherKey[5] ^= 0x80;
    // Each round encrypts a length from 0 to 49 under another key, makes a decryption that must
    // fail, makes one that must succeed, and only then checks the NIST result, so any state left
    // behind would show there.
    const auto work = [&](int round) {
        // A cipher text of another length under another key, a refused decryption, a good one.
        const Bytes other = Encrypt(Pattern(static_cast<size_t>(round % 50)), otherKey);
        Bytes ignored;
        // Encrypted under the shared key but decrypted under the other one; this call must be
        // refused.
        EXPECT_FALSE(Decrypt(Encrypt(Pattern(33)), ignored, otherKey));
        EXPECT_TRUE(Decrypt(other, ignored, otherKey));
        EXPECT_EQ(Encrypt(nist), expected);
    };
    for (int round = 0; round < 20; ++round) {
        // Twenty rounds on this thread come first, so state left on the main thread is tested
        // before any threads start.
        work(round);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it; adding it to the round number gives
        // each thread a different mix of lengths at the same time.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                work(round + t);
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joining before the test returns keeps the captured locals alive for the threads.
        thread.join();
    }
}

TEST(AesTest, RefusesCipherTextThatIsNotWholeBlocks) {
    unsigned char out[64];
    int length = 7;
    const Bytes cipher = Encrypt(Pattern(20));
    // Lengths of 0, 15, 17 and 31 are not whole blocks; each is refused.
    for (int size : {0, 15, 17, 31}) {
        SCOPED_TRACE(size);
        EXPECT_FALSE(utility::aes_decrypt(cipher.data(), size, kKey.data(), kIv.data(), out, &length));
        // A refusal sets length to 0; the first pass shows it overwrote the 7 set before.
        EXPECT_EQ(length, 0);
    }
    // A null input with a positive length, and a negative length, are both refused by encryption.
    EXPECT_FALSE(utility::aes_encrypt(nullptr, 4, kKey.data(), kIv.data(), out, &length));
    EXPECT_FALSE(utility::aes_encrypt(out, -1, kKey.data(), kIv.data(), out, &length));
}

// ---------------------------------------------------------------------------------------------
// AES with Base64

struct MallocText {
    // Takes the heap text a utility call returns and frees it when the test ends; std::free does
    // nothing with a null pointer, so a failed call needs no special case.
    explicit MallocText(char* text) : m_text(text) {}
    ~MallocText() { std::free(m_text); }
    char* m_text;
};

TEST(AesBase64Test, SixteenBytesGiveThirtyTwoCipherBytesAndFortyFourCharacters) {
    const Bytes plain = Pattern(16);
    int length = 0;
    // length receives the cipher byte count, before Base64 encoding.
    MallocText text(utility::AES_CBC_BASE64_Encrypt(plain.data(), 16, kKey.data(), 0, &length, kIv.data()));
    ASSERT_NE(text.m_text, nullptr);
    EXPECT_EQ(length, 32);
    const std::string base64 = text.m_text;
    // 32 cipher bytes are ten full groups of three plus two bytes, so 11 groups of four characters
    // give 44, with one '=' at the end.
    EXPECT_EQ(base64.size(), 44u);
    EXPECT_EQ(base64.back(), '=');

    // The same cipher bytes as the plain AES function gives.
    const std::pair<unsigned char*, unsigned int> decoded =
        utility::Base64Decode(base64.data(), static_cast<unsigned int>(base64.size()));
    ASSERT_NE(decoded.first, nullptr);
    // The same key and IV give the same cipher bytes, so the decoded text must equal what Encrypt
    // gives.
    EXPECT_EQ(Bytes(decoded.first, decoded.first + decoded.second), Encrypt(plain));
    std::free(decoded.first);
}

TEST(AesBase64Test, RoundTripsAndRefusesWhatDoesNotDecrypt) {
    for (size_t size : {0, 1, 16, 33, 200}) {
        SCOPED_TRACE(size);
        const Bytes plain = Pattern(size);
        int cipherLength = 0;
        MallocText text(utility::AES_CBC_BASE64_Encrypt(plain.data(), static_cast<int>(size), kKey.data(), 0,
                                                        &cipherLength, kIv.data()));
        ASSERT_NE(text.m_text, nullptr);
        const int textLength = static_cast<int>(std::strlen(text.m_text));

        int plainLength = -1;
        unsigned char* decrypted = utility::AES_CBC_BASE64_Decrypt(text.m_text, textLength, kKey.data(), 0,
                                                                   &plainLength, kIv.data());
        ASSERT_NE(decrypted, nullptr);
        ASSERT_EQ(plainLength, static_cast<int>(size));
        EXPECT_EQ(Bytes(decrypted, decrypted + plainLength), plain);
        // The decrypted buffer has a zero byte right after the plain text, even for size 0.
        EXPECT_EQ(decrypted[plainLength], '\0');
        std::free(decrypted);

        Bytes wrongKey = kKey;
        // Flips a bit in the last key byte; decryption of the same text must then return null.
        wrongKey[15] ^= 0x80;
        EXPECT_EQ(utility::AES_CBC_BASE64_Decrypt(text.m_text, textLength, wrongKey.data(), 0, &plainLength,
                                                  kIv.data()),
                  nullptr);
    }
}

TEST(AesBase64Test, RefusesTextThatIsNotWholeCipherBlocks) {
    // Valid Base64 of 17 bytes, which is not a whole number of 16-byte cipher blocks.
    MallocText seventeenBytes(utility::Base64Encode(Pattern(17).data(), 17));
    ASSERT_NE(seventeenBytes.m_text, nullptr);
    const std::string texts[] = {
        "",
        "QUJD",  // three bytes
        seventeenBytes.m_text,
        "Zm9v*m9vZm9vZm9vZm9vZm9v",  // not Base64
        "Zm9vZm9vZm9vZm9vZm9vZm9",   // not whole groups
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        int length = -1;
        EXPECT_EQ(utility::AES_CBC_BASE64_Decrypt(text.data(), static_cast<int>(text.size()), kKey.data(), 0,
                                                  &length, kIv.data()),
                  nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Base64

struct Base64Case {
    // Raw bytes as C text.
    const char* bytes;
    // Their standard Base64 text.
    const char* text;
};

// RFC 4648, section 10.
const Base64Case kRfc4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// Encoding returns heap text ending in a zero byte. Decoding empty text is refused and returns
// null with size 0, even though the empty string encodes to empty text.
TEST(Base64Test, AgreesWithRfc4648BothWays) {
    for (const Base64Case& item : kRfc4648) {
        SCOPED_TRACE(item.text);
        const size_t size = std::strlen(item.bytes);
        MallocText encoded(utility::Base64Encode(reinterpret_cast<const unsigned char*>(item.bytes), size));
        ASSERT_NE(encoded.m_text, nullptr);
        EXPECT_STREQ(encoded.m_text, item.text);

        const std::pair<unsigned char*, unsigned int> decoded =
            utility::Base64Decode(item.text, static_cast<unsigned int>(std::strlen(item.text)));
        if (size == 0) {
            EXPECT_EQ(decoded.first, nullptr);
            EXPECT_EQ(decoded.second, 0u);
        } else {
            ASSERT_NE(decoded.first, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.first), decoded.second), item.bytes);
        }
        std::free(decoded.first);
    }
}

TEST(Base64Test, EncodesOneLongLine) {
    const Bytes bytes = Pattern(100);
    MallocText text(utility::Base64Encode(bytes.data(), bytes.size()));
    ASSERT_NE(text.m_text, nullptr);
    const std::string line = text.m_text;
    // 100 bytes are 33 full groups plus one byte, so 34 groups of four give 136 characters, all on
    // one line.
    EXPECT_EQ(line.size(), 136u);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    // A null input with a nonzero length returns null.
    EXPECT_EQ(utility::Base64Encode(nullptr, 3), nullptr);
}

// Only the given number of characters is read. CR, LF, space and tab are skipped, while a zero
// byte, a character outside the alphabet, or '=' anywhere but the end of the last group refuses
// the whole text.
TEST(Base64Test, DecodesExactlyTheGivenLength) {
    struct DecodeCase {
        std::string text;  // may hold NULs and characters past the length
        unsigned int length;
        const char* expected;  // null: refused
    };
    const DecodeCase cases[] = {
        {"Zm9vYmFy", 4, "foo"},
        {std::string("Zm9v\0\0\0\0", 8), 4, "foo"},  // no terminator needed
        {"Zm9v!garbage", 4, "foo"},
        {"Zm9v\r\nYmFy\r\n", 12, "foobar"},  // line breaks accepted
        {"Zm9v YmFy\tZg==", 14, "foobarf"},
        {std::string("Zm9v\0YmFy", 9), 9, nullptr},  // a NUL inside the length is bad text
        {"Zm9", 3, nullptr},                         // not whole groups
        {"Zm*v", 4, nullptr},                        // outside the alphabet
        {"Zm=v", 4, nullptr},                        // "=" inside
        {"Z===", 4, nullptr},                        // too much padding
        {"Zg==Zm9v", 8, nullptr},                    // padding before the end
        {"", 0, nullptr},
        {"\r\n", 2, nullptr},
    };
    for (const DecodeCase& item : cases) {
        // Only the part inside the length is printed, since the rest can hold zero bytes or extra
        // text.
        SCOPED_TRACE(item.text.substr(0, item.length));
        const std::pair<unsigned char*, unsigned int> decoded =
            utility::Base64Decode(item.text.data(), item.length);
        if (item.expected == nullptr) {
            EXPECT_EQ(decoded.first, nullptr);
            EXPECT_EQ(decoded.second, 0u);
        } else {
            ASSERT_NE(decoded.first, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(decoded.first), decoded.second), item.expected);
        }
        std::free(decoded.first);
    }
}

// All 256 values are 85 full groups plus one byte, so the text ends in "==" and the round trip
// covers every value in every position of a group.
TEST(Base64Test, RoundTripsEveryByteValue) {
    Bytes bytes(256);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    MallocText text(utility::Base64Encode(bytes.data(), bytes.size()));
    ASSERT_NE(text.m_text, nullptr);
    const std::pair<unsigned char*, unsigned int> decoded =
        utility::Base64Decode(text.m_text, static_cast<unsigned int>(std::strlen(text.m_text)));
    ASSERT_NE(decoded.first, nullptr);
    EXPECT_EQ(Bytes(decoded.first, decoded.first + decoded.second), bytes);
    std::free(decoded.first);
}

// ---------------------------------------------------------------------------------------------
// CZBase64

constexpr unsigned char kGuard = 0xA5;

// EncodeBase64 gets exactly the room the text needs and returns the number of characters written.
// DecodeBase64 returns the number of bytes written.
TEST(ZBase64Test, AgreesWithRfc4648BothWays) {
    CZBase64 coder;
    for (const Base64Case& item : kRfc4648) {
        SCOPED_TRACE(item.text);
        const int size = static_cast<int>(std::strlen(item.bytes));
        const int textSize = static_cast<int>(std::strlen(item.text));
        std::string text(static_cast<size_t>(textSize), '\0');
        EXPECT_EQ(coder.EncodeBase64(reinterpret_cast<const unsigned char*>(item.bytes), size, text.data(),
                                     textSize),
                  textSize);
        EXPECT_EQ(text, item.text);

        // Room is three bytes per group of four characters, including a padded last group: "Zg=="
        // gets 3 bytes and yields 1.
        Bytes bytes(static_cast<size_t>(textSize / 4 * 3));
        ASSERT_EQ(coder.DecodeBase64(item.text, textSize, bytes.data(), static_cast<int>(bytes.size())),
                  size);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + size), item.bytes);
    }
}

TEST(ZBase64Test, EncodeNeedsFourCharactersOfRoomPerGroup) {
    struct EncodeCase {
        int length;
        int outputSize;
        int expected;
    };
    // Each group of up to three bytes needs four characters of room: 1 byte needs 4, 4 or 6 bytes
    // need 8, and 0 bytes need none. Too little room returns -1.
    const EncodeCase cases[] = {
        {1, 3, -1}, {1, 4, 4}, {2, 3, -1}, {3, 4, 4}, {4, 7, -1},
        {4, 8, 8},  {6, 8, 8}, {6, 7, -1}, {0, 0, 0}, {3, 0, -1},
    };
    const Bytes data = Pattern(8);
    CZBase64 coder;
    for (const EncodeCase& item : cases) {
        SCOPED_TRACE(testing::Message() << item.length << " bytes into " << item.outputSize);
        // 16 guard bytes follow the stated room; the loop below checks that none of them changed.
        std::vector<char> buffer(static_cast<size_t>(item.outputSize) + 16, static_cast<char>(kGuard));
        EXPECT_EQ(coder.EncodeBase64(data.data(), item.length, buffer.data(), item.outputSize),
                  item.expected);
        for (size_t i = static_cast<size_t>(item.outputSize); i < buffer.size(); ++i) {
            EXPECT_EQ(static_cast<unsigned char>(buffer[i]), kGuard) << "written beyond the buffer at " << i;
        }
    }
}

TEST(ZBase64Test, DecodeCases) {
    struct DecodeCase {
        const char* text;
        int outputSize;
        int expected;
        const char* bytes;  // the first `expected` bytes, when expected > 0
    };
    // Ten characters are not whole groups. A padded group still needs three bytes of room.
    // Decoding stops after the first padded group, so "QQ==Zm9v" yields only "A".
    const DecodeCase cases[] = {
        {"Zm9vYmFyZg", 16, -1, nullptr},  // ten characters
        {"QQ==", 3, 1, "A"},
        {"QUI=", 3, 2, "AB"},
        {"Zm9v", 3, 3, "foo"},
        {"QQ==", 2, -1, nullptr},  // a padded group still needs three bytes of room
        {"Zm9vYmFy", 5, -1, nullptr},
        {"Zm9vYmFy", 6, 6, "foobar"},
        {"QQ==Zm9v", 6, 1, "A"},  // nothing after a padded group is read
        {"Zm9vQQ==", 6, 4, "fooA"},
        {"", 0, 0, nullptr},
    };
    CZBase64 coder;
    for (const DecodeCase& item : cases) {
        SCOPED_TRACE(testing::Message() << item.text << " into " << item.outputSize);
        Bytes buffer(static_cast<size_t>(item.outputSize) + 16, kGuard);
        const int length = static_cast<int>(std::strlen(item.text));
        const int result = coder.DecodeBase64(item.text, length, buffer.data(), item.outputSize);
        EXPECT_EQ(result, item.expected);
        // Bytes are compared only when something was decoded; refusals and the empty case have
        // none.
        if (item.bytes != nullptr && result > 0) {
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + result), item.bytes);
        }
        for (size_t i = static_cast<size_t>(item.outputSize); i < buffer.size(); ++i) {
            EXPECT_EQ(buffer[i], kGuard) << "written beyond the buffer at " << i;
        }
    }
}

// Any character outside the alphabet, high bytes included, adds the same six bits as '/', so each
// of these groups decodes like "////" to three bytes. Nothing is refused here.
TEST(ZBase64Test, CharactersOutsideTheAlphabetDecodeAsSixtyThree) {
    CZBase64 coder;
    unsigned char slashes[3] = {};
    ASSERT_EQ(coder.DecodeBase64("////", 4, slashes, 3), 3);
    for (const char* text : {"!!!!", "\x80\xff\x01~", "/!/\xfe"}) {
        SCOPED_TRACE(text);
        unsigned char bytes[3] = {};
        ASSERT_EQ(coder.DecodeBase64(text, 4, bytes, 3), 3);
        EXPECT_EQ(Bytes(bytes, bytes + 3), Bytes(slashes, slashes + 3));
    }
    // Mixed: "A" is 0, the unknown "*" is 63.
    unsigned char mixed[3] = {};
    unsigned char expected[3] = {};
    // Each unknown '*' decodes the same as '/' in the same position, and each 'A' still decodes as
    // 0.
    ASSERT_EQ(coder.DecodeBase64("A*A*", 4, mixed, 3), 3);
    ASSERT_EQ(coder.DecodeBase64("A/A/", 4, expected, 3), 3);
    EXPECT_EQ(Bytes(mixed, mixed + 3), Bytes(expected, expected + 3));
}

}  // namespace
