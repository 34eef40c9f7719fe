#pragma once
// The settings window ("Setting") of the current user and the tip that refuses a shortcut already in use.
//
// Every change is written at once to the user's settings file; "Changes saved" shows for three seconds once
// a write (or a restore) succeeded. A new language or browser mode asks to restart: confirmed, it is saved,
// WM_RESTART_CLIENT goes to the owner and the window closes; a language not confirmed leaves the list
// showing the language in use. A shortcut is captured by pressing it while its
// edit has the keyboard focus; the screenshot shortcut is registered again on the owner as hot key 1524.
//
// CUsersFacade runs the settings window modally and deletes it; the conflict tip deletes itself when its
// window is destroyed. UI thread only.

#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"
#include "usersmanager/UsersFacade.h"
#include "usersmanager/UsersSettingExport.h"

#define WM_RESTART_CLIENT (WM_USER + 103)
#define HOTKEY_CAPTURE_SCREEN 1524

class ZORV_USERSSETTING_API CConflictTipWindow : public DuiLib::WindowImplBase {
public:
    CConflictTipWindow(std::wstring tip, HWND owner);

    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LPCTSTR GetResourceID() const override;
    DuiLib::CDuiString GetSkinFolder() override;

private:
    DuiLib::CControlUI* m_pTipLabel = nullptr;
    std::wstring m_strTip;
    HWND m_hOwner;
};

class ZORV_USERSSETTING_API CUserSettingWindow : public DuiLib::WindowImplBase {
public:
    explicit CUserSettingWindow(CFacadeBase* parent);

    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    LRESULT OnMouseWheel(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& bHandled) override;

private:
    CUsersFacade* Users() const;
    void LoadUserSetting();
    void OnOptionSelectChanged(DuiLib::TNotifyUI& msg);
    void OnLanguageItemSelect(DuiLib::TNotifyUI& msg);
    void OnLanguageSelected(DuiLib::CControlUI* combo);
    // The list shows the language in use again (after a new one was not confirmed); nothing while that is
    // not known.
    void ShowLanguageInUse();
    void OnEditSetFocus(DuiLib::TNotifyUI& msg);
    void OnShortcutKeyDown(unsigned key);
    void AppendModifier(const std::wstring& word);
    bool IsModifierOnly() const;
    bool IsCapturedKeyValid();
    void ShowCaptured(const std::wstring& text);
    void SaveFastSetting(DuiLib::TNotifyUI& msg);
    void SaveRoutineSetting(const wchar_t* key, bool flag);
    void SaveHotKey(const wchar_t* key, const std::wstring& text);
    void ShowRoutineSaved();
    void AskBrowserRestart(const wchar_t* value);
    bool AskRestart(const wchar_t* title, const wchar_t* text);
    void DefaultRoutineSetting();
    void DefaultFastKeySetting();
    void ShowConflictTip(DuiLib::CControlUI* edit, const std::wstring& conflict);
    void OperateLog(int number, const wchar_t* text);
    void Report(const wchar_t* format, const std::exception* error);
    static void CALLBACK SaveStateTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);

    CFacadeBase* m_pParent;
    DuiLib::CControlUI* m_pFocusedEdit = nullptr;
    std::wstring m_strCaptured;
    bool m_bLoaded = false;
    std::wstring m_strCurrentLanguage;

    DuiLib::CCheckBoxUI* m_pAutoLogin = nullptr;
    DuiLib::CCheckBoxUI* m_pStartRun = nullptr;
    DuiLib::COptionUI* m_pMinToTray = nullptr;
    DuiLib::COptionUI* m_pDirectOut = nullptr;
    DuiLib::COptionUI* m_pAutoUpdate = nullptr;
    DuiLib::COptionUI* m_pUnUpdate = nullptr;
    DuiLib::COptionUI* m_pGoogleBrowser = nullptr;
    DuiLib::COptionUI* m_pIeBrowser = nullptr;
    DuiLib::CComboUI* m_pLanguageCombo = nullptr;
    DuiLib::CTabLayoutUI* m_pSettingTab = nullptr;
    DuiLib::CControlUI* m_pRoutineSaveState = nullptr;
    DuiLib::CControlUI* m_pFastSaveState = nullptr;
    DuiLib::CControlUI* m_pEdits[6] = {};
};

// The library's own factory of the settings window, the users facade's default.
class ZORV_USERSSETTING_API CUserSettingWindowFactory : public IUserSettingWindowFactory {
public:
    DuiLib::WindowImplBase* MakeSettingWindow(CFacadeBase* parent) override;
};
