/*
 * Implements Windows-style process calls on POSIX: splitting and quoting command lines, finding a
 * program file, starting a process, naming its program file, and listing the user's processes.
 * CreateProcessW splits the line with SplitCommandLine, resolves the program with FindProgram,
 * checks the working folder, and hands native arguments to SpawnProcess. SpawnProcess runs
 * posix_spawn, opens a pidfd on the unreaped child, and turns it into handles through
 * InsertStartedProcess. CreateToolhelp32Snapshot reads /proc once into a ProcessSnapshot payload,
 * which Process32FirstW and Process32NextW walk through the snapshot's shared cursor.
 * GetCommandLineW rebuilds this process's own line from /proc/self/cmdline once and keeps it until
 * the process ends.
 */
#include "platform/winapi/Process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
// This version of the C library declares the pidfd functions without C linkage.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/PosixIo.h"
#include "platform/winapi/ProcessObjects.h"

// The environment of this process, passed unchanged to every child; CreateProcessW refuses a
// caller's own environment.
extern char** environ;

namespace {

constexpr wchar_t kExeSuffix[] = L".exe";
// Must equal the number of characters in kExeSuffix without its terminator, since EndsWithExe
// indexes kExeSuffix[0..3].
constexpr size_t kExeSuffixLength = 4;
// Linux appends this text to a /proc/<pid>/exe target whose file was removed; ReadLink cuts it
// off.
constexpr char kDeletedMark[] = " (deleted)";

// Only space and tab separate tokens; any other white space stays inside a token.
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

// The suffix match ignores ASCII case only, and needs at least one character before ".exe" that is
// not a separator: "Tool.EXE" is true, while ".exe" and "bin/.exe" are false, so the stripped form
// is never an empty file name.
bool EndsWithExe(const std::wstring& name) {
    if (name.size() <= kExeSuffixLength) {
        return false;
    }
    for (size_t i = 0; i < kExeSuffixLength; ++i) {
        wchar_t c = name[name.size() - kExeSuffixLength + i];
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
        if (c != kExeSuffix[i]) {
            return false;
        }
    }
    return !winapi::IsPathSeparator(name[name.size() - kExeSuffixLength - 1]);
}

// The name and, for a name ending ".exe", the same name without the suffix: the files it may mean.
std::vector<std::wstring> NameForms(const std::wstring& name) {
    // The name as given comes first, so FindProgram prefers "tool.exe" over "tool" when both
    // exist.
    std::vector<std::wstring> forms{name};
    if (EndsWithExe(name)) {
        forms.push_back(name.substr(0, name.size() - kExeSuffixLength));
    }
    return forms;
}

// A separator anywhere, or a drive colon at index 1 as in "C:tool", makes the name a path that
// FindProgram looks up directly instead of searching folders.
bool HasFolderPart(const std::wstring& name) {
    if (std::any_of(name.begin(), name.end(), winapi::IsPathSeparator)) {
        return true;
    }
    return name.size() >= 2 && name[1] == L':';
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    // stat follows links, so a link to a regular file also counts.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    return IsRegularFile(path) && access(path.c_str(), X_OK) == 0;
}

// "tool" gives ".", "/tool" gives "/", and "a/b/tool" gives "a/b"; FindProgram uses it only to
// choose between two error codes.
std::string FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A relative path made absolute from the working directory, so that it still names the same file
// once a new process has changed to its own working directory.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return path;
    }
    // When getcwd fails, for instance because the folder was removed, the path is returned still
    // relative.
    std::string folder(PATH_MAX, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        return path;
    }
    // Shrinks the buffer to the length getcwd actually wrote.
    folder.resize(std::strlen(folder.c_str()));
    return folder + "/" + path;
}

std::string ReadLink(const std::string& path) {
    std::string target(PATH_MAX, '\0');
    // readlink does not terminate its output, and a result that fills the whole buffer may be cut
    // short, so both that and failure give "".
    ssize_t length = readlink(path.c_str(), target.data(), target.size());
    if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
        return {};
    }
    target.resize(static_cast<size_t>(length));
    // The link of a process whose program file was removed or replaced.
    const size_t markLength = sizeof(kDeletedMark) - 1;
    if (target.size() > markLength &&
        target.compare(target.size() - markLength, markLength, kDeletedMark) == 0) {
        target.resize(target.size() - markLength);
    }
    return target;
}

// Reads the file's bytes unchanged; false when it cannot be opened.
bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    try {
        content->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        // The file buffer throws when a read fails part-way, as reading /proc/<pid>/... does once
        // that process has ended.
        content->clear();
        return false;
    }
    return true;
}

// Converts each wide argument to UTF-8, keeping their order.
std::vector<std::string> NativeArguments(const std::vector<std::wstring>& arguments) {
    std::vector<std::string> native;
    native.reserve(arguments.size());
    for (const auto& argument : arguments) {
        native.push_back(winapi::WideToUtf8(argument));
    }
    return native;
}

// Owns the posix_spawn file actions and attributes. m_ready records that both were initialised,
// and only then are they destroyed, so copying is deleted to keep them from being destroyed twice.
class SpawnSetup {
public:
    SpawnSetup() {
        m_ready = posix_spawn_file_actions_init(&m_actions) == 0;
        // The destructor skips cleanup once m_ready is false, so the actions already initialised
        // are destroyed here.
        if (m_ready && posix_spawnattr_init(&m_attributes) != 0) {
            posix_spawn_file_actions_destroy(&m_actions);
            m_ready = false;
        }
    }
    ~SpawnSetup() {
        if (m_ready) {
            posix_spawn_file_actions_destroy(&m_actions);
            posix_spawnattr_destroy(&m_attributes);
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The child gets the standard streams only, no blocked signals, and the default action for
    // every signal (a signal this process ignores, such as SIGPIPE, is not ignored there).
    bool Prepare(const std::string& folder) {
        if (!m_ready) {
            return false;
        }
        // An empty folder keeps the caller's working directory; otherwise the child changes folder
        // before exec.
        if (!folder.empty() && posix_spawn_file_actions_addchdir_np(&m_actions, folder.c_str()) != 0) {
            return false;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        // The action of these two signals cannot be changed, so they are left out of the set reset
        // to default.
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        // closefrom(3) closes every descriptor from 3 upward in the child. The mask and the
        // defaults take effect only with their flags set, and any failing step fails Prepare.
        return posix_spawn_file_actions_addclosefrom_np(&m_actions, 3) == 0 &&
               posix_spawnattr_setsigmask(&m_attributes, &none) == 0 &&
               posix_spawnattr_setsigdefault(&m_attributes, &all) == 0 &&
               posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0;
    }
    // Valid only while this object lives, and meaningful only after Prepare returned true.
    const posix_spawn_file_actions_t* Actions() const { return &m_actions; }
    const posix_spawnattr_t* Attributes() const { return &m_attributes; }

private:
    bool m_ready = false;
    posix_spawn_file_actions_t m_actions{};
    posix_spawnattr_t m_attributes{};
};

// posix_spawn returns its error number instead of setting errno. EAGAIN, the limit on processes,
// is reported as lack of memory, and the rest go through ErrorFromErrno.
DWORD SpawnError(int error) {
    switch (error) {
        case ENOEXEC:
            return ERROR_BAD_EXE_FORMAT;
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return winapi::posix::ErrorFromErrno(error);
    }
}

// ---------------------------------------------------------------------------------------------
// Snapshots

class ProcessSnapshot : public winapi::internal::HandlePayload {
public:
    // Fixed when the snapshot is made. next is the index Process32NextW returns next, shared by
    // every caller of the same handle.
    std::vector<PROCESSENTRY32W> entries;
    size_t next = 0;
};

// Truncates to capacity-1 characters and always writes the terminator, so capacity must be at
// least 1.
void CopyName(const std::wstring& name, WCHAR* target, size_t capacity) {
    size_t length = std::min(name.size(), capacity - 1);
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), target);
    target[length] = L'\0';
}

// One entry from /proc/<pid>/stat ("pid (comm) state ppid ... num_threads ..."); false when the
// process is gone.
bool ReadProcessEntry(pid_t pid, PROCESSENTRY32W* entry) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::string stat;
    if (!ReadWholeFile(folder + "/stat", &stat)) {
        return false;
    }
    // The last ")" ends the name because the name may itself hold ")" or spaces: "12 (a) b) S 1
    // ..." yields "a) b".
    size_t open = stat.find('(');
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    // Whitespace-split fields after the name: values[0] is the state (field 3), so field n is
    // values[n-3].
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;) {
        values.push_back(value);
    }
    // After the name: state (field 3), ppid (4), ... num_threads (20).
    constexpr size_t kParent = 1;
    constexpr size_t kThreads = 17;
    // Fewer than 18 values means field 20 is absent, as in a short read, and the entry is refused.
    if (values.size() <= kThreads) {
        return false;
    }
    *entry = PROCESSENTRY32W{};
    entry->dwSize = sizeof(PROCESSENTRY32W);
    entry->th32ProcessID = static_cast<DWORD>(pid);
    entry->th32ParentProcessID = static_cast<DWORD>(std::strtoul(values[kParent].c_str(), nullptr, 10));
    entry->cntThreads = static_cast<DWORD>(std::strtoul(values[kThreads].c_str(), nullptr, 10));
    // Prefers the base name of the program file, and falls back to the name in stat when the link
    // cannot be read, for example for a process the user may not inspect.
    std::string program = ReadLink(folder + "/exe");
    std::string name =
        program.empty() ? stat.substr(open + 1, close - open - 1) : program.substr(program.rfind('/') + 1);
    // MAX_PATH includes the terminator, so at most MAX_PATH-1 characters are kept.
    CopyName(winapi::FromNativePath(name), entry->szExeFile, MAX_PATH);
    return true;
}

// Only a handle holding a ProcessSnapshot payload passes; any other handle sets
// ERROR_INVALID_HANDLE and returns null.
std::shared_ptr<ProcessSnapshot> FindSnapshot(HANDLE handle) {
    auto snapshot = std::dynamic_pointer_cast<ProcessSnapshot>(winapi::internal::FindPayload(handle));
    if (!snapshot) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return snapshot;
}

// Shared by First (rewind) and Next. The caller must set dwSize to at least the struct size, and
// this is checked before rewinding, so a refused call leaves the cursor where it was.
BOOL NextEntry(HANDLE handle, LPPROCESSENTRY32W entry, bool rewind) {
    std::shared_ptr<ProcessSnapshot> snapshot = FindSnapshot(handle);
    if (!snapshot) {
        return FALSE;
    }
    if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32W)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (rewind) {
        snapshot->next = 0;
    }
    if (snapshot->next >= snapshot->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    // Copying the stored entry would overwrite the caller's dwSize, so it is put back afterwards.
    const DWORD size = entry->dwSize;
    *entry = snapshot->entries[snapshot->next++];
    entry->dwSize = size;
    return TRUE;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Command lines

namespace winapi {

// Splits by Windows rules: the first token by simpler rules, then arguments where 2n backslashes
// before a quote become n backslashes and the quote toggles quoting, 2n+1 become n backslashes and
// a literal quote, and backslashes before anything else stay as they are.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    std::vector<std::wstring> tokens;
    const size_t size = commandLine.size();
    size_t i = 0;
    // Leading blanks are skipped, and a line of blanks alone yields no tokens.
    while (i < size && IsBlank(commandLine[i])) {
        ++i;
    }
    if (i == size) {
        return tokens;
    }
    // The program name: quotes only group, backslashes are plain.
    std::wstring current;
    bool quoted = false;
    // The name ends at the first blank outside quotes: "\"C:\\Program Files\\a.exe\" x" gives
    // C:\Program Files\a.exe.
    for (; i < size && (quoted || !IsBlank(commandLine[i])); ++i) {
        if (commandLine[i] == L'"') {
            quoted = !quoted;
        } else {
            current += commandLine[i];
        }
    }
    tokens.push_back(std::move(current));
    current.clear();

    // started marks a token as begun even while empty, so "" yields an empty argument.
    bool started = false;
    int quotes = 0;  // 1 inside a quoted part; 2 right after a quote that may be doubled
    // The count of backslashes just appended to current, so some can be taken back when a quote
    // follows them.
    size_t backslashes = 0;
    while (i < size) {
        const wchar_t c = commandLine[i];
        // Inside a quoted part a blank is kept as text.
        if (IsBlank(c) && quotes == 0) {
            if (started) {
                tokens.push_back(std::move(current));
                current.clear();
                started = false;
            }
            backslashes = 0;
            ++i;
            continue;
        }
        started = true;
        if (c == L'\\') {
            current += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c != L'"') {
            current += c;
            backslashes = 0;
            ++i;
            continue;
        }
        // With an even count the quote delimits: four backslashes then a quote keep two
        // backslashes and move quotes from 0 to 1, or from 1 to 2 after an opening.
        if (backslashes % 2 == 0) {
            current.erase(current.size() - backslashes / 2);
            ++quotes;
        } else {
            // With an odd count the quote is literal: three backslashes then a quote leave one
            // backslash, then the quote.
            current.erase(current.size() - backslashes / 2 - 1);
            current += L'"';
        }
        backslashes = 0;
        ++i;
        // A run of quotes: every third one is a literal quote.
        for (; i < size && commandLine[i] == L'"'; ++i) {
            if (++quotes == 3) {
                current += L'"';
                quotes = 0;
            }
        }
        // A closing quote not followed by another returns to unquoted text.
        if (quotes == 2) {
            quotes = 0;
        }
    }
    // The last token is kept even when the line ends inside quotes.
    if (started) {
        tokens.push_back(std::move(current));
    }
    return tokens;
}

std::wstring QuoteCommandLineArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        quoted += c;
        backslashes = 0;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

// The program-name rule gives quotes no escape, so a name holding one cannot be written and "" is
// returned.
std::wstring QuoteProgramName(const std::wstring& program) {
    if (program.find(L'"') != std::wstring::npos) {
        return {};
    }
    return L"\"" + program + L"\"";
}

// "" when the program name holds a quote; otherwise the quoted name followed by each quoted
// argument, separated by single spaces.
std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = QuoteProgramName(program);
    if (line.empty()) {
        return {};
    }
    for (const auto& argument : arguments) {
        line += L' ';
        line += QuoteCommandLineArgument(argument);
    }
    return line;
}

// A name with a folder part is tried as given and then without ".exe", and a folder found there
// gives ERROR_ACCESS_DENIED. A bare name is tried in ProgramFolder, where a regular file is
// enough, then in each absolute PATH entry, where the file must also be executable. Every failure
// sets the last error and returns "".
std::string FindProgram(const std::wstring& name) {
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    if (HasFolderPart(name)) {
        std::string first;
        for (const auto& form : NameForms(name)) {
            std::string native = ToNativePath(form);
            // The name as given, kept so the error can report whether its folder exists.
            if (first.empty()) {
                first = native;
            }
            struct stat info {};
            if (stat(native.c_str(), &info) == 0) {
                if (S_ISDIR(info.st_mode)) {
                    SetLastError(ERROR_ACCESS_DENIED);
                    return {};
                }
                return Absolute(native);
            }
        }
        struct stat folder {};
        // A missing folder gives ERROR_PATH_NOT_FOUND, and an existing one ERROR_FILE_NOT_FOUND.
        bool folderExists = stat(FolderOf(first).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
        SetLastError(folderExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return {};
    }
    const std::vector<std::wstring> forms = NameForms(name);
    const std::string programFolder = ToNativePath(ProgramFolder());
    for (const auto& form : forms) {
        // The folder and the name are joined as they are, with no slash added between them.
        std::string candidate = programFolder + ToNativePath(form);
        if (IsRegularFile(candidate)) {
            return candidate;
        }
    }
    // With PATH unset, no folder is searched.
    const char* searchPath = std::getenv("PATH");
    std::istringstream folders(searchPath != nullptr ? searchPath : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder[0] != '/') {
            continue;  // relative PATH entries would depend on the working directory
        }
        for (const auto& form : forms) {
            std::string candidate = folder + "/" + ToNativePath(form);
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
}

// The buffer is one larger than the size passed, so the name stays terminated even if gethostname
// truncates it; "" on failure.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) {
        return {};
    }
    return name;
}

// Lists the addresses of interfaces that are up and carry IPv4. Loopback addresses go last, so the
// first entry is another address whenever one exists.
std::vector<std::string> LocalIPv4Addresses() {
    std::vector<std::string> addresses;
    std::vector<std::string> loopback;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return addresses;
    }
    for (ifaddrs* item = list; item != nullptr; item = item->ifa_next) {
        if (item->ifa_addr == nullptr || item->ifa_addr->sa_family != AF_INET ||
            (item->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) == nullptr) {
            continue;
        }
        ((item->ifa_flags & IFF_LOOPBACK) != 0 ? loopback : addresses).push_back(text);
    }
    // Reached on every path after getifaddrs succeeded; the early return happens only when no list
    // was made.
    freeifaddrs(list);
    addresses.insert(addresses.end(), loopback.begin(), loopback.end());
    return addresses;
}

}  // namespace winapi

// -------------------------------------------------------------------------------------------------
// Processes

namespace winapi::internal {

// Arguments become argv, and an empty list uses the program path as argv[0]. StartProcessWatch
// must succeed before any child is made. On success *process is set, and the thread handle goes to
// *thread or is closed when thread is null.
bool SpawnProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& folder, HANDLE* process, HANDLE* thread, pid_t* pid) {
    SpawnSetup setup;
    if (!StartProcessWatch() || !setup.Prepare(folder)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // A private copy, since posix_spawn takes non-const char pointers.
    std::vector<std::string> owned = arguments;
    if (owned.empty()) {
        owned.push_back(program);
    }
    std::vector<char*> argv;
    for (auto& argument : owned) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    int failed =
        posix_spawn(&child, program.c_str(), setup.Actions(), setup.Attributes(), argv.data(), environ);
    if (failed != 0) {
        SetLastError(SpawnError(failed));
        return false;
    }
    // The child stays unreaped until its object reaps it, so its pid cannot name another process.
    int pidfd = pidfd_open(child, 0);
    // Without a pidfd the child is killed and reaped, retrying on EINTR, so no untracked child is
    // left. The error is saved first because kill and waitpid overwrite errno.
    if (pidfd < 0) {
        const int error = errno;
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        SetLastError(error == EMFILE || error == ENFILE ? ERROR_NOT_ENOUGH_MEMORY
                                                        : winapi::posix::ErrorFromErrno(error));
        return false;
    }
    HANDLE threadHandle = nullptr;
    if (!InsertStartedProcess(pidfd, child, process, &threadHandle)) {
        return false;
    }
    if (thread != nullptr) {
        *thread = threadHandle;
    } else {
        CloseHandle(threadHandle);
    }
    *pid = child;
    return true;
}

}  // namespace winapi::internal

// Ignores the security attributes, inherit flag and creation flags, and refuses a caller
// environment. startupInfo must be non-null but is not read. The program is applicationName when
// nonempty, else the first token of the line; that token still becomes the child's argv[0].
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation) {
    if (startupInfo == nullptr || processInformation == nullptr || environment != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null command line counts as empty, and then argv is the program name alone.
    std::vector<std::wstring> arguments =
        winapi::SplitCommandLine(commandLine != nullptr ? commandLine : L"");
    std::wstring programName;
    if (applicationName != nullptr && applicationName[0] != L'\0') {
        programName = applicationName;
    } else if (!arguments.empty()) {
        programName = arguments.front();
    }
    if (programName.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (arguments.empty()) {
        arguments.push_back(programName);
    }
    const std::string program = winapi::FindProgram(programName);
    if (program.empty()) {
        return FALSE;
    }
    std::string folder;
    if (currentDirectory != nullptr && currentDirectory[0] != L'\0') {
        // The folder is checked here so a bad one fails with ERROR_DIRECTORY before anything is
        // spawned.
        folder = winapi::ToNativePath(currentDirectory);
        struct stat info {};
        if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    HANDLE process = nullptr;
    HANDLE thread = nullptr;
    pid_t pid = 0;
    if (!winapi::internal::SpawnProcess(program, NativeArguments(arguments), folder, &process, &thread,
                                        &pid)) {
        return FALSE;
    }
    processInformation->hProcess = process;
    processInformation->hThread = thread;
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    // The pid doubles as the thread id; no separate id exists for the first thread.
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

// The flags are ignored. *size counts characters: the call needs room for the path and its
// terminator, and on success stores the length without the terminator.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exeName, LPDWORD size) {
    if (exeName == nullptr || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const pid_t pid = winapi::internal::ProcessHandlePid(process);
    // Fails without setting an error here when the handle yields no pid.
    if (pid == 0) {
        return FALSE;
    }
    // A link that cannot be read, for example for lack of permission, gives ERROR_ACCESS_DENIED.
    const std::string program = ReadLink("/proc/" + std::to_string(pid) + "/exe");
    if (program.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // A process that ended may have left its pid to another one by the time the link was read.
    if (!winapi::internal::ProcessHandleRunning(process)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring path = winapi::FromNativePath(program);
    if (path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(path.begin(), path.end(), exeName);
    exeName[path.size()] = L'\0';
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

// Built once under static initialisation and never freed, so the pointer stays valid until the
// process ends. The program name takes the program-name rule, or the argument rule when it holds a
// quote, and the line is empty when /proc/self/cmdline cannot be read.
LPWSTR GetCommandLineW() {
    static std::wstring* line = [] {
        auto* text = new std::wstring;
        std::string content;
        if (!ReadWholeFile("/proc/self/cmdline", &content)) {
            return text;
        }
        std::vector<std::wstring> arguments;
        std::istringstream parts(content);
        // Arguments are separated by NUL bytes, and getline drops the empty piece after the last
        // one.
        for (std::string part; std::getline(parts, part, '\0');) {
            arguments.push_back(winapi::Utf8ToWide(part));
        }
        if (arguments.empty()) {
            return text;
        }
        std::wstring program = winapi::QuoteProgramName(arguments.front());
        *text = program.empty() ? winapi::QuoteCommandLineArgument(arguments.front()) : program;
        for (size_t i = 1; i < arguments.size(); ++i) {
            *text += L' ';
            *text += winapi::QuoteCommandLineArgument(arguments[i]);
        }
        return text;
    }();
    return line->data();
}

// -------------------------------------------------------------------------------------------------
// Snapshots

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
    // Only process snapshots are made: other flag bits are ignored when TH32CS_SNAPPROCESS is set,
    // and the process-id argument is never read.
    if ((flags & TH32CS_SNAPPROCESS) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        SetLastError(winapi::posix::ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    std::vector<pid_t> pids;
    // Only all-digit names are pids, so entries such as "self" are skipped.
    while (dirent* item = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(item->d_name, &end, 10);
        if (end != item->d_name && *end == '\0' && pid > 0) {
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    // Sorted so the entries come in ascending pid order.
    std::sort(pids.begin(), pids.end());
    auto snapshot = std::make_shared<ProcessSnapshot>();
    const uid_t user = geteuid();
    for (pid_t pid : pids) {
        struct stat info {};
        // Keeps only processes of the effective user, and drops any that ended before stat or
        // ReadProcessEntry reached them.
        if (stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0 || info.st_uid != user) {
            continue;
        }
        PROCESSENTRY32W entry;
        if (ReadProcessEntry(pid, &entry)) {
            snapshot->entries.push_back(entry);
        }
    }
    // The handle keeps the snapshot alive through the payload table until it is closed.
    return winapi::internal::InsertPayload(std::move(snapshot));
}

// Rewinds to the first entry, so a snapshot can be walked again.
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return NextEntry(snapshot, entry, true);
}

// Continues from the cursor shared by every caller of this handle.
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
    return NextEntry(snapshot, entry, false);
}
