#pragma once
// CLanguageListWindow: a drop-down column of country flags above the login window's language button. A
// click on a flag sends WM_LANGUAGE_SELECTED with the flag's name (its user data) to the owner. The login
// window does not act on the choice.
//
// A menu window: it frees itself when its window is gone. When CMenuWnd::Init cannot build the skin there
// is no window and the creator deletes the object. UI thread only.

#include "login/LoginExport.h"
#include "platform/duilib/UIlib.h"

class ZORV_LOGIN_API CLanguageListWindow : public DuiLib::CMenuWnd {
public:
    static constexpr int kListWidth = 29;
    static constexpr int kListHeight = 144;

    explicit CLanguageListWindow(HWND owner);
    ~CLanguageListWindow() override;

    // Brings the list to the front and places it topmost, kListWidth x kListHeight, with its left edge at
    // x - 3 and its bottom edge at y.
    void ShowLanguageList(int x, int y);

    // "CLanguageListWindow"
    LPCTSTR GetWindowClassName() const override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LPCTSTR GetResourceID() const override;

private:
    HWND m_hOwner;
    DuiLib::CDialogBuilder m_DialogBuilder;
};
