/*
 * Converts bytes to Base64 text and back in the caller's buffers. Encoding walks the input three
 * bytes at a time through _EncodeBase64 and then handles a last group of one or two bytes.
 * Decoding walks four characters at a time through _DecodeBase64, which maps each character with
 * DecodeBase64Map. Both check room with HasRoom before each group, so the output only ever holds
 * whole groups.
 */
#include "utilitylib/ZBase64.h"

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Computed wide, so that no size near the int limits can wrap.
bool HasRoom(int size, int written, int needed) {
    return static_cast<long long>(size) >= static_cast<long long>(written) + needed;
}
}  // namespace

int CZBase64::EncodeBase64(const unsigned char* data, int length, char* output, int outputSize) {
    // A zero or negative length skips both loops and returns 0, even with null pointers.
    if (length > 0 && (data == nullptr || output == nullptr)) {
        return -1;
    }
    int written = 0;
    int offset = 0;
    // Five bytes give one full group of four characters and then a two-byte group with one "=", so
    // 8 is returned.
    for (; length - offset >= 3; offset += 3) {
        if (!HasRoom(outputSize, written, 4)) {
            return -1;
        }
        _EncodeBase64(data + offset, 3, output + written);
        written += 4;
    }
    if (length - offset > 0) {
        if (!HasRoom(outputSize, written, 4)) {
            return -1;
        }
        _EncodeBase64(data + offset, length - offset, output + written);
        written += 4;
    }
    return written;
}

int CZBase64::DecodeBase64(const char* text, int length, unsigned char* output, int outputSize) {
    // The negative case is tested first; the modulus alone would not reject -4.
    if (length < 0 || length % 4 != 0) {
        return -1;
    }
    if (length > 0 && (text == nullptr || output == nullptr)) {
        return -1;
    }
    int written = 0;
    for (int offset = 0; offset < length; offset += 4) {
        // Even a final padded group needs three bytes of room, because _DecodeBase64 always writes
        // all three.
        if (!HasRoom(outputSize, written, 3)) {
            return -1;
        }
        _DecodeBase64(text + offset, output + written);
        // "QQ==" decodes to 0x41 0x10 0x00 and returns 1, keeping only 0x41 ('A'); the third
        // character is tested before the fourth.
        if (text[offset + 2] == '=') {
            return written + 1;
        }
        if (text[offset + 3] == '=') {
            return written + 2;
        }
        written += 3;
    }
    return written;
}

// `count` is 1, 2 or 3; missing bytes count as zero and their characters become "=".
void CZBase64::_EncodeBase64(const unsigned char* in, int count, char* out) {
    const unsigned int b0 = in[0];
    const unsigned int b1 = count > 1 ? in[1] : 0u;
    const unsigned int b2 = count > 2 ? in[2] : 0u;
    // Each output character takes six bits: "Man" (77, 97, 110) becomes "TWFu".
    out[0] = kAlphabet[b0 >> 2];
    out[1] = kAlphabet[((b0 & 0x03u) << 4) | (b1 >> 4)];
    out[2] = count > 1 ? kAlphabet[((b1 & 0x0fu) << 2) | (b2 >> 6)] : '=';
    out[3] = count > 2 ? kAlphabet[b2 & 0x3fu] : '=';
}

void CZBase64::_DecodeBase64(const char* in, unsigned char* out) {
    // Only the low six bits of a value count, so the 255 of an unknown character reads as 63.
    const unsigned int v0 = DecodeBase64Map(in[0]) & 0x3fu;
    const unsigned int v1 = DecodeBase64Map(in[1]) & 0x3fu;
    const unsigned int v2 = DecodeBase64Map(in[2]) & 0x3fu;
    const unsigned int v3 = DecodeBase64Map(in[3]) & 0x3fu;
    out[0] = static_cast<unsigned char>((v0 << 2) | (v1 >> 4));
    out[1] = static_cast<unsigned char>(((v1 & 0x0fu) << 4) | (v2 >> 2));
    out[2] = static_cast<unsigned char>(((v2 & 0x03u) << 6) | v3);
}

unsigned char CZBase64::DecodeBase64Map(char c) {
    if (c >= 'A' && c <= 'Z') {
        return static_cast<unsigned char>(c - 'A');
    }
    if (c >= 'a' && c <= 'z') {
        return static_cast<unsigned char>(c - 'a' + 26);
    }
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned char>(c - '0' + 52);
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    // "=" maps to 0, so padded positions add no bits to the decoded bytes.
    if (c == '=') {
        return 0;
    }
    // 255 marks an unknown character; _DecodeBase64 masks it down to six bits.
    return 255;
}
