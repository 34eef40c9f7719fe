#pragma once
// The window messages of the login library's requests and windows (WM_USER + n). Posted with no
// payload unless marked sent; a sent message's pointer lives for the handling only.

#include "platform/winapi/Messages.h"

// Account login accepted or refused (mode 0): the login facade's stored reply tells which.
#define WM_ACCOUNT_LOGIN_READY (WM_USER + 104)
// Token login replied: the stored reply tells how.
#define WM_THIRD_PARTY_LOGIN_READY (WM_USER + 105)
#define WM_LANGUAGE_SELECTED (WM_USER + 106)
// Sent: wParam the verification session id (const wchar_t*), whether or not a picture was written.
#define WM_VERIFY_CODE_READY (WM_USER + 107)
// A login request ended without a usable reply (time-out, connection failure, empty reply).
#define WM_REQUEST_FAILED (WM_USER + 113)
#define WM_ACCOUNT_DATA (WM_USER + 127)
// Account login replied in mode 1 (the sub-account window).
#define WM_SMALL_ACCOUNT_LOGIN_READY (WM_USER + 128)
#define WM_SMALL_ACCOUNT_THIRD_PARTY_READY (WM_USER + 129)
#define WM_REGISTER_NAME (WM_USER + 131)
// The login log was answered (nothing acts on it).
#define WM_LOGIN_LOG_SENT (WM_USER + 140)
// Sent: lParam the refreshed stored login record (const wchar_t*).
#define WM_LOCAL_DATA_LOGIN_READY (WM_USER + 155)
// A provider-login helper a window started ended (login_window::ProviderHelper): wParam the watch's number,
// lParam the helper's exit code.
#define WM_PROVIDER_HELPER_ENDED (WM_USER + 172)
