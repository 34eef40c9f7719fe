#pragma once
// A horizontal layout that reports presses and clicks as a button does ("leftbuttondown", "click",
// "leftbuttonup"), shows the cursor of its "cursor" attribute and paints its "hotbkcolor" while the pointer
// is on it. Skins use it as the element "ClickHorizontalLayout" once CProcessApp::Init registered it.
// The UI thread of its window.

#include <memory>

#include "platform/duilib/UIlib.h"

class CClickHorizontalLayoutUI : public DuiLib::CHorizontalLayoutUI {
public:
    CClickHorizontalLayoutUI();
    ~CClickHorizontalLayoutUI() override;

    // The control factory's creation function: a new control the caller owns.
    static DuiLib::CControlUI* CreateControl();

    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;
    void DoEvent(DuiLib::TEventUI& event) override;
    void PaintBkColor(HDC dc) override;

private:
    DWORD m_dwHotBkColor = 0;
    // Nothing of this client presses the layout down: it stays 0.
    DWORD m_dwPushedBkColor = 0;
    UINT m_uButtonState = 0;
    // False once the control is gone: a notification's receiver may delete it or take it out of its window.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
