/*
 * Implements the registry calls on a per-user text store, except the Run key, whose values become
 * desktop autostart entries. An open key handle is only a number in a process-wide table that
 * remembers a root and a path; no store data is held between calls. Each call that touches the
 * store opens a StoreSession. The session takes a process mutex and an exclusive file lock, reads
 * and parses the whole file, lets the caller change the in-memory Store and, when Save is called,
 * writes it back whole before the locks are released. Key and value names in the store compare
 * without case, and the roots, the Run key and the keys above it exist without being stored.
 */
#include "platform/winapi/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Files.h"
#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/PosixIo.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shortcuts.h"

namespace {

// The Run key's path in lower case, as IsRunKey and ExistsImplicitly compare it with Lower of a
// key's path.
constexpr wchar_t kRunKey[] = L"software\\microsoft\\windows\\currentversion\\run";
// Appended to the native local application-data folder; the store file and its lock file both live
// in this folder.
constexpr char kStoreFolder[] = "/vesk-registry";
constexpr char kStoreFile[] = "/registry.txt";
// Only ever locked, never written: the store file itself is rewritten by Save while this lock is
// held.
constexpr char kStoreLock[] = "/registry.lock";
constexpr char kDesktopSuffix[] = ".desktop";
// Line of an autostart entry that keeps the Run value's text as it was set, so GetRunValue can
// give it back instead of the rebuilt Exec line.
constexpr char kRunValueKey[] = "X-Vesk-RunValue";
// Key handles are numbers from here on, growing by kKeyHandleStep and never handed out twice, so a
// closed handle stays invalid.
constexpr uintptr_t kFirstKeyHandle = 0x10000;
constexpr uintptr_t kKeyHandleStep = 4;

// ---------------------------------------------------------------------------------------------
// Key handles

struct KeyPath {
    // The value of HKEY_CLASSES_ROOT, HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE the key lies under.
    uintptr_t root = 0;
    std::wstring path;  // names joined with "\", no empty names, as the caller wrote them
};

// The open key handles of this process; lock guards both keys and next.
struct KeyTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, KeyPath> keys;
    uintptr_t next = kFirstKeyHandle;
};

KeyTable& Keys() {
    // Allocated and never destroyed, so the table stays usable while static objects are torn down
    // at exit.
    static KeyTable* table = new KeyTable;
    return *table;
}

bool IsRoot(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// Folds each character with towlower, which follows the C locale; every case-insensitive
// comparison of paths and names goes through it.
std::wstring Lower(const std::wstring& text) {
    std::wstring lower = text;
    for (auto& c : lower) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return lower;
}

// The key of a handle with a sub key appended; false (ERROR_INVALID_HANDLE) for a handle that is
// neither a root nor open.
bool ResolveKey(HKEY key, LPCWSTR subKey, KeyPath* result) {
    if (IsRoot(key)) {
        result->root = reinterpret_cast<uintptr_t>(key);
        result->path.clear();
    } else {
        KeyTable& table = Keys();
        std::lock_guard<std::mutex> guard(table.lock);
        // The open key's path is copied under the lock, so a concurrent RegCloseKey cannot change
        // it while it is extended below.
        auto it = table.keys.find(reinterpret_cast<uintptr_t>(key));
        if (it == table.keys.end()) {
            return false;
        }
        *result = it->second;
    }
    std::wstring name;
    // Splits subKey on separators and drops empty names: Software, two separators, App and a
    // trailing separator give the path Software\App; a null or empty subKey leaves the key's own
    // path.
    auto append = [&] {
        if (!name.empty()) {
            result->path += result->path.empty() ? L"" : L"\\";
            result->path += name;
            name.clear();
        }
    };
    for (const wchar_t* c = subKey; c != nullptr && *c != L'\0'; ++c) {
        if (winapi::IsPathSeparator(*c)) {
            append();
        } else {
            name += *c;
        }
    }
    append();
    return true;
}

// Every call gives a new handle, also for a key that is already open, and each must be closed on
// its own.
HKEY InsertKey(const KeyPath& path) {
    KeyTable& table = Keys();
    std::lock_guard<std::mutex> guard(table.lock);
    uintptr_t value = table.next;
    table.next += kKeyHandleStep;
    table.keys.emplace(value, path);
    return reinterpret_cast<HKEY>(value);
}

// The roots by name in the store file.
const char* RootName(uintptr_t root) {
    // Only the three roots reach here; any value other than HKCU and HKLM is written as HKCR.
    if (root == reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER)) {
        return "HKCU";
    }
    return root == reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE) ? "HKLM" : "HKCR";
}

// The inverse of RootName for store lines; false for any other name, which makes the line fail to
// parse.
bool RootFromName(const std::string& name, uintptr_t* root) {
    for (HKEY key : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        if (name == RootName(reinterpret_cast<uintptr_t>(key))) {
            *root = reinterpret_cast<uintptr_t>(key);
            return true;
        }
    }
    return false;
}

// Both HKCU and HKLM hold the Run key, and both map it onto the same autostart folder of the user.
bool IsUserRoot(uintptr_t root) {
    return root == reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER) ||
           root == reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE);
}

bool IsRunKey(const KeyPath& key) {
    // The root must be HKCU or HKLM, and the path must equal the Run path in any mix of case.
    return IsUserRoot(key.root) && Lower(key.path) == kRunKey;
}

// The Run key and the keys above it exist without being created.
bool ExistsImplicitly(const KeyPath& key) {
    // Under HKCR only the root itself exists without the store.
    if (!IsUserRoot(key.root)) {
        return key.path.empty();
    }
    const std::wstring lower = Lower(key.path);
    const std::wstring run = kRunKey;
    // A shorter path counts only when it ends at a separator of the Run path: its first name alone
    // matches, but a name cut short inside it does not. The index is in range because a matching
    // shorter path leaves at least one character of the Run path.
    return lower.empty() || lower == run ||
           (run.compare(0, lower.size(), lower) == 0 && run[lower.size()] == L'\\');
}

// ---------------------------------------------------------------------------------------------
// Folders and files

bool MakeFolders(const std::string& path) {
    // Creates each folder of the path in turn with mode 0700, taking existing ones as they are:
    // for /a/b it makes /a, then /a/b. A leading slash only makes the next name start with one.
    std::string part;
    std::istringstream names(path);
    for (std::string name; std::getline(names, name, '/');) {
        part += name.empty() && part.empty() ? "" : "/" + name;
        if (name.empty()) {
            continue;
        }
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    struct stat info {};
    // A path that exists but is not a folder also gives false here.
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Reads the whole file as bytes; false when it cannot be opened or a read error occurs.
bool ReadFile(const std::string& path, std::string* content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

bool HasControlCharacter(const std::wstring& text) {
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x20 || c == 0x7F; });
}

// ---------------------------------------------------------------------------------------------
// The store of the other values
//
// One line per key ("K", root, path) and per value ("V", root, path, name, type, data in
// hexadecimal), fields separated by tabs, roots by their short names ("HKCU", "HKLM", "HKCR"); texts are
// UTF-8 with "%", tabs and line ends written as
// "%" and two hexadecimal digits.

struct Value {
    std::wstring name;
    DWORD type = REG_NONE;
    std::string data;
};

struct StoredKey {
    uintptr_t root = 0;
    std::wstring path;
    std::vector<Value> values;

    // The value of that name (compared without case), or end().
    std::vector<Value>::iterator FindValue(const std::wstring& name) {
        const std::wstring folded = Lower(name);
        return std::find_if(values.begin(), values.end(),
                            [&](const Value& value) { return Lower(value.name) == folded; });
    }
};

std::string Escape(const std::wstring& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (unsigned char c : winapi::WideToUtf8(text)) {
        // Tabs and line ends are below 0x20, so escaped paths and names never split a field or a
        // line: a tab becomes %09 and % itself %25.
        if (c == '%' || c < 0x20) {
            escaped += '%';
            escaped += kHex[c >> 4];
            escaped += kHex[c & 0xF];
        } else {
            escaped += static_cast<char>(c);
        }
    }
    return escaped;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Both digits must lie inside text, so a % among the last two characters fails.
bool DecodeHex(const std::string& text, size_t at, char* byte) {
    if (at + 1 >= text.size() || HexDigit(text[at]) < 0 || HexDigit(text[at + 1]) < 0) {
        return false;
    }
    *byte = static_cast<char>(HexDigit(text[at]) * 16 + HexDigit(text[at + 1]));
    return true;
}

// A % not followed by two hex digits fails, which makes Parse treat the whole store as damaged.
bool Unescape(const std::string& text, std::wstring* result) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        char byte = 0;
        if (!DecodeHex(text, i + 1, &byte)) {
            return false;
        }
        bytes += byte;
        i += 2;
    }
    *result = winapi::Utf8ToWide(bytes);
    return true;
}

std::string ToHex(const std::string& data) {
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : data) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0xF];
    }
    return hex;
}

// Value data must be an even number of hex digits; an empty field gives empty data.
bool FromHex(const std::string& hex, std::string* data) {
    if (hex.size() % 2 != 0) {
        return false;
    }
    data->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        char byte = 0;
        if (!DecodeHex(hex, i, &byte)) {
            return false;
        }
        *data += byte;
    }
    return true;
}

// The whole store in memory, keys in file order, each with its values; Find and Create compare the
// root exactly and the path without case.
class Store {
public:
    std::vector<StoredKey> keys;

    // Linear search; a stored key keeps the spelling of its first creation.
    StoredKey* Find(const KeyPath& key) {
        const std::wstring lower = Lower(key.path);
        for (auto& stored : keys) {
            if (stored.root == key.root && Lower(stored.path) == lower) {
                return &stored;
            }
        }
        return nullptr;
    }

    // Adds the key and the missing keys above it; true when something was added.
    bool Create(const KeyPath& key) {
        // Adds the root's empty path first, then each prefix: A\B gives the keys "", A and A\B, so
        // every stored key has its parents stored.
        bool added = false;
        KeyPath part{key.root, L""};
        std::wistringstream names(key.path);
        auto add = [&] {
            if (Find(part) == nullptr) {
                keys.push_back(StoredKey{part.root, part.path, {}});
                added = true;
            }
        };
        add();
        for (std::wstring name; std::getline(names, name, L'\\');) {
            part.path += part.path.empty() ? name : L"\\" + name;
            add();
        }
        return added;
    }

    bool Parse(const std::string& content) {
        std::istringstream lines(content);
        // Empty lines are skipped; any other line that fails to parse makes the whole parse fail.
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) {
                continue;
            }
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) {
                fields.push_back(field);
            }
            // getline drops a trailing empty field, so a value with empty data (its line ending in
            // a tab) would otherwise have only five fields.
            if (line.back() == '\t') {
                fields.emplace_back();
            }
            if (!ParseLine(fields)) {
                return false;
            }
        }
        return true;
    }

    // Writes each key as a K line followed by one V line per value; Parse reads this back into the
    // same keys and values.
    std::string Serialize() const {
        std::string content;
        for (const auto& key : keys) {
            const std::string prefix = std::string(RootName(key.root)) + "\t" + Escape(key.path);
            content += "K\t" + prefix + "\n";
            for (const auto& value : key.values) {
                content += "V\t" + prefix + "\t" + Escape(value.name) + "\t" + std::to_string(value.type) +
                           "\t" + ToHex(value.data) + "\n";
            }
        }
        return content;
    }

private:
    bool ParseLine(const std::vector<std::string>& fields) {
        // A key line has root and path; a value line adds name, decimal type and hex data.
        const bool isKey = fields.size() == 3 && fields[0] == "K";
        const bool isValue = fields.size() == 6 && fields[0] == "V";
        if (!isKey && !isValue) {
            return false;
        }
        KeyPath path;
        if (!RootFromName(fields[1], &path.root) || !Unescape(fields[2], &path.path)) {
            return false;
        }
        // Also adds a key that a V line names without an earlier K line, so Find below never gives
        // null.
        Create(path);
        if (isKey) {
            return true;
        }
        Value value;
        if (!Unescape(fields[3], &value.name) || !FromHex(fields[5], &value.data)) {
            return false;
        }
        value.type = static_cast<DWORD>(std::strtoul(fields[4].c_str(), nullptr, 10));
        // A second line for the same name is kept as well; FindValue then finds the first.
        Find(path)->values.push_back(std::move(value));
        return true;
    }
};

// Every change of the store is read, changed and written under this process's lock and the
// store's file lock, so that two processes of the user never lose each other's changes.
class StoreSession {
public:
    StoreSession() : m_guard(ProcessLock()) {
        std::string dataFolder = winapi::ToNativePath(winapi::KnownFolderPath(CSIDL_LOCAL_APPDATA));
        m_folder = dataFolder + kStoreFolder;
        // No known local application-data folder, or one that cannot be made, gives
        // ERROR_ACCESS_DENIED.
        if (dataFolder.empty() || !MakeFolders(m_folder)) {
            m_error = ERROR_ACCESS_DENIED;
            return;
        }
        // O_NOFOLLOW refuses a lock file that is a symbolic link; O_CLOEXEC keeps the descriptor
        // out of started processes.
        m_lockFd = open((m_folder + kStoreLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        // Waits for the exclusive lock and retries after a signal interrupts; any other failure
        // closes the descriptor and ends the loop with m_lockFd at -1.
        while (m_lockFd >= 0 && flock(m_lockFd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                close(m_lockFd);
                m_lockFd = -1;
            }
        }
        if (m_lockFd < 0) {
            m_error = ERROR_ACCESS_DENIED;
            return;
        }
        std::string content;
        struct stat info {};
        if (stat(StorePath().c_str(), &info) != 0) {
            return;  // no store yet: no keys
        }
        // A failed parse can leave m_store partly filled; with m_error set, callers return before
        // they use or save it.
        if (!ReadFile(StorePath(), &content) || !m_store.Parse(content)) {
            // A damaged store is left as it is for the user to look at, never overwritten.
            m_error = ERROR_BADKEY;
        }
    }
    // Closing the descriptor drops the flock; the mutex guard is released afterwards, as the last
    // member destroyed.
    ~StoreSession() {
        if (m_lockFd >= 0) {
            close(m_lockFd);
        }
    }
    StoreSession(const StoreSession&) = delete;
    StoreSession& operator=(const StoreSession&) = delete;

    // ERROR_SUCCESS when the store could be read.
    DWORD Error() const { return m_error; }
    Store& Get() { return m_store; }
    // Writes the whole serialized store through ReplaceFileContent with mode 0600; it is called
    // only while the session holds both locks.
    DWORD Save() { return winapi::ReplaceFileContent(StorePath(), m_store.Serialize(), 0600); }

private:
    // One mutex for all sessions of this process, never destroyed.
    static std::mutex& ProcessLock() {
        static std::mutex* lock = new std::mutex;
        return *lock;
    }
    std::string StorePath() const { return m_folder + kStoreFile; }

    // Declared first, so it is locked before any work of the constructor and unlocked after the
    // lock descriptor is closed.
    std::lock_guard<std::mutex> m_guard;
    std::string m_folder;
    int m_lockFd = -1;
    DWORD m_error = ERROR_SUCCESS;
    Store m_store;
};

// ---------------------------------------------------------------------------------------------
// Autostart entries of the Run key

bool IsEntryName(const std::wstring& name) {
    // A Run value name becomes one file name in the autostart folder, so it must be non-empty, not
    // . or .., and hold no separator or control character; the empty default name never qualifies.
    return !name.empty() && name != L"." && name != L".." && !HasControlCharacter(name) &&
           std::none_of(name.begin(), name.end(), winapi::IsPathSeparator);
}

std::string AutostartFolder() {
    // The native application-data folder plus /autostart; empty when that folder is not known.
    std::string config = winapi::ToNativePath(winapi::KnownFolderPath(CSIDL_APPDATA));
    return config.empty() ? std::string() : config + "/autostart";
}

std::string EntryPath(const std::wstring& name) {
    // A value named App is the file App.desktop; the name is used as it is, so names that differ
    // only in case are different entries.
    return AutostartFolder() + "/" + winapi::WideToUtf8(name) + kDesktopSuffix;
}

// The escapes of a desktop entry's string values.
std::string UnescapeString(const std::string& text) {
    // Undoes desktop-entry escapes: \s, \n, \t and \r give blank, line feed, tab and carriage
    // return; a backslash before any other character gives that character, and a lone backslash at
    // the end is kept.
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        char next = text[++i];
        switch (next) {
            case 's':
                plain += ' ';
                break;
            case 'n':
                plain += '\n';
                break;
            case 't':
                plain += '\t';
                break;
            case 'r':
                plain += '\r';
                break;
            default:
                plain += next;
        }
    }
    return plain;
}

// The program and arguments of a Run value's command text.
bool CommandOf(const std::wstring& text, std::vector<std::string>* command) {
    // Empty text, or text holding a control character, gives no command.
    if (text.empty() || HasControlCharacter(text)) {
        return false;
    }
    // The whole text is tried first as the path of a regular file, so an unquoted path holding
    // blanks, such as /opt/my tools/run, is one program with no arguments.
    const std::string whole = winapi::ToNativePath(text);
    struct stat info {};
    if (stat(whole.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        command->push_back(whole);
        return true;
    }
    std::vector<std::wstring> tokens = winapi::SplitCommandLine(text);
    if (tokens.empty() || tokens.front().empty()) {
        return false;
    }
    // FindProgram sets the last error when it finds nothing; that error is undone because a
    // missing program is not a failure here: the token's own native path is used instead.
    const DWORD error = GetLastError();
    std::string program = winapi::FindProgram(tokens.front());
    SetLastError(error);
    command->push_back(program.empty() ? winapi::ToNativePath(tokens.front()) : program);
    for (size_t i = 1; i < tokens.size(); ++i) {
        command->push_back(winapi::WideToUtf8(tokens[i]));
    }
    return true;
}

LSTATUS SetRunValue(const std::wstring& name, DWORD type, const BYTE* data, DWORD size) {
    if (!IsEntryName(name) || (type != REG_SZ && type != REG_EXPAND_SZ) || (data == nullptr && size != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    // data is read as size / sizeof(wchar_t) characters and cut at the first zero: with a 4-byte
    // wchar_t, 28 bytes holding app -x and its terminator give 7 characters, then 6.
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!text.empty()) {
        std::memcpy(text.data(), data, text.size() * sizeof(wchar_t));
    }
    text.resize(std::wcslen(text.c_str()));
    std::vector<std::string> command;
    if (!CommandOf(text, &command)) {
        return ERROR_INVALID_PARAMETER;
    }
    // Each part is quoted for the Exec key and joined with blanks.
    std::string exec;
    for (const auto& part : command) {
        exec += (exec.empty() ? "" : " ") + winapi::QuoteDesktopExecArgument(part);
    }
    const std::string entryName = winapi::WideToUtf8(name);
    // The entry keeps the original text beside Exec, so GetRunValue returns exactly what was set;
    // REG_EXPAND_SZ text is stored unexpanded.
    std::string content =
        "[Desktop Entry]\nType=Application\nName=" + winapi::EscapeDesktopString(entryName) +
        "\nExec=" + exec + "\nX-GNOME-Autostart-enabled=true\n" + kRunValueKey + "=" +
        winapi::EscapeDesktopString(winapi::WideToUtf8(text)) + "\n";
    // The folder is made only after the text is accepted; the entry file gets mode 0644.
    const std::string folder = AutostartFolder();
    if (folder.empty() || !MakeFolders(folder)) {
        return ERROR_ACCESS_DENIED;
    }
    return static_cast<LSTATUS>(winapi::ReplaceFileContent(EntryPath(name), content, 0644));
}

// The Run value's text: the text that was set, or the Exec line of an entry written elsewhere.
LSTATUS GetRunValue(const std::wstring& name, std::wstring* text) {
    if (!IsEntryName(name)) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::string content;
    if (!ReadFile(EntryPath(name), &content)) {
        return ERROR_FILE_NOT_FOUND;
    }
    std::istringstream lines(content);
    std::string exec;
    bool found = false;
    // The first kRunValueKey line returns at once; otherwise the last Exec line is used,
    // unescaped, which covers entries written by other programs.
    for (std::string line; std::getline(lines, line);) {
        const std::string runPrefix = std::string(kRunValueKey) + "=";
        if (line.compare(0, runPrefix.size(), runPrefix) == 0) {
            *text = winapi::Utf8ToWide(UnescapeString(line.substr(runPrefix.size())));
            return ERROR_SUCCESS;
        }
        if (line.compare(0, 5, "Exec=") == 0) {
            exec = line.substr(5);
            found = true;
        }
    }
    if (!found) {
        return ERROR_FILE_NOT_FOUND;
    }
    *text = winapi::Utf8ToWide(UnescapeString(exec));
    return ERROR_SUCCESS;
}

LSTATUS DeleteRunValue(const std::wstring& name) {
    if (!IsEntryName(name)) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (unlink(EntryPath(name).c_str()) != 0) {
        // A missing entry, or a missing autostart folder, counts as a missing value; any other
        // errno is mapped to a Windows code.
        return errno == ENOENT || errno == ENOTDIR
                   ? ERROR_FILE_NOT_FOUND
                   : static_cast<LSTATUS>(winapi::posix::ErrorFromErrno(errno));
    }
    return ERROR_SUCCESS;
}

std::wstring NameOf(LPCWSTR valueName) {
    // A null value name is the key's default value, the empty name.
    return valueName != nullptr ? valueName : L"";
}

// Copies a value out as RegQueryValueExW describes.
LSTATUS CopyOut(DWORD valueType, const std::string& bytes, LPDWORD type, LPBYTE data, LPDWORD size) {
    // *type is set even when the call then fails.
    if (type != nullptr) {
        *type = valueType;
    }
    if (data != nullptr && size == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    if (size == nullptr) {
        return ERROR_SUCCESS;
    }
    // *size gets the value's length before the check, so a too-small buffer gives ERROR_MORE_DATA
    // with the needed size and data untouched: 10 bytes into a buffer of 8 leave *size at 10. With
    // data null it is a size query.
    const DWORD available = *size;
    *size = static_cast<DWORD>(bytes.size());
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (available < bytes.size()) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

}  // namespace

// Options and access rights are ignored.
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyPath path;
    if (!ResolveKey(key, subKey, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    // Implicit keys open without reading the store, so they open even when the store cannot be
    // read; any other key must be stored under the same root, in any case.
    if (!ExistsImplicitly(path)) {
        StoreSession session;
        if (session.Error() != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(session.Error());
        }
        if (session.Get().Find(path) == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
    }
    *result = InsertKey(path);
    return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                        PHKEY result, LPDWORD disposition) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    KeyPath path;
    if (!ResolveKey(key, subKey, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    // Implicit keys are never stored here and always report REG_OPENED_EXISTING_KEY.
    bool created = false;
    if (!ExistsImplicitly(path)) {
        StoreSession session;
        if (session.Error() != ERROR_SUCCESS) {
            return static_cast<LSTATUS>(session.Error());
        }
        // Read before Create, which also adds missing parents; the store is saved only when Create
        // added a key.
        created = session.Get().Find(path) == nullptr;
        if (session.Get().Create(path)) {
            DWORD error = session.Save();
            if (error != ERROR_SUCCESS) {
                return static_cast<LSTATUS>(error);
            }
        }
    }
    if (disposition != nullptr) {
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = InsertKey(path);
    return ERROR_SUCCESS;
}

// The reserved argument is ignored; outside the Run key, any type is stored as given.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
    KeyPath path;
    if (!ResolveKey(key, nullptr, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (data == nullptr && size != 0) {
        return ERROR_INVALID_PARAMETER;
    }
    // Run key values go to autostart entries only, never into the store.
    if (IsRunKey(path)) {
        return SetRunValue(NameOf(valueName), type, data, size);
    }
    StoreSession session;
    if (session.Error() != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(session.Error());
    }
    Store& store = session.Get();
    // Adds the key and its parents when absent, as for a handle to an implicit key such as
    // HKCU\Software, so Find below is not null.
    store.Create(path);
    StoredKey* stored = store.Find(path);
    auto it = stored->FindValue(NameOf(valueName));
    // A value found by name without case is replaced whole, and its name takes the new spelling.
    Value value{NameOf(valueName), type, std::string(reinterpret_cast<const char*>(data), size)};
    if (it != stored->values.end()) {
        *it = std::move(value);
    } else {
        stored->values.push_back(std::move(value));
    }
    return static_cast<LSTATUS>(session.Save());
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
    KeyPath path;
    if (!ResolveKey(key, nullptr, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (IsRunKey(path)) {
        std::wstring text;
        LSTATUS status = GetRunValue(NameOf(valueName), &text);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        // The text is given with its terminating zero as wchar_t bytes, always as REG_SZ: app
        // gives (3 + 1) * sizeof(wchar_t) bytes.
        std::string bytes(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
        return CopyOut(REG_SZ, bytes, type, data, size);
    }
    StoreSession session;
    if (session.Error() != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(session.Error());
    }
    StoredKey* stored = session.Get().Find(path);
    if (stored == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto it = stored->FindValue(NameOf(valueName));
    if (it == stored->values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    return CopyOut(it->type, it->data, type, data, size);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
    KeyPath path;
    if (!ResolveKey(key, nullptr, &path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (IsRunKey(path)) {
        return DeleteRunValue(NameOf(valueName));
    }
    StoreSession session;
    if (session.Error() != ERROR_SUCCESS) {
        return static_cast<LSTATUS>(session.Error());
    }
    StoredKey* stored = session.Get().Find(path);
    if (stored == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto it = stored->FindValue(NameOf(valueName));
    if (it == stored->values.end()) {
        return ERROR_FILE_NOT_FOUND;
    }
    // The key stays in the store when its last value is removed.
    stored->values.erase(it);
    return static_cast<LSTATUS>(session.Save());
}

LSTATUS RegCloseKey(HKEY key) {
    // Roots are never entered in the table, so closing one does nothing.
    if (IsRoot(key)) {
        return ERROR_SUCCESS;
    }
    KeyTable& table = Keys();
    std::lock_guard<std::mutex> guard(table.lock);
    // A handle never given out or already closed gives ERROR_INVALID_HANDLE; other handles to the
    // same key stay open.
    return table.keys.erase(reinterpret_cast<uintptr_t>(key)) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}
