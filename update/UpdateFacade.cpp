/*
 * The update module of the root facade. It keeps the last version-check reply behind a mutex: the
 * version-check thread writes it, and the facade's other methods copy it out. Usually
 * StartVersionNumThread runs first and its thread stores the reply. The window is then told, and
 * StartUpdateWindow picks between downloading at once and prompting by the update style.
 * DownLoadUpdateFile drives the one reusable DownloadTask, and StartUpdate launches the updater.
 * Initialize attaches to the network manager and Release detaches. A restart deferred by
 * SetUpdateState(true) is carried out in Release.
 */
#include "update/UpdateFacade.h"

#include <exception>
#include <utility>

#include "commlib/NetWorkManager.h"
#include "update/DownloadTask.h"
#include "update/GetVersionNumThread.h"
#include "update/UpdateCommon.h"
#include "update/UpdateMessages.h"
#include "update/UpdateWindows.h"
#include "update/VersionNumber.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"

using update_detail::ModuleOf;
using update_detail::TextOf;

namespace {

// The same id is passed to AttachModule and DetachModule, so both must use this value.
constexpr int kObserverId = 1;
constexpr char kLogTag[] = "Update";

}  // namespace

CUpdateFacade::CUpdateFacade(CFacadeBase* parent)
    : m_pParent(parent),
      m_bRestartLater(false),
      m_nUpdateStyle(UPDATE_STYLE_STARTUP),
      m_pPromptWindow(nullptr),
      m_bUpdateResult(true) {}

CUpdateFacade::~CUpdateFacade() {
    delete m_pPromptWindow;
    m_pPromptWindow = nullptr;
    // The task's destructor stops its thread and waits for it.
    m_pDownloadTask.reset();
}

int CUpdateFacade::Initialize() {
    // Without a root there is nothing to attach to and initialisation counts as done (1); a root
    // without the network manager returns 0.
    if (m_pParent == nullptr) {
        return 1;
    }
    auto* network = ModuleOf<CNetWorkManager>(m_pParent, ModuleNumber::kNetWorkManager);
    if (network == nullptr) {
        return 0;
    }
    network->AttachModule(this, kObserverId);
    return 1;
}

void CUpdateFacade::Release() {
    if (auto* network = ModuleOf<CNetWorkManager>(m_pParent, ModuleNumber::kNetWorkManager)) {
        network->DetachModule(this, kObserverId);
    }
    // Only a deferred restart launches here. The client is started again only when the updater did
    // not start and HandOverRestart accepted the restart. LaunchOrReport has then already shown
    // the failure box.
    if (m_bRestartLater && !LaunchOrReport() && m_bRestartHandedOver) {
        // The player still gets the client the restart promised, without the update.
        update_detail::StartClientAgain(m_NextLogin);
    }
}

void CUpdateFacade::Process(CPacket*) {}

void CUpdateFacade::SetUpdateState(bool restartLater) {
    m_bRestartLater = restartLater;
}

bool CUpdateFacade::HandOverRestart(NextClientLogin login) {
    // A hand-over is accepted only after a restart was deferred; the login it records goes to the
    // updater and to the fallback restart.
    if (!m_bRestartLater) {
        return false;
    }
    m_bRestartHandedOver = true;
    m_NextLogin = login;
    return true;
}

void CUpdateFacade::SetUpdateResult(bool result) {
    m_bUpdateResult = result;
}

bool CUpdateFacade::GetUpdateResult() {
    return m_bUpdateResult;
}

void CUpdateFacade::SetUpdateStyle(int style) {
    m_nUpdateStyle = style;
}

int CUpdateFacade::GetUpdateStyle() {
    return m_nUpdateStyle;
}

void CUpdateFacade::SetUpdateParams(CCheckUpdateParams params) {
    // The version-check thread stores here while the facade reads, so both sides copy under the
    // same lock.
    std::lock_guard<std::mutex> lock(m_ParamsLock);
    m_UpdateParams = std::move(params);
}

void CUpdateFacade::GetUpdateParams(CCheckUpdateParams& params) {
    std::lock_guard<std::mutex> lock(m_ParamsLock);
    params = m_UpdateParams;
}

bool CUpdateFacade::IsNewerVersionOffered() {
    CCheckUpdateParams params;
    GetUpdateParams(params);
    // The comparison is strict: a reply naming the installed version offers nothing.
    return CVersionNumber(params.version) > CVersionNumber(update_detail::InstalledVersion());
}

void CUpdateFacade::StartVersionNumThread(int style, HWND notify) {
    // The style is stored before the check, so StartUpdateWindow later decides by it.
    m_nUpdateStyle = style;
    const auto settings = DeploymentSettings::Get();
    // Without deployment settings the site root is empty, and the request address starts with
    // "/?". That is neither https nor http, so the check ends as a failed request.
    auto* thread = new CGetVersionNumThread(m_pParent, settings ? settings->siteUrl : std::wstring(),
                                            update_detail::InstalledVersion(), notify);
    // The thread deletes itself; a failed start tells the window through the time-out path.
    thread->Start(true);
}

void CUpdateFacade::CreateUpdateGuidanceWindow(HWND parent) {
    try {
        // The window deletes itself when it closes.
        auto* window = new CUpdateGuidanceWindow(m_pParent);
        // The desktop's window list names each update window by its caption: the window's title in the
        // player's language.
        if (!update_detail::CreateDialog(*window, parent, TextOf(L"id_tolvane_update_guide").c_str())) {
            // A window that was never created never closes, so it would not delete itself.
            delete window;
            return;
        }
        window->ShowModal();
    } catch (const std::exception& error) {
        update_detail::ReportCaught(m_pParent, L"CUpdateFacade::CreateUpdateGuidanceWindow", error.what());
    }
}

void CUpdateFacade::StartUpdateWindow(HWND owner) {
    const bool newer = IsNewerVersionOffered();
    // Automatic and startup styles download at once but only for a newer version. Ask prompts only
    // for a newer version, manual prompts even when nothing newer is offered, and any other style
    // does nothing.
    switch (m_nUpdateStyle) {
        case UPDATE_STYLE_AUTOMATIC:
        case UPDATE_STYLE_STARTUP:
            if (newer) {
                DownLoadUpdateFile(owner);
            }
            return;
        case UPDATE_STYLE_ASK:
        case UPDATE_STYLE_MANUAL:
            if (m_nUpdateStyle == UPDATE_STYLE_MANUAL || newer) {
                ShowPromptWindow(owner, PromptReply::kLastReply);
            }
            return;
        default:
            return;
    }
}

void CUpdateFacade::RunManualCheck(HWND owner) {
    ShowPromptWindow(owner, PromptReply::kOwnCheck);
}

void CUpdateFacade::ShowPromptWindow(HWND owner, PromptReply reply) {
    // At most one prompt at a time: a call made while one is open returns at once.
    if (m_pPromptWindow != nullptr) {
        return;
    }
    m_pPromptWindow = new CUpdatePromptWindow(m_pParent, reply);
    if (update_detail::CreateDialog(*m_pPromptWindow, owner, TextOf(L"id_update").c_str())) {
        m_pPromptWindow->ShowModal();
    }
    // The prompt is deleted here whether or not it was created, after ShowModal has returned.
    delete m_pPromptWindow;
    m_pPromptWindow = nullptr;
}

void CUpdateFacade::CreateDownSuccessWindow(HWND parent) {
    // The window deletes itself when it closes.
    auto* window = new CUpdateFinishWindow(m_pParent);
    if (!update_detail::CreateDialog(*window, parent, TextOf(L"id_update").c_str())) {
        delete window;
        return;
    }
    // Unlike the prompt this window is modeless, so the call returns while it is still shown.
    window->ShowWindow(true);
}

void CUpdateFacade::DownLoadUpdateFile(HWND notify) {
    CCheckUpdateParams params;
    GetUpdateParams(params);
    // The task is made once and reused. A running one is left alone, and an idle one is pointed at
    // the latest address and window.
    if (!m_pDownloadTask) {
        m_pDownloadTask = std::make_unique<DownloadTask>(notify, params.url, update_detail::ProgramFolder());
    } else if (m_pDownloadTask->IsBusy()) {
        VESK_LOG(info, kLogTag, "update download already running; not started again");
        return;
    } else {
        m_pDownloadTask->Retarget(notify, params.url);
    }
    if (!m_pDownloadTask->Start()) {
        // No thread runs to post the failure, so it is posted here; a task that is still busy
        // returned earlier without any post.
        PostMessageW(notify, WM_UPDATE_DOWNLOAD_FAILED, 0, 0);
    }
}

void CUpdateFacade::StartUpdate() {
    (void)LaunchOrReport();
}

bool CUpdateFacade::LaunchOrReport() {
    // Every attempt sets the result to true, whatever happens next.
    m_bUpdateResult = true;
    CCheckUpdateParams params;
    GetUpdateParams(params);
    if (update_detail::LaunchUpdater(params.version, m_NextLogin)) {
        return true;
    }
    // The box has no owner, and the call returns only once it has closed, so Release waits for it
    // as well.
    update_detail::ShowUpdateFailedBox(m_pParent, MESSAGEBOX_WARNING, nullptr);
    return false;
}
