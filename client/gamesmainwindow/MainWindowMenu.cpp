/*
 * Builds the main window's two pop-up menus on the toolkit's menu window. Each menu is a static
 * table of items, and the shared base checks the skin for every row once the window is built. It
 * maps an event's control name back to its row, posts that row's command to the owner window on a
 * click, and swaps the picture frame and label colour on focus changes. The title menu adds an
 * unread badge, which it fills once from the text its caller passed and hides when the messages
 * item is clicked; it closes itself on the exit item.
 */
#include "client/gamesmainwindow/MainWindowMenu.h"

#include <utility>

#include "client/gamesmainwindow/MainWindowMessages.h"
#include "messagebox/MessageBoxDefine.h"
#include "platform/winapi/CodePage.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace Browser {

namespace {

constexpr DWORD kLabelColor = 0xFFCFCFCF;
constexpr DWORD kLabelHoverColor = 0xFFFFFFFF;
// Counts above this show as "...".
constexpr long kLargestShownCount = 99;

// Expands to two adjacent initialisers, the normal and then the hover picture attribute text, so
// one use fills the last two fields of an Item. Both texts share the file and destination box and
// differ only in their source box within the image.
#define VESK_MENU_PICTURE(file, dest, normal, hover)                                    \
    L"file='Resource/GamesMainWindow/" file L"' dest='" dest L"' source='" normal L"'", \
        L"file='Resource/GamesMainWindow/" file L"' dest='" dest L"' source='" hover L"'"

// Find matches rows by name and the posted command is each row's own value, so the row order does
// not decide any command.
constexpr CMainWindowMenuBase::Item kMainMenuItems[] = {
    {L"systemsetting", MAIN_MENU_SETTINGS,
     VESK_MENU_PICTURE(L"systemsetting.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
    {L"checkupdate", MAIN_MENU_CHECK_UPDATE,
     VESK_MENU_PICTURE(L"update.png", L"0,0,12,14", L"0,0,12,14", L"12,0,24,14")},
    {L"feedback", MAIN_MENU_FEEDBACK,
     VESK_MENU_PICTURE(L"feedback.png", L"0,0,13,14", L"0,0,13,14", L"14,0,26,14")},
    {L"visitwebsite", MAIN_MENU_VISIT_WEBSITE,
     VESK_MENU_PICTURE(L"visitwebsite.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
    {L"aboutvesk", MAIN_MENU_ABOUT,
     VESK_MENU_PICTURE(L"aboutvesk.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
};

// These are the wParam values the owner's WM_TITLE_MENU_COMMAND handler switches on, so they must
// keep matching its own constants.
constexpr int kTitleMenuAccount = 0;
constexpr int kTitleMenuMessage = 1;
constexpr int kTitleMenuOrder = 2;
constexpr int kTitleMenuExit = 3;

constexpr CMainWindowMenuBase::Item kTitleMenuItems[] = {
    {L"titlemenuaccount", kTitleMenuAccount,
     VESK_MENU_PICTURE(L"titlemenuaccount.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
    {L"titlemenumessage", kTitleMenuMessage,
     VESK_MENU_PICTURE(L"titlemenumessage.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
    {L"titlemenuorder", kTitleMenuOrder,
     VESK_MENU_PICTURE(L"titlemenuorder.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
    {L"titlemenuexit", kTitleMenuExit,
     VESK_MENU_PICTURE(L"titlemenuexit.png", L"0,0,14,14", L"0,0,14,14", L"14,0,28,14")},
};

#undef VESK_MENU_PICTURE

std::string Utf8(const wchar_t* text) {
    return winapi::WideToUtf8(text);
}

}  // namespace

// ---- Both menus ----

CMainWindowMenuBase::CMainWindowMenuBase(HWND owner, UINT message, const Item* items, size_t count)
    : m_hOwner(owner), m_Message(message), m_pItems(items), m_Count(count) {}

CMainWindowMenuBase::~CMainWindowMenuBase() = default;

void CMainWindowMenuBase::Init(CMenuElementUI* owner, STRINGorID xml, POINT point,
                               CPaintManagerUI* mainPaintManager, std::map<CDuiString, bool>* menuCheckInfo,
                               DWORD alignment) {
    // Nothing below runs when the menu window could not be built.
    if (!InitSelfFreeing(owner, xml, point, mainPaintManager, menuCheckInfo, alignment)) {
        return;
    }
    for (size_t i = 0; i < m_Count; ++i) {
        CControlUI* item = m_pm.FindControl(m_pItems[i].name);
        // A missing item or label is only logged and the menu still opens; Notify then finds no
        // row or no sub-control for it and skips it.
        if (item == nullptr || m_pm.FindSubControlByName(item, L"menulb") == nullptr) {
            VESK_LOG(err, "Tolvane", "{}: the skin has no item {} with its label", Utf8(m_xml.GetData()),
                     Utf8(m_pItems[i].name));
        }
    }
    // Runs only after the skin's controls exist, so a subclass can look up its own controls here.
    OnInitialised();
}

// Linear search of the static table. The first row whose name equals the control's name wins;
// nullptr means the control is not a menu item, and Notify ignores it.
const CMainWindowMenuBase::Item* CMainWindowMenuBase::Find(const CDuiString& name) const {
    for (size_t i = 0; i < m_Count; ++i) {
        if (name == m_pItems[i].name) {
            return &m_pItems[i];
        }
    }
    return nullptr;
}

void CMainWindowMenuBase::Notify(TNotifyUI& msg) {
    if (msg.pSender == nullptr) {
        return;
    }
    const Item* item = Find(msg.pSender->GetName());
    if (item == nullptr) {
        return;
    }
    // The command is posted, not sent, so the owner handles it after this notification returns.
    // The subclass hook runs after the post, and the title menu's exit item closes the window
    // there.
    if (msg.sType == DUI_MSGTYPE_ITEMCLICK) {
        ::PostMessageW(m_hOwner, m_Message, static_cast<WPARAM>(item->command), 0);
        OnItemClicked(*item);
    } else if (msg.sType == DUI_MSGTYPE_SETFOCUS || msg.sType == DUI_MSGTYPE_KILLFOCUS) {
        // Gaining focus counts as hovering and losing it as leaving; either sub-control may be
        // missing and is then skipped.
        const bool hover = msg.sType == DUI_MSGTYPE_SETFOCUS;
        if (CControlUI* picture = m_pm.FindSubControlByName(msg.pSender, L"menuico")) {
            picture->SetBkImage(hover ? item->hoverPicture : item->normalPicture);
        }
        if (CControlUI* label = m_pm.FindSubControlByName(msg.pSender, L"menulb")) {
            label->SetTextColor(hover ? kLabelHoverColor : kLabelColor);
        }
    }
}

// ---- The main menu ----

CMainWindowMenu::CMainWindowMenu(HWND owner, CFacadeBase* facade)
    : CMainWindowMenuBase(owner, WM_MAIN_MENU_COMMAND, kMainMenuItems, std::size(kMainMenuItems)),
      m_pFacade(facade) {}

// ---- The title menu ----

CTitleMenu::CTitleMenu(HWND owner, std::wstring count)
    : CMainWindowMenuBase(owner, WM_TITLE_MENU_COMMAND, kTitleMenuItems, std::size(kTitleMenuItems)),
      m_Count(std::move(count)) {}

// Example: "  150abc" skips two spaces, reads 1 and 5 into 15, then 0 into 150, stops at the
// letter, and returns "..."; "007" gives "7"; "0", "" and "-3" give empty.
std::wstring CTitleMenu::BadgeText(const std::wstring& count) {
    if (count == L"...") {
        return count;
    }
    // The decimal value of the text's leading digits, held at the first value above the largest count shown.
    long value = 0;
    size_t at = 0;
    while (at < count.size() && count[at] == L' ') {
        ++at;
    }
    bool digits = false;
    for (; at < count.size() && count[at] >= L'0' && count[at] <= L'9'; ++at) {
        digits = true;
        // Once the value passes 99 it stops growing, so the largest value ever reached is 999 and
        // a long run of digits cannot overflow.
        if (value <= kLargestShownCount) {
            value = value * 10 + (count[at] - L'0');
        }
    }
    // No leading digit, or a count of zero, leaves the badge as the skin has it.
    if (!digits || value < 1) {
        return std::wstring();
    }
    return value > kLargestShownCount ? L"..." : std::to_wstring(value);
}

// With no badge control the pointer stays null, and OnItemClicked checks it before hiding the
// badge.
void CTitleMenu::OnInitialised() {
    m_pMessageCount = m_pm.FindControl(L"messagecount");
    if (m_pMessageCount == nullptr) {
        VESK_LOG(err, "Tolvane", "CTitleMenu: the menu's skin has no badge messagecount");
        return;
    }
    // The badge is only ever shown here, never hidden, so an empty result keeps the skin's own
    // state.
    const std::wstring badge = BadgeText(m_Count);
    if (!badge.empty()) {
        m_pMessageCount->SetText(badge.c_str());
        m_pMessageCount->SetVisible(true);
    }
}

// The badge hides at once because the owner marks the messages read when it handles the same
// posted command.
void CTitleMenu::OnItemClicked(const Item& item) {
    if (item.command == kTitleMenuMessage && m_pMessageCount != nullptr) {
        m_pMessageCount->SetVisible(false);
    } else if (item.command == kTitleMenuExit) {
        Close(1);
    }
}

}  // namespace Browser
