#include "client/requests/GetGameLoginInfoThread.h"

#include <optional>

#include "client/requests/GameDetail.h"
#include "client/requests/RequestMessages.h"
#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskGameManager.h"
#include "utilitylib/VeskUtils.h"

namespace {

constexpr char kConsoleLabel[] = "GetGameLoginInfoThread";

// The member `key` of `data` as the reply rules read it: a missing member is null.
const Json::Value& MemberOrNull(const Json::Value& data, const char* key) {
    static const Json::Value kNull;
    const Json::Value* member = jsonread::FindMember(data, key);
    return member != nullptr ? *member : kNull;
}

// Fills the model from "data"; false when a member cannot be read.
bool ReadData(const Json::Value& data, GameLoginVeskInfoModel& model) {
    if (!data.isObject()) {
        return false;
    }
    const std::optional<int> gameStatus = jsonread::ToInt32(MemberOrNull(data, "gameStatus"));
    const std::optional<int> userStatus = jsonread::ToInt32(MemberOrNull(data, "userStatus"));
    const std::optional<bool> isTestUser = jsonread::ToBool(MemberOrNull(data, "isTestUser"));
    const std::optional<int> versionCode = jsonread::ToInt32(MemberOrNull(data, "versionCode"));
    const std::optional<std::string> version = jsonread::ToString(MemberOrNull(data, "version"));
    const std::optional<std::string> url = jsonread::ToString(MemberOrNull(data, "url"));
    if (!gameStatus || !userStatus || !isTestUser || !versionCode || !version || !url) {
        return false;
    }
    model.gameStatus = *gameStatus;
    model.userStatus = *userStatus;
    model.isTestUser = *isTestUser;
    if (const Json::Value* loginParam = jsonread::FindMember(data, "loginParam")) {
        model.loginParam = jsonread::WriteCompact(*loginParam);
    }
    model.versionCode = *versionCode;
    model.version = *version;
    model.url = *url;
    return true;
}

}  // namespace

GetGameLoginInfoThread::GetGameLoginInfoThread(CFacadeBase* parent, std::wstring gameId, HWND window)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=exeGame&ac=play", Method::kPost, kReadLimit),
      m_strGameId(std::move(gameId)) {}

bool GetGameLoginInfoThread::MakeRequestValues(CLoginFacade* login, RequestValues& values) {
    const std::string gameId = CCharacterConversion::GetUtf8FromeUnicode(m_strGameId);
    if (!GameIdNumber(gameId)) {
        return false;
    }
    const std::wstring userId = login->GetUId();
    const std::string clientId = VeskConfig::VeskUtils::GetClientId();
    values.signature = {{"gameId", gameId},
                        {"userId", CCharacterConversion::GetUtf8FromeUnicode(userId)},
                        {"clientId", clientId}};
    values.params = ParamsOf(values.signature);
    return true;
}

std::string GetGameLoginInfoThread::ConsoleLine(const char* text) {
    std::optional<Json::Value> reply = jsonread::Parse(text);
    Json::Value* data = reply && reply->isObject() ? &(*reply)["data"] : nullptr;
    if (data == nullptr || !data->isObject() || jsonread::FindMember(*data, "loginParam") == nullptr) {
        return kConsoleLabel + std::string(text);
    }
    // What the game logs in with stays off the console: its length tells whether it came.
    const std::size_t length = jsonread::WriteCompact((*data)["loginParam"]).size();
    (*data)["loginParam"] = "(" + std::to_string(length) + " bytes)";
    std::string line = kConsoleLabel + jsonread::WriteCompact(*reply);
    line.pop_back();
    return line;
}

LPARAM GetGameLoginInfoThread::StoreReply(int gameId, const char* text) {
    const std::optional<Json::Value> reply = jsonread::Parse(text);
    const Json::Value* state = reply ? jsonread::FindMember(*reply, "state") : nullptr;
    // A refusal ("server busy", "not logged in") says nothing about the game itself: only what an answer's
    // data says is kept, so that a refusal is never read as the game being taken down.
    if (state == nullptr || !jsonread::ToBool(*state).value_or(false)) {
        return kNotAnswered;
    }
    if (const Json::Value* data = jsonread::FindMember(*reply, "data")) {
        GameLoginVeskInfoModel model;
        if (!ReadData(*data, model)) {
            return kNotAnswered;
        }
        model.gameId = gameId;
        VeskGameManager::getInstance().UpdateGameLoginVeskInfoModel(model);
    }
    return 0;
}

void GetGameLoginInfoThread::HttpResponseAnalyze(char* text) {
    VESK_LOG(debug, "Tolvane", "{}", ConsoleLine(text));
    const std::optional<int> gameId = GameIdNumber(CCharacterConversion::GetUtf8FromeUnicode(m_strGameId));
    // Once given up on, the request stores nothing.
    if (!gameId || !ClaimOutcome()) {
        return;
    }
    const LPARAM answer = StoreReply(*gameId, text);
    PostResult(m_hWnd, WM_GAME_LOGIN_INFO_READY, static_cast<WPARAM>(static_cast<unsigned>(*gameId)), answer);
}

void GetGameLoginInfoThread::OnRequestFailed(const char* /*what*/) {
    const std::optional<int> gameId = GameIdNumber(CCharacterConversion::GetUtf8FromeUnicode(m_strGameId));
    if (gameId) {
        PostResult(m_hWnd, WM_GAME_LOGIN_INFO_READY, static_cast<WPARAM>(static_cast<unsigned>(*gameId)),
                   kNotAnswered);
    }
}

void GetGameLoginInfoThread::OnNoReply(const char* why) {
    VESK_LOG(warn, "Tolvane", "play request of game {}: {}", CCharacterConversion::GetUtf8FromeUnicode(m_strGameId),
             why);
    OnRequestFailed(why);
}

void GetGameLoginInfoThread::TimeoutExit() {
    // The player pressed Start and waits: a service too slow to answer is no answer to play by, as a
    // failure of the client is. The give-up owns the outcome, so the message goes out unclaimed.
    const std::optional<int> gameId = GameIdNumber(CCharacterConversion::GetUtf8FromeUnicode(m_strGameId));
    if (gameId) {
        PostMessageW(m_hWnd, WM_GAME_LOGIN_INFO_READY, static_cast<WPARAM>(static_cast<unsigned>(*gameId)),
                     kNotAnswered);
    }
}
