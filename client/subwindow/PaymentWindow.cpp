#include "client/subwindow/PaymentWindow.h"

#include "client/subwindow/SubWindowAddress.h"
#include "client/subwindow/SubWindowManager.h"

namespace Browser {

PaymentWindow::PaymentWindow(CFacadeBase* rootFacade) : SubWindow(rootFacade) {}

void PaymentWindow::LoadPage(const std::wstring& url) {
    CefRefPtr<CefBrowser> browser = GetBrowser();
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    if (!frame) {
        m_strPendingUrl = url;
        return;
    }
    m_strPendingUrl.clear();
    frame->LoadURL(url);
}

void PaymentWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    SubWindow::OnBrowserCreated(browser);
    if (!m_strPendingUrl.empty()) {
        // The cookies of the account the page came with were written when it came.
        LoadPage(m_strPendingUrl);
    }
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
