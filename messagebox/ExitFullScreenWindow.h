#pragma once
// The floating button that leaves full-screen mode. Its click sends WM_TOGGLE_FULL_SCREEN to the owner
// window and hides the button; it also hides when it loses the keyboard focus. Owned and deleted by the
// message box facade (nothing is freed when the window goes). UI thread only.

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "messagebox/WindowCommon.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CExitFullScreenWindow : public messagebox_detail::SkinnedWindow {
public:
    explicit CExitFullScreenWindow(CFacadeBase* facade);
    ~CExitFullScreenWindow() override;

    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    CFacadeBase* m_pFacade;
};
