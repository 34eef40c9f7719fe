/*
 * Fetches details for a list of game ids, parses the reply and merges it into the games main
 * facade's list under that facade's lock. It then posts the finished or the failed callback to the
 * UI thread through the facade. Each ending path claims the outcome before acting, except the
 * time-out, which only posts the failed callback. MergeReply reads only its parameters.
 */
#include "client/requests/GetGameDetailThread.h"

#include <algorithm>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"

namespace {

constexpr char kLogTag[] = "Tolvane";

}  // namespace

CGetGameDetailThread::CGetGameDetailThread(CFacadeBase* parent, HWND mainWindow, std::wstring gameIds)
    : CWebRequestThread(parent, mainWindow, MainSiteRoot() + L"/?ct=exeGame&ac=getGameDetail", Method::kGet,
                        kReadLimit),
      m_strGameIds(std::move(gameIds)) {}

bool CGetGameDetailThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    const std::string clientId = VeskConfig::VeskUtils::GetClientId();
    // The ids are sent as gameIds, while the signature carries them under gameId together with ct
    // and ac, which travel in the address.
    values.params = {{L"gameIds", m_strGameIds},
                     {L"clientId", CCharacterConversion::GetUnicodeFromeUtf8(clientId)}};
    values.signature = {{"gameId", CCharacterConversion::GetUtf8FromeUnicode(m_strGameIds)},
                        {"clientId", clientId},
                        {"ct", "exeGame"},
                        {"ac", "getGameDetail"}};
    return true;
}

bool CGetGameDetailThread::MergeReply(CFacadeBase* parent, const char* text) {
    VESK_LOG(info, kLogTag, "GameDetail Response: {}", text);
    // An empty reply fails without being parsed.
    if (*text == '\0') {
        return false;
    }
    const std::optional<Json::Value> reply = jsonread::Parse(text);
    if (!reply) {
        VESK_LOG(err, kLogTag, "GameDetail JSON解析错误.");
        return false;
    }
    // A missing or non-boolean state counts as false.
    if (!jsonread::MemberBool(*reply, "state").value_or(false)) {
        VESK_LOG(err, kLogTag, "GameDetail 请求失败，state为false.");
        return false;
    }
    const Json::Value* data = jsonread::FindMember(*reply, "data");
    const Json::Value* games = data != nullptr ? jsonread::FindMember(*data, "gameInfoList") : nullptr;
    // An object is accepted as well as an array; iterating an object yields its member values.
    if (games == nullptr || !(games->isArray() || games->isObject())) {
        VESK_LOG(err, kLogTag, "GameDetail 数据结构异常，无法解析data.gameInfoList");
        return false;
    }
    // An object's members come in byte order of their names, as elements.
    std::vector<GameDetail> details;
    for (const Json::Value& element : *games) {
        const std::optional<GameDetail> detail = ReadGameDetail(element);
        if (!detail) {
            // A member that cannot be read fails the reply from here on; what came before stays merged.
            break;
        }
        details.push_back(*detail);
    }
    // Complete only when every element was read. With 5 elements and the third unreadable, 2 are
    // merged and the reply still fails.
    const bool complete = details.size() == games->size();
    auto* facade = parent != nullptr ? static_cast<CGamesMainFacade*>(parent->GetModule(
                                           static_cast<int>(ModuleNumber::kGamesMainFacade)))
                                     : nullptr;
    if (facade != nullptr) {
        // The whole batch is merged while holding the facade's single lock on the list.
        facade->UseGameDetailList([&details](GameDetailList& list) {
            for (const GameDetail& detail : details) {
                // Taken-down games are skipped here; MergeGameDetail would refuse them too.
                if (detail.status == GameDetail::kTakenDown) {
                    continue;
                }
                if (!GameIdNumber(detail.gameId)) {
                    VESK_LOG(warn, kLogTag, "GameDetail: game id \"{}\" is not a number, skipped",
                             detail.gameId);
                    continue;
                }
                // Only chooses the log line; MergeGameDetail does its own search.
                const bool known = std::any_of(list.begin(), list.end(), [&detail](const GameDetail& entry) {
                    return GameIdNumber(entry.gameId) == GameIdNumber(detail.gameId);
                });
                if (known) {
                    VESK_LOG(debug, kLogTag, "游戏详情列表存在该游戏:{}，更新Detail", detail.gameId);
                } else {
                    VESK_LOG(debug, kLogTag, "游戏详情列表无该游戏:{}，加入List", detail.gameId);
                }
                MergeGameDetail(list, detail);
            }
        });
    }
    // Entries already merged stay in the list even when this is false.
    return complete;
}

void CGetGameDetailThread::HttpResponseAnalyze(char* text) {
    // Once given up on, the request changes nothing: the merge and the callback belong to the outcome.
    if (!ClaimOutcome()) {
        return;
    }
    // The merge result picks which callback is posted.
    PostCallback(MergeReply(m_pParent, text) ? m_FinishedCallback : m_FailedCallback);
}

void CGetGameDetailThread::OnRequestFailed(const char* what) {
    VESK_LOG(warn, kLogTag, "game details failed: {}", what);
    // Logs the reason, then posts the failed callback subject to PostCallback's checks.
    PostCallback(m_FailedCallback);
}

void CGetGameDetailThread::OnNoReply(const char* why) {
    // A missing reply is handled as a failure, with its reason logged.
    OnRequestFailed(why);
}

void CGetGameDetailThread::PostCallback(const std::function<void()>& callback) {
    // Nothing is posted for an unset callback, or when the outcome cannot be claimed.
    if (!callback || !ClaimOutcome()) {
        return;
    }
    auto* facade = GetSibling<CGamesMainFacade>(ModuleNumber::kGamesMainFacade);
    if (facade != nullptr) {
        // The task keeps its own copy: this object is deleted when the request ends.
        facade->PostUiTask(m_hWnd, callback);
    }
}

void CGetGameDetailThread::TimeoutExit() {
    // The give-up owns the outcome; the task is only posted.
    auto* facade = GetSibling<CGamesMainFacade>(ModuleNumber::kGamesMainFacade);
    if (m_FailedCallback && facade != nullptr) {
        facade->PostUiTask(m_hWnd, m_FailedCallback);
    }
}
