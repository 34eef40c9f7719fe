#pragma once
// The notification-area icon's menu. Its items post WM_MAIN_MENU_COMMAND (wParam the command, lParam 1)
// to the owner window; hovering an item shows the hover frame of its picture and a white label.
//
// Created with new and opened with Init; the menu frees itself when its window is gone (the toolkit's
// CMenuWnd), so nobody holds it afterwards. UI thread only.

#include <map>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CTrayMenu : public DuiLib::CMenuWnd {
public:
    CTrayMenu(HWND owner, CFacadeBase* facade);
    ~CTrayMenu() override;

    // The toolkit's Init, then finds the items and their labels. When the menu could not be built (no
    // window) it frees itself and nothing more is done: the object must not be used after Init.
    void Init(DuiLib::CMenuElementUI* owner, DuiLib::STRINGorID xml, POINT point,
              DuiLib::CPaintManagerUI* mainPaintManager,
              std::map<DuiLib::CDuiString, bool>* menuCheckInfo = nullptr,
              DWORD alignment = DuiLib::eMenuAlignment_Left | DuiLib::eMenuAlignment_Top) override;
    // "itemclick", "setfocus" and "killfocus" of the items; other events are ignored.
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    void OnItemClick(DuiLib::CControlUI* item);
    void OnItemHover(DuiLib::CControlUI* item, bool hover);

    HWND m_hOwner;
    CFacadeBase* m_pFacade;
    DuiLib::CControlUI* m_pSystemSetting;
    DuiLib::CControlUI* m_pSystemSettingLabel;
    DuiLib::CControlUI* m_pCheckUpdate;
    DuiLib::CControlUI* m_pCheckUpdateLabel;
    DuiLib::CControlUI* m_pAboutVesk;
    DuiLib::CControlUI* m_pAboutVeskLabel;
    DuiLib::CControlUI* m_pMainExit;
    DuiLib::CControlUI* m_pMainExitLabel;
};
