#pragma once
// Menus: a popup window built from a menu skin (a Window holding a Menu element whose items are
// MenuElement elements), placed at a point by alignment, closed when an item is clicked or when it loses
// the keyboard focus. A CMenuWnd is created with new and frees itself when its window is gone.
//
// Notifications go to the menu window's own Notify: "itemclick" when an element is clicked (the menu
// then closes; Notify may close it itself first), "setfocus" / "killfocus" when the pointer enters /
// leaves an element. A click is also posted to the window of the menu's main paint manager as
// WM_MENUCLICK: wParam a MenuCmd with the element's name, user data and text (each cut to fit its
// array), lParam 0. The receiver copies what it needs and frees the record with its paint manager's
// DeletePtr; a record it never frees goes when that manager goes. The window's thread only.

#include <map>

#include "platform/duilib/UIList.h"
#include "platform/duilib/WinImplBase.h"

#define WM_MENUCLICK (WM_USER + 3)

namespace DuiLib {

// The record of a WM_MENUCLICK; every text ends with a zero.
struct MenuCmd {
    TCHAR szName[256];
    TCHAR szUserData[1024];
    TCHAR szText[1024];
};

enum MenuAlignment {
    eMenuAlignment_Left = 1 << 1,
    eMenuAlignment_Top = 1 << 2,
    eMenuAlignment_Right = 1 << 3,
    eMenuAlignment_Bottom = 1 << 4,
};

// The list of a menu's elements.
class DUILIB_API CMenuUI : public CListUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
};

class DUILIB_API CMenuElementUI : public CListContainerElementUI {
public:
    LPCTSTR GetClass() const override;
    LPVOID GetInterface(LPCTSTR name) override;
    // "itemclick" to the menu's Notify, then the menu closes.
    bool Activate() override;
    void DoEvent(TEventUI& event) override;
};

// Menu windows free themselves: OnFinalMessage deletes the object.
class DUILIB_API CMenuWnd : public WindowImplBase {
public:
    CMenuWnd();
    ~CMenuWnd() override;

    // Builds the menu from `xml` (a skin path) and shows it with the focus, owned by the main manager's
    // window, placed by `alignment` around `point` (desktop coordinates): eMenuAlignment_Right puts the
    // menu's right edge at point.x (else its left edge), eMenuAlignment_Bottom its bottom edge at point.y
    // (else its top edge); where there is no room on that side in the monitor's work area the menu opens on
    // the other side of the point, and it always lies wholly in the work area. The size is the skin's
    // "size", or what its items need. `owner` (a sub-menu's element) and `menuCheckInfo` are kept only. When
    // the skin cannot be built (logged) there is no window and the object is not freed, since the caller
    // may still be using it.
    virtual void Init(CMenuElementUI* owner, STRINGorID xml, POINT point, CPaintManagerUI* mainPaintManager,
                      std::map<CDuiString, bool>* menuCheckInfo = nullptr,
                      DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);
    // The Menu element of the skin, or null.
    CMenuUI* GetMenuUI();
    // Places the menu again at its point with the size of its items now.
    void ResizeMenu();
    CPaintManagerUI* GetMainPaintManager() const;

    LPCTSTR GetWindowClassName() const override;
    CDuiString GetSkinFolder() override;
    CDuiString GetSkinFile() override;
    void Notify(TNotifyUI& msg) override;
    void OnFinalMessage(HWND window) override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    // For a menu that frees itself and sets itself up after Init (called from an Init override): runs
    // CMenuWnd::Init and tells whether the object may still be used. False when the menu went away during
    // Init (closed as soon as shown, so freed) or when no window could be made (nothing would ever free
    // it, so it is freed here); the caller then returns without touching it.
    [[nodiscard]] bool InitSelfFreeing(CMenuElementUI* owner, STRINGorID xml, POINT point,
                                       CPaintManagerUI* mainPaintManager,
                                       std::map<CDuiString, bool>* menuCheckInfo, DWORD alignment);

    CMenuElementUI* m_pOwner = nullptr;
    CPaintManagerUI* m_pMainPaintManager = nullptr;
    std::map<CDuiString, bool>* m_pMenuCheckInfo = nullptr;
    CDuiString m_xml;
    POINT m_BasedPoint{0, 0};
    DWORD m_dwAlignment = eMenuAlignment_Left | eMenuAlignment_Top;

private:
    // While InitSelfFreeing runs: its flag, cleared when the object is destroyed meanwhile.
    bool* m_pAlive = nullptr;
};

}  // namespace DuiLib
