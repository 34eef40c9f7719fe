/*
 * Runs one web game page in a sub-window and drives its tool bar. The game id comes from the start
 * address's "game" parameter before the browser exists. When the browser arrives, the user's
 * stored muted list decides whether the page starts muted. Tool-bar clicks and short-cuts that
 * open the sub-account window or switch full screen post messages to the window itself, and
 * HandleCustomMessage carries them out. Full screen saves the window placement and restores it on
 * exit, and an exit button, made the first time it is needed, appears on mouse movement.
 */
#include "client/subwindow/GameWindow.h"

#include <algorithm>
#include <cwctype>

#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/UIRender.h"
#include "platform/winapi/Desktop.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/WindowGeometry.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/SystemOperate.h"

// Posted by the window to itself: open the sub-account window (the main window's message of the same
// number does the same for the main window).
#ifndef WM_SMALL_NUMBER_LOGIN
#define WM_SMALL_NUMBER_LOGIN (WM_USER + 133)
#endif

namespace Browser {

namespace {

constexpr char kLogTag[] = "SUB_WIN";
// Room for the text's last pixels beside its measured width.
constexpr int kTitleSlack = 4;
// The exit button of full screen: its size, and its distance from the top of the screen.
constexpr int kExitButtonWidth = 100;
constexpr int kExitButtonHeight = 30;
constexpr int kExitButtonTop = 20;
constexpr DWORD kExitButtonStyle =
    WS_POPUP | WS_VISIBLE | WS_BORDER | WS_SYSMENU | WS_CAPTION | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

template <class Facade>
Facade* Module(CFacadeBase* root, ModuleNumber number) {
    // A null root gives null. The caller picks the facade type that belongs to the module number;
    // static_cast does not check it.
    return root ? static_cast<Facade*>(root->GetModule(static_cast<int>(number))) : nullptr;
}

bool AllDigits(const std::wstring& text) {
    // An empty id is not a number, and only ASCII digits count, so "-1" and "1a" sort as text.
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](wchar_t ch) { return ch >= L'0' && ch <= L'9'; });
}

// Game ids are numbers: "3" before "12". Ids that are not all digits come after them, in text order.
bool MutedIdBefore(const std::wstring& a, const std::wstring& b) {
    const bool numberA = AllDigits(a);
    const bool numberB = AllDigits(b);
    // When exactly one id is a number, that one comes first.
    if (numberA != numberB) {
        return numberA;
    }
    if (numberA) {
        // Leading zeros are dropped: "007" becomes "7". For "000", find_first_not_of gives npos
        // and the min keeps the last character, giving "0".
        const std::wstring trimmedA = a.substr(std::min(a.find_first_not_of(L'0'), a.size() - 1));
        const std::wstring trimmedB = b.substr(std::min(b.find_first_not_of(L'0'), b.size() - 1));
        if (trimmedA.size() != trimmedB.size()) {
            // A shorter trimmed number is smaller: "3" has length 1 and "12" has length 2, so "3"
            // comes first.
            return trimmedA.size() < trimmedB.size();
        }
        if (trimmedA != trimmedB) {
            return trimmedA < trimmedB;
        }
    }
    // Equal values such as "007" and "7" fall back to text order ("007" first), which keeps the
    // ordering strict for std::sort.
    return a < b;
}

}  // namespace

GameWindow::GameWindow(CFacadeBase* rootFacade) : SubWindow(rootFacade) {}

std::wstring GameWindow::QueryParameter(const std::wstring& url, const std::wstring& key) {
    const size_t question = url.find(L'?');
    if (question == std::wstring::npos) {
        return std::wstring();
    }
    // The '#' is searched only after the '?', and the query runs up to it.
    const size_t hash = url.find(L'#', question);
    const std::wstring query =
        url.substr(question + 1, hash == std::wstring::npos ? std::wstring::npos : hash - question - 1);
    std::wstring value;
    size_t start = 0;
    // The <= lets an empty query or a trailing '&' still check one last empty pair: "a=1&" is read
    // as "a=1" and "".
    while (start <= query.size()) {
        const size_t amp = query.find(L'&', start);
        const std::wstring pair =
            query.substr(start, amp == std::wstring::npos ? std::wstring::npos : amp - start);
        const size_t equals = pair.find(L'=');
        // The key is the text before '=', or the whole pair when it has none. A later match
        // overwrites, so "?game=3&game=5" gives "5" and a bare "game" gives empty. Values are
        // returned as written, not percent-decoded.
        if (pair.substr(0, equals) == key) {
            value = equals == std::wstring::npos ? std::wstring() : pair.substr(equals + 1);
        }
        if (amp == std::wstring::npos) {
            break;
        }
        start = amp + 1;
    }
    return value;
}

std::set<std::wstring> GameWindow::ParseMutedGameIds(const std::wstring& text) {
    std::set<std::wstring> ids;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t comma = text.find(L',', start);
        std::wstring piece =
            text.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        // Only space characters are removed, inside pieces too: " 3, 12,,x" gives {"3", "12", "x"}
        // and "1 2" gives "12".
        piece.erase(std::remove(piece.begin(), piece.end(), L' '), piece.end());
        if (!piece.empty()) {
            ids.insert(piece);
        }
        if (comma == std::wstring::npos) {
            break;
        }
        start = comma + 1;
    }
    return ids;
}

std::wstring GameWindow::JoinMutedGameIds(const std::set<std::wstring>& ids) {
    // The set itself is in text order ("12" before "3"), so it is sorted again: {"12","3","x"} is
    // written "3,12,x".
    std::vector<std::wstring> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end(), MutedIdBefore);
    std::wstring text;
    for (const std::wstring& id : sorted) {
        if (!text.empty()) {
            text += L',';
        }
        text += id;
    }
    return text;
}

void GameWindow::CreateBrowserWindow() {
    m_pFullScreenHead = FindNamedControl(L"fullScreenWindowhead");
    m_pTitleLabel = dynamic_cast<DuiLib::CLabelUI*>(FindNamedControl(L"headTitleLabel"));
    FindNamedControl(L"webupdatebtn");
    m_pOpenVoiceButton = FindNamedControl(L"openvoicebtn");
    m_pCloseVoiceButton = FindNamedControl(L"closevoicebtn");
    m_pFullScreenButton = FindNamedControl(L"fullscreenbtn");
    m_pExitFullButton = FindNamedControl(L"exitfullbtn");
    // Read before the base makes the browser, so OnBrowserCreated can look the game up.
    m_strGameId = QueryParameter(GetStartUrl(), L"game");
    SubWindow::CreateBrowserWindow();
}

void GameWindow::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
    SubWindow::OnBrowserCreated(browser);
    auto* users = Module<CUsersFacade>(GetRootFacade(), ModuleNumber::kUsersFacade);
    tagUserSetting setting{};
    // Without a signed-in user or a stored setting, the page's sound is left as it is. A game not
    // in the list is never muted here, only left alone.
    if (users && users->GetUserUId() && users->GetUserSetting(users->GetUserUId(), &setting)) {
        SetAudioMuted(ParseMutedGameIds(setting.MutedGameIds).count(m_strGameId) > 0);
    }
}

void GameWindow::SetAudioMuted(bool muted) {
    VESK_LOG(debug, kLogTag, "SetAudoiMuted: {}", muted);
    CefRefPtr<CefBrowser> browser = GetBrowser();
    // Without a browser nothing changes, m_bMuted included, so the flag and the buttons only
    // follow a mute that was applied.
    if (!browser) {
        return;
    }
    browser->GetHost()->SetAudioMuted(muted);
    if (m_pOpenVoiceButton) {
        m_pOpenVoiceButton->SetVisible(!muted);
    }
    if (m_pCloseVoiceButton) {
        m_pCloseVoiceButton->SetVisible(muted);
    }
    m_bMuted = muted;
}

void GameWindow::SaveAudioMuted(bool muted) {
    SetAudioMuted(muted);
    // With no users facade, RememberGameMuted stores nothing; the window stays muted all the same.
    RememberGameMuted(Module<CUsersFacade>(GetRootFacade(), ModuleNumber::kUsersFacade), m_strGameId, muted);
}

void GameWindow::RememberGameMuted(CUsersFacade* users, const std::wstring& gameId, bool muted) {
    const wchar_t* uid = users ? users->GetUserUId() : nullptr;
    tagUserSetting setting{};
    // A page without a game id is no game to remember.
    if (gameId.empty() || !uid || !users->GetUserSetting(uid, &setting)) {
        return;
    }
    // Read, change, write back: inserting an id already present or erasing an absent one leaves
    // the list as it was.
    std::set<std::wstring> ids = ParseMutedGameIds(setting.MutedGameIds);
    if (muted) {
        ids.insert(gameId);
    } else {
        ids.erase(gameId);
    }
    users->SetUserSetting(uid, L"MutedGameIds", JoinMutedGameIds(ids).c_str());
}

void GameWindow::KeyOperate(const std::wstring& operation) {
    if (operation == L"BossKey") {
        ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    } else if (operation == L"RefreshKey") {
        VESK_LOG(debug, kLogTag, "ShortCut: RefreshKey");
        if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
            browser->Reload();
        }
    } else if (operation == L"SoundKey") {
        VESK_LOG(debug, kLogTag, "ShortCut: SoundKey");
        // Switches from the last applied state, and saves the result.
        SaveAudioMuted(!m_bMuted);
    } else if (operation == L"FullScreenKey") {
        VESK_LOG(debug, kLogTag, "ShortCut: FullScreenKey");
        ::PostMessageW(m_hWnd, WM_TOGGLE_FULL_SCREEN, 0, 0);
    }
}

void GameWindow::Close(bool force) {
    if (auto* login = Module<CLoginFacade>(GetRootFacade(), ModuleNumber::kLoginFacade)) {
        // The login facade hears of the page's end, with the login id and start address, before
        // the base closes the window.
        login->CloseSmallGameTab(GetLoginId().c_str(), GetStartUrl().c_str());
    }
    SubWindow::Close(force);
}

LRESULT GameWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    switch (message) {
        case WM_MOUSEMOVE:
            // Mouse movement matters only in full screen, where it shows the exit button.
            if (m_bFullScreen) {
                ShowExitFullScreen();
            }
            break;
        case WM_ACCOUNT_DATA: {
            // Both texts live only during the send.
            const auto* url = reinterpret_cast<const wchar_t*>(wParam);
            const auto* loginId = reinterpret_cast<const wchar_t*>(lParam);
            // Null pointers become empty texts.
            OnAccountData(url ? url : L"", loginId ? loginId : L"");
            break;
        }
        case WM_SMALL_NUMBER_LOGIN:
            // Nothing opens for a window without a start address.
            if (!GetStartUrl().empty()) {
                if (auto* login = Module<CLoginFacade>(GetRootFacade(), ModuleNumber::kLoginFacade)) {
                    login->CreateSmallNumberLoginWindow(GetStartUrl().c_str(), m_hWnd);
                }
            }
            break;
        case WM_TOGGLE_FULL_SCREEN:
            ToggleFullScreen();
            break;
        default:
            break;
    }
    // Every message, handled here or not, also goes to the base, which decides the result and
    // bHandled.
    return SubWindow::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void GameWindow::OnAccountData(const std::wstring& url, const std::wstring& loginId) {
    auto* login = Module<CLoginFacade>(GetRootFacade(), ModuleNumber::kLoginFacade);
    // Without both the delegate and the login facade nothing happens, not even the maximise.
    if (!m_pGameWindowDelegate || !login) {
        return;
    }
    ::SendMessageW(m_hWnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    if (const _RESULTDATA* account = login->FindAccountData(loginId.c_str())) {
        // Copies: the delegate's window may change the record list while it opens.
        const std::wstring accountLoginId = account->loginId;
        const std::wstring cookies = account->cookies;
        m_pGameWindowDelegate->OpenGameWindow(GetRootFacade(), GetOwnerWindow(), CefString(url),
                                              accountLoginId, cookies);
    }
}

void GameWindow::ToggleFullScreen() {
    // Frame widths: the window is placed at minus the frame and made larger by twice the frame, so
    // its borders fall off screen. With frames of 4 on a 1920x1080 screen it sits at (-4,-4),
    // 1928x1088.
    const int frameX = GetSystemMetrics(SM_CXDLGFRAME) + GetSystemMetrics(SM_CXBORDER);
    const int frameY = GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYBORDER);
    if (!m_bFullScreen) {
        m_bFullScreen = true;
        // The placement is saved before any change, with length set as GetWindowPlacement
        // requires.
        m_savedPlacement = WINDOWPLACEMENT{};
        m_savedPlacement.length = sizeof(m_savedPlacement);
        GetWindowPlacement(m_hWnd, &m_savedPlacement);
        // A maximised window is first shown normally before it is resized. The placement saved
        // above still records it as maximised for the way back.
        if (IsZoomed(m_hWnd)) {
            ::ShowWindow(m_hWnd, SW_SHOWDEFAULT);
        }
        // Over every other window, as leaving full screen undoes.
        SetWindowPos(m_hWnd, HWND_TOPMOST, -frameX, -frameY, GetSystemMetrics(SM_CXSCREEN) + 2 * frameX,
                     GetSystemMetrics(SM_CYSCREEN) + 2 * frameY, 0);
    } else {
        m_bFullScreen = false;
        // The saved placement holds the show state too: a maximised window comes back maximised.
        SetWindowPlacement(m_hWnd, &m_savedPlacement);
        // Only the z-order changes: the window stops being topmost.
        SetWindowPos(m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }
    if (m_pWindowHead) {
        m_pWindowHead->SetVisible(!m_bFullScreen);
    }
    if (m_pFullScreenHead) {
        m_pFullScreenHead->SetVisible(m_bFullScreen);
    }
    if (m_pFullScreenButton) {
        m_pFullScreenButton->SetVisible(!m_bFullScreen);
    }
    if (m_pExitFullButton) {
        m_pExitFullButton->SetVisible(m_bFullScreen);
    }
    // The exit button is hidden only when leaving full screen; while in full screen, mouse moves
    // show it again.
    if (!m_bFullScreen && m_pExitFullScreen && m_pExitFullScreen->GetHWND()) {
        m_pExitFullScreen->ShowWindow(false);
    }
    // Keyboard focus returns to the game window after either switch.
    SetForegroundWindow(m_hWnd);
    SetFocus(m_hWnd);
}

void GameWindow::ShowExitFullScreen() {
    if (!m_pExitFullScreen) {
        // Made once and owned by the unique_ptr, as a popup of this window; if Create fails,
        // GetHWND stays null and the button is never shown.
        m_pExitFullScreen = std::make_unique<CSubExitFullScreenWindow>(GetRootFacade());
        m_pExitFullScreen->Create(m_hWnd, L"", kExitButtonStyle, WS_EX_WINDOWEDGE);
    }
    if (!m_pExitFullScreen->GetHWND()) {
        return;
    }
    RECT client{0, 0, 0, 0};
    // Centred near the top: in a 1920-wide client, x is 960 - 50 = 910, y is 20, and the size is
    // 100x30, moved without repainting.
    GetClientRect(m_hWnd, &client);
    ::MoveWindow(m_pExitFullScreen->GetHWND(), (client.right - client.left) / 2 - kExitButtonWidth / 2,
                 kExitButtonTop, kExitButtonWidth, kExitButtonHeight, FALSE);
    m_pExitFullScreen->ShowWindow(true);
}

void GameWindow::ClearCache() {
    auto* boxes = Module<CMessageBoxFacade>(GetRootFacade(), ModuleNumber::kMessageBoxFacade);
    // The cleaner runs only after the user confirms the box with OK.
    if (!boxes || boxes->CreateClearAcheWindow(m_hWnd) != MESSAGEBOX_RESULT_OK) {
        return;
    }
    wchar_t folder[MAX_PATH] = {};
    FileOps::GetCurrentDir(folder);
    const std::wstring program = std::wstring(folder) + L"VeskClearCache.exe";
    // The cleaner stops the client itself; the client is asked to close only once the cleaner runs.
    if (!CSystemOperate::RunExecute(m_hWnd, program.c_str(), L"TolvaneClient")) {
        VESK_LOG(warn, kLogTag, "The cache cleaner could not be started; the client stays open.");
        return;
    }
    ::PostMessageW(GetOwnerWindow(), WM_CLOSE, 0, 0);
}

void GameWindow::OnClick(DuiLib::TNotifyUI& msg) {
    const std::wstring name = msg.pSender ? std::wstring(msg.pSender->GetName()) : std::wstring();
    // The sub-account window opens through the posted message, which HandleCustomMessage handles.
    if (name == L"accountbtn") {
        ::PostMessageW(m_hWnd, WM_SMALL_NUMBER_LOGIN, 0, 0);
    } else if (name == L"openvoicebtn") {
        SaveAudioMuted(true);
    } else if (name == L"closevoicebtn") {
        SaveAudioMuted(false);
    } else if (name == L"clearcachebtn") {
        ClearCache();
    } else if (name == L"fullscreenbtn" || name == L"exitfullbtn") {
        ::PostMessageW(m_hWnd, WM_TOGGLE_FULL_SCREEN, 0, 0);
    } else if (name == L"webupdatebtn") {
        if (CefRefPtr<CefBrowser> browser = GetBrowser()) {
            browser->Reload();
        }
    }
    // Every click, handled here or not, also goes to the base.
    SubWindow::OnClick(msg);
}

void GameWindow::OnSetTitle(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& title) {
    if (title.empty() || !m_pTitleLabel) {
        return;
    }
    // The account follows the page's title, as in "Game | user".
    const std::wstring text = title + L" | " + GetLoginId();
    m_pTitleLabel->SetText(text.c_str());
    // The row's tools follow the title: the label is as wide as its text, up to a third of the window.
    RECT client{0, 0, 0, 0};
    GetClientRect(m_hWnd, &client);
    const SIZE size = DuiLib::CRenderEngine::GetTextSize(&m_pm, text.c_str(), m_pTitleLabel->GetFont());
    // A 300-pixel text in a window 1200 wide gets min(304, 400) = 304.
    m_pTitleLabel->SetFixedWidth(std::min<int>(size.cx + kTitleSlack, (client.right - client.left) / 3));
}

void GameWindow::OnNewTab(CefRefPtr<CefBrowser> /*browser*/, const std::wstring& url) {
    // An empty address opens nothing.
    if (url.empty()) {
        return;
    }
    // A window the game opens belongs to the game's account.
    CommonTabWindowManager::GetInstance().createWindow(GetRootFacade(), GetOwnerWindow(), RECT{0, 0, 0, 0},
                                                       url, GetLoginId(), GetLoginCookie());
}

}  // namespace Browser
