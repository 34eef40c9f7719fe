#include "platform/winapi/FolderDialog.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cwchar>

#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"

namespace {

std::atomic<winapi::FolderDialogPresenter> g_presenter{nullptr};

bool IsFolder(const std::wstring& path) {
    struct stat status {};
    return !path.empty() && ::stat(winapi::ToNativePath(path).c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode);
}

// The last name of a native path ("/" for the root).
std::wstring FolderName(const std::wstring& path) {
    std::wstring trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == L'/') {
        trimmed.pop_back();
    }
    const size_t slash = trimmed.rfind(L'/');
    if (slash == std::wstring::npos || trimmed.size() == 1) {
        return trimmed;
    }
    return trimmed.substr(slash + 1);
}

}  // namespace

namespace winapi {

void SetFolderDialogPresenter(FolderDialogPresenter presenter) {
    g_presenter.store(presenter);
}

}  // namespace winapi

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    info->iImage = 0;
    const winapi::FolderDialogPresenter presenter = g_presenter.load();
    if (!presenter) {
        return nullptr;
    }
    try {
        winapi::FolderDialogRequest request;
        request.owner = info->hwndOwner;
        // The toolkit drives windows of one thread only: an owner of another thread is not disabled.
        if (request.owner && (!IsWindow(request.owner) ||
                              GetWindowThreadProcessId(request.owner, nullptr) != GetCurrentThreadId())) {
            request.owner = nullptr;
        }
        request.title = info->lpszTitle ? info->lpszTitle : L"";
        request.flags = info->ulFlags;
        request.start = winapi::FromNativePath(winapi::HomeFolder().empty() ? "/" : winapi::HomeFolder());
        std::wstring chosen;
        if (presenter(request, &chosen) != winapi::FolderDialogAnswer::kChosen || !IsFolder(chosen)) {
            return nullptr;
        }
        // Always the native form, without trailing separators but for the root.
        std::wstring folder = winapi::FromNativePath(winapi::ToNativePath(chosen));
        while (folder.size() > 1 && folder.back() == L'/') {
            folder.pop_back();
        }
        // The list is a terminated wide path in memory of malloc, as the special folders' lists are.
        auto* memory = static_cast<wchar_t*>(std::malloc((folder.size() + 1) * sizeof(wchar_t)));
        if (!memory) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        std::wmemcpy(memory, folder.c_str(), folder.size() + 1);
        if (info->pszDisplayName) {
            const std::wstring name = FolderName(folder);
            std::wcsncpy(info->pszDisplayName, name.c_str(), MAX_PATH - 1);
            info->pszDisplayName[MAX_PATH - 1] = L'\0';
        }
        return reinterpret_cast<PIDLIST_ABSOLUTE>(memory);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}
