#pragma once
// The root of the client's module tree: one object per library (the facades), each given the root as its
// parent, initialised in a fixed order, reached by number through GetModule, and released in a fixed order
// at the end of the run.
//
// One per process (GetInstance), made before the start flow and released after the engine shut down.
// Construction, initialisation and release run on the UI thread; GetModule is also called from request
// threads and the game bridge's thread while the tree exists, which is safe because the tree does not change
// between initialisation and release.
//

#include <memory>

#include "commlib/FacadeBase.h"
#include "platform/winapi/WinTypes.h"

class CLogHelper;
class CNetWorkManager;
class CLoginFacade;
class CMessageBoxFacade;
class CUsersFacade;
class CResourceFacade;
class CUserOperateLogFacade;
class CBrowserHost;
// The games main facade and the update facade.
class CGamesMainFacade;
class CUpdateFacade;

class CBusinessFacade : public CFacadeBase {
public:
    // The process's root, made on the first call; null after Release until the next call.
    static CBusinessFacade* GetInstance();

    // Builds every module, none initialised.
    CBusinessFacade();
    ~CBusinessFacade() override;
    CBusinessFacade(const CBusinessFacade&) = delete;
    CBusinessFacade& operator=(const CBusinessFacade&) = delete;

    // 0 network manager, 1 login, 2 message box, 3 log helper, 4 games main, 5 users, 6 update, 7 resource,
    // 8 user-operation log, 9 browser host; null for any other number.
    void* GetModule(int id) override;

    // The executable's instance handle, handed to the browser host during initialisation.
    void SetInstanceHandle(HINSTANCE instance) { m_hInstance = instance; }

    // Initialises the modules in order: log helper, resource, browser host (its instance handle), network
    // manager, user-operation log, users, message box, login, games main (an observer of the network
    // manager, which must exist), update. The first that fails shows a box "<Module>
    // initialize fail！" captioned "Error" and returns 0; the ones after it are not initialised. 1 when all
    // succeeded.
    int Initialize();
    // Releases and deletes every module (login, users, games main (detached from the network manager),
    // update (which may start the updater, with the message box module still there), message box,
    // user-operation log, browser host
    // (deleted, closing no window), network manager, resource, log helper), then deletes the root itself and
    // clears GetInstance. The root must not be used afterwards. Blocks until the network manager's threads
    // have ended.
    void Release();

private:
    HINSTANCE m_hInstance = nullptr;
    std::unique_ptr<CNetWorkManager> m_pNetWorkManager;
    std::unique_ptr<CLoginFacade> m_pLoginFacade;
    std::unique_ptr<CLogHelper> m_pLogHelper;
    std::unique_ptr<CMessageBoxFacade> m_pMessageBoxFacade;
    std::unique_ptr<CUsersFacade> m_pUsersFacade;
    std::unique_ptr<CResourceFacade> m_pResourceFacade;
    std::unique_ptr<CUserOperateLogFacade> m_pUserOperateLogFacade;
    std::unique_ptr<CBrowserHost> m_pBrowserHost;
    // The games main facade and the update facade.
    std::unique_ptr<CGamesMainFacade> m_pGamesMainFacade;
    std::unique_ptr<CUpdateFacade> m_pUpdateFacade;
};
