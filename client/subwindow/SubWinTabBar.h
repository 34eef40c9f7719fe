#pragma once
// The common-tab window's tab strip and page container.
//
// CSubWinTabBar: one item per tab (SubWinTabBarItem.xml: the option "moption" with the page's title, the
// close button "bclosebtn" shown on the selected item, the separator "tabSep" shown on the others). Each
// item's tag is the tab's WebTabInfo, owned by the strip and freed with the item. CSubWinTabItem: one page
// per tab (SubWinTabItem.xml with its browser area "browserui"), one shown at a time.
//
// UI thread only; both are controls of the window's paint manager.

#include "client/browsermanager/WebTabBar.h"
#include "commlib/FacadeBase.h"
#include "platform/cef/CefBrowser.h"
#include "platform/duilib/UIlib.h"

namespace Browser {

class CSubWinTabItem : public DuiLib::CTabLayoutUI {
public:
    static constexpr wchar_t kClassName[] = L"CSubWinTabItem";
    static constexpr wchar_t kPageSkinFile[] = L"SkinXml\\SubWindow\\SubWinTabItem.xml";

    CSubWinTabItem(CFacadeBase* rootFacade, DuiLib::CPaintManagerUI* manager);

    // A new page from the page skin (parsed once), not yet added; null when the skin cannot be built.
    DuiLib::CControlUI* CreatePage();

private:
    CFacadeBase* m_pRootFacade;
    DuiLib::CPaintManagerUI* m_pManager;
    DuiLib::CDialogBuilder m_builder;
};

class CSubWinTabBar : public DuiLib::CHorizontalLayoutUI {
public:
    static constexpr wchar_t kClassName[] = L"CSubWinTabBar";
    static constexpr wchar_t kItemSkinFile[] = L"SkinXml\\SubWindow\\SubWinTabBarItem.xml";
    static constexpr wchar_t kSelectedBackground[] = L"file='Resource/GamesMainWindow/subWebtabItem_l.png'";

    CSubWinTabBar(CFacadeBase* rootFacade, DuiLib::CPaintManagerUI* manager);
    ~CSubWinTabBar() override;

    // The pages the items stand for, in the same order (not owned).
    void SetPages(CSubWinTabItem* pages) { m_pPages = pages; }

    // Appends an item for `info` (the strip owns it from now on) titled `text`, and selects it with a
    // notification. Null when the item skin cannot be built (`info` is then freed).
    DuiLib::CContainerUI* AddTab(WebTabInfo* info, const std::wstring& text);
    // The item's look of a selected tab moves to `item`, which becomes the selected one.
    void MarkSelected(DuiLib::CContainerUI* item);
    // Removes a tab: when it was selected, the tab to its right (the left one for the last) is selected
    // first; a given browser leaves the window as a hidden pop-up of its own and is asked to close. The
    // tab's page goes, its WebTabInfo is freed and its item removed.
    void RemoveTab(DuiLib::CContainerUI* item, CefRefPtr<CefBrowser> browser);

    DuiLib::CContainerUI* GetSelectedItem() const { return m_pSelected; }
    // The item of a browser, or null.
    DuiLib::CContainerUI* FindItem(int browserId) const;
    static WebTabInfo* InfoOf(DuiLib::CControlUI* item);
    static DuiLib::COptionUI* OptionOf(DuiLib::CControlUI* item);

    LPCTSTR GetClass() const override { return kClassName; }

private:
    CFacadeBase* m_pRootFacade;
    DuiLib::CPaintManagerUI* m_pManager;
    CSubWinTabItem* m_pPages = nullptr;
    DuiLib::CContainerUI* m_pSelected = nullptr;
    DuiLib::CDialogBuilder m_builder;
};

}  // namespace Browser
