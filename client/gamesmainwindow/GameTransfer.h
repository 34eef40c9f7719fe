#pragma once
// One game's package download as the game library holds it: the download request, fixed when the download
// was asked for, and the downloader made for it on the download pool's worker. The main window keeps one
// per game item and the download task holds it too, so the downloader lives until its task has returned,
// whatever the panel did with the item meanwhile.
//
// A pause or a resume asked before the downloader exists is kept and applied once it does. Cancel is final:
// a transfer cancelled before its task runs never starts, and a running one ends at the downloader's next
// report.
//
// Threads: Run on a worker of the download pool, blocking for the whole download; everything else from the
// UI thread, also while Run works.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/winapi/WinTypes.h"
#include "utilitylib/GameModels.h"

class VeskFileDownloader;

namespace Browser {

class GameTransfer {
public:
    // What the downloader reports: its copy of the game's record and the whole game's share done (0 to 1).
    // Called on the worker that runs the download.
    using ProgressHandler = std::function<void(AllGameConfigInfoModel, double)>;

    // `window` receives the downloader's failure messages.
    GameTransfer(GameInfo info, HWND window);
    virtual ~GameTransfer();
    GameTransfer(const GameTransfer&) = delete;
    GameTransfer& operator=(const GameTransfer&) = delete;

    const GameInfo& Info() const { return m_Info; }

    // Worker: makes and loads the downloader (which may ask the web service for the package's parts) and
    // runs the download to its end, failure or cancellation. Returns at once for a cancelled transfer.
    void Run(ProgressHandler progress);

    void Pause();
    void Resume();
    void Cancel();
    bool IsPaused() const;
    double GetProgress() const;
    bool IsCancelled() const { return m_bCancelled; }
    // Neither cancelled nor returned from Run: its task waits for a worker or downloads.
    bool IsActive() const { return !m_bCancelled && !m_bFinished; }

protected:
    // The downloading itself, for a transfer of another kind; the default makes a VeskFileDownloader. The
    // Apply... and DownloaderProgress run under the transfer's lock.
    virtual void Download(ProgressHandler progress);
    virtual void ApplyPause(bool paused);
    virtual void ApplyCancel();
    virtual double DownloaderProgress() const;

private:
    GameInfo m_Info;
    HWND m_hWindow;
    std::atomic<bool> m_bPaused{false};
    std::atomic<bool> m_bCancelled{false};
    std::atomic<bool> m_bFinished{false};
    // Guards the downloader's coming and going against the UI thread's requests.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::unique_ptr<VeskFileDownloader> m_pDownloader;
};

}  // namespace Browser
