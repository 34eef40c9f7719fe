/*
 * Asks the user, in a modal box built from a skin file, whether closing the main window should
 * minimise to the notification area or exit, and whether to keep asking. ShowOver creates and
 * centres the window and blocks in the modal loop, during which the toolkit calls InitWindow to
 * find the controls and preselect the option matching the stored close style. Notify passes each
 * selection change at once to Store, which writes it to the current user's settings through the
 * users facade, and ends the loop on either button. ShowOver then returns the flag Notify left.
 */
#include "client/gamesmainwindow/ExitMessageBox.h"

#include <string>

#include "platform/winapi/CodePage.h"
#include "platform/winapi/Messages.h"
#include "usersmanager/UserSetting.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kSkinFile[] = L"SkinXml/GamesMainWindow/ExitMessageBox.xml";
// The toolkit's dialog style: a visible pop-up with border, caption and system menu.
constexpr DWORD kDialogStyle =
    WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

// Null for a missing control and for one that offers no option interface, so each option pointer
// below may be null and is checked before use.
COptionUI* AsOption(CControlUI* control) {
    return control ? static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

}  // namespace

CExitMessageBox::CExitMessageBox(CFacadeBase* parent) : m_pParent(parent) {}

CExitMessageBox::~CExitMessageBox() = default;

bool CExitMessageBox::ShowOver(HWND owner) {
    // The desktop's window list names the box in the player's language.
    CResourceManager* texts = CResourceManager::GetInstance();
    // A missing "id_message" text leaves the English "Message" as the caption.
    const std::wstring caption = texts->HasText(L"id_message") ? texts->GetText(L"id_message") : L"Message";
    // Zero position and size: CenterWindow below places the window.
    if (!Create(owner, caption.c_str(), kDialogStyle, WS_EX_WINDOWEDGE, 0, 0, 0, 0)) {
        VESK_LOG(err, "Tolvane", "the exit box could not be created");
        return false;
    }
    CenterWindow();
    // Blocks until Notify calls Close; any other way of ending the box leaves the flag at its
    // initial false.
    ShowModal();
    return m_bConfirmed;
}

LPCTSTR CExitMessageBox::GetWindowClassName() const {
    return L"CExitMessageBox";
}

CDuiString CExitMessageBox::GetSkinFile() {
    return kSkinFile;
}

CDuiString CExitMessageBox::GetSkinFolder() {
    return L"";
}

CControlUI* CExitMessageBox::Find(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    if (!control) {
        VESK_LOG(warn, "Tolvane", "the exit box's skin has no control {}", winapi::WideToUtf8(name));
    }
    return control;
}

void CExitMessageBox::InitWindow() {
    m_pTitle = Find(L"textTitle");
    m_pOptionTitle = Find(L"optiontitle");
    m_pMinToTray = AsOption(Find(L"mintotrayopt"));
    m_pDirectOut = AsOption(Find(L"directoutopt"));
    m_pPromptBox = AsOption(Find(L"promptbox"));
    m_pOkBtn = Find(L"okbtn");
    m_pCancelBtn = Find(L"cancelbtn");

    // Null without a parent or without the module; then nothing is preselected.
    auto* users =
        m_pParent
            ? static_cast<CUsersFacade*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kUsersFacade)))
            : nullptr;
    tagUserSetting setting{};
    if (users && users->GetUserSetting(users->GetUserUId(), &setting)) {
        // CloseStyle 1 preselects the exit option; 0 and any other value preselect the tray
        // option.
        COptionUI* chosen = setting.CloseStyle == 1 ? m_pDirectOut : m_pMinToTray;
        if (chosen) {
            // With notification: the choice shown is the choice stored.
            chosen->Selected(true, true);
        }
    }
}

void CExitMessageBox::Store(const wchar_t* key, const wchar_t* value) {
    auto* users =
        m_pParent
            ? static_cast<CUsersFacade*>(m_pParent->GetModule(static_cast<int>(ModuleNumber::kUsersFacade)))
            : nullptr;
    // Without the users facade the choice is dropped silently, unlike a failed write, which is
    // logged.
    if (!users) {
        return;
    }
    if (!users->SetUserSetting(users->GetUserUId(), key, value)) {
        VESK_LOG(warn, "Tolvane", "the exit box could not store {}", winapi::WideToUtf8(key));
    }
}

void CExitMessageBox::Notify(TNotifyUI& msg) {
    const std::wstring name = msg.pSender ? msg.pSender->GetName().GetData() : std::wstring();
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        if (name == L"okbtn") {
            m_bConfirmed = true;
            // Both buttons close with the same code; only m_bConfirmed tells ShowOver which one
            // was pressed.
            Close(1);
            return;
        }
        if (name == L"cancelbtn") {
            m_bConfirmed = false;
            Close(1);
            return;
        }
    } else if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
        // Only an option that became selected writes, so a notification for one losing its
        // selection stores nothing; choosing exit stores "CloseStyle" "1" once.
        if (name == L"mintotrayopt" && m_pMinToTray && m_pMinToTray->IsSelected()) {
            Store(L"CloseStyle", L"0");
        } else if (name == L"directoutopt" && m_pDirectOut && m_pDirectOut->IsSelected()) {
            Store(L"CloseStyle", L"1");
        } else if (name == L"promptbox" && m_pPromptBox) {
            // The prompt box stores both states: checked gives "1", unchecked "0".
            Store(L"ExitDisplay", m_pPromptBox->IsSelected() ? L"1" : L"0");
        }
    }
    WindowImplBase::Notify(msg);
}
