#pragma once
// What the game bridge tells the client's main window, and the result codes of its replies.
//
// Both window messages are sent with SendMessageW to the window given to
// VeskServerManager::SetUiContext; the sender waits until the window has handled them.
//   WM_GAME_ACTION        wParam: the action name (const char*), lParam: the action's compact JSON text
//                         (const char*, ended by a line feed). Both belong to the sender and are valid
//                         only during the call; the window copies what it keeps. "close_game",
//                         "restart_game" and "passive_close_game" come from a process-watch thread once
//                         the game's process has ended; every other action from the bridge's I/O thread.
//   WM_ONLINE_POINT_TASK  wParam: the game id; lParam 0. Sent at most once per game connection, from
//                         the I/O thread, when the game's online-time report is due.

#include <string>

#include "commlib/CommExport.h"
#include "platform/winapi/Messages.h"

#define WM_GAME_ACTION (WM_USER + 144)
#define WM_ONLINE_POINT_TASK (WM_USER + 157)

// The bridge's result codes. VESK_PENDING is not a reply code: an action answered later (or not at
// all) returns it from the dispatch, and no reply is sent for it.
enum Vesk_ERRROR_CODE : int {
    VESK_SUCCESS = 0,                // "Success"
    VESK_DATA_EMPTY = 1,             // "Data is empty"
    VESK_PENDING = 2,                // (no text)
    VESK_AES_DECRYPT_FAILED = 100,   // "AES decrypt failed"
    VESK_SERVER_ERROR = 101,         // "Server Error"
    VESK_INVALID_CIPHERTEXT = 102,   // "Invalid ciphertext"
    VESK_INVALID_JSON_TYPE = 103,    // "Invalid JSON data type"
    VESK_ILLEGAL_USER = 104,         // "Illegal user"
    VESK_INVALID_JSON_FORMAT = 105,  // "Invalid JSON format"
    VESK_USER_COOKIE_ERROR = 106,    // "User cookie error"
};

// The text of a code (above); the empty text for any other value. Any thread; does not block.
ZORV_COMM_API std::string GetVeskErrorText(int code);
