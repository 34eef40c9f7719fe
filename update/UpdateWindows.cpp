/*
 * Runs the update library's four windows, each driven by messages posted to its own handle. The
 * guidance window starts a style-3 check when created; on a compulsory newer version it switches
 * to its downloading page and has the facade download to it, and it starts the updater only after
 * it is destroyed. The prompt window either shows the facade's stored reply or runs its own
 * style-2 check. Its "Update" runs a download window modally, and that window opens the modeless
 * finish window when done. The finish window starts the updater now or marks it for the client's
 * end.
 */
#include "update/UpdateWindows.h"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/WindowGeometry.h"
#include "update/DownloadTask.h"
#include "update/UpdateFacade.h"
#include "update/UpdateMessages.h"

using namespace DuiLib;
using update_detail::FindNamed;
using update_detail::FindNamedControl;
using update_detail::ModuleOf;
using update_detail::TextOf;

namespace {

// Page indices of the guidance tab: failure texts go on page 0 and the download line on page 1.
constexpr int kCheckingPage = 0;
constexpr int kDownloadingPage = 1;
// Category and operation numbers that the download window's failure log sends.
constexpr int kOperateCategory = 11;
constexpr int kOperateUpdate = 3;
// Bytes per progress step: a 3,000,000-byte package gives a bar of 2929 steps.
constexpr uint64_t kProgressUnit = 1024;

// Callers check the result for null before each use.
CUpdateFacade* UpdateFacadeOf(CFacadeBase* parent) {
    return ModuleOf<CUpdateFacade>(parent, ModuleNumber::kUpdateFacade);
}

// Controls looked up by name in InitWindow are checked for null throughout, so these helpers skip
// a null control.
void SetText(CControlUI* control, const std::wstring& text) {
    if (control != nullptr) {
        control->SetText(text.c_str());
    }
}

void SetVisible(CControlUI* control, bool visible) {
    if (control != nullptr) {
        control->SetVisible(visible);
    }
}

// The bar counts kilobytes. A package under 1 KiB, or one whose size's low 32 bits are 0, still gets a bar
// of one step, so that nothing divides by zero.
void SetProgressMax(CProgressUI* progress, uint64_t size) {
    // For example, a size of 500 gives max(1, 0) = 1 step, and a size of 3,000,000 gives 2929.
    if (progress != nullptr) {
        progress->SetMaxValue(static_cast<int>(std::max<uint64_t>(1, size / kProgressUnit)));
    }
}

void SetProgressValue(CProgressUI* progress, uint64_t size, uint64_t received) {
    if (progress != nullptr) {
        // Uses the same step count as SetProgressMax, so the value never passes the bar's maximum.
        const uint64_t steps = std::max<uint64_t>(1, size / kProgressUnit);
        // A size of 0 here is a package of a multiple of 4 GiB (the message holds 32 bits): no end known.
        const uint64_t value =
            size == 0 ? 0 : (received >= size ? steps : std::min(steps, received / kProgressUnit));
        // For example, with a size of 3,000,000 and 1,500,000 received, the value is 1464 of 2929.
        // With a size of 500 and 500 received, the `received >= size` branch fills the single
        // step, where 500 / 1024 would leave it at 0.
        progress->SetValue(static_cast<int>(value));
    }
}

// The label's text, a space, and the installed version, as the prompt and download windows show
// it.
std::wstring VersionLine() {
    return TextOf(L"id_current_version") + L" " + update_detail::InstalledVersion();
}

std::wstring ReplaceAll(std::wstring text, const std::wstring& from, const std::wstring& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // scanned again. For example, "Version *** ready" with "***" and "2.0" becomes "Version 2.0
    // ready".
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

bool IsClickOn(const TNotifyUI& msg, LPCTSTR name) {
    // True only for a click whose sender is the control named `name`.
    return msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr && msg.pSender->GetName() == name;
}

}  // namespace

// --- Guidance window -----------------------------------------------------------------------------

CUpdateGuidanceWindow::CUpdateGuidanceWindow(CFacadeBase* parent)
    : m_pGuidanceTab(nullptr),
      m_pUpdateProgress(nullptr),
      m_nPackageSize(0),
      m_pParent(parent),
      m_pCloseBtn(nullptr),
      m_pCheckUpdateLb(nullptr),
      m_pDownloadLb(nullptr),
      m_bStartUpdater(false) {}

CUpdateGuidanceWindow::~CUpdateGuidanceWindow() = default;

LPCTSTR CUpdateGuidanceWindow::GetWindowClassName() const {
    return L"CUpdateGuidanceWindow";
}

CDuiString CUpdateGuidanceWindow::GetSkinFile() {
    return L"SkinXml\\KivUpdate\\UpdateGuidanceWindow.xml";
}

void CUpdateGuidanceWindow::InitWindow() {
    const LPCTSTR name = GetWindowClassName();
    m_pGuidanceTab = FindNamed<CTabLayoutUI>(m_pm, name, L"guidancetab", DUI_CTR_TABLAYOUT);
    m_pUpdateProgress = FindNamed<CProgressUI>(m_pm, name, L"updateprogress", DUI_CTR_PROGRESS);
    m_pCloseBtn = FindNamedControl(m_pm, name, L"closebtn");
    m_pCheckUpdateLb = FindNamedControl(m_pm, name, L"checkupdatelb");
    m_pDownloadLb = FindNamedControl(m_pm, name, L"downloadlb");
    // The check decides how the window ends; until it has, it cannot be closed.
    SetVisible(m_pCloseBtn, false);
    // The check's single result message is posted to this window's handle, so it arrives in
    // HandleCustomMessage.
    if (CUpdateFacade* facade = UpdateFacadeOf(m_pParent)) {
        facade->StartVersionNumThread(UPDATE_STYLE_STARTUP, m_hWnd);
    }
}

void CUpdateGuidanceWindow::Notify(TNotifyUI& msg) {
    WindowImplBase::Notify(msg);
}

LRESULT CUpdateGuidanceWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM, BOOL&) {
    // Exceptions are reported and go no further, and every message gives 0.
    try {
        switch (message) {
            case WM_UPDATE_CHECK_DONE:
                OnCheckResult();
                break;
            case WM_REQUEST_FAILED:
                ShowFailure(L"id_check_updates_failed");
                break;
            case WM_UPDATE_DOWNLOAD_FAILED:
                // The check went through: what failed is the download, and the player can act on a full disk.
                ShowFailure(wParam == kUpdateDownloadDiskFull ? L"id_download_new_version_disk_full"
                                                              : L"id_download_new_version_failed");
                break;
            case WM_UPDATE_DOWNLOAD_SIZE:
                // wParam carries only the low 32 bits, so the stored size lies between 0 and 4 GiB
                // less one byte.
                m_nPackageSize = static_cast<DWORD>(wParam);
                SetProgressMax(m_pUpdateProgress, m_nPackageSize);
                break;
            case WM_UPDATE_DOWNLOAD_PROGRESS:
                // Relies on WM_UPDATE_DOWNLOAD_SIZE coming first, which stored the size that
                // scales the bar.
                SetProgressValue(m_pUpdateProgress, m_nPackageSize, static_cast<DWORD>(wParam));
                break;
            case WM_UPDATE_DOWNLOAD_DONE:
                // The updater starts once the window is gone (OnFinalMessage): its warning box, should it
                // fail, runs a loop of its own that must not outlive this window's handling.
                m_bStartUpdater = true;
                Close();
                break;
            default:
                break;
        }
    } catch (const std::exception& error) {
        update_detail::ReportCaught(m_pParent, L"CUpdateGuidanceWindow::HandleCustomMessage", error.what());
    }
    return 0;
}

void CUpdateGuidanceWindow::OnCheckResult() {
    CUpdateFacade* facade = UpdateFacadeOf(m_pParent);
    if (facade == nullptr) {
        return;
    }
    CCheckUpdateParams params;
    facade->GetUpdateParams(params);
    // A download starts only when the reply succeeded, is marked compulsory and offers a version
    // above the installed one. Any other reply closes the window and leaves the update result as
    // it was.
    if (params.state && params.force && facade->IsNewerVersionOffered()) {
        SetText(m_pDownloadLb, TextOf(L"id_downloading_new_version") + params.version);
        if (m_pGuidanceTab != nullptr) {
            m_pGuidanceTab->SelectItem(kDownloadingPage);
        }
        // The facade keeps style 3 from InitWindow, so for this newer version it downloads to this
        // window. The download's size, progress and end messages come back to HandleCustomMessage.
        facade->StartUpdateWindow(m_hWnd);
        return;
    }
    Close();
}

// The update result is set false so that the start-up code can see the failure through
// GetUpdateResult.
void CUpdateGuidanceWindow::ShowFailure(LPCTSTR text) {
    if (CUpdateFacade* facade = UpdateFacadeOf(m_pParent)) {
        facade->SetUpdateResult(false);
    }
    if (m_pGuidanceTab != nullptr) {
        // The failure label sits on the checking page, so a download failure switches back from
        // the downloading page.
        m_pGuidanceTab->SelectItem(kCheckingPage);
    }
    SetText(m_pCheckUpdateLb, TextOf(text));
    if (m_pCheckUpdateLb != nullptr) {
        m_pCheckUpdateLb->SetTextColor(update_detail::kFailureTextColor);
    }
    // The close button appears only now, once the window has an outcome the player can dismiss.
    SetVisible(m_pCloseBtn, true);
}

void CUpdateGuidanceWindow::OnFinalMessage(HWND window) {
    // The facade is looked up before `delete this`, because m_bStartUpdater and m_pParent are gone
    // afterwards. StartUpdate then runs with no window left whose handling its warning box could
    // outlive.
    CUpdateFacade* facade = m_bStartUpdater ? UpdateFacadeOf(m_pParent) : nullptr;
    WindowImplBase::OnFinalMessage(window);
    delete this;
    if (facade != nullptr) {
        facade->StartUpdate();
    }
}

// --- Prompt window -------------------------------------------------------------------------------

CUpdatePromptWindow::CUpdatePromptWindow(CFacadeBase* parent, PromptReply reply)
    : m_Reply(reply),
      m_pCloseBtn(nullptr),
      m_pShowInfoLb(nullptr),
      m_pBoxPicture(nullptr),
      m_pVersionLb(nullptr),
      m_pParent(parent),
      m_pOkBtn(nullptr),
      m_pUpdateBtn(nullptr) {}

CUpdatePromptWindow::~CUpdatePromptWindow() = default;

LPCTSTR CUpdatePromptWindow::GetWindowClassName() const {
    return L"CUpdatePromptWindow";
}

CDuiString CUpdatePromptWindow::GetSkinFile() {
    return L"SkinXml\\KivUpdate\\UpdatePromptWindow.xml";
}

void CUpdatePromptWindow::InitWindow() {
    const LPCTSTR name = GetWindowClassName();
    m_pShowInfoLb = FindNamedControl(m_pm, name, L"showinfolb");
    m_pBoxPicture = FindNamedControl(m_pm, name, L"boxpicture");
    m_pVersionLb = FindNamedControl(m_pm, name, L"versionlb");
    m_pOkBtn = FindNamedControl(m_pm, name, L"okbtn");
    m_pUpdateBtn = FindNamedControl(m_pm, name, L"updatebtn");
    m_pCloseBtn = FindNamedControl(m_pm, name, L"closebtn");
    SetText(m_pShowInfoLb, TextOf(L"id_checking_new_version"));
    SetText(m_pVersionLb, VersionLine());
    // The checking text and version line are already set, so a stored reply only replaces them.
    if (m_Reply == PromptReply::kLastReply) {
        ShowCheckResult();
        return;
    }
    CUpdateFacade* facade = UpdateFacadeOf(m_pParent);
    if (facade == nullptr) {
        // Without a facade no check can start, so the failure shows at once with the close and OK
        // buttons.
        ShowFailure();
        return;
    }
    // The check ends in its result or its failure within its time-out; until then the window stays, so that
    // the check's answer has a window to go to and no second check starts meanwhile.
    SetVisible(m_pCloseBtn, false);
    facade->StartVersionNumThread(UPDATE_STYLE_MANUAL, m_hWnd);
}

void CUpdatePromptWindow::ShowCheckResult() {
    CUpdateFacade* facade = UpdateFacadeOf(m_pParent);
    if (facade == nullptr) {
        return;
    }
    // Every result shown from here, success or failure, can be closed.
    SetVisible(m_pCloseBtn, true);
    CCheckUpdateParams params;
    facade->GetUpdateParams(params);
    if (!params.state) {
        // A reply that is not the service's answer carries no message of its own: it is a failed check.
        if (params.msg.empty()) {
            ShowFailure();
        } else {
            SetText(m_pShowInfoLb, params.msg);
        }
        return;
    }
    // The address is kept for the "Update" button, which hands it to the download window.
    m_strUrl = params.url;
    m_strOfferedVersion = params.version;
    // A newer version gets the download picture and the "Update" button; any other version gets
    // the smile picture and the OK button.
    if (facade->IsNewerVersionOffered()) {
        if (m_pBoxPicture != nullptr) {
            m_pBoxPicture->SetBkImage(L"Resource/KivUpdate/updateload.png");
        }
        SetText(m_pShowInfoLb, L"The latest version " + params.version);
        SetVisible(m_pUpdateBtn, true);
    } else {
        if (m_pBoxPicture != nullptr) {
            m_pBoxPicture->SetBkImage(L"Resource/KivUpdate/smile.png");
        }
        SetText(m_pShowInfoLb, TextOf(L"id_have_latest_version_tips"));
        SetVisible(m_pOkBtn, true);
    }
}

void CUpdatePromptWindow::Notify(TNotifyUI& msg) {
    try {
        if (IsClickOn(msg, L"updatebtn")) {
            // The download window deletes itself when it closes.
            auto* download = new CKivUpdateWindow(m_pParent, m_strUrl);
            if (update_detail::CreateDialog(*download, GetWindow(m_hWnd, GW_OWNER),
                                            TextOf(L"id_update").c_str())) {
                download->ShowModal();
            } else {
                delete download;
            }
            Close();
            return;
        }
        // The OK button only closes; the facade deletes the prompt after its modal loop ends.
        if (IsClickOn(msg, L"okbtn")) {
            Close();
            return;
        }
    } catch (const std::exception& error) {
        update_detail::ReportCaught(m_pParent, L"CUpdatePromptWindow::Notify", error.what());
    }
    // Notifications not handled above, and those after a caught exception, go to the base class.
    WindowImplBase::Notify(msg);
}

void CUpdatePromptWindow::ShowFailure() {
    SetText(m_pShowInfoLb, TextOf(L"id_check_updates_failed"));
    if (m_pShowInfoLb != nullptr) {
        m_pShowInfoLb->SetTextColor(update_detail::kFailureTextColor);
    }
    SetVisible(m_pCloseBtn, true);
    // Both buttons become visible so that the failed check can be dismissed either way.
    SetVisible(m_pOkBtn, true);
}

LRESULT CUpdatePromptWindow::HandleCustomMessage(UINT message, WPARAM, LPARAM, BOOL&) {
    try {
        // Other messages, and the wParam, are ignored by this window.
        if (message == WM_UPDATE_CHECK_DONE) {
            ShowCheckResult();
        } else if (message == WM_REQUEST_FAILED) {
            ShowFailure();
        }
    } catch (const std::exception& error) {
        update_detail::ReportCaught(m_pParent, L"CUpdatePromptWindow::HandleCustomMessage", error.what());
    }
    return 0;
}

void CUpdatePromptWindow::OnFinalMessage(HWND window) {
    // The facade deletes the prompt after its modal loop.
    WindowImplBase::OnFinalMessage(window);
}

// --- Download window -----------------------------------------------------------------------------

CKivUpdateWindow::CKivUpdateWindow(CFacadeBase* parent, std::wstring url)
    : m_pUpdateProgress(nullptr),
      m_pProgressLb(nullptr),
      m_pVersionLb(nullptr),
      m_pShowInfoLb(nullptr),
      m_pDownloadLb(nullptr),
      m_nPackageSize(0),
      m_pParent(parent),
      m_strUrl(std::move(url)) {}

CKivUpdateWindow::~CKivUpdateWindow() {
    // Stops the thread and waits for it before the window's memory goes.
    m_pTask.reset();
}

LPCTSTR CKivUpdateWindow::GetWindowClassName() const {
    return L"CKivUpdateWindow";
}

CDuiString CKivUpdateWindow::GetSkinFile() {
    return L"SkinXml\\KivUpdate\\UpdateWindow.xml";
}

// The download starts as soon as the window exists, with its messages posted to this window's
// handle.
void CKivUpdateWindow::InitWindow() {
    const LPCTSTR name = GetWindowClassName();
    m_pUpdateProgress = FindNamed<CProgressUI>(m_pm, name, L"updateprogress", DUI_CTR_PROGRESS);
    m_pProgressLb = FindNamedControl(m_pm, name, L"progresslb");
    m_pVersionLb = FindNamedControl(m_pm, name, L"versionlb");
    m_pShowInfoLb = FindNamedControl(m_pm, name, L"showinfolb");
    m_pDownloadLb = FindNamedControl(m_pm, name, L"downloadlb");
    SetText(m_pVersionLb, VersionLine());
    StartDownload();
}

void CKivUpdateWindow::StartDownload() {
    // The task is made once for each window; a second StartDownload reuses it.
    if (!m_pTask) {
        m_pTask = std::make_unique<DownloadTask>(m_hWnd, m_strUrl, update_detail::ProgramFolder());
    }
    if (!m_pTask->Start()) {
        // The failure is posted with wParam 0 (kUpdateDownloadFailed), so it takes the same path
        // as a failure reported by the task, once the message loop runs.
        PostMessageW(m_hWnd, WM_UPDATE_DOWNLOAD_FAILED, 0, 0);
    }
}

void CKivUpdateWindow::Notify(TNotifyUI& msg) {
    WindowImplBase::Notify(msg);
}

LRESULT CKivUpdateWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM, BOOL&) {
    try {
        switch (message) {
            case WM_UPDATE_DOWNLOAD_SIZE:
                m_nPackageSize = static_cast<DWORD>(wParam);
                SetProgressMax(m_pUpdateProgress, m_nPackageSize);
                break;
            case WM_UPDATE_DOWNLOAD_PROGRESS: {
                const uint64_t received = static_cast<DWORD>(wParam);
                SetProgressValue(m_pUpdateProgress, m_nPackageSize, received);
                // A size of 0 leaves the percent text unchanged, so nothing divides by zero. For
                // example, 1,500,000 of 3,000,000 bytes gives "50%", and the cap keeps the text at
                // 100% or below.
                if (m_nPackageSize > 0) {
                    const uint64_t percent = std::min<uint64_t>(100, received * 100 / m_nPackageSize);
                    SetText(m_pProgressLb, std::to_wstring(percent) + L"%");
                }
                break;
            }
            case WM_UPDATE_DOWNLOAD_DONE: {
                // The finish window deletes itself when it closes.
                auto* finish = new CUpdateFinishWindow(m_pParent);
                if (update_detail::CreateDialog(*finish, GetWindow(m_hWnd, GW_OWNER),
                                                TextOf(L"id_update").c_str())) {
                    finish->ShowWindow(true);
                } else {
                    delete finish;
                }
                Close();
                break;
            }
            case WM_UPDATE_DOWNLOAD_FAILED:
                if (auto* operateLog =
                        ModuleOf<CUserOperateLogFacade>(m_pParent, ModuleNumber::kUserOperateLogFacade)) {
                    operateLog->SendOperateLog(kOperateCategory, kOperateUpdate, true,
                                               L"Update http download");
                }
                // Nothing downloads any more: the failure takes the place of the download's line.
                SetText(m_pShowInfoLb, TextOf(wParam == kUpdateDownloadDiskFull ? L"id_update_disk_full"
                                                                                : L"id_update_failed"));
                if (m_pShowInfoLb != nullptr) {
                    m_pShowInfoLb->SetTextColor(update_detail::kFailureTextColor);
                }
                // The failure may take two lines, in the room of the download's line.
                if (m_pShowInfoLb != nullptr && m_pDownloadLb != nullptr && m_pDownloadLb->IsVisible()) {
                    m_pShowInfoLb->SetFixedHeight(m_pShowInfoLb->GetFixedHeight() +
                                                  m_pDownloadLb->GetFixedHeight() +
                                                  m_pDownloadLb->GetPadding().top);
                }
                SetVisible(m_pDownloadLb, false);
                break;
            default:
                break;
        }
    } catch (const std::exception& error) {
        update_detail::ReportCaught(m_pParent, L"CKivUpdateWindow::HandleCustomMessage", error.what());
    }
    return 0;
}

void CKivUpdateWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    // Deleting the window runs its destructor, which stops the download task and waits for it.
    delete this;
}

// --- Finish window -------------------------------------------------------------------------------

CUpdateFinishWindow::CUpdateFinishWindow(CFacadeBase* parent) : m_pParent(parent), m_pUpdateEdit(nullptr) {}

CUpdateFinishWindow::~CUpdateFinishWindow() = default;

LPCTSTR CUpdateFinishWindow::GetWindowClassName() const {
    return L"CUpdateFinishWindow";
}

CDuiString CUpdateFinishWindow::GetSkinFile() {
    return L"SkinXml\\KivUpdate\\UpdateFinishWindow.xml";
}

void CUpdateFinishWindow::InitWindow() {
    m_pUpdateEdit = FindNamedControl(m_pm, GetWindowClassName(), L"updateedit");
    if (CUpdateFacade* facade = UpdateFacadeOf(m_pParent)) {
        CCheckUpdateParams params;
        facade->GetUpdateParams(params);
        // Each "***" in the language text becomes the offered version from the last reply.
        SetText(m_pUpdateEdit,
                ReplaceAll(TextOf(L"id_download_complete_restart_tips"), L"***", params.version));
    }
}

void CUpdateFinishWindow::Notify(TNotifyUI& msg) {
    try {
        if (IsClickOn(msg, L"immediaterestartbtn")) {
            RestartNow();
            return;
        }
        if (IsClickOn(msg, L"laterrestartbtn")) {
            if (CUpdateFacade* facade = UpdateFacadeOf(m_pParent)) {
                // With this flag set, the facade's Release starts the updater when the client
                // shuts down.
                facade->SetUpdateState(true);
            }
            Close();
            return;
        }
    } catch (const std::exception& error) {
        update_detail::ReportCaught(m_pParent, L"CUpdateFinishWindow::Notify", error.what());
    }
    WindowImplBase::Notify(msg);
}

void CUpdateFinishWindow::RestartNow() {
    CCheckUpdateParams params;
    if (CUpdateFacade* facade = UpdateFacadeOf(m_pParent)) {
        facade->GetUpdateParams(params);
    }
    // The updater ends this client as soon as it runs: the owner (the main window) first ends what must not
    // be cut off.
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    const auto tellOwner = [owner] {
        // SendMessageW waits until the owner has handled the message, so the owner finishes its
        // work before the updater can end the client. A destroyed owner is skipped.
        if (owner != nullptr && ::IsWindow(owner)) {
            ::SendMessageW(owner, WM_UPDATE_CLIENT_ENDING, 0, 0);
        }
    };
    // On success the window closes and PostQuitMessage(0) ends the thread's message loop.
    if (update_detail::LaunchUpdater(params.version, NextClientLogin::kAutomatic, tellOwner)) {
        Close();
        PostQuitMessage(0);
        return;
    }
    // On failure the box asks its question over this window, and the window stays open for another
    // try.
    update_detail::ShowUpdateFailedBox(m_pParent, MESSAGEBOX_QUESTION, m_hWnd);
}

LRESULT CUpdateFinishWindow::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL&) {
    // The finish window handles no custom messages.
    return 0;
}

void CUpdateFinishWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    // Self-deletion ends every path of the finish window, which nothing else owns once shown.
    delete this;
}
