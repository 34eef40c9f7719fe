#pragma once
// The modal message box: a title, a picture and text by kind, and one or two buttons (MessageBoxDefine.h).
// The object is the caller's: CreateMessageBoxWindow runs the box and returns when it has closed, after
// which the caller deletes the object (nothing is freed when the window goes). UI thread only; blocks in
// the box's modal loop.

#include <string>

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CMessageBoxWindow : public DuiLib::WindowImplBase {
public:
    explicit CMessageBoxWindow(CFacadeBase* facade);
    ~CMessageBoxWindow() override;

    // Shows the box over `parent` (may be null) with `title` as caption, centred, modal; returns what the
    // user chose (MESSAGEBOX_RESULT_CLOSED also when the window could not be created).
    MessageBoxResult CreateMessageBoxWindow(MessageBoxType type, std::wstring title, std::wstring content,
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
    MessageBoxType m_Type;
    std::wstring m_strTitle;
    std::wstring m_strContent;
    DuiLib::CControlUI* m_pTextTitle;
    DuiLib::CControlUI* m_pBoxPicture;
    DuiLib::CTabLayoutUI* m_pSettingTab;
    DuiLib::CControlUI* m_pContent;
};
