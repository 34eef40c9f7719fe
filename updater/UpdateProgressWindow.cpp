/*
 * Drives the update from the window's thread. InitWindow shows the installing text and starts a
 * thread that ends the client's processes. That thread's posted result starts CUnZipUpdate, whose
 * posted messages move the progress bar and label through HandleCustomMessage and OnUpdateMessage.
 * Success or a finished roll-back goes to OnUpdateFinished, which records the version, reports,
 * restarts the client and closes. Every failure only enables the close button.
 */
#include "updater/UpdateProgressWindow.h"

#include "loghelper/LogHelper.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/Shell.h"
#include "updater/ShellFolder.h"
#include "updater/UpdateStatisticsThread.h"
#include "updater/UpdaterLog.h"
#include "updater/UpdaterMessages.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/KivConfig.h"

namespace {
constexpr wchar_t kTag[] = L"CUpdateProgressWindow";
}

CUpdateProgressWindow::CUpdateProgressWindow(UpdateParams* params, bool finishJournal)
    : m_pParams(params), m_FinishJournal(finishJournal) {}

LPCTSTR CUpdateProgressWindow::GetWindowClassName() const {
    return L"CUpdateProgressWindow";
}

DuiLib::CDuiString CUpdateProgressWindow::GetSkinFolder() {
    return L"";
}

DuiLib::CDuiString CUpdateProgressWindow::GetSkinFile() {
    return L"137.xml";
}

// The id's language text is used, or the id itself when no text is loaded for it. Only "%s", "%d"
// and "%%" are replaced; any other '%', or one at the very end, is copied as is. With a format
// "Installing %s" and text "2.1" the result is "Installing 2.1". The result is cut to 259
// characters.
std::wstring CUpdateProgressWindow::FormatText(const wchar_t* id, const std::wstring& text, int number) {
    const wchar_t* found = DuiLib::CResourceManager::GetInstance()->GetText(id);
    const std::wstring format = found != nullptr ? found : id;
    // The texts come from files: they are filled in here, never handed to a printf.
    std::wstring result;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            const wchar_t next = format[i + 1];
            if (next == L's') {
                result += text;
                ++i;
                continue;
            }
            if (next == L'd') {
                result += std::to_wstring(number);
                ++i;
                continue;
            }
            if (next == L'%') {
                result += L'%';
                ++i;
                continue;
            }
        }
        result += format[i];
    }
    return result.size() > 259 ? result.substr(0, 259) : result;
}

void CUpdateProgressWindow::InitWindow() {
    m_pProgressLabel = static_cast<DuiLib::CLabelUI*>(m_pm.FindControl(L"progresslabel"));
    m_pProgress = static_cast<DuiLib::CProgressUI*>(m_pm.FindControl(L"updateprogress"));
    m_pCloseButton = static_cast<DuiLib::CButtonUI*>(m_pm.FindControl(L"closebtn"));
    const std::wstring text = FormatText(L"id_installing_tolvane_client", m_pParams->UpdateVersion);
    if (m_pProgressLabel != nullptr) {
        m_pProgressLabel->SetText(text.c_str());
    }
    m_TrayIcon.CreateTrayIcon(GetHWND(), text);
    m_CloseRunning = true;
    // The thread gets this window's pointer, and OnFinalMessage joins it.
    m_CloseThread = CreateThread(nullptr, 0, &CUpdateProgressWindow::CloseClientProcesses, this, 0, nullptr);
    // Without the thread no WM_UPDATE_PROCESSES_CLOSED will ever arrive, so closing is enabled at
    // once.
    if (m_CloseThread == nullptr) {
        m_CloseRunning = false;
        EnableClose();
    }
}

DWORD WINAPI CUpdateProgressWindow::CloseClientProcesses(LPVOID argument) {
    auto* window = static_cast<CUpdateProgressWindow*>(argument);
    // The files may change only once nothing of the client runs: one that does not end stops the update.
    int ended = CShellFolder::KillProcessFromName(L"VeskClient.exe");
    ended &= CShellFolder::KillProcessFromName(L"ZorvLogger.exe");
    ended &= CShellFolder::KillProcessFromName(L"ZorvBrowser.exe");
    // The three results are ANDed, and wParam is 0 only when that AND equals 1, as when all three
    // return 1. Any other outcome gives 1, which OnUpdateMessage treats as a process left running.
    PostMessageW(window->GetHWND(), WM_UPDATE_PROCESSES_CLOSED, ended == 1 ? 0 : 1, 0);
    return 0;
}

// Minimising hides the window and gives the tray icon the installing text followed by "..."; every
// other notification goes to the base class.
void CUpdateProgressWindow::Notify(DuiLib::TNotifyUI& msg) {
    if (msg.sType == L"click" && msg.pSender != nullptr && msg.pSender->GetName() == L"minbtn") {
        ShowWindow(false, false);
        m_TrayIcon.SetShowInfo(
            L"", FormatText(L"id_installing_tolvane_client", m_pParams->UpdateVersion) + L"...");
        return;
    }
    WindowImplBase::Notify(msg);
}

LRESULT CUpdateProgressWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                   BOOL& bHandled) {
    // This ends the message loop in RunApp. bHandled is left alone, so WM_DESTROY still reaches
    // the base class.
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
    } else if (message == WM_UPDATE_TRAYICON) {
        if (lParam == WM_LBUTTONDBLCLK) {
            ShowWindow(true, true);
        }
        bHandled = TRUE;
        return 0;
    } else if (message >= WM_UPDATE_UNZIP_BEGIN && message <= WM_UPDATE_BACKUP_FAILED) {
        OnUpdateMessage(message, wParam);
        bHandled = TRUE;
        return 0;
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CUpdateProgressWindow::EnableClose() {
    if (m_pCloseButton != nullptr) {
        m_pCloseButton->SetEnabled(true);
    }
}

void CUpdateProgressWindow::OnUpdateMessage(UINT message, WPARAM wParam) {
    switch (message) {
        // File work starts only once every client process is reported ended. The package path and
        // the handle for its messages are set before Start.
        case WM_UPDATE_PROCESSES_CLOSED:
            if (wParam != 0) {
                if (CLogHelper* log = UpdaterLog()) {
                    log->Error(kTag, L"OnUpdateMessage failed: %s", L"a client process did not end");
                }
                EnableClose();
                break;
            }
            m_UnZip.packagePath = m_pParams->UpdateZip;
            m_UnZip.notify = GetHWND();
            // If CUnZipUpdate cannot start, no message follows, so closing is enabled.
            if (!m_UnZip.Start(m_FinishJournal, m_pParams->LocalVersion, m_pParams->UpdateVersion)) {
                EnableClose();
            }
            break;
        case WM_UPDATE_UNZIP_BEGIN:
            m_pProgress->SetMaxValue(static_cast<int>(wParam));
            m_pProgress->SetValue(0);
            m_pProgressLabel->SetText(
                FormatText(L"id_install_tolvane_new_version", m_pParams->UpdateVersion).c_str());
            break;
        case WM_UPDATE_STEP: {
            m_pProgress->SetValue(m_pProgress->GetValue() + 1);
            if (m_RollingBack) {
                const int max = m_pProgress->GetMaxValue();
                // A roll-back shows a percentage: a maximum of 40 and a value of 10 give 25. A
                // zero maximum shows 100, and 100 is the cap.
                const int done = max > 0 ? std::min(100, m_pProgress->GetValue() * 100 / max) : 100;
                m_pProgressLabel->SetText(
                    FormatText(L"id_rolling_back_previous_version", m_pParams->LocalVersion, done).c_str());
            } else {
                m_pProgressLabel->SetText(
                    FormatText(L"id_installing_tolvane_client", m_pParams->UpdateVersion).c_str());
            }
            break;
        }
        case WM_UPDATE_UNZIP_FAILED:
        case WM_UPDATE_BACKUP_FAILED:
        case WM_UPDATE_ROLLBACK_FAILED:
            // Nothing is recorded, reported or started: the installation is the old one, or the journal
            // stays for the next start to finish.
            EnableClose();
            break;
        case WM_UPDATE_ROLLBACK_BEGIN:
            // Once set, every later step is shown as roll-back progress; the flag is never
            // cleared.
            m_RollingBack = true;
            m_pProgress->SetMaxValue(static_cast<int>(wParam));
            m_pProgress->SetValue(0);
            m_pProgressLabel->SetText(
                FormatText(L"id_rolling_back_previous_version", m_pParams->LocalVersion, 0).c_str());
            break;
        case WM_UPDATE_SUCCEEDED:
            OnUpdateFinished(false);
            break;
        case WM_UPDATE_ROLLBACK_DONE:
            OnUpdateFinished(true);
            break;
        default:
            break;
    }
}

void CUpdateProgressWindow::OnUpdateFinished(bool rolledBack) {
    // After a roll-back the old files are on disk: recording the new version would keep the check from ever
    // offering it again.
    CKivConfig config;
    const std::wstring onDisk = rolledBack ? m_pParams->LocalVersion : m_pParams->UpdateVersion;
    // The journal is removed only after the version is saved, so a failed save leaves it for the
    // next start to finish.
    if (config.SaveConfig(L"Version", onDisk)) {
        // The package is needed no more once the update is recorded; after a roll-back it stays.
        if (m_UnZip.RemoveJournal() && !rolledBack) {
            m_UnZip.RemoveInstalledPackage();
        }
    } else if (CLogHelper* log = UpdaterLog()) {
        log->Error(kTag, L"OnUpdateFinished failed: %s", L"SaveConfig");
    }

    const auto settings = DeploymentSettings::Get();
    if (settings) {
        wchar_t ip[260] = {};
        CSystemInvoke::GetIPAddress(ip);
        auto* report = new CUpdateStatisticsThread(CUpdateStatisticsThread::ReportUrl(settings->siteUrl),
                                                   m_pParams->UpdateVersion, ip, GetHWND());
        // Waits at most the request's 5000 ms, then gives it up.
        report->Start(false);
    }

    // The name is appended with no separator, so programFolder must end in one.
    const std::wstring client = m_UnZip.programFolder + L"VeskClient.exe";
    // -CanNotAutoLogin is passed on only when the updater was given it.
    const wchar_t* arguments = m_pParams->CanNotAutoLogin ? L"-R Restart -CanNotAutoLogin" : L"-R Restart";
    ShellExecuteW(nullptr, L"open", client.c_str(), arguments, nullptr, SW_SHOWNORMAL);
    // Closing leads to WM_DESTROY, whose PostQuitMessage ends the program's message loop.
    Close();
}

// The process thread is joined because it holds this window's pointer and posts to its handle. The
// file work is then stopped and the tray icon removed. INFINITE makes closing wait as long as the
// kills take.
void CUpdateProgressWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    m_CloseRunning = false;
    if (m_CloseThread != nullptr) {
        WaitForSingleObject(m_CloseThread, INFINITE);
        CloseHandle(m_CloseThread);
        m_CloseThread = nullptr;
    }
    m_UnZip.Stop();
    m_TrayIcon.Close();
}
