#include "login/LoginWindowCommon.h"

#include "loghelper/LogHelper.h"
#include "login/LoginLog.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"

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
