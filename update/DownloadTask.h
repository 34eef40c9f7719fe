#pragma once
// DownloadTask: one download of the update package on a thread of its own, reporting to a window only by
// posted messages (update/UpdateMessages.h). The owner (the update facade, or a download window) keeps
// the task, starts a thread on ThreadProc with Start, and before freeing it clears `running` and waits
// for the thread (Stop).
//
// The package is code the updater installs and the reply carries no digest, so it is fetched only over
// https (certificates are always checked), or over plain http from this machine (a loopback host: the
// platform service in development). It goes to "ZorvUpdate.zip" in the work folder "tmp" of the
// program folder, opened once without following a link and written through its descriptor
// (CUpdateTempFolder; made when missing): a "tmp" that is a link, or a folder others may change, fails the
// download before anything is written. In it the package goes to a temporary file beside its name and is
// renamed to that name only once Content-Length bytes have arrived; before a byte of it is written, that
// length is held on the disk of its folder (diskspace::DiskReservation), and a reply that brings more than it
// announced stops at once. Every failure (a refused address, no reply, a status other than 200, no length, a
// failed or short read, a "tmp" that is not the program's own, a file or folder that cannot be made or
// replaced, a disk whose free space cannot be read) posts WM_UPDATE_DOWNLOAD_FAILED, with
// kUpdateDownloadDiskFull when the package does not fit on its disk; a download stopped by its owner posts
// nothing more.

#include <atomic>
#include <optional>
#include <string>

#include "platform/winapi/WinTypes.h"
#include "update/UpdateExport.h"

struct ZORV_UPDATE_API DownloadTask {
    static constexpr int kTextChars = 1024;
    static constexpr DWORD kReadBytes = 1024;
    // The package's name in the work folder "tmp".
    static constexpr wchar_t kPackageName[] = L"ZorvUpdate.zip";

    // Copies the address and the program folder (an absolute path; each cut to kTextChars - 1 characters).
    DownloadTask(HWND notify, const std::wstring& url, const std::wstring& programFolder);
    ~DownloadTask();
    DownloadTask(const DownloadTask&) = delete;
    DownloadTask& operator=(const DownloadTask&) = delete;

    // Owner's thread: whether the last started thread is still running.
    bool IsBusy() const;
    // Owner's thread: starts a thread on ThreadProc (after waiting for and closing a finished one). False
    // when the thread could not be started, or one still runs.
    bool Start();
    // Owner's thread: clears running and waits, without limit, for the thread; closes its handle.
    void Stop();
    // Owner's thread, while no thread runs: the address and window of the next Start.
    void Retarget(HWND notify, const std::wstring& url);

    // The thread's procedure; `task` is the DownloadTask.
    static DWORD WINAPI ThreadProc(LPVOID task);
    // The transfer of `url` into `file` (a path through the open "tmp"); true when the package is complete
    // at `file`. The message that ends it is posted by ThreadProc.
    bool DownloadFile(const wchar_t* url, const wchar_t* file);

    // Whether `url` may be asked for an update (the version check or the package): an https address, or
    // an http address whose host is a loopback one written plainly (127.x.y.z in decimal without leading
    // zeros, [::1], localhost); never one with user information. Any thread.
    static bool IsAllowedAddress(const std::wstring& url);
    // Whether a reply of that status sends its request on to its Location (301, 302, 303, 307, 308).
    static bool IsRedirect(DWORD status);
    // The one check of every redirect of an update request (the version check and the package): where a
    // reply to `from` redirecting to `location` (as its header gives it, maybe relative) leads, when that
    // hop may be taken: an allowed address (IsAllowedAddress), and no step down from https to http.
    // Nothing when it may not, logged with the host it named, for `request` ("version check"...). Any
    // thread.
    static std::optional<std::wstring> NextHop(const std::wstring& from, const std::wstring& location,
                                               const char* request);
    // The host `url` names, for a log line; "" when it has none that is clear. Any thread.
    static std::string HostOf(const std::wstring& url);

    HANDLE hThread;
    std::atomic<bool> running;
    wchar_t url[kTextChars];
    wchar_t programFolder[kTextChars];
    HWND notify;

private:
    void Post(UINT message, WPARAM wParam = 0);
    // Keeps the message that ends the download (posted last, by the thread procedure) and its wParam (for
    // WM_UPDATE_DOWNLOAD_FAILED, an UpdateDownloadFailure); true for done.
    bool End(UINT message, WPARAM wParam = 0);

    // From Start until the thread has finished its work (its last post may still follow).
    std::atomic<bool> m_Active;
    UINT m_EndMessage;
    WPARAM m_EndWParam;
};
