/*
 * Keeps one NOTIFYICONDATAW for the program's notification-area icon and passes it to
 * Shell_NotifyIconW: CreateTrayIcon adds the icon, SetShowInfo and SetToolTip change it, and Close
 * removes it. Each call reuses the fields set before it, so CreateTrayIcon must come first to set
 * the window and the id.
 */
#include "updater/TrayIcon.h"

#include <cwchar>

#include "platform/winapi/Modules.h"
#include "updater/UpdaterMessages.h"

namespace Zorv {

namespace {

constexpr UINT kIconId = 127;

template <size_t N>
void CopyCut(WCHAR (&target)[N], const std::wstring& text) {
    // Cuts the text to N-1 characters and terminates it: a 200-character tip in a 128-character
    // szTip keeps 127.
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    std::wmemcpy(target, text.c_str(), length);
    target[length] = L'\0';
}

}  // namespace

CTrayIcon::CTrayIcon() : m_Data{} {
    m_Data.cbSize = sizeof(m_Data);
    m_Data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    m_Data.uCallbackMessage = WM_UPDATE_TRAYICON;
    m_Data.dwInfoFlags = NIIF_NONE;
}

bool CTrayIcon::CreateTrayIcon(HWND window, const std::wstring& tip) {
    m_Icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconId));
    m_Data.hWnd = window;
    m_Data.uID = kIconId;
    m_Data.hIcon = m_Icon;
    CopyCut(m_Data.szTip, tip);
    return Shell_NotifyIconW(NIM_ADD, &m_Data) != FALSE;
}

bool CTrayIcon::SetShowInfo(const std::wstring& title, const std::wstring& text) {
    m_Data.dwInfoFlags = NIIF_INFO;
    CopyCut(m_Data.szInfoTitle, title);
    CopyCut(m_Data.szInfo, text);
    // Stays set in m_Data, so a later SetToolTip sends the same balloon fields again.
    m_Data.uTimeout = 500;
    return Shell_NotifyIconW(NIM_MODIFY, &m_Data) != FALSE;
}

bool CTrayIcon::SetToolTip(const std::wstring& text) {
    CopyCut(m_Data.szTip, text);
    return Shell_NotifyIconW(NIM_MODIFY, &m_Data) != FALSE;
}

void CTrayIcon::Close() {
    // Without a window the icon was never added, so nothing is sent, and a second Close does
    // nothing.
    if (m_Data.hWnd == nullptr) {
        return;
    }
    m_Data.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_DELETE, &m_Data);
    m_Data.hWnd = nullptr;
}

}  // namespace Zorv
