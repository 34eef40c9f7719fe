/*
 * Runs one game's package download on a pool worker while the UI thread pauses, resumes, cancels
 * or polls it. Download makes the downloader, waits under m_lock until the transfer is unpaused or
 * cancelled, publishes the downloader and starts it outside the lock. Pause, Resume and Cancel set
 * atomic flags and forward to the downloader under the same lock, so a request made before it
 * exists is only remembered; Resume and Cancel also wake the waiting worker.
 */
#include "client/gamesmainwindow/GameTransfer.h"

#include <utility>

#include "client/requests/VeskFileDownloader.h"
#include "utilitylib/Logger.h"

namespace Browser {

GameTransfer::GameTransfer(GameInfo info, HWND window) : m_Info(std::move(info)), m_hWindow(window) {}

GameTransfer::~GameTransfer() = default;

void GameTransfer::Run(ProgressHandler progress) {
    if (!m_bCancelled) {
        Download(std::move(progress));
    }
    // Set whether or not the download ran, so IsActive turns false even for a transfer cancelled
    // before its task.
    m_bFinished = true;
}

void GameTransfer::Pause() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bPaused = true;
    ApplyPause(true);
}

void GameTransfer::Resume() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bPaused = false;
        ApplyPause(false);
    }
    m_wake.notify_all();
}

void GameTransfer::Cancel() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bCancelled = true;
        ApplyCancel();
    }
    m_wake.notify_all();
}

bool GameTransfer::IsPaused() const {
    return m_bPaused;
}

double GameTransfer::GetProgress() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // 0 until the downloader is published.
    return DownloaderProgress();
}

void GameTransfer::Download(ProgressHandler progress) {
    // Made here, on the worker: loading may ask the web service for the parts.
    auto downloader = std::make_unique<VeskFileDownloader>(m_Info, m_hWindow);
    downloader->m_ProgressCallback = std::move(progress);
    VeskFileDownloader* running = downloader.get();
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // StartDownload would clear a pause asked while the downloader was made: the download begins
        // once it is resumed.
        m_wake.wait(guard, [this] { return m_bCancelled || !m_bPaused; });
        if (m_bCancelled) {
            // A cancelled transfer drops its unstarted downloader here.
            return;
        }
        m_pDownloader = std::move(downloader);
    }
    // Outside the lock: StartDownload blocks for the whole download, and Pause, Cancel and
    // GetProgress need the lock meanwhile.
    running->StartDownload();
}

void GameTransfer::ApplyPause(bool paused) {
    if (!m_pDownloader) {
        return;
    }
    if (paused) {
        m_pDownloader->PauseDownload();
    } else {
        m_pDownloader->ResumeDownload();
    }
}

void GameTransfer::ApplyCancel() {
    if (m_pDownloader) {
        m_pDownloader->PauseDownload();
        m_pDownloader->CancelDownload();
    }
}

double GameTransfer::DownloaderProgress() const {
    return m_pDownloader ? m_pDownloader->GetProgress() : 0;
}

}  // namespace Browser
