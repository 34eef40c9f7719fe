#include "updater/VersionParam.h"

#include <cwchar>
#include <cwctype>
#include <vector>

#include "utilitylib/FileOps.h"

namespace {

// Tokens: a blank outside quotes ends a token (several blanks give empty tokens); a quote opens a token that
// the next quote closes, so "" is an empty token.
std::vector<std::wstring> Tokens(const std::wstring& line) {
    std::vector<std::wstring> tokens;
    std::wstring token;
    size_t i = 0;
    while (i < line.size()) {
        const wchar_t c = line[i];
        if (c == L'"') {
            ++i;
            while (i < line.size() && line[i] != L'"') {
                token += line[i++];
            }
            if (i < line.size()) {
                ++i;
            }
            tokens.push_back(token);
            token.clear();
            // The blank that follows a quoted token only separates it from the next.
            if (i < line.size() && line[i] == L' ') {
                ++i;
            }
        } else if (c == L' ') {
            tokens.push_back(token);
            token.clear();
            ++i;
        } else {
            token += c;
            ++i;
        }
    }
    if (!token.empty()) {
        tokens.push_back(token);
    }
    return tokens;
}

bool SameNoCase(const std::wstring& a, const wchar_t* b) {
    const size_t length = std::wcslen(b);
    if (a.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool CVersionParam(UpdateParams& params, const std::wstring& commandLine) {
    if (commandLine.empty()) {
        return false;
    }
    const std::vector<std::wstring> tokens = Tokens(commandLine);
    std::wstring local;
    std::wstring update;
    std::wstring zip;
    bool canNotAutoLogin = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::wstring& token = tokens[i];
        if (token.size() < 2 || (token[0] != L'-' && token[0] != L'/')) {
            continue;
        }
        const std::wstring name = token.substr(1);
        // The one switch without a value.
        if (SameNoCase(name, L"CanNotAutoLogin")) {
            canNotAutoLogin = true;
            continue;
        }
        if (i + 1 == tokens.size()) {
            break;
        }
        std::wstring* value = SameNoCase(name, L"LocalVersion")    ? &local
                              : SameNoCase(name, L"UpdateVersion") ? &update
                              : SameNoCase(name, L"UpdateZip")     ? &zip
                                                                   : nullptr;
        if (value != nullptr) {
            *value = tokens[i + 1];
            ++i;
        }
    }
    // A value that does not fit is refused rather than cut: a cut path or version would name something else.
    for (const std::wstring* value : {&local, &update, &zip}) {
        if (value->empty() || value->size() >= UpdateParams::kChars) {
            return false;
        }
    }
    if (FileOps::FileExist(zip.c_str()) != 1) {
        return false;
    }
    std::wcscpy(params.LocalVersion, local.c_str());
    std::wcscpy(params.UpdateVersion, update.c_str());
    std::wcscpy(params.UpdateZip, zip.c_str());
    params.CanNotAutoLogin = canNotAutoLogin;
    return true;
}
