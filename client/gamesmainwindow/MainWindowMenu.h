#pragma once
// The main window's two pop-up menus.
//   CMainWindowMenu (MainMenu.xml, under "mainmenubtn"): its items post WM_MAIN_MENU_COMMAND to the owner
//   window, wParam 0 settings, 1 update check, 2 feedback, 3 web site, 4 about; lParam 0.
//   CTitleMenu (TitleMenu.xml, under the head picture): its items post WM_TITLE_MENU_COMMAND, wParam 0
//   account page, 1 messages, 2 orders, 3 log out; lParam 0. Its badge "messagecount" shows the unread
//   count it was given.
// Hovering an item shows the hover frame of its picture and a white label; leaving it, the normal ones.
//
// Created with new and opened with Init; a menu frees itself when its window is gone (the toolkit's
// CMenuWnd), also when its skin cannot be built, so nobody holds it after Init. A menu closes when an item
// is clicked or when it loses the focus. UI thread only.

#include <map>
#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIlib.h"

namespace Browser {

// The common part of both menus: Init finds the items named by the subclass, Notify turns "itemclick",
// "setfocus" and "killfocus" of an item into its command and its hover look.
class CMainWindowMenuBase : public DuiLib::CMenuWnd {
public:
    // An item of a menu: its name in the skin, its command, and the attribute texts of its picture.
    struct Item {
        const wchar_t* name;
        int command;
        const wchar_t* normalPicture;
        const wchar_t* hoverPicture;
    };

    void Init(DuiLib::CMenuElementUI* owner, DuiLib::STRINGorID xml, POINT point,
              DuiLib::CPaintManagerUI* mainPaintManager,
              std::map<DuiLib::CDuiString, bool>* menuCheckInfo = nullptr,
              DWORD alignment = DuiLib::eMenuAlignment_Left | DuiLib::eMenuAlignment_Top) override;
    void Notify(DuiLib::TNotifyUI& msg) override;

protected:
    // `owner` gets `message` with the command of the clicked item of `items` (static, `count` of them).
    CMainWindowMenuBase(HWND owner, UINT message, const Item* items, size_t count);
    ~CMainWindowMenuBase() override;

    // After the items were found: the subclass's own look.
    virtual void OnInitialised() {}
    // After the item's command was posted.
    virtual void OnItemClicked(const Item& /*item*/) {}

    HWND m_hOwner;

private:
    const Item* Find(const DuiLib::CDuiString& name) const;

    UINT m_Message;
    const Item* m_pItems;
    size_t m_Count;
};

class CMainWindowMenu : public CMainWindowMenuBase {
public:
    // `owner` gets the commands; `facade` is the root facade (not owned).
    CMainWindowMenu(HWND owner, CFacadeBase* facade);

private:
    CFacadeBase* m_pFacade;
};

class CTitleMenu : public CMainWindowMenuBase {
public:
    // `owner` gets the commands; `count` is the main window's unread badge text.
    CTitleMenu(HWND owner, std::wstring count);

    // What the badge shows for the unread badge text `count`: the count for 1 to 99, "..." above 99 and for
    // the main window's own "..." (99 and more unread); empty when the badge keeps its skin state (no
    // unread message, or a text that is no count). Never throws.
    static std::wstring BadgeText(const std::wstring& count);

private:
    void OnInitialised() override;
    void OnItemClicked(const Item& item) override;

    std::wstring m_Count;
    DuiLib::CControlUI* m_pMessageCount = nullptr;
};

}  // namespace Browser
