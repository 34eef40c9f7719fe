#include "login/LoginWindowCommon.h"

#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "loghelper/LogHelper.h"
#include "login/LoginLog.h"
#include "login/LoginMessages.h"
#include "platform/winapi/CrossProcess.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/SystemOperate.h"

namespace login_window {

DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name) {
    DuiLib::CControlUI* control = manager.FindControl(name);
    if (control == nullptr) {
        VESK_LOG(err, kLogTag, L"{}: the skin has no control named \"{}\"", windowClass, name);
    }
    return control;
}

DuiLib::CControlUI* FindNamedSubControl(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* parent,
                                        LPCTSTR windowClass, LPCTSTR name) {
    if (parent == nullptr) {
        return nullptr;
    }
    DuiLib::CControlUI* control = manager.FindSubControlByName(parent, name);
    if (control == nullptr) {
        VESK_LOG(err, kLogTag, L"{}: \"{}\" holds no control named \"{}\"", windowClass,
                 parent->GetName().GetData(), name);
    }
    return control;
}

std::wstring ProgramFolder() {
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return folder;
}

namespace {

std::wstring TextOf(LPCTSTR id) {
    LPCTSTR text = DuiLib::CResourceManager::GetInstance()->GetText(id);
    return text != nullptr ? text : L"";
}

// Ends any helper still running and starts one for `provider` with `owner` as its window: the handle of the
// started process (the caller closes it), or null, logged, when it did not start.
HANDLE StartHelperProcess(HWND owner, const std::wstring& provider) {
    CSystemOperate::KillProcessFromName(kHelperProgram);
    VESK_LOG(debug, kLogTag, L"Start third party login process, loginType={}", provider);
    const std::wstring program = ProgramFolder() + kHelperProgram;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = owner;
    info.lpVerb = L"open";
    info.lpFile = program.c_str();
    info.lpParameters = provider.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info) && info.hProcess != nullptr) {
        return info.hProcess;
    }
    VESK_LOG(warn, kLogTag, L"the provider login helper could not be started");
    return nullptr;
}

// Watches the helper from a thread of its own, which holds a handle of its own to it: once the helper has
// ended, `owner` is posted WM_PROVIDER_HELPER_ENDED with the number returned here and the exit code. The
// ended helper is reaped only when every handle to it is closed. 0, logged, when the watch could not start
// (nothing will be posted).
unsigned WatchHelperProcess(HWND owner, HANDLE helper) {
    static std::atomic<unsigned> lastNumber{0};
    HANDLE watched =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetProcessId(helper));
    if (watched == nullptr) {
        VESK_LOG(warn, kLogTag, L"the provider login helper cannot be watched");
        return 0;
    }
    const unsigned number = ++lastNumber;
    try {
        std::thread([owner, watched, number] {
            WaitForSingleObject(watched, INFINITE);
            DWORD exitCode = 0;
            GetExitCodeProcess(watched, &exitCode);
            PostMessageW(owner, WM_PROVIDER_HELPER_ENDED, number, static_cast<LPARAM>(exitCode));
            CloseHandle(watched);
        }).detach();
    } catch (const std::system_error&) {
        CloseHandle(watched);
        VESK_LOG(warn, kLogTag, L"the provider login helper cannot be watched: no thread");
        return 0;
    }
    return number;
}

}  // namespace

ProviderHelper::ProviderHelper(ShowFailure showFailure) : m_ShowFailure(std::move(showFailure)) {}

ProviderHelper::~ProviderHelper() {
    Forget();
}

void ProviderHelper::Forget() {
    if (m_hProcess != nullptr) {
        CloseHandle(m_hProcess);
        m_hProcess = nullptr;
    }
    m_nWatch = 0;
}

bool ProviderHelper::Start(HWND owner, const std::wstring& provider) {
    Forget();
    m_hProcess = StartHelperProcess(owner, provider);
    if (m_hProcess == nullptr) {
        m_bAwaiting = false;
        m_ShowFailure(TextOf(L"id_provider_login_failed"));
        return false;
    }
    m_nWatch = WatchHelperProcess(owner, m_hProcess);
    m_bAwaiting = true;
    return true;
}

// The helper hands a login over before it ends: one that ends while its hand-back is still awaited gave
// none (the exchange failed, no browser came up, the user never came back in time).
void ProviderHelper::OnEnded(WPARAM watch, LPARAM exitCode) {
    if (watch == 0 || watch != m_nWatch) {
        return;
    }
    Forget();
    if (!m_bAwaiting) {
        return;
    }
    m_bAwaiting = false;
    const auto code = static_cast<DWORD>(exitCode);
    VESK_LOG(warn, kLogTag, L"the provider login ended without a login (helper exit code {})", code);
    m_ShowFailure(TextOf(code == kHelperNoBrowser ? L"id_no_browser_tips" : L"id_provider_login_failed"));
}

const COPYDATASTRUCT* ProviderHelper::AwaitedHandBack(WPARAM wParam, LPARAM lParam) const {
    if (!m_bAwaiting || wParam != 0 || lParam == 0 || m_hProcess == nullptr) {
        return nullptr;
    }
    DWORD processId = 0;
    DWORD userId = 0;
    if (!winapi::CopyDataSender(&processId, &userId) || processId != GetProcessId(m_hProcess) ||
        userId != static_cast<DWORD>(getuid())) {
        return nullptr;
    }
    return reinterpret_cast<const COPYDATASTRUCT*>(lParam);
}

std::string HandBackText(const COPYDATASTRUCT& data) {
    return data.lpData != nullptr ? std::string(static_cast<const char*>(data.lpData), data.cbData)
                                  : std::string();
}

void ReportCaught(CFacadeBase* parent, const wchar_t* format, const std::exception* error) {
    CLogHelper* logHelper = ModuleOf<CLogHelper>(parent, ModuleNumber::kLogHelper);
    if (logHelper == nullptr) {
        return;
    }
    const std::wstring message =
        error != nullptr ? CCharacterConversion::GetUnicodeFromeUtf8(error->what()) : L"Unknown exception";
    logHelper->Error(L"Catch Error", format, message.c_str());
}

}  // namespace login_window
