#pragma once
// The kinds and results of the message boxes, and the window messages the library's windows and the
// notification-area icon send to the client's main window.

#include "platform/winapi/Messages.h"

// Posted to the owner of the tray menu: wParam the command (0 settings, 1 check for a new version,
// 2 feedback, 3 the web site's user page, 4 about, 5 leave the client), lParam 1.
#define WM_MAIN_MENU_COMMAND (WM_USER + 101)
// Posted by the notification-area icon to its window: wParam the icon id (100), lParam the mouse
// message that happened over the icon.
#define WM_TRAY_ICON_NOTIFY (WM_USER + 102)
// Sent by the exit-full-screen button to its owner, wParam and lParam 0.
#define WM_TOGGLE_FULL_SCREEN (WM_USER + 134)

// The notification-area icon's id, and the icon resource shown there.
#define TRAY_ICON_ID 100
#define TRAY_ICON_RESOURCE_ID 104

enum MessageBoxType : int {
    MESSAGEBOX_SUCCESS = 0,
    MESSAGEBOX_ERROR = 1,
    MESSAGEBOX_WARNING = 2,
    MESSAGEBOX_QUESTION = 3,       // OK and cancel
    MESSAGEBOX_RESTART_LATER = 4,  // restart now or later; the content is not shown
};

enum MessageBoxResult : int {
    MESSAGEBOX_RESULT_CLOSED = 0,  // closed without a choice (the title bar's close box)
    MESSAGEBOX_RESULT_OK = 1,      // OK, restart, clear now
    MESSAGEBOX_RESULT_CANCEL = 2,  // cancel, later
};

enum RichMessageBoxType : int {
    RICHMESSAGEBOX_TEXT =
        0,  // a text in the toolkit's rich-text markup; any other value shows the title only
};

// The commands of WM_MAIN_MENU_COMMAND.
enum MainMenuCommand : int {
    MAIN_MENU_SETTINGS = 0,
    MAIN_MENU_CHECK_UPDATE = 1,
    MAIN_MENU_FEEDBACK = 2,
    MAIN_MENU_VISIT_WEBSITE = 3,
    MAIN_MENU_ABOUT = 4,
    MAIN_MENU_EXIT = 5,
};
