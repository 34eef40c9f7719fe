// The client tab's game library: the game items of My Games, the detail panel and its game button, the item
// menu, the clicks of the panel and the head, the list built from the game list reply, and the removal of a
// game from the panel.
#include <algorithm>
#include <climits>
#include <cwctype>
#include <string>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/MainContext.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/ClientGameInstallWnd.h"
#include "client/gamesmainwindow/ControlLookup.h"
#include "client/gamesmainwindow/GameTransfer.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/gamesmainwindow/MainWindowMessages.h"
#include "client/requests/EventReportThread.h"
#include "client/requests/GetGameDetailThread.h"
#include "client/requests/GetGameLoginInfoThread.h"
#include "client/requests/PreRegisterThread.h"
#include "client/requests/UpdateGameListThread.h"
#include "client/requests/VeskFileDownloader.h"
#include "commlib/VeskServerManager.h"
#include "login/LoginFacade.h"
#include "messagebox/MessageBoxFacade.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/duilib/UIMenu.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/ClientConfigManager.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/SystemOperate.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"
#include "utilitylib/VeskZlibHelper.h"

#include <json/json.h>

using namespace DuiLib;

namespace Browser {

namespace {

// Skin built once for each My Games item by BuildGameItem; the built item is a free control until
// CreateGameItem, StartGameDownload or ReloadLeftListUI adds it to the list.
constexpr wchar_t kGameItemSkin[] = L"SkinXml\\GamesMainWindow\\game_item.xml";
constexpr wchar_t kItemMenuSkin[] = L"SkinXml/Menu/client_game_menu.xml";
// GameItemOf climbs the parents of a notified control until it meets a control of this name, so a
// click on any part of an item reaches the item; the root of the item skin must carry this name.
constexpr wchar_t kGameItemName[] = L"ele_game_item";
// The one entry of the item menu: GameItemMenu swaps its icon and text colour on hover, and
// ShowGameItemMenu stores the game id in its user data.
constexpr wchar_t kUninstallEntry[] = L"ele_unistall_game";
// Background of the enabled game button; the disabled backgrounds below are stored in
// m_dwGameBtnDisabledColor, which SetGameButtonEnabled applies while the button is off.
constexpr DWORD kGameButtonColor = 0xFFDE3F05;
constexpr DWORD kRunnableDisabledColor = 0xFF22AC38;
constexpr DWORD kPreRegisteredDisabledColor = 0xFF737373;
constexpr DWORD kSelectedItemColor = 0xFF222222;
constexpr DWORD kMenuHotTextColor = 0xFFDE3F05;
constexpr DWORD kMenuTextColor = 0xFFFFFFFF;
// Values of GameDetail.status: pre-registration makes the button start a pre-registration,
// released is the only status whose installed game the button starts, and pre-registered shows a
// disabled button.
constexpr int kStatusPreRegistration = 1;
constexpr int kStatusReleased = 2;
constexpr int kStatusPreRegistered = 4;
// Record states of a download that no transfer of this run carries on: the panel offers Continue.
constexpr int kStateDownloading = 0;
constexpr int kStateDownloadStopped = 1;
// The disabled background ShowNoGame sets once no game is left on the panel.
constexpr DWORD kNoGameDisabledColor = 0xFF737373;
// Page number sent with each head-button operate log in OnControlClick, next to the action numbers
// 11 to 14.
constexpr int kOperateLogPage = 3;
// Screen pixels added to both cursor coordinates, so the item menu opens just right of and below
// the pointer.
constexpr int kMenuOffset = 5;

std::string Utf8(const std::wstring& text) {
    return winapi::WideToUtf8(text);
}

// GetInterface gives null for a control that is not a progress bar, so ShowDetailProgress sets a
// value only on a real one.
CProgressUI* AsProgress(CControlUI* control) {
    return control ? static_cast<CProgressUI*>(control->GetInterface(DUI_CTR_PROGRESS)) : nullptr;
}

// An item's tag holds its game id, stored through INT_PTR so a negative id reads back unchanged; a
// null control reads as -1, the same "no game" value ReadGameId returns.
int TagOf(CControlUI* item) {
    return item ? static_cast<int>(static_cast<INT_PTR>(item->GetTag())) : -1;
}

std::wstring Wide(const std::string& utf8) {
    return CCharacterConversion::GetUnicodeFromeUtf8(utf8);
}

// The record says an update is due when an installed version is older than the listed one.
bool UpdateDue(const AllGameConfigInfoModel& record, const GameDetail& detail) {
    // A record with game_id below 1 counts as no install, so no update is due. Example: installed
    // version_code 3 and listed versionCode 5 give true; 5 and 5 give false.
    return record.game_id >= 1 && record.version_code < detail.versionCode;
}

// Only the ' ' character is trimmed, not tabs or line breaks; an empty or all-space text gives "".
// Example: "  ab " has first 2 and last 3, so substr(2, 2) gives "ab".
std::string TrimSpaces(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The item menu: its one entry lights up under the pointer (the toolkit tells a menu element's hover as
// its focus).
class GameItemMenu : public CMenuWnd {
public:
    // Hover over the uninstall entry swaps its icon and text colour; every message, that one
    // included, still goes on to CMenuWnd::Notify so the entry's click works as usual.
    void Notify(TNotifyUI& msg) override {
        const bool enter = msg.sType == DUI_MSGTYPE_MOUSEENTER || msg.sType == DUI_MSGTYPE_SETFOCUS;
        const bool leave = msg.sType == DUI_MSGTYPE_MOUSELEAVE || msg.sType == DUI_MSGTYPE_KILLFOCUS;
        if (msg.pSender && (enter || leave) && msg.pSender->GetName() == kUninstallEntry) {
            if (CControlUI* icon = SubControl(msg.pSender, L"unistall_ico_label")) {
                icon->SetBkImage(enter ? L"Resource/GamesMainWindow/hot_uninstall_ico.png"
                                       : L"Resource/GamesMainWindow/unistall_ico.png");
            }
            if (CControlUI* text = SubControl(msg.pSender, L"unistall_text_label")) {
                text->SetTextColor(enter ? kMenuHotTextColor : kMenuTextColor);
            }
        }
        CMenuWnd::Notify(msg);
    }
    // Lets ShowGameItemMenu find the uninstall entry inside the menu once Init has built it.
    CPaintManagerUI& Manager() { return m_pm; }
};

}  // namespace

// Text that gives no number reads as -1; callers reject it by their own bounds
// (UninstallGameFromMenu below 1, OnPromotionGameDetail below 0).
int CMainWindow::ReadGameId(const std::wstring& text) {
    const std::optional<int> id = GameIdNumber(Utf8(text));
    return id ? *id : -1;
}

CGamesMainFacade* CMainWindow::GamesFacade() const {
    return Module<CGamesMainFacade>(ModuleNumber::kGamesMainFacade);
}

// Copies the first detail whose gameId parses to gameId, inside the facade's UseGameDetailList;
// with no facade or no match it returns false and leaves detail untouched.
bool CMainWindow::FindGameDetail(int gameId, GameDetail& detail) const {
    CGamesMainFacade* games = GamesFacade();
    if (!games) {
        return false;
    }
    return games->UseGameDetailList([gameId, &detail](const GameDetailList& list) {
        for (const GameDetail& entry : list) {
            const std::optional<int> id = GameIdNumber(entry.gameId);
            if (id && *id == gameId) {
                detail = entry;
                return true;
            }
        }
        return false;
    });
}

// The facade keys pictures by the decimal id text; null when it has none for the game yet, or when
// there is no facade.
GameImgInfo* CMainWindow::GameImages(int gameId) const {
    CGamesMainFacade* games = GamesFacade();
    return games ? games->GetGameImgInfo(std::to_string(gameId)) : nullptr;
}

// FindControl is not const, hence the const_cast; null when the skin has no "game_list" or it is
// not a list.
CListUI* CMainWindow::GameList() const {
    CControlUI* list = const_cast<CPaintManagerUI&>(m_pm).FindControl(L"game_list");
    return list ? static_cast<CListUI*>(list->GetInterface(DUI_CTR_LIST)) : nullptr;
}

// A linear scan of the list comparing each item's tag with gameId; the first match wins.
CControlUI* CMainWindow::FindGameItem(int gameId) const {
    CListUI* list = GameList();
    for (int i = 0; list && i < list->GetCount(); ++i) {
        CControlUI* item = list->GetItemAt(i);
        if (TagOf(item) == gameId) {
            return item;
        }
    }
    return nullptr;
}

// -1 when no item is selected.
int CMainWindow::SelectedGameId() const {
    return m_pSelectedGameItem ? TagOf(m_pSelectedGameItem) : -1;
}

// The panel's name label carries the shown game's id as its tag (set by UpdateGameDetail, reset to
// 0 by ShowNoGame); ids of 0 or below never count as shown, so a cleared panel matches nothing.
bool CMainWindow::PanelShowsGame(int gameId) const {
    return gameId > 0 &&
           TagOf(const_cast<CPaintManagerUI&>(m_pm).FindControl(L"detail_name_label")) == gameId;
}

// Trailing slashes of the site root are dropped so that a path beginning with '/' joins with a
// single slash; gives "" without the resource module, which LoadInCurrentBrowser ignores.
std::wstring CMainWindow::MainSiteUrl(const std::wstring& path) const {
    auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade);
    if (!resources) {
        return {};
    }
    std::wstring site = resources->m_SiteRootUrl;
    while (!site.empty() && site.back() == L'/') {
        site.pop_back();
    }
    return site + path;
}

// Nothing is loaded without a browser host, a tab bar or a URL, so a URL builder that failed
// leaves the current page as it is.
void CMainWindow::LoadInCurrentBrowser(const std::wstring& url) {
    auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
    if (!host || !m_pTabBar || url.empty()) {
        return;
    }
    host->LoadUrl(url, m_pTabBar->GetCurrentBrowserId(kBrowserTypeGoogle));
}

// The built item is not yet in any list: the caller adds it or deletes it. The name is set as
// tooltip on the item and on each named part, so it shows wherever the pointer rests.
CControlUI* CMainWindow::BuildGameItem(int gameId, const std::wstring& name, const std::wstring& iconPath) {
    CDialogBuilder builder;
    CControlUI* item = builder.Create(kGameItemSkin, nullptr, this, &m_pm);
    if (!item) {
        VESK_LOG(err, "Tolvane", "main window: the game item skin could not be built");
        return nullptr;
    }
    item->SetTag(static_cast<UINT_PTR>(static_cast<INT_PTR>(gameId)));
    if (CControlUI* label = SubControl(item, L"label_game_name")) {
        label->SetText(name.c_str());
    }
    if (CControlUI* icon = SubControl(item, L"label_game_icon"); icon && !iconPath.empty()) {
        icon->SetBkImage(iconPath.c_str());
    }
    item->SetToolTip(name.c_str());
    for (const wchar_t* part : {L"layout_game", L"layout_game_title", L"label_game_icon", L"label_game_name",
                                L"label_game_download_status"}) {
        if (CControlUI* control = SubControl(item, part)) {
            control->SetToolTip(name.c_str());
        }
    }
    return item;
}

// An item the list refuses is deleted here, so the caller gets either a listed item or null; null
// too when there is no list.
CControlUI* CMainWindow::CreateGameItem(int gameId, const std::wstring& name, const std::wstring& iconPath) {
    VESK_LOG(info, "Tolvane", "CreateGameItem gameId={} name={} icon={}", gameId, Utf8(name), Utf8(iconPath));
    CListUI* list = GameList();
    CControlUI* item = list ? BuildGameItem(gameId, name, iconPath) : nullptr;
    if (item && !list->Add(item)) {
        delete item;
        return nullptr;
    }
    return item;
}

// Moves the selected look from the old item to the new one, brings the list's own selection in
// line, then redraws the panel; a null item only clears the selection and leaves the panel as it
// was.
void CMainWindow::SelectGameItem(CControlUI* item) {
    // Selecting the item already selected keeps its mark and background instead of clearing and
    // setting them again.
    if (m_pSelectedGameItem && m_pSelectedGameItem != item) {
        Show(SubControl(m_pSelectedGameItem, L"selected_sign_control"), false);
        m_pSelectedGameItem->SetBkColor(0);
    }
    m_pSelectedGameItem = item;
    if (!item) {
        return;
    }
    Show(SubControl(item, L"selected_sign_control"), true);
    item->SetBkColor(kSelectedItemColor);
    if (CListUI* list = GameList()) {
        const int index = list->GetItemIndex(item);
        // The list is selected again only when its current row differs, so a selection started by
        // the list itself is not repeated.
        if (index >= 0 && list->GetCurSel() != index) {
            list->SelectItem(index, false, false);
        }
    }
    UpdateGameDetail(item);
}

// Walks up from the control itself, so a click on the item's root also counts; null when the
// control lies outside every game item.
CControlUI* CMainWindow::GameItemOf(CControlUI* control) const {
    for (CControlUI* at = control; at; at = at->GetParent()) {
        if (at->GetName() == kGameItemName) {
            return at;
        }
    }
    return nullptr;
}

// A click selects the item and loads its game page; a context menu opens only for a game with
// known details, not in pre-registration, whose record state is not -1. Only a menu on such a
// pre-registration game or unknown game returns false.
bool CMainWindow::OnGameItemNotify(CControlUI* item, TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK || msg.sType == DUI_MSGTYPE_ITEMCLICK) {
        SelectGameItem(item);
        // Example: game 12 loads the site root followed by "/exe/?ac=game&game=12".
        LoadInCurrentBrowser(MainSiteUrl(L"/exe/?ac=game&game=" + std::to_wstring(TagOf(item))));
        return true;
    }
    if (msg.sType == DUI_MSGTYPE_MENU) {
        const int gameId = TagOf(item);
        GameDetail detail;
        if (!FindGameDetail(gameId, detail) || detail.status == kStatusPreRegistration) {
            return false;
        }
        // Record state -1 means the game has no record on disk, so there is nothing the menu could
        // uninstall.
        if (gameId != -1 &&
            VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(gameId).state != -1) {
            ShowGameItemMenu(gameId);
        }
    }
    return true;
}

// The menu opens at the cursor plus kMenuOffset; the uninstall entry keeps the game id as decimal
// user data, which UninstallGameFromMenu reads back with ReadGameId once the entry is chosen.
void CMainWindow::ShowGameItemMenu(int gameId) {
    POINT point{};
    GetCursorPos(&point);
    point.x += kMenuOffset;
    point.y += kMenuOffset;
    auto* menu = new GameItemMenu();
    menu->Init(nullptr, kItemMenuSkin, point, &m_pm, nullptr, eMenuAlignment_Left | eMenuAlignment_Top);
    if (!menu->GetHWND()) {
        // Nothing was built, so the menu did not take itself over.
        delete menu;
        return;
    }
    if (CControlUI* entry = menu->Manager().FindControl(kUninstallEntry)) {
        entry->SetRichEvent(true);
        entry->SetUserData(std::to_wstring(gameId).c_str());
    }
}

// Callers set m_dwGameBtnDisabledColor before disabling (UpdateGameDetail, BeginPreRegister,
// ShowNoGame), since the colour in place at this call is the one the disabled button wears.
void CMainWindow::SetGameButtonEnabled(bool enabled) {
    if (!m_pGameBtn) {
        return;
    }
    m_pGameBtn->SetEnabled(enabled);
    // The toolkit has no disabled background: the button wears it while it is disabled.
    m_pGameBtn->SetBkColor(enabled ? kGameButtonColor : m_dwGameBtnDisabledColor);
}

// The button's text doubles as its state: EndPlayRequest and OnGameButtonClick compare it with
// Text(id), so every change of state goes through a text id.
void CMainWindow::SetGameButtonText(const wchar_t* textId) {
    if (m_pGameBtn) {
        m_pGameBtn->SetText(Text(textId).c_str());
    }
}

// A negative percent only shows or hides, keeping the old value; the label shows what the bar
// holds after SetValue, so bar and label always agree.
void CMainWindow::ShowDetailProgress(bool visible, int percent) {
    CControlUI* bar = m_pm.FindControl(L"game_progress");
    CControlUI* label = m_pm.FindControl(L"progress_display_label");
    if (visible && percent >= 0) {
        if (CProgressUI* progress = AsProgress(bar)) {
            progress->SetValue(percent);
            percent = progress->GetValue();
        }
        if (label) {
            label->SetText((std::to_wstring(percent) + L"%").c_str());
        }
    }
    Show(bar, visible);
    Show(label, visible);
}

// Refreshes the whole panel from the item's game: name, version, pictures, then the button by
// record state, and last the running, starting and pre-registering overrides. With no item or no
// details it returns before anything but the background label lookup.
void CMainWindow::UpdateGameDetail(CControlUI* item) {
    const int gameId = TagOf(item);
    CControlUI* closeBtn = m_pm.FindControl(L"close_current_game_btn");
    CControlUI* nameLabel = m_pm.FindControl(L"detail_name_label");
    CControlUI* versionLabel = m_pm.FindControl(L"detail_version_label");
    CControlUI* settingsBtn = m_pm.FindControl(L"unistall_game_btn");
    m_pGameBkImgLabel = m_pm.FindControl(L"game_bkimg_label");
    GameDetail detail;
    if (!item || !FindGameDetail(gameId, detail)) {
        return;
    }
    ShowGamePictures(gameId);
    if (nameLabel) {
        nameLabel->SetText(Wide(detail.gameName).c_str());
        nameLabel->SetTag(static_cast<UINT_PTR>(static_cast<INT_PTR>(gameId)));
    }
    if (versionLabel) {
        versionLabel->SetVisible(!detail.version.empty());
        versionLabel->SetText(Wide(detail.version).c_str());
    }
    if (m_pGameBtn) {
        m_pGameBtn->SetTag(static_cast<UINT_PTR>(static_cast<INT_PTR>(gameId)));
    }
    // A pre-registered game has nothing to install or run: grey disabled button, no progress,
    // close or settings button.
    if (detail.status == kStatusPreRegistered) {
        m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
        SetGameButtonText(L"id_pre_registered");
        SetGameButtonEnabled(false);
        ShowDetailProgress(false);
        Show(closeBtn, false);
        Show(settingsBtn, false);
        return;
    }
    m_dwGameBtnDisabledColor = kRunnableDisabledColor;
    const AllGameConfigInfoModel record =
        VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(gameId);
    // lParam 1 shows the uninstall button only for a game with a record; the message is posted, so
    // it is handled after this call, in posting order with ShowNoGame's later hide.
    PostMessage(WM_SHOW_UNINSTALL_BUTTON, static_cast<WPARAM>(gameId),
                gameId != -1 && record.state != -1 ? 1 : 0);
    switch (record.state) {
        // No record, or record state 2, both offer Install; for state 2 the button then unpacks
        // the downloaded package (OnGameButtonClick).
        case -1:
        case 2:
            SetGameButtonText(L"id_install");
            ShowDetailProgress(false);
            break;
        case 0:
        // A transfer of this run shows its own state and live progress; without one the record
        // still says a download was under way.
        case 1: {
            GameTransfer* transfer = GetDownloader(item);
            if (transfer && transfer->IsActive()) {
                SetGameButtonText(transfer->IsPaused() ? L"id_continue" : L"id_pause");
                ShowDetailProgress(true, static_cast<int>(transfer->GetProgress() * 100));
                break;
            }
            // No download runs (it stopped, failed, or the client was closed during it): it continues from
            // what is on disk.
            SetGameButtonText(L"id_continue");
            // The fraction on disk scaled to a percent by truncation: 0.42 gives 42, while
            // anything below 0.01 gives 0 and hides the bar.
            const int onDisk = static_cast<int>(VeskFileDownloader::ProgressOnDisk(gameId) * 100);
            ShowDetailProgress(onDisk > 0, onDisk);
            break;
        }
        case 4:
            SetGameButtonText(L"id_unzipping");
            ShowDetailProgress(false);
            break;
        case 5:
            // An installed game offers Update when the listed version is newer than the record's,
            // otherwise Start.
            SetGameButtonText(UpdateDue(record, detail) ? L"id_update" : L"id_start_game");
            ShowDetailProgress(false);
            break;
        default:
            break;
    }
    // Running wins over starting, and a pre-registration counts only for a game still in
    // pre-registration; the button is enabled only when none holds, and the close button shows
    // only for a running game.
    const bool running = IsGameRunning(gameId);
    const bool starting = !running && IsPlayRequestPending(gameId);
    const bool preRegistering = detail.status == kStatusPreRegistration && IsPreRegisterPending(gameId);
    if (running) {
        SetGameButtonText(L"id_running");
    } else if (starting) {
        SetGameButtonText(L"id_starting");
    } else if (preRegistering) {
        m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
    }
    SetGameButtonEnabled(!running && !starting && !preRegistering);
    Show(closeBtn, running);
}

// A game without pictures gets empty images on both controls, so no picture of a previous game
// stays; the background layout is adjusted only when pictures are set.
void CMainWindow::ShowGamePictures(int gameId) {
    const GameImgInfo* images = GameImages(gameId);
    if (CControlUI* icon = m_pm.FindControl(L"detail_game_icon")) {
        icon->SetBkImage(images ? images->icon_s.c_str() : L"");
    }
    m_pGameBkImgLabel = m_pm.FindControl(L"game_bkimg_label");
    if (m_pGameBkImgLabel) {
        m_pGameBkImgLabel->SetBkImage(images ? images->long_back_pic.c_str() : L"");
    }
    if (images) {
        AdjustGameBackgroundLayout();
    }
}

// m_PlayRequests keeps one login-info request per game in flight: a second call before
// EndPlayRequest returns false and sends nothing. The button turns to Starting only when it
// belongs to this game.
bool CMainWindow::BeginPlayRequest(int gameId) {
    if (!m_PlayRequests.insert(gameId).second) {
        VESK_LOG(info, "Tolvane", "game {} is starting: its play request waits for its answer", gameId);
        return false;
    }
    RequestGameLoginInfo(gameId);
    if (TagOf(m_pGameBtn) == gameId) {
        SetGameButtonText(L"id_starting");
        SetGameButtonEnabled(false);
    }
    return true;
}

// One pending pre-registration per game, as with play requests; UpdateGameDetail reads the pending
// set through IsPreRegisterPending to keep the button disabled.
bool CMainWindow::BeginPreRegister(int gameId) {
    if (!m_PreRegisterRequests.insert(gameId).second) {
        VESK_LOG(info, "Tolvane", "game {}: its pre-registration waits for its answer", gameId);
        return false;
    }
    StartPreRegister(gameId);
    if (PanelShowsGame(gameId)) {
        // The grey of a button that waits, not the green of a running game.
        m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
        SetGameButtonEnabled(false);
    }
    return true;
}

// The button is restored only when the request was pending, the button still belongs to this game
// and still reads Starting; a button changed since (Running, Update) keeps its text.
void CMainWindow::EndPlayRequest(int gameId) {
    if (m_PlayRequests.erase(gameId) == 0 || !m_pGameBtn || TagOf(m_pGameBtn) != gameId ||
        std::wstring(m_pGameBtn->GetText().GetData()) != Text(L"id_starting")) {
        return;
    }
    SetGameButtonText(L"id_start_game");
    SetGameButtonEnabled(true);
}

bool CMainWindow::IsGameRunning(int gameId) {
    return VeskGameManager::getInstance().IsGameRunning(gameId);
}

// The game is the selected item's, else the button's tag (0 after ShowNoGame); clicks are ignored
// while the game's play request waits for its answer.
void CMainWindow::OnGameButtonClick() {
    const int gameId =
        m_pSelectedGameItem ? TagOf(m_pSelectedGameItem) : (m_pGameBtn ? TagOf(m_pGameBtn) : -1);
    if (IsPlayRequestPending(gameId)) {
        return;
    }
    int state = VeskGameManager::getInstance().GetGameState(gameId);
    GameDetail detail;
    const bool known = FindGameDetail(gameId, detail);
    if (known && detail.status == kStatusPreRegistration) {
        BeginPreRegister(gameId);
        return;
    }
    // An Update button turns the click into a download: state -1 reaches StartGameDownload, where
    // UpdateDue sets the update flag and keeps the recorded folder, so no folder is asked.
    if (m_pGameBtn && std::wstring(m_pGameBtn->GetText().GetData()) == Text(L"id_update")) {
        state = -1;
    }
    // While the game's download runs the button pauses and continues it, whatever the record says yet (it
    // is written by the download as it goes).
    GameTransfer* transfer = GetDownloader(m_pSelectedGameItem);
    // States 2, 4 and 5 are past the download, so a transfer still listed for them no longer takes
    // the pause and continue clicks.
    if (transfer && transfer->IsActive() && state != 2 && state != 4 && state != 5) {
        if (transfer->IsPaused()) {
            transfer->Resume();
            SetGameButtonText(L"id_pause");
        } else {
            transfer->Pause();
            SetGameButtonText(L"id_continue");
        }
        Show(m_pm.FindControl(L"game_progress"), true);
        return;
    }
    // -1 (no record) and 1 start or continue a download with that state; only -1 can ask for an
    // install folder.
    switch (state) {
        case -1:
        case 1:
            StartGameDownload(gameId, state);
            break;
        case 0:
            // A download the client no longer runs: it continues from the bytes on disk.
            StartGameDownload(gameId, 1);
            break;
        // State 3 takes no action on a click.
        case 3:
            break;
        // State 2 has a downloaded package: the button shows Unzipping and the unpack is queued.
        case 2:
            SetGameButtonText(L"id_unzipping");
            ShowDetailProgress(false);
            QueuePackageUnpack(gameId);
            break;
        // An installed game starts only when its details are known, it is released and not already
        // running; the green disabled colour is set before BeginPlayRequest disables the button.
        case 5:
            if (!known || detail.status != kStatusReleased || IsGameRunning(gameId)) {
                break;
            }
            ShowDetailProgress(false);
            m_dwGameBtnDisabledColor = kRunnableDisabledColor;
            BeginPlayRequest(gameId);
            break;
        default:
            break;
    }
}

// Starts, continues or updates one game's download and ties the transfer to its list item,
// building the item at the top of the list when the game has none yet. Without details nothing
// happens.
void CMainWindow::StartGameDownload(int gameId, int state) {
    GameDetail detail;
    if (!FindGameDetail(gameId, detail)) {
        return;
    }
    CControlUI* item = m_pSelectedGameItem;
    // The download may be for a game other than the selected one (for instance a promotion), so
    // its own item is looked up by tag.
    if (!item || TagOf(item) != gameId) {
        item = FindGameItem(gameId);
    }
    // A game has one transfer: an item whose download task has not returned yet goes on with it.
    if (GameTransfer* running = GetDownloader(item); running && running->IsActive()) {
        SelectGameItem(item);
        running->Resume();
        SetGameButtonText(L"id_pause");
        ShowDetailProgress(true, static_cast<int>(running->GetProgress() * 100));
        return;
    }
    // The update flag comes from the record on disk, not from the state passed in, so an update
    // keeps the folder of the install it replaces.
    const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId);
    const bool update = UpdateDue(record, detail);
    GameInfo info;
    info.game_id = gameId;
    info.game_name = detail.gameName;
    // Spaces around the listed download address are dropped.
    info.down_url = TrimSpaces(detail.url);
    info.file_type = 0;
    info.version = detail.version;
    info.version_code = detail.versionCode;
    info.update_flag = update ? 1 : 0;
    if (update) {
        info.user_select_path = record.user_select_path;
    }
    // Only a fresh install asks for a folder; a cancelled dialog returns before any transfer, item
    // or record change. The chosen folder is also saved as LastInstallPath.
    if (!update && state == -1) {
        std::wstring installBase;
        if (!AskInstallFolder(detail, installBase)) {
            return;
        }
        // The record stores paths as narrow text, hence the ANSI conversion of the chosen folder.
        info.user_select_path = CCharacterConversion::GetAnsiFromeUnicode(installBase);
        ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastInstallPath"), installBase);
        RecordChosenFolder(info);
    }
    std::shared_ptr<GameTransfer> transfer = MakeGameTransfer(info);
    // A game without an item gets one at the top of the list; when it cannot be built or added,
    // nothing is queued.
    if (!item) {
        GameImgInfo* images = GameImages(gameId);
        item = BuildGameItem(gameId, Wide(detail.gameName), images ? images->icon_b : std::wstring());
        CListUI* list = GameList();
        if (!item || !list || !list->AddAt(item, 0)) {
            delete item;
            return;
        }
    }
    // TakeTransfer also removes the old transfer from m_Downloaders, so the item is left with only
    // the new one below.
    if (std::shared_ptr<GameTransfer> previous = TakeTransfer(item)) {
        // The old task, if it still waits or runs, ends; it keeps what it needs until it returns.
        previous->Cancel();
    }
    // m_Downloaders maps each item to its transfer; GetDownloader reads this map for the panel and
    // the button.
    m_Downloaders[item] = transfer;
    SelectGameItem(item);
    QueueDownload(transfer);
    SetGameButtonText(L"id_pause");
    ShowDetailProgress(true, 0);
}

// Only a record of this very game with state -1 and a chosen folder is changed: its folder becomes
// the chosen path joined with "Tolvane" and the game name, and local_path is emptied.
void CMainWindow::RecordChosenFolder(const GameInfo& info) {
    AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(info.game_id);
    if (record.game_id != info.game_id || record.state != -1 || info.user_select_path.empty()) {
        return;
    }
    // The game's folder under the chosen one keeps the record's name, as a download of it would. Whatever is
    // left in the old folder stays there: the player did not ask to delete it.
    record.user_select_path = info.user_select_path;
    record.game_folder =
        FileOps::JoinPath(FileOps::JoinPath(record.user_select_path, "Tolvane"), record.game_name);
    record.local_path.clear();
    if (!VeskDownConfigUtils::UpdateAllGameConfigWithSimpleModel(record)) {
        VESK_LOG(err, "Tolvane", "game {}: the install folder chosen could not be recorded", info.game_id);
    }
}

// Dispatches clicks by the sender's name; the resource and operate-log modules are looked up once,
// and buttons needing resources do nothing without them.
void CMainWindow::OnControlClick(TNotifyUI& msg) {
    const std::wstring name = msg.pSender->GetName().GetData();
    auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade);
    auto* operateLog = Module<CUserOperateLogFacade>(ModuleNumber::kUserOperateLogFacade);
    // Loads a head page in the current browser and, when the operate-log module exists, logs the
    // page with its action number and translated title.
    const auto loadLogged = [this, operateLog](const std::wstring& url, int action, const wchar_t* textId) {
        LoadInCurrentBrowser(url);
        if (operateLog) {
            operateLog->SendOperateLog(kOperateLogPage, action, true, Text(textId).c_str());
        }
    };
    if (name == L"game_btn") {
        OnGameButtonClick();
    } else if (name == L"allgames_btn") {
        // All Games hides the My Games list and the panel title before loading the games page.
        Show(m_pm.FindControl(L"ver_MyGame"), false);
        Show(m_pm.FindControl(L"hor_game_title"), false);
        if (resources) {
            LoadInCurrentBrowser(resources->m_ExeGamesUrl);
        }
    } else if (name == L"mygame_btn") {
        // A promotion id that is not numeric is passed as -1.
        openDesktopMyGamePage(ReadGameId(m_PromotionGameId));
    } else if (name == L"uninstall_btn") {
        UninstallSelectedGame();
    } else if (name == L"unistall_game_btn") {
        // The panel's settings button opens the same menu as a right click on the selected item.
        if (m_pSelectedGameItem) {
            ShowGameItemMenu(TagOf(m_pSelectedGameItem));
        }
    } else if (name == L"close_current_game_btn") {
        if (m_pSelectedGameItem) {
            // Only asks the game to close; the panel changes when the game answers with its close
            // action through the bridge.
            SendCloseRequest(TagOf(m_pSelectedGameItem));
        }
    } else if ((name == L"questionbtn" || name == L"signbtn") && resources) {
        // Support and sign-in open in a common tab window with the site's login address; an empty
        // address opens nothing.
        const std::wstring url =
            SiteLoginUrl(name == L"questionbtn" ? resources->m_SupportRedirect : resources->m_SignRedirect);
        if (!url.empty()) {
            OpenCommonTabWindow(url);
        }
    } else if (name == L"mywebbtn" && resources) {
        loadLogged(resources->m_ClientHomeUrl, 11, L"id_games");
    } else if (name == L"gamesbtn" && resources) {
        loadLogged(resources->m_GamesUrl, 12, L"id_all_games");
    } else if (name == L"favoritebtn" && resources) {
        loadLogged(resources->m_FavoriteUrl, 13, L"id_favorites");
    } else if ((name == L"storebtn" || name == L"store_btn") && resources) {
        loadLogged(resources->m_PurchaseUrl, 14, L"id_store");
    } else if (name == L"clearcachebtn") {
        OnClearCacheClick();
    } else if (name == L"mainmenubtn") {
        OpenMainMenu(msg.pSender);
    } else if (name == L"titlepicbtn") {
        OpenTitleMenu();
    } else if (name == L"webdownbtn") {
        ShowDropWebList();
    } else {
        VESK_LOG(info, "Tolvane", "main window: click on {}", Utf8(name));
    }
}

// Runs only after the user confirms in the clear-cache box; the cleaner's file name is appended
// directly to the folder GetCurrentDir writes.
void CMainWindow::OnClearCacheClick() {
    auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade);
    if (boxes == nullptr || boxes->CreateClearAcheWindow(GetHWND()) != MESSAGEBOX_RESULT_OK) {
        return;
    }
    wchar_t folder[1024] = {};
    FileOps::GetCurrentDir(folder);
    const std::wstring cleaner = std::wstring(folder) + L"VeskClearCache.exe";
    // The cleaner ends this client itself; one that cannot start leaves the client as it is.
    if (!CSystemOperate::RunExecute(nullptr, cleaner.c_str(), L"TolvaneClient")) {
        VESK_LOG(err, "Tolvane", "main window: the cache cleaner could not be started");
        return;
    }
    // The window is asked to close only after the cleaner has started.
    PostMessageW(GetHWND(), WM_CLOSE, 0, 0);
}

// Notifications from inside a game item go to OnGameItemNotify; a list select puts the mark on the
// row whose index wParam carries. Everything else returns true.
bool CMainWindow::NotifyGameLibrary(TNotifyUI& msg) {
    if (CControlUI* item = GameItemOf(msg.pSender)) {
        return OnGameItemNotify(item, msg);
    }
    if (msg.sType == DUI_MSGTYPE_ITEMSELECT && msg.pSender->GetName() == L"game_list") {
        if (CListUI* list = GameList()) {
            Show(SubControl(list->GetItemAt(static_cast<int>(msg.wParam)), L"selected_sign_control"), true);
        }
    }
    return true;
}

// ---- The left list ----

void CMainWindow::ReloadLeftListUI() {
    // Adds an item for every listed game not yet in My Games, so repeated reloads never duplicate
    // one, then asks once for missing pictures and, once per window, decides whether My Games
    // opens by itself.
    CGamesMainFacade* games = GamesFacade();
    CListUI* list = GameList();
    if (!games || !list) {
        return;
    }
    const GameDetailList details = games->CopyGameDetailList();
    VESK_LOG(info, "Tolvane", "ReloadLeftListUI: {} game details", details.size());
    for (const GameDetail& detail : details) {
        const std::optional<int> id = GameIdNumber(detail.gameId);
        // Details whose id does not parse, and games already listed, are skipped.
        if (!id || FindGameItem(*id)) {
            continue;
        }
        const std::wstring name = Wide(detail.gameName);
        GameImgInfo* images = GameImages(*id);
        const std::wstring icon = images ? images->icon_b : std::wstring();
        CControlUI* item = BuildGameItem(*id, name, icon);
        if (!item) {
            continue;
        }
        const AllGameConfigInfoModel record = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(*id);
        Show(SubControl(item, L"label_update_icon"), UpdateDue(record, detail));
        VESK_LOG(info, "Tolvane", "game item gameId={} name={} icon={}", *id, detail.gameName, Utf8(icon));
        if (!list->Add(item)) {
            delete item;
            continue;
        }
        // A record left in a download state shows the item as stopped, since no transfer of this
        // run carries it on.
        if (record.state == kStateDownloading || record.state == kStateDownloadStopped) {
            ShowItemDownloadStopped(item, *id);
        }
        // The first game added becomes the selected one when nothing is selected yet.
        if (!m_pSelectedGameItem) {
            SelectGameItem(item);
        }
    }
    // Pictures not on disk yet come in the background; OnGameTitleRefresh puts them on the items.
    GameDetailList withoutPictures;
    for (const GameDetail& detail : details) {
        const bool hasPictures = !detail.icon_b.empty() || !detail.icon_s.empty() ||
                                 !detail.back_pic.empty() || !detail.long_back_pic.empty();
        const std::optional<int> id = GameIdNumber(detail.gameId);
        // m_PicturesAsked makes each game's pictures asked for at most once per window, even when
        // that fetch brought nothing.
        if (hasPictures && id && !GameImages(*id) && m_PicturesAsked.insert(*id).second) {
            withoutPictures.push_back(detail);
        }
    }
    games->FetchGameImgInBackground(std::move(withoutPictures), m_hWnd);
    // m_bMyGamesDecided makes the rest run once, on the first reload only.
    if (m_bMyGamesDecided) {
        return;
    }
    m_bMyGamesDecided = true;
    const std::wstring lastGameType =
        ClientConfigManager::GetInstance().ReadConfig(std::wstring(L"LastGameType"), std::wstring());
    MainContext* context = MainContext::Get();
    const bool firstOpen = context && context->IsFirstOpen();
    const bool tabShown = VeskGameManager::getInstance().CanShowClientGameTab();
    // On a first open with a promotion game, the promotion detail request decides instead, through
    // OnPromotionGameDetail.
    if (firstOpen && !m_PromotionGameId.empty() && tabShown) {
        RequestPromotionGame();
        return;
    }
    // OnGameLoginInfoReady saves LastGameType as "Client" after a client game started, so the next
    // run opens My Games after 300 ms.
    if (lastGameType == L"Client" && tabShown) {
        VESK_LOG(info, "Tolvane", "the last game played was a client game: My Games opens");
        StartOneShotTimer(TIMER_SHOW_MY_GAMES, 300);
    }
}

// The completion holds a reference to the window, so it is still alive when OnPromotionGameDetail
// runs.
void CMainWindow::RequestPromotionGame() {
    auto* thread = new CGetGameDetailThread(m_pParent, m_hWnd, m_PromotionGameId);
    CefRefPtr<CMainWindow> self(this);
    thread->SetFinishedCallback([self] { self->OnPromotionGameDetail(); });
    thread->Start(true);
}

void CMainWindow::OnPromotionGameDetail() {
    const int gameId = ReadGameId(m_PromotionGameId);
    GameDetail detail;
    // A promotion id that does not parse, or whose game has no details, opens nothing.
    if (gameId < 0 || !FindGameDetail(gameId, detail)) {
        VESK_LOG(info, "Tolvane", "Promotion game does not exist, gameId={}", Utf8(m_PromotionGameId));
        return;
    }
    VESK_LOG(info, "Tolvane", "Jump to promotion game, gameId={}", Utf8(m_PromotionGameId));
    StartOneShotTimer(TIMER_SHOW_MY_GAMES, 300);
}

// Switches to tab 1 and selects My Games with its notification; on a first open with a promotion
// game it jumps to that game's detail instead of clicking My Games.
void CMainWindow::ShowMyGames() {
    if (m_pTabBar) {
        m_pTabBar->SelectTab(1);
    }
    CControlUI* myGames = m_pm.FindControl(L"mygame_btn");
    if (auto* option = myGames ? static_cast<COptionUI*>(myGames->GetInterface(DUI_CTR_OPTION)) : nullptr) {
        option->Selected(true, true);
    }
    MainContext* context = MainContext::Get();
    if (context && context->IsFirstOpen() && !m_PromotionGameId.empty() &&
        VeskGameManager::getInstance().CanShowClientGameTab()) {
        jumpToExeGameDetail(ReadGameId(m_PromotionGameId));
        return;
    }
    if (myGames) {
        m_pm.SendNotify(myGames, DUI_MSGTYPE_CLICK);
    }
}

// gameIds is a comma-separated list such as "7,12"; the list is reloaded when the request
// completes.
void CMainWindow::RequestGameDetails(const std::wstring& gameIds) {
    auto* thread = new CGetGameDetailThread(m_pParent, m_hWnd, gameIds);
    CefRefPtr<CMainWindow> self(this);
    thread->SetFinishedCallback([self] { self->ReloadLeftListUI(); });
    thread->Start(true);
}

// ---- The game list reply, pictures and removal ----

void CMainWindow::OnGameListReply(std::unique_ptr<std::string> reply) {
    VESK_LOG(info, "Tolvane", "游戏列表获取完成");
    if (!reply || reply->empty()) {
        return;
    }
    const std::optional<Json::Value> root = jsonread::Parse(*reply);
    if (!root) {
        VESK_LOG(warn, "Tolvane", "WM_GET_CLIENT_GAME_LIST_FINISH 模块，json无法解析");
        return;
    }
    CGamesMainFacade* games = GamesFacade();
    if (!games) {
        return;
    }
    const Json::Value* data = jsonread::FindMember(*root, "data");
    const Json::Value* elements = data ? jsonread::FindMember(*data, "gameInfoList") : nullptr;
    if (elements && elements->isArray()) {
        games->UseGameDetailList([elements](GameDetailList& list) {
            for (const Json::Value& element : *elements) {
                std::optional<GameDetail> detail = ReadGameDetail(element);
                if (detail && detail->status != GameDetail::kTakenDown) {
                    list.push_back(*detail);
                }
            }
            return 0;
        });
    }
    std::wstring missing;
    // Each recorded game without details adds its id: records 7 and 12 both missing give L"7,12".
    for (const AllGameConfigInfoModel& record : VeskGameManager::getInstance().GetAllGameConfigArray()) {
        GameDetail detail;
        if (!FindGameDetail(record.game_id, detail)) {
            missing += (missing.empty() ? L"" : L",") + std::to_wstring(record.game_id);
        }
    }
    if (missing.empty()) {
        ReloadLeftListUI();
        return;
    }
    VESK_LOG(info, "Tolvane", "RequestGetGameDetail=={}", Utf8(missing));
    RequestGameDetails(missing);
    // The request runs no completion when it fails: My Games is built now from what is known, and gains
    // the other games when their details come.
    ReloadLeftListUI();
}

// Puts newly fetched pictures on the items; gameId 0 refreshes the panel, any other id only
// refreshes pictures when the panel or the selection shows that game.
void CMainWindow::OnGameTitleRefresh(int gameId) {
    if (CGamesMainFacade* games = GamesFacade(); games && games->TakeFetchedGameImgs()) {
        ShowGameItemPictures();
    }
    if (gameId == 0) {
        if (m_pSelectedGameItem) {
            UpdateGameDetail(m_pSelectedGameItem);
        } else if (const int shown = TagOf(m_pm.FindControl(L"detail_name_label")); shown > 0) {
            ShowGamePictures(shown);
        }
        return;
    }
    GameImgInfo* images = ShowsGame(gameId) ? GameImages(gameId) : nullptr;
    if (!images) {
        return;
    }
    if (CControlUI* icon = m_pm.FindControl(L"detail_game_icon")) {
        icon->SetBkImage(images->icon_b.c_str());
    }
    if (CControlUI* background = m_pm.FindControl(L"game_bkimg_label")) {
        background->SetBkImage(images->long_back_pic.c_str());
        m_pGameBkImgLabel = background;
    }
    AdjustGameBackgroundLayout();
}

// Items whose game has no big icon yet keep the icon they have.
void CMainWindow::ShowGameItemPictures() {
    CListUI* list = GameList();
    for (int index = 0; list && index < list->GetCount(); ++index) {
        CControlUI* item = list->GetItemAt(index);
        const GameImgInfo* images = item ? GameImages(TagOf(item)) : nullptr;
        CControlUI* icon = images && !images->icon_b.empty() ? SubControl(item, L"label_game_icon") : nullptr;
        if (icon) {
            icon->SetBkImage(images->icon_b.c_str());
        }
    }
}

// Stops the game's transfer and removes its item, returning whether a transfer existed; without
// one the item, if any, is still removed.
bool CMainWindow::DropGameTransfer(int gameId, const char* logText) {
    for (auto it = m_Downloaders.begin(); it != m_Downloaders.end(); ++it) {
        if (TagOf(it->first) != gameId) {
            continue;
        }
        if (logText) {
            VESK_LOG(info, "Tolvane", "{}", logText);
        }
        it->second->Pause();
        it->second->Cancel();
        CControlUI* item = it->first;
        // The map entry goes before the item leaves the list, so no entry stays keyed by a removed
        // item.
        m_Downloaders.erase(it);
        RemoveGameItem(item);
        return true;
    }
    RemoveGameItem(FindGameItem(gameId));
    return false;
}

// The selection pointer is cleared before removal, so it never points at a removed item.
void CMainWindow::RemoveGameItem(CControlUI* item) {
    CListUI* list = GameList();
    if (!item || !list) {
        return;
    }
    if (item == m_pSelectedGameItem) {
        m_pSelectedGameItem = nullptr;
    }
    list->Remove(item);
}

// True for the selected game or for the one the panel's name label still shows.
bool CMainWindow::ShowsGame(int gameId) const {
    return (m_pSelectedGameItem && TagOf(m_pSelectedGameItem) == gameId) ||
           TagOf(m_pm.FindControl(L"detail_name_label")) == gameId;
}

// Moves the selection off a game about to go, only when its item is the list's current row and
// another item exists. Example: three items with the game at index 2 selects index 1.
void CMainWindow::SelectNeighbourOf(int gameId) {
    CListUI* list = GameList();
    const int place = list ? list->GetItemIndex(FindGameItem(gameId)) : -1;
    if (place < 0 || place != list->GetCurSel() || list->GetCount() < 2) {
        return;
    }
    // The one after it in the list, or before it when it is last.
    SelectGameItem(list->GetItemAt(place + 1 < list->GetCount() ? place + 1 : place - 1));
}

// Empties the panel: no text or tag on the button and name label, hidden buttons and version, no
// pictures and no progress.
void CMainWindow::ShowNoGame() {
    m_dwGameBtnDisabledColor = kNoGameDisabledColor;
    if (m_pGameBtn) {
        m_pGameBtn->SetText(L"");
        m_pGameBtn->SetTag(0);
    }
    SetGameButtonEnabled(false);
    for (const wchar_t* name : {L"unistall_game_btn", L"close_current_game_btn", L"detail_version_label"}) {
        Show(m_pm.FindControl(name), false);
    }
    // The panel drawn for the game before it went may have posted a show of the uninstall button: this
    // hide comes after it.
    PostMessage(WM_SHOW_UNINSTALL_BUTTON, 0, 0);
    if (CControlUI* nameLabel = m_pm.FindControl(L"detail_name_label")) {
        nameLabel->SetText(L"");
        nameLabel->SetTag(0);
    }
    for (const wchar_t* name : {L"detail_game_icon", L"game_bkimg_label"}) {
        if (CControlUI* picture = m_pm.FindControl(name)) {
            picture->SetBkImage(L"");
        }
    }
    ShowDetailProgress(false);
}

// After the game's item is gone, the list's current row becomes the selection; with none left the
// panel is emptied, but only when it showed the removed game.
void CMainWindow::SettleSelection(int gameId, bool wasShown) {
    CListUI* list = GameList();
    const int index = list ? list->GetCurSel() : -1;
    CControlUI* selected = index >= 0 ? list->GetItemAt(index) : nullptr;
    if (!selected) {
        m_pSelectedGameItem = nullptr;
        // The game is gone from the panel: nothing of it stays on show, nor a button that would install
        // it again (for a game taken down, one the platform no longer offers). A panel that showed another
        // game keeps it.
        if (wasShown) {
            ShowNoGame();
            ShowPanelGamePage();
        }
        return;
    }
    m_pSelectedGameItem = selected;
    Show(SubControl(selected, L"selected_sign_control"), true);
    if (CGamesMainFacade* games = GamesFacade()) {
        // Every detail whose id parses to the removed game is dropped from the facade's list.
        games->UseGameDetailList([gameId](GameDetailList& details) {
            details.remove_if([gameId](const GameDetail& detail) {
                const std::optional<int> id = GameIdNumber(detail.gameId);
                return id && *id == gameId;
            });
            return 0;
        });
    }
    UpdateGameDetail(selected);
    if (wasShown) {
        ShowPanelGamePage();
    }
}

void CMainWindow::ShowPanelGamePage() {
    // Only My Games shows its game's page. All Games keeps its list, and the client tab shown again loads
    // the selected game's page itself (openDesktopMyGamePage).
    CControlUI* panel = m_pm.FindControl(L"hor_game_title");
    if (!panel || !panel->IsVisible()) {
        return;
    }
    // The selected game's page, or the All Games page when no game is left.
    if (m_pSelectedGameItem) {
        LoadInCurrentBrowser(GamePageUrl(TagOf(m_pSelectedGameItem)));
    } else if (auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade)) {
        LoadInCurrentBrowser(resources->m_ExeGamesUrl);
    }
}

// shown is read before the selection moves; the neighbour is selected before the item goes so the
// list's current row lands on it; the server list is told last (operation 0).
void CMainWindow::RemoveGameFromPanel(int gameId) {
    const bool shown = ShowsGame(gameId);
    SelectNeighbourOf(gameId);
    DropGameTransfer(gameId, nullptr);
    SettleSelection(gameId, shown);
    ShowDetailProgress(false);
    UpdateUserGameList(std::to_wstring(gameId), 0);
}

// Without the message box module nothing shows and MESSAGEBOX_RESULT_CLOSED comes back.
MessageBoxResult CMainWindow::ShowWarningBox(const wchar_t* contentId) {
    auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade);
    if (!boxes) {
        return MESSAGEBOX_RESULT_CLOSED;
    }
    return boxes->CreateMessageBoxWindow(MESSAGEBOX_WARNING, Text(L"id_note"), Text(contentId), m_hWnd);
}

// The close request goes to the game through the bridge by game id, as a compact JSON object with
// action and version.
void CMainWindow::SendCloseRequest(int gameId) {
    Json::Value request(Json::objectValue);
    request["action"] = "passive_close_game";
    request["version"] = 1;
    VeskServerManager::GetInstance().deliver(gameId, jsonread::WriteCompact(request), true);
}

// Without the module the result is MESSAGEBOX_RESULT_CLOSED, which callers treat as not OK, so
// nothing is removed.
MessageBoxResult CMainWindow::ShowQuestionBox(const wchar_t* contentId) {
    auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade);
    if (!boxes) {
        return MESSAGEBOX_RESULT_CLOSED;
    }
    return boxes->CreateMessageBoxWindow(MESSAGEBOX_QUESTION, Text(L"id_note"), Text(contentId), m_hWnd);
}

// Failures with a known cause only warn and keep the download; any other failure asks whether to
// remove the game.
void CMainWindow::OnDownloadError(int gameId, int failure) {
    VESK_LOG(warn, "Tolvane", "下载过程中出错={} ({})", gameId, failure);
    // The download has stopped: the item and the panel say so (Continue) before anything is asked.
    RefreshDownloadProgress();
    if (m_pSelectedGameItem && TagOf(m_pSelectedGameItem) == gameId) {
        UpdateGameDetail(m_pSelectedGameItem);
    }
    const wchar_t* reason = nullptr;
    switch (failure) {
        case kDownloadFailedNetwork:
            reason = L"id_game_download_network_tips";
            break;
        case kDownloadFailedFolder:
            reason = L"id_game_download_folder_tips";
            break;
        case kDownloadFailedDiskFull:
            reason = L"id_game_download_disk_full_tips";
            break;
        case kDownloadFailedSpaceUnknown:
            reason = L"id_game_download_space_unknown_tips";
            break;
        default:
            break;
    }
    if (reason) {
        // What is on disk is kept: Continue goes on from there once the cause is gone.
        ShowWarningBox(reason);
        return;
    }
    // OK removes the game and what was downloaded; anything else keeps the stopped download for Continue.
    if (ShowQuestionBox(L"id_game_download_error_tips") != MESSAGEBOX_RESULT_OK) {
        return;
    }
    UninstallGame(gameId);
    RemoveGameFromPanel(gameId);
}

// Disk-full and unknown-space failures only warn and keep the package; any other failure asks
// whether to remove it.
void CMainWindow::OnUnzipError(int gameId, int failure) {
    VESK_LOG(warn, "Tolvane", "WM_DOWNLOAD_UNZIP_ERROR{} ({})", gameId, failure);
    // The game is downloaded still: the panel offers to unpack it again (Install) before anything is asked.
    if (m_pSelectedGameItem && TagOf(m_pSelectedGameItem) == gameId) {
        UpdateGameDetail(m_pSelectedGameItem);
    }
    if (failure == kUnzipFailedDiskFull || failure == kUnzipFailedSpaceUnknown) {
        // The package is fine and kept: Install unpacks it once there is room, or its disk can be read.
        ShowWarningBox(failure == kUnzipFailedDiskFull ? L"id_game_unpack_disk_full_tips"
                                                       : L"id_game_unpack_space_unknown_tips");
        return;
    }
    // OK removes the game and its damaged package; anything else keeps it.
    if (ShowQuestionBox(L"id_game_decompression_failed_tips") != MESSAGEBOX_RESULT_OK) {
        return;
    }
    UninstallGame(gameId);
    RemoveGameFromPanel(gameId);
}

void CMainWindow::UninstallGame(int gameId) {
    VeskGameManager::getInstance().UninstallGame(gameId);
}

// True when the game runs; the warning shows only when the module exists, and the caller stops
// either way.
bool CMainWindow::RefuseRunningGame(int gameId) {
    if (!IsGameRunning(gameId)) {
        return false;
    }
    // A running game keeps its files, whether or not the box can be shown.
    if (Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade)) {
        ShowWarningBox(L"id_close_game_first");
    }
    VESK_LOG(info, "Tolvane", "game {} runs: not uninstalled", gameId);
    return true;
}

// The first parameter is not used; the id comes from the entry's user data, and ids below 1 or
// running games stop before anything changes.
void CMainWindow::UninstallGameFromMenu(const std::wstring&, const std::wstring& userData) {
    const int gameId = ReadGameId(userData);
    if (gameId < 1 || RefuseRunningGame(gameId)) {
        return;
    }
    const bool shown = ShowsGame(gameId);
    SelectNeighbourOf(gameId);
    // The download stops before the files go.
    DropGameTransfer(gameId, "准备卸载");
    VESK_LOG(info, "Tolvane", "调用卸载接口gameid={}", gameId);
    UninstallGame(gameId);
    GameDetail detail;
    if (FindGameDetail(gameId, detail)) {
        SendGameEvent(gameId, detail.versionCode, "game_uninstall");
    } else {
        VESK_LOG(warn, "Tolvane", "No game details available!");
    }
    // lParam 0 hides the uninstall button of the uninstalled game.
    PostMessage(WM_SHOW_UNINSTALL_BUTTON, static_cast<WPARAM>(gameId), 0);
    ShowDetailProgress(false);
    SettleSelection(gameId, shown);
    UpdateUserGameList(std::to_wstring(gameId), 0);
}

// Uninstalls the selected game but keeps its item, whose button then offers Install; the event
// reports the version being downloaded when a transfer existed, else the record's.
void CMainWindow::UninstallSelectedGame() {
    if (!m_pSelectedGameItem) {
        return;
    }
    const int gameId = TagOf(m_pSelectedGameItem);
    if (RefuseRunningGame(gameId)) {
        return;
    }
    int versionCode = VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId).version_code;
    if (std::shared_ptr<GameTransfer> transfer = TakeTransfer(m_pSelectedGameItem)) {
        versionCode = transfer->Info().version_code;
        transfer->Pause();
        transfer->Cancel();
    }
    UninstallGame(gameId);
    SendGameEvent(gameId, versionCode, "game_uninstall");
    SetGameButtonText(L"id_install");
    ShowDetailProgress(false);
}

// ---- Requests the panel starts ----

bool CMainWindow::AskInstallFolder(const GameDetail& detail, std::wstring& installBase) {
    ClientGameInstallWnd dialog;
    // The detail's id is narrow text, converted to wide and parsed to find its pictures.
    if (GameImgInfo* images = GameImages(ReadGameId(Wide(detail.gameId)))) {
        dialog.m_strTitlePic = images->back_pic.c_str();
    }
    dialog.m_strGameName = Wide(detail.gameName).c_str();
    // Any result other than kInstall counts as cancelled.
    if (dialog.ShowOver(m_hWnd) != ClientGameInstallWnd::kInstall) {
        return false;
    }
    installBase = dialog.GetInstallPath();
    return true;
}

// The request threads delete themselves.

void CMainWindow::UpdateUserGameList(const std::wstring& gameId, int operation) {
    (new CUpdateGameListThread(m_pParent, m_hWnd, gameId, operation))->Start(true);
}

// Both the id and the version go out as decimal text, e.g. version 5 as "5".
void CMainWindow::SendGameEvent(int gameId, int versionCode, const std::string& action) {
    GameEventInfo event;
    event.gameId = std::to_string(gameId);
    event.gameVersion = std::to_string(versionCode);
    event.action = action;
    (new EventReportThread(m_pParent, event, m_hWnd))->Start(true);
}

// The id goes to the request as wide decimal text.
void CMainWindow::StartPreRegister(int gameId) {
    (new CPreRegisterThread(m_pParent, m_hWnd, std::to_wstring(gameId)))->Start(true);
}

// The game id goes out as wide decimal text; the thread posts its answer to this window.
void CMainWindow::RequestGameLoginInfo(int gameId) {
    (new GetGameLoginInfoThread(m_pParent, std::to_wstring(gameId), m_hWnd))->Start(true);
}

}  // namespace Browser
