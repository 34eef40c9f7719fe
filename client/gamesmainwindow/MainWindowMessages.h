#pragma once
// The window messages the main window receives, its timers and its hot key. The numbers are fixed: the
// senders in other libraries use the same ones. Messages other libraries already name are taken from their
// headers; the rest are named here.
//
// Payloads: a posted message carries integers or a heap std::string made with new by the poster, which the
// main window deletes on every path; a sent message may carry a text owned by the sender, valid during the
// call only.

#include "client/browsermanager/WebTabBar.h"
#include "client/requests/RequestMessages.h"
#include "commlib/GameBridgeMessages.h"
#include "login/LoginMessages.h"
#include "messagebox/MessageBoxDefine.h"
#include "platform/duilib/UIMenu.h"  // WM_MENUCLICK: a menu item was chosen, with the toolkit's record
#include "platform/winapi/Messages.h"
#include "update/UpdateMessages.h"

#ifndef WM_TITLE_MENU_COMMAND
#define WM_TITLE_MENU_COMMAND (WM_USER + 100)  // item index 0 to 3
#endif
#ifndef WM_RESTART_CLIENT
#define WM_RESTART_CLIENT (WM_USER + 103)  // restart with automatic login
#endif
#ifndef WM_HEAD_PICTURE_READY
#define WM_HEAD_PICTURE_READY (WM_USER + 108)  // the head picture is on disk
#endif
#ifndef WM_MESSAGE_COUNT_READY
#define WM_MESSAGE_COUNT_READY (WM_USER + 110)  // wParam: unread messages
#endif
#ifndef WM_USER_INFO_READY
#define WM_USER_INFO_READY (WM_USER + 112)  // the user information was stored
#endif
#ifndef WM_SHOW_USER_GUIDE
#define WM_SHOW_USER_GUIDE (WM_USER + 114)  // wParam: 100, 101 or 102
#endif
#ifndef WM_LEVEL_INFO_READY
#define WM_LEVEL_INFO_READY (WM_USER + 117)  // the level was stored
#endif
#ifndef WM_OPEN_PRIVILEGE_PAGE
#define WM_OPEN_PRIVILEGE_PAGE (WM_USER + 118)  // wParam: 0 or 1
#endif
#ifndef WM_IE_TAB_COMMAND
#define WM_IE_TAB_COMMAND (WM_USER + 120)  // to an outside tab's window: 1 back, 2 forward, 3 reload
#endif
#ifndef WM_WEB_NAV_STATE
#define WM_WEB_NAV_STATE (WM_USER + 121)  // wParam 1 forward / 2 back; lParam 1 enables
#endif
#ifndef WM_LOGOUT_PROMPT
#define WM_LOGOUT_PROMPT (WM_USER + 123)  // the close request of a page
#endif
#ifndef WM_SHORTCUT_KEY
#define WM_SHORTCUT_KEY (WM_USER + 124)  // wParam: Windows key code; lParam: modifiers held at its key down
#endif
#ifndef WM_REQUEST_USER_INFO
#define WM_REQUEST_USER_INFO (WM_USER + 125)  // a page asks for fresh user information
#endif
#ifndef WM_CAPTURE_SCREEN
#define WM_CAPTURE_SCREEN (WM_USER + 130)  // the tool bar's screenshot button
#endif
#ifndef WM_GAME_TOOL_MODE
#define WM_GAME_TOOL_MODE (WM_USER + 132)  // wParam 0: tool bar 35 pixels high, 1: 5 pixels
#endif
#ifndef WM_SMALL_NUMBER_LOGIN
#define WM_SMALL_NUMBER_LOGIN (WM_USER + 133)  // the tool bar's sub-account button
#endif
#ifndef WM_GAME_TOOL_SOUND
#define WM_GAME_TOOL_SOUND (WM_USER + 135)  // the tool bar's sound; wParam 1: mute the page, 0: unmute
#endif
#ifndef WM_GET_CLIENT_GAME_LIST_FINISH
#define WM_GET_CLIENT_GAME_LIST_FINISH (WM_USER + 141)  // lParam: heap std::string, the reply
#endif
#ifndef WM_GAME_LOGIN_INFO_READY
#define WM_GAME_LOGIN_INFO_READY (WM_USER + 142)  // wParam: game id
#endif
#ifndef WM_START_CLIENT_GAME
#define WM_START_CLIENT_GAME (WM_USER + 146)  // not handled
#endif
#ifndef WM_TO_CLIENT_GAME_DETAIL
#define WM_TO_CLIENT_GAME_DETAIL (WM_USER + 147)  // lParam: game id
#endif
#ifndef WM_GAME_TITLE_REFRESH
#define WM_GAME_TITLE_REFRESH (WM_USER + 148)  // lParam: game id, or 0 for all games
#endif
#ifndef WM_OPEN_PAYMENT
#define WM_OPEN_PAYMENT (WM_USER + 149)  // sent; wParam: the payment address (const char*)
#endif
#ifndef WM_PRE_REGISTER_RESULT
#define WM_PRE_REGISTER_RESULT (WM_USER + 150)  // wParam: game id; lParam: heap std::string, or 0
#endif
#ifndef WM_TO_PAID_GAME_DETAIL
#define WM_TO_PAID_GAME_DETAIL (WM_USER + 151)  // not handled
#endif
#ifndef WM_DOWNLOAD_RESOURCE
#define WM_DOWNLOAD_RESOURCE (WM_USER + 152)  // lParam: heap std::string
#endif
#ifndef WM_DOWNLOAD_ERROR
#define WM_DOWNLOAD_ERROR (WM_USER + 153)  // wParam: game id, lParam: why (DownloadFailure)
#endif
#ifndef WM_DOWNLOAD_UNZIP_ERROR
#define WM_DOWNLOAD_UNZIP_ERROR (WM_USER + 154)  // wParam: game id, lParam: why (UnzipFailure)
#endif
#ifndef WM_TO_PLATFORM_STORE
#define WM_TO_PLATFORM_STORE (WM_USER + 156)  // lParam: heap std::string
#endif
#ifndef WM_SHOW_UNINSTALL_BUTTON
#define WM_SHOW_UNINSTALL_BUTTON (WM_USER + 159)  // wParam: game id; lParam: visible flag
#endif
#ifndef WM_OPEN_CLIENT_PAGE
#define WM_OPEN_CLIENT_PAGE (WM_USER + 160)  // lParam: heap std::string
#endif
#ifndef WM_UPDATE_BROWSER_COOKIE
#define WM_UPDATE_BROWSER_COOKIE (WM_USER + 161)  // the user's cookies changed
#endif
#ifndef WM_REQUEST_TIMEOUT
#define WM_REQUEST_TIMEOUT (WM_USER + 300)  // not handled
#endif

namespace Browser {

// Timers of the main window.
enum MainWindowTimer : UINT {
    TIMER_DOWNLOAD_PROGRESS = 1167,  // 1000 ms, repeating: progress of the games being downloaded
    TIMER_SHOW_MY_GAMES = 1182,      // 300 ms, once: the client tab on My Games
    TIMER_CLICK_MAXIMIZE = 1186,     // 350 ms, once: "maxbtn" clicked
    TIMER_LAYOUT_ADJUST = 1187,      // 50 ms, once: the game background placed again
    TIMER_DELAYED_CLOSE = 1188,      // 1000 ms, once: the second step of closing
};

// The hot key that starts the screenshot program.
constexpr int HOTKEY_CAPTURE_SCREEN = 1524;

}  // namespace Browser
