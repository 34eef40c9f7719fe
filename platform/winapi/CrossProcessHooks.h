#pragma once
// Inside the Win32 stand-in only: where the message runtime and the cross-process windows meet.

#include <optional>
#include <string>

#include "platform/winapi/Messages.h"
#include "platform/winapi/PrivatePage.h"

namespace winapi::detail {

// The runtime folder of the user's named mutexes and window sockets, opened once and without following a
// link other than those OpenTrustedPath (PrivatePage.h) follows: $XDG_RUNTIME_DIR when its path passes that
// rule and it is the user's own folder nobody else may enter; else the user's own vesk-<uid> in the
// temporary folder (OpenUserTempFolder); else, when that name is taken by someone else or open to others,
// vesk-runtime in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache), else in the client's own folder
// VeskMiniClient of the user's data folder, each below a base that passes the rule and that only the user
// may write in. Every folder but XDG_RUNTIME_DIR is a real folder of this user, mode 0700, made when
// missing. nullopt when there is none. Its files are made and opened relative to the descriptor; its path
// (which nobody else can change) is for what only takes a path, such as a socket's address.
std::optional<TrustedFolder> OpenRuntimeFolder();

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
