#pragma once
// Paths as the toolkit's folder and file dialogs take them from a person: typed in the client's form or
// natively, listed and sorted as a file manager would. Internal to the toolkit; pure, any thread.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/winapi/Paths.h"

namespace DuiLib::dialog_paths {

inline bool IsFolder(const std::string& native) {
    struct stat status {};
    return !native.empty() && ::stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

inline bool IsFile(const std::string& native) {
    struct stat status {};
    return !native.empty() && ::stat(native.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// A typed path: "C:\..." and "\" separators as the client writes them, "~" for the home folder; without
// trailing separators (the root stays "/").
inline std::string NativePath(const std::wstring& typed) {
    std::wstring text = typed;
    while (!text.empty() && std::iswspace(text.back())) {
        text.pop_back();
    }
    text.erase(0, std::min(text.find_first_not_of(L" \t"), text.size()));
    std::string native = winapi::ToNativePath(text);
    if (native == "~" || native.rfind("~/", 0) == 0) {
        native = winapi::HomeFolder() + native.substr(1);
    }
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    return native;
}

inline std::string Child(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The parent of a native folder ("/" for the root and its children).
inline std::string Parent(const std::string& folder) {
    const size_t slash = folder.find_last_of('/');
    return slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
}

// What a person would browse in `folder`: hidden entries left out, sorted without case; folders, or the
// other entries (files) when `folders` is false.
inline std::vector<std::string> Entries(const std::string& folder, bool folders) {
    std::vector<std::string> names;
    DIR* listing = ::opendir(folder.c_str());
    if (!listing) {
        return names;
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') {
            continue;
        }
        if (IsFolder(Child(folder, name)) == folders) {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return names;
}

}  // namespace DuiLib::dialog_paths
