#pragma once
// The about box: the client's version and a link to the platform's site. Run modally and deleted by
// CMessageBoxFacade::CreateAboutTolvaneWindow; nothing is freed when the window goes. UI thread only.

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxExport.h"
#include "messagebox/WindowCommon.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CAboutTolvaneWindow : public messagebox_detail::SkinnedWindow {
public:
    explicit CAboutTolvaneWindow(CFacadeBase* facade);
    ~CAboutTolvaneWindow() override;

    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    // With the resource facade (module 7): the link shows the site's address and the version label is
    // followed by the configured version. Without it both keep the skin's texts.
    void InitWindow() override;
    // "aboutbtn" opens the site in the default browser (http and https addresses only).
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    // The site's address: the resource facade's when there is one, else the deployment settings' SiteUrl.
    std::wstring SiteAddress();

    CFacadeBase* m_pFacade;
    DuiLib::CControlUI* m_pVersionInfo;
    DuiLib::CControlUI* m_pTextTitle;
    DuiLib::CControlUI* m_pCloseBtn;
    DuiLib::CControlUI* m_pAboutBtn;
};
