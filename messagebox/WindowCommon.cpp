#include "messagebox/WindowCommon.h"

#include <cwctype>

#include "platform/winapi/Shell.h"
#include "utilitylib/Logger.h"

namespace messagebox_detail {

namespace {

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (static_cast<wchar_t>(std::towlower(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name) {
    DuiLib::CControlUI* control = manager.FindControl(name);
    if (control == nullptr) {
        VESK_LOG(err, L"MessageBox", L"{}: the skin has no control named \"{}\"", windowClass, name);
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
        VESK_LOG(err, L"MessageBox", L"{}: \"{}\" holds no control named \"{}\"", windowClass,
                 parent->GetName().GetData(), name);
    }
    return control;
}

bool IsWebAddress(const std::wstring& address) {
    return (StartsWithNoCase(address, L"http://") && address.size() > 7) ||
           (StartsWithNoCase(address, L"https://") && address.size() > 8);
}

void OpenWebAddress(const std::wstring& address) {
    if (!IsWebAddress(address)) {
        VESK_LOG(warn, L"MessageBox", L"not opening \"{}\": only http and https addresses are opened",
                 address);
        return;
    }
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace messagebox_detail
