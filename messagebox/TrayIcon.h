#pragma once
// The client's notification-area icon: one record, filled at construction, added by Init and removed by
// Close. Its window receives WM_TRAY_ICON_NOTIFY (wParam TRAY_ICON_ID, lParam the mouse message over the
// icon). UI thread only; nothing blocks.

#include <string>

#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "platform/winapi/Tray.h"

namespace Zorv {

class ZORV_MESSAGEBOX_API CTrayIcon {
public:
    // Callback WM_TRAY_ICON_NOTIFY, id TRAY_ICON_ID, message, icon, tip and balloon flags, an info balloon
    // icon, empty texts; no window or icon yet.
    CTrayIcon();
    // Leaves the icon as it is: Close removes it.
    ~CTrayIcon();

    // Loads icon TRAY_ICON_RESOURCE_ID of the toolkit's resource module, keeps it, and adds the icon of
    // `window` with `tip` (cut to 127 characters).
    void Init(HWND window, std::wstring tip);
    // Replaces the icon; the second argument is not used.
    void SetIcon(HICON icon, unsigned unused);
    // Replaces the tip (cut to 127 characters).
    void SetTip(const std::wstring& tip);
    // Starts timer 1 of `window` (500 ms); its procedure does nothing.
    void StartShake(HWND window);
    // Stops timer 1 and puts the icon Init loaded back.
    void StopShake(HWND window);
    // Removes the icon.
    void Close();

private:
    static void CALLBACK ShakeTimerProc(HWND window, UINT message, UINT_PTR id, DWORD time);
    void CopyTip(const std::wstring& tip);

    HICON m_hIcon;
    NOTIFYICONDATAW m_NotifyIconData;
};

}  // namespace Zorv
