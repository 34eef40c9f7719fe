#pragma once
// The modal message box whose title and text are in the toolkit's rich-text markup. The object is the
// caller's, as with CMessageBoxWindow. UI thread only; blocks in the box's modal loop.

#include <string>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CRichMessageBoxWindow : public DuiLib::WindowImplBase {
public:
    explicit CRichMessageBoxWindow(CFacadeBase* facade);
    ~CRichMessageBoxWindow() override;

    // Shows the box over `parent` (may be null) with `title` as caption, centred, modal; returns what the
    // user chose (MESSAGEBOX_RESULT_CLOSED also when the window could not be created). A type other than
    // RICHMESSAGEBOX_TEXT shows the title only.
    MessageBoxResult CreateMessageBoxWindow(RichMessageBoxType type, std::wstring title, std::wstring content,
                                            HWND parent);

    DuiLib::CDuiString GetSkinFolder() override;
    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    LPCTSTR GetResourceID() const override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

private:
    CFacadeBase* m_pFacade;
    MessageBoxResult m_Result;
    RichMessageBoxType m_Type;
    std::wstring m_strTitle;
    std::wstring m_strContent;
    DuiLib::CControlUI* m_pTextTitle;
    DuiLib::CControlUI* m_pBoxPicture;
    DuiLib::CTabLayoutUI* m_pSettingTab;
    DuiLib::CControlUI* m_pContent;
};
