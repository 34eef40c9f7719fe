// The main window's menus and tool bar: opening the main and title menus, their commands (the tray menu
// posts the main menu's too), and the game tool bar in "gametool".
#include <memory>
#include <set>
#include <string>

#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMenu.h"
#include "client/gamesmainwindow/ToolBarWindow.h"
#include "client/subwindow/GameWindow.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/httpkit/HttpClient.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "update/UpdateFacade.h"
#include "usersmanager/UserSetting.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr wchar_t kMainMenuSkin[] = L"SkinXml\\GamesMainWindow\\MainMenu.xml";
constexpr wchar_t kTitleMenuSkin[] = L"SkinXml\\GamesMainWindow\\TitleMenu.xml";
// Where the title menu opens, in the main window's client area: under the head picture.
constexpr POINT kTitleMenuPoint{20, 70};

constexpr WPARAM kTitleMenuAccount = 0;
constexpr WPARAM kTitleMenuMessage = 1;
constexpr WPARAM kTitleMenuOrder = 2;
constexpr WPARAM kTitleMenuExit = 3;

// "scheme://host[:port]" of an http or https address, else empty.
std::wstring OriginOf(const std::wstring& address) {
    const size_t scheme = address.find(L"://");
    if (scheme == std::wstring::npos) {
        return std::wstring();
    }
    const size_t end = address.find_first_of(L"/?#", scheme + 3);
    return address.substr(0, end);
}

std::wstring Encoded(const std::wstring& text) {
    return httpkit::BytesToWide(httpkit::PercentEncode(httpkit::WideToBytes(text, true)), true);
}

}  // namespace

// ---- The menus ----

void CMainWindow::OpenMainMenu(CControlUI* button) {
    const RECT& place = button->GetPos();
    POINT point{place.right, place.bottom + 3};
    ::ClientToScreen(m_hWnd, &point);
    // The menu frees itself when it closes (also when it cannot be built).
    auto* menu = new CMainWindowMenu(m_hWnd, m_pParent);
    menu->Init(nullptr, kMainMenuSkin, point, &m_pm, nullptr, eMenuAlignment_Right | eMenuAlignment_Top);
}

void CMainWindow::OpenTitleMenu() {
    POINT point = kTitleMenuPoint;
    ::ClientToScreen(m_hWnd, &point);
    const std::wstring count = m_pMessageCountLabel ? m_pMessageCountLabel->GetText().GetData() : L"";
    auto* menu = new CTitleMenu(m_hWnd, count);
    menu->Init(nullptr, kTitleMenuSkin, point, &m_pm, nullptr, eMenuAlignment_Left | eMenuAlignment_Top);
}

void CMainWindow::OnMainMenuCommand(WPARAM index, LPARAM /*restore*/) {
    switch (index) {
        case MAIN_MENU_SETTINGS:
            if (auto* users = Module<CUsersFacade>(ModuleNumber::kUsersFacade)) {
                RestoreMainWindow();
                users->CreateSettingWindow(m_hWnd);
            }
            break;
        case MAIN_MENU_CHECK_UPDATE:
            RestoreMainWindow();
            if (auto* update = Module<CUpdateFacade>(ModuleNumber::kUpdateFacade)) {
                // The prompt window shows from the click on and hears the check's answer or failure itself.
                update->RunManualCheck(m_hWnd);
            }
            break;
        case MAIN_MENU_FEEDBACK:
            OpenFeedbackWindow();
            break;
        case MAIN_MENU_VISIT_WEBSITE: {
            const std::wstring address = CorporateSiteLoginUrl();
            if (!address.empty() && !OpenWithSystem(address)) {
                VESK_LOG(warn, "Tolvane", "visit website: no web browser could be started");
                RestoreMainWindow();
                ShowWarningBox(L"id_no_browser_tips");
            }
            break;
        }
        case MAIN_MENU_ABOUT:
            if (auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade)) {
                RestoreMainWindow();
                boxes->CreateAboutTolvaneWindow(m_hWnd);
            }
            break;
        case MAIN_MENU_EXIT:
            RestoreMainWindow();
            ExitClient(L"", L"", true, false);
            break;
        default:
            break;
    }
}

void CMainWindow::OnTitleMenuCommand(WPARAM index) {
    if (Module<CLoginFacade>(ModuleNumber::kLoginFacade) == nullptr) {
        return;
    }
    auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade);
    switch (index) {
        case kTitleMenuAccount:
            if (resources) {
                OpenCommonTabWindow(resources->m_UserCenterUrl);
            }
            break;
        case kTitleMenuMessage:
            if (resources) {
                OpenCommonTabWindow(resources->m_MessageUrl);
            }
            if (m_pMessageCountLabel) {
                m_pMessageCountLabel->SetText(L"0");
                m_pMessageCountLabel->SetVisible(false);
            }
            m_bUnreadMessages = false;
            break;
        case kTitleMenuOrder:
            if (resources) {
                OpenCommonTabWindow(resources->m_OrderUrl);
            }
            break;
        case kTitleMenuExit:
            // A logout: the client starts again without the automatic login.
            ExitClient(L"", L"", true, true);
            break;
        default:
            break;
    }
}

std::wstring CMainWindow::CorporateSiteLoginUrl() const {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get();
    if (login == nullptr || !settings) {
        return std::wstring();
    }
    // The web site signs the user in by the auth and sends the browser on to "to_url"; both are values of
    // the query, so an auth holding "+", "/", "=" or "&" arrives whole.
    return OriginOf(settings->siteUrl) + L"/?ct=user&ac=clientLogin&auth=" + Encoded(login->GetAuth()) +
           L"&to_url=" + Encoded(settings->corporateUrl);
}

std::wstring CMainWindow::SiteLoginUrl(const std::wstring& redirect) const {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    const std::wstring site = MainSiteUrl(L"/?ct=user&ac=clientLogin&auth=");
    if (login == nullptr || site.empty()) {
        return std::wstring();
    }
    return site + Encoded(login->GetAuth()) + redirect;
}

// ---- The tool bar ----

void CMainWindow::CreateToolBarWindow() {
    if (GetToolBarWindow() != nullptr) {
        return;
    }
    m_pToolBarWindow = CToolBarWindow::CreateChildOf(m_hWnd, m_pParent);
    m_hToolBarWindow = m_pToolBarWindow ? m_pToolBarWindow->GetHWND() : nullptr;
    if (m_pToolBarWindow == nullptr) {
        VESK_LOG(err, "Tolvane", "main window: the tool bar window could not be made");
        return;
    }
    m_pToolBarWindow->SetFullScreen(m_bFullScreen);
    if (m_pGameTool) {
        m_pGameTool->m_hWnd = m_hToolBarWindow;
        // Placed again, so the hosted window takes the control's place, and shown only where the control is
        // (play pages).
        m_pGameTool->SetPos(m_pGameTool->GetPos());
        m_pGameTool->SetVisible(m_pGameTool->IsVisible());
    }
}

CToolBarWindow* CMainWindow::GetToolBarWindow() const {
    return m_hToolBarWindow && ::IsWindow(m_hToolBarWindow) ? m_pToolBarWindow : nullptr;
}

CefRefPtr<CefBrowser> CMainWindow::CurrentTabBrowser() const {
    const int id = m_pTabBar ? m_pTabBar->GetCurrentBrowserId(kBrowserTypeGoogle) : 0;
    CefRefPtr<ClientHandler> handler = m_browserWindow ? m_browserWindow->GetClientHandler() : nullptr;
    return handler && id > 0 ? handler->GetBrowser(id) : nullptr;
}

void CMainWindow::ShowGameTool(const std::wstring& url) {
    if (m_pGameTool) {
        m_pGameTool->SetVisible(IsPlayPageUrl(url));
    }
    if (CToolBarWindow* bar = GetToolBarWindow()) {
        CefRefPtr<CefBrowser> browser = CurrentTabBrowser();
        bar->ShowSoundMuted(browser && browser->GetHost()->IsAudioMuted());
    }
}

void CMainWindow::SetCurrentPageMuted(bool muted) {
    if (CefRefPtr<CefBrowser> browser = CurrentTabBrowser()) {
        browser->GetHost()->SetAudioMuted(muted);
        GameWindow::RememberGameMuted(Module<CUsersFacade>(ModuleNumber::kUsersFacade),
                                      GameOfPage(CurrentPageUrl()), muted);
    }
    ShowGameTool(CurrentPageUrl());
}

}  // namespace Browser
