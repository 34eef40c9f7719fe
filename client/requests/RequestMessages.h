#pragma once
// The window messages the client's request threads post to the main window (WM_USER + n). Each is posted,
// never sent; a heap payload passes to the receiver, which deletes it, and is freed by the poster when the
// post fails.

#include "platform/winapi/Messages.h"

// lParam: std::string* with the game list reply, as read (up to its first NUL byte). wParam 0.
#ifndef WM_GET_CLIENT_GAME_LIST_FINISH
#define WM_GET_CLIENT_GAME_LIST_FINISH (WM_USER + 141)
#endif
// The games' pictures are on disk. wParam 0; lParam the game id for one game's pictures, else 0.
#ifndef WM_GAME_TITLE_REFRESH
#define WM_GAME_TITLE_REFRESH (WM_USER + 148)
#endif
