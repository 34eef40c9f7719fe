#pragma once
// CUpdateProgressWindow: the updater's one window. It owns the update: it ends the client's processes on a
// thread, then runs the file work (CUnZipUpdate) on another, shows its progress, and finishes: the version on
// disk recorded, the journal removed, the installation reported, the client started again.
//
// A journal left by an update that a kill stopped is finished first, whatever the command line says, with
// the versions the journal names.
//
// The window's thread only; the two threads report by posted messages, and the window waits for both when
// it is destroyed. Closing the window while the file work runs ends the program once that work stopped.

#include <atomic>
#include <string>

#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/WinImplBase.h"
#include "updater/TrayIcon.h"
#include "updater/UnZipUpdate.h"
#include "updater/VersionParam.h"

class CUpdateProgressWindow : public DuiLib::WindowImplBase {
public:
    // `params` is lent for the window's life; `finishJournal` when a journal was found at start.
    CUpdateProgressWindow(UpdateParams* params, bool finishJournal);

    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // The language text of `id` with "%s", "%d" and "%%" replaced in turn by `text`, `number` and "%".
    static std::wstring FormatText(const wchar_t* id, const std::wstring& text, int number = 0);

private:
    static DWORD WINAPI CloseClientProcesses(LPVOID window);
    void OnUpdateMessage(UINT message, WPARAM wParam);
    void OnUpdateFinished(bool rolledBack);
    void EnableClose();

    DuiLib::CLabelUI* m_pProgressLabel = nullptr;
    DuiLib::CProgressUI* m_pProgress = nullptr;
    UpdateParams* m_pParams;
    bool m_FinishJournal;
    HANDLE m_CloseThread = nullptr;
    std::atomic<bool> m_CloseRunning{false};
    CUnZipUpdate m_UnZip;
    Zorv::CTrayIcon m_TrayIcon;
    DuiLib::CButtonUI* m_pCloseButton = nullptr;
    bool m_RollingBack = false;
};
