/*
 * Rewrites a wide printf format one directive at a time and copies all other text unchanged. Each
 * directive's flags, width and precision pass through, and its length prefix is mapped to the C
 * library's spelling. For text and character conversions, the prefix and the conversion's case
 * together decide whether an l is written.
 */
#include "platform/winapi/WideFormat.h"

#include <cwchar>

namespace winapi {

namespace {

// Which text width a length prefix asked for; Default when there is no prefix or the prefix picks
// no width.
enum class Width { Default, Narrow, Wide };

bool IsFlag(wchar_t c) {
    return c == L'-' || c == L'+' || c == L' ' || c == L'#' || c == L'0';
}

bool IsDigitOrStar(wchar_t c) {
    return (c >= L'0' && c <= L'9') || c == L'*';
}

}  // namespace

std::wstring ToLibraryWideFormat(const wchar_t* format) {
    std::wstring result;
    if (format == nullptr) {
        return result;
    }
    result.reserve(std::wcslen(format) + 8);
    const wchar_t* at = format;
    while (*at != L'\0') {
        if (*at != L'%') {
            result += *at++;
            continue;
        }
        result += *at++;
        // %% is a literal percent sign with no length or conversion, so it is copied and the
        // directive ends.
        if (*at == L'%') {
            result += *at++;
            continue;
        }
        // Flags, width and precision mean the same in both.
        while (IsFlag(*at)) {
            result += *at++;
        }
        while (IsDigitOrStar(*at)) {
            result += *at++;
        }
        if (*at == L'.') {
            result += *at++;
            while (IsDigitOrStar(*at)) {
                result += *at++;
            }
        }
        // The length: the client's platform adds h/l/w on texts and I, I32, I64 on integers.
        Width width = Width::Default;
        std::wstring length;
        if (at[0] == L'I' && at[1] == L'6' && at[2] == L'4') {
            length = L"ll";
            at += 3;
        } else if (at[0] == L'I' && at[1] == L'3' && at[2] == L'2') {
            at += 3;
        } else if (at[0] == L'I') {
            length = L"z";
            at += 1;
        } else if (at[0] == L'w') {
            width = Width::Wide;
            at += 1;
        } else {
            while (*at == L'h' || *at == L'l' || *at == L'L' || *at == L'j' || *at == L'z' || *at == L't' ||
                   *at == L'q') {
                length += *at++;
            }
            if (length == L"h") {
                width = Width::Narrow;
            } else if (length == L"l") {
                width = Width::Wide;
            }
        }
        const wchar_t conversion = *at;
        // A directive cut off at the end of the text keeps its length prefix and ends the loop.
        if (conversion == L'\0') {
            result += length;
            break;
        }
        ++at;
        // For text and character conversions the prefix read is dropped and only the width
        // decides: %s and %ws become %ls, %hs and %S become %s, %hS gives %s and %lS gives %ls.
        if (conversion == L's' || conversion == L'c' || conversion == L'S' || conversion == L'C') {
            const bool upper = conversion == L'S' || conversion == L'C';
            const bool wide = width == Width::Wide || (width == Width::Default && !upper);
            if (wide) {
                result += L'l';
            }
            // The width is now carried by the l, so the conversion is written in lower case.
            result += upper ? static_cast<wchar_t>(conversion - L'A' + L'a') : conversion;
            continue;
        }
        // Every other conversion keeps its mapped prefix, so %I64d becomes %lld and %ld stays %ld.
        result += length;
        result += conversion;
    }
    return result;
}

}  // namespace winapi
