#pragma once
// Inside the login library: the tag of its log lines, and descriptions of secret texts for them.
// A cookie holds the login's auth: lines name its members and their lengths, never their values.

#include <string>

namespace login_log {

inline constexpr char kTag[] = "Tolvane";

// "a(1),lg(2)" for a cookie object; "N characters, not a JSON object" for anything else.
std::string DescribeCookie(const std::wstring& cookie);
// "N characters".
std::string DescribeLength(const std::wstring& text);

}  // namespace login_log
