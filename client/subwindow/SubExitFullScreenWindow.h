#pragma once
// CSubExitFullScreenWindow: the small floating button a game window in full screen shows near the top of
// the screen when the pointer moves. Its click sends WM_TOGGLE_FULL_SCREEN to the game window (its owner)
// and hides it; it also hides when it loses the keyboard focus. Made by the game window on first need and
// kept as long as it. The message box library's exit-full-screen window serves the main window the same
// way; both may live at once. UI thread only.

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"
#include "platform/duilib/WinImplBase.h"

class CSubExitFullScreenWindow : public DuiLib::WindowImplBase {
public:
    static constexpr wchar_t kClassName[] = L"CExitFullScreenWindow";

    explicit CSubExitFullScreenWindow(CFacadeBase* facade);

    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;

private:
    CFacadeBase* m_pFacade;
};
