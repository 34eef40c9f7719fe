/*
 * Runs the plain modal message box on MessageBoxBase. CreateMessageBoxWindow stores the kind and
 * passes title, content and parent to RunBox. Creating the window calls InitWindow, which fills
 * the title and picks the page of settingtab by kind. A button click in Notify records the result
 * and closes the box, which ends the modal loop so RunBox can return the result.
 */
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
// Kinds are matched by value: a kind equal to 2 fills "contentthree" with the content and selects
// page 2.
constexpr ContentPage kContentPages[] = {
    {0, L"contentone"},
    {1, L"contenttwo"},
    {2, L"contentthree"},
    {3, L"contentfour"},
};
constexpr int kRestartLaterPage = 4;

}  // namespace

CMessageBoxWindow::CMessageBoxWindow(CFacadeBase* facade)
    : MessageBoxBase(facade), m_Type(MESSAGEBOX_WARNING) {}

CMessageBoxWindow::~CMessageBoxWindow() = default;

MessageBoxResult CMessageBoxWindow::CreateMessageBoxWindow(MessageBoxType type, std::wstring title,
                                                           std::wstring content, HWND parent) {
    m_Type = type;
    return RunBox(std::move(title), std::move(content), parent);
}

CDuiString CMessageBoxWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\MessageBoxWindow.xml";
}

LPCTSTR CMessageBoxWindow::GetWindowClassName() const {
    return kClassName;
}

void CMessageBoxWindow::InitWindow() {
    // This comes first because ShowContent and the restart-later branch both use the settingtab it
    // finds.
    FindBoxControls();
    for (const auto& page : kContentPages) {
        if (m_Type == page.page) {
            ShowContent(page.textControl, page.page);
            return;
        }
    }
    // Restart-later selects page 4 and puts the content in no text control.
    if (m_Type == MESSAGEBOX_RESTART_LATER && m_pSettingTab != nullptr) {
        m_pSettingTab->SelectItem(kRestartLaterPage);
    }
    // Any other kind keeps the skin's page, without a content.
}

void CMessageBoxWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        // Any other click, and any close not made by these buttons, leaves the result at
        // MESSAGEBOX_RESULT_CLOSED, as MessageBoxBase set it.
        if (name == L"okonebtn" || name == L"oktwobtn" || name == L"okthreebtn") {
            CloseWithResult(MESSAGEBOX_RESULT_OK);
            return;
        }
        if (name == L"cancletwobtn" || name == L"canclethreebtn") {
            CloseWithResult(MESSAGEBOX_RESULT_CANCEL);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}
