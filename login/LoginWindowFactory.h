#pragma once
// The login library's own window factory, the login facade's default: it builds the login window and the
// sub-account window. Any thread (it only allocates).

#include "login/LoginExport.h"
#include "login/LoginFacade.h"

class ZORV_LOGIN_API CLoginWindowFactory : public ILoginWindowFactory {
public:
    // A new CLoginWindow (it deletes itself once created and destroyed).
    DuiLib::WindowImplBase* MakeLoginWindow(CFacadeBase* parent, bool autoLogin) override;
    // A new CUserSmallNumberWindow (it deletes itself once created and destroyed).
    DuiLib::WindowImplBase* MakeSmallNumberWindow(CFacadeBase* parent, const std::wstring& gameUrl) override;
};
