#pragma once
// CExitMessageBox: the modal question the main window asks when it is closed and the user has not told it
// to stop asking: minimise to the notification area or exit, with a box to stop asking. Every change of a
// choice is stored at once in the current user's settings ("CloseStyle" "0" tray, "1" exit; "ExitDisplay"
// "1" do not ask, "0" ask), a cancelled box included; the box itself only tells whether "okbtn" was
// pressed.
//
// The object is the caller's: ShowOver creates the window owned by `owner` (its caption "Message" in the
// player's language), centres it, runs it modally and
// returns whether the user confirmed; the caller deletes the object afterwards. UI thread only; blocks in the
// modal loop.

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"

class CExitMessageBox : public DuiLib::WindowImplBase {
public:
    // `parent`: the root facade (not owned); the users facade (module 5) is asked of it.
    explicit CExitMessageBox(CFacadeBase* parent);
    ~CExitMessageBox() override;

    // True when "okbtn" was pressed; "cancelbtn", "closebtn" and closing the window leave it false.
    bool ShowOver(HWND owner);
    bool IsConfirmed() const { return m_bConfirmed; }

    LPCTSTR GetWindowClassName() const override;  // "CExitMessageBox"
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    DuiLib::CControlUI* Find(const wchar_t* name);
    // Stores one setting of the current user; nothing without the users facade.
    void Store(const wchar_t* key, const wchar_t* value);

    bool m_bConfirmed = false;
    CFacadeBase* m_pParent;
    DuiLib::CControlUI* m_pTitle = nullptr;
    DuiLib::CControlUI* m_pOptionTitle = nullptr;
    DuiLib::COptionUI* m_pMinToTray = nullptr;
    DuiLib::COptionUI* m_pDirectOut = nullptr;
    DuiLib::COptionUI* m_pPromptBox = nullptr;
    DuiLib::CControlUI* m_pOkBtn = nullptr;
    DuiLib::CControlUI* m_pCancelBtn = nullptr;
};
