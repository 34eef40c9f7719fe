#include "client/gamesmainwindow/GameTransfer.h"

#include <utility>

#include "utilitylib/Logger.h"

namespace Browser {

GameTransfer::GameTransfer(GameInfo info, HWND window) : m_Info(std::move(info)), m_hWindow(window) {}

GameTransfer::~GameTransfer() = default;

void GameTransfer::Run(ProgressHandler progress) {
    if (!m_bCancelled) {
        Download(std::move(progress));
    }
    m_bFinished = true;
}

void GameTransfer::Pause() {
    m_bPaused = true;
    std::lock_guard<std::mutex> guard(m_lock);
    ApplyPause(true);
}

void GameTransfer::Resume() {
    m_bPaused = false;
    std::lock_guard<std::mutex> guard(m_lock);
    ApplyPause(false);
}

void GameTransfer::Cancel() {
    m_bCancelled = true;
    std::lock_guard<std::mutex> guard(m_lock);
    ApplyCancel();
}

bool GameTransfer::IsPaused() const {
    return m_bPaused;
}

double GameTransfer::GetProgress() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return DownloaderProgress();
}

void GameTransfer::Download(ProgressHandler) {
    VESK_LOG(warn, "Vesk_Download", "no downloader for game {}", m_Info.game_id);
    (void)m_hWindow;
}

void GameTransfer::ApplyPause(bool) {}

void GameTransfer::ApplyCancel() {}

double GameTransfer::DownloaderProgress() const {
    return 0;
}

}  // namespace Browser
