/*
 * Turns secret texts into descriptions that are safe to log. A cookie that parses as a JSON object
 * becomes its member names, each with its value's length. Any other text becomes only its
 * character count.
 */
#include "login/LoginLog.h"

#include <optional>

#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"

namespace login_log {

std::string DescribeCookie(const std::wstring& cookie) {
    const std::optional<Json::Value> parsed =
        jsonread::Parse(CCharacterConversion::GetUtf8FromeUnicode(cookie));
    if (!parsed || !parsed->isObject()) {
        return DescribeLength(cookie) + ", not a JSON object";
    }
    std::string text;
    for (const std::string& name : parsed->getMemberNames()) {
        const std::optional<std::string> value = jsonread::ToString((*parsed)[name]);
        if (!text.empty()) {
            text += ',';
        }
        // A member whose value jsonread::ToString gives no text for shows "?" in place of a
        // length. The length is the byte count of the std::string it returns.
        text += name + "(" + (value ? std::to_string(value->size()) : std::string("?")) + ")";
    }
    // An object with no members gives "no members" rather than an empty text.
    return text.empty() ? std::string("no members") : text;
}

std::string DescribeLength(const std::wstring& text) {
    return std::to_string(text.size()) + " characters";
}

}  // namespace login_log
