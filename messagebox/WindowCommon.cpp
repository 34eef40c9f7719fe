/*
 * Shared pieces of the module's skinned windows. SkinnedWindow supplies the skin's resource id.
 * MessageBoxBase runs a box: it stores the title and content, creates and shows the window modally
 * through RunModal, and returns the result CloseWithResult recorded. The lookup helpers log each
 * control a skin lacks, so callers can simply skip null. IsWebAddress and OpenWebAddress pass only
 * http and https addresses to the shell.
 */
#include "messagebox/WindowCommon.h"

#include <cwctype>
#include <utility>

#include "platform/winapi/Shell.h"
#include "utilitylib/Logger.h"

namespace messagebox_detail {

namespace {

// The toolkit's dialog style.
constexpr DWORD kDialogStyle =
    WS_VISIBLE | WS_POPUPWINDOW | WS_CAPTION | WS_DLGFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr UINT kSkinResourceId = 103;

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (static_cast<wchar_t>(std::towlower(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

DuiLib::CDuiString SkinnedWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR SkinnedWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

MessageBoxBase::MessageBoxBase(CFacadeBase* facade)
    : m_pFacade(facade),
      m_Result(MESSAGEBOX_RESULT_CLOSED),
      m_pTextTitle(nullptr),
      m_pBoxPicture(nullptr),
      m_pSettingTab(nullptr),
      m_pContent(nullptr) {}

MessageBoxResult MessageBoxBase::RunBox(std::wstring title, std::wstring content, HWND parent) {
    // Both strings are stored before RunModal because InitWindow, which runs while the window is
    // created, reads them. If creation fails, no control runs and m_Result is returned unchanged.
    m_strTitle = std::move(title);
    m_strContent = std::move(content);
    RunModal(*this, parent, m_strTitle.c_str());
    return m_Result;
}

void MessageBoxBase::FindBoxControls() {
    m_pTextTitle = FindNamedControl(m_pm, GetWindowClassName(), L"textTitle");
    m_pBoxPicture = FindNamedControl(m_pm, GetWindowClassName(), L"boxpicture");
    m_pSettingTab = FindNamedTabLayout(m_pm, GetWindowClassName(), L"settingtab");
    // The title is set here for both box types; the content waits for ShowContent because each
    // type puts it in a different control.
    if (m_pTextTitle != nullptr) {
        m_pTextTitle->SetText(m_strTitle.c_str());
    }
}

void MessageBoxBase::ShowContent(LPCTSTR textControl, int page) {
    m_pContent = FindNamedControl(m_pm, GetWindowClassName(), textControl);
    if (m_pContent != nullptr) {
        m_pContent->SetText(m_strContent.c_str());
    }
    if (m_pSettingTab != nullptr) {
        m_pSettingTab->SelectItem(page);
    }
}

void MessageBoxBase::CloseWithResult(MessageBoxResult result) {
    // The result is stored before Close, so it is in place when the modal loop ends and RunBox
    // reads it.
    m_Result = result;
    Close();
}

HWND CreateDialogWindow(DuiLib::WindowImplBase& window, HWND parent, LPCTSTR caption) {
    return window.Create(parent, caption, kDialogStyle, WS_EX_WINDOWEDGE);
}

void RunModal(DuiLib::WindowImplBase& window, HWND parent, LPCTSTR caption) {
    // A window that could not be created is neither centred nor shown, and the call returns at
    // once.
    if (CreateDialogWindow(window, parent, caption) == nullptr) {
        return;
    }
    window.CenterWindow();
    window.ShowModal();
}

DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name) {
    DuiLib::CControlUI* control = manager.FindControl(name);
    if (control == nullptr) {
        VESK_LOG(err, L"MessageBox", L"{}: the skin has no control named \"{}\"", windowClass, name);
    }
    return control;
}

DuiLib::CControlUI* FindNamedSubControl(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* parent,
                                        LPCTSTR windowClass, LPCTSTR name) {
    if (parent == nullptr) {
        return nullptr;
    }
    DuiLib::CControlUI* control = manager.FindSubControlByName(parent, name);
    if (control == nullptr) {
        VESK_LOG(err, L"MessageBox", L"{}: \"{}\" holds no control named \"{}\"", windowClass,
                 parent->GetName().GetData(), name);
    }
    return control;
}

DuiLib::CTabLayoutUI* FindNamedTabLayout(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass,
                                         LPCTSTR name) {
    DuiLib::CControlUI* control = FindNamedControl(manager, windowClass, name);
    // GetInterface yields null for a control of another type, so a settingtab of the wrong type
    // reads as absent, with no log.
    return control != nullptr ? static_cast<DuiLib::CTabLayoutUI*>(control->GetInterface(DUI_CTR_TABLAYOUT))
                              : nullptr;
}

bool IsWebAddress(const std::wstring& address) {
    return (StartsWithNoCase(address, L"http://") && address.size() > 7) ||
           (StartsWithNoCase(address, L"https://") && address.size() > 8);
}

void OpenWebAddress(const std::wstring& address) {
    if (!IsWebAddress(address)) {
        VESK_LOG(warn, L"MessageBox", L"not opening \"{}\": only http and https addresses are opened",
                 address);
        return;
    }
    // The "open" verb passes the address to the system's default handler for it.
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace messagebox_detail
