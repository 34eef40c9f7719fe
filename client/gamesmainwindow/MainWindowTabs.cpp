// The main window as its browser window's delegate, its six fixed tabs and the web tabs it opens.
#include <algorithm>
#include <string>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/ControlLookup.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/subwindow/GameWindow.h"
#include "login/LoginFacade.h"
#include "platform/duilib/UIRender.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Sync.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/ClientConfigManager.h"
#include "usersmanager/UserSetting.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskGameManager.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr wchar_t kClientPageSkin[] = L"SkinXml\\GamesMainWindow\\WebTabClientItem.xml";
constexpr wchar_t kWebPageSkin[] = L"SkinXml\\GamesMainWindow\\WebTabItem.xml";
constexpr wchar_t kTabItemSkin[] = L"SkinXml\\GamesMainWindow\\WebBarItem.xml";
constexpr int kFixedTabWidth = 97;
constexpr RECT kTabTextPadding{10, 0, 10, 0};
// The fixed tabs' titles never change; the pages of later tabs show theirs.
constexpr int kLastFixedBrowserId = 6;

// A UTF-16 field of a hand-over record (zero beforehand), cut so that it ends with a NUL.
template <size_t N>
void Fill(char16_t (&field)[N], const std::wstring& text) {
    // Counts the UTF-16 units written so far. The loop stops before unit N-1, so the last unit
    // keeps the zero the record was filled with. With N = 4 and "abcde", it writes a, b and c, and
    // stops at d because 3 + 1 > 3.
    size_t used = 0;
    for (const wchar_t ch : text) {
        const auto point = static_cast<char32_t>(ch);
        const size_t units = point > 0xFFFF ? 2 : 1;
        // A surrogate pair that cannot fit whole is dropped rather than half written, and the
        // break also keeps any later, shorter character out, so the text is only ever cut at its
        // end.
        if (used + units > N - 1) {
            break;
        }
        if (units == 2) {
            // Splits a code point above 0xFFFF into a high and a low surrogate. For 0x1F600,
            // 0x1F600 - 0x10000 = 0xF600; shifted right by 10 this is 0x3D, giving 0xD83D, and its
            // low 10 bits are 0x200, giving 0xDE00.
            field[used++] = static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            field[used++] = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            field[used++] = static_cast<char16_t>(point);
        }
    }
}

// Returns the item's "moption" child as an option, or null when the item has no such child.
COptionUI* OptionOf(CControlUI* item) {
    CControlUI* option = SubControl(item, L"moption");
    return option ? static_cast<COptionUI*>(option->GetInterface(DUI_CTR_OPTION)) : nullptr;
}

// The tag holds the WebTabInfo pointer that AddFixedTab stores, or that the tab bar stores for
// tabs it makes. A null item gives null.
WebTabInfo* InfoOf(CControlUI* item) {
    return item ? reinterpret_cast<WebTabInfo*>(item->GetTag()) : nullptr;
}

// Adds the control that will carry the page's browser window to its "browserui".
void AddBrowserHost(CControlUI* page) {
    // A page whose skin has no "browserui" container gets no host control.
    if (CContainerUI* area = AsContainer(SubControl(page, L"browserui"))) {
        auto* hosted = new CWindowUI();
        hosted->SetName(L"windowui");
        area->Add(hosted);
    }
}

}  // namespace

// Falls back to kBrowserTypeGoogle when the user setting cannot be read or its browser type is
// empty.
std::wstring CMainWindow::BrowserType() const {
    tagUserSetting setting;
    if (!ReadUserSetting(setting) || setting.BrowerType[0] == L'\0') {
        return kBrowserTypeGoogle;
    }
    return setting.BrowerType;
}

// Prefers the delegate's request context, then the root window manager's. It returns null when
// neither exists.
CefRefPtr<CefRequestContext> CMainWindow::RequestContext() {
    if (m_pDelegate) {
        return m_pDelegate->GetRequestContext();
    }
    MainContext* context = MainContext::Get();
    BrowserWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
    return manager ? manager->GetRequestContext() : nullptr;
}

// Returns null, and adds nothing, when there is no page container or the skin fails to build.
// Otherwise the page is added with its browser host already in place.
CControlUI* CMainWindow::BuildPage(const std::wstring& pageSkin) {
    if (!m_pTabPages) {
        return nullptr;
    }
    CDialogBuilder builder;
    CControlUI* page = builder.Create(pageSkin.c_str(), nullptr, this, &m_pm);
    if (!page) {
        VESK_LOG(err, "Tolvane", "main window: the page {} could not be built", winapi::WideToUtf8(pageSkin));
        return nullptr;
    }
    AddBrowserHost(page);
    m_pTabPages->Add(page);
    return page;
}

// The item is returned without being added to any container, so the caller must add it or delete
// it, as AddFixedTab does. Fixed tabs hide their close button.
CControlUI* CMainWindow::BuildTabItem(const std::wstring& titleId) {
    CDialogBuilder builder;
    CControlUI* item = builder.Create(kTabItemSkin, nullptr, this, &m_pm);
    if (!item) {
        return nullptr;
    }
    if (COptionUI* option = OptionOf(item)) {
        option->SetManager(&m_pm, item, false);
        option->SetText(Text(titleId.c_str()).c_str());
        option->SetTextPadding(kTabTextPadding);
    }
    if (CControlUI* close = SubControl(item, L"bclosebtn")) {
        close->SetVisible(false);
    }
    return item;
}

void CMainWindow::BuildHomeTab(const std::wstring& pageSkin) {
    const std::wstring browserType = BrowserType();
    CControlUI* page = BuildPage(pageSkin);
    if (!page || !m_pTabBar) {
        return;
    }
    CControlUI* myWeb = SubControl(page, L"mywebbtn");
    CControlUI* games = SubControl(page, L"gamesbtn");
    // The home tab is registered before the start URL is known; the browser is created at the end.
    m_pTabBar->AddHomeTab(page, browserType, L"Browser");

    std::wstring startUrl;
    if (auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
        ClientConfigManager& config = ClientConfigManager::GetInstance();
        const std::wstring lastGameType = config.ReadConfig(std::wstring(L"LastGameType"), std::wstring());
        const std::wstring playedWebGame =
            config.ReadConfig(std::wstring(L"HavePlayWebGame"), std::wstring());
        // Either signal picks the web start page. LastGameType "Client" with HavePlayWebGame "1"
        // still chooses the web page.
        const bool web = lastGameType == L"Web" || playedWebGame == L"1";
        CControlUI* chosen = web ? myWeb : games;
        if (auto* option = chosen ? static_cast<COptionUI*>(chosen->GetInterface(DUI_CTR_OPTION)) : nullptr) {
            option->Selected(true, true);
        }
        // Without the resource facade, startUrl stays empty, and the browser below is still
        // created with it.
        startUrl = web ? resources->m_ClientHomeUrl : resources->m_GamesUrl;
    }
    if (auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade)) {
        m_LoginCookie = login->GetUserLoginCookie();
        m_LoginId = login->GetLoginId();
        // m_HomeUrl, m_LoginCookie and m_LoginId are only set when the login facade exists.
        // Otherwise CreateBrowser gets whatever cookie the window held before.
        m_HomeUrl = startUrl;
    }
    if (auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession)) {
        host->CreateBrowser(m_hWnd, startUrl, m_BrowserSettings, RequestContext(), m_LoginCookie);
    }
}

WebTabInfo* CMainWindow::AddFixedTab(CControlUI* page, const std::wstring& titleId, const std::wstring& url,
                                     const std::wstring& kind, const std::wstring& browserType) {
    CControlUI* item = BuildTabItem(titleId);
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    // On any failure the item is deleted and no WebTabInfo is made, so callers treat a null return
    // as "no tab".
    if (!item || !login || !m_pTabBar) {
        delete item;
        return nullptr;
    }
    auto* info = new WebTabInfo();
    info->strLoginId = login->GetLoginId();
    info->strUrl = url;
    info->strKind = kind;
    info->strBrowserType = browserType;
    info->pPage = page;
    item->SetTag(reinterpret_cast<UINT_PTR>(info));
    // A title longer in another language widens its tab rather than being cut.
    int width = kFixedTabWidth;
    if (COptionUI* option = OptionOf(item)) {
        const SIZE text = CRenderEngine::GetTextSize(&m_pm, option->GetText(), option->GetFont());
        // A text 120 pixels wide gives 120 + 10 + 10 + 2 = 142, which is wider than 97. A 60-pixel
        // text gives 82, so the tab stays at 97.
        width = std::max<int>(width, text.cx + kTabTextPadding.left + kTabTextPadding.right + 2);
    }
    item->SetFixedWidth(width);
    m_pTabBar->Add(item);
    auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
    // A browser is only made for the tab when the host already has its browser window. Otherwise
    // the tab waits for nothing.
    if (host && host->GetBrowserWindow()) {
        host->CreateBrowser(m_hWnd, url, m_BrowserSettings, RequestContext(), m_LoginCookie);
        // The tab takes the browser made for it when it is announced (its id is the engine's).
        m_pTabBar->AwaitBrowser(info);
    }
    return info;
}

void CMainWindow::BuildClientTab() {
    const std::wstring browserType = BrowserType();
    CControlUI* page = BuildPage(kClientPageSkin);
    if (!page) {
        return;
    }
    // m_pGameBtn is stored even when adding the tab fails later.
    m_pGameBtn = SubControl(page, L"game_btn");
    std::wstring url;
    if (auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
        url = resources->m_ExeGamesUrl;
    }
    WebTabInfo* info = AddFixedTab(page, L"id_client", url, L"Client", browserType);
    if (!info) {
        return;
    }
    // A second running client shows no client tab.
    if (CControlUI* item = m_pTabBar->GetItemAt(m_pTabBar->GetCount() - 1)) {
        item->SetVisible(VeskGameManager::getInstance().CanShowClientGameTab());
    }
    // ShowDropWebList compares tab tags against this pointer to keep the client tab in its list.
    // It is set only after the tab was added.
    m_pClientTabInfo = info;
    RequestClientGameList();
}

void CMainWindow::BuildWebTab(const std::wstring& url, const std::wstring& titleId) {
    if (CControlUI* page = BuildPage(kWebPageSkin)) {
        // These tabs get an empty kind and the Google browser type whatever the user setting says.
        AddFixedTab(page, titleId, url, L"", kBrowserTypeGoogle);
    }
}

void CMainWindow::OpenWebTab(const std::wstring& url, const std::wstring& loginId,
                             const std::wstring& loginCookie, const std::wstring& title,
                             const std::wstring& browserType, int browserId) {
    if (!m_pTabBar || !m_pTabPages) {
        return;
    }
    // A tab with the same URL and login id is brought to the front instead of being opened again.
    // The same URL under another login opens a second tab.
    for (int i = 0; i < m_pTabBar->GetCount(); ++i) {
        CControlUI* item = m_pTabBar->GetItemAt(i);
        WebTabInfo* info = InfoOf(item);
        if (info && info->pPage && info->strUrl == url && info->strLoginId == loginId) {
            if (COptionUI* option = OptionOf(item)) {
                option->Selected(true, true);
            }
            m_pTabPages->SelectItem(info->pPage);
            return;
        }
    }
    CDialogBuilder& builder = m_pTabPages->GetBuilder();
    // Reuses the container builder's markup when it is already valid, and parses the web page skin
    // otherwise.
    CControlUI* page = builder.GetMarkup()->IsValid() ? builder.Create(this, &m_pm)
                                                      : builder.Create(kWebPageSkin, nullptr, this, &m_pm);
    if (!page) {
        return;
    }
    AddBrowserHost(page);
    if (CControlUI* area = SubControl(page, L"browserui")) {
        // The browser area starts hidden.
        area->SetVisible(false);
    }
    m_pTabPages->Add(page);
    m_pTabPages->SelectItem(page);
    // Unlike the fixed tabs, these tabs get their strip item and tab info from the tab bar, not
    // from this window.
    m_pTabBar->AddTab(page, url, loginId, loginCookie, m_hWnd, title, browserType, browserId,
                      RequestContext());
}

void CMainWindow::OnLinkDragged(CefRefPtr<CefBrowser>, const std::wstring&) {}

void CMainWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    // The id is recorded even when there is no browser window or tab bar to tell.
    m_nLastBrowserId = browser->GetIdentifier();
    if (!m_browserWindow || !m_pTabBar) {
        return;
    }
    // Zeroing the record first is what lets Fill leave each string ending with a NUL.
    WebDataRecord record{};
    Fill(record.szPageId, std::to_wstring(m_nLastBrowserId));
    record.dwProcessId = GetCurrentProcessId();
    // The engine's window handle goes into the record's 32-bit field.
    record.dwWindow =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(browser->GetHost()->GetWindowHandle()));
    Fill(record.szPageKind, L"Web");
    Fill(record.szBrowserType, kBrowserTypeGoogle);
    m_pTabBar->AttachBrowserWindow(record);
}

void CMainWindow::OnBrowserClosing(CefRefPtr<CefBrowser>) {}

void CMainWindow::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
    if (browser) {
        // Forgets the game of a closed page so a later page with the same id starts with no game.
        m_PageGames.erase(browser->GetIdentifier());
    }
}

void CMainWindow::OnSetAddress(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    if (browser) {
        // Sound follows every page's address, while the tool bar follows only the front page's
        // address.
        FollowGameSound(browser, url);
    }
    // A page behind the one in front leaves the tool bar to the page in front.
    if (!browser || !m_pTabBar ||
        browser->GetIdentifier() == m_pTabBar->GetCurrentBrowserId(kBrowserTypeGoogle)) {
        ShowGameTool(url);
    }
}

std::wstring CMainWindow::GameOfPage(const std::wstring& url) {
    // Any page that is not a play page counts as "no game", which is an empty string.
    return IsPlayPageUrl(url) ? GameWindow::QueryParameter(url, L"game") : std::wstring();
}

void CMainWindow::FollowGameSound(CefRefPtr<CefBrowser> browser, const std::wstring& url) {
    const std::wstring game = GameOfPage(url);
    // The first address of a page inserts an empty entry, meaning no game shown yet.
    std::wstring& shown = m_PageGames[browser->GetIdentifier()];
    if (game == shown) {
        // The same game again (a reload, a step inside its page), or still none: the page keeps its sound.
        return;
    }
    const bool leftGame = !shown.empty();
    shown = game;
    // From no game to game "x", the page is muted if "x" is in the muted list. From "x" to "y",
    // the setting of "y" decides. From "x" to no game, the sound comes back.
    if (!game.empty()) {
        browser->GetHost()->SetAudioMuted(IsGameMuted(game));
    } else if (leftGame) {
        browser->GetHost()->SetAudioMuted(false);
    }
}

bool CMainWindow::IsGameMuted(const std::wstring& gameId) const {
    tagUserSetting setting{};
    // Reports not muted when the setting cannot be read.
    return ReadUserSetting(setting) && GameWindow::ParseMutedGameIds(setting.MutedGameIds).count(gameId) > 0;
}

void CMainWindow::OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) {
    const int id = browser->GetIdentifier();
    // Empty titles are ignored as well. The record carries only the page id and its title.
    if (title.empty() || id <= kLastFixedBrowserId || !m_pTabBar) {
        return;
    }
    WebDataRecord record{};
    Fill(record.szPageId, std::to_wstring(id));
    Fill(record.szTitle, title);
    m_pTabBar->UpdateTabTitle(record);
}

void CMainWindow::OnSetFullscreen(CefRefPtr<CefBrowser>, bool) {}

// The loading flag is unused, and both buttons follow whichever browser reported last.
void CMainWindow::OnSetLoadingState(CefRefPtr<CefBrowser>, bool, bool canGoBack, bool canGoForward) {
    if (m_pBackBtn) {
        m_pBackBtn->SetEnabled(canGoBack);
    }
    if (m_pForwardBtn) {
        m_pForwardBtn->SetEnabled(canGoForward);
    }
}

void CMainWindow::OnNewTab(CefRefPtr<CefBrowser>, const std::wstring& url) {
    if (IsPlayPageUrl(url)) {
        VESK_LOG(info, "Tolvane", "Open game window: {}", winapi::WideToUtf8(LoggableAddress(url)));
        OpenGameWindow(url);
        // BuildHomeTab reads LastGameType on the next start, so opening a play page makes the web
        // page the start page.
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Web"));
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameId"), std::wstring(L"-1"));
        return;
    }
    VESK_LOG(info, "Tolvane", "Open common window: {}", winapi::WideToUtf8(LoggableAddress(url)));
    OpenCommonTabWindow(url);
}

void CMainWindow::OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event) {
    // The release carries the modifiers held as its key went down.
    const unsigned modifiers = ((event.modifiers & EVENTFLAG_SHIFT_DOWN) ? CAnalyzeKeyValue::kShift : 0u) |
                               ((event.modifiers & EVENTFLAG_CONTROL_DOWN) ? CAnalyzeKeyValue::kCtrl : 0u) |
                               ((event.modifiers & EVENTFLAG_ALT_DOWN) ? CAnalyzeKeyValue::kAlt : 0u);
    // The key code travels in wParam and the modifier bits in lParam. The message is posted, so
    // the shortcut is handled later from this window's queue.
    PostMessage(WM_SHORTCUT_KEY, static_cast<WPARAM>(event.windows_key_code), static_cast<LPARAM>(modifiers));
}

}  // namespace Browser
