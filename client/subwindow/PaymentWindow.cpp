#include "client/subwindow/PaymentWindow.h"

#include "client/subwindow/SubWindowAddress.h"
#include "client/subwindow/SubWindowManager.h"
#include "platform/cef/CefClosureTask.h"

namespace Browser {

PaymentWindow::PaymentWindow(CFacadeBase* rootFacade) : SubWindow(rootFacade) {}

void PaymentWindow::LoadPage(const std::wstring& url) {
    CefRefPtr<CefBrowser> browser = GetBrowser();
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (!frame) {
        m_strPendingUrl = url;
        return;
    }
    frame->LoadURL(url);
    m_strPendingUrl.clear();
}

void PaymentWindow::CreateBrowserWindow() {
    GetBrowserSettings().disk_cache = STATE_DISABLED;
    SubWindow::CreateBrowserWindow();
}

void PaymentWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    SubWindow::OnBrowserCreated(browser);
    if (m_strPendingUrl.empty()) {
        return;
    }
    // The engine starts the window's first page right after announcing the browser; the page that came
    // later must load after it, not be overtaken by it. The cookies of its account were written when it came.
    CefRefPtr<PaymentWindow> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self] {
                    if (!self->m_strPendingUrl.empty()) {
                        self->LoadPage(self->m_strPendingUrl);
                    }
                }));
}

void PaymentWindow::OnNewTab(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& url) {
    if (url.empty()) {
        return;
    }
    // A new window of a payment page belongs to the logged-in user, not to the account the payment is for.
    CommonTabWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                       url);
}

}  // namespace Browser
