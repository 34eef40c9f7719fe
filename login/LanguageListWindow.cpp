/*
 * Builds a DuiLib menu window from the login skin resource and places it above a given point on
 * request. It forwards a flag click to its owner as a window message that carries the flag's user
 * data.
 */
#include "login/LanguageListWindow.h"

#include <cwchar>
#include <string>

#include "login/LoginMessages.h"
#include "login/LoginWindowCommon.h"
#include "platform/winapi/WindowGeometry.h"

using namespace DuiLib;

namespace {
// The chosen flag's name travels in a buffer of this many characters, its terminator included.
constexpr size_t kUserDataChars = 260;
}  // namespace

CLanguageListWindow::CLanguageListWindow(HWND owner) : m_hOwner(owner) {}

CLanguageListWindow::~CLanguageListWindow() = default;

void CLanguageListWindow::ShowLanguageList(int x, int y) {
    if (m_hWnd == nullptr) {
        return;
    }
    SetForegroundWindow(m_hWnd);
    // For x = 100 and y = 500 the list spans left 97 to right 126 and top 356 to bottom 500.
    MoveWindow(m_hWnd, x - 3, y - kListHeight, kListWidth, kListHeight, TRUE);
    SetWindowPos(m_hWnd, HWND_TOPMOST, x - 3, y - kListHeight, kListWidth, kListHeight, SWP_SHOWWINDOW);
}

void CLanguageListWindow::Notify(TNotifyUI& msg) {
    // Only item clicks from menu elements count; every other notification is ignored.
    if (msg.sType != DUI_MSGTYPE_ITEMCLICK || msg.pSender == nullptr ||
        std::wstring(msg.pSender->GetClass()) != L"MenuElementUI") {
        return;
    }
    wchar_t chosen[kUserDataChars] = {};
    // The zeroed buffer and a copy of at most 259 characters keep the name terminated; a longer
    // name is cut.
    std::wcsncpy(chosen, msg.pSender->GetUserData().GetData(), kUserDataChars - 1);
    // SendMessageW returns only after the owner has handled the message, so the stack buffer
    // outlives every use of the pointer.
    SendMessageW(m_hOwner, WM_LANGUAGE_SELECTED, reinterpret_cast<WPARAM>(chosen), 0);
}

LPCTSTR CLanguageListWindow::GetWindowClassName() const {
    return L"CLanguageListWindow";
}

LPCTSTR CLanguageListWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(login_window::kSkinResourceId);
}
