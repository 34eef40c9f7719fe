#include "messagebox/RichMessageBoxWindow.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {
constexpr wchar_t kClassName[] = L"CRichMessageBoxWindow";
}  // namespace

CRichMessageBoxWindow::CRichMessageBoxWindow(CFacadeBase* facade)
    : m_pFacade(facade),
      m_Result(MESSAGEBOX_RESULT_CLOSED),
      m_Type(RICHMESSAGEBOX_TEXT),
      m_pTextTitle(nullptr),
      m_pBoxPicture(nullptr),
      m_pSettingTab(nullptr),
      m_pContent(nullptr) {}

CRichMessageBoxWindow::~CRichMessageBoxWindow() = default;

MessageBoxResult CRichMessageBoxWindow::CreateMessageBoxWindow(RichMessageBoxType type, std::wstring title,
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

CDuiString CRichMessageBoxWindow::GetSkinFolder() {
    return L"";
}

CDuiString CRichMessageBoxWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\RichMessageBoxWindow.xml";
}

LPCTSTR CRichMessageBoxWindow::GetWindowClassName() const {
    return kClassName;
}

LPCTSTR CRichMessageBoxWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(kSkinResourceId);
}

void CRichMessageBoxWindow::InitWindow() {
    m_pTextTitle = FindNamedControl(m_pm, kClassName, L"textTitle");
    m_pBoxPicture = FindNamedControl(m_pm, kClassName, L"boxpicture");
    CControlUI* tab = FindNamedControl(m_pm, kClassName, L"settingtab");
    m_pSettingTab =
        tab != nullptr ? static_cast<CTabLayoutUI*>(tab->GetInterface(DUI_CTR_TABLAYOUT)) : nullptr;
    if (m_pTextTitle != nullptr) {
        m_pTextTitle->SetText(m_strTitle.c_str());
    }
    if (m_Type != RICHMESSAGEBOX_TEXT) {
        return;
    }
    m_pContent = FindNamedControl(m_pm, kClassName, L"tx_html_0");
    if (m_pContent != nullptr) {
        m_pContent->SetText(m_strContent.c_str());
    }
    if (m_pSettingTab != nullptr) {
        m_pSettingTab->SelectItem(0);
    }
}

void CRichMessageBoxWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        if (name == L"okbtn_0") {
            m_Result = MESSAGEBOX_RESULT_OK;
            Close();
            return;
        }
        if (name == L"cancelbtn_0") {
            m_Result = MESSAGEBOX_RESULT_CANCEL;
            Close();
            return;
        }
    }
    WindowImplBase::Notify(msg);
}

LRESULT CRichMessageBoxWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                   BOOL& bHandled) {
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CRichMessageBoxWindow::OnFinalMessage(HWND window) {
    // The caller deletes the object once the modal loop has returned.
    WindowImplBase::OnFinalMessage(window);
}
