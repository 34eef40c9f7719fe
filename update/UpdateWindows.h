#pragma once
// The update library's four windows (skins "SkinXml\KivUpdate\..."):
// - CUpdateGuidanceWindow: modal at start-up. Checks for a new version (style 3); a compulsory newer
//   version is downloaded under it and the updater started; a failed check or download shows "Check for
//   updates failed!" with the close button and sets the update result false; anything else closes it.
// - CUpdatePromptWindow: modal; the result of a check (latest version, a newer version with "Update", or
//   the service's message). Its "Update" runs the download window modally. Made for a check of its own, it
//   says that it checks (and cannot be closed) until the check's result, or "Check for updates failed!".
// - CKivUpdateWindow: modal; downloads the package with its own task and shows the per cent; when done it
//   opens the finish window and closes.
// - CUpdateFinishWindow: modeless; starts the updater now ("Update", and the client quits) or when the
//   client shuts down ("Later").
// The guidance, download and finish windows delete themselves in OnFinalMessage; the prompt window is
// deleted by the update facade after its modal loop. When Create fails, the creator deletes the window.
// UI thread only.

#include <cstdint>
#include <memory>
#include <string>

#include "commlib/FacadeBase.h"
#include "update/UpdateCommon.h"
#include "update/UpdateExport.h"

struct DownloadTask;
class CUpdateFacade;

class ZORV_UPDATE_API CUpdateGuidanceWindow : public update_detail::UpdateWindowBase {
public:
    explicit CUpdateGuidanceWindow(CFacadeBase* parent);
    ~CUpdateGuidanceWindow() override;

    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFile() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // The check's reply has been stored: download a compulsory newer version, else close.
    void OnCheckResult();

private:
    // The failure text (language text id `text`) in red and the close button; the update result becomes
    // false.
    void ShowFailure(LPCTSTR text);

    DuiLib::CTabLayoutUI* m_pGuidanceTab;
    DuiLib::CProgressUI* m_pUpdateProgress;
    uint64_t m_nPackageSize;
    CFacadeBase* m_pParent;
    DuiLib::CControlUI* m_pCloseBtn;
    DuiLib::CControlUI* m_pCheckUpdateLb;
    DuiLib::CControlUI* m_pDownloadLb;
    // The package is complete: the updater starts when the window has gone.
    bool m_bStartUpdater;
};

// What the prompt window shows: the reply the facade keeps, or that of a check the window starts itself.
enum class PromptReply { kLastReply, kOwnCheck };

class ZORV_UPDATE_API CUpdatePromptWindow : public update_detail::UpdateWindowBase {
public:
    explicit CUpdatePromptWindow(CFacadeBase* parent, PromptReply reply = PromptReply::kLastReply);
    ~CUpdatePromptWindow() override;

    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFile() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // Shows what the last reply says.
    void ShowCheckResult();

private:
    // The window's own check failed: its failure in red, never an earlier reply.
    void ShowFailure();

    PromptReply m_Reply;
    DuiLib::CControlUI* m_pCloseBtn;
    DuiLib::CControlUI* m_pShowInfoLb;
    DuiLib::CControlUI* m_pBoxPicture;
    DuiLib::CControlUI* m_pVersionLb;
    CFacadeBase* m_pParent;
    DuiLib::CControlUI* m_pOkBtn;
    DuiLib::CControlUI* m_pUpdateBtn;
    std::wstring m_strUrl;
    std::wstring m_strOfferedVersion;
};

class ZORV_UPDATE_API CKivUpdateWindow : public update_detail::UpdateWindowBase {
public:
    CKivUpdateWindow(CFacadeBase* parent, std::wstring url);
    // Stops the window's download and waits for it.
    ~CKivUpdateWindow() override;

    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFile() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // Starts the window's own download of its address.
    void StartDownload();

private:
    DuiLib::CProgressUI* m_pUpdateProgress;
    DuiLib::CControlUI* m_pProgressLb;
    DuiLib::CControlUI* m_pVersionLb;
    DuiLib::CControlUI* m_pShowInfoLb;
    DuiLib::CControlUI* m_pDownloadLb;
    std::unique_ptr<DownloadTask> m_pTask;
    uint64_t m_nPackageSize;
    CFacadeBase* m_pParent;
    std::wstring m_strUrl;
};

class ZORV_UPDATE_API CUpdateFinishWindow : public update_detail::UpdateWindowBase {
public:
    explicit CUpdateFinishWindow(CFacadeBase* parent);
    ~CUpdateFinishWindow() override;

    LPCTSTR GetWindowClassName() const override;
    DuiLib::CDuiString GetSkinFile() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // Starts the updater and ends the client's loop; when it cannot, asks with "Update failed!" and stays.
    void RestartNow();

private:
    CFacadeBase* m_pParent;
    DuiLib::CControlUI* m_pUpdateEdit;
};
