#pragma once
// Inside the Win32 stand-in only: where the message runtime and the cross-process windows meet.

#include <string>

#include "platform/winapi/Messages.h"

namespace winapi::detail {

// The runtime folder: $XDG_RUNTIME_DIR when it is a folder of this user that nobody else may enter,
// else $TMPDIR/vesk-<uid> (/tmp when TMPDIR is unset), else, when that name is taken by someone else or
// open to others, vesk-runtime in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache). Every
// folder but XDG_RUNTIME_DIR must be a real folder of this user that nobody else may enter. false
// when there is none.
bool GetRuntimeFolder(std::string* folder);

// --- Kept by the message runtime -----------------------------------------------------------------
// A handle no window of this process has had nor will have.
HWND NewWindowHandle();
// This process's top-level window matching as FindWindowW says; NULL when there is none.
HWND FindLocalTopLevelWindow(LPCWSTR className, LPCWSTR windowName);

// --- Kept by the cross-process windows -----------------------------------------------------------
// A top-level window was created: the process starts listening (once).
void OnTopLevelWindowCreated();
// Whether the handle names a window of another process (even one that is gone since).
bool IsRemoteWindow(HWND window);
BOOL IsRemoteWindowAlive(HWND window);
DWORD RemoteWindowThreadProcessId(HWND window, LPDWORD processId);
LRESULT SendToRemoteWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Marks, on the owner thread, the sent message being handled, for CopyDataSender.
class HandlingSentMessage {
public:
    HandlingSentMessage(UINT message, LPARAM lParam);
    ~HandlingSentMessage();
    HandlingSentMessage(const HandlingSentMessage&) = delete;
    HandlingSentMessage& operator=(const HandlingSentMessage&) = delete;

private:
    UINT m_previousMessage;
    LPARAM m_previous;
};

}  // namespace winapi::detail
