#pragma once
// CWindowUI: a skin control that carries a native window with it. Whatever places, shows or hides the
// control (its own SetPos and SetVisible, or a container passing its visibility on) does the same to the
// hosted window, so an embedded browser's window or a tool bar window sits in the skin's layout.
//
// The control does not own the hosted window: its users set m_hWnd directly and close the window
// themselves. Without a hosted window the control is a plain, empty control. UI thread only.

#include "platform/duilib/UIControl.h"

// The skin's element name of the control (the windows' CreateControl compares it without case).
#define DUI_CTR_WINDOWUI (_T("WindowUI"))

class CWindowUI : public DuiLib::CControlUI {
public:
    CWindowUI();
    ~CWindowUI() override;

    LPCTSTR GetClass() const override;           // "WindowUI"
    LPVOID GetInterface(LPCTSTR name) override;  // DUI_CTR_WINDOWUI
    // The toolkit's placing, then the hosted window moves to the same rectangle (not activated, its
    // place among its siblings kept).
    void SetPos(RECT rc, bool needInvalidate = true) override;
    // The toolkit's handling, then the hosted window is shown (normal size) or hidden alike.
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;

    // The hosted window; null for none.
    HWND m_hWnd = nullptr;
};
