#include "login/LoginWindowFactory.h"

#include "login/LoginWindow.h"

DuiLib::WindowImplBase* CLoginWindowFactory::MakeLoginWindow(CFacadeBase* parent, bool autoLogin) {
    return new CLoginWindow(parent, autoLogin);
}

DuiLib::WindowImplBase* CLoginWindowFactory::MakeSmallNumberWindow(CFacadeBase*, const std::wstring&) {
    return nullptr;
}
