/*
 * Runs the client's main window: a toolkit window built from a skin that hosts browser tabs, game
 * downloads and the close and exit path. Init records the bounds, makes the browser window and
 * creates the toolkit window on the UI thread; the toolkit then calls InitWindow, which finds
 * controls, builds tabs and starts timers and background requests. A close request reads the
 * user's settings and either hides the window or runs ExitClient, which ends games, sends exit
 * logs and closes. OnFinalMessage stops the worker pools and transfers, and the delegate hears of
 * the window's end once, after both the toolkit window and the browser window are gone.
 */
#include "client/gamesmainwindow/MainWindow.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <exception>
#include <iterator>
#include <thread>
#include <vector>

#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/MainContext.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/ExitLogThread.h"
#include "commlib/VeskServerManager.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/cef/CefApp.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/duilib/UIResourceManager.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/HotKeys.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "update/UpdateFacade.h"
#include "usersmanager/AnalyzeKeyValue.h"
#include "usersmanager/UserSetting.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/CoreAudioVolume.h"
#include "utilitylib/KivConfig.h"
#include "utilitylib/Logger.h"
#include "utilitylib/MessageLoopWin.h"
#include "utilitylib/VeskGameManager.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr wchar_t kSkinFile[] = L"SkinXml\\GamesMainWindow\\GamesManagerWindow.xml";
constexpr wchar_t kCaption[] = L"Tolvane";
constexpr DWORD kWindowStyle = 0x10CF0000;
constexpr DWORD kWindowExStyle = 0x110;
constexpr UINT kIconId = 134;
// The virtual-key code of Escape (VK_ESCAPE).
constexpr WPARAM kEscape = 27;
// Room the head buttons and the drop-list button leave the strip, and the two tab widths.
constexpr int kStripReserve = 317;
constexpr int kHomeTabWidth = 97;
constexpr int kTabWidth = 147;
// Below this client size, 1260 by 700, AdjustGameBackgroundLayout leaves the background picture
// where it is.
constexpr int kMinClientWidth = 1260;
constexpr int kMinClientHeight = 700;
constexpr int kGameBackgroundOffset = 1437;
constexpr int kOperateLogWindow = 3;
constexpr int kOperateMaximise = 5;
constexpr int kOperateLogExit = 11;
// How long an exit waits for running games to close at its request before they are ended.
constexpr auto kGameCloseWait = std::chrono::seconds(5);
// With the 5 s wait this gives at most about 250 checks.
constexpr auto kGameCloseCheck = std::chrono::milliseconds(20);
constexpr int kOperateExit = 6;

// Case-insensitive equality; the loop stops at the shorter string's end and only strings ending
// together match, so "WebTab" against "WebTabBar" stops at L'\0' against L'B' and gives false.
bool SameNoCase(const wchar_t* left, const wchar_t* right) {
    for (; *left && *right; ++left, ++right) {
        if (std::towlower(static_cast<wint_t>(*left)) != std::towlower(static_cast<wint_t>(*right))) {
            return false;
        }
    }
    return *left == *right;
}

// Marks a key of m_keyDownModifiers whose going down the window saw.
constexpr unsigned kKeyWentDownHere = 0x100;

// A key counts as held when GetKeyState sets the high bit; the three results are or-ed into one
// CAnalyzeKeyValue mask.
unsigned HeldModifiers() {
    const auto held = [](int key) { return (GetKeyState(key) & 0x8000) != 0; };
    return (held(VK_SHIFT) ? CAnalyzeKeyValue::kShift : 0u) |
           (held(VK_CONTROL) ? CAnalyzeKeyValue::kCtrl : 0u) | (held(VK_MENU) ? CAnalyzeKeyValue::kAlt : 0u);
}

}  // namespace

// Checked on each try of ShutdownBridgeWhenIdle; only 0 lets the shutdown go ahead.
std::atomic<int> CMainWindow::s_bridgeCallDepth{0};

// The bridge is never shut down inside one of its own calls (a handler of the bridge's message may end the
// window from a modal loop): then it waits a moment on the UI thread's loop and looks again.
void CMainWindow::ShutdownBridgeWhenIdle() {
    if (s_bridgeCallDepth.load() == 0) {
        VeskServerManager::GetInstance().Shutdown();
        return;
    }
    // Retries every 100 ms on the UI thread until the depth is 0; if the task cannot be posted,
    // the bridge is not shut down here at all.
    if (!CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { ShutdownBridgeWhenIdle(); }), 100)) {
        VESK_LOG(warn, "Tolvane", "the game bridge is left to end with the process");
    }
}

CMainWindow::CMainWindow(CFacadeBase* parent)
    : m_pParent(parent),
      m_downloadPool(std::make_unique<WorkerPool>(kPoolWorkers)),
      m_unpackPool(std::make_unique<WorkerPool>(kPoolWorkers)) {
    // Room for eight items' transfers before the map first rehashes.
    m_Downloaders.reserve(8);
}

CMainWindow::~CMainWindow() {
    // A window that never received its final message still stops its work before its parts go.
    m_downloadPool->Stop();
    m_unpackPool->Stop();
    StopTransfers();
    m_downloadPool.reset();
    m_unpackPool.reset();
    m_Downloaders.clear();
    ReleaseBrowserWindow();
}

LPCTSTR CMainWindow::GetWindowClassName() const {
    return L"CMainWindow";
}

CDuiString CMainWindow::GetSkinFile() {
    return kSkinFile;
}

CDuiString CMainWindow::GetSkinFolder() {
    return L"";
}

int CMainWindow::TabStripWidth(int clientWidth) {
    // Fits whole 147-wide tabs after the reserve, plus the home tab, never below the home tab
    // alone. Width 1260: (1260-317)/147 = 6, so 6*147+97 = 979. Width 100: (100-317)/147 = -1 by
    // truncation, giving -50, raised to 97.
    return std::max(kHomeTabWidth, (clientWidth - kStripReserve) / kTabWidth * kTabWidth + kHomeTabWidth);
}

std::wstring CMainWindow::Text(const wchar_t* id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    // A missing text shows its id, so a gap in the language texts is visible rather than blank.
    return text ? std::wstring(text) : std::wstring(id);
}

CControlUI* CMainWindow::Find(const wchar_t* name) const {
    // FindControl is not const; a missing name is logged and null returned, so every control
    // pointer taken from here may be null.
    CControlUI* control = const_cast<CPaintManagerUI&>(m_pm).FindControl(name);
    if (!control) {
        VESK_LOG(warn, "Tolvane", "the main window's skin has no control {}", winapi::WideToUtf8(name));
    }
    return control;
}

// False without the users facade, without a current user id or when the read fails; userId is
// written only on success and may be null.
bool CMainWindow::ReadUserSetting(tagUserSetting& setting, std::wstring* userId) const {
    auto* users = Module<CUsersFacade>(ModuleNumber::kUsersFacade);
    if (!users) {
        return false;
    }
    const wchar_t* uid = users->GetUserUId();
    if (!uid || !users->GetUserSetting(uid, &setting)) {
        return false;
    }
    if (userId) {
        *userId = uid;
    }
    return true;
}

void CMainWindow::Init(Delegate* delegate, const RECT& bounds, const CefBrowserSettings& settings,
                       const std::wstring& startUrl) {
    m_pDelegate = delegate;
    m_bInitialized = true;
    m_BrowserSettings = settings;
    m_nLeft = bounds.left;
    m_nTop = bounds.top;
    // Equals bounds.right; m_nBottom likewise equals bounds.bottom.
    m_nRight = bounds.left + (bounds.right - bounds.left);
    m_nBottom = bounds.top + (bounds.bottom - bounds.top);
    CreateBrowserWindow(startUrl);
    m_bWindowCreated = true;
    // Already on the engine's UI thread: the toolkit window is made at once; elsewhere it is
    // posted with a reference that keeps this object alive until the task runs.
    if (CefCurrentlyOn(TID_UI)) {
        CreateToolkitWindow();
        return;
    }
    CefRefPtr<CMainWindow> self(this);
    if (!CefPostTask(TID_UI, CefCreateClosureTask([self] { self->CreateToolkitWindow(); }))) {
        // No engine runs a UI thread: the calling thread is the window's.
        CreateToolkitWindow();
    }
}

void CMainWindow::CreateToolkitWindow() {
    // On failure the browser window Init made is released, so the host no longer points at it.
    if (!Create(nullptr, kCaption, kWindowStyle, kWindowExStyle)) {
        VESK_LOG(err, "Tolvane", "the main window could not be created");
        ReleaseBrowserWindow();
        return;
    }
    CenterWindow();
    ShowWindow(true);
}

void CMainWindow::CreateBrowserWindow(const std::wstring& startUrl) {
    // The new window is made before the old one is released, and the host is pointed at it only
    // when the shared-session module is present.
    auto browserWindow = std::make_unique<BrowserWindow>(this, startUrl);
    ReleaseBrowserWindow();
    m_browserWindow = std::move(browserWindow);
    m_bBrowserWindowDestroyed = false;
    if (auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession)) {
        host->SetBrowserWindow(m_browserWindow.get());
    }
}

void CMainWindow::ReleaseBrowserWindow() {
    if (!m_browserWindow) {
        return;
    }
    auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
    // The host's pointer is cleared only if it still names this window's browser window, leaving
    // one set elsewhere alone.
    if (host && host->GetBrowserWindow() == m_browserWindow.get()) {
        host->SetBrowserWindow(nullptr);
    }
    m_browserWindow.reset();
}

void CMainWindow::InitWindow() {
    MainContext* context = MainContext::Get();
    if (context) {
        context->SetMainWindowHandle(m_hWnd);
    }
    SetIcon(kIconId);
    // The pools' tasks hand their steps for the panel to this thread.
    m_pTaskLoop = std::make_unique<CMessageLoopWin>();

    m_pTabBar = static_cast<CWebTabBar*>(Find(L"tabbarcontainer"));
    m_pTabPages = static_cast<CWebTab*>(Find(L"tabcontainer"));
    m_pBackBtn = Find(L"webbackbtn");
    m_pForwardBtn = Find(L"webupbtn");
    m_pRefreshBtn = Find(L"webupdatebtn");
    m_pDropListBtn = Find(L"webdownbtn");
    m_pLevelBtn = Find(L"userlevel");
    m_pWindowHead = Find(L"windowhead");
    m_pHeadPicture = Find(L"headpicture");
    m_pTitleLabel = Find(L"titlelabel");
    m_pMessageCountLabel = Find(L"messagelb");
    m_pGreetingLabel = Find(L"textTitle");
    if (CControlUI* tool = Find(L"gametool")) {
        // Stays null when the control offers no WindowUI interface.
        m_pGameTool = static_cast<CWindowUI*>(tool->GetInterface(DUI_CTR_WINDOWUI));
    }
    if (m_pLevelBtn) {
        m_pLevelBtn->SetRichEvent(true);
    }

    if (auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
    }
    VeskServerManager::GetInstance().SetUiContext(m_hWnd, m_pParent);

    CKivConfig config;
    (void)config.LoadConfig();
    // Taken even when LoadConfig failed, since its result is not checked.
    m_PromotionGameId = config.m_strPromotionExeGame;

    BuildHomeTab(L"SkinXml\\GamesMainWindow\\WebTabHomeItem.xml");
    BuildClientTab();
    if (auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
        BuildWebTab(resources->m_QmvUrl, L"id_premium");
        BuildWebTab(resources->m_BuyCoinUrl, L"id_coins");
        BuildWebTab(resources->m_PointUrl, L"id_points");
        BuildWebTab(resources->m_UserPacksUrl, L"id_lumenrank");
    } else {
        // Without the resource facade the same four tabs are built with empty addresses.
        for (const wchar_t* title : {L"id_premium", L"id_coins", L"id_points", L"id_lumenrank"}) {
            BuildWebTab(L"", title);
        }
    }

    StartProgressTimer();

    if (auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade)) {
        m_UserName = login->GetUserNameW();
        const std::wstring greeting = Text(L"id_hi") + L", " + m_UserName;
        std::string ansi;
        CCharacterConversion::UnicodeToAnsi(greeting, ansi);
        if (m_pTitleLabel) {
            // Eight pixels per ANSI byte of the greeting: a greeting of 12 bytes gets a width of
            // 96.
            m_pTitleLabel->SetFixedWidth(static_cast<int>(ansi.size()) * 8);
        }
        if (m_pGreetingLabel) {
            m_pGreetingLabel->SetText(greeting.c_str());
        }
    }
    if (auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade)) {
        boxes->SetNotifyIcon(m_hWnd, kCaption);
    }

    // An exception from one step skips every later step in this block; it is only logged, and the
    // timer and layout below still run.
    try {
        // Win32 requires length set before GetWindowPlacement; the placement is saved before the
        // steps below can change the window.
        m_SavedPlacement.length = sizeof(m_SavedPlacement);
        GetWindowPlacement(m_hWnd, &m_SavedPlacement);
        RegisterScreenshotHotKey();
        StartUserRequests();
        CheckUpdateVersion();
        CreateToolBarWindow();
        CCoreAudioVolume::Initlialize(1);
    } catch (const std::exception& error) {
        if (auto* logHelper = Module<CLogHelper>(ModuleNumber::kLogHelper)) {
            logHelper->Error(L"Catch Error", L"CGamesManagerWindow::Init %s",
                             winapi::Utf8ToWide(error.what()).c_str());
        }
    }
    ::SetTimer(m_hWnd, TIMER_CLICK_MAXIMIZE, 350, nullptr);
    // The window got its size before its controls were found: the strip takes its width now.
    BOOL handled = FALSE;
    // Called directly with SIZE_RESTORED so the strip width, drop-list button and background are
    // set from the current client size.
    OnSize(WM_SIZE, SIZE_RESTORED, 0, handled);
}

void CMainWindow::CheckUpdateVersion() {
    try {
        tagUserSetting setting;
        auto* update = Module<CUpdateFacade>(ModuleNumber::kUpdateFacade);
        // The updater starts only when both the update facade and the user's settings are there.
        if (update && ReadUserSetting(setting)) {
            update->SetUpdateStyle(setting.UpdateStyle);
            update->StartUpdateWindow(m_hWnd);
        }
    } catch (const std::exception& error) {
        if (auto* logHelper = Module<CLogHelper>(ModuleNumber::kLogHelper)) {
            logHelper->Error(L"Catch Error", L"CGamesManagerWindow::CheckUpdateVersion %s",
                             winapi::Utf8ToWide(error.what()).c_str());
        }
    }
}

void CMainWindow::RegisterScreenshotHotKey() {
    try {
        tagUserSetting setting;
        if (!ReadUserSetting(setting)) {
            return;
        }
        CAnalyzeKeyValue key(setting.ScreenShotKey);
        unsigned modifiers = 0;
        unsigned virtualKey = 0;
        // Registered only when the stored key text parses; the result of RegisterHotKey is not
        // checked.
        if (key.GetHotKeyValue(modifiers, virtualKey)) {
            ::RegisterHotKey(m_hWnd, HOTKEY_CAPTURE_SCREEN, modifiers, virtualKey);
        }
    } catch (const std::exception& error) {
        if (auto* logHelper = Module<CLogHelper>(ModuleNumber::kLogHelper)) {
            logHelper->Error(L"Catch Error", L"CGamesManagerWindow::RegisterScreenshotHotKey %s",
                             winapi::Utf8ToWide(error.what()).c_str());
        }
    }
}

CControlUI* CMainWindow::CreateControl(LPCTSTR className) {
    // Class names from the skin are compared ignoring case; any name but these three gives null.
    const auto same = [className](const wchar_t* kind) { return SameNoCase(className, kind); };
    if (same(L"WebTabBar")) {
        return new CWebTabBar(m_pParent, &m_pm);
    }
    if (same(L"WebTab")) {
        return new CWebTab(&m_pm);
    }
    if (same(L"WindowUI")) {
        return new CWindowUI();
    }
    return nullptr;
}

LRESULT CMainWindow::OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
    // A minimised window keeps its layout for when it comes back.
    if (m_pTabBar && wParam != SIZE_MINIMIZED && !IsIconic(m_hWnd)) {
        RECT client{};
        GetClientRect(m_hWnd, &client);
        m_pTabBar->SetFixedWidth(TabStripWidth(client.right - client.left));
    }
    if (m_pDropListBtn && m_pTabBar) {
        // The drop-list button shows only while the strip hides at least one tab; this runs even
        // when minimised.
        m_pDropListBtn->SetVisible(m_pTabBar->GetHiddenTabCount() > 0);
    }
    AdjustGameBackgroundLayout();
    bHandled = TRUE;
    return 0;
}

void CMainWindow::AdjustGameBackgroundLayout() {
    if (!m_pGameBkImgLabel || !m_hWnd) {
        return;
    }
    RECT client{};
    GetClientRect(m_hWnd, &client);
    const int width = client.right - client.left;
    if (width < kMinClientWidth || client.bottom - client.top < kMinClientHeight) {
        return;
    }
    const RECT relative = m_pGameBkImgLabel->GetRelativePos();
    if (relative.right - relative.left <= 0 || relative.bottom - relative.top <= 0) {
        return;
    }
    SIZE xy = m_pGameBkImgLabel->GetFixedXY();
    // The picture moves with the window width: at width 1600 and a relative left of 100, cx grows
    // by 1600-100-1437 = 63.
    xy.cx += width - relative.left - kGameBackgroundOffset;
    // On a narrower window the picture would slide under the game's name, version and buttons: it starts
    // after their column at the most.
    CControlUI* banner = m_pGameBkImgLabel->GetParent();
    CControlUI* name = m_pm.FindControl(L"detail_name_label");
    CControlUI* column = name ? name->GetParent() : nullptr;
    // A column ending 500 px right of the banner's left edge keeps cx at 500 at least.
    if (banner && column && column->GetPos().right > banner->GetPos().left) {
        xy.cx = std::max<LONG>(xy.cx, column->GetPos().right - banner->GetPos().left);
    }
    m_pGameBkImgLabel->SetFixedXY(xy);
}

LRESULT CMainWindow::OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // The low four bits of a system command are the system's own, so the command is compared
    // masked.
    const WPARAM command = wParam & 0xFFF0;
    if (command == SC_CLOSE) {
        // The close command never reaches the base class: RequestClose decides between hiding,
        // exiting or nothing.
        RequestClose();
        bHandled = TRUE;
        return 0;
    }
    const bool zoomed = IsZoomed(m_hWnd) != FALSE;
    const LRESULT result = WindowImplBase::OnSysCommand(message, wParam, lParam, bHandled);
    // Only a real change of the zoomed state, and never a minimise, swaps the buttons: leaving
    // zoom shows the maximise button, entering it shows the restore button and logs the maximise.
    if (zoomed != (IsZoomed(m_hWnd) != FALSE) && command != SC_MINIMIZE) {
        CControlUI* maxBtn = m_pm.FindControl(L"maxbtn");
        CControlUI* restoreBtn = m_pm.FindControl(L"restorebtn");
        if (zoomed) {
            if (maxBtn) {
                maxBtn->SetVisible(true);
            }
            if (restoreBtn) {
                restoreBtn->SetVisible(false);
            }
        } else {
            if (maxBtn) {
                maxBtn->SetVisible(false);
            }
            if (restoreBtn) {
                restoreBtn->SetVisible(true);
            }
            if (auto* log = Module<CUserOperateLogFacade>(ModuleNumber::kUserOperateLogFacade)) {
                log->SendOperateLog(kOperateLogWindow, kOperateMaximise, true, L"Max");
            }
        }
        StartOneShotTimer(TIMER_LAYOUT_ADJUST, 50);
    }
    return result;
}

// SetTimer repeats until killed, so a single tick needs the timer's handler to kill it.
void CMainWindow::StartOneShotTimer(UINT id, UINT elapse) {
    ::SetTimer(m_hWnd, id, elapse, nullptr);
}

LRESULT CMainWindow::ResponseDefaultKeyEvent(WPARAM wParam) {
    if (wParam == kEscape) {
        // Taken here, before the window's own handling: Escape asks to close as the close button does.
        RequestClose();
        return TRUE;
    }
    return FALSE;
}

LRESULT CMainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Holds a reference for the whole call, so a handler that releases the window's last reference
    // does not free it under this method.
    CefRefPtr<CMainWindow> self(this);
    const LRESULT result = WindowImplBase::HandleMessage(message, wParam, lParam);
    // The base class handles every message first; what follows only adds to it.
    if (message == WM_SETFOCUS) {
        ApplyLoginCookies();
    } else if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        // Virtual-key codes beyond the array are not recorded; their key-up is read with the
        // modifiers held then.
        if (wParam < std::size(m_keyDownModifiers)) {
            m_keyDownModifiers[wParam] = HeldModifiers() | kKeyWentDownHere;
        }
        if (wParam == kEscape) {
            RequestClose();
        }
    } else if (message == WM_KEYUP || message == WM_SYSKEYUP) {
        // A key that went down elsewhere (in a page, in another window) is read with what is held now.
        unsigned modifiers = HeldModifiers();
        if (wParam < std::size(m_keyDownModifiers) && (m_keyDownModifiers[wParam] & kKeyWentDownHere) != 0) {
            // The modifiers recorded at key-down win, and the entry is cleared so a later key-up
            // without a new key-down falls back to what is held.
            modifiers = m_keyDownModifiers[wParam] & ~kKeyWentDownHere;
            m_keyDownModifiers[wParam] = 0;
        }
        OnShortcutKey(wParam, modifiers);
    }
    return result;
}

void CMainWindow::ApplyLoginCookies() {
    auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
    // Nothing until the host has a browser window; each focus gain then pushes the stored login id
    // and cookie again.
    if (!host || !host->GetBrowserWindow()) {
        return;
    }
    host->SetCurrentLoginId(m_LoginId);
    host->SetCurrentCookie(m_LoginCookie);
    InjectLoginCookies(m_HomeUrl, m_LoginCookie);
}

void CMainWindow::RequestClose() {
    // Without the users facade the request is ignored and the window stays.
    if (!Module<CUsersFacade>(ModuleNumber::kUsersFacade)) {
        return;
    }
    tagUserSetting setting;
    std::wstring userId;
    if (!ReadUserSetting(setting, &userId)) {
        // Settings unreadable: exit without asking, and with empty ids no exit logs are sent.
        ExitClient(L"", L"", false, false);
        return;
    }
    // ExitDisplay 1 means do not ask: the stored CloseStyle is applied directly.
    if (setting.ExitDisplay == 1) {
        ApplyCloseStyle(setting.CloseStyle, userId, setting.UserName);
        return;
    }
    // Cancel leaves the window as it is.
    switch (AskCloseChoice()) {
        case CloseChoice::kExit:
            ApplyCloseStyle(1, userId, setting.UserName);
            break;
        case CloseChoice::kTray:
            ApplyCloseStyle(0, userId, setting.UserName);
            break;
        case CloseChoice::kCancel:
            break;
    }
}

void CMainWindow::ApplyCloseStyle(int closeStyle, const std::wstring& userId, const std::wstring& userName) {
    // 1 exits; 0 and any other value only hide the window.
    if (closeStyle == 1) {
        ExitClient(userId, userName, false, false);
    } else {
        ShowWindow(false, false);
    }
}

void CMainWindow::EndRunningGames() {
    std::vector<int> asked;
    for (const AllGameConfigInfoModel& record : VeskGameManager::getInstance().GetAllGameConfigArray()) {
        // Only positive ids that are running are asked to close, and only those are waited for.
        if (record.game_id > 0 && IsGameRunning(record.game_id)) {
            SendCloseRequest(record.game_id);
            asked.push_back(record.game_id);
        }
    }
    const auto deadline = std::chrono::steady_clock::now() + kGameCloseWait;
    auto anyRunning = [&] {
        return std::any_of(asked.begin(), asked.end(), [this](int gameId) { return IsGameRunning(gameId); });
    };
    // Polls every 20 ms until all asked games are gone or 5 s pass, whichever comes first.
    while (anyRunning() && std::chrono::steady_clock::now() < deadline) {
        // The bridge tells this window of a game's end by a sent message: it is served while waiting.
        MSG msg;
        // PeekMessage delivers pending sent messages to this thread even with PM_NOREMOVE, leaving
        // posted ones queued.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
        std::this_thread::sleep_for(kGameCloseCheck);
    }
    if (!asked.empty()) {
        VESK_LOG(info, "Tolvane", "main window: {} running game(s) asked to close, {}", asked.size(),
                 anyRunning() ? "not all closed in time" : "all closed");
    }
    // Called whether or not every game closed in time.
    VeskGameManager::getInstance().TerminateAllRunningGameProcessWhenExitClient();
}

void CMainWindow::ExitClient(const std::wstring& userId, const std::wstring& userName, bool reread,
                             bool restart) {
    EndRunningGames();
    // The exit log and the operate log go out together or not at all.
    auto sendLogs = [this](const std::wstring& id, const std::wstring& name) {
        SendExitLog(id, name);
        if (auto* log = Module<CUserOperateLogFacade>(ModuleNumber::kUserOperateLogFacade)) {
            log->SendOperateLog(kOperateLogExit, kOperateExit, true, L"Exit");
        }
    };
    // reread takes the current user from the settings instead of the arguments; a failed read
    // sends no logs.
    if (reread) {
        tagUserSetting setting;
        std::wstring currentId;
        if (ReadUserSetting(setting, &currentId)) {
            sendLogs(currentId, setting.UserName);
        }
    } else if (!userId.empty() && !userName.empty()) {
        sendLogs(userId, userName);
    }
    // restart hands over to RestartClient; otherwise the window is closed with code 1.
    if (restart) {
        RestartClient(false);
    } else {
        Close(1);
    }
}

// --- Exit log ------------------------------------------------------------------------------------

void CMainWindow::SendExitLog(const std::wstring& userId, const std::wstring& userName) {
    try {
        auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
        if (login == nullptr) {
            return;
        }
        // LoadConfig's result is not checked; the version sent is whatever it left in
        // m_strVersion.
        CKivConfig config;
        (void)config.LoadConfig();
        // The request deletes itself; the release of the facade tree waits for it (CExitLogThread).
        (new CExitLogThread(m_pParent, userId, userName, config.m_strVersion, login->GetLoginTime(),
                            login->GetUnixTimeStamp(), m_hWnd))
            ->Start(true);
    } catch (const std::exception& error) {
        if (auto* logHelper = Module<CLogHelper>(ModuleNumber::kLogHelper)) {
            logHelper->Error(L"Catch Error", L"CGamesManagerWindow::SendExitLog %s",
                             winapi::Utf8ToWide(error.what()).c_str());
        }
    }
}

// -------------------------------------------------------------------------------------------------

LRESULT CMainWindow::OnClose(UINT, WPARAM, LPARAM, BOOL& bHandled) {
    // Any WM_CLOSE after the first passes to the toolkit's own handling.
    if (m_bReadyToClose) {
        VESK_LOG(info, "Tolvane", "main window: closing");
        bHandled = FALSE;
        return 0;
    }
    VESK_LOG(info, "Tolvane", "main window: hidden, closing in a second");
    auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
    WebTabInfo* clientTab = m_pClientTabInfo;
    // Only a live client tab, one with a browser id above 0, is stopped and pointed at a blank
    // page.
    if (host && host->GetBrowserWindow() && clientTab && clientTab->nBrowserId > 0) {
        // The client tab's page may be playing a game's video.
        if (CefRefPtr<ClientHandler> handler = host->GetBrowserWindow()->GetClientHandler()) {
            if (CefRefPtr<CefBrowser> browser = handler->GetBrowser(clientTab->nBrowserId)) {
                browser->StopLoad();
            }
        }
        host->LoadUrl(L"about:blank", clientTab->nBrowserId);
    }
    // The first close only hides the window, marks it ready and starts TIMER_DELAYED_CLOSE for
    // 1000 ms; the close itself is not done here.
    ShowWindow(false, false);
    bHandled = TRUE;
    m_bReadyToClose = true;
    StartOneShotTimer(TIMER_DELAYED_CLOSE, 1000);
    return 0;
}

void CMainWindow::OnFinalMessage(HWND window) {
    // Keeps the object alive for the rest of the method, whatever the base class releases.
    CefRefPtr<CMainWindow> self(this);
    WindowImplBase::OnFinalMessage(window);
    // The queued tasks are dropped first, so that no worker freed by a cancelled download starts one.
    m_downloadPool->Stop();
    m_unpackPool->Stop();
    StopTransfers();
    m_bFinalised = true;
    m_pClientTabInfo = nullptr;
    // Waits for the running download and unpack tasks to return.
    m_downloadPool->Join();
    m_unpackPool->Join();
    // The map goes only once no task runs; rehash(8) asks for at least 8 buckets for the emptied
    // map.
    m_Downloaders.clear();
    m_Downloaders.rehash(8);
    if (MainContext* context = MainContext::Get()) {
        // Cleared only if the context still names this window.
        if (context->GetMainWindowHandle() == window) {
            context->SetMainWindowHandle(nullptr);
        }
    }
    // A browser window without a browser left reports nothing more: it is over too.
    if (!m_bBrowserWindowDestroyed) {
        // A browser window with no browsers left counts as destroyed here; one still holding
        // browsers is left for OnBrowserWindowDestroyed.
        CefRefPtr<ClientHandler> handler = m_browserWindow ? m_browserWindow->GetClientHandler() : nullptr;
        if (!handler || handler->GetBrowserList().empty()) {
            ReleaseBrowserWindow();
            m_bBrowserWindowDestroyed = true;
        }
    }
    // The delegate is told only once both ends are reached; whichever of this method and
    // OnBrowserWindowDestroyed comes second tells it.
    if (m_bBrowserWindowDestroyed) {
        NotifyRootWindowGone();
    }
}

void CMainWindow::OnBrowserWindowDestroyed() {
    CefRefPtr<CMainWindow> self(this);
    ReleaseBrowserWindow();
    // Browser window gone first: the toolkit window is closed, and OnFinalMessage then does the
    // telling.
    if (!m_bFinalised) {
        Close(1);
    }
    m_bBrowserWindowDestroyed = true;
    if (m_bFinalised) {
        NotifyRootWindowGone();
    }
}

void CMainWindow::NotifyRootWindowGone() {
    // Once only: both OnFinalMessage and OnBrowserWindowDestroyed may get here.
    if (m_bRootWindowGoneTold) {
        return;
    }
    m_bRootWindowGoneTold = true;
    ShutdownBridgeWhenIdle();
    if (m_pDelegate) {
        m_pDelegate->OnRootWindowDestroyed(this);
    }
}

void CMainWindow::SetDownloader(CControlUI* item, std::shared_ptr<GameTransfer> transfer) {
    // A transfer replaces any earlier one for the item and makes sure the progress timer runs;
    // null removes the entry.
    if (transfer) {
        m_Downloaders[item] = std::move(transfer);
        StartProgressTimer();
    } else {
        m_Downloaders.erase(item);
    }
}

void CMainWindow::StartProgressTimer() {
    if (!m_bProgressTimerRunning && m_hWnd) {
        // The flag follows SetTimer's result, so a failed start is tried again on the next call;
        // without a window handle nothing starts.
        m_bProgressTimerRunning = ::SetTimer(m_hWnd, TIMER_DOWNLOAD_PROGRESS, 1000, nullptr) != 0;
    }
}

void CMainWindow::StopProgressTimerWhenIdle() {
    // Any active transfer keeps the timer; an empty map, or one of only finished and cancelled
    // transfers, stops it.
    for (const auto& entry : m_Downloaders) {
        if (entry.second->IsActive()) {
            return;
        }
    }
    // The refresh that just ran showed every item's last state; nothing changes on its own until the next
    // download is queued, so an idle client is not woken every second for nothing.
    ::KillTimer(m_hWnd, TIMER_DOWNLOAD_PROGRESS);
    m_bProgressTimerRunning = false;
}

}  // namespace Browser
