/*
 * GetOpenFileNameW checks the caller's structure and builds a FileDialogRequest from it: owner,
 * caption, parsed filters and start folder. It hands the request to the presenter stored by
 * SetFileDialogPresenter, then copies the chosen path and its name back. The presenter sits in an
 * atomic, so it can be set on one thread and loaded on another. The error code sits in a
 * thread-local that CommDlgExtendedError reads.
 */
#include "platform/winapi/FileDialog.h"

#include <sys/stat.h>

#include <atomic>
#include <cwchar>
#include <cwctype>

#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"

namespace {

std::atomic<winapi::FileDialogPresenter> g_presenter{nullptr};
// Kept per thread, so one thread's dialog never overwrites the code another thread reads.
thread_local DWORD t_lastError = 0;

// Both tests go through stat and so follow links: a link to a folder counts as a folder, and an
// empty path is neither.
bool IsFolder(const std::wstring& path) {
    struct stat status {};
    return !path.empty() && ::stat(winapi::ToNativePath(path).c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode);
}

bool IsFile(const std::wstring& path) {
    struct stat status {};
    return !path.empty() && ::stat(winapi::ToNativePath(path).c_str(), &status) == 0 &&
           !S_ISDIR(status.st_mode);
}

// Example: "*.png" against "x.PNG". The star records resume at 'x'; '.' then fails on 'x', so the
// name restarts one character further on, and ".PNG" matches case-folded.
bool Matches(const wchar_t* name, const wchar_t* pattern) {
    // Iterative "*" matching: the last star is retried one character further on a mismatch.
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name) {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern && std::towlower(*pattern) == std::towlower(*name))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest, so "a*" matches "a".
    while (*pattern == L'*') {
        ++pattern;
    }
    return *pattern == L'\0';
}

BOOL Fail(DWORD error) {
    t_lastError = error;
    return FALSE;
}

}  // namespace

namespace winapi {

void SetFileDialogPresenter(FileDialogPresenter presenter) {
    g_presenter.store(presenter);
}

bool FileNameMatches(const std::wstring& name, const std::vector<std::wstring>& patterns) {
    if (patterns.empty()) {
        return true;
    }
    for (const std::wstring& pattern : patterns) {
        if (Matches(name.c_str(), pattern.c_str())) {
            return true;
        }
    }
    return false;
}

std::vector<FileDialogFilter> ParseFileDialogFilter(const wchar_t* filter) {
    std::vector<FileDialogFilter> filters;
    if (!filter) {
        return filters;
    }
    // Example: "Images\0*.jpg; *.png\0\0" gives one filter "Images" with "*.jpg" and "*.png". A
    // label followed directly by the closing NUL ends the list.
    while (*filter) {
        FileDialogFilter entry;
        entry.label = filter;
        filter += entry.label.size() + 1;
        if (!*filter) {
            break;
        }
        const std::wstring patterns = filter;
        filter += patterns.size() + 1;
        size_t begin = 0;
        // The <= lets the piece after the last ';' be read. "*.jpg;" yields "*.jpg" plus an empty
        // piece, which is dropped.
        while (begin <= patterns.size()) {
            size_t end = patterns.find(L';', begin);
            if (end == std::wstring::npos) {
                end = patterns.size();
            }
            std::wstring pattern = patterns.substr(begin, end - begin);
            while (!pattern.empty() && std::iswspace(pattern.back())) {
                pattern.pop_back();
            }
            // Only spaces and tabs are stripped at the front, while any wide space is stripped at
            // the back.
            pattern.erase(0, std::min(pattern.find_first_not_of(L" \t"), pattern.size()));
            if (!pattern.empty()) {
                entry.patterns.push_back(pattern);
            }
            begin = end + 1;
        }
        if (!entry.patterns.empty()) {
            filters.push_back(std::move(entry));
        }
    }
    return filters;
}

}  // namespace winapi

DWORD CommDlgExtendedError() {
    return t_lastError;
}

BOOL GetOpenFileNameW(LPOPENFILENAMEW info) {
    // Reset first, so that a cancel or a success leaves CommDlgExtendedError at 0.
    t_lastError = 0;
    if (!info || info->lStructSize != sizeof(OPENFILENAMEW)) {
        return Fail(CDERR_STRUCTSIZE);
    }
    if (!info->lpstrFile || info->nMaxFile == 0) {
        return Fail(CDERR_INITIALIZATION);
    }
    const winapi::FileDialogPresenter presenter = g_presenter.load();
    if (!presenter) {
        // A missing presenter counts as a cancel: FALSE, with the error still 0.
        return FALSE;
    }
    try {
        winapi::FileDialogRequest request;
        request.owner = info->hwndOwner;
        // The toolkit drives windows of one thread only: an owner of another thread is not disabled.
        if (request.owner && (!IsWindow(request.owner) ||
                              GetWindowThreadProcessId(request.owner, nullptr) != GetCurrentThreadId())) {
            request.owner = nullptr;
        }
        request.caption = info->lpstrTitle ? info->lpstrTitle : L"";
        request.filters = winapi::ParseFileDialogFilter(info->lpstrFilter);
        request.filter = 0;
        // nFilterIndex is 1-based; 0 or an index past the list selects the first filter.
        if (info->nFilterIndex > 0 && info->nFilterIndex <= request.filters.size()) {
            request.filter = info->nFilterIndex - 1;
        }
        const std::wstring initial = info->lpstrInitialDir ? info->lpstrInitialDir : L"";
        if (IsFolder(initial)) {
            // The round trip puts the folder into the same FromNativePath form as the path
            // returned in lpstrFile.
            request.start = winapi::FromNativePath(winapi::ToNativePath(initial));
        } else {
            request.start = winapi::FromNativePath(winapi::HomeFolder().empty() ? "/" : winapi::HomeFolder());
        }
        std::wstring chosen;
        // The answer is accepted only when it is kChosen and names an existing file that is not a
        // folder.
        if (presenter(request, &chosen) != winapi::FileDialogAnswer::kChosen || !IsFile(chosen)) {
            return FALSE;
        }
        const std::wstring path = winapi::FromNativePath(winapi::ToNativePath(chosen));
        // The 0xFFFF cap keeps any index into the path within the WORD fields nFileOffset and
        // nFileExtension.
        if (path.size() + 1 > info->nMaxFile || path.size() > 0xFFFF) {
            info->lpstrFile[0] = L'\0';
            return Fail(FNERR_BUFFERTOOSMALL);
        }
        std::wmemcpy(info->lpstrFile, path.c_str(), path.size() + 1);
        const size_t slash = path.rfind(L'/');
        const size_t nameStart = slash == std::wstring::npos ? 0 : slash + 1;
        const size_t dot = path.rfind(L'.');
        info->nFileOffset = static_cast<WORD>(nameStart);
        // Example: in "/home/u/a.png", nameStart is 8 and the dot is at 9, so nFileExtension is
        // 10. In "/home/u.d/a" the dot at 7 lies before nameStart 10, so nFileExtension is 0.
        info->nFileExtension = dot == std::wstring::npos || dot < nameStart ? 0 : static_cast<WORD>(dot + 1);
        if (info->lpstrFileTitle && info->nMaxFileTitle > 0) {
            const std::wstring name = path.substr(nameStart);
            // Copies at most nMaxFileTitle - 1 characters, and the next line always ends the
            // string, so a long name is cut short.
            std::wcsncpy(info->lpstrFileTitle, name.c_str(), info->nMaxFileTitle - 1);
            info->lpstrFileTitle[info->nMaxFileTitle - 1] = L'\0';
        }
        return TRUE;
    } catch (...) {
        // Any exception while building the request or copying the result is reported as
        // CDERR_INITIALIZATION.
        return Fail(CDERR_INITIALIZATION);
    }
}
