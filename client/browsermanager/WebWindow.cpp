/*
 * Shows a web page in a modal popup built from a skin, first writing the account's login cookie
 * for the address. After Create, InitWindow finds the browser control, sets the title and loads
 * the address. CreateWebWindow records the owner that MergerWindows and SeparateWindows later
 * attach the window to or free it from. A page that opens a new window gets another such window,
 * owned by this one. The object deletes itself in OnFinalMessage, so it must be made with new and
 * not used after its window is gone.
 */
#include "client/browsermanager/WebWindow.h"

#include "login/LoginFacade.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/WebInternet.h"

namespace {

constexpr DWORD kPopupStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kChildStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
// What a change between child and popup replaces; every other style bit stays.
constexpr DWORD kPlacementStyles = kPopupStyle | kChildStyle;

// Null without a parent facade.
CLoginFacade* LoginFacadeOf(CFacadeBase* parent) {
    return parent
               ? static_cast<CLoginFacade*>(parent->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
               : nullptr;
}

void ReplacePlacementStyle(HWND window, DWORD style) {
    const auto current = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
    // Going to a child, for example, clears WS_POPUP, WS_CAPTION and WS_SYSMENU with the rest of
    // both sets, then adds WS_CHILD and the shared bits; any bit outside both sets stays.
    SetWindowLongPtrW(window, GWL_STYLE, static_cast<LONG_PTR>((current & ~kPlacementStyles) | style));
}

}  // namespace

CWebWindow::CWebWindow(CFacadeBase* parent, std::wstring title, std::wstring url)
    : m_pParent(parent), m_strTitle(std::move(title)), m_strUrl(std::move(url)) {}

CWebWindow::~CWebWindow() = default;

LPCTSTR CWebWindow::GetWindowClassName() const {
    return L"CWebWindow";
}

DuiLib::CDuiString CWebWindow::GetSkinFile() {
    return L"SkinXml\\GamesMainWindow\\Webwindow.xml";
}

DuiLib::CDuiString CWebWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR CWebWindow::GetResourceID() const {
    return L"103";
}

void CWebWindow::InitWindow() {
    if (DuiLib::CControlUI* control = m_pm.FindControl(L"webCtl")) {
        m_pWebCtl = static_cast<DuiLib::CWebBrowserUI*>(control->GetInterface(DUI_CTR_WEBBROWSER));
    }
    if (m_pWebCtl) {
        // Browser events such as NewWindow3 come back to this window.
        m_pWebCtl->SetWebBrowserEventHandler(this);
    }
    SetWebTitle(m_strTitle);
    // Without the control, LoadUrl does nothing and returns false.
    LoadUrl(m_strUrl);
}

void CWebWindow::Notify(DuiLib::TNotifyUI& msg) {
    WindowImplBase::Notify(msg);
}

LRESULT CWebWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CWebWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    // This is the object's last use; nothing may touch it after the window's final message.
    delete this;
}

bool CWebWindow::CreateWebWindow(HWND parent) {
    // Kept for MergerWindows and SeparateWindows.
    m_hOwner = parent;
    return RunModal(parent);
}

bool CWebWindow::RunModal(HWND parent) {
    // Returns false without showing anything when the window cannot be made.
    if (!Create(parent, L"Web", kPopupStyle, WS_EX_WINDOWEDGE, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT)) {
        return false;
    }
    CenterWindow();
    ShowModal();
    return true;
}

bool CWebWindow::LoadUrl(std::wstring url) {
    if (url.empty() || !m_pWebCtl) {
        return false;
    }
    m_pWebCtl->SetDelayCreate(false);
    if (CLoginFacade* login = LoginFacadeOf(m_pParent)) {
        const std::wstring cookie = login->GetUserLoginCookie();
        // Written before Navigate2 so the first request for the address can carry the login
        // cookie; without a login facade the page loads without it.
        CWebInternet::SetJsonCookie(url.c_str(), nullptr, cookie.c_str());
    }
    m_pWebCtl->Navigate2(url.c_str());
    return true;
}

void CWebWindow::SetWebTitle(std::wstring title) {
    if (DuiLib::CControlUI* label = m_pm.FindControl(L"textTitle")) {
        label->SetText(title.c_str());
    }
}

void CWebWindow::MergerWindows() {
    // The window becomes a child of its owner and loses its popup frame bits and its close button.
    SetParent(m_hWnd, m_hOwner);
    ReplacePlacementStyle(m_hWnd, kChildStyle);
    if (DuiLib::CControlUI* close = m_pm.FindControl(L"closebtn")) {
        close->SetVisible(false);
    }
}

void CWebWindow::SeparateWindows() {
    SetParent(m_hWnd, nullptr);
    ReplacePlacementStyle(m_hWnd, kPopupStyle);
    if (DuiLib::CControlUI* close = m_pm.FindControl(L"closebtn")) {
        close->SetVisible(true);
    }
    ::PostMessageW(m_hOwner, WM_LBUTTONDOWN, 0, 0);
}

void CWebWindow::NewWindow3(IDispatch** /*dispatch*/, bool* /*cancel*/, DWORD /*flags*/,
                            const std::wstring& /*contextUrl*/, const std::wstring& url) {
    if (!LoginFacadeOf(m_pParent)) {
        return;
    }
    // A window the page opens becomes a modal "Store" window, and none opens without a login
    // facade. It deletes itself when closed, so it is freed here only when it could not be made.
    auto* store = new CWebWindow(m_pParent, L"Store", url);
    if (!store->CreateWebWindow(m_hWnd)) {
        delete store;
    }
}

HRESULT CWebWindow::ShowContextMenu(DWORD /*id*/, POINT* /*point*/, void* /*commandTarget*/,
                                    IDispatch* /*dispatch*/) {
    return E_NOTIMPL;
}

void CWebWindow::NavigateComplete2(DuiLib::CWebBrowserUI* /*browser*/, IDispatch* /*dispatch*/,
                                   const std::wstring& /*url*/) {}
