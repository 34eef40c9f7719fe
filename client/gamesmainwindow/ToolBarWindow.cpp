/*
 * Runs the game tool bar as a DuiLib child window of the main window. CreateChildOf builds and
 * shows it, InitWindow caches the four buttons whose visibility changes, and Notify turns clicks
 * into messages posted to the parent window. The parent answers through SetFullScreen and
 * ShowSoundMuted, which switch which button of each pair shows. Cache clearing asks for
 * confirmation through the message box facade, starts the cleaner program and then closes the
 * parent. The object is freed in OnFinalMessage once its window is gone.
 */
#include "client/gamesmainwindow/ToolBarWindow.h"

#include <vector>

#include "client/gamesmainwindow/MainWindowMessages.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Messages.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/SystemOperate.h"

using namespace DuiLib;

namespace {

// The path GetSkinFile returns; GetSkinFolder puts no folder in front of it.
constexpr wchar_t kSkinFile[] = L"SkinXml\\GamesMainWindow\\ToolBarWindow.xml";

// Looks a module up by number on the facade, giving null for a null facade. The cast checks no
// type, so the caller must name the type that the module number stands for.
template <typename T>
T* Module(CFacadeBase* facade, ModuleNumber number) {
    return facade ? static_cast<T*>(facade->GetModule(static_cast<int>(number))) : nullptr;
}

// Accepts null because Find leaves a button pointer null when the skin lacks that control.
void Show(CControlUI* control, bool visible) {
    if (control) {
        control->SetVisible(visible);
    }
}

}  // namespace

CToolBarWindow::CToolBarWindow(CFacadeBase* parent) : m_pParent(parent) {}

// Tells CreateChildOf, through the flag it owns, that the window freed this object during Create,
// so that it neither touches nor deletes the freed bar.
CToolBarWindow::~CToolBarWindow() {
    if (m_pAlive != nullptr) {
        *m_pAlive = false;
    }
}

CToolBarWindow* CToolBarWindow::CreateChildOf(HWND window, CFacadeBase* parent) {
    // A visible child clipping its siblings and children; a window edge that accepts files.
    constexpr DWORD kStyle = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    constexpr DWORD kExStyle = WS_EX_WINDOWEDGE | WS_EX_ACCEPTFILES;
    auto* bar = new CToolBarWindow(parent);
    // The flag lives on this stack frame. If Create ends in OnFinalMessage, the destructor sets it
    // false and bar is already freed.
    bool alive = true;
    bar->m_pAlive = &alive;
    const HWND made = bar->Create(window, L"ToolBarWindow", kStyle, kExStyle, 0, 0, 0, 0);
    // Freed during Create: bar must not be touched again.
    if (!alive) {
        return nullptr;
    }
    // Cleared before returning so that the destructor never writes to this frame's flag once the
    // frame is gone.
    bar->m_pAlive = nullptr;
    // No window was made and OnFinalMessage never ran, so the object is still this function's to
    // delete.
    if (made == nullptr) {
        delete bar;
        return nullptr;
    }
    bar->ShowWindow(true, false);
    return bar;
}

LPCTSTR CToolBarWindow::GetWindowClassName() const {
    return L"CToolBarWindow";
}

// Runs after the window's last message. Deleting here ties the object's life to its window, so
// nothing may use the bar after its window is destroyed.
void CToolBarWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

CDuiString CToolBarWindow::GetSkinFile() {
    return kSkinFile;
}

CDuiString CToolBarWindow::GetSkinFolder() {
    return L"";
}

// Logs each missing control by name, converted to UTF-8, and returns null, which Show tolerates.
CControlUI* CToolBarWindow::Find(const wchar_t* name) {
    CControlUI* control = m_pm.FindControl(name);
    if (!control) {
        VESK_LOG(err, "Tolvane", "the tool bar's skin has no control {}", winapi::WideToUtf8(name));
    }
    return control;
}

// Runs once the skin is loaded. A cached pointer stays null for any control the skin lacks.
void CToolBarWindow::InitWindow() {
    m_pOpenVoiceBtn = Find(L"openvoicebtn");
    m_pCloseVoiceBtn = Find(L"closevoicebtn");
    m_pFullScreenBtn = Find(L"fullscreenbtn");
    m_pExitFullBtn = Find(L"exitfullbtn");
}

// The main window the bar posts to, read from the window on each call rather than stored.
HWND CToolBarWindow::Parent() const {
    return ::GetParent(m_hWnd);
}

// Keeps the flag read by HandleCustomMessage in step with the buttons: entering full screen hides
// fullscreenbtn and shows exitfullbtn.
void CToolBarWindow::SetFullScreen(bool fullScreen) {
    m_bFullScreen = fullScreen;
    Show(m_pFullScreenBtn, !fullScreen);
    Show(m_pExitFullBtn, fullScreen);
}

LRESULT CToolBarWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    // Only in full screen, and on every mouse move, so CreateExitFullScreenWindow is called again
    // for each move over the bar.
    if (message == WM_MOUSEMOVE && m_bFullScreen) {
        if (auto* boxes = Module<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade)) {
            boxes->CreateExitFullScreenWindow(Parent());
        }
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CToolBarWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender) {
        // Copied into a std::wstring so that the names compare by value.
        const std::wstring name = msg.pSender->GetName().GetData();
        if (name == L"accountbtn") {
            ::PostMessageW(Parent(), WM_SMALL_NUMBER_LOGIN, 0, 0);
        } else if (name == L"openvoicebtn" || name == L"closevoicebtn") {
            // The main window mutes or unmutes the page and then tells the bar how the page is.
            ::PostMessageW(Parent(), WM_GAME_TOOL_SOUND, name == L"openvoicebtn" ? 1 : 0, 0);
        } else if (name == L"catchscreenbtn") {
            ::PostMessageW(Parent(), WM_CAPTURE_SCREEN, 0, 0);
        } else if (name == L"clearcachebtn") {
            // The only click not posted to the parent; ClearCache may end with closing it.
            ClearCache();
        } else if (name == L"fullscreenbtn" || name == L"exitfullbtn") {
            ::PostMessageW(Parent(), WM_TOGGLE_FULL_SCREEN, 0, 0);
            // The pair swaps at once, before the parent handles the posted toggle: a click on
            // fullscreenbtn shows exitfullbtn and hides itself.
            Show(m_pFullScreenBtn, name == L"exitfullbtn");
            Show(m_pExitFullBtn, name == L"fullscreenbtn");
        }
    }
    // Every notification, clicks included, still reaches the base class.
    WindowImplBase::Notify(msg);
}

void CToolBarWindow::ShowSoundMuted(bool muted) {
    Show(m_pOpenVoiceBtn, !muted);
    Show(m_pCloseVoiceBtn, muted);
}

void CToolBarWindow::ClearCache() {
    auto* boxes = Module<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade);
    // Nothing happens without the facade or unless the user confirms with OK; the dialog is
    // created for the bar's own window.
    if (boxes == nullptr || boxes->CreateClearAcheWindow(m_hWnd) != MESSAGEBOX_RESULT_OK) {
        return;
    }
    // A zeroed 4096-character buffer for GetCurrentDir. The cleaner's file name is appended to the
    // returned text with no separator added.
    std::vector<wchar_t> folder(4096, L'\0');
    FileOps::GetCurrentDir(folder.data());
    const std::wstring cleaner = std::wstring(folder.data()) + L"VeskClearCache.exe";
    // The cleaner ends the client itself; one that cannot start leaves the client open.
    if (!CSystemOperate::RunExecute(nullptr, cleaner.c_str(), L"TolvaneClient")) {
        VESK_LOG(err, "Tolvane", "tool bar: the cache cleaner could not be started; the client stays open");
        return;
    }
    ::PostMessageW(Parent(), WM_CLOSE, 0, 0);
}
