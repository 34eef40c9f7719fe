#pragma once
// A self-contained Base64 coder (RFC 4648 alphabet, "=" padding, no line breaks) that works in the
// caller's buffers and writes no terminator. Stateless: any thread, any number at once; does not
// block; throws nothing.

#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CZBase64 {
public:
    // Encodes `length` bytes into `output` (room for `outputSize` characters). Every group of three
    // bytes, and the final group of one or two bytes (padded with "=" to four characters), needs four
    // characters of room. Returns the number of characters written, or -1 when the output is too
    // small (groups that fitted have been written) or a pointer is null while there is work to do.
    int EncodeBase64(const unsigned char* data, int length, char* output, int outputSize);

    // Decodes `length` characters of text into `output` (room for `outputSize` bytes). The length
    // must be a multiple of four and each group of four characters needs three bytes of room, even
    // a final padded one. A group whose third character is "=" ends the text with one byte from it,
    // one whose fourth is "=" with two; nothing after such a group is read. Returns the number of
    // bytes decoded, or -1 for a bad length, a too small output or a null pointer while there is work
    // to do. Characters outside the alphabet are not refused: they decode as if they were "/" (63).
    int DecodeBase64(const char* text, int length, unsigned char* output, int outputSize);

private:
    void _EncodeBase64(const unsigned char* in, int count, char* out);
    void _DecodeBase64(const char* in, unsigned char* out);
    unsigned char DecodeBase64Map(char c);
};
