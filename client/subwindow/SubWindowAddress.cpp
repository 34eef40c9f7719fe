#include "client/subwindow/SubWindowAddress.h"

#include <cwctype>

namespace Browser {

namespace {

bool HasPrefixNoCase(const std::wstring& text, const std::wstring& prefix) {
    // The scheme alone fails; the prefix must be lowercase, since only `text` is folded.
    if (text.size() <= prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(text[i]))) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool IsWebAddress(const std::wstring& url) {
    return HasPrefixNoCase(url, L"http://") || HasPrefixNoCase(url, L"https://");
}

}  // namespace Browser
