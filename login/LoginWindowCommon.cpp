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

HANDLE StartProviderHelper(HWND owner, const std::wstring& provider, HANDLE previous) {
    CSystemOperate::KillProcessFromName(kHelperProgram);
    if (previous != nullptr) {
        CloseHandle(previous);
    }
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

unsigned WatchProviderHelper(HWND owner, HANDLE helper) {
    static std::atomic<unsigned> lastNumber{0};
    HANDLE watched = helper != nullptr ? OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                                     GetProcessId(helper))
                                       : nullptr;
    if (watched == nullptr) {
        VESK_LOG(warn, kLogTag, L"the provider login helper cannot be watched");
        return 0;
    }
    // Numbers, not pids, tell the helpers apart: an ended helper's pid may be given to the next one.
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

bool IsHandBackFrom(HANDLE helper) {
    if (helper == nullptr) {
        return false;
    }
    DWORD processId = 0;
    DWORD userId = 0;
    return winapi::CopyDataSender(&processId, &userId) && processId == GetProcessId(helper) &&
           userId == static_cast<DWORD>(getuid());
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
