#pragma once
// The updater's notification-area icon, which stands for the hidden progress window: its mouse events reach
// the window as WM_UPDATE_TRAYICON. The window's thread only.

#include <string>

#include "platform/winapi/Tray.h"

namespace Zorv {

class CTrayIcon {
public:
    CTrayIcon();
    // Adds icon 127 of the program for `window` with `tip` (at most 127 characters).
    bool CreateTrayIcon(HWND window, const std::wstring& tip);
    // A balloon at the icon (title at most 63, text at most 255 characters).
    bool SetShowInfo(const std::wstring& title, const std::wstring& text);
    bool SetToolTip(const std::wstring& text);
    // Removes the icon.
    void Close();

private:
    HICON m_Icon = nullptr;
    NOTIFYICONDATAW m_Data;
};

}  // namespace Zorv
