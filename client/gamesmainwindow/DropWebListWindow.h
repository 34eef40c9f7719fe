#pragma once
// CDropWebListWindow: the drop-down list of the main window's web tabs that do not fit its tab strip, from
// the skin "SkinXml\GamesMainWindow\MenuWebItem.xml": the row "allclose" ("Close All") at the top, then one
// row per hidden tab (the row skin "SkinXml\GamesMainWindow\WebDropItem.xml", its tag the tab's item in the
// strip) with a close box. Choosing a row brings its tab into view in place of the last visible tab; a
// close box closes that tab and the list loses the row (and closes when none is left); "Close All" closes
// every tab but the first and the kept one.
//
// A row only acts on a tab still in the strip: a tab closed meanwhile leaves its row doing nothing. The kept
// tab (the client tab, which holds the game library) is never closed from the list: its row has no close
// box and "Close All" leaves it.
//
// The list is a menu window: it closes when it loses the focus or a row is chosen, and frees itself when
// its window is gone (OnFinalMessage). Create it with new, Init it (CMenuWnd), add rows, then ShowAt. The
// strip must outlive the list (the main window owns both). UI thread only.

#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIMenu.h"

class CWebTabBar;

class CDropWebListWindow : public DuiLib::CMenuWnd {
public:
    static constexpr int kRowHeight = 25;
    static constexpr int kWidth = 200;

    // `strip`: the main window's tab strip; `rootFacade`: its root facade, whose session record (module 9)
    // follows the first tab after "Close All". Neither is owned.
    CDropWebListWindow(CWebTabBar* strip, CFacadeBase* rootFacade);

    // The tab whose row has no close box and which "Close All" leaves (null: none).
    void SetKeptTab(DuiLib::CControlUI* item) { m_pKeptTab = item; }
    // A row for the strip's tab `item` showing `text`; nothing when the list has no "webmenulist".
    void AddRow(const std::wstring& text, DuiLib::CControlUI* item);
    // Moves the list to (x, y, width, height) in desktop coordinates, on top of every window, and shows it.
    void ShowAt(int x, int y, int width, int height);
    // The list's height for `rows` tab rows: 25 pixels a row and 29 for "Close All" and the frame up to 7
    // rows, then 204 (the list scrolls).
    static int HeightFor(int rows);

    void Notify(DuiLib::TNotifyUI& msg) override;

private:
    DuiLib::CMenuUI* List();
    // The row's tab when it is still in the strip, else null.
    DuiLib::CControlUI* LiveTab(DuiLib::CControlUI* row) const;
    void ShowTab(DuiLib::CControlUI* row);
    void CloseRowTab(DuiLib::CControlUI* row);
    void CloseAllTabs();
    // The hover look of "allclose" (`hot`) or of a tab row's name.
    void Highlight(DuiLib::CControlUI* row, bool hot);

    DuiLib::CDialogBuilder m_rowBuilder;
    CWebTabBar* m_pStrip;
    CFacadeBase* m_pRootFacade;
    DuiLib::CControlUI* m_pKeptTab = nullptr;
};
