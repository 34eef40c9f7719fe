/*
 * Asks the player to confirm clearing the browser cache. CreateClearAcheWindow finds the first
 * non-child owner window, runs the box modally, and returns m_Result once the modal loop ends.
 * m_Result starts as MESSAGEBOX_RESULT_CLOSED and only a click on "cleanbtn" changes it.
 * InitWindow fills the two content labels with localized texts.
 */
#include "messagebox/ClearAcheWindow.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {
constexpr wchar_t kClassName[] = L"CClearAcheWindow";
}  // namespace

CClearAcheWindow::CClearAcheWindow(CFacadeBase* facade)
    : m_Result(MESSAGEBOX_RESULT_CLOSED),
      m_pFacade(facade),
      m_pTextTitle(nullptr),
      m_pContent1(nullptr),
      m_pContent2(nullptr),
      m_pCleanBtn(nullptr) {}

CClearAcheWindow::~CClearAcheWindow() = default;

MessageBoxResult CClearAcheWindow::CreateClearAcheWindow(HWND parent) {
    // A child window (the tool bar) owns nothing: the window holding it does, as it would on Windows, so
    // the box is centred over that window and keeps it waiting.
    HWND owner = parent;
    // Example: a tool bar that is a child of a child of the main window climbs two steps, stopping
    // at the main window because it lacks WS_CHILD. A null parent stays null.
    while (owner != nullptr && (GetWindowLongPtrW(owner, GWL_STYLE) & WS_CHILD) != 0) {
        owner = GetParent(owner);
    }
    RunModal(*this, owner, L"");
    // Read only after RunModal returns, which happens once the window has closed.
    return m_Result;
}

CDuiString CClearAcheWindow::GetSkinFile() {
    return L"SkinXml\\KivMessageBox\\ClearAcheWindow.xml";
}

LPCTSTR CClearAcheWindow::GetWindowClassName() const {
    return kClassName;
}

void CClearAcheWindow::InitWindow() {
    m_pTextTitle = FindNamedControl(m_pm, kClassName, L"textTitle");
    m_pContent1 = FindNamedControl(m_pm, kClassName, L"content1");
    if (m_pContent1 != nullptr) {
        m_pContent1->SetText(CResourceManager::GetInstance()->GetText(L"id_clear_cache_tips_blank_screen"));
    }
    m_pContent2 = FindNamedControl(m_pm, kClassName, L"content2");
    if (m_pContent2 != nullptr) {
        m_pContent2->SetText(CResourceManager::GetInstance()->GetText(L"id_clear_cache_tips_load_longer"));
    }
    m_pCleanBtn = FindNamedControl(m_pm, kClassName, L"cleanbtn");
}

void CClearAcheWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr && msg.pSender->GetName() == L"cleanbtn") {
        // Set before Close, so the value is already in place when the modal loop in
        // CreateClearAcheWindow returns.
        m_Result = MESSAGEBOX_RESULT_OK;
        Close();
        return;
    }
    // This cleanbtn click returns above without reaching the base class. All other notifications
    // are passed on.
    WindowImplBase::Notify(msg);
}
