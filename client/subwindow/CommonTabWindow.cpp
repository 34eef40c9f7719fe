/*
 * Shows web pages as tabs of one sub-window. AddTab checks the address and sends play pages to the
 * game-window manager. For other pages it queues the url and account in m_pendingTabs and asks the
 * browser window for a new browser. OnBrowserCreated takes the oldest queued entry, builds a page
 * that hosts the browser, and adds a strip item that m_items keys by browser id. Selecting an item
 * makes its account and browser the window's own. Closing a tab or its browser drops the m_items
 * entry and the strip item.
 */
#include "client/subwindow/CommonTabWindow.h"

#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/subwindow/SubWindowAddress.h"
#include "client/subwindow/SubWindowManager.h"
#include "platform/winapi/Sync.h"
#include "usersmanager/ClientConfigManager.h"

namespace Browser {

CommonTabWindow::CommonTabWindow(CFacadeBase* rootFacade) : SubWindow(rootFacade) {}

DuiLib::CControlUI* CommonTabWindow::CreateControl(LPCTSTR className) {
    // A null class name compares as empty, so it matches neither tab class and goes to the base.
    const std::wstring name = className ? className : L"";
    if (name == CSubWinTabBar::kClassName) {
        return new CSubWinTabBar(GetRootFacade(), &m_pm);
    }
    if (name == CSubWinTabItem::kClassName) {
        return new CSubWinTabItem(GetRootFacade(), &m_pm);
    }
    return SubWindow::CreateControl(className);
}

void CommonTabWindow::CreateBrowserWindow() {
    // dynamic_cast gives null when the skin's control has another class, so every later use of
    // these members checks for null.
    m_pTabBar = dynamic_cast<CSubWinTabBar*>(FindNamedControl(L"tabbarcontainer"));
    m_pPages = dynamic_cast<CSubWinTabItem*>(FindNamedControl(L"tabcontainer"));
    m_pBackButton = FindNamedControl(L"webbackbtn");
    m_pForwardButton = FindNamedControl(L"webupbtn");
    FindNamedControl(L"webupdatebtn");
    if (m_pTabBar) {
        m_pTabBar->SetPages(m_pPages);
    }
    // The first tab opens the window's start address for the window's current account.
    AddTab(GetStartUrl(), GetLoginId(), GetLoginCookie());
}

void CommonTabWindow::AddTab(const std::wstring& url, const std::wstring& loginId,
                             const std::wstring& cookie) {
    // A rejected address returns before the account is touched, so the window's login id and
    // cookie stay as they were.
    if (!IsWebAddress(url)) {
        return;
    }
    // Empty values keep the window's current account, so OnNewTab, which passes the window's own,
    // changes nothing here.
    if (!loginId.empty()) {
        SetLoginId(loginId);
    }
    if (!cookie.empty()) {
        SetLoginCookie(cookie);
    }
    if (IsPlayPageUrl(url)) {
        GameWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                      url);
        // The play page is remembered as the last game, with type "Web" and id "-1"; no pending
        // entry is queued.
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Web"));
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameId"), std::wstring(L"-1"));
        return;
    }
    BrowserWindow* browserWindow = GetBrowserWindow();
    // Nothing is queued unless a browser is really requested, so each pending entry matches one
    // requested browser.
    if (!browserWindow || !m_hWnd) {
        return;
    }
    // The page's load must see the account's cookies.
    SetBrowserCookie();
    // The entry holds the account after the overrides above. Browsers are paired with entries in
    // request order: AddTab(A) then AddTab(B) gives the first created browser A.
    m_pendingTabs.push_back(PendingTab{url, GetLoginId(), GetLoginCookie()});
    // Without a delegate, a null request context is passed.
    CefRefPtr<CefRequestContext> context = m_pDelegate ? m_pDelegate->GetRequestContext(this) : nullptr;
    browserWindow->CreateBrowser(m_hWnd, url, BrowserRect(), GetBrowserSettings(), context);
}

// Counts only tabs whose strip item was added; queued tabs, failed ones and closed ones are not in
// m_items.
int CommonTabWindow::GetPageCount() const {
    return static_cast<int>(m_items.size());
}

void CommonTabWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    BringToFront();
    // Used when nothing is queued: the start address and the window's current account.
    PendingTab tab{GetStartUrl(), GetLoginId(), GetLoginCookie()};
    // The entry is popped before the early returns below, so a browser that gets no tab still uses
    // up its entry and later pairings stay in order.
    if (!m_pendingTabs.empty()) {
        tab = m_pendingTabs.front();
        m_pendingTabs.pop_front();
    }
    if (!GetRootFacade() || !GetRootFacade()->GetModule(static_cast<int>(ModuleNumber::kLoginFacade))) {
        return;
    }
    SetBrowserId(browser->GetIdentifier());
    if (!m_pPages || !m_pTabBar) {
        return;
    }
    // A page without a "browserui" container is deleted before it is added anywhere.
    DuiLib::CControlUI* page = m_pPages->CreatePage();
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
    // The page is added and selected before HostBrowser places the browser in its area.
    m_pPages->Add(page);
    m_pPages->SelectItem(page);
    HostBrowser(browser, area);

    auto* info = new WebTabInfo();
    info->strLoginId = tab.loginId;
    info->strCookie = tab.cookie;
    info->strUrl = tab.url;
    info->strKind = L"WEB";
    info->nBrowserId = browser->GetIdentifier();
    info->strBrowserType = kBrowserTypeGoogle;
    info->pPage = page;
    info->dwProcessId = GetCurrentProcessId();
    info->hBrowserWnd = browser->GetHost()->GetWindowHandle();
    // The id has an entry from here on. If the strip refuses the tab, the entry is erased and the
    // page removed, so m_items and the strip stay in step.
    m_items[browser->GetIdentifier()] = nullptr;
    if (DuiLib::CContainerUI* item = m_pTabBar->AddTab(info, tab.url)) {
        m_items[browser->GetIdentifier()] = item;
    } else {
        m_items.erase(browser->GetIdentifier());
        m_pPages->Remove(page);
    }
}

void CommonTabWindow::Notify(DuiLib::TNotifyUI& msg) {
    // Only selection changes of controls named "moption" reach OnTabSelected; every other
    // notification goes to the base.
    if (msg.sType == DUI_MSGTYPE_SELECTCHANGED && msg.pSender && msg.pSender->GetName() == L"moption") {
        OnTabSelected(msg.pSender);
        return;
    }
    SubWindow::Notify(msg);
}

void CommonTabWindow::OnTabSelected(DuiLib::CControlUI* option) {
    // GetInterface gives null for a control that is not an option, and deselection notifications
    // stop here too.
    auto* option_ = static_cast<DuiLib::COptionUI*>(option->GetInterface(DUI_CTR_OPTION));
    if (!option_ || !option_->IsSelected() || !m_pTabBar) {
        return;
    }
    DuiLib::CControlUI* parent = option->GetParent();
    auto* item =
        parent ? static_cast<DuiLib::CContainerUI*>(parent->GetInterface(DUI_CTR_CONTAINER)) : nullptr;
    // The strip item is the option's parent; InfoOf gives null for anything that is not a tab
    // item.
    WebTabInfo* info = CSubWinTabBar::InfoOf(item);
    if (!info) {
        return;
    }
    // The selected tab's account is the window's: its next load (and the session record) carry it.
    SetLoginId(info->strLoginId);
    SetLoginCookie(info->strCookie);
    SetBrowserCookie();
    m_pTabBar->MarkSelected(item);
    // A browser id of 0 keeps the current browser.
    if (info->nBrowserId != 0) {
        SetBrowserId(info->nBrowserId);
    }
    if (m_pPages && info->pPage) {
        m_pPages->SelectItem(info->pPage);
        auto* page = static_cast<DuiLib::CContainerUI*>(info->pPage->GetInterface(DUI_CTR_CONTAINER));
        if (DuiLib::CControlUI* area = page ? page->FindSubControl(L"browserui") : nullptr) {
            area->SetVisible(true);
        }
    }
    // The buttons follow the newly current browser at once rather than at its next load report.
    if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
        OnSetLoadingState(browser, browser->IsLoading(), browser->CanGoBack(), browser->CanGoForward());
    }
}

void CommonTabWindow::OnBrowserClosing(CefRefPtr<CefBrowser> browser) {
    SubWindow::OnBrowserClosing(browser);
    // Tabs closed through CloseTab have already lost their entry, so their item is not removed a
    // second time here.
    const auto it = m_items.find(browser->GetIdentifier());
    if (it == m_items.end()) {
        return;
    }
    DuiLib::CContainerUI* item = it->second;
    m_items.erase(it);
    if (m_pTabBar && item) {
        m_pTabBar->RemoveTab(item, nullptr);
    }
}

void CommonTabWindow::OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) {
    if (title.empty() || !m_pTabBar) {
        return;
    }
    // An empty title returns early, so the tab keeps its last text; OptionOf gives null when no
    // item has this browser id.
    if (DuiLib::COptionUI* option = CSubWinTabBar::OptionOf(m_pTabBar->FindItem(browser->GetIdentifier()))) {
        option->SetText(title.c_str());
        option->SetToolTip(title.c_str());
    }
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
    if (name == L"bclosebtn") {
        // The close button's tag holds the pointer to its strip item.
        CloseTab(reinterpret_cast<DuiLib::CContainerUI*>(msg.pSender->GetTag()));
        return;
    }
    // Back, forward and reload act on the current tab's browser. Every click, these included, also
    // goes to the base.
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

void CommonTabWindow::CloseTab(DuiLib::CContainerUI* item) {
    const WebTabInfo* info = CSubWinTabBar::InfoOf(item);
    if (!info || !m_pTabBar) {
        return;
    }
    // If no browser in the client handler's list has this id, RemoveTab gets a null browser.
    const int browserId = info->nBrowserId;
    CefRefPtr<CefBrowser> browser;
    if (GetBrowserWindow() && GetBrowserWindow()->GetClientHandler()) {
        for (const CefRefPtr<CefBrowser>& candidate :
             GetBrowserWindow()->GetClientHandler()->GetBrowserList()) {
            if (candidate->GetIdentifier() == browserId) {
                browser = candidate;
            }
        }
    }
    // Erasing first means the browser's later OnBrowserClosing finds no entry.
    m_items.erase(browserId);
    m_pTabBar->RemoveTab(item, browser);
}

bool CommonTabWindow::RunCloseKey(int virtualKey, bool control, bool alt) {
    // Ctrl+Alt+W is not taken. Without a strip or a selected item the whole window closes.
    if (virtualKey == 'W' && control && !alt) {
        // As in any tabbed window: the selected tab goes, and the window with its last tab.
        if (m_pTabBar && m_pTabBar->GetSelectedItem()) {
            CloseTab(m_pTabBar->GetSelectedItem());
        } else {
            Close();
        }
        return true;
    }
    return false;
}

LRESULT CommonTabWindow::ResponseDefaultKeyEvent(WPARAM wParam) {
    // GetKeyState is negative while the key is down.
    if (RunCloseKey(static_cast<int>(wParam), GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_MENU) < 0)) {
        return TRUE;
    }
    return SubWindow::ResponseDefaultKeyEvent(wParam);
}

void CommonTabWindow::OnKeyNotTaken(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& event) {
    // The result is not used; an unmatched key does nothing here.
    RunCloseKey(event.windows_key_code, (event.modifiers & EVENTFLAG_CONTROL_DOWN) != 0,
                (event.modifiers & EVENTFLAG_ALT_DOWN) != 0);
}

void CommonTabWindow::OnNewTab(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& url) {
    // No tab is made, and the window's account is not changed.
    if (IsPlayPageUrl(url)) {
        // For the logged-in user, as every play page; the window's own owner, so that it also opens while
        // no main window is there.
        GameWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                      url);
        return;
    }
    // A page opened from a tab inherits the window's current account.
    AddTab(url, GetLoginId(), GetLoginCookie());
}

}  // namespace Browser
