#pragma once
// The sub-account window ("SmallAccount"): the sub-accounts kept under SmallNumber in the main user's
// settings file, binding new ones (by name and password, or through a provider in the system browser),
// removing them, and logging one in for a game page. A logged-in sub-account goes to the owner as
// WM_ACCOUNT_DATA (wParam the page address, lParam the login id; both valid during the call) and the
// window closes.
//
// A provider login comes back as WM_COPYDATA from the helper program this window started: it is taken only
// while the window waits for it, with wParam 0, from that very process and user. A helper that does not
// start, or ends while its login is still awaited, is shown as the provider login's failure (or that no web
// browser could be started) under the account field. A login reply counts as a login only when it names a
// uid and a login id.
//
// The object deletes itself when its native window is destroyed (OnFinalMessage), after telling the login
// facade. UI thread only.

#include <memory>
#include <string>

#include "commlib/FacadeBase.h"
#include "login/LoginExport.h"
#include "login/LoginWindowCommon.h"
#include "platform/duilib/UIlib.h"
#include "utilitylib/ResultData.h"

class CLoginFacade;

class ZORV_LOGIN_API CUserSmallNumberWindow : public DuiLib::WindowImplBase {
public:
    CUserSmallNumberWindow(CFacadeBase* parent, std::wstring gameUrl);
    ~CUserSmallNumberWindow() override;

    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    CLoginFacade* LoginFacade() const;
    void LoadSmallNumbers();
    void AddSmallNumberItem(const std::wstring& name, bool enabled);
    void SetSmallNumberItemEnabled(const std::wstring& name, bool enabled);
    void OnControlClick(DuiLib::TNotifyUI& msg);
    void SetWide(bool wide);
    void LoginSmallAccount(_RESULTDATA* record);
    // Starts the helper for `provider`; false when it did not start (the failure is shown).
    bool ThirdPartyBrowserLogin(const std::wstring& provider);
    bool OnCopyData(WPARAM wParam, LPARAM lParam);
    void BindSmallNumber();
    void StartBindLogin();
    bool IsBindDataLegal(const std::wstring& name, const std::wstring& password);
    void LoginSuccess();
    void ThirdPartyLoginSuccess(const wchar_t* address);
    void SmallAccountLoginSuccess(bool cookiesOnly);
    void ShowLoginFail();
    void DeleteSmallNumber(DuiLib::CControlUI* button);
    void ResetBindButton();
    void ShowError(DuiLib::CControlUI* label, const std::wstring& text);
    void HandOver(_RESULTDATA* record);
    void Report(const wchar_t* format, const std::exception* error);

    // The settings file of the main user, and what it holds under SmallNumber.
    std::wstring SettingFile() const;
    bool IsSmallNumberSaved(const std::wstring& name) const;
    void SaveSmallNumber(const std::wstring& name, const std::wstring& password, const std::wstring& url);
    void RemoveSmallNumber(const std::wstring& name);

    CFacadeBase* m_pParent;
    std::wstring m_strGameUrl;
    bool m_bLoginStarted = false;
    bool m_bStoredProviderLogin = false;
    std::wstring m_strPendingProvider;
    // The helper started last, and whether its hand-back is awaited.
    login_window::ProviderHelper m_Helper;

    DuiLib::CListUI* m_pSmallNumList = nullptr;
    DuiLib::CControlUI* m_pNewAccountLogin = nullptr;
    DuiLib::CControlUI* m_pUserBlock = nullptr;
    DuiLib::CControlUI* m_pNoUserShow = nullptr;
    DuiLib::CControlUI* m_pUserName = nullptr;
    DuiLib::CControlUI* m_pPassword = nullptr;
    DuiLib::CControlUI* m_pUserShow = nullptr;
    DuiLib::CControlUI* m_pPasswordShow = nullptr;
    DuiLib::CControlUI* m_pSaveAccountBtn = nullptr;
    DuiLib::CControlUI* m_pAllInGameBtn = nullptr;
    DuiLib::CDialogBuilder m_ItemBuilder;
};
