/*
 * Builds the signed form for one game event report. The base class sends it and hands the reply to
 * HttpResponseAnalyze.
 */
#include "client/requests/EventReportThread.h"

#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/KivConfig.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"

EventReportThread::EventReportThread(CFacadeBase* parent, GameEventInfo event, HWND window)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=exeGame&ac=gameReport", Method::kPost,
                        kReadLimit),
      m_Event(std::move(event)) {}

bool EventReportThread::MakeRequestValues(CLoginFacade* login, RequestValues& values) {
    // The configuration is loaded again on each request, only to read the installed version.
    CKivConfig config;
    config.LoadConfig();
    values.signature = {{"clientId", VeskConfig::VeskUtils::GetClientId()},
                        {"gameId", m_Event.gameId},
                        {"uid", CCharacterConversion::GetUtf8FromeUnicode(login->GetUId())},
                        {"action", m_Event.action},
                        {"game_version", m_Event.gameVersion},
                        {"operatetime", CCharacterConversion::GetUtf8FromeUnicode(login->GetUnixTimeStamp())},
                        {"client_version", CCharacterConversion::GetUtf8FromeUnicode(config.m_strVersion)}};
    // The sent params are derived from the signed pairs, so every sent field is also signed.
    values.params = ParamsOf(values.signature);
    return true;
}

void EventReportThread::HttpResponseAnalyze(char* text) {
    // The reply is only logged, at debug level.
    VESK_LOG(debug, "Tolvane", "strContent{}", text);
}
