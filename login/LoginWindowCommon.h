#pragma once
// Inside the login library: what its windows share. Finding a skin's controls by name (a name the skin
// lacks is logged), reaching the modules of the root facade, the program folder, and reporting a caught
// exception as the client does. UI thread, except where said.

#include <exception>
#include <functional>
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

// The helper's exit code when no web browser could be started for the provider's page.
inline constexpr DWORD kHelperNoBrowser = 2;

// The provider-login helper a login window started last, from its start to its end, as every login window
// keeps it: a provider login whose helper does not start, or ends without handing a login over, is shown
// through the window's `showFailure` with the text that says why. The window hands this object
// WM_PROVIDER_HELPER_ENDED (OnEnded) and asks it whether a WM_COPYDATA is the awaited hand-back. Owned by
// the window; UI thread of that window.
class ProviderHelper {
public:
    using ShowFailure = std::function<void(const std::wstring& text)>;

    explicit ProviderHelper(ShowFailure showFailure);
    ~ProviderHelper();
    ProviderHelper(const ProviderHelper&) = delete;
    ProviderHelper& operator=(const ProviderHelper&) = delete;

    // Ends any helper still running (the one started before is reaped once its watch has seen it end) and
    // starts a new one for `provider`, watched for `owner`, whose hand-back is then awaited. False when it
    // did not start: the failure was shown and nothing is awaited.
    bool Start(HWND owner, const std::wstring& provider);

    // WM_PROVIDER_HELPER_ENDED (wParam, lParam). The helper started last is forgotten, so that it is reaped;
    // when its hand-back was still awaited, none will come and the failure is shown. A message of a helper
    // started before changes nothing.
    void OnEnded(WPARAM watch, LPARAM exitCode);

    // The data of a WM_COPYDATA (wParam, lParam) when it is the awaited hand-back: wParam 0, data given, sent
    // by the helper started last (as the system knows the sender) run by this user. Null otherwise.
    const COPYDATASTRUCT* AwaitedHandBack(WPARAM wParam, LPARAM lParam) const;

    bool Awaiting() const { return m_bAwaiting; }
    // Awaits a hand-back, or stops awaiting one: a hand-back was taken, or another may come.
    void SetAwaiting(bool awaiting) { m_bAwaiting = awaiting; }

private:
    void Forget();

    ShowFailure m_ShowFailure;
    HANDLE m_hProcess = nullptr;
    // The watch of that helper, 0 when none: numbers, not pids, tell the helpers apart.
    unsigned m_nWatch = 0;
    bool m_bAwaiting = false;
};

// The text a hand-back carries: its bytes as they came, empty without data.
std::string HandBackText(const COPYDATASTRUCT& data);

// Reports a caught exception through the log helper (module 3): "Catch Error" and `format` (a step's
// name followed by " %s"), the placeholder taking the exception's message, or "Unknown exception" when
// `error` is null. Nothing without the log helper. Any thread.
void ReportCaught(CFacadeBase* parent, const wchar_t* format, const std::exception* error);

}  // namespace login_window
