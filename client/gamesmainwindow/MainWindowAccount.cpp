// The main window's account side (the user's greeting, head picture, level, unread badge, login cookies and
// sub-accounts) and its window operations (restart, tray, full screen, shortcut keys, the screenshot
// program).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/gamesmainwindow/ToolBarWindow.h"
#include "client/requests/UserRequestThreads.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "packet/JsonString.h"
#include "platform/duilib/UIRender.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/WindowGeometry.h"
#include "update/UpdateFacade.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"
#include "utilitylib/ResponseParams.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr int kGameToolHeight = 35;
constexpr int kGameToolSlimHeight = 5;
constexpr int kTrayIconId = 100;
constexpr int kUnreadShownAsDots = 99;
constexpr int kKeyTextChars = 50;
constexpr int kHomeTabWidth = 97;
constexpr int kTabWidth = 147;

std::wstring ProgramFolder() {
    std::vector<wchar_t> folder(4096, L'\0');
    FileOps::GetCurrentDir(folder.data());
    return folder.data();
}

std::string Utf8(const std::wstring& text) {
    return CCharacterConversion::GetUtf8FromeUnicode(text);
}

// The level button's width: 7 pixels a character, which Latin texts fill; a wider text (the Chinese
// characters of "等级") gets its drawn width and a margin for the button's round ends, so none is cut.
int LevelButtonWidth(CPaintManagerUI& manager, CControlUI& button, const std::wstring& text) {
    constexpr int kCharWidth = 7;
    constexpr int kRoundEnds = 12;
    const int width = kCharWidth * static_cast<int>(text.size());
    auto* label = static_cast<CLabelUI*>(button.GetInterface(DUI_CTR_LABEL));
    const int drawn = CRenderEngine::GetTextSize(&manager, text.c_str(), label ? label->GetFont() : -1).cx;
    return drawn <= width ? width : drawn + kRoundEnds;
}

}  // namespace

// ---- The user's information ----

void CMainWindow::StartUserRequests() {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    if (login == nullptr) {
        return;
    }
    std::wstring headImage = login->GetUserHeadImg();
    // A picture named by its path lies on the main site.
    if (!headImage.empty() && headImage[0] == L'/') {
        headImage = MainSiteUrl(headImage);
    }
    if (!headImage.empty()) {
        StartHeadPictureRequest(headImage);
    }
    const std::wstring auth = login->GetAuth();
    // Each request deletes itself; its result comes back as a posted message.
    (new CGetLevelThread(m_pParent, m_hWnd, auth))->Start(true);
    (new CGetMessagesThread(m_pParent, m_hWnd, auth))->Start(true);
}

void CMainWindow::StartHeadPictureRequest(const std::wstring& url) {
    (new CGetHeadPictureThread(m_pParent, url, m_hWnd))->Start(true);
}

void CMainWindow::RequestUserInfo() {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    if (login == nullptr) {
        return;
    }
    (new CGetUserInfoThread(m_pParent, m_hWnd, login->GetAuth()))->Start(true);
}

void CMainWindow::ShowGreeting(const std::wstring& name) {
    const std::wstring greeting = Text(L"id_hi") + L", " + name;
    std::string ansi;
    CCharacterConversion::UnicodeToAnsi(greeting, ansi);
    if (m_pTitleLabel) {
        m_pTitleLabel->SetFixedWidth(static_cast<int>(ansi.size()) * 8);
    }
    if (m_pGreetingLabel) {
        m_pGreetingLabel->SetText(greeting.c_str());
    }
}

void CMainWindow::OnUserInfoReady() {
    auto* games = GamesFacade();
    if (games == nullptr) {
        return;
    }
    const UserInfoModel info = games->GetUserInfo();
    if (!info.name.empty()) {
        m_UserName = info.name;
        ShowGreeting(info.name);
    }
    if (!info.userimg.empty()) {
        StartHeadPictureRequest(info.userimg);
    }
}

void CMainWindow::MessageUpdateBrowserCookie() {
    VESK_LOG(info, "Tolvane", "更新浏览器Cookie");
    if (auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade)) {
        m_LoginCookie = login->GetUserLoginCookie();
        m_LoginId = login->GetLoginId();
    }
    ApplyLoginCookies();
}

void CMainWindow::OnHeadPictureReady() {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    if (login == nullptr || !m_pHeadPicture) {
        return;
    }
    const std::wstring path = CGetHeadPictureThread::PicturePath(login->GetUId());
    if (path.empty() || FileOps::FileExist(path.c_str()) != 1) {
        return;
    }
    m_pHeadPicture->SetBkImage(path.c_str());
    // The file keeps its name when it is replaced: the picture is read again.
    m_pm.ReloadSharedImages();
    m_pHeadPicture->Invalidate();
}

void CMainWindow::OnMessageCountReady(int unread) {
    if (unread < 1 || !m_pMessageCountLabel) {
        return;
    }
    m_bUnreadMessages = true;
    m_pMessageCountLabel->SetText(unread < kUnreadShownAsDots ? std::to_wstring(unread).c_str() : L"...");
    m_pMessageCountLabel->SetVisible(true);
}

void CMainWindow::OnLevelInfoReady(std::unique_ptr<std::string> reply) {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    if (login == nullptr) {
        return;
    }
    // The reply of this window's own request when it came along; else whatever the login facade stored.
    CResponseParams own(reply ? reply->c_str() : "");
    const CResponseParams& level = reply ? own : *login->GetHttpResponse();
    if (!level.state) {
        return;
    }
    const Json::Value& data = level.data;
    int number = 0;
    if (data.isObject() && data.isMember("level")) {
        const std::optional<int32_t> value = jsonread::ToInt32(data["level"]);
        number = value.value_or(0);
        const std::wstring text = std::wstring(CResourceManager::GetInstance()->GetText(L"id_level_short")) +
                                  L" " + std::to_wstring(number);
        if (m_pLevelBtn) {
            m_pLevelBtn->SetFixedWidth(LevelButtonWidth(m_pm, *m_pLevelBtn, text));
            m_pLevelBtn->SetText(text.c_str());
        }
    }
    std::string vip;
    if (data.isObject() && data.isMember("vip_name")) {
        vip = jsonread::ToString(data["vip_name"]).value_or(std::string());
    }
    login->SetLevelInfo(number, vip);
}

void CMainWindow::OpenSmallNumberLogin() {
    std::wstring address;
    if (m_pTabBar) {
        m_pTabBar->GetCurrentTabUrl(address);
    }
    if (auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade)) {
        login->CreateSmallNumberLoginWindow(address.c_str(), m_hWnd);
    }
}

void CMainWindow::OnAccountData(const std::wstring& url, const std::wstring& loginId) {
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    if (login == nullptr) {
        return;
    }
    SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    _RESULTDATA* account = login->FindAccountData(loginId.c_str());
    if (account == nullptr) {
        VESK_LOG(info, "Tolvane", "main window: no sub-account {} to open {} for", Utf8(loginId),
                 Utf8(LoggableAddress(url)));
        return;
    }
    if (m_browserWindow) {
        OpenWebTab(url, loginId, account->cookies, url, BrowserType(), m_nLastBrowserId + 1);
    }
}

// ---- Restart, tray and window operations ----

void CMainWindow::RestartClient(bool autoLogin) {
    // As an exit does, before the new client starts, which would otherwise meet the games of this one.
    EndRunningGames();
    // The new client must find the single-instance lock free.
    if (auto* games = GamesFacade()) {
        if (HANDLE mutex = games->GetMutexHandle()) {
            games->ForgetMutexHandle();
            ::CloseHandle(mutex);
        }
    }
    // An update the player put off is installed when this client has ended; the updater then starts the
    // new client, so that exactly one runs and it logs in as this restart says.
    auto* update = Module<CUpdateFacade>(ModuleNumber::kUpdateFacade);
    if (update != nullptr &&
        update->HandOverRestart(autoLogin ? NextClientLogin::kAutomatic : NextClientLogin::kNotAutomatic)) {
        VESK_LOG(info, "Tolvane", "main window: the waiting update starts the new client");
    } else {
        const std::wstring program = ProgramFolder() + L"VeskClient.exe";
        const wchar_t* arguments = autoLogin ? L"-R Restart" : L"-R Restart -CanNotAutoLogin";
        if (StartProgram(program, arguments) <= reinterpret_cast<HINSTANCE>(32)) {
            VESK_LOG(err, "Tolvane", "main window: the new client could not be started");
        }
    }
    Close(1);
}

HINSTANCE CMainWindow::StartProgram(const std::wstring& program, const std::wstring& arguments) {
    return ShellExecuteW(nullptr, L"open", program.c_str(), arguments.c_str(), nullptr, SW_SHOW);
}

void CMainWindow::OnTrayIconNotify(WPARAM iconId, LPARAM mouseMessage) {
    if (mouseMessage == WM_RBUTTONUP && iconId == kTrayIconId) {
        ::SetForegroundWindow(m_hWnd);
        POINT cursor{};
        ::GetCursorPos(&cursor);
        if (auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade)) {
            boxes->CreateTrayMenu(m_hWnd, &m_pm, CDuiPoint(cursor.x, cursor.y));
        }
    } else if (mouseMessage == WM_LBUTTONDBLCLK) {
        RestoreMainWindow();
    }
}

void CMainWindow::RestoreMainWindow() {
    ::ShowWindow(m_hWnd, ::IsIconic(m_hWnd) ? SW_RESTORE : SW_SHOW);
    ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CMainWindow::ToggleFullScreen() {
    const int fx = ::GetSystemMetrics(SM_CXDLGFRAME) + ::GetSystemMetrics(SM_CXBORDER);
    const int fy = ::GetSystemMetrics(SM_CYDLGFRAME) + ::GetSystemMetrics(SM_CYBORDER);
    if (!m_bFullScreen) {
        m_bFullScreen = true;
        m_SavedPlacement.length = sizeof(m_SavedPlacement);
        ::GetWindowPlacement(m_hWnd, &m_SavedPlacement);
        if (::IsZoomed(m_hWnd)) {
            ::ShowWindow(m_hWnd, SW_SHOWDEFAULT);
        }
        ::SetWindowPos(m_hWnd, HWND_TOPMOST, -fx, -fy, ::GetSystemMetrics(SM_CXSCREEN) + 2 * fx,
                       ::GetSystemMetrics(SM_CYSCREEN) + 2 * fy, 0);
        if (m_pWindowHead) {
            m_pWindowHead->SetVisible(false);
        }
        if (m_pGameTool) {
            m_pGameTool->SetFixedHeight(kGameToolSlimHeight);
        }
        if (CToolBarWindow* bar = GetToolBarWindow()) {
            bar->SetFullScreen(true);
        }
    } else {
        m_bFullScreen = false;
        ::SetWindowPlacement(m_hWnd, &m_SavedPlacement);
        ::SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        if (m_pWindowHead) {
            m_pWindowHead->SetVisible(true);
        }
        if (m_pGameTool) {
            m_pGameTool->SetFixedHeight(kGameToolHeight);
        }
        if (CToolBarWindow* bar = GetToolBarWindow()) {
            bar->SetFullScreen(false);
        }
    }
    ::SetForegroundWindow(m_hWnd);
    ::SetFocus(m_hWnd);
}

void CMainWindow::OnShortcutKey(WPARAM keyCode, unsigned modifiers) {
    auto* users = Module<CUsersFacade>(ModuleNumber::kUsersFacade);
    if (users == nullptr) {
        return;
    }
    wchar_t keyText[kKeyTextChars] = {};
    CAnalyzeKeyValue analyze;
    if (!analyze.GetKeyCharOf(static_cast<unsigned>(keyCode), modifiers, keyText)) {
        return;
    }
    wchar_t operation[kKeyTextChars] = {};
    if (users->GetFastKeyOperate(keyText, operation)) {
        RunShortcutOperation(operation);
    }
}

void CMainWindow::RunShortcutOperation(const std::wstring& operation) {
    VESK_LOG(info, "Tolvane", "main window: shortcut {}", Utf8(operation));
    if (operation == L"BossKey") {
        SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (operation == L"SoundKey") {
        // The tool bar's sound buttons switch the same mute, and show it.
        if (CefRefPtr<CefBrowser> browser = CurrentTabBrowser()) {
            SetCurrentPageMuted(!browser->GetHost()->IsAudioMuted());
        }
    } else if (operation == L"SwitchTabsKey") {
        SwitchToNextTab();
    } else if (operation == L"FullScreenKey") {
        // The page shown now decides, as the game tool bar does: a game reached by a link counts too.
        if (IsPlayPageUrl(CurrentPageUrl())) {
            ToggleFullScreen();
        }
    } else if (operation == L"RefreshKey") {
        if (m_pTabBar) {
            m_pTabBar->RefreshCurrentTab();
        }
    }
}

std::wstring CMainWindow::CurrentPageUrl() const {
    CefRefPtr<CefBrowser> browser = CurrentTabBrowser();
    CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
    std::wstring url = frame ? frame->GetURL().ToWString() : std::wstring();
    if (url.empty() && m_pTabBar) {
        m_pTabBar->GetCurrentTabUrl(url);
    }
    return url;
}

void CMainWindow::SwitchToNextTab() {
    if (!m_pTabBar || m_pTabBar->GetCount() < 1) {
        return;
    }
    const int count = m_pTabBar->GetCount();
    const int fit = (m_pTabBar->GetFixedWidth() - kHomeTabWidth) / kTabWidth + 1;
    int current = -1;
    for (int i = 0; i < count; ++i) {
        CControlUI* item = m_pTabBar->GetItemAt(i);
        auto* option = item ? static_cast<COptionUI*>(m_pm.FindSubControlByName(item, L"moption")) : nullptr;
        if (option && option->IsSelected()) {
            current = i;
            break;
        }
    }
    if (current < 0) {
        return;
    }
    const int next = std::min(count, fit) - 1 < current + 1 ? 0 : current + 1;
    m_pTabBar->SelectTab(next);
}

void CMainWindow::RunScreenshotProgram() {
    CJsonString json;
    std::string uid;
    if (auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade)) {
        CCharacterConversion::UnicodeToAnsi(login->GetUId(), uid);
    }
    json.AddKey("USERNAME", uid);
    std::string text;
    json.ReadFromJson(text);
    const std::wstring commandLine = CCharacterConversion::GetUnicodeFromeAnsi(text);
    // The program's whole command line is the JSON text with its line end; quoted as one argument, because
    // the arguments are split by the Windows rules, which would drop its quotes.
    const std::wstring program = ProgramFolder() + L"ZorvCatchScreen.exe";
    if (StartProgram(program, winapi::QuoteCommandLineArgument(commandLine)) <=
        reinterpret_cast<HINSTANCE>(32)) {
        VESK_LOG(warn, "Tolvane", "main window: the screenshot program could not be started");
    }
}

}  // namespace Browser
