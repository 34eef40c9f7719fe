#include "messagebox/MessageBoxWindow.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {

constexpr wchar_t kClassName[] = L"CMessageBoxWindow";

// The page of settingtab and the text control of the kinds that show a content.
struct ContentPage {
    int page;
    LPCTSTR textControl;
};
constexpr ContentPage kContentPages[] = {
    {0, L"contentone"},
    {1, L"contenttwo"},
    {2, L"contentthree"},
    {3, L"contentfour"},
};
constexpr int kRestartLaterPage = 4;

}  // namespace

CMessageBoxWindow::CMessageBoxWindow(CFacadeBase* facade)
    : m_pFacade(facade),
      m_Result(MESSAGEBOX_RESULT_CLOSED),
      m_Type(MESSAGEBOX_WARNING),
      m_pTextTitle(nullptr),
      m_pBoxPicture(nullptr),
      m_pSettingTab(nullptr),
      m_pContent(nullptr) {}

CMessageBoxWindow::~CMessageBoxWindow() = default;

MessageBoxResult CMessageBoxWindow::CreateMessageBoxWindow(MessageBoxType type, std::wstring title,
                                                           std::wstring content, HWND parent) {
    m_Type = type;
    m_strTitle = std::move(title);
    m_strContent = std::move(content);
    if (Create(parent, m_strTitle.c_str(), kDialogStyle, WS_EX_WINDOWEDGE) == nullptr) {
        return m_Result;
    }
    CenterWindow();
    ShowModal();
    return m_Result;
}

CDuiString CMessageBoxWindow::GetSkinFolder() {
    return L"";
}

CDuiString CMessageBoxWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\MessageBoxWindow.xml";
}

LPCTSTR CMessageBoxWindow::GetWindowClassName() const {
    return kClassName;
}

LPCTSTR CMessageBoxWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

void CMessageBoxWindow::InitWindow() {
    m_pTextTitle = FindNamedControl(m_pm, kClassName, L"textTitle");
    m_pBoxPicture = FindNamedControl(m_pm, kClassName, L"boxpicture");
    CControlUI* tab = FindNamedControl(m_pm, kClassName, L"settingtab");
    m_pSettingTab =
        tab != nullptr ? static_cast<CTabLayoutUI*>(tab->GetInterface(DUI_CTR_TABLAYOUT)) : nullptr;
    if (m_pTextTitle != nullptr) {
        m_pTextTitle->SetText(m_strTitle.c_str());
    }
    for (const auto& page : kContentPages) {
        if (m_Type == page.page) {
            m_pContent = FindNamedControl(m_pm, kClassName, page.textControl);
            if (m_pContent != nullptr) {
                m_pContent->SetText(m_strContent.c_str());
            }
            if (m_pSettingTab != nullptr) {
                m_pSettingTab->SelectItem(page.page);
            }
            return;
        }
    }
    if (m_Type == MESSAGEBOX_RESTART_LATER && m_pSettingTab != nullptr) {
        m_pSettingTab->SelectItem(kRestartLaterPage);
    }
    // Any other kind keeps the skin's page, without a content.
}

void CMessageBoxWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        if (name == L"okonebtn" || name == L"oktwobtn" || name == L"okthreebtn") {
            m_Result = MESSAGEBOX_RESULT_OK;
            Close();
            return;
        }
        if (name == L"cancletwobtn" || name == L"canclethreebtn") {
            m_Result = MESSAGEBOX_RESULT_CANCEL;
            Close();
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

LRESULT CMessageBoxWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CMessageBoxWindow::OnFinalMessage(HWND window) {
    // The caller deletes the object once the modal loop has returned.
    WindowImplBase::OnFinalMessage(window);
}
