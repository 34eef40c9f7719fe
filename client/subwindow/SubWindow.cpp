#include "client/subwindow/SubWindow.h"

#include <algorithm>
#include <cwctype>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/WindowUI.h"
#include "login/LoginFacade.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"

namespace Browser {

namespace {

constexpr char kLogTag[] = "SUB_WIN";
// A visible overlapped window with a caption, system menu, sizing border and minimise and maximise boxes.
constexpr DWORD kWindowStyle = 0x10CF0000;
constexpr DWORD kWindowExStyle = 0x110;
// The browser area inside the window: a margin of 3 pixels and a head of 40.
constexpr int kBrowserMargin = 3;
constexpr int kBrowserTop = 40;
// The short-cut texts: a key text of CAnalyzeKeyValue and an operation name of the user's settings.
constexpr size_t kKeyTextChars = 50;

template <class Facade>
Facade* Module(CFacadeBase* root, ModuleNumber number) {
    return root ? static_cast<Facade*>(root->GetModule(static_cast<int>(number))) : nullptr;
}

bool SameNameNoCase(const std::wstring& a, const std::wstring& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

}  // namespace

SubWindow::SubWindow(CFacadeBase* rootFacade) : m_pRootFacade(rootFacade) {}

SubWindow::~SubWindow() = default;

void SubWindow::Init(Delegate* delegate, HWND owner, const RECT& /*bounds*/,
                     const CefBrowserSettings& settings, const std::wstring& startUrl,
                     const std::wstring& loginId, const std::wstring& loginCookie) {
    m_pDelegate = delegate;
    m_hOwnerWnd = owner;
    m_BrowserSettings = settings;
    m_strStartUrl = startUrl;
    m_strLoginId = loginId;
    m_strLoginCookie = loginCookie;
    m_pBrowserWindow = std::make_unique<BrowserWindow>(this, startUrl);
    if (CefCurrentlyOn(TID_UI)) {
        CreateNativeWindow();
        return;
    }
    CefRefPtr<SubWindow> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self] { self->CreateNativeWindow(); }));
}

void SubWindow::CreateNativeWindow() {
    if (!Create(nullptr, GetWindowCaption(), kWindowStyle, kWindowExStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                CW_USEDEFAULT, CW_USEDEFAULT)) {
        // No window means no browser either: the window has ended before it began.
        VESK_LOG(err, kLogTag, "Create Window Failed: {}", winapi::WideToUtf8(GetWindowClassName()));
        m_pBrowserWindow.reset();
        m_bWindowDestroyed = true;
        m_bBrowserDestroyed = true;
        OnSubWindowEnd();
        return;
    }
    CenterWindow();
    ShowWindow(true, true);
}

CefRefPtr<CefBrowser> SubWindow::GetBrowser() {
    if (!m_pBrowserWindow || !m_pBrowserWindow->GetClientHandler() || m_nBrowserId == 0) {
        return nullptr;
    }
    return m_pBrowserWindow->GetClientHandler()->GetBrowser(m_nBrowserId);
}

void SubWindow::BringToFront() {
    if (!m_hWnd) {
        return;
    }
    ::ShowWindow(m_hWnd, SW_SHOWNORMAL);
    SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void SubWindow::Close(bool /*force*/) {
    // The client handler never lets a page hold its close (no before-unload prompt), so a forced and an
    // ordinary close are the same here: the window goes, and its browsers with it.
    WindowImplBase::Close(IDOK);
}

void SubWindow::SetBrowserCookie() {
    if (auto* host = Module<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession)) {
        if (!m_strLoginId.empty()) {
            host->SetCurrentLoginId(m_strLoginId);
            VESK_LOG(trace, kLogTag, "Set LoginId: {}", winapi::WideToUtf8(m_strLoginId));
        }
        if (!m_strLoginCookie.empty()) {
            host->SetCurrentCookie(m_strLoginCookie);
            // The cookie is a login secret: only whose it is goes to the log.
            VESK_LOG(trace, kLogTag, "Set LoginCookie of: {}", winapi::WideToUtf8(m_strLoginId));
        }
    }
    if (!m_strLoginCookie.empty()) {
        InjectLoginCookies(m_strStartUrl, m_strLoginCookie);
        VESK_LOG(trace, kLogTag, "Set Cookie: url={}, loginId={}",
                 winapi::WideToUtf8(LoggableAddress(m_strStartUrl)), winapi::WideToUtf8(m_strLoginId));
    }
}

void SubWindow::ResetBrowserCookie() {
    auto* login = Module<CLoginFacade>(m_pRootFacade, ModuleNumber::kLoginFacade);
    if (!login) {
        return;
    }
    const std::wstring loginId = login->GetLoginId();
    if (auto* host = Module<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession)) {
        host->SetCurrentLoginId(loginId);
        VESK_LOG(trace, kLogTag, "Reset LoginId: {}", winapi::WideToUtf8(loginId));
    }
    InjectLoginCookies(m_strStartUrl, login->GetUserLoginCookie());
    VESK_LOG(trace, kLogTag, "Reset Cookie: url={}, loginId={}",
             winapi::WideToUtf8(LoggableAddress(m_strStartUrl)), winapi::WideToUtf8(loginId));
}

void SubWindow::KeyOperate(const std::wstring& /*operation*/) {}

DuiLib::CDuiString SubWindow::GetSkinFolder() {
    return L"";
}

LRESULT SubWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = WindowImplBase::HandleMessage(message, wParam, lParam);
    if (message == WM_SETFOCUS) {
        if (!m_bBrowserDestroyed) {
            SetBrowserCookie();
        }
    } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
        RunShortcut(static_cast<unsigned>(wParam), static_cast<long>(lParam));
    }
    return result;
}

void SubWindow::RunShortcut(unsigned virtualKey, long keyData) {
    auto* users = Module<CUsersFacade>(m_pRootFacade, ModuleNumber::kUsersFacade);
    if (!users) {
        return;
    }
    wchar_t keyText[kKeyTextChars] = {};
    wchar_t operation[kKeyTextChars] = {};
    CAnalyzeKeyValue keys;
    if (keys.GetOperateKeyChar(virtualKey, keyData, keyText) && users->GetFastKeyOperate(keyText, operation)) {
        KeyOperate(operation);
    }
}

void SubWindow::OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& event) {
    // A page holds the keyboard while the user plays: its key releases are the window's short-cuts too,
    // one release one operation, as the window's own. The release's modifiers are those held as its key
    // went down: a quick chord has let its Alt go by now.
    if (event.type != KEYEVENT_KEYUP) {
        return;
    }
    auto* users = Module<CUsersFacade>(m_pRootFacade, ModuleNumber::kUsersFacade);
    if (!users) {
        return;
    }
    const unsigned modifiers = ((event.modifiers & EVENTFLAG_SHIFT_DOWN) ? CAnalyzeKeyValue::kShift : 0u) |
                               ((event.modifiers & EVENTFLAG_CONTROL_DOWN) ? CAnalyzeKeyValue::kCtrl : 0u) |
                               ((event.modifiers & EVENTFLAG_ALT_DOWN) ? CAnalyzeKeyValue::kAlt : 0u);
    wchar_t keyText[kKeyTextChars] = {};
    wchar_t operation[kKeyTextChars] = {};
    CAnalyzeKeyValue keys;
    if (keys.GetKeyCharOf(static_cast<unsigned>(event.windows_key_code), modifiers, keyText) &&
        users->GetFastKeyOperate(keyText, operation)) {
        KeyOperate(operation);
    }
}

void SubWindow::InitWindow() {
    m_pWindowHead = FindNamedControl(L"windowhead");
    m_pContainer = FindNamedControl(L"container");
    CreateBrowserWindow();
}

DuiLib::CControlUI* SubWindow::FindNamedControl(const wchar_t* name) {
    DuiLib::CControlUI* control = m_pm.FindControl(name);
    if (!control) {
        VESK_LOG(err, kLogTag, "{}: the skin has no control \"{}\"", winapi::WideToUtf8(GetWindowClassName()),
                 winapi::WideToUtf8(name));
    }
    return control;
}

RECT SubWindow::BrowserRect() const {
    RECT client{0, 0, 0, 0};
    if (m_hWnd) {
        GetClientRect(m_hWnd, &client);
    }
    const int width = std::max(0, static_cast<int>(client.right - client.left) - 2 * kBrowserMargin);
    const int height =
        std::max(0, static_cast<int>(client.bottom - client.top) - kBrowserTop - kBrowserMargin);
    return RECT{kBrowserMargin, kBrowserTop, kBrowserMargin + width, kBrowserTop + height};
}

void SubWindow::CreateBrowserWindow() {
    if (!m_pBrowserWindow) {
        return;
    }
    SetBrowserCookie();
    CefRefPtr<CefRequestContext> context = m_pDelegate ? m_pDelegate->GetRequestContext(this) : nullptr;
    m_pBrowserWindow->CreateBrowser(m_hWnd, m_strStartUrl, BrowserRect(), m_BrowserSettings, context);
}

void SubWindow::Notify(DuiLib::TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        OnClick(msg);
        return;
    }
    WindowImplBase::Notify(msg);
}

void SubWindow::OnClick(DuiLib::TNotifyUI& msg) {
    if (msg.pSender && msg.pSender->GetName() == L"closebtn") {
        Close();
        return;
    }
    WindowImplBase::OnClick(msg);
}

LRESULT SubWindow::OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    const UINT command = static_cast<UINT>(wParam & 0xFFF0);
    if (command == SC_CLOSE) {
        bHandled = TRUE;
        Close();
        return 0;
    }
    const bool wasZoomed = IsZoomed(m_hWnd);
    const LRESULT result = WindowImplBase::OnSysCommand(message, wParam, lParam, bHandled);
    const bool zoomed = IsZoomed(m_hWnd);
    if (zoomed != wasZoomed && command != SC_MINIMIZE) {
        DuiLib::CControlUI* maximise = m_pm.FindControl(L"maxbtn");
        DuiLib::CControlUI* restore = m_pm.FindControl(L"restorebtn");
        if (maximise) {
            maximise->SetVisible(!zoomed);
        }
        if (restore) {
            restore->SetVisible(zoomed);
        }
    }
    return result;
}

LRESULT SubWindow::ResponseDefaultKeyEvent(WPARAM wParam) {
    // Escape would close a dialog; a browser window stays.
    return wParam == VK_ESCAPE ? TRUE : FALSE;
}

DuiLib::CControlUI* SubWindow::CreateControl(LPCTSTR className) {
    if (className && SameNameNoCase(className, DUI_CTR_WINDOWUI)) {
        return new CWindowUI();
    }
    return WindowImplBase::CreateControl(className);
}

void SubWindow::HostBrowser(CefRefPtr<CefBrowser> browser, DuiLib::CControlUI* browserArea) {
    auto* area = dynamic_cast<DuiLib::CContainerUI*>(browserArea);
    auto* hosted = area ? dynamic_cast<CWindowUI*>(area->FindSubControl(L"windowui")) : nullptr;
    if (!hosted) {
        return;
    }
    HWND window = browser->GetHost()->GetWindowHandle();
    if (IsWindow(window)) {
        hosted->m_hWnd = window;
    }
    hosted->SetPos(browserArea->GetPos());
}

void SubWindow::OnLinkDragged(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& /*url*/) {}

void SubWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    BringToFront();
    m_nBrowserId = browser->GetIdentifier();
    HostBrowser(browser, m_pm.FindControl(L"browserui"));
}

void SubWindow::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
    // The browser's window leaves the sub-window before the engine closes it, hidden so that it never
    // shows on its own.
    if (HWND window = browser->GetHost()->GetWindowHandle()) {
        ::ShowWindow(window, SW_HIDE);
        SetParent(window, nullptr);
    }
}

void SubWindow::OnBrowserClosed(CefRefPtr<CefBrowser> /*browser*/) {}

void SubWindow::OnBrowserWindowDestroyed() {
    m_pBrowserWindow.reset();
    m_bBrowserDestroyed = true;
    if (!m_bWindowDestroyed) {
        Close();
        return;
    }
    OnSubWindowEnd();
}

void SubWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    m_bWindowDestroyed = true;
    // A browser asked for but never made (or made and never announced) died with the window, and its
    // handler has nothing left to report: the browser side has ended too.
    CefRefPtr<ClientHandler> handler = m_pBrowserWindow ? m_pBrowserWindow->GetClientHandler() : nullptr;
    if (!m_bBrowserDestroyed && (!handler || handler->GetBrowserList().empty())) {
        handler = nullptr;
        m_pBrowserWindow.reset();
        m_bBrowserDestroyed = true;
    }
    if (m_bBrowserDestroyed) {
        // The delegate may release the last reference to this window: nothing of it is touched after.
        OnSubWindowEnd();
    }
}

void SubWindow::OnSubWindowEnd() {
    if (m_bEndReported) {
        return;
    }
    m_bEndReported = true;
    if (m_pDelegate) {
        m_pDelegate->OnSubWindowDestroyed(this);
    }
}

void SubWindow::OnSetAddress(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& /*url*/) {}
void SubWindow::OnSetTitle(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& /*title*/) {}
void SubWindow::OnSetFullscreen(CefRefPtr<CefBrowser> /*browser*/, bool /*fullscreen*/) {}
void SubWindow::OnSetLoadingState(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/, bool /*canGoBack*/,
                                  bool /*canGoForward*/) {}
void SubWindow::OnNewTab(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& /*url*/) {}

}  // namespace Browser
