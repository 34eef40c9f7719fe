/*
 * Ties one owner to one client handler. The constructor makes the handler with this object as its
 * delegate, and browsers and popups are created with that handler as their client. Every handler
 * notification is passed on to the owner unchanged. Browsers are found by id through the handler,
 * and their native windows are moved, shown or hidden directly. When the last browser is gone the
 * handler is detached and released before the owner is told, so later create, show and look-up
 * calls do nothing.
 */
#include "client/browsermanager/BrowserWindow.h"

#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"

namespace Browser {

namespace {

// Child, visible, clipping children and siblings, a tab stop.
constexpr DWORD kBrowserStyle = 0x56010000;

}  // namespace

BrowserWindow::BrowserWindow(Delegate* delegate, const std::wstring& startupUrl)
    : m_delegate(delegate), m_startupUrl(startupUrl), m_clientHandler(new ClientHandler(this, startupUrl)) {}

BrowserWindow::~BrowserWindow() {
    // The handler may outlive this object (the engine holds it while browsers are open): it must not call
    // back into it.
    if (m_clientHandler) {
        m_clientHandler->DetachDelegate();
    }
}

void BrowserWindow::CreateBrowser(HWND parent, const std::wstring& url, const RECT& rect,
                                  const CefBrowserSettings& settings,
                                  CefRefPtr<CefRequestContext> requestContext) {
    // Null after OnBrowserWindowDestroyed, so no browser is asked for then.
    if (!m_clientHandler) {
        return;
    }
    CefWindowInfo windowInfo;
    windowInfo.SetAsChild(parent, rect);
    windowInfo.style = kBrowserStyle;
    // An empty address falls back to the startup address. The browser is announced later through
    // OnBrowserCreated.
    CefBrowserHost::CreateBrowser(windowInfo, m_clientHandler.get(), url.empty() ? m_startupUrl : url,
                                  settings, nullptr, requestContext);
}

void BrowserWindow::GetPopupConfig(HWND parent, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client) {
    // An empty rectangle: ShowPopup later moves the popup's window into its real parent and gives
    // it a size.
    windowInfo.SetAsChild(parent, RECT{0, 0, 0, 0});
    windowInfo.style = kBrowserStyle;
    // After OnBrowserWindowDestroyed the handler is null, so the client given back is null too.
    client = m_clientHandler.get();
}

void BrowserWindow::ShowPopup(int browserId, HWND parent, int x, int y, int width, int height) {
    if (!m_clientHandler) {
        return;
    }
    CefRefPtr<CefBrowser> browser = m_clientHandler->GetBrowser(browserId);
    if (!browser) {
        return;
    }
    HWND window = browser->GetHost()->GetWindowHandle();
    if (!window) {
        return;
    }
    // The browser's window is re-parented, then placed in the new parent's client coordinates
    // without changing its z-order.
    SetParent(window, parent);
    SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
    ShowWindow(window, SW_SHOW);
    browser->GetHost()->SetFocus(true);
}

void BrowserWindow::ShowBrowser(int browserId, int x, int y, int width, int height) {
    if (!m_clientHandler) {
        return;
    }
    // An id below 1 stands for the main browser, as in every look-up by id.
    CefRefPtr<CefBrowser> shown = m_clientHandler->GetBrowser(browserId);
    for (const CefRefPtr<CefBrowser>& browser : m_clientHandler->GetBrowserList()) {
        HWND window = browser->GetHost()->GetWindowHandle();
        // A browser that has no native window yet is neither shown nor hidden.
        if (!window) {
            continue;
        }
        // When no browser has the id, `shown` is null and every browser is hidden.
        if (shown && browser->IsSame(shown)) {
            SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER);
            ShowWindow(window, SW_SHOW);
            browser->GetHost()->SetFocus(true);
        } else {
            ShowWindow(window, SW_HIDE);
        }
    }
}

HWND BrowserWindow::GetWindowHandle(int browserId) {
    if (!m_clientHandler) {
        return nullptr;
    }
    CefRefPtr<CefBrowser> browser = m_clientHandler->GetBrowser(browserId);
    // Null both for an unknown id and for a browser without a native window.
    return browser ? browser->GetHost()->GetWindowHandle() : nullptr;
}

void BrowserWindow::OnLinkDragged(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    // Each forwarder below calls the owner with the same arguments. The owner must still be alive,
    // as the constructor requires.
    m_delegate->OnLinkDragged(browser, url);
}

void BrowserWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    m_delegate->OnBrowserCreated(browser);
}

void BrowserWindow::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
    m_delegate->OnBrowserClosing(browser);
}

void BrowserWindow::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
    m_delegate->OnBrowserClosed(browser);
}

void BrowserWindow::OnBrowserWindowDestroyed() {
    // The handler is detached and released first, so it cannot call back into this object once the
    // owner has been told.
    if (m_clientHandler) {
        m_clientHandler->DetachDelegate();
        m_clientHandler = nullptr;
    }
    // The owner may delete this object here: nothing of it is touched afterwards.
    m_delegate->OnBrowserWindowDestroyed();
}

void BrowserWindow::OnSetAddress(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    m_delegate->OnSetAddress(browser, url);
}

void BrowserWindow::OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) {
    m_delegate->OnSetTitle(browser, title);
}

void BrowserWindow::OnSetFullscreen(CefRefPtr<CefBrowser> browser, bool fullscreen) {
    m_delegate->OnSetFullscreen(browser, fullscreen);
}

void BrowserWindow::OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                      bool canGoForward) {
    m_delegate->OnSetLoadingState(browser, isLoading, canGoBack, canGoForward);
}

void BrowserWindow::OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    m_delegate->OnNewTab(browser, url);
}

void BrowserWindow::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) {
    m_delegate->OnKeyEvent(browser, event);
}

void BrowserWindow::OnKeyNotTaken(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) {
    m_delegate->OnKeyNotTaken(browser, event);
}

}  // namespace Browser
