#pragma once
// Module 2 of the client's module tree: the modal message boxes of the whole client, the clear-cache and
// about dialogs, the exit-full-screen button, the first-use guide bubbles, the notification-area icon
// and its menu.
//
// The client creates one facade with the root as parent and keeps it for the whole run. Every operation
// runs on the UI thread. The Create...Window operations that show a modal window block in its modal loop
// until it closes; meanwhile the thread's other windows keep receiving messages.

#include <string>

#include "commlib/FacadeBase.h"
#include "commlib/ObserverBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "messagebox/TrayIcon.h"
#include "platform/duilib/UIlib.h"

class CAboutTolvaneWindow;
class CExitFullScreenWindow;

class ZORV_MESSAGEBOX_API CMessageBoxFacade : public CObserverBase {
public:
    // Keeps the root (not owned; may be null) and fills the icon record; no window yet.
    explicit CMessageBoxFacade(CFacadeBase* parent);
    // Frees nothing: Release does.
    ~CMessageBoxFacade() override;
    CMessageBoxFacade(const CMessageBoxFacade&) = delete;
    CMessageBoxFacade& operator=(const CMessageBoxFacade&) = delete;

    // 1 without a root; 0 when the root has no network manager (module 0); else attaches to its
    // connection 1 and returns 1.
    int Initialize();
    // Destroys the exit-full-screen window, detaches from the network manager and removes the icon.
    void Release();
    // Does nothing.
    void Process(CPacket* packet) override;

    // A modal message box over `parent` (may be null) with `title` as caption; what the user chose.
    MessageBoxResult CreateMessageBoxWindow(MessageBoxType type, std::wstring title, std::wstring content,
                                            HWND parent);
    // The same with a text in the toolkit's rich-text markup.
    MessageBoxResult CreateRichMessageBoxWindow(RichMessageBoxType type, std::wstring title,
                                                std::wstring content, HWND parent);
    // The modal clear-cache confirmation: MESSAGEBOX_RESULT_OK when the user chose to clear, else
    // MESSAGEBOX_RESULT_CLOSED.
    MessageBoxResult CreateClearAcheWindow(HWND parent);
    // Shows the one exit-full-screen button, owned by the window given on the first call, at the middle
    // of that owner's client width, 20 from the top, with the focus.
    void CreateExitFullScreenWindow(HWND owner);
    // Adds the notification-area icon of `window` with `tip` (cut to 127 characters). 1.
    int SetNotifyIcon(HWND window, std::wstring tip);
    // Opens the tray menu with its lower right corner at `point` (desktop coordinates); its commands go to
    // `owner`. The menu frees itself. 1.
    int CreateTrayMenu(HWND owner, DuiLib::CPaintManagerUI* paintManager, DuiLib::CDuiPoint point);
    // The modal about box over `parent`; returns at once when one is open already.
    void CreateAboutTolvaneWindow(HWND parent);
    // Shows the guide bubble of `guideType` (2, 4 or 8; others show nothing) at `point` in `owner`'s client
    // coordinates, and adds the type to the guides recorded in the configuration file.
    void CreateUserGuideWindow(POINT point, int guideType, HWND owner);
    // The guides recorded in the configuration file (0 when there is no record).
    int GetToolTipType();

private:
    CFacadeBase* m_pParent;
    Zorv::CTrayIcon m_TrayIcon;
    CAboutTolvaneWindow* m_pAboutWindow;
    CExitFullScreenWindow* m_pExitFullScreenWindow;
};
