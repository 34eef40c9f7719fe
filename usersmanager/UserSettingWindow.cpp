/*
 * Implements the user settings window and the small conflict tip it pops up, both DuiLib windows
 * whose skins come from resource 103. InitWindow finds the controls once and fills them from the
 * user's stored settings through CUsersFacade. After that, each change is saved as it happens.
 * Routine options go through SetUserSetting. Shortcuts are captured key by key in MessageHandler
 * and saved on the edit's text notification. A language choice is saved through LanguageManager
 * and followed by a restart request to the owner window. m_bLoaded keeps the selections made while
 * loading from being written back. A timer posts a private message that hides the "saved" labels
 * again.
 */
#include "usersmanager/UserSettingWindow.h"

#include <exception>

#include "loghelper/LogHelper.h"
#include "messagebox/MessageBoxFacade.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/WindowGeometry.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"
#include "utilitylib/SystemOperate.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kSettingClass[] = L"CUserSettingWindow";
constexpr wchar_t kTipClass[] = L"CConflictTipWindow";
constexpr unsigned kSkinResourceId = 103;
// Posted rather than acted on at once, so the restart question opens only after the combo's
// selection notification has returned.
constexpr UINT WM_LANGUAGE_SELECTED_SETTING = WM_USER + 106;
// Posted by SaveStateTimerProc. It hides both saved labels, whichever timer fired.
constexpr UINT WM_HIDE_SAVE_STATE = WM_USER + 1;
// Timer ids for the routine and shortcut saved labels. SaveStateTimerProc ignores any other id.
constexpr UINT_PTR kRoutineTimer = 10;
constexpr UINT_PTR kFastTimer = 11;
constexpr UINT kSavedShownMs = 3000;
constexpr int kTipWidth = 200;
// Key codes that the capture ignores, alongside Return, Pause and Escape.
constexpr unsigned kClearKey = 12;
constexpr unsigned kPrintKey = 42;

// The six shortcut edits and the keys they show, in the file's order.
constexpr const wchar_t* kEditNames[6] = {L"bosskeyedit",    L"soundedit",      L"tabtagedit",
                                          L"screenshotedit", L"fullscreenedit", L"updateedit"};
// Parallel to kEditNames: entry i is the stored name for the edit kEditNames[i].
constexpr const wchar_t* kKeyNames[6] = {L"BossKey",       L"SoundKey",      L"SwitchTabsKey",
                                         L"ScreenShotKey", L"FullScreenKey", L"RefreshKey"};

// Returns an empty text when the resource manager has no entry, so a null pointer never reaches
// std::wstring.
std::wstring TextOf(LPCTSTR id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    return text != nullptr ? text : L"";
}

}  // namespace

// --- Conflict tip
// --------------------------------------------------------------------------------------------

CConflictTipWindow::CConflictTipWindow(std::wstring tip, HWND owner)
    : m_strTip(std::move(tip)), m_hOwner(owner) {}

LPCTSTR CConflictTipWindow::GetWindowClassName() const {
    return kTipClass;
}

// The tip is created with new in ShowConflictTip and frees itself when its window is destroyed.
// Once Create has succeeded, nothing else may delete it.
void CConflictTipWindow::OnFinalMessage(HWND) {
    delete this;
}

void CConflictTipWindow::InitWindow() {
    m_pTipLabel = m_pm.FindControl(L"tipcontent");
    if (m_pTipLabel != nullptr) {
        m_pTipLabel->SetText(m_strTip.c_str());
    }
}

CDuiString CConflictTipWindow::GetSkinFile() {
    return L"SkinXml\\UsersSettingManager\\ConflictTipWindow.xml";
}

LRESULT CConflictTipWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Losing focus closes the tip, so a click anywhere else dismisses it. ShowConflictTip gives it
    // focus for this reason.
    if (message == WM_KILLFOCUS) {
        Close(1);
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

LPCTSTR CConflictTipWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

CDuiString CConflictTipWindow::GetSkinFolder() {
    return L"";
}

// --- Settings window
// -----------------------------------------------------------------------------------------

CUserSettingWindow::CUserSettingWindow(CFacadeBase* parent) : m_pParent(parent) {}

LPCTSTR CUserSettingWindow::GetWindowClassName() const {
    return kSettingClass;
}

// Deletes nothing, unlike the tip, so the object outlives its window.
void CUserSettingWindow::OnFinalMessage(HWND) {}

CDuiString CUserSettingWindow::GetSkinFile() {
    return L"SkinXml\\UsersSettingManager\\SettingWindow.xml";
}

CDuiString CUserSettingWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR CUserSettingWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

// Marks wheel messages handled, so the base window never processes them.
LRESULT CUserSettingWindow::OnMouseWheel(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = TRUE;
    return 0;
}

// Null without a parent or without a users module. Each caller in this file checks the result.
CUsersFacade* CUserSettingWindow::Users() const {
    return m_pParent != nullptr ? static_cast<CUsersFacade*>(
                                      m_pParent->GetModule(static_cast<int>(ModuleNumber::kUsersFacade)))
                                : nullptr;
}

void CUserSettingWindow::InitWindow() {
    // Returns null for a control the skin lacks, after logging its name.
    auto find = [this](LPCTSTR name) {
        CControlUI* control = m_pm.FindControl(name);
        if (control == nullptr) {
            VESK_LOG(err, "Setting", "the settings window's skin has no control {}",
                     winapi::WideToUtf8(name));
        }
        return control;
    };
    m_pAutoLogin = static_cast<CCheckBoxUI*>(find(L"autologinbox"));
    m_pStartRun = static_cast<CCheckBoxUI*>(find(L"startrunbox"));
    m_pMinToTray = static_cast<COptionUI*>(find(L"mintotrayopt"));
    m_pDirectOut = static_cast<COptionUI*>(find(L"directoutopt"));
    m_pAutoUpdate = static_cast<COptionUI*>(find(L"autoupdateopt"));
    m_pUnUpdate = static_cast<COptionUI*>(find(L"unupdateopt"));
    m_pGoogleBrowser = static_cast<COptionUI*>(find(L"googlebroweropt"));
    m_pIeBrowser = static_cast<COptionUI*>(find(L"iebroweropt"));
    m_pLanguageCombo = static_cast<CComboUI*>(find(L"languagecombo"));
    m_pSettingTab = static_cast<CTabLayoutUI*>(find(L"settingtab"));
    m_pRoutineSaveState = find(L"routinesavestate");
    m_pFastSaveState = find(L"fastsavestate");
    // The edits are stored in kEditNames order, which keeps m_pEdits[i] paired with kKeyNames[i].
    for (int i = 0; i < 6; ++i) {
        m_pEdits[i] = find(kEditNames[i]);
    }
    // The IE option starts hidden. OnOptionSelectChanged uses this to spot a stored "IE" while
    // loading.
    for (CControlUI* hidden :
         {static_cast<CControlUI*>(m_pIeBrowser), m_pRoutineSaveState, m_pFastSaveState}) {
        if (hidden != nullptr) {
            hidden->SetVisible(false);
        }
    }
    // The wheel does not change the combo's selection, and its scrollbar is narrowed to 10 pixels
    // with no arrow buttons.
    if (m_pLanguageCombo != nullptr) {
        m_pLanguageCombo->SetScrollSelect(false);
        if (CScrollBarUI* bar = m_pLanguageCombo->GetVerticalScrollBar()) {
            bar->SetShowButton1(false);
            bar->SetShowButton2(false);
            bar->SetFixedWidth(10);
        }
    }
    // Runs last, after every control pointer has been looked up.
    LoadUserSetting();
}

void CUserSettingWindow::LoadUserSetting() {
    try {
        CUsersFacade* users = Users();
        const std::wstring uid = users != nullptr ? users->GetUserUId() : L"";
        tagUserSetting setting;
        // With no user id, or a failed read, the skin's initial states stay, but m_bLoaded is
        // still set so that later changes are saved.
        if (!uid.empty() && users->GetUserSetting(uid.c_str(), &setting)) {
            if (m_pAutoLogin != nullptr && setting.AutoLogin == 1) {
                m_pAutoLogin->SetCheck(true);
            }
            if (m_pStartRun != nullptr && setting.StartRun == 1) {
                m_pStartRun->SetCheck(true);
            }
            // CloseStyle 1 selects exit directly, and any other value selects minimize to tray.
            // UpdateStyle 1 and BrowerType "IE" are handled the same way. The changes these
            // selections report arrive while m_bLoaded is false, so SaveRoutineSetting writes
            // nothing back.
            COptionUI* close = setting.CloseStyle == 1 ? m_pDirectOut : m_pMinToTray;
            COptionUI* update = setting.UpdateStyle == 1 ? m_pUnUpdate : m_pAutoUpdate;
            COptionUI* browser = std::wstring(setting.BrowerType) == L"IE" ? m_pIeBrowser : m_pGoogleBrowser;
            for (COptionUI* option : {close, update, browser}) {
                if (option != nullptr) {
                    option->Selected(true);
                }
            }
            const wchar_t* keys[6] = {setting.BossKey,       setting.SoundKey,      setting.SwitchTabsKey,
                                      setting.ScreenShotKey, setting.FullScreenKey, setting.RefreshKey};
            for (int i = 0; i < 6; ++i) {
                if (m_pEdits[i] != nullptr) {
                    m_pEdits[i]->SetText(keys[i]);
                }
            }
            // The combo shows the language in effect from LanguageManager, not the per-user
            // Language field.
            m_strCurrentLanguage = CCharacterConversion::GetUnicodeFromeUtf8(
                LanguageManager::GetInstance().GetCurrentLanguage());
            if (m_pLanguageCombo != nullptr) {
                m_pLanguageCombo->SetText(m_strCurrentLanguage.c_str());
                // When the name is not in the table, the combo keeps its selection and shows only
                // the text.
                const int index = LanguageManager::GetInstance().GetLanguageUiIndex(m_strCurrentLanguage);
                if (index != -1) {
                    m_pLanguageCombo->SelectItem(index, false);
                }
            }
        }
        // An exception before this point leaves m_bLoaded false, and SaveRoutineSetting then never
        // writes.
        m_bLoaded = true;
    } catch (const std::exception& error) {
        Report(L"CUserSettingWindow::LoadUserSetting %s", &error);
    } catch (...) {
        Report(L"CUserSettingWindow::LoadUserSetting %s", nullptr);
    }
}

void CUserSettingWindow::Notify(TNotifyUI& msg) {
    // A notification without a sender gets an empty name, which matches no button.
    const std::wstring name = msg.pSender != nullptr ? msg.pSender->GetName().GetData() : L"";
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        if (name == L"commoptbtn" && m_pSettingTab != nullptr) {
            m_pSettingTab->SelectItem(0);
        } else if (name == L"fastoptbtn" && m_pSettingTab != nullptr) {
            m_pSettingTab->SelectItem(1);
        } else if (name == L"defaultsettings_Gen") {
            DefaultRoutineSetting();
        } else if (name == L"defaultfastbtn") {
            DefaultFastKeySetting();
        } else if (name == L"finishbtn_Gen" || name == L"finishbtn_Sht") {
            // Either page's finish button closes the window with result 1, and the base Notify is
            // skipped for this click.
            Close(1);
            return;
        }
    } else if (msg.sType == DUI_MSGTYPE_ITEMSELECT) {
        OnLanguageItemSelect(msg);
    } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
        OnOptionSelectChanged(msg);
    } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
        OnEditSetFocus(msg);
    } else if (msg.sType == DUI_MSGTYPE_TEXTCHANGED) {
        // Text notifications from any control reach SaveFastSetting, which returns when no valid
        // capture is pending.
        SaveFastSetting(msg);
    }
    WindowImplBase::Notify(msg);
}

// --- Routine settings
// ----------------------------------------------------------------------------------------

void CUserSettingWindow::OperateLog(int number, const wchar_t* text) {
    if (m_pParent == nullptr) {
        return;
    }
    if (auto* log = static_cast<CUserOperateLogFacade*>(
            m_pParent->GetModule(static_cast<int>(ModuleNumber::kUserOperateLogFacade)))) {
        // The first argument is 6 for every entry sent from this window, and the item number comes
        // from the caller.
        log->SendOperateLog(6, number, true, text);
    }
}

void CUserSettingWindow::OnOptionSelectChanged(TNotifyUI& msg) {
    CControlUI* sender = msg.pSender;
    if (sender == m_pAutoLogin && m_pAutoLogin != nullptr) {
        // The stored value follows the tick: "1" when checked, "0" when not.
        SaveRoutineSetting(L"AutoLogin", m_pAutoLogin->GetCheck());
        OperateLog(4, L"Login automatically");
    } else if (sender == m_pStartRun && m_pStartRun != nullptr) {
        const bool ticked = m_pStartRun->GetCheck();
        // Unlike the save, the startup entry is updated even while m_bLoaded is false.
        if (ticked) {
            CSystemOperate::StartupRun();
        } else {
            CSystemOperate::DeleteStartupRun();
        }
        SaveRoutineSetting(L"StartRun", ticked);
        OperateLog(5, L"Launch at startup");
    } else if (sender == m_pMinToTray) {
        // The value written depends only on which option reported, not on whether that option is
        // now selected.
        SaveRoutineSetting(L"CloseStyle", false);
        OperateLog(6, L"Minimize to tray");
    } else if (sender == m_pDirectOut) {
        SaveRoutineSetting(L"CloseStyle", true);
    } else if (sender == m_pAutoUpdate) {
        SaveRoutineSetting(L"UpdateStyle", false);
    } else if (sender == m_pUnUpdate) {
        SaveRoutineSetting(L"UpdateStyle", true);
    } else if (sender == m_pGoogleBrowser) {
        // Asked once, for the mode that is now selected: the option losing it asks nothing.
        if (m_bLoaded && m_pGoogleBrowser->IsSelected()) {
            AskBrowserRestart(L"GOOGLE");
        }
    } else if (sender == m_pIeBrowser && m_pIeBrowser != nullptr) {
        if (m_bLoaded) {
            if (m_pIeBrowser->IsSelected()) {
                AskBrowserRestart(L"IE");
            }
        } else if (!m_pIeBrowser->IsVisible()) {
            // A stored "IE" while IE mode is not offered: the window switches to Google mode and asks.
            m_bLoaded = true;
            if (m_pGoogleBrowser != nullptr) {
                m_pGoogleBrowser->Selected(true);
            }
        }
    }
}

void CUserSettingWindow::SaveRoutineSetting(const wchar_t* key, bool flag) {
    CUsersFacade* users = Users();
    if (!m_bLoaded || users == nullptr) {
        return;
    }
    // Booleans are stored as "1" or "0". The label shows only when the facade reports success.
    if (users->SetUserSetting(users->GetUserUId(), key, flag ? L"1" : L"0")) {
        ShowRoutineSaved();
    }
}

void CUserSettingWindow::ShowRoutineSaved() {
    if (m_pRoutineSaveState != nullptr) {
        m_pRoutineSaveState->SetVisible(true);
    }
    // Setting the same timer id again restarts its count, so the label stays until 3 seconds after
    // the last save.
    SetTimer(m_hWnd, kRoutineTimer, kSavedShownMs, SaveStateTimerProc);
}

void CALLBACK CUserSettingWindow::SaveStateTimerProc(HWND window, UINT, UINT_PTR id, DWORD) {
    if (id != kRoutineTimer && id != kFastTimer) {
        return;
    }
    // The timer only posts a message instead of touching controls. It kills itself, so the label
    // is hidden once.
    PostMessageW(window, WM_HIDE_SAVE_STATE, 0, 0);
    KillTimer(window, id);
}

// True only when the message box module exists and the user chose OK. Without the module, every
// question counts as declined. Title and text are resource ids resolved through TextOf.
bool CUserSettingWindow::AskRestart(const wchar_t* title, const wchar_t* text) {
    auto* boxes = m_pParent != nullptr ? static_cast<CMessageBoxFacade*>(m_pParent->GetModule(
                                             static_cast<int>(ModuleNumber::kMessageBoxFacade)))
                                       : nullptr;
    return boxes != nullptr && boxes->CreateMessageBoxWindow(MESSAGEBOX_QUESTION, TextOf(title), TextOf(text),
                                                             m_hWnd) == MESSAGEBOX_RESULT_OK;
}

void CUserSettingWindow::AskBrowserRestart(const wchar_t* value) {
    if (!AskRestart(L"id_restart_message", L"id_switch_language_restart_tips")) {
        return;
    }
    CUsersFacade* users = Users();
    // The write and its label happen only after the user accepted. The restart is then requested
    // whatever the write's result.
    if (m_bLoaded && users != nullptr && users->SetUserSetting(users->GetUserUId(), L"BrowerType", value)) {
        ShowRoutineSaved();
    }
    // The owner window receives WM_RESTART_CLIENT, and this window closes right after.
    PostMessageW(GetWindow(m_hWnd, GW_OWNER), WM_RESTART_CLIENT, 0, 0);
    Close(1);
}

void CUserSettingWindow::OnLanguageItemSelect(TNotifyUI& msg) {
    if (msg.pSender != m_pLanguageCombo || m_pLanguageCombo == nullptr) {
        return;
    }
    // However the item was chosen (a click in the list, a key, automation), the combo shows its name, which
    // is what the restart keeps.
    CControlUI* item = m_pLanguageCombo->GetItemAt(m_pLanguageCombo->GetCurSel());
    const std::wstring name = item != nullptr ? item->GetText().GetData() : L"";
    if (name.empty()) {
        return;
    }
    m_pLanguageCombo->SetText(name.c_str());
    // Only a name that differs from the language in effect leads to the restart question. Choosing
    // the current one again just shows it.
    if (name != m_strCurrentLanguage) {
        // The combo pointer travels in WPARAM and comes back to OnLanguageSelected through
        // HandleCustomMessage.
        PostMessageW(m_hWnd, WM_LANGUAGE_SELECTED_SETTING, reinterpret_cast<WPARAM>(m_pLanguageCombo), 0);
    }
}

void CUserSettingWindow::OnLanguageSelected(CControlUI* combo) {
    if (combo == nullptr) {
        return;
    }
    if (!AskRestart(L"id_restart_message", L"id_switch_language_restart_tips")) {
        // Declining puts the combo back to the language in effect.
        ShowLanguageInUse();
        return;
    }
    const std::wstring name = combo->GetText().GetData();
    if (CUsersFacade* users = Users()) {
        // The per-user "Language" element is not part of the rebuilt file: this write fails, and
        // ClientConfig.ini is where the language is kept.
        users->SetUserSetting(users->GetUserUId(), L"Language", name.c_str());
        LanguageManager& languages = LanguageManager::GetInstance();
        // Turns the display name into a code. For example, "Deutsch" gives "de", and an unknown
        // name gives "en".
        const std::string code =
            languages.GetSupportLanguage(CCharacterConversion::GetUtf8FromeUnicode(name), 0, 1);
        // The language is saved only when the users module exists, but the restart below is
        // requested either way.
        languages.SaveLanguageConfig(code);
        ShowRoutineSaved();
    }
    PostMessageW(GetWindow(m_hWnd, GW_OWNER), WM_RESTART_CLIENT, 0, 0);
    Close(1);
}

void CUserSettingWindow::ShowLanguageInUse() {
    if (m_pLanguageCombo == nullptr || m_strCurrentLanguage.empty()) {
        return;
    }
    const int index = LanguageManager::GetInstance().GetLanguageUiIndex(m_strCurrentLanguage);
    if (index != -1) {
        // The last argument turns off the selection event, so restoring the item does not post
        // another language change.
        m_pLanguageCombo->SelectItem(index, false, false);
    }
    // The text is set after the selection, so the combo shows the name even when the index lookup
    // failed.
    m_pLanguageCombo->SetText(m_strCurrentLanguage.c_str());
}

void CUserSettingWindow::DefaultRoutineSetting() {
    try {
        // The routine page asks with the same resource ids as the shortcut reset.
        if (!AskRestart(L"id_shortcuts_recovery", L"id_revert_shortcuts_default_tips")) {
            return;
        }
        // The controls are reset first. The stored values are then reset together by
        // BackDefaultSetting(true).
        if (m_pAutoLogin != nullptr) {
            m_pAutoLogin->SetCheck(false);
        }
        if (m_pStartRun != nullptr) {
            m_pStartRun->SetCheck(false);
        }
        for (COptionUI* option : {m_pMinToTray, m_pAutoUpdate}) {
            if (option != nullptr) {
                option->Selected(true);
            }
        }
        if (m_pLanguageCombo != nullptr) {
            // Selects English's place in the list, which is 4 from the table.
            m_pLanguageCombo->SelectItem(LanguageManager::GetInstance().GetLanguageUiIndex(L"English"),
                                         false);
        }
        CUsersFacade* users = Users();
        bool restored = true;
        // With an empty user id, nothing is written and the saved label still shows.
        if (users != nullptr && *users->GetUserUId() != L'\0') {
            restored = users->BackDefaultSetting(true);
        }
        if (restored) {
            ShowRoutineSaved();
        }
    } catch (const std::exception& error) {
        Report(L"CUserSettingWindow::DefaultRoutineSetting %s", &error);
    } catch (...) {
        Report(L"CUserSettingWindow::DefaultRoutineSetting %s", nullptr);
    }
}

// --- Shortcuts
// -----------------------------------------------------------------------------------------------

void CUserSettingWindow::DefaultFastKeySetting() {
    try {
        if (!AskRestart(L"id_shortcuts_recovery", L"id_revert_shortcuts_default_tips")) {
            return;
        }
        // Defaults in kEditNames order: boss key Alt+Q, sound Alt+A, tab switch Ctrl+Tab,
        // screenshot Ctrl+Alt+A, full screen F11, refresh F5.
        const wchar_t* defaults[6] = {L"Alt+Q", L"Alt+A", L"Ctrl+Tab", L"Ctrl+Alt+A", L"F11", L"F5"};
        // The edits change without a captured key, so their text notifications save nothing.
        m_strCaptured.clear();
        for (int i = 0; i < 6; ++i) {
            if (m_pEdits[i] != nullptr) {
                m_pEdits[i]->SetText(defaults[i]);
            }
        }
        CUsersFacade* users = Users();
        bool restored = true;
        if (users != nullptr && *users->GetUserUId() != L'\0') {
            restored = users->BackDefaultSetting(false);
        }
        if (restored) {
            if (m_pFastSaveState != nullptr) {
                m_pFastSaveState->SetVisible(true);
            }
            // Shows the shortcut page's label, with its own timer id.
            SetTimer(m_hWnd, kFastTimer, kSavedShownMs, SaveStateTimerProc);
        }
    } catch (const std::exception& error) {
        Report(L"CUserSettingWindow::DefaultFastKeySetting %s", &error);
    } catch (...) {
        Report(L"CUserSettingWindow::DefaultFastKeySetting %s", nullptr);
    }
}

void CUserSettingWindow::OnEditSetFocus(TNotifyUI& msg) {
    // Focusing a shortcut edit starts a fresh capture. Focusing any other control leaves
    // m_pFocusedEdit as it was, and MessageHandler's focus test stops the capture.
    for (CControlUI* edit : m_pEdits) {
        if (edit != nullptr && msg.pSender == edit) {
            m_pFocusedEdit = edit;
            m_strCaptured.clear();
        }
    }
}

LRESULT CUserSettingWindow::MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& bHandled) {
    // The arrow keys step through the languages the closed list shows, past the places it keeps hidden; the
    // open list moves its own highlight.
    if (message == WM_KEYDOWN && (wParam == VK_UP || wParam == VK_DOWN) && m_pLanguageCombo != nullptr &&
        m_pm.GetFocus() == m_pLanguageCombo && !m_pLanguageCombo->IsDroppedDown()) {
        // For example, from Deutsch (6) a step down goes to the next visible item with text, which
        // is português brasileiro (10) when items 7 to 9 are hidden or blank. Past either end,
        // nothing matches and the selection stays.
        const int step = wParam == VK_DOWN ? 1 : -1;
        for (int i = m_pLanguageCombo->GetCurSel() + step; i >= 0 && i < m_pLanguageCombo->GetCount();
             i += step) {
            CControlUI* item = m_pLanguageCombo->GetItemAt(i);
            if (item != nullptr && item->IsOwnVisible() && !item->GetText().IsEmpty()) {
                // Goes through the normal selection notification, so moving to another language
                // leads to the restart question.
                m_pLanguageCombo->SelectItem(i);
                break;
            }
        }
        bHandled = true;
        return 0;
    }
    // Keys are a shortcut only while its edit has the keyboard focus: a key after clicking elsewhere is not.
    const bool capturing = m_pFocusedEdit != nullptr && m_pm.GetFocus() == m_pFocusedEdit;
    if (capturing && (message == WM_KEYDOWN || message == WM_SYSKEYDOWN)) {
        // The low word of wParam is the virtual key code.
        OnShortcutKeyDown(static_cast<unsigned>(LOWORD(wParam)));
        bHandled = true;
        return 0;
    }
    if (capturing && (message == WM_KEYUP || message == WM_SYSKEYUP)) {
        const unsigned key = static_cast<unsigned>(LOWORD(wParam));
        // VK_SHIFT, VK_CONTROL and VK_MENU are consecutive codes. Releasing one while only
        // modifiers were captured clears the edit, so a lone "Ctrl+" is never left showing.
        if (key >= VK_SHIFT && key <= VK_MENU && IsModifierOnly()) {
            m_strCaptured.clear();
            m_pFocusedEdit->SetText(L"");
        }
        bHandled = true;
        return 0;
    }
    if (capturing && (message == WM_CHAR || message == WM_SYSCHAR)) {
        // The edit shows what was captured, never the character typed.
        bHandled = true;
        return 0;
    }
    return WindowImplBase::MessageHandler(message, wParam, lParam, bHandled);
}

bool CUserSettingWindow::IsModifierOnly() const {
    // True for captures such as "Ctrl+" or "Ctrl+Alt+". The length test keeps a lone "+" from
    // counting.
    return m_pFocusedEdit != nullptr && m_strCaptured.size() > 1 && m_strCaptured.back() == L'+';
}

void CUserSettingWindow::ShowCaptured(const std::wstring& text) {
    // The capture holds the text only across SetText, so the text notification raised there finds
    // the full shortcut. The capture is empty afterwards.
    m_strCaptured = text;
    m_pFocusedEdit->SetText(text.c_str());
    m_strCaptured.clear();
}

void CUserSettingWindow::AppendModifier(const std::wstring& word) {
    // For example, Ctrl then Alt gives "Ctrl+Alt+", and Ctrl again adds nothing. An empty capture,
    // or one cleared after a finished key, starts over with this word. IsCapturedKeyValid rejects
    // these modifier-only texts, so showing them saves nothing.
    if (IsModifierOnly()) {
        if (m_strCaptured.find(word) == std::wstring::npos) {
            m_strCaptured += word;
        }
    } else {
        m_strCaptured = word;
    }
    m_pFocusedEdit->SetText(m_strCaptured.c_str());
}

void CUserSettingWindow::OnShortcutKeyDown(unsigned key) {
    if (m_pFocusedEdit == nullptr) {
        return;
    }
    switch (key) {
        case VK_BACK:
        case VK_DELETE:
            m_strCaptured.clear();
            m_pFocusedEdit->SetText(L"");
            return;
        case VK_TAB:
            // Tab alone becomes "Ctrl+Tab". After modifiers it completes them, so "Alt+" gives
            // "Alt+Tab", which IsCapturedKeyValid then refuses.
            ShowCaptured((m_strCaptured.empty() ? std::wstring(L"Ctrl+") : m_strCaptured) + L"Tab");
            return;
        // These keys never form a shortcut and leave the capture as it was.
        case kClearKey:
        case VK_RETURN:
        case VK_PAUSE:
        case VK_ESCAPE:
        case kPrintKey:
            return;
        case VK_SHIFT:
            AppendModifier(L"Shift+");
            return;
        case VK_CONTROL:
            AppendModifier(L"Ctrl+");
            return;
        case VK_MENU:
            AppendModifier(L"Alt+");
            return;
        default: {
            wchar_t text[CAnalyzeKeyValue::kMaxKeyTextChars] = {};
            CAnalyzeKeyValue analyser;
            // A key the analyser cannot name changes nothing.
            if (analyser.GetSetKeyChar(key, 0, text)) {
                ShowCaptured(text);
            }
        }
    }
}

bool CUserSettingWindow::IsCapturedKeyValid() {
    if (m_strCaptured.empty() || IsModifierOnly()) {
        return false;
    }
    CAnalyzeKeyValue analysed(m_strCaptured.c_str());
    // Alt+Tab without Ctrl and any Ctrl+Esc text are refused, and the edit is emptied.
    // Ctrl+Alt+Tab passes.
    const bool altTab = analysed.IsAlt() && !analysed.IsCtrl() && analysed.KeyName() == L"Tab";
    const bool ctrlEsc = analysed.IsCtrl() && analysed.KeyName() == L"Esc";
    if (altTab || ctrlEsc) {
        m_strCaptured.clear();
        if (m_pFocusedEdit != nullptr) {
            m_pFocusedEdit->SetText(L"");
        }
        return false;
    }
    return true;
}

void CUserSettingWindow::SaveFastSetting(TNotifyUI& msg) {
    try {
        if (!IsCapturedKeyValid()) {
            return;
        }
        const wchar_t* key = nullptr;
        // Matches the sender by position against m_pEdits[0] to m_pEdits[3]. When none matches,
        // key stays null and nothing is written, though the capture is still cleared.
        for (int i = 0; i < 4; ++i) {
            if (msg.pSender == m_pEdits[i]) {
                key = kKeyNames[i];
            }
        }
        const std::wstring captured = m_strCaptured;
        if (key != nullptr) {
            CUsersFacade* users = Users();
            wchar_t conflict[CUsersFacade::kKeyNameChars] = {};
            // On a clash, conflict receives the name of the shortcut already using these keys. The
            // tip shows it and nothing is saved.
            if (users != nullptr && users->IsConflictFastKey(key, captured.c_str(), conflict)) {
                ShowConflictTip(msg.pSender, conflict);
            } else {
                SaveHotKey(key, captured);
                // Only the screenshot shortcut is registered again here, on the owner window. The
                // old registration is removed first so that the id is free. A text that
                // GetHotKeyValue cannot parse leaves the old hotkey in place.
                if (std::wstring(key) == L"ScreenShotKey") {
                    unsigned modifiers = 0;
                    unsigned virtualKey = 0;
                    CAnalyzeKeyValue analysed(captured.c_str());
                    if (analysed.GetHotKeyValue(modifiers, virtualKey)) {
                        HWND owner = GetWindow(m_hWnd, GW_OWNER);
                        UnregisterHotKey(owner, HOTKEY_CAPTURE_SCREEN);
                        RegisterHotKey(owner, HOTKEY_CAPTURE_SCREEN, modifiers, virtualKey);
                    }
                }
            }
        }
        m_strCaptured.clear();
    } catch (const std::exception& error) {
        Report(L"CUserSettingWindow::SaveFastSetting %s", &error);
    } catch (...) {
        Report(L"CUserSettingWindow::SaveFastSetting %s", nullptr);
    }
}

void CUserSettingWindow::SaveHotKey(const wchar_t* key, const std::wstring& text) {
    CUsersFacade* users = Users();
    // The label and its timer run only when the facade reports that the write succeeded.
    if (users != nullptr && users->SetUserHotKeySetting(users->GetUserUId(), key, text.c_str())) {
        if (m_pFastSaveState != nullptr) {
            m_pFastSaveState->SetVisible(true);
        }
        SetTimer(m_hWnd, kFastTimer, kSavedShownMs, SaveStateTimerProc);
    }
}

void CUserSettingWindow::ShowConflictTip(CControlUI* edit, const std::wstring& conflict) {
    // The tip reads as the resource text followed by the clashing shortcut's name in quotes.
    const std::wstring tip = TextOf(L"id_clashes_whit") + L"\"" + conflict + L"\"";
    auto* window = new CConflictTipWindow(tip, m_hWnd);
    // Only a failed Create deletes the window here. After success, OnFinalMessage frees it.
    if (window->Create(m_hWnd, L"ConflictTip", WS_POPUP, WS_EX_WINDOWEDGE) == nullptr) {
        delete window;
        return;
    }
    // The points are in window coordinates: a 200 by 20 box with a small pointer below its left
    // part, reaching y 30. SetWindowRgn takes ownership of the region.
    const POINT points[] = {{0, 0}, {200, 0}, {200, 20}, {40, 20}, {30, 30}, {20, 20}, {0, 20}};
    SetWindowRgn(window->GetHWND(), CreatePolygonRgn(points, 7, WINDING), TRUE);
    const RECT rect = edit->GetPos();
    POINT corner{rect.left, rect.top};
    ClientToScreen(m_hWnd, &corner);
    const int width = rect.right - rect.left > 0 ? rect.right - rect.left : kTipWidth;
    // Placed 20 pixels above the edit's top-left corner, 40 pixels tall, and as wide as the edit,
    // or 200 pixels when the edit has no width.
    MoveWindow(window->GetHWND(), corner.x, corner.y - 20, width, 40, TRUE);
    window->ShowWindow(true, true);
    // With focus on the tip, its WM_KILLFOCUS, and so its Close, comes on the next click
    // elsewhere.
    SetFocus(window->GetHWND());
}

LRESULT CUserSettingWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    if (message == WM_LANGUAGE_SELECTED_SETTING) {
        OnLanguageSelected(reinterpret_cast<CControlUI*>(wParam));
    } else if (message == WM_HIDE_SAVE_STATE) {
        // Both labels are hidden, whichever timer posted the message.
        for (CControlUI* state : {m_pRoutineSaveState, m_pFastSaveState}) {
            if (state != nullptr) {
                state->SetVisible(false);
            }
        }
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

// Without the log helper module, nothing is logged. The exception text is treated as UTF-8, or is
// "Unknown exception" for a catch-all.
void CUserSettingWindow::Report(const wchar_t* format, const std::exception* error) {
    auto* log =
        m_pParent != nullptr
            ? static_cast<CLogHelper*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kLogHelper)))
            : nullptr;
    if (log == nullptr) {
        return;
    }
    std::wstring what = L"Unknown exception";
    if (error != nullptr) {
        what = CCharacterConversion::GetUnicodeFromeUtf8(error->what());
    }
    log->Error(L"Catch Error", format, what.c_str());
}

DuiLib::WindowImplBase* CUserSettingWindowFactory::MakeSettingWindow(CFacadeBase* parent) {
    // Returns a new window object. Its OnFinalMessage does not delete it.
    return new CUserSettingWindow(parent);
}
