/*
 * Builds the tray menu from its skin through the toolkit's menu window and handles item events by
 * control name. Notify sends clicks to OnItemClick, which looks the item up in kItems and posts
 * its command to the owner window. It sends focus changes to OnItemHover, which swaps the item's
 * picture frame and label colour. kItems is the one table both handlers share, so an item missing
 * from it is ignored by both.
 */
#include "messagebox/TrayMenu.h"

#include "messagebox/WindowCommon.h"

using namespace DuiLib;
using namespace messagebox_detail;

namespace {

constexpr wchar_t kMenuName[] = L"CTrayMenu";
constexpr DWORD kLabelColor = 0xFFCFCFCF;
constexpr DWORD kLabelHoverColor = 0xFFFFFFFF;

// The items the menus of the client know, their command and the two frames of their picture.
struct MenuItem {
    LPCTSTR name;
    int command;
    LPCTSTR normalPicture;
    LPCTSTR hoverPicture;
};

// Each picture is one file holding two 14-pixel-high frames side by side. source picks the left
// frame for normal and the right frame for hover; systemsetting, for example, uses 0 to 14 and 14
// to 28.
constexpr MenuItem kItems[] = {
    {L"systemsetting", MAIN_MENU_SETTINGS,
     L"file='Resource/GamesMainWindow/systemsetting.png' dest='0,0,14,14' source='0,0,14,14'",
     L"file='Resource/GamesMainWindow/systemsetting.png' dest='0,0,14,14' source='14,0,28,14'"},
    {L"checkupdate", MAIN_MENU_CHECK_UPDATE,
     L"file='Resource/GamesMainWindow/update.png' dest='0,0,12,14' source='0,0,12,14'",
     L"file='Resource/GamesMainWindow/update.png' dest='0,0,12,14' source='12,0,24,14'"},
    {L"feedback", MAIN_MENU_FEEDBACK,
     L"file='Resource/GamesMainWindow/feedback.png' dest='0,0,13,14' source='0,0,13,14'",
     L"file='Resource/GamesMainWindow/feedback.png' dest='0,0,13,14' source='14,0,26,14'"},
    {L"visitwebsite", MAIN_MENU_VISIT_WEBSITE,
     L"file='Resource/GamesMainWindow/visitwebsite.png' dest='0,0,14,14' source='0,0,14,14'",
     L"file='Resource/GamesMainWindow/visitwebsite.png' dest='0,0,14,14' source='14,0,28,14'"},
    {L"aboutvesk", MAIN_MENU_ABOUT,
     L"file='Resource/GamesMainWindow/aboutvesk.png' dest='0,0,14,14' source='0,0,14,14'",
     L"file='Resource/GamesMainWindow/aboutvesk.png' dest='0,0,14,14' source='14,0,28,14'"},
    {L"mainexit", MAIN_MENU_EXIT,
     L"file='Resource/GamesMainWindow/titlemenuexit.png' dest='0,0,14,14' source='0,0,14,14'",
     L"file='Resource/GamesMainWindow/titlemenuexit.png' dest='0,0,14,14' source='14,0,28,14'"},
};

// A linear search of kItems by control name. It returns null for a name that is not listed, and
// both handlers treat that as nothing to do.
const MenuItem* FindItem(const CDuiString& name) {
    for (const auto& item : kItems) {
        if (name == item.name) {
            return &item;
        }
    }
    return nullptr;
}

}  // namespace

CTrayMenu::CTrayMenu(HWND owner, CFacadeBase* facade)
    : m_hOwner(owner),
      m_pFacade(facade),
      m_pSystemSetting(nullptr),
      m_pSystemSettingLabel(nullptr),
      m_pCheckUpdate(nullptr),
      m_pCheckUpdateLabel(nullptr),
      m_pAboutVesk(nullptr),
      m_pAboutVeskLabel(nullptr),
      m_pMainExit(nullptr),
      m_pMainExitLabel(nullptr) {}

CTrayMenu::~CTrayMenu() = default;

void CTrayMenu::Init(CMenuElementUI* owner, STRINGorID xml, POINT point, CPaintManagerUI* mainPaintManager,
                     std::map<CDuiString, bool>* menuCheckInfo, DWORD alignment) {
    // When the toolkit could not build the menu, the object has already freed itself, so no member
    // may be touched after this return.
    if (!InitSelfFreeing(owner, xml, point, mainPaintManager, menuCheckInfo, alignment)) {
        return;
    }

    m_pSystemSetting = FindNamedControl(m_pm, kMenuName, L"systemsetting");
    // A missing item is logged once by FindNamedControl; FindNamedSubControl then returns null
    // without a second log.
    m_pSystemSettingLabel = FindNamedSubControl(m_pm, m_pSystemSetting, kMenuName, L"menulb");
    m_pCheckUpdate = FindNamedControl(m_pm, kMenuName, L"checkupdate");
    m_pCheckUpdateLabel = FindNamedSubControl(m_pm, m_pCheckUpdate, kMenuName, L"menulb");
    m_pAboutVesk = FindNamedControl(m_pm, kMenuName, L"aboutvesk");
    m_pAboutVeskLabel = FindNamedSubControl(m_pm, m_pAboutVesk, kMenuName, L"menulb");
    m_pMainExit = FindNamedControl(m_pm, kMenuName, L"mainexit");
    m_pMainExitLabel = FindNamedSubControl(m_pm, m_pMainExit, kMenuName, L"menulb");
}

void CTrayMenu::Notify(TNotifyUI& msg) {
    // Events without a sender are dropped here, before the name lookups in the handlers would
    // dereference it.
    if (msg.pSender == nullptr) {
        return;
    }
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK) {
        OnItemClick(msg.pSender);
    } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
        OnItemHover(msg.pSender, true);
    } else if (msg.sType == DUI_MSGTYPE_KILLFOCUS) {
        OnItemHover(msg.pSender, false);
    }
}

void CTrayMenu::OnItemClick(CControlUI* item) {
    const MenuItem* known = FindItem(item->GetName());
    if (known == nullptr) {
        return;
    }
    ::PostMessageW(m_hOwner, WM_MAIN_MENU_COMMAND, static_cast<WPARAM>(known->command), 1);
    // Only the exit command calls Close here, passing 1.
    if (known->command == MAIN_MENU_EXIT) {
        Close(1);
    }
}

void CTrayMenu::OnItemHover(CControlUI* item, bool hover) {
    const MenuItem* known = FindItem(item->GetName());
    if (known == nullptr) {
        return;
    }
    // SETFOCUS maps to hover and KILLFOCUS to normal; a missing sub-control is left alone.
    if (CControlUI* picture = m_pm.FindSubControlByName(item, L"menuico")) {
        picture->SetBkImage(hover ? known->hoverPicture : known->normalPicture);
    }
    if (CControlUI* label = m_pm.FindSubControlByName(item, L"menulb")) {
        label->SetTextColor(hover ? kLabelHoverColor : kLabelColor);
    }
}
