/*
 * Cuts an address at its first '?' or '#', then keeps at most 200 characters, adding "..." when
 * longer.
 */
#include "utilitylib/LoggableAddress.h"

std::string LoggableAddress(const std::string& address) {
    // With neither character, find_first_of gives npos and substr keeps the whole address.
    std::string shown = address.substr(0, address.find_first_of("?#"));
    if (shown.size() > 200) {
        shown.resize(200);
        shown += "...";
    }
    return shown;
}

std::wstring LoggableAddress(const std::wstring& address) {
    std::wstring shown = address.substr(0, address.find_first_of(L"?#"));
    if (shown.size() > 200) {
        shown.resize(200);
        shown += L"...";
    }
    return shown;
}
