#pragma once
// Windows across the processes of one user. A process that has a top-level window listens on a Unix
// socket of its own in the runtime folder ($XDG_RUNTIME_DIR, else a private /tmp/vesk-<uid>; the
// sockets' folder "vesk-windows" in it is the user's alone, mode 0700). Through it other processes of
// the same user find its top-level windows and send them WM_COPYDATA; nothing else crosses, and a
// process of another user is refused at both ends.
//
// A window of another process gets a handle of this process, from the same count as its own windows
// (so no local window ever has it): IsWindow, GetWindowThreadProcessId (the other process's thread
// and process ids) and SendMessageW of WM_COPYDATA work on it; any other message, PostMessageW and the
// rest fail as for a window that does not exist. A send to it blocks, handling what is sent to the
// calling thread meanwhile, until the window's owner thread has handled it as a sent message (in its
// GetMessageW/PeekMessageW) and answers with the procedure's result; a process that has gone makes it
// return 0 at once. Data travels in frames of at most 64 KiB, at most 16 MiB in all; nothing of it is
// logged.

#include "platform/winapi/Messages.h"

// The first top-level window (no parent, not message-only) whose class name and window text equal the
// given ones without regard to case; a null (or, for the class, empty) argument matches any. This
// process's windows first, the most recently created first, then the other processes of the user.
// NULL when there is none. Blocks while other processes answer (each at most 2 seconds).
WINAPI_API HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

namespace winapi {

// While the calling thread handles a WM_COPYDATA sent from another process: TRUE with that process's id
// and user id (taken from the socket, not from anything the sender said). FALSE (both 0) otherwise,
// e.g. for a WM_COPYDATA sent from this process.
WINAPI_API BOOL CopyDataSender(DWORD* processId, DWORD* userId);

}  // namespace winapi
