#pragma once
// What the library's windows share: their base and the message boxes' base, the dialog creation and the
// modal run, finding the skin's controls by name, and the check of the addresses the windows open. Only
// the bases are exported; the functions serve the library's own sources.

#include <string>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "platform/duilib/UIlib.h"

namespace messagebox_detail {

// The base of the library's windows: their skins come from the client's skin resource, so the skin
// folder is empty and the resource id handed to the toolkit is 103. Like WindowImplBase it frees nothing
// when its native window goes; each window says who deletes it. UI thread only.
class ZORV_MESSAGEBOX_API SkinnedWindow : public DuiLib::WindowImplBase {
public:
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
};

// The state and steps the two message boxes share: the root facade, the result, the title, the content,
// and the controls found at start (textTitle, boxpicture, settingtab and the content control in use).
// Control names a skin lacks are logged with GetWindowClassName. UI thread only.
class ZORV_MESSAGEBOX_API MessageBoxBase : public SkinnedWindow {
protected:
    // The result is MESSAGEBOX_RESULT_CLOSED until a button sets another.
    explicit MessageBoxBase(CFacadeBase* facade);

    // Keeps the title and the content, shows the box over `parent` (may be null) with the title as
    // caption, centred, modal, and returns what the user chose once it has closed (blocks meanwhile).
    MessageBoxResult RunBox(std::wstring title, std::wstring content, HWND parent);
    // Finds textTitle, boxpicture and settingtab and puts the title into textTitle.
    void FindBoxControls();
    // Puts the content into the control of that name and selects that page of settingtab.
    void ShowContent(LPCTSTR textControl, int page);
    // Keeps the result and closes the box.
    void CloseWithResult(MessageBoxResult result);

    CFacadeBase* m_pFacade;
    MessageBoxResult m_Result;
    std::wstring m_strTitle;
    std::wstring m_strContent;
    DuiLib::CControlUI* m_pTextTitle;
    DuiLib::CControlUI* m_pBoxPicture;
    DuiLib::CTabLayoutUI* m_pSettingTab;
    DuiLib::CControlUI* m_pContent;
};

// Creates `window` over `parent` (may be null) with `caption`, the toolkit's dialog style and
// WS_EX_WINDOWEDGE, at the default place and size (the skin gives the size). Null when it could not be
// created. Does not block.
HWND CreateDialogWindow(DuiLib::WindowImplBase& window, HWND parent, LPCTSTR caption);
// Creates the dialog as above, centres it and runs its modal loop: blocks until the window has closed.
// Returns at once when it could not be created.
void RunModal(DuiLib::WindowImplBase& window, HWND parent, LPCTSTR caption);

// The control of that name, or null; a name the skin lacks is logged with the window's class so a
// broken skin is found at once.
DuiLib::CControlUI* FindNamedControl(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name);
// The control of that name within `parent` (a container), or null (logged).
DuiLib::CControlUI* FindNamedSubControl(DuiLib::CPaintManagerUI& manager, DuiLib::CControlUI* parent,
                                        LPCTSTR windowClass, LPCTSTR name);
// The tab layout of that name, or null (a missing name is logged).
DuiLib::CTabLayoutUI* FindNamedTabLayout(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name);

// Only http and https addresses are handed to the shell.
bool IsWebAddress(const std::wstring& address);
// Opens the address in the default browser when it is a web address; logs and refuses anything else.
void OpenWebAddress(const std::wstring& address);

}  // namespace messagebox_detail
