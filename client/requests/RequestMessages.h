#pragma once
// The window messages the client's request threads post to the main window (WM_USER + n). Each is posted,
// except WM_OPEN_PAYMENT, which is sent; a heap payload passes to the receiver, which deletes it, and is
// freed by the poster when the post fails.

#include "platform/winapi/Messages.h"

// lParam: std::string* with the game list reply, as read (up to its first NUL byte). wParam 0.
#ifndef WM_GET_CLIENT_GAME_LIST_FINISH
#define WM_GET_CLIENT_GAME_LIST_FINISH (WM_USER + 141)
#endif
// The games' pictures are on disk. wParam 0; lParam the game id for one game's pictures, else 0.
#ifndef WM_GAME_TITLE_REFRESH
#define WM_GAME_TITLE_REFRESH (WM_USER + 148)
#endif

// The game's login information was stored (VeskGameManager's login model). wParam: the game id; lParam 0.
#ifndef WM_GAME_LOGIN_INFO_READY
#define WM_GAME_LOGIN_INFO_READY (WM_USER + 142)
#endif
// Sent, not posted: wParam the payment page's address (const char*, UTF-8, the sender's, valid during the
// call only); lParam 0.
#ifndef WM_OPEN_PAYMENT
#define WM_OPEN_PAYMENT (WM_USER + 149)
#endif
// The pay token request ended without a payment page: refused, no token, a reply that is no JSON, a failure
// of the client or no reply in time. wParam 0, lParam 0.
#ifndef WM_PAY_TOKEN_FAILED
#define WM_PAY_TOKEN_FAILED (WM_USER + 171)
#endif
// wParam: the game id; lParam: std::string* with the whole pre-register reply, or 0 when none came in time.
#ifndef WM_PRE_REGISTER_RESULT
#define WM_PRE_REGISTER_RESULT (WM_USER + 150)
#endif
// The request could not be made or its reply was no JSON. wParam 0, lParam 0.
#ifndef WM_REQUEST_FAILED
#define WM_REQUEST_FAILED (WM_USER + 113)
#endif
// The exit log's reply was stored in the login facade. wParam 0, lParam 0.
#ifndef WM_LOGIN_LOG_SENT
#define WM_LOGIN_LOG_SENT (WM_USER + 140)
#endif

// The user requests (UserRequestThreads.h). wParam 0, lParam 0 unless said otherwise.
#ifndef WM_HEAD_PICTURE_READY
#define WM_HEAD_PICTURE_READY (WM_USER + 108)
#endif
// wParam: the unread count.
#ifndef WM_MESSAGE_COUNT_READY
#define WM_MESSAGE_COUNT_READY (WM_USER + 110)
#endif
#ifndef WM_USER_INFO_READY
#define WM_USER_INFO_READY (WM_USER + 112)
#endif
// lParam: std::string* with the privilege reply, or 0.
#ifndef WM_PRIVILEGE_ICON_READY
#define WM_PRIVILEGE_ICON_READY (WM_USER + 116)
#endif
// lParam: std::string* with the level reply, or 0 (the login facade's stored reply is read then).
#ifndef WM_LEVEL_INFO_READY
#define WM_LEVEL_INFO_READY (WM_USER + 117)
#endif
#ifndef WM_UPDATE_BROWSER_COOKIE
#define WM_UPDATE_BROWSER_COOKIE (WM_USER + 161)
#endif
#ifndef WM_REQUEST_TIMEOUT
#define WM_REQUEST_TIMEOUT (WM_USER + 300)
#endif

// To the feedback window (HttpUploadThread.h): a picture's upload answered. wParam: the upload's number;
// lParam: std::string* with the reply.
#ifndef WM_PICTURE_UPLOADED
#define WM_PICTURE_UPLOADED (WM_USER + 115)
#endif
