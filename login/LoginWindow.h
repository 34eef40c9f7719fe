#pragma once
// CLoginWindow: the modal login window (caption "VeskLogin"). The user logs in with an account name and
// password (and a verification code when the service asks for one), with a provider account through the
// helper program VeskThirdLogin, or without typing from the last user's stored login data or remembered
// password. On success it stores the identity in the login facade, remembers the user ("LastLoginUser" of
// ZorvConfig.fig holds the uid; the user's settings file keeps the encrypted password or stored login
// data), reports the login and closes with 1. It also opens the remembered-users list, the language list,
// the registration window and the password-reset page.
//
// Built by the library's window factory and run by CLoginFacade::CreateLoginWindow. The window deletes
// itself: OnFinalMessage makes the facade forget it and deletes the object. When Create fails (the skin
// cannot be built) OnFinalMessage never comes and the creator deletes it.
//
// Provider hand-back: a WM_COPYDATA is taken only while a provider login is awaited, with wParam 0, from
// the helper process this window started last (its pid, and the user's own uid). Anything else is
// ignored. When that helper does not start, or ends while its login is still awaited, the window shows the
// provider login's failure (or that no web browser could be started) under the account field.
//
// UI thread only. Request threads reach the window through its messages (login/LoginMessages.h).

#include <string>

#include "commlib/FacadeBase.h"
#include "login/LoginExport.h"
#include "login/LoginWindowCommon.h"
#include "platform/duilib/UIlib.h"
#include "usersmanager/UserSetting.h"
#include "utilitylib/ResultData.h"

class CLoginFacade;
class CUsersFacade;

class ZORV_LOGIN_API CLoginWindow : public DuiLib::WindowImplBase {
public:
    // Stored login data is used for this long after the login that stored it.
    static constexpr int kLoginDataLifetimeSeconds = 2592000;

    // parent: the root facade, not owned (may be null: every step that needs a module then does
    // nothing). autoLogin: whether the window may log the last user in by itself.
    CLoginWindow(CFacadeBase* parent, bool autoLogin);
    ~CLoginWindow() override;

    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
    void Notify(DuiLib::TNotifyUI& msg) override;

    // Fills the form from that user's settings (no automatic login); nothing when they cannot be read.
    // The remembered-users list calls it when an entry is clicked.
    void LoadKivConfig(const std::wstring& userId);
    // The registration window's hand-back: wParam the new account's name (const wchar_t*, may be null).
    // A name that is not empty goes into the account field; the window is shown again.
    LRESULT OnRegisterNameMessage(WPARAM wParam, LPARAM lParam);

private:
    void NotifyClick(const DuiLib::CDuiString& name);
    void UserLoginBtn();
    bool IsDataLegal(const std::wstring& account, const std::wstring& password, const std::wstring& code);
    void GetVerifyCode();
    void ShowVerifyCode();
    void UserLoginMessage();
    void LoginSuccess();
    void LoginFail();
    void LoginNotAnswered();
    // Shows `text` under the account field as the login's failure; the login button works again.
    void ShowLoginFailure(const std::wstring& text);
    void ThirdPartyBrowserLogin(const std::wstring& provider);
    LRESULT OnCopyData(WPARAM wParam, LPARAM lParam);
    void ThirdPartyLoginMessage();
    void ThirdPartyLoginSuccess(const _RESULTDATA* record);
    void SaveLoginData(const _RESULTDATA& record, bool fromReply);
    bool LoginByLocalLoginData(const tagUserSetting& setting);
    void OnLocalDataLoginReady(const wchar_t* loginData);
    bool PasswordEncrypt(std::wstring input, std::wstring& output);
    bool PasswordDecode(std::wstring input, std::wstring& output);
    void SetUserOperateLogParameter(const std::wstring& userId, const std::wstring& userName);
    void SendOperateLog(bool success, const std::wstring& text);
    void SetLoginLog(const std::wstring& userId, const std::wstring& userName);
    void GetLoginedUsersList();
    int AddLoginedUser(class CLoginedUsersListWindow& list);
    int GetLoginedUserCount();
    void LoadKivConfig();
    // Steps 3 to 5 of filling the form from a user's settings; the automatic login only when asked.
    void FillForm(const tagUserSetting& setting, bool mayLogIn);
    void OpenLanguageList();
    void OpenPasswordReset();
    void OpenRegistration();
    void SetProviderButtonsEnabled(bool enabled);
    // Reports a caught exception as the client does ("Catch Error", step " %s").
    void ReportException(const wchar_t* step, const std::exception* error);

    CLoginFacade* LoginFacade() const;
    CUsersFacade* UsersFacade() const;
    // The site's root address: the resource facade's, else the deployment's "SiteUrl".
    std::wstring SiteRootAddress() const;

    CFacadeBase* m_pParent;
    bool m_bAutoLogin;
    std::wstring m_strVerifySessionId;
    int m_nLoginDataLifetime;
    // The helper started by the last provider button, and whether its hand-back is awaited.
    login_window::ProviderHelper m_Helper;

    DuiLib::CControlUI* m_pLoginContainer;
    DuiLib::CControlUI* m_pNicknameLab;
    DuiLib::CControlUI* m_pUserFrame;
    DuiLib::CEditUI* m_pUserNameEdit;
    DuiLib::CControlUI* m_pUsersBtn;
    DuiLib::CControlUI* m_pUserErrorMsg;
    DuiLib::CControlUI* m_pPasswordLab;
    DuiLib::CEditUI* m_pPasswordEdit;
    DuiLib::CControlUI* m_pPasswordErrorMsg;
    DuiLib::CControlUI* m_pVerifyCode;
    DuiLib::CEditUI* m_pVerifyEdit;
    DuiLib::CControlUI* m_pVerifyCodeImg;
    DuiLib::CControlUI* m_pVerifyCodeBtn;
    DuiLib::CControlUI* m_pVerifyCodeMsg;
    DuiLib::COptionUI* m_pKeepLogin;
    DuiLib::CControlUI* m_pForgetPasswordBtn;
    DuiLib::CControlUI* m_pLoginBtn;
    DuiLib::CControlUI* m_pNewUserLab;
    DuiLib::CControlUI* m_pRegisterBtn;
    DuiLib::CControlUI* m_pLoginWithLab;
    DuiLib::CControlUI* m_pFacebookBtn;
    DuiLib::CControlUI* m_pGoogleBtn;
    DuiLib::CControlUI* m_pLiveBtn;
    DuiLib::CControlUI* m_pDiscordBtn;
    DuiLib::CControlUI* m_pYahooBtn;
    DuiLib::CControlUI* m_pLanguageBtn;
};
