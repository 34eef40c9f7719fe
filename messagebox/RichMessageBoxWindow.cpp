/*
 * Runs the rich-text message box on MessageBoxBase. The type is stored before RunBox creates the
 * window, so InitWindow, which runs during creation, can decide whether to fill the text. Notify
 * turns the two buttons into a result and closes the box.
 */
#include "messagebox/RichMessageBoxWindow.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {
constexpr wchar_t kClassName[] = L"CRichMessageBoxWindow";
}  // namespace

CRichMessageBoxWindow::CRichMessageBoxWindow(CFacadeBase* facade)
    : MessageBoxBase(facade), m_Type(RICHMESSAGEBOX_TEXT) {}

CRichMessageBoxWindow::~CRichMessageBoxWindow() = default;

MessageBoxResult CRichMessageBoxWindow::CreateMessageBoxWindow(RichMessageBoxType type, std::wstring title,
                                                               std::wstring content, HWND parent) {
    m_Type = type;
    return RunBox(std::move(title), std::move(content), parent);
}

CDuiString CRichMessageBoxWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\RichMessageBoxWindow.xml";
}

LPCTSTR CRichMessageBoxWindow::GetWindowClassName() const {
    return kClassName;
}

void CRichMessageBoxWindow::InitWindow() {
    FindBoxControls();
    // Any other type keeps the title only: no content is set and no page is selected.
    if (m_Type != RICHMESSAGEBOX_TEXT) {
        return;
    }
    ShowContent(L"tx_html_0", 0);
}

void CRichMessageBoxWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        // okbtn_0 gives MESSAGEBOX_RESULT_OK and cancelbtn_0 gives MESSAGEBOX_RESULT_CANCEL; other
        // clicks go to the toolkit.
        if (name == L"okbtn_0") {
            CloseWithResult(MESSAGEBOX_RESULT_OK);
            return;
        }
        if (name == L"cancelbtn_0") {
            CloseWithResult(MESSAGEBOX_RESULT_CANCEL);
            return;
        }
    }
    WindowImplBase::Notify(msg);
}
