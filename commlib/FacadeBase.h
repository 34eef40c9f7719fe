#pragma once
// The root of the client's module tree. The client program creates one root object implementing
// it; every module facade, window and request thread is given a pointer to it at construction and
// reaches a sibling module only by asking the root for it by number (GetModule). The holder of a
// root pointer never owns or frees it, tests every result for null and skips the work that needs a
// missing module silently; the root outlives every holder.

#include "commlib/CommExport.h"

// The client's module numbers: what GetModule is asked for, and the class each number stands for.
enum class ModuleNumber : int {
    kNetWorkManager = 0,        // CNetWorkManager
    kLoginFacade = 1,           // CLoginFacade
    kMessageBoxFacade = 2,      // CMessageBoxFacade
    kLogHelper = 3,             // CLogHelper
    kGamesMainFacade = 4,       // CGamesMainFacade
    kUsersFacade = 5,           // CUsersFacade
    kUpdateFacade = 6,          // CUpdateFacade
    kResourceFacade = 7,        // CResourceFacade
    kUserOperateLogFacade = 8,  // CUserOperateLogFacade
    kSharedSession = 9,         // the shared session record
};

class ZORV_COMM_API CFacadeBase {
public:
    CFacadeBase();
    // There is no state: copying copies nothing.
    CFacadeBase(const CFacadeBase& other);
    CFacadeBase& operator=(const CFacadeBase& other);
    virtual ~CFacadeBase();

    // The module registered under `id`, or null when there is none; the caller converts it to the
    // class the number stands for. Called from the UI thread and from request worker threads at
    // once: an implementation answers without side effects and without blocking.
    virtual void* GetModule(int id) = 0;
};
