/*
 * Clears a cache folder on a worker thread and reports progress to a window through posted
 * messages. A click on the clear button makes a CClearCacheThread. It ends three named processes
 * and counts the readable regular files below the folder. It then posts that count, walks the tree
 * again removing every non-folder entry with one step posted per entry, and posts the finish
 * message. The window's custom-message handler turns these messages into the progress bar's
 * maximum, its steps and its full value. A process-wide counter, guarded by a mutex and a
 * condition variable, tracks live workers so WaitForWorkers can block until the last worker's
 * destructor has run.
 */
#include "clearcache/ClearCacheWindow.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "updater/ShellFolder.h"

namespace {

// Guards g_Workers; shared by every worker's constructor and destructor and by WaitForWorkers.
std::mutex g_WorkersLock;
std::condition_variable g_WorkersDone;
// Workers constructed but not yet destroyed; raised in the constructor, so a worker is counted
// before its thread starts.
int g_Workers = 0;

enum class Kind { kFile, kFolder, kOther };

struct Entry {
    std::string name;
    Kind kind;
};

// Symlinks, pipes, devices and sockets all become kOther, so the walks never descend into them and
// never count them as files.
Kind KindOf(mode_t mode) {
    return S_ISDIR(mode) ? Kind::kFolder : (S_ISREG(mode) ? Kind::kFile : Kind::kOther);
}

// The entries of the open folder, each as itself (a link is neither file nor folder); false when it cannot
// be listed.
bool ListAt(int folder, std::vector<Entry>& entries) {
    // Lists through a duplicate because fdopendir takes over its descriptor and closedir closes
    // it; the caller's folder stays open for the openat, fstatat and unlinkat calls that use it
    // afterwards.
    const int listing = ::dup(folder);
    DIR* items = listing < 0 ? nullptr : ::fdopendir(listing);
    if (items == nullptr) {
        if (listing >= 0) {
            ::close(listing);
        }
        return false;
    }
    while (const dirent* item = ::readdir(items)) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // A known d_type is used directly: DT_LNK, DT_FIFO and the like all map to kOther.
        if (item->d_type != DT_UNKNOWN) {
            entries.push_back({name, item->d_type == DT_DIR   ? Kind::kFolder
                                     : item->d_type == DT_REG ? Kind::kFile
                                                              : Kind::kOther});
            continue;
        }
        // Not every file system tells the type in its listing.
        struct stat info {};
        // An entry that vanished or cannot be examined since the listing is left out of the result
        // altogether.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entries.push_back({name, KindOf(info.st_mode)});
        }
    }
    ::closedir(items);
    return true;
}

int OpenFolder(const std::wstring& path) {
    // O_NOFOLLOW with O_DIRECTORY makes the open fail when the last component is a symlink, so
    // neither walk starts inside a linked-to tree; -1 on any failure.
    return ::open(winapi::ToNativePath(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// An unlistable folder counts 0, and a subfolder that cannot be opened, or was replaced by a link,
// adds 0 instead of failing the whole count.
int CountAt(int folder) {
    std::vector<Entry> entries;
    if (!ListAt(folder, entries)) {
        return 0;
    }
    int count = 0;
    for (const Entry& entry : entries) {
        if (entry.kind == Kind::kFolder) {
            const int child =
                ::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                count += CountAt(child);
                ::close(child);
            }
            continue;
        }
        // Only files count: a link, a pipe or a device is not counted (it is still removed). A file counts
        // when this user may open it for reading; asking so opens nothing, neither the file nor whatever
        // may have been swapped in for it since the listing, and costs one call instead of three.
        if (entry.kind == Kind::kFile &&
            ::faccessat(folder, entry.name.c_str(), R_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0) {
            ++count;
        }
    }
    return count;
}

// Depth-first. A folder's contents are removed, but the folder itself is kept because the continue
// skips unlinkat. A folder that cannot be opened falls through to unlinkat with flag 0, which does
// not remove directories, and a step is still posted for it.
void DeleteAt(int folder, HWND notify) {
    std::vector<Entry> entries;
    if (!ListAt(folder, entries)) {
        return;
    }
    for (const Entry& entry : entries) {
        if (entry.kind == Kind::kFolder) {
            const int child =
                ::openat(folder, entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0) {
                DeleteAt(child, notify);
                ::close(child);
                continue;
            }
        }
        // Whatever stands there now goes as itself: a link swapped in for a folder is removed, not followed.
        ::unlinkat(folder, entry.name.c_str(), 0);
        // Posted whether or not unlinkat succeeded; each one adds 1 to the bar in the window.
        PostMessageW(notify, WM_CLEAR_CACHE_PROGRESS, 0, 0);
    }
}

}  // namespace

CClearCacheThread::CClearCacheThread(HWND notify, std::wstring cacheFolder)
    : m_Notify(notify), m_CacheFolder(std::move(cacheFolder)) {
    m_TimeOut = INFINITE;
    std::lock_guard<std::mutex> guard(g_WorkersLock);
    // Counted here rather than in Run, so WaitForWorkers also waits for a worker whose thread has
    // not started yet.
    ++g_Workers;
}

CClearCacheThread::~CClearCacheThread() {
    {
        std::lock_guard<std::mutex> guard(g_WorkersLock);
        --g_Workers;
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    g_WorkersDone.notify_all();
}

// 0 both when the folder cannot be opened and when it holds no readable files.
int CClearCacheThread::CountFolderFiles(const std::wstring& folder) {
    const int handle = OpenFolder(folder);
    if (handle < 0) {
        return 0;
    }
    const int count = CountAt(handle);
    ::close(handle);
    return count;
}

void CClearCacheThread::DeleteFolderFiles(const std::wstring& folder, HWND notify) {
    const int handle = OpenFolder(folder);
    if (handle >= 0) {
        DeleteAt(handle, notify);
        ::close(handle);
    }
}

void CClearCacheThread::Run() {
    CShellFolder::KillProcessFromName(L"VeskClient.exe");
    CShellFolder::KillProcessFromName(L"ZorvLogger.exe");
    CShellFolder::KillProcessFromName(L"ZorvBrowser.exe");
    ClearCache();
    // Posted even when nothing was deleted, so the window always reaches its finished state.
    PostMessageW(m_Notify, WM_CLEAR_CACHE_FINISH, 0, 0);
}

void CClearCacheThread::ClearCache() {
    const int count = CountFolderFiles(m_CacheFolder);
    // With a count of 0 nothing is removed: a folder holding only links, pipes or unreadable files
    // is left as it is.
    if (count > 0) {
        PostMessageW(m_Notify, WM_CLEAR_CACHE_COUNT, static_cast<WPARAM>(count), 0);
        DeleteFolderFiles(m_CacheFolder, m_Notify);
    }
}

LPCTSTR CClearCacheWindow::GetWindowClassName() const {
    return L"CClearCacheWindow";
}

DuiLib::CDuiString CClearCacheWindow::GetSkinFolder() {
    return L"";
}

DuiLib::CDuiString CClearCacheWindow::GetSkinFile() {
    return L"129.xml";
}

void CClearCacheWindow::InitWindow() {
    // Both controls are looked up by name in the loaded skin; the custom-message handlers below
    // dereference them.
    m_pProgress = static_cast<DuiLib::CProgressUI*>(m_pm.FindControl(L"cleanprogress"));
    m_pInfo = static_cast<DuiLib::CLabelUI*>(m_pm.FindControl(L"showinfolb"));
}

void CClearCacheWindow::WaitForWorkers() {
    std::unique_lock<std::mutex> lock(g_WorkersLock);
    // The predicate covers spurious wakeups and returns at once when no worker exists.
    g_WorkersDone.wait(lock, [] { return g_Workers == 0; });
}

void CClearCacheWindow::Notify(DuiLib::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr) {
        const DuiLib::CDuiString name = msg.pSender->GetName();
        if (name == L"clearbtn") {
            // Deletes itself once its work is done (or could not start).
            auto* worker = new CClearCacheThread(GetHWND(), winapi::ProgramFolder() + L"Cache");
            worker->Start(true);
            return;
        }
        if (name == L"canclebtn") {
            Close();
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

LRESULT CClearCacheWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    auto* resources = DuiLib::CResourceManager::GetInstance();
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            break;
        case WM_CLEAR_CACHE_COUNT:
            // For example, a count of 40 gives a bar from 0 to 40 that each progress message moves
            // by one.
            m_pProgress->SetMaxValue(static_cast<int>(wParam));
            m_pProgress->SetValue(0);
            break;
        case WM_CLEAR_CACHE_PROGRESS:
            m_pInfo->SetText(resources->GetText(L"id_start_clean_cache"));
            m_pProgress->SetValue(m_pProgress->GetValue() + 1);
            break;
        case WM_CLEAR_CACHE_FINISH:
            // Fills the bar whatever number of steps actually arrived.
            m_pProgress->SetValue(m_pProgress->GetMaxValue());
            m_pInfo->SetText(resources->GetText(L"id_clean_cache_finish"));
            break;
        default:
            break;
    }
    // Every message, handled here or not, is still passed on to the base.
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}
