/*
 * Builds the login library's two windows on the heap for the login facade; each window object
 * deletes itself once its native window has been created and destroyed.
 */
#include "login/LoginWindowFactory.h"

#include "login/LoginWindow.h"
#include "login/UserSmallNumberWindow.h"

DuiLib::WindowImplBase* CLoginWindowFactory::MakeLoginWindow(CFacadeBase* parent, bool autoLogin) {
    return new CLoginWindow(parent, autoLogin);
}

DuiLib::WindowImplBase* CLoginWindowFactory::MakeSmallNumberWindow(CFacadeBase* parent,
                                                                   const std::wstring& gameUrl) {
    return new CUserSmallNumberWindow(parent, gameUrl);
}
