#pragma once
// Inside the login library: what its windows share. Finding a skin's controls by name (a name the skin
// lacks is logged), reaching the modules of the root facade, the program folder, and reporting a caught
// exception as the client does. UI thread, except where said.

#include <exception>
#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Messages.h"

namespace login_window {

// The login library's log tag for wide log lines.
inline constexpr wchar_t kLogTag[] = L"Tolvane";

// The toolkit's resource id of every window of the library.
inline constexpr unsigned kSkinResourceId = 103;

// The control of that name in the window, or null (logged with the window's class).
DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name);
// The control of that name inside `parent`, or null (logged).
DuiLib::CControlUI* FindNamedSubControl(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* parent,
                                        LPCTSTR windowClass, LPCTSTR name);

// Module `number` of the root facade as T, or null (also without a root). Any thread.
template <typename T>
T* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    return parent != nullptr ? static_cast<T*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

// The program folder with its trailing separator. Any thread.
std::wstring ProgramFolder();

// The provider-login helper's file name in the program folder.
inline constexpr wchar_t kHelperProgram[] = L"VeskThirdLogin.exe";

// Ends any provider-login helper still running, closes `previous` (the handle of the one started before, or
// null) and starts a new one for `provider` with `owner` as its window. The handle of the started process
// (the caller closes it), or null, logged, when it did not start.
HANDLE StartProviderHelper(HWND owner, const std::wstring& provider, HANDLE previous);

// The helper's exit code when no web browser could be started for the provider's page.
inline constexpr DWORD kHelperNoBrowser = 2;

// Watches the helper `helper` (a handle the caller keeps) from a thread of its own, which holds a handle of
// its own to it: once the helper has ended, `owner` is posted WM_PROVIDER_HELPER_ENDED with the number
// returned here and the exit code. The ended helper is forgotten by the system only when every handle to it
// is closed, so the owner closes its handle then. 0, logged, when the watch could not start (nothing will be
// posted). Any thread.
unsigned WatchProviderHelper(HWND owner, HANDLE helper);

// Whether the WM_COPYDATA being handled was sent by the process `helper` (as the system knows the sender,
// not as the message says), run by this user. False without a helper.
bool IsHandBackFrom(HANDLE helper);

// The text a hand-back carries: its bytes as they came, empty without data.
std::string HandBackText(const COPYDATASTRUCT& data);

// Reports a caught exception through the log helper (module 3): "Catch Error" and `format` (a step's
// name followed by " %s"), the placeholder taking the exception's message, or "Unknown exception" when
// `error` is null. Nothing without the log helper. Any thread.
void ReportCaught(CFacadeBase* parent, const wchar_t* format, const std::exception* error);

}  // namespace login_window
