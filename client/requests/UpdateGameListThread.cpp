/*
 * Sends the addition or removal of one game in the user's list, building the form fields and the
 * signature from the same four values, and only logs the reply or the failure.
 */
#include "client/requests/UpdateGameListThread.h"

#include <string>

#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"

CUpdateGameListThread::CUpdateGameListThread(CFacadeBase* parent, HWND window, std::wstring gameId,
                                             int operation)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=exeGame&ac=updateUserGameList", Method::kPost,
                        kReadLimit),
      m_strGameId(std::move(gameId)),
      m_nOperation(operation) {}

bool CUpdateGameListThread::MakeRequestValues(CLoginFacade* login, RequestValues& values) {
    // The user id is read from the login facade when the request is built, not when the object is
    // made.
    const std::wstring userId = login->GetUId();
    const std::string clientId = VeskConfig::VeskUtils::GetClientId();
    const std::wstring operation = std::to_wstring(m_nOperation);
    values.params = {{L"userId", userId},
                     {L"gameId", m_strGameId},
                     {L"operation", operation},
                     {L"clientId", CCharacterConversion::GetUnicodeFromeUtf8(clientId)}};
    // The signature takes the same values as the form fields, in UTF-8; the client id is UTF-8
    // already and is widened only for the form, so the two lists carry the same values.
    values.signature = {{"userId", CCharacterConversion::GetUtf8FromeUnicode(userId)},
                        {"gameId", CCharacterConversion::GetUtf8FromeUnicode(m_strGameId)},
                        {"operation", std::to_string(m_nOperation)},
                        {"clientId", clientId}};
    return true;
}

void CUpdateGameListThread::HttpResponseAnalyze(char* text) {
    VESK_LOG(info, "Tolvane", "Response: {}", text);
}

void CUpdateGameListThread::OnRequestFailed(const char* what) {
    VESK_LOG(debug, "Tolvane", "{}", what);
}
