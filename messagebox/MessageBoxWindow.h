#pragma once
// The modal message box: a title, a picture and text by kind, and one or two buttons (MessageBoxDefine.h).
// The object is the caller's: CreateMessageBoxWindow runs the box and returns when it has closed, after
// which the caller deletes the object (nothing is freed when the window goes). UI thread only; blocks in
// the box's modal loop.

#include <string>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "messagebox/WindowCommon.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CMessageBoxWindow : public messagebox_detail::MessageBoxBase {
public:
    explicit CMessageBoxWindow(CFacadeBase* facade);
    ~CMessageBoxWindow() override;

    // Shows the box over `parent` (may be null) with `title` as caption, centred, modal; returns what the
    // user chose (MESSAGEBOX_RESULT_CLOSED also when the window could not be created).
    MessageBoxResult CreateMessageBoxWindow(MessageBoxType type, std::wstring title, std::wstring content,
                                            HWND parent);

    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    MessageBoxType m_Type;
};
