#pragma once
// The confirmation asked before the browser cache is cleared. The object is the caller's: run it with
// CreateClearAcheWindow, then delete it. UI thread only; blocks in the window's modal loop.

#include "commlib/FacadeBase.h"
#include "messagebox/MessageBoxDefine.h"
#include "messagebox/MessageBoxExport.h"
#include "messagebox/WindowCommon.h"
#include "platform/duilib/UIlib.h"

class ZORV_MESSAGEBOX_API CClearAcheWindow : public messagebox_detail::SkinnedWindow {
public:
    explicit CClearAcheWindow(CFacadeBase* facade);
    ~CClearAcheWindow() override;

    // Shows the window over `parent` (may be null; a child window stands for the window holding it) with an
    // empty caption, centred, modal.
    // MESSAGEBOX_RESULT_OK when the user chose to clear; MESSAGEBOX_RESULT_CLOSED otherwise (also when it
    // could not be created).
    MessageBoxResult CreateClearAcheWindow(HWND parent);

    DuiLib::CDuiString GetSkinFile() override;
    LPCTSTR GetWindowClassName() const override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    MessageBoxResult m_Result;
    CFacadeBase* m_pFacade;
    DuiLib::CControlUI* m_pTextTitle;
    DuiLib::CControlUI* m_pContent1;
    DuiLib::CControlUI* m_pContent2;
    DuiLib::CControlUI* m_pCleanBtn;
};
