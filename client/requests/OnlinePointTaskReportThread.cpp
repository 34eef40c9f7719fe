/*
 * Reports the online-point task for one game and only logs the outcome. MakeRequestValues refuses
 * a non-positive game id before anything is sent, logs the address and sets the id as the only
 * parameter. HttpResponseAnalyze reads the JSON reply's "state" to log success or failure, and
 * OnRequestFailed logs the HTTP client's error.
 */
#include "client/requests/OnlinePointTaskReportThread.h"

#include <optional>
#include <string>

#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"

namespace {

constexpr char kLogTag[] = "Tolvane";

}  // namespace

OnlinePointTaskReportThread::OnlinePointTaskReportThread(int gameId, CFacadeBase* parent, HWND window)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=pointTask&ac=onlineTask", Method::kGet,
                        kReadLimit, false, Extras::kCookie),
      m_nGameId(gameId) {}

bool OnlinePointTaskReportThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    // Returning false stops the request here, so an id of 0 or below never reaches the service.
    if (m_nGameId <= 0) {
        return false;
    }
    VESK_LOG(info, kLogTag, "Request for report onlinePointTask, url={}, gameId: {}",
             CCharacterConversion::GetUtf8FromeUnicode(LoggableAddress(m_strUrl)), m_nGameId);
    values.params = {{L"game_id", std::to_wstring(m_nGameId)}};
    return true;
}

void OnlinePointTaskReportThread::HttpResponseAnalyze(char* text) {
    VESK_LOG(info, kLogTag, "Request for report onlinePointTask, resp: {}", text);
    const std::optional<Json::Value> reply = jsonread::Parse(text);
    if (!reply) {
        VESK_LOG(err, kLogTag, "Request for report onlinePointTask failed, resp: {}", text);
        return;
    }
    // A reply that is no object or has no "state" ends here, with only the reply logged above.
    const Json::Value* state = reply->isObject() && reply->isMember("state") ? &(*reply)["state"] : nullptr;
    if (state == nullptr) {
        return;
    }
    // A "state" that cannot be read as a truth value counts as a failure.
    if (jsonread::ToBool(*state).value_or(false)) {
        VESK_LOG(info, kLogTag, "Request for report onlinePointTask success, gameId: {}", m_nGameId);
    } else {
        VESK_LOG(err, kLogTag, "Request for report onlinePointTask failed, resp: {}", text);
    }
}

void OnlinePointTaskReportThread::OnRequestFailed(const char* what) {
    VESK_LOG(err, kLogTag, "Request for report onlinePointTask exception: {}", what);
}
