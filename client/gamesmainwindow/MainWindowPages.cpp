// The main window's answers to pages and requests that ask it to show a page: the payment page, the store,
// a client page, a privilege page, a resource download, a client game's details in My Games, and the outcome
// of a pre-registration.
#include <cctype>
#include <cwctype>
#include <optional>
#include <stdexcept>
#include <string>

#include "client/app/GamesMainFacade.h"
#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/gamesmainwindow/ControlLookup.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/requests/GetGameDetailThread.h"
#include "client/subwindow/SubWindowManager.h"
#include "messagebox/MessageBoxFacade.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/Shell.h"
#include "resource/ResourceFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"

using namespace DuiLib;

namespace Browser {

namespace {

// The browser that jumpToExeGameDetail loads the game page into.
constexpr int kClientTabBrowserId = 2;
// Tab index selected for the "coin" target of MessageOpenClientPage.
constexpr int kCoinsTab = 3;
// Values of GameDetail::status that ShowDetailOf tells apart; every other status offers
// installing.
constexpr int kStatusPreRegistration = 1;
constexpr int kStatusPreRegistered = 4;
// Disabled text colour of the game button, set on the paths where the button can no longer be
// pressed.
constexpr DWORD kPreRegisteredDisabledColor = 0xFF737373;
// Page and operation numbers sent with the operate log entry when the store opens.
constexpr int kOperateLogPage = 3;
constexpr int kOperateStore = 14;

std::string Utf8(const std::wstring& text) {
    return CCharacterConversion::GetUtf8FromeUnicode(text);
}

std::wstring Wide(const std::string& utf8) {
    return CCharacterConversion::GetUnicodeFromeUtf8(utf8);
}

// Tags are unsigned, but going through INT_PTR keeps negative values, so SetTag(x, -1) followed by
// TagOf(x) gives -1 again; a null control also reads as -1.
int TagOf(CControlUI* control) {
    return control ? static_cast<int>(static_cast<INT_PTR>(control->GetTag())) : -1;
}

void SetTag(CControlUI* control, int value) {
    if (control) {
        control->SetTag(static_cast<UINT_PTR>(static_cast<INT_PTR>(value)));
    }
}

// Percent-encodes every byte of a UTF-8 text but the unreserved ones, so that a value cannot add
// parameters of its own.
std::wstring PercentEncode(const std::string& text) {
    // Each byte outside the unreserved set becomes "%" plus two hex digits, from its high and low
    // four bits. Example: a space, byte 0x20, becomes "%20", and every byte of a multi-byte UTF-8
    // character is encoded on its own.
    static const char kHex[] = "0123456789ABCDEF";
    std::wstring out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += static_cast<wchar_t>(kHex[c >> 4]);
            out += static_cast<wchar_t>(kHex[c & 15]);
        }
    }
    return out;
}

// The text of a JSON request that must be an object (or null, which reads as an empty object); nullopt
// otherwise.
std::optional<Json::Value> ParseRequest(const std::string& text) {
    std::optional<Json::Value> root = jsonread::Parse(text);
    if (!root || !(root->isNull() || root->isObject())) {
        return std::nullopt;
    }
    // Null becomes an empty object, so every FindMember below misses and the fields keep their
    // defaults; arrays and scalars are refused.
    return root->isNull() ? Json::Value(Json::objectValue) : *root;
}

}  // namespace

// A language text used as a format with one text argument: the first "%s" takes `argument`, "%%" reads as
// "%", and anything else stays as it is; the argument is never read as a format.
std::wstring CMainWindow::FormatWithText(const std::wstring& format, const std::wstring& argument) {
    // Example: format "%s points, 100%%" with argument "30" gives "30 points, 100%". A second "%s"
    // and a lone trailing "%" are copied as they are.
    std::wstring out;
    bool used = false;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == L'%' && i + 1 < format.size()) {
            if (format[i + 1] == L'%') {
                out += L'%';
                ++i;
                continue;
            }
            // Only the first %s is replaced; later ones fall through to the plain copy below.
            if (format[i + 1] == L's' && !used) {
                out += argument;
                used = true;
                ++i;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

// Logs the address only through LoggableAddress, then hands the wide form to the payment window.
void CMainWindow::OnOpenPayment(const std::string& url) {
    VESK_LOG(info, "Tolvane", "拉起支付，地址:{}", Utf8(LoggableAddress(Wide(url))));
    OpenPaymentWindow(Wide(url));
}

// Restores the window first so the warning appears in front of the player, who is waiting for the
// payment page.
void CMainWindow::OnPayTokenFailed() {
    // The player asked for the payment in the game and waits for its page.
    RestoreMainWindow();
    ShowWarningBox(L"id_payment_failed_tips");
}

void CMainWindow::OpenPaymentWindow(const std::wstring& url) {
    PaymentWindowManager::GetInstance().createWindow(CefString(url));
}

// 0 opens the privilege record and 1 the user packs on the main site. Any other value, or a main
// site address that cannot be built, opens nothing.
void CMainWindow::OpenPrivilegePage(int which) {
    const wchar_t* path = which == 0   ? L"/user/?ac=privilegeRecord"
                          : which == 1 ? L"/user/?ac=userPacks"
                                       : nullptr;
    if (path == nullptr) {
        return;
    }
    const std::wstring url = MainSiteUrl(path);
    if (!url.empty()) {
        OpenCommonTabWindow(url);
    }
}

void CMainWindow::OnDownloadResource(std::unique_ptr<std::string> request) {
    // Each step may fail: no request, text that is not a JSON object, no "url" member, or one that
    // does not read as a text. Any failure ends at the check below with nothing opened.
    const std::optional<Json::Value> root = request ? jsonread::Parse(*request) : std::nullopt;
    const Json::Value* member = root && root->isObject() ? jsonread::FindMember(*root, "url") : nullptr;
    const std::optional<std::string> url = member ? jsonread::ToString(*member) : std::nullopt;
    if (!url) {
        return;
    }
    // Only a web address goes to the system's handler: a page must not start programs or open files.
    const std::wstring address = Wide(*url);
    const auto startsWith = [&address](const std::wstring& prefix) {
        if (address.size() <= prefix.size()) {
            return false;
        }
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (static_cast<wchar_t>(std::towlower(address[i])) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    if (!startsWith(L"http://") && !startsWith(L"https://")) {
        VESK_LOG(warn, "Tolvane", "resource download refused: not an http or https address");
        return;
    }
    OpenWithSystem(address);
}

bool CMainWindow::OpenWithSystem(const std::wstring& url) {
    // ShellExecuteW reports success with a value above 32; smaller values are error codes, and the
    // visit-website command treats them as no browser started.
    return reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", url.c_str(), L"", L"", SW_SHOW)) > 32;
}

void CMainWindow::MessageLoadPlatformStore(std::unique_ptr<std::string> request) {
    // A missing request is treated as an empty text.
    const std::string text = request ? *request : std::string();
    VESK_LOG(info, "Tolvane", "打开商店消息，JSON数据:{}", text);
    try {
        const std::optional<Json::Value> root = ParseRequest(text);
        if (!root) {
            return;
        }
        int gameId = 0;
        std::string serverId;
        // A numeric gameId must read through ToInt32; otherwise value() throws
        // std::bad_optional_access, which the catch below logs like the deliberate throws, and no
        // page opens.
        if (const Json::Value* member = jsonread::FindMember(*root, "gameId")) {
            if (member->isString()) {
                throw std::runtime_error("gameId is a text");
            }
            gameId = jsonread::ToInt32(*member).value();
        }
        // Only a text or null serverId gets past this check; value() throws into the catch if
        // ToString yields nothing.
        if (const Json::Value* member = jsonread::FindMember(*root, "serverId")) {
            if (!member->isString() && !member->isNull()) {
                throw std::runtime_error("serverId is not a text");
            }
            serverId = jsonread::ToString(*member).value();
        }
        auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade);
        // Example: gameId 12 and serverId "s 1" add "?gameId=12&serverId=s%201" to the purchase
        // address. With neither, the address just ends in "?".
        std::wstring url = (resources ? resources->m_PurchaseUrl : std::wstring()) + L"?";
        if (gameId != 0) {
            url += L"gameId=" + std::to_wstring(gameId) + L"&";
        }
        if (!serverId.empty()) {
            url += L"serverId=" + PercentEncode(serverId);
        }
        // The window is restored and the first tab and the store option selected before the
        // address loads into the current browser.
        RestoreMainWindow();
        if (m_pTabBar) {
            m_pTabBar->SelectTab(0);
        }
        if (auto* store = static_cast<COptionUI*>(
                m_pm.FindControl(L"store_btn") ? m_pm.FindControl(L"store_btn")->GetInterface(DUI_CTR_OPTION)
                                               : nullptr)) {
            store->Selected(true, false);
        }
        VESK_LOG(info, "Tolvane", "Open Store Product Url:{}", Utf8(url));
        LoadInCurrentBrowser(url);
        if (auto* log = Module<CUserOperateLogFacade>(ModuleNumber::kUserOperateLogFacade)) {
            log->SendOperateLog(kOperateLogPage, kOperateStore, true, Text(L"id_store").c_str());
        }
    } catch (const std::exception& error) {
        VESK_LOG(warn, "Tolvane", "打开商店失败，异常:{}", error.what());
    }
}

void CMainWindow::MessageOpenClientPage(std::unique_ptr<std::string> request) {
    const std::string text = request ? *request : std::string();
    VESK_LOG(info, "Tolvane", "打开微端页面，JSON数据:{}", text);
    try {
        // Only target "coin" does anything: it restores the window and selects the coins tab.
        // Other or missing targets are ignored.
        const std::optional<Json::Value> root = ParseRequest(text);
        if (!root) {
            return;
        }
        std::string target;
        if (const Json::Value* member = jsonread::FindMember(*root, "target")) {
            if (!member->isString() && !member->isNull()) {
                throw std::runtime_error("target is not a text");
            }
            target = jsonread::ToString(*member).value();
        }
        if (target == "coin") {
            RestoreMainWindow();
            if (m_pTabBar) {
                m_pTabBar->SelectTab(kCoinsTab);
            }
        }
    } catch (const std::exception& error) {
        VESK_LOG(warn, "Tolvane", "打开微端页面失败，异常:{}", error.what());
    }
}

// ---- My Games for a game of the web service ----

void CMainWindow::jumpToExeGameDetail(int gameId) {
    VESK_LOG(info, "Tolvane", "端游AllGame点击跳转端游MyGame详情: {}", gameId);
    try {
        // The My Games option and panels are shown before the host lookup, so the view changes
        // even when no browser host exists.
        if (CControlUI* myGames = m_pm.FindControl(L"mygame_btn")) {
            if (auto* option = static_cast<COptionUI*>(myGames->GetInterface(DUI_CTR_OPTION))) {
                option->Selected(true, false);
            }
        }
        Show(m_pm.FindControl(L"ver_MyGame"), true);
        Show(m_pm.FindControl(L"hor_game_title"), true);
        auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
        if (!host) {
            return;
        }
        // The selection stays when the selected item already carries this id. Otherwise a listed
        // item is selected. An unlisted game clears the selection and asks for its details, and
        // OnExeGameDetail fills the panel when they arrive. The CefRefPtr copy holds a reference
        // to the window for that callback.
        if (!m_pSelectedGameItem || TagOf(m_pSelectedGameItem) != gameId) {
            if (CControlUI* item = FindGameItem(gameId)) {
                SelectGameItem(item);
            } else {
                SelectGameItem(nullptr);
                CefRefPtr<CMainWindow> self(this);
                RequestGameDetailsThen(
                    std::to_wstring(gameId), [self, gameId] { self->OnExeGameDetail(gameId); }, nullptr);
            }
        }
        // The game's page loads whichever branch ran above, while the details may still be on
        // their way.
        host->LoadUrl(GamePageUrl(gameId), kClientTabBrowserId);
    } catch (const std::exception&) {
        VESK_LOG(warn, "Tolvane", "Jump to exe game detail exception");
    }
}

std::wstring CMainWindow::GamePageUrl(int gameId) const {
    return MainSiteUrl(L"/exe/?ac=game&game=" + std::to_wstring(gameId));
}

void CMainWindow::RequestGameDetailsThen(const std::wstring& gameIds, std::function<void()> done,
                                         std::function<void()> failed) {
    // Each call starts its own details request. done runs when it finishes and failed when it
    // fails; callers pass nullptr where a failure needs no action.
    auto* thread = new CGetGameDetailThread(m_pParent, m_hWnd, gameIds);
    thread->SetFinishedCallback(std::move(done));
    thread->SetFailedCallback(std::move(failed));
    thread->Start(true);
}

void CMainWindow::FetchOneGamePictures(const GameDetail& detail) {
    CGamesMainFacade* games = GamesFacade();
    const std::optional<int> id = GameIdNumber(detail.gameId);
    // Fetches only for a numeric id whose images are not known yet. insert(...).second is true
    // only the first time an id enters m_PicturesAsked, so a game's pictures are asked for at most
    // once while its id stays in the set.
    if (games && id && !GameImages(*id) && m_PicturesAsked.insert(*id).second) {
        // In the background: the window keeps answering while the pictures come (WM_GAME_TITLE_REFRESH).
        games->FetchGameImgInBackground(GameDetailList{detail}, m_hWnd);
    }
}

void CMainWindow::ShowDetailOf(int gameId, const GameDetail& detail) {
    // Status 1 offers pre-registration, disabled while an earlier request for this game still
    // waits for its answer. Status 4 shows the game as done and disabled.
    if (detail.status == kStatusPreRegistration) {
        // A pre-registration of the game that waits for its answer is not offered again.
        const bool waiting = IsPreRegisterPending(gameId);
        if (waiting) {
            m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
        }
        SetGameButtonText(L"id_pre_register");
        SetGameButtonEnabled(!waiting);
    } else if (detail.status == kStatusPreRegistered) {
        m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
        SetGameButtonText(L"id_pre_registered");
        SetGameButtonEnabled(false);
    } else {
        SetGameButtonText(L"id_install");
        SetGameButtonEnabled(true);
    }
    Show(m_pm.FindControl(L"unistall_game_btn"), false);
    Show(m_pm.FindControl(L"close_current_game_btn"), false);
    // The id goes into the tags of the button and the name label; openDesktopMyGamePage later
    // reloads the game page from the label's tag when no item is selected.
    SetTag(m_pGameBtn, gameId);
    CControlUI* nameLabel = m_pm.FindControl(L"detail_name_label");
    SetTag(nameLabel, gameId);
    if (nameLabel) {
        nameLabel->SetText(Wide(detail.gameName).c_str());
    }
    if (CControlUI* version = m_pm.FindControl(L"detail_version_label")) {
        version->SetText(Wide(detail.version).c_str());
        version->SetVisible(!detail.version.empty());
    }
    ShowGamePictures(gameId);
    ShowDetailProgress(false);
}

void CMainWindow::OnExeGameDetail(int gameId) {
    GameDetail detail;
    // A game without details gets a blank, disabled button and its bare id as the name, and the
    // version and pictures are emptied, so nothing of the game shown before remains.
    if (!FindGameDetail(gameId, detail)) {
        VESK_LOG(info, "Tolvane", "未找到游戏信息，可能已下架");
        m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
        if (m_pGameBtn) {
            m_pGameBtn->SetText(L"");
        }
        SetGameButtonEnabled(false);
        Show(m_pm.FindControl(L"unistall_game_btn"), false);
        Show(m_pm.FindControl(L"close_current_game_btn"), false);
        CControlUI* nameLabel = m_pm.FindControl(L"detail_name_label");
        SetTag(nameLabel, gameId);
        if (nameLabel) {
            nameLabel->SetText(std::to_wstring(gameId).c_str());
        }
        if (CControlUI* version = m_pm.FindControl(L"detail_version_label")) {
            version->SetText(L"");
        }
        // Nor do the pictures of the game shown before stay over its id.
        for (const wchar_t* name : {L"detail_game_icon", L"game_bkimg_label"}) {
            if (CControlUI* picture = m_pm.FindControl(name)) {
                picture->SetBkImage(L"");
            }
        }
        ShowDetailProgress(false);
        return;
    }
    FetchOneGamePictures(detail);
    // A listed game is shown through its list item; only an unlisted one is drawn here from the
    // details.
    if (CControlUI* item = FindGameItem(gameId)) {
        SelectGameItem(item);
        return;
    }
    ShowDetailOf(gameId, detail);
}

void CMainWindow::openDesktopMyGamePage(int gameId) {
    Show(m_pm.FindControl(L"ver_MyGame"), true);
    Show(m_pm.FindControl(L"hor_game_title"), true);
    const int browserId = m_pTabBar ? m_pTabBar->GetCurrentBrowserId(kBrowserTypeGoogle) : 0;
    CGamesMainFacade* games = GamesFacade();
    // Details are asked for only while the facade holds none. A non-negative id asks for that
    // game; a negative one asks with "-1", and the promoted flag passed on records which was used.
    if (games && games->CopyGameDetailList().empty()) {
        const bool promoted = gameId >= 0;
        CefRefPtr<CMainWindow> self(this);
        RequestGameDetailsThen(
            promoted ? std::to_wstring(gameId) : std::wstring(L"-1"),
            [self, promoted] { self->OnPromotedGameDetail(promoted); }, nullptr);
    }
    auto* host = Module<CBrowserHost>(ModuleNumber::kSharedSession);
    // The page reloads for the selected item, or else for the id the name label was tagged with
    // when that is positive; with neither, nothing loads.
    if (m_pSelectedGameItem) {
        if (host) {
            host->LoadUrl(GamePageUrl(TagOf(m_pSelectedGameItem)), browserId);
        }
        UpdateGameDetail(m_pSelectedGameItem);
    } else if (CControlUI* nameLabel = m_pm.FindControl(L"detail_name_label");
               nameLabel && TagOf(nameLabel) > 0) {
        if (host) {
            host->LoadUrl(GamePageUrl(TagOf(nameLabel)), browserId);
        }
    }
}

void CMainWindow::OnPromotedGameDetail(bool promoted) {
    CGamesMainFacade* games = GamesFacade();
    if (!games) {
        return;
    }
    const GameDetailList details = games->CopyGameDetailList();
    // Trace: an empty list after a promoted request calls openDesktopMyGamePage(-1), which asks
    // again with "-1" and promoted false. If that also brings nothing, this second pass only logs,
    // so there is at most one retry.
    if (details.empty()) {
        if (promoted) {
            openDesktopMyGamePage(-1);
        } else {
            VESK_LOG(info, "Tolvane", "推荐游戏已下架，未在GameDetailList中找到");
        }
        return;
    }
    // Only the first detail in the list is shown, and its page loads into the current browser.
    const GameDetail detail = details.front();
    const std::optional<int> id = GameIdNumber(detail.gameId);
    if (!id) {
        return;
    }
    FetchOneGamePictures(detail);
    ShowDetailOf(*id, detail);
    LoadInCurrentBrowser(GamePageUrl(*id));
}

// ---- Pre-registration ----

void CMainWindow::OnPreRegisterResult(int gameId, std::unique_ptr<std::string> reply) {
    // No reply (the request failed or timed out) and a reply that cannot be read are failures the player is
    // told of, as a refusal is: the game's button that waited for the answer comes back. The answer is the
    // game's: the panel may show another game by now, which it leaves as it is.
    EndPreRegister(gameId);
    // A reply that parses to anything but an object counts as unreadable; state then reads false,
    // the same as a refusal.
    std::optional<Json::Value> root = reply ? jsonread::Parse(*reply) : std::nullopt;
    if (root && !root->isObject()) {
        root.reset();
    }
    const Json::Value* stateMember = root ? jsonread::FindMember(*root, "state") : nullptr;
    const bool state = stateMember && jsonread::ToBool(*stateMember).value_or(false);
    // point stays 0 unless data.point is an integral value that ToInt32 accepts.
    int point = 0;
    const Json::Value* data = root ? jsonread::FindMember(*root, "data") : nullptr;
    if (data && data->isObject()) {
        const Json::Value* member = jsonread::FindMember(*data, "point");
        if (member && member->isIntegral()) {
            point = jsonread::ToInt32(*member).value_or(0);
        }
    }
    if (state) {
        // Pre-registered from now on, also when its panel is shown before its details came again.
        ChangeGameDetail(gameId, [](GameDetail& detail) { detail.status = kStatusPreRegistered; });
        UpdateUserGameList(std::to_wstring(gameId), 1);
        CefRefPtr<CMainWindow> self(this);
        // The pre-registration is done whether or not the game's details come to name it.
        const std::function<void()> show = [self, gameId, point] {
            self->ShowPreRegisterSuccess(gameId, point);
        };
        // The same function is both the success and the failure callback, so the success box
        // appears however the details request ends.
        RequestGameDetailsThen(std::to_wstring(gameId), show, show);
        return;
    }
    ShowMessageBox(MESSAGEBOX_ERROR, Text(L"id_note"), Text(L"id_pre_registration_failed_tips"));
    // Only a panel that still shows this game gets its button back; the error box shows either
    // way.
    if (PanelShowsGame(gameId)) {
        SetGameButtonEnabled(true);
    }
}

void CMainWindow::ShowPreRegisterSuccess(int gameId, int point) {
    CGamesMainFacade* games = GamesFacade();
    if (!games) {
        return;
    }
    GameDetail detail;
    // The name comes from the details when they are known, else from the panel's name label while
    // it still shows this game; otherwise it stays empty.
    std::wstring name = FindGameDetail(gameId, detail) ? Wide(detail.gameName) : std::wstring();
    // The panel the button was pressed in, unless the player went on to another game meanwhile.
    const bool shown = PanelShowsGame(gameId);
    if (name.empty() && shown) {
        // The details did not come: the panel still names the game.
        name = m_pm.FindControl(L"detail_name_label")->GetText().GetData();
    }
    GameImgInfo* images = GameImages(gameId);
    const std::wstring icon = images ? images->icon_s : std::wstring();
    // A game not yet in the list gets an item made from the name and small icon found here, either
    // of which may be empty.
    CControlUI* item = FindGameItem(gameId);
    if (!item) {
        item = CreateGameItem(gameId, name, icon);
    }
    if (shown) {
        if (item) {
            SelectGameItem(item);
        }
        m_dwGameBtnDisabledColor = kPreRegisteredDisabledColor;
        SetGameButtonText(L"id_pre_registered");
        SetGameButtonEnabled(false);
    }
    // Uses the rich box's markup: line breaks around the game name, which gets its own font and
    // colour, and the points filled into the first %s of the last text.
    const std::wstring content = Text(L"id_pre_reg_success_1") + L"<n><f 1><c #FF0000>" + name +
                                 L"</c></f><n><n>" + Text(L"id_pre_reg_success_3") + L"<n><n>" +
                                 FormatWithText(Text(L"id_pre_reg_success_4"), std::to_wstring(point));
    ShowRichMessageBox(Text(L"id_pre_reg_title"), content);
}

// Without the message box module nothing shows and the result is MESSAGEBOX_RESULT_CLOSED, so
// callers see the same value as a closed box.
MessageBoxResult CMainWindow::ShowMessageBox(int type, const std::wstring& title,
                                             const std::wstring& content) {
    auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade);
    if (!boxes) {
        return MESSAGEBOX_RESULT_CLOSED;
    }
    return boxes->CreateMessageBoxWindow(static_cast<MessageBoxType>(type), title, content, m_hWnd);
}

// Same fallback as ShowMessageBox; the content is shown as rich text, so its markup is
// interpreted.
MessageBoxResult CMainWindow::ShowRichMessageBox(const std::wstring& title, const std::wstring& content) {
    auto* boxes = Module<CMessageBoxFacade>(ModuleNumber::kMessageBoxFacade);
    if (!boxes) {
        return MESSAGEBOX_RESULT_CLOSED;
    }
    return boxes->CreateRichMessageBoxWindow(RICHMESSAGEBOX_TEXT, title, content, m_hWnd);
}

}  // namespace Browser
