#include "client/app/BusinessFacade.h"

#include <chrono>
#include <string>

#include "client/app/GamesMainFacade.h"
#include "client/requests/ExitLogThread.h"
#include "client/browsermanager/BrowserHost.h"
#include "commlib/NetWorkManager.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/MessageBox.h"
#include "resource/ResourceFacade.h"
#include "update/UpdateFacade.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/Logger.h"

namespace {

CBusinessFacade* g_pBusinessFacade = nullptr;

// The exit log's time-out and a margin for its worker to return once it is given up on.
constexpr std::chrono::milliseconds kExitLogWait(6000);

// The box of the first module that fails; its text ends with a full-width exclamation mark.
int ReportFailure(const wchar_t* module) {
    const std::wstring text = std::wstring(module) + L" initialize fail\uFF01";
    MessageBoxW(nullptr, text.c_str(), L"Error", MB_ICONINFORMATION);
    return 0;
}

template <class Module>
void ReleaseAndDelete(std::unique_ptr<Module>& module) {
    if (module) {
        module->Release();
        module.reset();
    }
}

}  // namespace

CBusinessFacade* CBusinessFacade::GetInstance() {
    if (g_pBusinessFacade == nullptr) {
        g_pBusinessFacade = new CBusinessFacade();
    }
    return g_pBusinessFacade;
}

CBusinessFacade::CBusinessFacade() {
    m_pLogHelper = std::make_unique<CLogHelper>();
    m_pNetWorkManager = std::make_unique<CNetWorkManager>();
    m_pLoginFacade = std::make_unique<CLoginFacade>(this);
    m_pMessageBoxFacade = std::make_unique<CMessageBoxFacade>(this);
    m_pGamesMainFacade = std::make_unique<CGamesMainFacade>(this);
    m_pUsersFacade = std::make_unique<CUsersFacade>(this);
    m_pUpdateFacade = std::make_unique<CUpdateFacade>(this);
    m_pResourceFacade = std::make_unique<CResourceFacade>(this);
    m_pUserOperateLogFacade = std::make_unique<CUserOperateLogFacade>(this);
    m_pBrowserHost = std::make_unique<CBrowserHost>(this);
}

CBusinessFacade::~CBusinessFacade() {
    if (g_pBusinessFacade == this) {
        g_pBusinessFacade = nullptr;
    }
}

void* CBusinessFacade::GetModule(int id) {
    switch (static_cast<ModuleNumber>(id)) {
        case ModuleNumber::kNetWorkManager:
            return m_pNetWorkManager.get();
        case ModuleNumber::kLoginFacade:
            return m_pLoginFacade.get();
        case ModuleNumber::kMessageBoxFacade:
            return m_pMessageBoxFacade.get();
        case ModuleNumber::kLogHelper:
            return m_pLogHelper.get();
        case ModuleNumber::kGamesMainFacade:
            return m_pGamesMainFacade.get();
        case ModuleNumber::kUsersFacade:
            return m_pUsersFacade.get();
        case ModuleNumber::kUpdateFacade:
            return m_pUpdateFacade.get();
        case ModuleNumber::kResourceFacade:
            return m_pResourceFacade.get();
        case ModuleNumber::kUserOperateLogFacade:
            return m_pUserOperateLogFacade.get();
        case ModuleNumber::kSharedSession:
            return m_pBrowserHost.get();
        default:
            return nullptr;
    }
}

int CBusinessFacade::Initialize() {
    if (m_pLogHelper && !m_pLogHelper->Initialize(nullptr)) {
        return ReportFailure(L"LogHelper");
    }
    if (m_pResourceFacade && m_pResourceFacade->Initialize() == 0) {
        return ReportFailure(L"ResourceFacade");
    }
    if (m_pBrowserHost) {
        m_pBrowserHost->SetInstance(m_hInstance);
    }
    if (m_pNetWorkManager && m_pNetWorkManager->Initialize() != 1) {
        return ReportFailure(L"NetWorkManager");
    }
    if (m_pUserOperateLogFacade && m_pUserOperateLogFacade->Initialize() != 1) {
        return ReportFailure(L"UserOperateLogFacade");
    }
    if (m_pUsersFacade && !m_pUsersFacade->Initialize()) {
        return ReportFailure(L"UsersFacade");
    }
    if (m_pMessageBoxFacade && m_pMessageBoxFacade->Initialize() == 0) {
        return ReportFailure(L"MessageBoxFacade");
    }
    if (m_pLoginFacade && m_pLoginFacade->Initialize() == 0) {
        return ReportFailure(L"LoginFacade");
    }
    // The games main facade watches the network manager; the update facade comes last.
    if (m_pGamesMainFacade) {
        if (!m_pNetWorkManager) {
            return ReportFailure(L"GamesMainFacade");
        }
        m_pNetWorkManager->AttachModule(m_pGamesMainFacade.get(), 1);
    }
    if (m_pUpdateFacade && m_pUpdateFacade->Initialize() == 0) {
        return ReportFailure(L"UpdateFacade");
    }
    return 1;
}

void CBusinessFacade::Release() {
    // The exit log goes out as the client ends, and uses the modules: they stay until it was sent or
    // given up on at its time-out (its worker then returns at once).
    if (!CExitLogThread::WaitForPending(kExitLogWait)) {
        VESK_LOG(warn, "Tolvane", "the exit log was still being sent when the client ended");
    }
    ReleaseAndDelete(m_pLoginFacade);
    // Its destructor deletes a settings window it still holds.
    m_pUsersFacade.reset();
    // The games main facade stops watching the network manager; the update facade may still show a box.
    if (m_pGamesMainFacade) {
        if (m_pNetWorkManager) {
            m_pNetWorkManager->DetachModule(m_pGamesMainFacade.get(), 1);
        }
        m_pGamesMainFacade.reset();
    }
    ReleaseAndDelete(m_pUpdateFacade);
    ReleaseAndDelete(m_pMessageBoxFacade);
    ReleaseAndDelete(m_pUserOperateLogFacade);
    // The main window's browser window is not the host's to close: it goes with the main window.
    m_pBrowserHost.reset();
    if (m_pNetWorkManager) {
        m_pNetWorkManager->Close();
        m_pNetWorkManager.reset();
    }
    ReleaseAndDelete(m_pResourceFacade);
    m_pLogHelper.reset();
    delete this;
}
