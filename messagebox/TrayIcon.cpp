/*
 * Keeps one NOTIFYICONDATAW record for the life of the object and sends it to the shell. Init adds
 * the icon; SetIcon, SetTip and StopShake modify it; Close deletes it. Each call changes the
 * record first, so every later call resends the last icon and tip.
 */
#include "messagebox/TrayIcon.h"

#include <cwchar>

#include "platform/duilib/UIlib.h"

namespace Zorv {

namespace {
constexpr UINT_PTR kShakeTimer = 1;
constexpr UINT kShakeElapse = 500;
// The size of szTip minus one place for the terminating null. A 200-character tip keeps its first
// 127 characters, and an empty tip gives an empty string.
constexpr size_t kTipChars = sizeof(NOTIFYICONDATAW::szTip) / sizeof(WCHAR) - 1;
}  // namespace

CTrayIcon::CTrayIcon() : m_hIcon(nullptr), m_NotifyIconData{} {
    m_NotifyIconData.cbSize = sizeof(NOTIFYICONDATAW);
    m_NotifyIconData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO;
    m_NotifyIconData.uCallbackMessage = WM_TRAY_ICON_NOTIFY;
    m_NotifyIconData.uID = TRAY_ICON_ID;
    m_NotifyIconData.dwInfoFlags = NIIF_INFO;
}

CTrayIcon::~CTrayIcon() = default;

void CTrayIcon::CopyTip(const std::wstring& tip) {
    const size_t count = tip.size() < kTipChars ? tip.size() : kTipChars;
    wmemcpy(m_NotifyIconData.szTip, tip.data(), count);
    m_NotifyIconData.szTip[count] = L'\0';
}

void CTrayIcon::Init(HWND window, std::wstring tip) {
    m_hIcon = LoadIconW(DuiLib::CPaintManagerUI::GetResourceDll(), MAKEINTRESOURCEW(TRAY_ICON_RESOURCE_ID));
    m_NotifyIconData.hWnd = window;
    m_NotifyIconData.hIcon = m_hIcon;
    CopyTip(tip);
    Shell_NotifyIconW(NIM_ADD, &m_NotifyIconData);
}

void CTrayIcon::SetIcon(HICON icon, unsigned /*unused*/) {
    m_NotifyIconData.hIcon = icon;
    Shell_NotifyIconW(NIM_MODIFY, &m_NotifyIconData);
}

void CTrayIcon::SetTip(const std::wstring& tip) {
    CopyTip(tip);
    Shell_NotifyIconW(NIM_MODIFY, &m_NotifyIconData);
}

void CTrayIcon::StartShake(HWND window) {
    // The id is the same each time, so a second StartShake replaces the timer instead of adding
    // one.
    SetTimer(window, kShakeTimer, kShakeElapse, ShakeTimerProc);
}

void CTrayIcon::StopShake(HWND window) {
    KillTimer(window, kShakeTimer);
    // m_hIcon is the icon Init loaded, so an icon put in by SetIcon is undone here as well.
    m_NotifyIconData.hIcon = m_hIcon;
    Shell_NotifyIconW(NIM_MODIFY, &m_NotifyIconData);
}

void CTrayIcon::Close() {
    // A copy, so that the record keeps its flags for a later Init.
    NOTIFYICONDATAW data = m_NotifyIconData;
    data.uFlags = NIF_ICON;
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void CALLBACK CTrayIcon::ShakeTimerProc(HWND, UINT, UINT_PTR, DWORD) {}

}  // namespace Zorv
