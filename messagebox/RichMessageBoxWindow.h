#pragma once
// The modal message box whose title and text are in the toolkit's rich-text markup. The object is the
// caller's, as with CMessageBoxWindow. UI thread only; blocks in the box's modal loop.

#include <string>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "messagebox/WindowCommon.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CRichMessageBoxWindow : public messagebox_detail::MessageBoxBase {
public:
    explicit CRichMessageBoxWindow(CFacadeBase* facade);
    ~CRichMessageBoxWindow() override;

    // Shows the box over `parent` (may be null) with `title` as caption, centred, modal; returns what the
    // user chose (MESSAGEBOX_RESULT_CLOSED also when the window could not be created). A type other than
    // RICHMESSAGEBOX_TEXT shows the title only.
    MessageBoxResult CreateMessageBoxWindow(RichMessageBoxType type, std::wstring title, std::wstring content,
                                            HWND parent);

    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    RichMessageBoxType m_Type;
};
