#include "client/subwindow/CommonTabWindow.h"

#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/subwindow/SubWindowAddress.h"
#include "client/subwindow/SubWindowManager.h"
#include "usersmanager/ClientConfigManager.h"

namespace Browser {

CommonTabWindow::CommonTabWindow(CFacadeBase* rootFacade) : SubWindow(rootFacade) {}

void CommonTabWindow::CreateBrowserWindow() {
    m_pPages = dynamic_cast<DuiLib::CTabLayoutUI*>(FindNamedControl(L"tabcontainer"));
    m_pTitleLabel = dynamic_cast<DuiLib::CLabelUI*>(FindNamedControl(L"headTitleLabel"));
    m_pBackButton = FindNamedControl(L"webbackbtn");
    m_pForwardButton = FindNamedControl(L"webupbtn");
    AddTab(GetStartUrl(), GetLoginId(), GetLoginCookie());
}

void CommonTabWindow::AddTab(const std::wstring& url, const std::wstring& loginId,
                             const std::wstring& cookie) {
    if (!IsWebAddress(url)) {
        return;
    }
    if (!loginId.empty()) {
        SetLoginId(loginId);
    }
    if (!cookie.empty()) {
        SetLoginCookie(cookie);
    }
    if (IsPlayPageUrl(url)) {
        GameWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                      url);
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Web"));
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameId"), std::wstring(L"-1"));
        return;
    }
    BrowserWindow* browserWindow = GetBrowserWindow();
    if (!browserWindow || !m_hWnd) {
        return;
    }
    // The page's load must see the account's cookies.
    SetBrowserCookie();
    CefRefPtr<CefRequestContext> context = m_pDelegate ? m_pDelegate->GetRequestContext(this) : nullptr;
    browserWindow->CreateBrowser(m_hWnd, url, BrowserRect(), GetBrowserSettings(), context);
}

int CommonTabWindow::GetPageCount() const {
    return static_cast<int>(m_pages.size());
}

void CommonTabWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    BringToFront();
    SetBrowserId(browser->GetIdentifier());
    if (!m_pPages) {
        return;
    }
    DuiLib::CControlUI* page = m_pageBuilder.GetMarkup()->IsValid()
                                   ? m_pageBuilder.Create(this)
                                   : m_pageBuilder.Create(kPageSkinFile, nullptr, this);
    auto* area = page ? dynamic_cast<DuiLib::CContainerUI*>(
                            static_cast<DuiLib::CContainerUI*>(page)->FindSubControl(L"browserui"))
                      : nullptr;
    if (!area) {
        delete page;
        return;
    }
    auto* hosted = new CWindowUI();
    hosted->SetName(L"windowui");
    area->Add(hosted);
    m_pPages->Add(page);
    m_pPages->SelectItem(page);
    HostBrowser(browser, area);
    m_pages[browser->GetIdentifier()] = page;
}

void CommonTabWindow::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
    SubWindow::OnBrowserClosing(browser);
    const auto it = m_pages.find(browser->GetIdentifier());
    if (it == m_pages.end()) {
        return;
    }
    if (m_pPages) {
        m_pPages->Remove(it->second);
    }
    m_pages.erase(it);
    if (browser->GetIdentifier() == GetBrowserId() && !m_pages.empty()) {
        // The newest page left comes to the front.
        const auto newest = m_pages.rbegin();
        SetBrowserId(newest->first);
        if (m_pPages) {
            m_pPages->SelectItem(newest->second);
        }
    }
}

void CommonTabWindow::OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) {
    // The head shows the title of the page in front (the newest).
    if (title.empty() || !m_pTitleLabel || browser->GetIdentifier() != GetBrowserId()) {
        return;
    }
    m_pTitleLabel->SetText(title.c_str());
}

void CommonTabWindow::OnSetLoadingState(CefRefPtr<CefBrowser> /*browser*/, bool /*isLoading*/, bool canGoBack,
                                        bool canGoForward) {
    if (m_pBackButton) {
        m_pBackButton->SetEnabled(canGoBack);
    }
    if (m_pForwardButton) {
        m_pForwardButton->SetEnabled(canGoForward);
    }
}

void CommonTabWindow::OnClick(DuiLib::TNotifyUI& msg) {
    const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName()) : std::wstring();
    CefRefPtr<CefBrowser> browser = GetBrowser();
    if (browser && name == L"webbackbtn") {
        browser->GoBack();
    } else if (browser && name == L"webupbtn") {
        browser->GoForward();
    } else if (browser && name == L"webupdatebtn") {
        browser->Reload();
    }
    SubWindow::OnClick(msg);
}

void CommonTabWindow::OnNewTab(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& url) {
    if (IsPlayPageUrl(url)) {
        // For the logged-in user, as every play page; the window's own owner, so that it also opens while
        // no main window is there.
        GameWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                      url);
        return;
    }
    AddTab(url, GetLoginId(), GetLoginCookie());
}

}  // namespace Browser
