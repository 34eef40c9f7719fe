// The main window's message catalogue, its notifications, and the default bodies of its seams.
#include <exception>
#include <string>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/ExitMessageBox.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/GetClientGameListThread.h"
#include "client/requests/GetGameLoginInfoThread.h"
#include "client/subwindow/SubWindowManager.h"
#include "loghelper/LogHelper.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/WindowGeometry.h"
#include "update/UpdateFacade.h"
#include "usersmanager/UserSetting.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr int kGameToolHeight = 35;
constexpr int kGameToolSlimHeight = 5;
constexpr int kClientTabBrowserId = 2;

// The heap text a poster handed over; owned from here on, whatever happens to it.
std::unique_ptr<std::string> TakeText(LPARAM lParam) {
    return std::unique_ptr<std::string>(reinterpret_cast<std::string*>(lParam));
}

bool IsSelectedOption(CControlUI* control) {
    auto* option = control ? static_cast<COptionUI*>(control->GetInterface(DUI_CTR_OPTION)) : nullptr;
    return option && option->IsSelected();
}

}  // namespace

// Marks a handler that runs inside a call of the game bridge.
struct CMainWindow::BridgeCall {
    BridgeCall() { ++s_bridgeCallDepth; }
    ~BridgeCall() { --s_bridgeCallDepth; }
};

LRESULT CMainWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    CefRefPtr<CMainWindow> self(this);
    try {
        Dispatch(message, wParam, lParam);
    } catch (const std::exception& error) {
        if (auto* logHelper = Module<CLogHelper>(ModuleNumber::kLogHelper)) {
            logHelper->Error(L"Catch Error", L"CMainWindow::HandleCustomMessage %s",
                             winapi::Utf8ToWide(error.what()).c_str());
        }
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CMainWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            switch (wParam) {
                case TIMER_DOWNLOAD_PROGRESS:
                    RefreshDownloadProgress();
                    StopProgressTimerWhenIdle();
                    break;
                case TIMER_SHOW_MY_GAMES:
                    ::KillTimer(m_hWnd, TIMER_SHOW_MY_GAMES);
                    ShowMyGames();
                    break;
                case TIMER_CLICK_MAXIMIZE:
                    ::KillTimer(m_hWnd, TIMER_CLICK_MAXIMIZE);
                    if (CControlUI* maxBtn = m_pm.FindControl(L"maxbtn")) {
                        m_pm.SendNotify(maxBtn, DUI_MSGTYPE_CLICK);
                    }
                    break;
                case TIMER_LAYOUT_ADJUST:
                    ::KillTimer(m_hWnd, TIMER_LAYOUT_ADJUST);
                    AdjustGameBackgroundLayout();
                    break;
                case TIMER_DELAYED_CLOSE:
                    ::KillTimer(m_hWnd, TIMER_DELAYED_CLOSE);
                    VESK_LOG(info, "Tolvane", "延迟调用关闭");
                    Close(1);
                    break;
                default:
                    break;
            }
            break;
        case WM_HOTKEY:
            if (wParam == HOTKEY_CAPTURE_SCREEN) {
                RunScreenshotProgram();
            }
            break;
        case WM_MENUCLICK:
            OnMenuClick(reinterpret_cast<MenuCmd*>(wParam));
            break;
        case WM_TITLE_MENU_COMMAND:
            OnTitleMenuCommand(wParam);
            break;
        case WM_MAIN_MENU_COMMAND:
            OnMainMenuCommand(wParam, lParam);
            break;
        case WM_TRAY_ICON_NOTIFY:
            OnTrayIconNotify(wParam, lParam);
            break;
        case WM_RESTART_CLIENT:
            RestartClient(true);
            break;
        case WM_UPDATE_CLIENT_ENDING:
            // The updater is about to end this client: its games are asked to close first, as at an exit.
            EndRunningGames();
            break;
        case WM_HEAD_PICTURE_READY:
            OnHeadPictureReady();
            break;
        case WM_GAME_TOOL_SOUND:
            SetCurrentPageMuted(wParam != 0);
            break;
        case WM_WEB_TAB_CLOSED:
            if (m_pTabBar && m_pDropListBtn && m_pTabBar->GetHiddenTabCount() < 1) {
                m_pDropListBtn->SetVisible(false);
            }
            break;
        case WM_MESSAGE_COUNT_READY:
            OnMessageCountReady(static_cast<int>(wParam));
            break;
        case WM_USER_INFO_READY:
            OnUserInfoReady();
            break;
        case WM_SHOW_USER_GUIDE:
            ShowUserGuide(wParam);
            break;
        case WM_LEVEL_INFO_READY:
            OnLevelInfoReady(TakeText(lParam));
            break;
        case WM_OPEN_PRIVILEGE_PAGE:
            OpenPrivilegePage(static_cast<int>(wParam));
            break;
        case WM_WEB_NAV_STATE: {
            CControlUI* button = wParam == 1 ? m_pForwardBtn : wParam == 2 ? m_pBackBtn : nullptr;
            if (button) {
                button->SetEnabled(lParam == 1);
            }
            break;
        }
        case WM_LOGOUT_PROMPT:
            RequestClose();
            break;
        case WM_SHORTCUT_KEY:
            OnShortcutKey(wParam, static_cast<unsigned>(lParam));
            break;
        case WM_REQUEST_USER_INFO:
            RequestUserInfo();
            break;
        case WM_ACCOUNT_DATA: {
            const auto* url = reinterpret_cast<const wchar_t*>(wParam);
            const auto* loginId = reinterpret_cast<const wchar_t*>(lParam);
            OnAccountData(url ? url : L"", loginId ? loginId : L"");
            break;
        }
        case WM_CAPTURE_SCREEN:
            RunScreenshotProgram();
            break;
        case WM_GAME_TOOL_MODE:
            if (m_pGameTool && (wParam == 0 || wParam == 1)) {
                m_pGameTool->SetFixedHeight(wParam == 0 ? kGameToolHeight : kGameToolSlimHeight);
            }
            break;
        case WM_SMALL_NUMBER_LOGIN:
            OpenSmallNumberLogin();
            break;
        case WM_TOGGLE_FULL_SCREEN:
            ToggleFullScreen();
            break;
        case WM_GET_CLIENT_GAME_LIST_FINISH:
            OnGameListReply(TakeText(lParam));
            break;
        case WM_GAME_LOGIN_INFO_READY:
            OnGameLoginInfoReady(static_cast<int>(wParam), lParam != GetGameLoginInfoThread::kNotAnswered);
            break;
        case WM_GAME_ACTION: {
            const auto* action = reinterpret_cast<const char*>(wParam);
            const auto* json = reinterpret_cast<const char*>(lParam);
            BridgeCall inBridge;
            OnGameAction(action ? action : "", json ? json : "");
            break;
        }
        case WM_TO_CLIENT_GAME_DETAIL:
            jumpToExeGameDetail(static_cast<int>(lParam));
            break;
        case WM_GAME_TITLE_REFRESH:
            OnGameTitleRefresh(static_cast<int>(lParam));
            break;
        case WM_OPEN_PAYMENT: {
            const auto* url = reinterpret_cast<const char*>(wParam);
            OnOpenPayment(url ? url : "");
            break;
        }
        case WM_PAY_TOKEN_FAILED:
            OnPayTokenFailed();
            break;
        case WM_PRE_REGISTER_RESULT:
            OnPreRegisterResult(static_cast<int>(wParam), TakeText(lParam));
            break;
        case WM_DOWNLOAD_RESOURCE:
            OnDownloadResource(TakeText(lParam));
            break;
        case WM_DOWNLOAD_ERROR:
            OnDownloadError(static_cast<int>(wParam), static_cast<int>(lParam));
            break;
        case WM_DOWNLOAD_UNZIP_ERROR:
            OnUnzipError(static_cast<int>(wParam), static_cast<int>(lParam));
            break;
        case WM_TO_PLATFORM_STORE:
            MessageLoadPlatformStore(TakeText(lParam));
            break;
        case WM_ONLINE_POINT_TASK: {
            BridgeCall inBridge;
            OnOnlinePointTask(static_cast<int>(wParam));
            break;
        }
        case WM_SHOW_UNINSTALL_BUTTON:
            // A game's show or hide comes late from its task: it changes the panel only while the panel
            // shows that game. Game 0 is the emptied panel's hide.
            if (CControlUI* button = m_pm.FindControl(L"unistall_game_btn");
                button && (wParam == 0 || PanelShowsGame(static_cast<int>(wParam)))) {
                button->SetVisible(lParam != 0);
            }
            break;
        case WM_OPEN_CLIENT_PAGE:
            MessageOpenClientPage(TakeText(lParam));
            break;
        case WM_UPDATE_BROWSER_COOKIE:
            MessageUpdateBrowserCookie();
            break;
        case WM_UPDATE_DOWNLOAD_DONE:
            if (auto* update = Module<CUpdateFacade>(ModuleNumber::kUpdateFacade)) {
                update->CreateDownSuccessWindow(m_hWnd);
            }
            break;
        default:
            break;
    }
}

void CMainWindow::OnMenuClick(MenuCmd* record) {
    if (!record) {
        return;
    }
    // The texts are copied and the record goes back to the toolkit before anything else can fail.
    const std::wstring name = record->szName;
    const std::wstring userData = record->szUserData;
    const std::wstring text = record->szText;
    m_pm.DeletePtr(record);
    if (name == L"ele_unistall_game") {
        UninstallGameFromMenu(name, userData);
    }
}

void CMainWindow::ShowUserGuide(WPARAM which) {
    auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade);
    if (!boxes) {
        return;
    }
    RECT client{};
    GetClientRect(m_hWnd, &client);
    switch (which) {
        case 100:
            boxes->CreateUserGuideWindow(POINT{75, 40}, 2, m_hWnd);
            break;
        case 101:
            boxes->CreateUserGuideWindow(POINT{10, 90}, 4, m_hWnd);
            break;
        case 102:
            boxes->CreateUserGuideWindow(POINT{client.right - 20, client.top + 50}, 8, m_hWnd);
            break;
        default:
            break;
    }
}

void CMainWindow::Notify(TNotifyUI& msg) {
    if (!msg.pSender) {
        WindowImplBase::Notify(msg);
        return;
    }
    const std::wstring name = msg.pSender->GetName().GetData();
    if (!NotifyGameLibrary(msg)) {
        return;
    }
    if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
        if (name == L"moption" && m_pTabBar) {
            m_pTabBar->OnTabNotify(msg);
            // The page now in front decides about the tool bar and its sound buttons.
            ShowGameTool(CurrentPageUrl());
        }
        auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
        if (host && m_pTabBar && m_pTabBar->GetCurrentBrowserId(kBrowserTypeGoogle) == kClientTabBrowserId) {
            if (!IsSelectedOption(msg.pSender)) {
                return;
            }
            // Back on the client tab, its view (My Games or All Games) is shown again.
            for (const wchar_t* view : {L"mygame_btn", L"allgames_btn"}) {
                CControlUI* option = m_pm.FindControl(view);
                if (IsSelectedOption(option)) {
                    m_pm.SendNotify(option, DUI_MSGTYPE_CLICK);
                    break;
                }
            }
        }
        WindowImplBase::Notify(msg);
        return;
    }
    if (msg.sType == DUI_MSGTYPE_MOUSEENTER && name == L"userlevel") {
        OpenPrivilegeWindow();
    }
    if (msg.sType != DUI_MSGTYPE_CLICK) {
        WindowImplBase::Notify(msg);
        return;
    }
    if (name == L"closebtn") {
        RequestClose();
        return;
    }
    if (name == L"bclosebtn" && m_pTabBar) {
        m_pTabBar->CloseTab(reinterpret_cast<CControlUI*>(msg.pSender->GetTag()));
    } else if (name == L"webupdatebtn" && m_pTabBar) {
        m_pTabBar->RefreshCurrentTab();
    } else if ((name == L"webbackbtn" || name == L"webupbtn") && m_pTabBar) {
        const int id = m_pTabBar->GetCurrentBrowserId(kBrowserTypeGoogle);
        BrowserWindow* window = m_browserWindow.get();
        CefRefPtr<ClientHandler> handler = window ? window->GetClientHandler() : nullptr;
        CefRefPtr<CefBrowser> browser = handler && id > 0 ? handler->GetBrowser(id) : nullptr;
        if (browser && name == L"webbackbtn") {
            browser->GoBack();
        } else if (browser) {
            browser->GoForward();
        }
    } else if (name != L"minbtn" && name != L"maxbtn" && name != L"restorebtn") {
        OnControlClick(msg);
    }
    WindowImplBase::Notify(msg);
}

// The seams' bodies for the sub-windows, the game list request and the close choice.

void CMainWindow::OpenGameWindow(const std::wstring& url) {
    GameWindowManager::GetInstance().createWindow(CefString(url));
}

void CMainWindow::OpenCommonTabWindow(const std::wstring& url) {
    CommonTabWindowManager::GetInstance().createWindow(CefString(url));
}

void CMainWindow::RequestClientGameList() {
    // The thread deletes itself; its reply comes back as WM_GET_CLIENT_GAME_LIST_FINISH.
    (new CGetClientGameListThread(m_pParent, m_hWnd))->Start(true);
}

CMainWindow::CloseChoice CMainWindow::AskCloseChoice() {
    CExitMessageBox box(m_pParent);
    if (!box.ShowOver(m_hWnd)) {
        return CloseChoice::kCancel;
    }
    // The box stored the user's choice; it is read again.
    tagUserSetting setting;
    if (!ReadUserSetting(setting)) {
        return CloseChoice::kCancel;
    }
    return setting.CloseStyle == 1 ? CloseChoice::kExit : CloseChoice::kTray;
}

}  // namespace Browser
