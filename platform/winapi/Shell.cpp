/*
 * Implements the shell's "open" calls, CommandLineToArgvW and LocalFree over POSIX process and
 * file calls. ShellExecuteW and ShellExecuteExW both run Execute, which checks the verb, the
 * directory and the file, then either hands an address or a document to the opener (Open) or
 * starts a program directly (Spawn). Each step reports through an Outcome: a shell error with its
 * matching last error, or the started process's handle. ShellExecuteW closes that handle itself,
 * while ShellExecuteExW gives it to the caller with SEE_MASK_NOCLOSEPROCESS. CommandLineToArgvW
 * returns one malloc block, so LocalFree is a plain free.
 */
#include "platform/winapi/Shell.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/PrivatePage.h"
#include "platform/winapi/ProcessObjects.h"

namespace {

// What ShellExecuteW returns on success (any value above 32 means success).
constexpr INT_PTR kStarted = 42;
// The environment variable that names the opener, and the program used when it is unset or empty.
constexpr char kOpenerVariable[] = "VESK_OPENER";
constexpr char kDefaultOpener[] = "xdg-open";

// On success `process` is an open handle that the receiver must close or pass on; a failure has no
// handle and shellError is nonzero.
struct Outcome {
    int shellError = 0;  // 0 on success, else an SE_ERR_ value
    DWORD error = ERROR_SUCCESS;
    HANDLE process = nullptr;
    bool noPrivateFolder = false;  // an address with a secret found no folder for its page
};

Outcome Failure(int shellError, DWORD error) {
    return Outcome{shellError, error, nullptr};
}

// A null or empty verb counts as "open"; otherwise the verb must be "open" in any case and nothing
// longer. "op" stops the loop at i == 2, and "opens" fails because verb[4] is not the terminator.
bool IsOpenVerb(LPCWSTR verb) {
    if (verb == nullptr || verb[0] == L'\0') {
        return true;
    }
    static const wchar_t kOpen[] = L"open";
    size_t i = 0;
    for (; verb[i] != L'\0' && i < 4; ++i) {
        if (static_cast<wchar_t>(std::towlower(static_cast<wint_t>(verb[i]))) != kOpen[i]) {
            return false;
        }
    }
    return i == 4 && verb[i] == L'\0';
}

// The scheme of an address ("https" of "https://..."), lower case; "" for anything else. A scheme
// has at least two characters, so a drive ("C:\...") is not one.
std::wstring SchemeOf(const std::wstring& file) {
    // The first character must be a letter, and every character before the colon must be an ASCII
    // letter, digit, '+', '-' or '.'. So "my file:x" gives "" because of the space, and "Mailto:x"
    // gives "mailto".
    size_t colon = file.find(L':');
    if (colon == std::wstring::npos || colon < 2 || !std::iswalpha(static_cast<wint_t>(file[0]))) {
        return {};
    }
    std::wstring scheme;
    for (size_t i = 0; i < colon; ++i) {
        wchar_t c = file[i];
        bool allowed =
            (c < 0x80 && std::iswalnum(static_cast<wint_t>(c))) || c == L'+' || c == L'-' || c == L'.';
        if (!allowed) {
            return {};
        }
        scheme += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return scheme;
}

// A client path is absolute when it starts with a separator or has a drive colon as its second
// character ("C:...").
bool IsAbsoluteClientPath(const std::wstring& path) {
    return (!path.empty() && winapi::IsPathSeparator(path[0])) || (path.size() >= 2 && path[1] == L':');
}

bool HasSeparator(const std::wstring& path) {
    return std::any_of(path.begin(), path.end(), winapi::IsPathSeparator);
}

// At least five characters, so a bare ".exe" is not a program name but "a.EXE" is.
bool EndsWithExe(const std::string& path) {
    if (path.size() < 5) {
        return false;
    }
    std::string suffix = path.substr(path.size() - 4);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    return suffix == ".exe";
}

bool Exists(const std::string& path, struct stat* info) {
    return stat(path.c_str(), info) == 0;
}

// getcwd fails on a working directory longer than the buffer; the caller then gets "". The resize
// trims the buffer to the text's length.
std::string CurrentFolder() {
    std::string folder(4096, '\0');
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        return {};
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// The native path `file` names, as the shell finds it: relative paths from `base`; a name ending
// ".exe" that does not exist means the file without the suffix; a bare name not found there is
// looked for as a program (program folder, then PATH). "" with *error when there is none.
std::string ResolveFile(const std::wstring& file, const std::string& base, Outcome* error) {
    // Candidates are tried in order, and the first that stat finds wins, whether it is a file or a
    // folder. For "tool.exe" with base "/home/u", "/home/u/tool.exe" is tried before
    // "/home/u/tool".
    std::vector<std::string> candidates;
    std::string native = winapi::ToNativePath(file);
    if (!IsAbsoluteClientPath(file)) {
        native = (base.empty() ? CurrentFolder() : base) + "/" + native;
    }
    candidates.push_back(native);
    if (EndsWithExe(native)) {
        candidates.push_back(native.substr(0, native.size() - 4));
    }
    for (const auto& candidate : candidates) {
        struct stat info {};
        if (Exists(candidate, &info)) {
            return candidate;
        }
    }
    // Only a bare name is looked up as a program; "bin/tool" or "C:\tool" never is.
    if (!HasSeparator(file) && !IsAbsoluteClientPath(file)) {
        std::string program = winapi::FindProgram(file);
        if (!program.empty()) {
            return program;
        }
    }
    struct stat info {};
    // The error depends on whether the parent folder exists. For "/tmp/none/a.txt", a missing
    // "/tmp/none" gives SE_ERR_PNF, and an existing one gives SE_ERR_FNF. A file directly under
    // the root leaves an empty folder part, which is checked as "/".
    std::string folder = native.substr(0, native.rfind('/'));
    bool folderExists = Exists(folder.empty() ? "/" : folder, &info) && S_ISDIR(info.st_mode);
    *error =
        folderExists ? Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND) : Failure(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
    return {};
}

// Starts the process without waiting and maps the spawn's last error to an SE_ERR_ value; any
// error not listed becomes SE_ERR_OOM.
Outcome Spawn(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& folder) {
    Outcome outcome;
    pid_t pid = 0;
    if (winapi::internal::SpawnProcess(program, arguments, folder, &outcome.process, nullptr, &pid)) {
        return outcome;
    }
    DWORD error = GetLastError();
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return Failure(SE_ERR_FNF, error);
        case ERROR_PATH_NOT_FOUND:
            return Failure(SE_ERR_PNF, error);
        case ERROR_ACCESS_DENIED:
        case ERROR_BAD_EXE_FORMAT:
            return Failure(SE_ERR_ACCESSDENIED, error);
        default:
            return Failure(SE_ERR_OOM, error);
    }
}

// The opener's native path: VESK_OPENER (a path, or a name looked for in PATH), else xdg-open
// from PATH; "" when there is none.
std::string FindOpener() {
    // A name holding '/' is used as given, relative to the working directory, and is not checked
    // here. A bare name is searched only in absolute PATH entries, for a regular file with execute
    // permission.
    const char* named = std::getenv(kOpenerVariable);
    std::string opener = named != nullptr && named[0] != '\0' ? named : kDefaultOpener;
    if (opener.find('/') != std::string::npos) {
        return opener[0] == '/' ? opener : CurrentFolder() + "/" + opener;
    }
    const char* searchPath = std::getenv("PATH");
    std::istringstream folders(searchPath != nullptr ? searchPath : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty() || folder[0] != '/') {
            continue;
        }
        std::string candidate = folder + "/" + opener;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// The opener gets exactly one argument, never through a shell. An address starts with its scheme
// and a document's path with "/", so the argument can never be read as an option.
Outcome Open(const std::string& argument, const std::string& folder) {
    std::string opener = FindOpener();
    if (opener.empty()) {
        return Failure(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    // argv[0] is the opener's own path. If the opener itself cannot be found or executed, that is
    // reported as SE_ERR_NOASSOC rather than as a fault of the target; other spawn failures pass
    // through.
    Outcome outcome = Spawn(opener, {opener, argument}, folder);
    if (outcome.shellError == SE_ERR_FNF || outcome.shellError == SE_ERR_PNF ||
        outcome.shellError == SE_ERR_ACCESSDENIED) {
        return Failure(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    return outcome;
}

// The checks run in this order: verb, empty file, then directory. So a directory that is not a
// folder fails even for an address. The scheme is tested before any file lookup, so an address is
// never resolved as a path.
Outcome Execute(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory) {
    if (!IsOpenVerb(verb)) {
        return Failure(SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION);
    }
    if (file == nullptr || file[0] == L'\0') {
        return Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }
    std::string folder;
    if (directory != nullptr && directory[0] != L'\0') {
        folder = winapi::ToNativePath(directory);
        struct stat info {};
        if (!Exists(folder, &info) || !S_ISDIR(info.st_mode)) {
            return Failure(SE_ERR_PNF, ERROR_PATH_NOT_FOUND);
        }
    }
    const std::wstring target = file;
    const std::wstring scheme = SchemeOf(target);
    if (!scheme.empty()) {
        if (scheme != L"http" && scheme != L"https") {
            return Failure(SE_ERR_ACCESSDENIED, ERROR_ACCESS_DENIED);
        }
        if (!winapi::AddressNeedsPrivatePage(target)) {
            return Open(winapi::WideToUtf8(target), folder);
        }
        // When the page cannot be written, noPrivateFolder is set only if no folder for it exists.
        // Only that case makes the error box appear.
        const std::string page = winapi::WritePrivatePage(target);
        if (page.empty()) {
            Outcome failure = Failure(SE_ERR_OOM, ERROR_NOT_ENOUGH_MEMORY);
            failure.noPrivateFolder = winapi::PrivatePageFolder().empty();
            return failure;
        }
        return Open(page, folder);
    }
    Outcome missing;
    std::string path = ResolveFile(target, folder, &missing);
    if (path.empty()) {
        return missing;
    }
    // This second stat supplies the mode, and it also covers a path from FindProgram, which
    // ResolveFile returns without a stat of its own.
    struct stat info {};
    if (!Exists(path, &info)) {
        return Failure(SE_ERR_FNF, ERROR_FILE_NOT_FOUND);
    }
    // A folder, or a regular file that is neither executable nor named ".exe", is a document and
    // goes to the opener.
    const bool program = S_ISREG(info.st_mode) && (access(path.c_str(), X_OK) == 0 || EndsWithExe(path));
    if (!program) {
        return Open(path, folder);
    }
    // The parameters are arguments only: a stand-in program name in front lets the Windows rules
    // for arguments apply to all of them.
    std::vector<std::wstring> split =
        winapi::SplitCommandLine(L"p " + std::wstring(parameters != nullptr ? parameters : L""));
    // Element 0 of `split` is the leading "p" and is dropped; the resolved path takes its place.
    // For parameters `a "b c"`, split is {"p", "a", "b c"} and arguments is {path, "a", "b c"}.
    std::vector<std::string> arguments{path};
    for (size_t i = 1; i < split.size(); ++i) {
        arguments.push_back(winapi::WideToUtf8(split[i]));
    }
    return Spawn(path, arguments, folder);
}

// As the shell on Windows says itself why something did not open: the player clicked a link and would
// otherwise see nothing happen.
void TellWhyNothingOpened(HWND window, const Outcome& outcome) {
    // Only the missing private folder gets a box; every other failure is reported through the
    // return value alone.
    if (outcome.noPrivateFolder) {
        MessageBoxW(window,
                    L"The address was not opened: it carries private data, and no folder that only you can "
                    L"change was found to pass it to the web browser.",
                    L"Error", MB_OK | MB_ICONERROR);
    }
}

// With -1 as the length, the count includes the terminating zero, and the resize drops it again. A
// failed conversion (length <= 0) gives "".
std::wstring AnsiToWide(LPCSTR text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

}  // namespace

HINSTANCE ShellExecuteW(HWND window, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
    Outcome outcome = Execute(verb, file, parameters, directory);
    if (outcome.shellError != 0) {
        // The last error is set after the box, so whatever the box's own calls leave in it is not
        // what the caller sees.
        TellWhyNothingOpened(window, outcome);
        SetLastError(outcome.error);
        return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(outcome.shellError));
    }
    // The caller of ShellExecuteW cannot receive the handle, so it is closed here; the process
    // keeps running.
    CloseHandle(outcome.process);
    return reinterpret_cast<HINSTANCE>(kStarted);
}

HINSTANCE ShellExecuteA(HWND window, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        INT showCommand) {
    // A null verb and a null directory stay null (meaning "open" and no folder). A null file
    // becomes "", which Execute reports as SE_ERR_FNF.
    std::wstring wideVerb = verb != nullptr ? AnsiToWide(verb) : L"";
    std::wstring wideFile = file != nullptr ? AnsiToWide(file) : L"";
    std::wstring wideParameters = parameters != nullptr ? AnsiToWide(parameters) : L"";
    std::wstring wideDirectory = directory != nullptr ? AnsiToWide(directory) : L"";
    return ShellExecuteW(window, verb != nullptr ? wideVerb.c_str() : nullptr, wideFile.c_str(),
                         wideParameters.c_str(), directory != nullptr ? wideDirectory.c_str() : nullptr,
                         showCommand);
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
    if (info == nullptr || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // hProcess is cleared first, so every failure leaves it null.
    info->hProcess = nullptr;
    Outcome outcome = Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory);
    if (outcome.shellError != 0) {
        // SEE_MASK_FLAG_NO_UI suppresses the box only; the error codes are the same.
        if ((info->fMask & SEE_MASK_FLAG_NO_UI) == 0) {
            TellWhyNothingOpened(info->hwnd, outcome);
        }
        info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(outcome.shellError));
        SetLastError(outcome.error);
        return FALSE;
    }
    info->hInstApp = reinterpret_cast<HINSTANCE>(kStarted);
    if ((info->fMask & SEE_MASK_NOCLOSEPROCESS) != 0) {
        info->hProcess = outcome.process;
    } else {
        CloseHandle(outcome.process);
    }
    return TRUE;
}

LPWSTR* CommandLineToArgvW(LPCWSTR commandLine, int* numArgs) {
    if (numArgs == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::vector<std::wstring> arguments =
        winapi::SplitCommandLine(commandLine != nullptr ? commandLine : L"");
    if (arguments.empty()) {
        arguments.push_back(winapi::ProgramPath());
    }
    // The block holds size + 1 pointers, ending in a null one, followed by each text with its
    // zero. For "a bc", that is 3 pointers, then 2 + 3 = 5 WCHARs. The texts start right after the
    // pointers, which keeps them aligned for WCHAR.
    const size_t pointers = (arguments.size() + 1) * sizeof(LPWSTR);
    size_t characters = 0;
    for (const auto& argument : arguments) {
        characters += argument.size() + 1;
    }
    auto* block = static_cast<char*>(std::malloc(pointers + characters * sizeof(WCHAR)));
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    auto** argv = reinterpret_cast<LPWSTR*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + pointers);
    for (size_t i = 0; i < arguments.size(); ++i) {
        argv[i] = text;
        text = std::copy(arguments[i].begin(), arguments[i].end(), text);
        *text++ = L'\0';
    }
    argv[arguments.size()] = nullptr;
    *numArgs = static_cast<int>(arguments.size());
    return argv;
}

// free accepts null, so LocalFree(nullptr) does nothing and returns null.
HLOCAL LocalFree(HLOCAL memory) {
    std::free(memory);
    return nullptr;
}
