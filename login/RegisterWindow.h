#pragma once
// The registration window: the platform's registration page in a web control. The page reports through
// window.external.KivWebInvork a finished registration (type "reg"), a new content height ("ui_update") or
// an address to open in the system's browser ("open_external_view"). A confirmed registration hands the new
// login id to the opener (WM_REGISTER_NAME, sent) and closes the window.
//
// The window is its own script bridge (IDispatch), heard only from a frame of the origin (scheme, host,
// port) of the address it loaded. The bridge lives and dies with the window: the page holds no reference.
//
// The object deletes itself when its native window is destroyed (OnFinalMessage). UI thread only.

#include <string>
#include <vector>

#include "commlib/FacadeBase.h"
#include "login/LoginExport.h"
#include "platform/duilib/UIWebBrowser.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Dispatch.h"

class ZORV_LOGIN_API CRegisterWindow : public DuiLib::WindowImplBase,
                                       public DuiLib::CWebBrowserEventHandler,
                                       public IDispatch {
public:
    // `mode` 1: opened by the login window, which hid itself (the close button then ends the login);
    // 0: opened by the sub-account window.
    CRegisterWindow(CFacadeBase* parent, int mode);
    ~CRegisterWindow() override;

    // Creates the window over `parent` (caption "Login"), centres it and runs it modally: blocks until it
    // has closed; the object has deleted itself by then. False when the window could not be created: the
    // caller still owns the object then and deletes it.
    bool CreateRegisterWindow(HWND parent);

    // Sets the language ("lg") and new-client ("is_new_client") cookies for `address` and loads it. False
    // when the address is empty or the skin has no web control.
    bool LoadUrl(std::wstring address);

    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    // "loginbtn" hands the registered login id to a login-window opener and closes; "closebtn" closes and,
    // in mode 1, ends the login.
    void Notify(DuiLib::TNotifyUI& msg) override;

    // The page reaches this window as window.external.
    HRESULT GetExternal(IDispatch** dispatch) override;

    // The bridge: only "KivWebInvork" is known (id 100). Invoke handles a call of id 100 from a frame of
    // the loaded address's origin and always succeeds; nothing thrown escapes it.
    HRESULT GetIDsOfNames(const std::vector<std::wstring>& names, std::vector<DISPID>& ids) override;
    HRESULT Invoke(DISPID id, const std::vector<std::wstring>& arguments, const std::wstring& frameAddress,
                   std::wstring& result) override;

private:
    void OnPageMessage(const std::wstring& message);
    // A "reg" message: a failure is left to the page's own message; a success keeps the login id and,
    // once the success box is confirmed, hands it to the opener.
    void OnRegistered(bool succeeded, const std::wstring& loginId);
    // Sends WM_REGISTER_NAME with the registered login id to the parent window.
    void SendRegisterName();

    CFacadeBase* m_pParent;
    DuiLib::CWebBrowserUI* m_pWebCtl;
    std::wstring m_strLoginId;
    int m_nMode;
    DuiLib::CControlUI* m_pContentTxt;
    DuiLib::CControlUI* m_pLoginBtn;
    // The address loaded; page calls are heard only from its origin.
    std::wstring m_strAddress;
};
