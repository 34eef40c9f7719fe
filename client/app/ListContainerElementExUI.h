#pragma once
// A list element (the game items of the main window's library) with rich events, the cursor of its
// "cursor" attribute and its "hotbkcolor" painted while the pointer is on it. Skins use it as the element
// "ListContainerElementEx" once CProcessApp::Init registered it. The UI thread of its window.

#include "platform/duilib/UIlib.h"

class CListContainerElementExUI : public DuiLib::CListContainerElementUI {
public:
    CListContainerElementExUI();

    // The control factory's creation function: a new control the caller owns.
    static DuiLib::CControlUI* CreateControl();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    void PaintBkColor(HDC dc) override;

private:
    DWORD m_dwHotBkColor = 0;
    // Nothing of this client presses the element down: it stays 0.
    DWORD m_dwPushedBkColor = 0;
};
