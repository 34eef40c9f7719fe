#pragma once
// CUpdateFacade: the update library's facade, module 6 of the client's facade tree. It runs version checks
// (CGetVersionNumThread), keeps the last reply, acts on it by the update style (prompt window or package
// download), shows the update windows and starts the updater program.
//
// UI thread, except SetUpdateParams and GetUpdateParams, which a check's request thread also calls (the
// last reply is guarded by a lock). The modal windows run their loops inside CreateUpdateGuidanceWindow and
// StartUpdateWindow.

#include <memory>
#include <mutex>

#include "commlib/FacadeBase.h"
#include "commlib/ObserverBase.h"
#include "platform/winapi/WinTypes.h"
#include "update/CheckUpdateParams.h"
#include "update/UpdateExport.h"

class CUpdatePromptWindow;
enum class PromptReply;
struct DownloadTask;

// What a check's reply leads to.
enum UpdateStyle : int {
    UPDATE_STYLE_AUTOMATIC = 0,  // download a newer version without asking
    UPDATE_STYLE_ASK = 1,        // the prompt window when the offered version is newer
    UPDATE_STYLE_MANUAL = 2,     // the prompt window in every case
    UPDATE_STYLE_STARTUP = 3,    // download a newer version (the guidance window's check)
};

// How the client started after an update logs in: by itself, or not (the restart of a log-out).
enum class NextClientLogin { kAutomatic, kNotAutomatic };

class ZORV_UPDATE_API CUpdateFacade : public CObserverBase {
public:
    // parent: the root facade, not owned (may be null).
    explicit CUpdateFacade(CFacadeBase* parent);
    // Deletes a prompt window still open; stops a download still running and waits for it.
    ~CUpdateFacade() override;
    CUpdateFacade(const CUpdateFacade&) = delete;
    CUpdateFacade& operator=(const CUpdateFacade&) = delete;

    // 1 without a parent; 0 without module 0; else attaches to the network manager (id 1) and gives 1.
    int Initialize();
    // Detaches from the network manager; starts the updater when the user chose to restart later. When the
    // updater cannot start and a restart was handed over, starts the client itself.
    void Release();
    void Process(CPacket* packet) override;

    // Restart later: the updater starts at Release.
    void SetUpdateState(bool restartLater);
    // A restart of the client while an update waits for the client's end ("Later"): the updater, started
    // at Release, installs the update and then starts the client, logging in as `login` says. True when the
    // update takes the restart over; false when no update waits, and the caller starts the client itself.
    bool HandOverRestart(NextClientLogin login);
    void SetUpdateResult(bool result);
    // False only after the start-up check (or its download) failed.
    bool GetUpdateResult();
    void SetUpdateStyle(int style);
    int GetUpdateStyle();
    // The last reply of a check. Any thread.
    void SetUpdateParams(CCheckUpdateParams params);
    void GetUpdateParams(CCheckUpdateParams& params);
    // Whether the last reply offers a version above the installed one. Any thread.
    bool IsNewerVersionOffered();

    // Keeps `style` and starts a check whose one message goes to `notify`. Returns at once.
    void StartVersionNumThread(int style, HWND notify);
    // The modal guidance window (caption "Check Update") over `parent`; returns when it has closed.
    void CreateUpdateGuidanceWindow(HWND parent);
    // Acts on the last reply by the update style: a download to `owner` (styles 0 and 3, when newer) or
    // the modal prompt window (style 1 when newer, style 2 always; not while one is open).
    void StartUpdateWindow(HWND owner);
    // The player's own check: the modal prompt window over `owner` at once, saying that it checks, then the
    // check's result (as style 2 shows it) or its failure. Returns when the window has closed. Nothing while
    // a prompt window is open.
    void RunManualCheck(HWND owner);
    // The modeless finish window over `parent`; it deletes itself.
    void CreateDownSuccessWindow(HWND parent);
    // Downloads the last reply's package to `notify`. Nothing while a download runs.
    void DownLoadUpdateFile(HWND notify);
    // Starts the updater, or shows the warning box "Update failed!" when it cannot be started.
    void StartUpdate();

private:
    // The modal prompt window over `owner`, unless one is open; returns when it has closed.
    void ShowPromptWindow(HWND owner, PromptReply reply);
    // StartUpdate's work; whether the updater was started.
    bool LaunchOrReport();

    CFacadeBase* m_pParent;
    bool m_bRestartLater;
    // Set by HandOverRestart: the client is to be started again after the update.
    bool m_bRestartHandedOver = false;
    NextClientLogin m_NextLogin = NextClientLogin::kAutomatic;
    int m_nUpdateStyle;
    CUpdatePromptWindow* m_pPromptWindow;
    std::unique_ptr<DownloadTask> m_pDownloadTask;
    CCheckUpdateParams m_UpdateParams;
    bool m_bUpdateResult;
    std::mutex m_ParamsLock;
};
