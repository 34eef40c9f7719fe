#pragma once
// What the library's windows share: the dialog style, the resource id handed to the toolkit, finding the
// skin's controls by name, and the check of the addresses the windows open. Not exported.

#include <string>

#include "platform/duilib/UIlib.h"

namespace messagebox_detail {

// The toolkit's dialog style.
constexpr DWORD kDialogStyle =
    WS_VISIBLE | WS_POPUPWINDOW | WS_CAPTION | WS_DLGFRAME | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
constexpr UINT kSkinResourceId = 103;

// The control of that name, or null; a name the skin lacks is logged with the window's class so a
// broken skin is found at once.
DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name);
// The control of that name within `parent` (a container), or null (logged).
DuiLib::CControlUI* FindNamedSubControl(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* parent,
                                        LPCTSTR windowClass, LPCTSTR name);

// Only http and https addresses are handed to the shell.
bool IsWebAddress(const std::wstring& address);
// Opens the address in the default browser when it is a web address; logs and refuses anything else.
void OpenWebAddress(const std::wstring& address);

}  // namespace messagebox_detail
