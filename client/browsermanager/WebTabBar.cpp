/*
 * Keeps the main window's strip of web tabs in step with their pages and embedded browsers. Adding
 * a tab builds an item from the skin and hangs a new WebTabInfo on the item's tag. When the
 * session record has a browser window, the record is queued for the browser asked for it, and
 * AttachBrowserWindow later hands each announced browser to the oldest queued record and places
 * its window in the tab's page. OnTabNotify and SelectTab move m_pCurrentItem and the page
 * switcher together, and the current-tab helpers all read that item's record. CloseTab undoes all
 * of this and nulls the record's queue entry, so a browser that arrives late is closed.
 */
#include "client/browsermanager/WebTabBar.h"

#include <algorithm>
#include <cwctype>
#include <string_view>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/WindowUI.h"
#include "login/LoginFacade.h"
#include "platform/winapi/MessageBox.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/DeploymentSettings.h"

using namespace DuiLib;

namespace {

// Parsed on the first MakeItem; later items reuse the builder's markup instead of reading the file
// again.
constexpr wchar_t kItemSkin[] = L"SkinXml\\GamesMainWindow\\WebBarItem.xml";
constexpr wchar_t kPlayPath[] = L"/play/?game=";
// Widths GetHiddenTabCount counts with: the home tab's, then each other tab's.
constexpr int kHomeTabWidth = 97;
constexpr int kTabWidth = 147;
// Ten pixels of padding left and right of the home tab's text.
constexpr RECT kHomeTextPadding{10, 0, 10, 0};
// A closed tab's browser window leaves the main window as a hidden popup before its browser closes: the
// child, minimise, maximise and tab-stop bits go, the popup bits come.
constexpr DWORD kDetachedKeep = 0x29FEFFFF;
constexpr DWORD kDetachedStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MAXIMIZEBOX;

// Null without a root facade; the cast takes the module under that number to be of type T.
template <typename T>
T* ModuleOf(CFacadeBase* root, ModuleNumber number) {
    return root ? static_cast<T*>(root->GetModule(static_cast<int>(number))) : nullptr;
}

// Reads a fixed-size UTF-16 field up to its first NUL or its end, whichever comes first, so a
// field filled to its last unit without a terminator is still read whole and never past its end.
template <size_t N>
std::wstring FieldText(const char16_t (&field)[N]) {
    std::wstring text;
    for (size_t i = 0; i < N && field[i] != u'\0'; ++i) {
        const char16_t unit = field[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < N && field[i + 1] >= 0xDC00 &&
            field[i + 1] <= 0xDFFF) {
            text.push_back(static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (field[i + 1] - 0xDC00)));
            ++i;
        } else {
            text.push_back(static_cast<wchar_t>(unit));
        }
    }
    return text;
}

// The record's browser id; 0 for text that is not a whole positive decimal number.
int BrowserIdOf(const WebDataRecord& record) {
    const std::wstring text = FieldText(record.szPageId);
    // At most nine digits keep stoi inside int's range: "42" gives 42, while "-5", "4a" and
    // "1234567890" give 0; "0" passes here and gives 0, which callers reject.
    if (text.empty() || text.size() > 9 || text.find_first_not_of(L"0123456789") != std::wstring::npos) {
        return 0;
    }
    return std::stoi(text);
}

// The scheme and authority of an address ("https://host:port"), empty when it has none.
std::wstring OriginOf(const std::wstring& url) {
    // A position of 0 means the address starts with "://", which has no scheme to keep.
    const size_t scheme = url.find(L"://");
    if (scheme == std::wstring::npos || scheme == 0) {
        return L"";
    }
    const size_t end = url.find_first_of(L"/?#", scheme + 3);
    return url.substr(0, end);
}

bool StartsWithNoCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(text[i])) != std::towlower(static_cast<wint_t>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

CControlUI* SubControl(CControlUI* parent, const wchar_t* name) {
    // Null when the parent is null or is not a container.
    auto* container = parent ? static_cast<CContainerUI*>(parent->GetInterface(DUI_CTR_CONTAINER)) : nullptr;
    return container ? container->FindSubControl(name) : nullptr;
}

}  // namespace

bool IsPlayPageUrl(const std::wstring& url) {
    // Each of the three site addresses is tried; one without "://" gives an empty origin and is
    // skipped, so an unset language site never matches.
    const auto settings = DeploymentSettings::Get();
    if (!settings) {
        return false;
    }
    for (const std::wstring* site : {&settings->siteUrl, &settings->siteUrlDe, &settings->siteUrlFr}) {
        const std::wstring origin = OriginOf(*site);
        if (!origin.empty() && StartsWithNoCase(url, origin + kPlayPath)) {
            return true;
        }
    }
    return false;
}

CWebTab::CWebTab(CPaintManagerUI* manager) : m_pPaintManager(manager) {}

LPCTSTR CWebTab::GetClass() const {
    return L"WebTabUI";
}

CWebTabBar::CWebTabBar(CFacadeBase* rootFacade, CPaintManagerUI* manager)
    : m_pRootFacade(rootFacade), m_pPaintManager(manager) {}

CWebTabBar::~CWebTabBar() {
    // Only the records are deleted here; the tag is cleared so nothing reads the freed record
    // through the item.
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* item = GetItemAt(i);
        delete InfoOf(item);
        item->SetTag(0);
    }
}

LPCTSTR CWebTabBar::GetClass() const {
    return L"WebTabBarUI";
}

CControlUI* CWebTabBar::MakeItem() {
    // The first call parses the skin file; once its markup is valid, items are made from it
    // without reading the file again.
    if (m_itemBuilder.GetMarkup()->IsValid()) {
        return m_itemBuilder.Create();
    }
    return m_itemBuilder.Create(kItemSkin);
}

WebTabInfo* CWebTabBar::InfoOf(CControlUI* item) {
    // Item tags hold the record, while option tags hold the strip and close-box tags hold the
    // item, so this is only for items.
    return item ? reinterpret_cast<WebTabInfo*>(item->GetTag()) : nullptr;
}

COptionUI* CWebTabBar::OptionOf(CControlUI* item) {
    CControlUI* option = SubControl(item, L"moption");
    return option ? static_cast<COptionUI*>(option->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

CTabLayoutUI* CWebTabBar::PageSwitcher() const {
    // Looked up by name in the paint manager on each call; null when the page switcher is missing
    // or is not a tab layout.
    CControlUI* pages = m_pPaintManager ? m_pPaintManager->FindControl(L"tabcontainer") : nullptr;
    return pages ? static_cast<CTabLayoutUI*>(pages->GetInterface(DUI_CTR_TABLAYOUT)) : nullptr;
}

void CWebTabBar::AddHomeTab(CControlUI* page, const std::wstring& browserType, const std::wstring& title) {
    CControlUI* item = MakeItem();
    COptionUI* option = OptionOf(item);
    if (!item) {
        return;
    }
    // Checked before anything is stored, so a home tab without a login leaves no current item or
    // home option behind.
    auto* login = ModuleOf<CLoginFacade>(m_pRootFacade, ModuleNumber::kLoginFacade);
    if (!login) {
        // Without a login the home tab would have no record; it is not kept.
        delete item;
        return;
    }
    m_pHomeOption = option;
    item->SetText(title.c_str());
    if (option) {
        option->SetManager(m_pPaintManager, item, false);
        option->Selected(true, true);
        // The option's tag points back at the strip.
        option->SetTag(reinterpret_cast<UINT_PTR>(this));
        option->SetTextPadding(kHomeTextPadding);
    }
    m_pCurrentItem = item;
    // The home tab cannot be closed from its item.
    if (CControlUI* close = SubControl(item, L"bclosebtn")) {
        close->SetVisible(false);
    }
    auto* info = new WebTabInfo();
    info->pPage = page;
    info->strLoginId = login->GetLoginId();
    info->strKind = title;
    info->strBrowserType = browserType;
    item->SetTag(reinterpret_cast<UINT_PTR>(info));
    item->SetFixedWidth(kHomeTabWidth);
    Add(item);
    // The main window asks for the home tab's browser next, when it can.
    auto* host = ModuleOf<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession);
    // Queued only when the session record has a browser window to make the browser in; otherwise
    // the record never waits and no announced browser reaches it through the queue.
    if (host && host->GetBrowserWindow()) {
        AwaitBrowser(info);
    }
}

void CWebTabBar::AddTab(CControlUI* page, const std::wstring& url, const std::wstring& loginId,
                        const std::wstring& cookie, HWND owner, const std::wstring& title,
                        const std::wstring& browserType, int /*browserId*/,
                        CefRefPtr<CefRequestContext> /*requestContext*/) {
    CControlUI* item = MakeItem();
    if (!item) {
        return;
    }
    auto* info = new WebTabInfo();
    info->pPage = page;
    info->strLoginId = loginId;
    info->strCookie = cookie;
    info->strUrl = url;
    info->strKind = L"WEB";
    info->strBrowserType = browserType;
    item->SetTag(reinterpret_cast<UINT_PTR>(info));
    // Index 1 puts the tab right after the item at index 0, which is the home tab when that was
    // added first.
    AddAt(item, 1);

    if (COptionUI* option = OptionOf(item)) {
        option->SetManager(m_pPaintManager, item, false);
        option->Selected(true, true);
        m_pCurrentItem = item;
        option->SetTag(reinterpret_cast<UINT_PTR>(this));
        // Without a title the address is shown, and also used as the tooltip.
        const std::wstring& text = title.empty() ? url : title;
        option->SetText(text.c_str());
        option->SetToolTip(text.c_str());
    }
    if (CControlUI* close = SubControl(item, L"bCloseBtn")) {
        close->SetVisible(true);
        // The close box's tag is the item, the argument CloseTab expects.
        close->SetTag(reinterpret_cast<UINT_PTR>(item));
    }
    auto* host = ModuleOf<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession);
    if (host && host->GetBrowserWindow()) {
        // Asked for before the tab waits, so that the wait matches a browser that is really coming.
        host->CreateTabBrowser(url, owner, cookie, nullptr);
        AwaitBrowser(info);
    }
}

void CWebTabBar::AwaitBrowser(WebTabInfo* info) {
    if (info) {
        // Null is ignored, so the queue holds nulls only where ForgetAwaited put them.
        m_awaitingBrowser.push_back(info);
    }
}

void CWebTabBar::ForgetAwaited(WebTabInfo* info) {
    // Entries are nulled, not erased, so the queue's order still matches the order in which
    // browsers were asked for.
    for (WebTabInfo*& awaited : m_awaitingBrowser) {
        if (awaited == info) {
            awaited = nullptr;
        }
    }
}

void CWebTabBar::AttachBrowserWindow(const WebDataRecord& record) {
    // A record whose id text is not a positive number is ignored.
    const int id = BrowserIdOf(record);
    if (id < 1) {
        return;
    }
    const std::wstring type = FieldText(record.szBrowserType);
    WebTabInfo* info = nullptr;
    // A tab that already has this id and type takes the browser again, so a repeated announcement
    // does not use up a queue entry.
    for (int i = 0; i < GetCount() && !info; ++i) {
        WebTabInfo* candidate = InfoOf(GetItemAt(i));
        if (candidate && candidate->pPage && candidate->nBrowserId == id &&
            candidate->strBrowserType == type) {
            info = candidate;
        }
    }
    if (!info && !m_awaitingBrowser.empty()) {
        // Otherwise the oldest waiting record takes the browser, since browsers are announced in
        // the order they were asked for.
        WebTabInfo* awaited = m_awaitingBrowser.front();
        m_awaitingBrowser.pop_front();
        if (!awaited) {
            // Its tab was closed while the browser was being made.
            if (CefRefPtr<CefBrowser> browser = FindBrowser(id)) {
                browser->GetHost()->CloseBrowser(false);
            }
            return;
        }
        // The id is set even when the type differs or the page is gone, so this entry is used up
        // and later browsers stay matched to later records; such a record is just not placed.
        awaited->nBrowserId = id;
        if (awaited->pPage && awaited->strBrowserType == type) {
            info = awaited;
        }
    }
    if (!info) {
        return;
    }
    info->dwProcessId = record.dwProcessId;
    // The window handle arrives as an integer field and is widened through uintptr_t.
    info->hBrowserWnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(record.dwWindow));

    CControlUI* area = SubControl(info->pPage, L"browserui");
    CControlUI* hostControl = SubControl(area, L"windowui");
    auto* hosted =
        hostControl ? static_cast<CWindowUI*>(hostControl->GetInterface(DUI_CTR_WINDOWUI)) : nullptr;
    // Without the page's browser area and its window host there is nowhere to place the window;
    // the record still keeps its id, process and handle.
    if (!area || !hosted) {
        return;
    }
    // A handle that is no longer a window is not given to the host.
    if (IsWindow(info->hBrowserWnd)) {
        hosted->m_hWnd = info->hBrowserWnd;
    }
    // The host takes the browser area's rectangle, so the browser window covers it.
    hosted->SetPos(area->GetPos());
    // The current tab's browser shows at once.
    if (GetCurrentBrowserId(type) == id) {
        area->SetVisible(true);
    } else if (!hosted->IsVisible() && hosted->m_hWnd) {
        // The browser came for a tab in the background: its window follows its hidden page.
        ShowWindow(hosted->m_hWnd, SW_HIDE);
    }
}

void CWebTabBar::UpdateTabTitle(const WebDataRecord& record) {
    const std::wstring title = FieldText(record.szTitle);
    const int id = BrowserIdOf(record);
    if (title.empty() || id < 1) {
        return;
    }
    // Every tab with that id is renamed; a tab still waiting with id 0 never matches, because the
    // id is at least 1 here.
    for (int i = 0; i < GetCount(); ++i) {
        CControlUI* item = GetItemAt(i);
        WebTabInfo* info = InfoOf(item);
        if (!info || info->nBrowserId != id) {
            continue;
        }
        // For example, title "Lobby" and login "abc" give "Lobby | abc".
        const std::wstring text = title + L" | " + info->strLoginId;
        if (COptionUI* option = OptionOf(item)) {
            option->SetText(text.c_str());
            option->SetToolTip(text.c_str());
        }
        // Only the current tab moves the session record's current login.
        if (item == m_pCurrentItem) {
            if (auto* host = ModuleOf<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession)) {
                host->SetCurrentLoginId(info->strLoginId);
            }
        }
    }
}

void CWebTabBar::OnTabNotify(TNotifyUI& msg) {
    if (msg.sType != DUI_MSGTYPE_SELECTCHANGED || !msg.pSender) {
        return;
    }
    auto* option = static_cast<COptionUI*>(msg.pSender->GetInterface(DUI_CTR_OPTION));
    // The option sits in its tab item, whose tag is the record.
    CControlUI* item = msg.pSender->GetParent();
    WebTabInfo* info = InfoOf(item);
    CTabLayoutUI* pages = PageSwitcher();
    // The option that lost the selection is told too; only the one that won changes the tab.
    if (!pages || !info || (option && !option->IsSelected())) {
        return;
    }
    // The current item and the shown page change together, so the current-tab helpers read the tab
    // that is on screen.
    m_pCurrentItem = item;
    pages->SelectItem(info->pPage);
    if (CControlUI* area = SubControl(info->pPage, L"browserui")) {
        // The session record follows the shown tab's account.
        if (auto* host = ModuleOf<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession)) {
            host->SetCurrentLoginId(info->strLoginId);
        }
        area->SetVisible(true);
    }
    if (CControlUI* gameTool = m_pPaintManager->FindControl(L"gametool")) {
        // The page may have gone on from the address the tab was opened with (the home tab to a game).
        gameTool->SetVisible(IsPlayPageUrl(PageUrlOf(*info)));
    }
}

void CWebTabBar::SelectTab(int index) {
    CControlUI* item = GetItemAt(index);
    if (!item) {
        return;
    }
    if (COptionUI* option = OptionOf(item)) {
        // The option is selected with notification; m_pCurrentItem and the page are also set here,
        // but only for a record with a page.
        option->Selected(true, true);
    }
    WebTabInfo* info = InfoOf(item);
    CTabLayoutUI* pages = PageSwitcher();
    if (info && info->pPage && pages) {
        m_pCurrentItem = item;
        pages->SelectItem(info->pPage);
    }
}

void CWebTabBar::CloseTab(CControlUI* item) {
    // An item that is not in this strip, or was already removed, is left alone.
    if (!item || GetItemIndex(item) < 0) {
        return;
    }
    COptionUI* option = OptionOf(item);
    CTabLayoutUI* pages = PageSwitcher();
    if (option && option->IsSelected()) {
        // Closing the selected tab moves the selection to the first item and the first page.
        if (COptionUI* first = OptionOf(GetItemAt(0))) {
            first->Selected(true, true);
        }
        if (pages) {
            pages->SelectItem(0);
        }
    }
    // When the closed tab was current, the first item becomes current; when the first item is the
    // one closing, no tab is current and the current-tab helpers do nothing.
    if (item == m_pCurrentItem) {
        // Nothing may keep pointing at the item once it is gone.
        m_pCurrentItem = item == GetItemAt(0) ? nullptr : GetItemAt(0);
    }
    WebTabInfo* info = InfoOf(item);
    // Without the page switcher or a record, the browser and page are left as they are; only the
    // record and the item go.
    if (pages && info) {
        if (auto* login = ModuleOf<CLoginFacade>(m_pRootFacade, ModuleNumber::kLoginFacade)) {
            // The login side is told which account's tab at which address was closed.
            login->CloseSmallGameTab(info->strLoginId.c_str(), info->strUrl.c_str());
        }
        if (info->hBrowserWnd && IsWindow(info->hBrowserWnd)) {
            const auto style = static_cast<DWORD>(GetWindowLongPtrW(info->hBrowserWnd, GWL_STYLE));
            SetWindowLongPtrW(info->hBrowserWnd, GWL_STYLE,
                              static_cast<LONG_PTR>((style & kDetachedKeep) | kDetachedStyle));
            ::SetParent(info->hBrowserWnd, ::GetParent(info->hBrowserWnd));
            ShowWindow(info->hBrowserWnd, SW_HIDE);
        }
        // A record still waiting (id 0) finds no browser here; ForgetAwaited below handles its
        // browser instead.
        if (CefRefPtr<CefBrowser> browser = FindBrowser(info->nBrowserId)) {
            browser->GetHost()->CloseBrowser(false);
        }
        if (info->pPage) {
            pages->Remove(info->pPage);
        }
    }
    // The record goes with its item in any case; a browser still coming for it is closed when it comes.
    ForgetAwaited(info);
    // The tag is cleared before the record is freed, so no item tag points at the freed record.
    item->SetTag(0);
    delete info;
    Remove(item);
    // The message is posted, so the main window handles the close only after the item is removed.
    if (m_pPaintManager) {
        ::PostMessageW(m_pPaintManager->GetPaintWindow(), WM_WEB_TAB_CLOSED, 0, 0);
    }
}

CefRefPtr<CefBrowser> CWebTabBar::FindBrowser(int browserId) const {
    // An id below 1 would mean the handler's main browser: a tab without its browser has none.
    if (browserId < 1) {
        return nullptr;
    }
    auto* host = ModuleOf<CBrowserHost>(m_pRootFacade, ModuleNumber::kSharedSession);
    // The browser is looked up through the session record's browser window and its handler; any
    // missing link gives null.
    Browser::BrowserWindow* window = host ? host->GetBrowserWindow() : nullptr;
    CefRefPtr<Browser::ClientHandler> handler = window ? window->GetClientHandler() : nullptr;
    return handler ? handler->GetBrowser(browserId) : nullptr;
}

CefRefPtr<CefBrowser> CWebTabBar::CurrentBrowser() const {
    WebTabInfo* info = InfoOf(m_pCurrentItem);
    return info ? FindBrowser(info->nBrowserId) : nullptr;
}

std::wstring CWebTabBar::PageUrlOf(const WebTabInfo& info) const {
    CefRefPtr<CefBrowser> browser = FindBrowser(info.nBrowserId);
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    const std::wstring shown = frame ? frame->GetURL().ToWString() : std::wstring();
    // For example, a tab opened on the site's home that went on to a play page reports the play
    // page; before its browser exists, the opening address is used.
    return shown.empty() ? info.strUrl : shown;
}

int CWebTabBar::GetCurrentBrowserId(const std::wstring& browserType) const {
    WebTabInfo* info = InfoOf(m_pCurrentItem);
    // Also zero when there is no current tab or its browser is still awaited.
    return info && info->strBrowserType == browserType ? info->nBrowserId : 0;
}

bool CWebTabBar::GetCurrentTabUrl(std::wstring& url) const {
    WebTabInfo* info = InfoOf(m_pCurrentItem);
    if (!info) {
        return false;
    }
    // This is the address the tab was opened with, not the one it shows now (see PageUrlOf).
    url = info->strUrl;
    return true;
}

void CWebTabBar::RefreshCurrentTab() {
    WebTabInfo* info = InfoOf(m_pCurrentItem);
    CefRefPtr<CefBrowser> browser = CurrentBrowser();
    if (!info || !browser) {
        return;
    }
    // The tab's cookie is written for its opening address before Reload, so the reload runs after
    // it.
    InjectLoginCookies(info->strUrl, info->strCookie);
    browser->Reload();
}

void CWebTabBar::ToggleCurrentTabMute() {
    CefRefPtr<CefBrowser> browser = CurrentBrowser();
    if (!browser) {
        return;
    }
    CefRefPtr<CefBrowserHost> host = browser->GetHost();
    // Flips the host's current mute state.
    host->SetAudioMuted(!host->IsAudioMuted());
}

int CWebTabBar::GetHiddenTabCount() const {
    const int count = GetCount();
    // Visible tabs are the home tab plus as many 147-pixel tabs as fit after it: a fixed width of
    // 538 gives (538 - 97) / 147 + 1 = 4, so six tabs leave 2 hidden and three leave 0.
    const int visible = (GetFixedWidth() - kHomeTabWidth) / kTabWidth + 1;
    return count - std::min(count, visible);
}
