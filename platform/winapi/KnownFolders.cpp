/*
 * Maps shell special-folder numbers to XDG folders and answers the shell's folder, item-list,
 * file-type and shortcut calls from them. KnownFolderNative is the hub: it picks a folder from
 * environment variables, the user-dirs.dirs file and the home folder, and KnownFolderPath,
 * SHGetSpecialFolderLocation and SHGetFolderPathW turn its native text into client paths. An item
 * list is only a malloc'd, NUL-terminated wide path, so SHGetPathFromIDListW reads it back as a
 * string and ILFree frees it. WriteShortcutFile builds desktop-entry text with two layers of
 * escaping and hands it to ReplaceFileContent.
 */
#include "platform/winapi/KnownFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/PosixIo.h"

namespace {

std::string Home() {
    return winapi::HomeFolder();
}

// An XDG base folder: the variable when it holds an absolute path, else the default under home.
std::string XdgBase(const char* variable, const char* fallbackUnderHome) {
    const char* value = std::getenv(variable);
    // Only an absolute value counts: XDG_CONFIG_HOME="cfg" falls back to the home folder plus
    // "/.config".
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return Home() + fallbackUnderHome;
}

std::string ConfigHome() {
    return XdgBase("XDG_CONFIG_HOME", "/.config");
}
std::string DataHome() {
    return XdgBase("XDG_DATA_HOME", "/.local/share");
}

// Returns the first absolute entry of the colon list. For "rel::/usr/share:/opt", "rel" and "" are
// skipped and "/usr/share" is returned. An unset variable gives an empty list, whose single empty
// entry leads to the default.
std::string CommonDataFolder() {
    const char* value = std::getenv("XDG_DATA_DIRS");
    std::string list = value != nullptr ? value : "";
    size_t start = 0;
    // The test is <= so that an empty entry after a trailing colon is still visited; substr at the
    // end yields "".
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!entry.empty() && entry[0] == '/') {
            return entry;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return "/usr/local/share";
}

// The value of XDG_<key>_DIR in user-dirs.dirs ("$HOME/..." or an absolute path, in double quotes),
// or "" when the file does not name it.
std::string UserDirFromFile(const std::string& key) {
    // A missing or unreadable file fails the first getline, so the result stays "".
    std::ifstream file(ConfigHome() + "/user-dirs.dirs");
    std::string line;
    const std::string name = "XDG_" + key + "_DIR";
    std::string result;
    while (std::getline(file, line)) {
        size_t begin = line.find_first_not_of(" \t");
        if (begin == std::string::npos || line[begin] == '#') {
            continue;
        }
        size_t equals = line.find('=', begin);
        // The key must run exactly from the first non-blank up to '=', so "XDG_DESKTOP_DIR =" with
        // a blank before '=' does not match.
        if (equals == std::string::npos || line.substr(begin, equals - begin) != name) {
            continue;
        }
        std::string raw = line.substr(equals + 1);
        while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\r')) {
            raw.pop_back();
        }
        if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') {
            continue;
        }
        std::string value;
        for (size_t i = 1; i + 1 < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 2 < raw.size()) {
                ++i;
            }
            value.push_back(raw[i]);
        }
        const std::string home = "$HOME";
        // "$HOME" counts only when it is followed by '/' or ends the value. "$HOMEX/a" is neither
        // this nor absolute, so it leaves the earlier result in place.
        if (value.compare(0, home.size(), home) == 0 &&
            (value.size() == home.size() || value[home.size()] == '/')) {
            result = Home() + value.substr(home.size());
            // An empty home folder with the value "$HOME" alone would give "", which the caller
            // would take as "not named".
            if (result.empty()) {
                result = "/";
            }
        } else if (!value.empty() && value[0] == '/') {
            result = value;
        }
        // The last assignment wins, as when the file is read by a shell.
    }
    return result;
}

std::string UserDir(const std::string& key, const char* fallbackUnderHome) {
    std::string folder = UserDirFromFile(key);
    return folder.empty() ? Home() + fallbackUnderHome : folder;
}

std::string KnownFolderNative(int csidl) {
    // Flag bits are masked off, so 0x801a (APPDATA with CSIDL_FLAG_CREATE) picks the same folder
    // as 0x001a.
    switch (csidl & ~CSIDL_FLAG_MASK) {
        case CSIDL_DESKTOP:
            return UserDir("DESKTOP", "/Desktop");
        case CSIDL_PERSONAL:
            return UserDir("DOCUMENTS", "/Documents");
        case CSIDL_APPDATA:
            return ConfigHome();
        case CSIDL_LOCAL_APPDATA:
            return DataHome();
        case CSIDL_PROGRAMS:
            return DataHome() + "/applications";
        case CSIDL_COMMON_APPDATA:
            return CommonDataFolder();
        default:
            return std::string();
    }
}

bool MakeFolders(const std::string& native) {
    // Makes each prefix in turn, starting at the second character so that "/" itself is skipped.
    // For "/a/b" it runs mkdir "/a", then "/a/b". Mode 0700 applies only to folders made here.
    for (size_t slash = native.find('/', 1);; slash = native.find('/', slash + 1)) {
        std::string part = native.substr(0, slash);
        if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    struct stat folder {};
    // EEXIST is also reported when a plain file holds the name, so the final stat checks that the
    // whole path really is a folder.
    return stat(native.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
}

bool CopyToPathBuffer(const std::wstring& text, LPWSTR path) {
    // The buffer holds MAX_PATH characters including the NUL, so a text of exactly MAX_PATH
    // characters is refused and the buffer left empty.
    if (text.size() >= MAX_PATH) {
        path[0] = L'\0';
        return false;
    }
    std::wcsncpy(path, text.c_str(), MAX_PATH);
    return true;
}

// Text of a desktop entry value: backslash and line breaks written as escapes.
std::string EscapeValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                // Other control bytes become spaces so that the value stays on its one line. Bytes
                // from 0x80 up (UTF-8) pass unchanged.
                out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
        }
    }
    return out;
}

// The target as one quoted argument of Exec: inside the quotes ", `, $ and \ are escaped, and % is
// doubled so that it is never read as a field code.
std::string ExecArgument(const std::string& target) {
    std::string quoted = "\"";
    for (char c : target) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted.push_back('\\');
        }
        if (c == '%') {
            quoted.push_back('%');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    // The quoting escape is escaped once more as a string value. The target /a$b becomes "/a\$b",
    // then "/a\\$b"; /x/50% becomes "/x/50%%".
    return EscapeValue(quoted);
}

bool HasControlCharacters(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return true;
        }
    }
    return false;
}

// Writes text as the file's whole content; a link at the name is replaced, not written through.
bool ReplaceFile(const std::string& file, const std::string& text, mode_t mode) {
    const DWORD error = winapi::ReplaceFileContent(file, text, mode);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    return true;
}

}  // namespace

namespace winapi {

std::wstring KnownFolderPath(int csidl) {
    try {
        std::string native = KnownFolderNative(csidl);
        return native.empty() ? std::wstring() : FromNativePath(native);
    } catch (...) {
        return std::wstring();
    }
}

bool WriteShortcutFile(const std::wstring& file, const Shortcut& shortcut) {
    try {
        std::string target = ToNativePath(shortcut.target);
        if (target.empty() || HasControlCharacters(target)) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        std::string text = "[Desktop Entry]\n";
        text += "Type=Application\n";
        text += "Name=" + EscapeValue(WideToUtf8(shortcut.name)) + "\n";
        text += "Exec=" + ExecArgument(target) + "\n";
        if (!shortcut.comment.empty()) {
            text += "Comment=" + EscapeValue(WideToUtf8(shortcut.comment)) + "\n";
        }
        // Mode 0777 is asked for so that the entry is executable.
        return ReplaceFile(ToNativePath(file), text, 0777);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
}

}  // namespace winapi

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* ppidl) {
    if (ppidl == nullptr) {
        return E_INVALIDARG;
    }
    *ppidl = nullptr;
    // An empty path covers both an unknown csidl and a failure caught inside KnownFolderPath, and
    // *ppidl stays null for either.
    std::wstring path = winapi::KnownFolderPath(csidl);
    if (path.empty()) {
        return E_INVALIDARG;
    }
    // The list is a terminated wide path in memory of malloc, so that ILFree can release it.
    auto* memory = static_cast<wchar_t*>(std::malloc((path.size() + 1) * sizeof(wchar_t)));
    if (memory == nullptr) {
        return E_OUTOFMEMORY;
    }
    // Copies size()+1 characters so that the NUL comes along; SHGetPathFromIDListW reads the list
    // as a C string.
    std::wmemcpy(memory, path.c_str(), path.size() + 1);
    *ppidl = reinterpret_cast<LPITEMIDLIST>(memory);
    return S_OK;
}

BOOL SHGetPathFromIDListW(LPCITEMIDLIST pidl, LPWSTR path) {
    if (pidl == nullptr || path == nullptr) {
        return FALSE;
    }
    try {
        // Building the wstring may throw bad_alloc; the catch then empties the caller's buffer.
        return CopyToPathBuffer(reinterpret_cast<const wchar_t*>(pidl), path) ? TRUE : FALSE;
    } catch (...) {
        path[0] = L'\0';
        return FALSE;
    }
}

void ILFree(LPITEMIDLIST pidl) {
    std::free(pidl);
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
    if (path == nullptr) {
        return E_INVALIDARG;
    }
    // Emptied first, so every failure return leaves an empty string.
    path[0] = L'\0';
    try {
        std::string native = KnownFolderNative(csidl);
        if (native.empty()) {
            return E_INVALIDARG;
        }
        // The folder is made only with CSIDL_FLAG_CREATE; without it the path is returned even if
        // nothing exists there.
        if ((csidl & CSIDL_FLAG_CREATE) && !MakeFolders(native)) {
            return E_FAIL;
        }
        return CopyToPathBuffer(winapi::FromNativePath(native), path) ? S_OK : E_FAIL;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

DWORD_PTR SHGetFileInfoW(LPCWSTR path, DWORD fileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT flags) {
    // A size smaller than the record is refused before the memset, so no more is written than the
    // caller says it has.
    if (path == nullptr || psfi == nullptr || cbFileInfo < sizeof(SHFILEINFOW)) {
        return 0;
    }
    try {
        std::memset(psfi, 0, sizeof(SHFILEINFOW));
        DWORD attributes = fileAttributes;
        if (!(flags & SHGFI_USEFILEATTRIBUTES)) {
            attributes = GetFileAttributesW(path);
            if (attributes == INVALID_FILE_ATTRIBUTES) {
                return 0;
            }
        }
        if (!(flags & SHGFI_TYPENAME)) {
            return 1;
        }
        std::wstring typeName;
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
            typeName = L"File folder";
        } else {
            std::wstring name = path;
            // Both separators are cut, so "C:\dir\a.txt" and "/dir/a.txt" both leave "a.txt". Then
            // "a.tar.gz" gives "GZ File", "name." (dot last) gives "File", and ".bashrc" gives
            // "BASHRC File".
            size_t separator = name.find_last_of(L"\\/");
            if (separator != std::wstring::npos) {
                name.erase(0, separator + 1);
            }
            size_t dot = name.find_last_of(L'.');
            if (dot != std::wstring::npos && dot + 1 < name.size()) {
                for (size_t i = dot + 1; i < name.size(); ++i) {
                    typeName.push_back(static_cast<wchar_t>(std::towupper(static_cast<wint_t>(name[i]))));
                }
                typeName += L" File";
            } else {
                typeName = L"File";
            }
        }
        const size_t capacity = sizeof(psfi->szTypeName) / sizeof(psfi->szTypeName[0]);
        // Longer names are cut to 79 characters to leave room for the NUL in the 80-character
        // field.
        size_t length = std::min(typeName.size(), capacity - 1);
        std::wmemcpy(psfi->szTypeName, typeName.c_str(), length);
        psfi->szTypeName[length] = L'\0';
        return 1;
    } catch (...) {
        return 0;
    }
}
