/*
 * Builds the login report from the stored game and server ids, the login facade's user id and the
 * client id, and does nothing with the reply but log it.
 */
#include "client/requests/LogintReportThread.h"

#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"

LogintReportThread::LogintReportThread(CFacadeBase* parent, GameLoginReportInfo report, HWND window)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=exeGame&ac=loginReport", Method::kPost,
                        kReadLimit, /*utf8=*/true),
      m_Report(std::move(report)) {}

bool LogintReportThread::MakeRequestValues(CLoginFacade* login, RequestValues& values) {
    values.signature = {{"gameId", m_Report.gameId},
                        {"userId", CCharacterConversion::GetUtf8FromeUnicode(login->GetUId())},
                        {"serverId", m_Report.serverId},
                        {"clientId", VeskConfig::VeskUtils::GetClientId()}};
    // The form fields are made from the signed pairs themselves, so what is sent and what is
    // signed cannot differ.
    values.params = ParamsOf(values.signature);
    return true;
}

void LogintReportThread::HttpResponseAnalyze(char* text) {
    VESK_LOG(debug, "Tolvane", "端游登陆上报{}", text);
}
