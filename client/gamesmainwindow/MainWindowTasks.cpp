// The game library's long work on the main window's two pools: a game's download, the unpacking that
// follows it or that the game button asks for, and the steps by which their progress reaches the panel.
// The tasks take everything they need when they are queued; what they show goes to the UI thread as posted
// steps, which look at the panel's selection there.
#include <memory>
#include <optional>
#include <string>

#include "client/gamesmainwindow/ControlLookup.h"
#include "client/gamesmainwindow/GameTransfer.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/VeskFileDownloader.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MessageLoopWin.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"
#include "utilitylib/VeskZlibHelper.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr int kInstalled = 5;
constexpr int kUnpacking = 4;
constexpr int kDownloaded = 2;
constexpr int kDownloadStopped = 1;
constexpr int kDownloading = 0;
// While a game downloads its item shows its name above the download's state and bar.
constexpr int kItemTitleHeightWhileDownloading = 22;

// `format` with its first "%s" replaced by `argument`; a translation can never make it read more.
std::wstring FormatOne(const std::wstring& format, const std::wstring& argument) {
    const size_t at = format.find(L"%s");
    return at == std::wstring::npos ? format : format.substr(0, at) + argument + format.substr(at + 2);
}

int TagOf(CControlUI* item) {
    return item ? static_cast<int>(static_cast<INT_PTR>(item->GetTag())) : -1;
}

}  // namespace

std::shared_ptr<GameTransfer> CMainWindow::MakeGameTransfer(const GameInfo& info) {
    return std::make_shared<GameTransfer>(info, m_hWnd);
}

GameTransfer* CMainWindow::GetDownloader(CControlUI* item) const {
    const auto it = item ? m_Downloaders.find(item) : m_Downloaders.end();
    return it == m_Downloaders.end() ? nullptr : it->second.get();
}

std::shared_ptr<GameTransfer> CMainWindow::TakeTransfer(CControlUI* item) {
    const auto it = item ? m_Downloaders.find(item) : m_Downloaders.end();
    if (it == m_Downloaders.end()) {
        return nullptr;
    }
    std::shared_ptr<GameTransfer> transfer = std::move(it->second);
    m_Downloaders.erase(it);
    return transfer;
}

void CMainWindow::PostUiStep(std::function<void()> step) {
    if (m_pTaskLoop) {
        m_pTaskLoop->PostTask(m_hWnd, step);
    }
}

bool CMainWindow::ClaimUnpack(int gameId) {
    std::lock_guard<std::mutex> guard(m_UnpackLock);
    return m_UnpackingGames.insert(gameId).second;
}

void CMainWindow::ReleaseUnpack(int gameId) {
    std::lock_guard<std::mutex> guard(m_UnpackLock);
    m_UnpackingGames.erase(gameId);
}

void CMainWindow::QueueDownload(const std::shared_ptr<GameTransfer>& transfer) {
    StartProgressTimer();
    const int gameId = transfer->Info().game_id;
    const int versionCode = transfer->Info().version_code;
    const bool update = transfer->Info().update_flag == 1;
    const HWND window = m_hWnd;
    // The pools end before the window object does, so the task may use it.
    m_downloadPool->Enqueue([this, transfer, gameId, versionCode, update, window] {
        if (transfer->IsCancelled()) {
            return;
        }
        UpdateUserGameList(std::to_wstring(gameId), 1);
        ::PostMessageW(window, WM_SHOW_UNINSTALL_BUTTON, static_cast<WPARAM>(gameId), 1);
        SendGameEvent(gameId, versionCode, update ? "game_upgrade" : "game_download");
        VESK_LOG(info, "Tolvane", "download task: StartDownload of game {}", gameId);
        auto lastPercent = std::make_shared<int>(-1);
        auto completed = std::make_shared<bool>(false);
        transfer->Run(
            [this, gameId, versionCode, lastPercent, completed](AllGameConfigInfoModel, double progress) {
                OnDownloadProgress(gameId, versionCode, progress, *lastPercent, *completed);
            });
    });
}

void CMainWindow::OnDownloadProgress(int gameId, int versionCode, double progress, int& lastPercent,
                                     bool& completed) {
    if (progress < 1) {
        // One step per whole percent: the panel shows no finer, and the UI thread stays free.
        const int percent = static_cast<int>(progress * 100);
        if (percent != lastPercent) {
            lastPercent = percent;
            PostUiStep([this, gameId, progress] { ShowDownloadProgress(gameId, progress); });
        }
        return;
    }
    if (completed) {
        return;
    }
    completed = true;
    VESK_LOG(info, "Tolvane", "download of game {} complete", gameId);
    // A game installed already (the downloader reports it as complete) has nothing to unpack.
    if (VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId).state != kDownloaded) {
        PostUiStep([this, gameId] { ShowGameStartable(gameId); });
        return;
    }
    QueueUnpack(gameId, versionCode, true);
    PostUiStep([this, gameId] { ShowUnpacking(gameId, -1); });
}

void CMainWindow::QueuePackageUnpack(int gameId) {
    // The version reported is the one being installed: the download's, else the record's.
    int versionCode = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId).version_code;
    for (const auto& entry : m_Downloaders) {
        if (TagOf(entry.first) == gameId) {
            versionCode = entry.second->Info().version_code;
        }
    }
    QueueUnpack(gameId, versionCode, false);
}

void CMainWindow::QueueUnpack(int gameId, int versionCode, bool afterDownload) {
    if (!ClaimUnpack(gameId)) {
        VESK_LOG(info, "Tolvane", "game {} is being unpacked already", gameId);
        return;
    }
    const HWND window = m_hWnd;
    const bool queued = m_unpackPool->Enqueue([this, gameId, versionCode, afterDownload, window] {
        {
            VeskZlibHelper unzip(gameId, window);
            auto lastPercent = std::make_shared<int>(-1);
            unzip.SetProgressCallback([this, gameId, afterDownload, lastPercent](double fraction) {
                if (fraction < 1) {
                    const int percent = static_cast<int>(fraction * 100);
                    if (percent != *lastPercent) {
                        *lastPercent = percent;
                        PostUiStep([this, gameId, percent] { ShowUnpacking(gameId, percent); });
                    }
                    return;
                }
                VESK_LOG(info, "Tolvane", "game {} unpacked", gameId);
                if (afterDownload) {
                    PostUiStep([this, gameId] { HideUpdateMark(gameId); });
                }
                PostUiStep([this, gameId] { ShowGameStartable(gameId); });
            });
            VESK_LOG(info, "Tolvane", "unpack task: StartUnzip of game {}", gameId);
            unzip.StartUnzip();
            unzip.SetProgressCallback(nullptr);
        }
        ReleaseUnpack(gameId);
        // Only a game that reached its installed state was installed.
        if (VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId).state == kInstalled) {
            SendGameEvent(gameId, versionCode, "game_install");
        }
    });
    if (!queued) {
        ReleaseUnpack(gameId);
    }
}

void CMainWindow::ShowDownloadProgress(int gameId, double progress) {
    if (m_pSelectedGameItem && TagOf(m_pSelectedGameItem) != gameId) {
        return;
    }
    CControlUI* bar = m_pm.FindControl(L"game_progress");
    auto* progressBar = bar ? static_cast<CProgressUI*>(bar->GetInterface(DUI_CTR_PROGRESS)) : nullptr;
    if (progressBar) {
        progressBar->SetValue(static_cast<int>(progress * 100));
    }
    if (CControlUI* label = m_pm.FindControl(L"progress_display_label")) {
        const int value = progressBar ? progressBar->GetValue() : static_cast<int>(progress * 100);
        label->SetText((std::to_wstring(value) + L"%").c_str());
    }
}

void CMainWindow::ShowUnpacking(int gameId, int percent) {
    if (!m_pSelectedGameItem || TagOf(m_pSelectedGameItem) != gameId) {
        return;
    }
    SetGameButtonText(L"id_unzipping");
    // Unpacking shows its own progress under "Decompressing" while it is under way.
    ShowDetailProgress(percent >= 0, percent);
}

void CMainWindow::HideUpdateMark(int gameId) {
    CListUI* list = GameList();
    for (int i = 0; list && i < list->GetCount(); ++i) {
        CControlUI* item = list->GetItemAt(i);
        if (TagOf(item) == gameId) {
            Show(SubControl(item, L"label_update_icon"), false);
        }
    }
}

void CMainWindow::ShowGameStartable(int gameId) {
    if (m_pSelectedGameItem && TagOf(m_pSelectedGameItem) != gameId) {
        return;
    }
    if (VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(gameId).state != kInstalled) {
        return;
    }
    SetGameButtonText(L"id_start_game");
    ShowDetailProgress(false);
}

void CMainWindow::ShowItemDownload(CControlUI* item, std::optional<double> progress, bool paused) {
    CControlUI* title = SubControl(item, L"layout_game_title");
    CControlUI* status = SubControl(item, L"label_game_download_status");
    CControlUI* bar = SubControl(item, L"game_item_progress");
    auto* progressBar = bar ? static_cast<CProgressUI*>(bar->GetInterface(DUI_CTR_PROGRESS)) : nullptr;
    Show(title, true);
    if (title) {
        title->SetFixedHeight(progress ? kItemTitleHeightWhileDownloading : 0);
    }
    if (!progress) {
        if (status) {
            status->SetVisible(false);
            status->SetText(L"");
        }
        if (progressBar) {
            progressBar->SetVisible(false);
            progressBar->SetValue(0);
        }
        return;
    }
    if (progressBar) {
        progressBar->SetValue(static_cast<int>(*progress * 100));
        progressBar->SetVisible(true);
    }
    const int percent = progressBar ? progressBar->GetValue() : static_cast<int>(*progress * 100);
    if (status) {
        status->SetVisible(true);
        status->SetText(
            FormatOne(Text(paused ? L"id_paused" : L"id_downloading"), std::to_wstring(percent) + L"%")
                .c_str());
    }
}

void CMainWindow::ShowItemDownloadStopped(CControlUI* item, int gameId) {
    ShowItemDownload(item, VeskFileDownloader::ProgressOnDisk(gameId), true);
}

void CMainWindow::RefreshDownloadProgress() {
    for (auto& entry : m_Downloaders) {
        CControlUI* item = entry.first;
        GameTransfer& transfer = *entry.second;
        const double p = transfer.GetProgress();
        // The item follows the game: a download that finished or was cancelled, or a game that has gone on
        // to unpacking or is installed, shows its name alone; one that stopped shows what Continue takes up.
        const int state = VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(TagOf(item)).state;
        const bool downloading = transfer.IsActive() && p > 0 && p < 1 && state != kDownloaded &&
                                 state != kUnpacking && state != kInstalled;
        if (downloading) {
            ShowItemDownload(item, p, transfer.IsPaused());
            // The detail panel follows the selected game's download between the downloader's reports.
            if (item == m_pSelectedGameItem) {
                ShowDownloadProgress(TagOf(item), p);
            }
            continue;
        }
        // A transfer without a game has nothing to show; the others still do.
        if (transfer.Info().game_id < 0) {
            continue;
        }
        if (!transfer.IsActive() && (state == kDownloading || state == kDownloadStopped)) {
            ShowItemDownloadStopped(item, TagOf(item));
        } else {
            ShowItemDownload(item, std::nullopt, false);
        }
        if (CControlUI* name = SubControl(item, L"label_game_name")) {
            name->SetText(CCharacterConversion::GetUnicodeFromeUtf8(transfer.Info().game_name).c_str());
        }
        // A download that stopped since the panel was drawn no longer offers Pause.
        if (item == m_pSelectedGameItem && !transfer.IsActive() && m_pGameBtn &&
            std::wstring(m_pGameBtn->GetText().GetData()) == Text(L"id_pause")) {
            UpdateGameDetail(item);
        }
    }
}

void CMainWindow::StopTransfers() {
    for (auto& entry : m_Downloaders) {
        entry.second->Pause();
        entry.second->Cancel();
    }
}

}  // namespace Browser
