#pragma once
// Addresses as the log may show them. Safe from any thread.

#include <string>

#include "utilitylib/UtilityExport.h"

// The address without its query and fragment, where an auth, a token or a payment reference may ride
// ("https://site/?ct=user&ac=clientLogin&auth=..." shows as "https://site/"), and at most 200
// characters (then "..." follows).
ZORV_UTILITY_API std::string LoggableAddress(const std::string& address);
ZORV_UTILITY_API std::wstring LoggableAddress(const std::wstring& address);
