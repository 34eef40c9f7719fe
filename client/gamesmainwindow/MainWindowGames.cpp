// The main window's part in playing a client game: the launch once the web service answered the game login
// information request, the actions a running game sends through the game bridge, the one answer the window
// itself gives ("user_info"), and the online-point report.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include <json/json.h>

#include "client/app/GamesMainFacade.h"
#include "client/gamesmainwindow/ControlLookup.h"
#include "client/gamesmainwindow/MainWindow.h"
#include "client/requests/GameDetail.h"
#include "client/requests/GetPayTokenThread.h"
#include "client/requests/LogintReportThread.h"
#include "client/requests/OnlinePointTaskReportThread.h"
#include "commlib/GameBridgeMessages.h"
#include "commlib/VeskServerManager.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "platform/winapi/CodePage.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/ClientConfigManager.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskDownConfigUtils.h"
#include "utilitylib/VeskGameManager.h"

using namespace DuiLib;

namespace Browser {

namespace {

// The members of an action as its table reads them: an absent or null member is 0 or "", a member of
// another type marks the action as broken (it is then dropped with the "Json Error" warning).
class ActionMembers {
public:
    explicit ActionMembers(const Json::Value& root) : m_root(root) {}

    int Int(const char* key) {
        const Json::Value* member = jsonread::FindMember(m_root, key);
        const std::optional<int32_t> value = member ? jsonread::ToInt32(*member) : std::optional<int32_t>(0);
        m_ok = m_ok && value.has_value();
        return value.value_or(0);
    }

    std::string Text(const char* key) {
        const Json::Value* member = jsonread::FindMember(m_root, key);
        std::optional<std::string> value =
            member ? jsonread::ToString(*member) : std::optional<std::string>("");
        m_ok = m_ok && value.has_value();
        return value ? std::move(*value) : std::string();
    }

    bool Ok() const { return m_ok; }

private:
    const Json::Value& m_root;
    bool m_ok = true;
};

void WarnJsonError() {
    VESK_LOG(warn, "Tolvane", "Game Action Message Error: Json Error");
}

// The installed version of the game as the records file has it (-1 for a game without a record).
int InstalledVersionCode(int gameId) {
    return VeskDownConfigUtils::GetGameConfigInfoModelFromGameid(gameId).version_code;
}

}  // namespace

// --- Launch --------------------------------------------------------------------------------------------

void CMainWindow::OnGameLoginInfoReady(int gameId, bool answered) {
    VESK_LOG(info, "Tolvane", "进入游戏{}", gameId);
    EndPlayRequest(gameId);
    if (IsGameRunning(gameId)) {
        // One process per game: the bridge serves one session of it, and the panel closes one.
        VESK_LOG(warn, "Tolvane", "game {} runs already: not started again", gameId);
        if (PanelShowsGame(gameId)) {
            ShowGameRunning();
        }
        return;
    }
    if (!answered) {
        // A busy or restarting service, or none at all: the game is as it was, and can be started again.
        VESK_LOG(warn, "Tolvane", "no answer to play game {} by: not started", gameId);
        ShowWarningBox(L"id_start_game_failed_tips");
        return;
    }
    const GameLoginVeskInfoModel model = VeskGameManager::getInstance().GetVeskLoginModelFromGameid(gameId);
    if (model.gameStatus == 3) {
        VESK_LOG(info, "Tolvane", "游戏已下架，无法进入");
        ShowWarningBox(L"id_game_taken_down_tips_will_remove");
        // Whatever the user answered: the game is gone from the platform.
        UninstallGame(gameId);
        // Nor does the panel keep showing it, or offer to install it again (RemoveGameFromPanel).
        RemoveGameFromPanel(gameId);
        return;
    }
    if (model.userStatus == 1) {
        VESK_LOG(info, "Tolvane", "已封号，无法进入");
        ShowWarningBox(L"id_account_block_tips");
        return;
    }
    const int installedVersion = InstalledVersionCode(gameId);
    if (model.versionCode > installedVersion) {
        VESK_LOG(info, "Tolvane", "有新版号，需要升级处理，无法进入");
        ShowWarningBox(L"id_new_version_upgrade_tips");
        std::string version;
        const bool known = ChangeGameDetail(gameId, [&](GameDetail& detail) {
            detail.versionCode = model.versionCode;
            detail.version = model.version;
            if (!model.url.empty()) {
                detail.url = model.url;
            }
            version = detail.version;
        });
        // The details now list the newer version: the game's panel offers the update whenever it shows it.
        if (PanelShowsGame(gameId)) {
            SetGameButtonText(L"id_update");
            if (known) {
                SetControlText(L"detail_version_label", winapi::Utf8ToWide(version));
            }
        }
        return;
    }

    const std::wstring userId = CurrentUserId();
    GameRunConfig config;
    config.product = "Vesk";
    // The user id as its leading digits (a login always gives a decimal one).
    config.uid = std::max(0, ReadGameId(userId));
    config.gameId = gameId;
    config.language = LanguageManager::GetInstance().GetCurrentLanguageCode();
    VeskServerManager& bridge = VeskServerManager::GetInstance();
    config.port = bridge.GetPort();
    config.actionId = bridge.GenerateActionIdAndInsert(std::to_string(gameId), winapi::WideToUtf8(userId));
    switch (VeskGameManager::getInstance().StartGame(config)) {
        case GameStartExeMissing:
            ShowWarningBox(L"id_game_deleted_tips");
            ChangeGameDetail(gameId, [&](GameDetail& detail) { detail.versionCode = model.versionCode; });
            // Its record is gone with its program (state -1): its panel offers Install, and nothing is left
            // to uninstall.
            if (PanelShowsGame(gameId)) {
                SetGameButtonText(L"id_install");
                Show(m_pm.FindControl(L"unistall_game_btn"), false);
            }
            return;
        case GameStartCreateFailed:
            ShowWarningBox(L"id_start_game_failed_tips");
            return;
        default:
            break;
    }
    ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameType"), std::wstring(L"Client"));
    ClientConfigManager::GetInstance().SaveConfig(std::wstring(L"LastGameId"), std::to_wstring(gameId));
    SendGameEvent(gameId, installedVersion, "game_open");
    UpdateUserGameList(std::to_wstring(gameId), 1);
    if (PanelShowsGame(gameId)) {
        ShowGameRunning();
    }
}

void CMainWindow::ShowGameRunning() {
    SetGameButtonText(L"id_running");
    SetGameButtonEnabled(false);
    if (CControlUI* close = m_pm.FindControl(L"close_current_game_btn")) {
        close->SetVisible(true);
    }
}

// --- Actions -------------------------------------------------------------------------------------------

void CMainWindow::OnGameAction(const std::string& action, const std::string& json) {
    // The bridge waits in SendMessage for this handler: nothing may leave it.
    try {
        HandleGameAction(action, json);
    } catch (const std::exception& error) {
        ReportGameError("CMainWindow::OnGameAction", error.what());
    } catch (...) {
        ReportGameError("CMainWindow::OnGameAction", "unknown exception");
    }
}

void CMainWindow::HandleGameAction(const std::string& action, const std::string& json) {
    // The action's text may carry what the game knows of the user: only its size is logged.
    VESK_LOG(info, "Tolvane", "Received action: {}, data length: {}", action, json.size());
    const std::optional<Json::Value> root = jsonread::Parse(json);
    if (!root || !(root->isObject() || root->isNull())) {
        WarnJsonError();
        return;
    }
    ActionMembers members(*root);

    if (action == "init") {
        const int gameId = members.Int("game_id");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        VESK_LOG(info, "Tolvane", "开始上报游戏登录初始化-game_login_init");
        SendGameEvent(gameId, InstalledVersionCode(gameId), "game_login_init");
    } else if (action == "open_window") {
        const std::string url = members.Text("url");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        OpenCommonTabWindow(winapi::Utf8ToWide(url));
        VESK_LOG(info, "Tolvane", "Open New Window Url, length: {}", url.size());
    } else if (action == "pay") {
        PayRequestInfo request;
        request.game_id = members.Int("game_id");
        request.is_sub = members.Int("is_sub");
        request.type = members.Int("type");
        request.goods_id = winapi::Utf8ToWide(members.Text("goods_id"));
        request.role = winapi::Utf8ToWide(members.Text("role"));
        request.roleid = winapi::Utf8ToWide(members.Text("roleid"));
        request.extraInfo = winapi::Utf8ToWide(members.Text("extraInfo"));
        if (!members.Ok()) {
            return WarnJsonError();
        }
        request.lang = winapi::Utf8ToWide(LanguageManager::GetInstance().GetCurrentLanguageCode());
        request.versionCode =
            VeskGameManager::getInstance().GetGameConfigInfoModelFromGameid(request.game_id).version_code;
        StartPayTokenRequest(request);
    } else if (action == "login_report") {
        const int loginStatus = members.Int("login_status");
        const int gameId = members.Int("game_id");
        const std::string serverId = members.Text("server_id");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        if (loginStatus != 0) {
            VESK_LOG(warn, "Tolvane", "游戏登录结果失败，gameId:{}, loginStatus: {}", gameId, loginStatus);
            return;
        }
        VESK_LOG(info, "Tolvane", "开始上报游戏登录结果-game_login, gameId:{}, loginStatus: {}", gameId,
                 loginStatus);
        SendGameEvent(gameId, InstalledVersionCode(gameId), "game_login");
        SendGameLoginReport(GameLoginReportInfo{std::to_string(gameId), serverId.empty() ? "1" : serverId});
    } else if (action == "user_info") {
        const std::string actionId = members.Text("action_id");
        const int gameId = members.Int("game_id");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        AnswerUserInfo(action, actionId, gameId);
    } else if (action == "support") {
        // Read as the game sends them, though the page does not use them.
        members.Int("game_id");
        members.Text("role_id");
        members.Text("role_name");
        members.Text("language");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        OpenSupportPage();
    } else if (action == "passive_close_game" || action == "close_game") {
        const int gameId = members.Int("game_id");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        if (action == "close_game") {
            VESK_LOG(info, "Tolvane", "Game Close UI更新: {}", gameId);
        } else {
            VESK_LOG(info, "Tolvane", "Passive Game Close UI更新: {}", gameId);
        }
        VeskGameManager::getInstance().SetGameRunState(gameId, GameRunStateNotRunning);
        if (SelectedGameId() == gameId) {
            SetGameButtonText(L"id_start_game");
            SetGameButtonEnabled(true);
            if (CControlUI* close = m_pm.FindControl(L"close_current_game_btn")) {
                close->SetVisible(false);
            }
        }
    } else if (action == "restart_game") {
        const int gameId = members.Int("game_id");
        if (!members.Ok()) {
            return WarnJsonError();
        }
        VESK_LOG(info, "Tolvane", "Game Restart UI更新，启动游戏: {}", gameId);
        VeskGameManager::getInstance().SetGameRunState(gameId, GameRunStateNotRunning);
        BeginPlayRequest(gameId);
    }
}

void CMainWindow::AnswerUserInfo(const std::string& action, const std::string& actionId, int gameId) {
    Json::Value answer(Json::objectValue);
    answer["return_action"] = action;
    auto* login = Module<CLoginFacade>(ModuleNumber::kLoginFacade);
    const std::string cookie = login ? winapi::WideToUtf8(login->GetUserLoginCookie()) : std::string();
    // The cookie is the user's login: its size only.
    VESK_LOG(info, "Tolvane", "User Info Cookie, length: {}", cookie.size());
    const UserInfoCookie& cookies = ReadUserInfoCookie(cookie);
    if (login && cookies.readable) {
        Json::Value data(Json::objectValue);
        data["game_id"] = gameId;
        data["uid"] = cookies.uid;
        data["vip"] = login->GetVipName();
        data["platform_level"] = login->GetPlatformLevel();
        data["nickname"] = cookies.nickname;
        data["picture"] = cookies.picture;
        answer["data"] = data;
    } else {
        answer["code"] = static_cast<int>(VESK_USER_COOKIE_ERROR);
        answer["msg"] = GetVeskErrorText(VESK_USER_COOKIE_ERROR);
    }
    if (!DeliverToGame(actionId, jsonread::WriteCompact(answer))) {
        VESK_LOG(warn, "Tolvane", "user_info answer not delivered: no game for its action id");
    }
}

const CMainWindow::UserInfoCookie& CMainWindow::ReadUserInfoCookie(const std::string& cookie) {
    if (m_userInfoCookie && m_userInfoCookie->text == cookie) {
        return *m_userInfoCookie;
    }
    UserInfoCookie read;
    read.text = cookie;
    const std::optional<Json::Value> cookies = jsonread::Parse(cookie);
    if (cookies && (cookies->isObject() || cookies->isNull())) {
        ActionMembers members(*cookies);
        read.uid = members.Text("vesk_uid");
        read.nickname = members.Text("vesk_name");
        read.picture = members.Text("vesk_user_img");
        // A cookie member that is not text is a broken cookie, answered as one.
        read.readable = members.Ok();
    }
    m_userInfoCookie = std::move(read);
    return *m_userInfoCookie;
}

void CMainWindow::OpenSupportPage() {
    auto* resources = Module<CResourceFacade>(ModuleNumber::kResourceFacade);
    if (!resources) {
        return;
    }
    resources->ChangeLanguageUrl();
    // The site's own scheme: an address without one would not be opened as the site.
    const std::wstring url = SiteLoginUrl(resources->m_SupportRedirect);
    if (url.empty()) {
        return;
    }
    OpenCommonTabWindow(url);
    // The address carries the user's auth: its size only.
    VESK_LOG(info, "Tolvane", "Open Question Url, length: {}", url.size());
}

bool CMainWindow::ChangeGameDetail(int gameId, const std::function<void(GameDetail&)>& change) {
    CGamesMainFacade* games = GamesFacade();
    if (!games) {
        return false;
    }
    return games->UseGameDetailList([&](GameDetailList& details) {
        for (GameDetail& detail : details) {
            if (GameIdNumber(detail.gameId) == gameId) {
                change(detail);
                return true;
            }
        }
        return false;
    });
}

std::wstring CMainWindow::CurrentUserId() const {
    auto* users = Module<CUsersFacade>(ModuleNumber::kUsersFacade);
    const wchar_t* id = users ? users->GetUserUId() : nullptr;
    return id ? std::wstring(id) : std::wstring();
}

void CMainWindow::SetControlText(const wchar_t* name, const std::wstring& text) {
    if (CControlUI* control = m_pm.FindControl(name)) {
        control->SetText(text.c_str());
    }
}

void CMainWindow::ReportGameError(const char* where, const char* what) {
    if (auto* logHelper = Module<CLogHelper>(ModuleNumber::kLogHelper)) {
        logHelper->Error(L"Catch Error", L"%hs %hs", where, what);
    }
    VESK_LOG(err, "Tolvane", "{}: {}", where, what);
}

// --- Online-point task ---------------------------------------------------------------------------------

void CMainWindow::OnOnlinePointTask(int gameId) {
    try {
        SendOnlinePointTaskReport(gameId);
    } catch (const std::exception& error) {
        ReportGameError("CMainWindow::OnOnlinePointTask", error.what());
    } catch (...) {
        ReportGameError("CMainWindow::OnOnlinePointTask", "unknown exception");
    }
}

// --- Requests and the bridge ----------------------------------------------------------------------

void CMainWindow::SendGameLoginReport(const GameLoginReportInfo& report) {
    (new LogintReportThread(m_pParent, report, m_hWnd))->Start(true);
}

void CMainWindow::StartPayTokenRequest(const PayRequestInfo& request) {
    (new GetPayTokenThread(m_pParent, request, m_hWnd))->Start(true);
}

void CMainWindow::SendOnlinePointTaskReport(int gameId) {
    (new OnlinePointTaskReportThread(gameId, m_pParent, m_hWnd))->Start(true);
}

bool CMainWindow::DeliverToGame(const std::string& actionId, const std::string& text) {
    return VeskServerManager::GetInstance().deliver(actionId, text, true);
}

}  // namespace Browser
