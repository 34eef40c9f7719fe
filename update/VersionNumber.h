#pragma once
// CVersionNumber: the first four dot-separated numbers of a version text ("1.0.10" is 1, 0, 10, 0),
// compared number by number. A text that does not parse leaves 0.0.0.0. Any thread; no state shared.

#include <string>

#include "update/UpdateExport.h"

class ZORV_UPDATE_API CVersionNumber {
public:
    CVersionNumber();
    // GetVersion of `text`.
    explicit CVersionNumber(const std::wstring& text);
    CVersionNumber(const CVersionNumber& other);
    CVersionNumber& operator=(const CVersionNumber& other);
    virtual ~CVersionNumber();

    // Non-empty and every character a decimal digit.
    static bool IsDigitString(const std::wstring& text);
    // Every segment before the last must be digits; the last counts when it is digits and is ignored
    // otherwise; at least two counted segments, each fitting a signed 32-bit number. On success the
    // numbers are set (missing ones 0, more than four ignored) and the result is true; on failure they
    // stay as they were.
    bool GetVersion(const std::wstring& text);
    // -1, 0 or 1 as this version is below, equal to or above `other`.
    int Compare(const CVersionNumber& other) const;

    bool operator==(const CVersionNumber& other) const { return Compare(other) == 0; }
    bool operator!=(const CVersionNumber& other) const { return Compare(other) != 0; }
    bool operator<(const CVersionNumber& other) const { return Compare(other) < 0; }
    bool operator>(const CVersionNumber& other) const { return Compare(other) > 0; }

    int m_nNumbers[4];
};

namespace update_version {
// Whether `text` is wholly two to four dot-separated decimal numbers that each fit a signed 32-bit
// number: the only version text that goes onto the updater's command line.
ZORV_UPDATE_API bool IsPlainVersion(const std::wstring& text);
}  // namespace update_version
