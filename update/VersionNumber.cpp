/*
 * Parses dotted version text into four signed 32-bit numbers and orders versions by those numbers.
 * Split cuts the text at every dot, and IsDigitString and NumberOf vet each piece. GetVersion
 * writes m_nNumbers only after the whole text has passed, so a failed parse keeps the previous
 * value. Compare walks the four numbers from the first. IsPlainVersion applies a stricter rule, in
 * which every piece, the last included, must be a number that fits.
 */
#include "update/VersionNumber.h"

#include <climits>
#include <cwctype>
#include <optional>
#include <vector>

namespace {

// Cuts at every dot and keeps empty pieces: "1..2" gives "1", "", "2", and "" gives one empty
// piece. There is always one more piece than there are dots.
std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> segments;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find(L'.', start);
        segments.push_back(text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start));
        if (dot == std::wstring::npos) {
            return segments;
        }
        start = dot + 1;
    }
}

// A digit string as a signed 32-bit number; nothing when it does not fit.
std::optional<int> NumberOf(const std::wstring& digits) {
    // Summed in 64 bits and checked after each digit, so the value is refused as soon as it passes
    // INT_MAX: "2147483648" stops at its last digit. Both callers pass only non-empty digit
    // strings.
    long long value = 0;
    for (wchar_t c : digits) {
        value = value * 10 + (c - L'0');
        if (value > INT_MAX) {
            return std::nullopt;
        }
    }
    return static_cast<int>(value);
}

}  // namespace

// A version that was never parsed, or whose text did not parse, compares as 0.0.0.0.
CVersionNumber::CVersionNumber() : m_nNumbers{0, 0, 0, 0} {}

CVersionNumber::CVersionNumber(const std::wstring& text) : CVersionNumber() {
    GetVersion(text);
}

CVersionNumber::CVersionNumber(const CVersionNumber& other) = default;
CVersionNumber& CVersionNumber::operator=(const CVersionNumber& other) = default;
CVersionNumber::~CVersionNumber() = default;

bool CVersionNumber::IsDigitString(const std::wstring& text) {
    if (text.empty()) {
        return false;
    }
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return false;
        }
    }
    return true;
}

bool CVersionNumber::GetVersion(const std::wstring& text) {
    const std::vector<std::wstring> segments = Split(text);
    std::vector<int> counted;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const bool last = i + 1 == segments.size();
        if (!IsDigitString(segments[i])) {
            if (last) {
                break;
            }
            return false;
        }
        const std::optional<int> number = NumberOf(segments[i]);
        if (!number) {
            // Too large for the version's numbers: the text does not parse rather than wrap.
            return false;
        }
        counted.push_back(*number);
    }
    // One number is not enough: "7" and "7.x" fail and leave the numbers as they were.
    if (counted.size() < 2) {
        return false;
    }
    for (int i = 0; i < 4; ++i) {
        m_nNumbers[i] = i < static_cast<int>(counted.size()) ? counted[i] : 0;
    }
    return true;
}

int CVersionNumber::Compare(const CVersionNumber& other) const {
    // The first differing number decides, so 1.10 is above 1.9 because 10 > 9, unlike a text
    // comparison.
    for (int i = 0; i < 4; ++i) {
        if (m_nNumbers[i] != other.m_nNumbers[i]) {
            return m_nNumbers[i] > other.m_nNumbers[i] ? 1 : -1;
        }
    }
    return 0;
}

namespace update_version {

bool IsPlainVersion(const std::wstring& text) {
    const std::vector<std::wstring> segments = Split(text);
    // Unlike GetVersion, this allows no trailing text and no fifth piece: "1.2.beta" and
    // "1.2.3.4.5" are both refused.
    if (segments.size() < 2 || segments.size() > 4) {
        return false;
    }
    for (const std::wstring& segment : segments) {
        if (!CVersionNumber::IsDigitString(segment) || !NumberOf(segment)) {
            return false;
        }
    }
    return true;
}

}  // namespace update_version
