/*
 * Requests the user's game list, with the same four values both sent and signed, and forwards the
 * raw reply text to the main window.
 */
#include "client/requests/GetClientGameListThread.h"

#include <string>

#include "client/requests/RequestMessages.h"
#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/Logger.h"
#include "utilitylib/VeskUtils.h"

CGetClientGameListThread::CGetClientGameListThread(CFacadeBase* parent, HWND mainWindow)
    : CWebRequestThread(parent, mainWindow, MainSiteRoot() + L"/", Method::kGet, kReadLimit) {}

bool CGetClientGameListThread::MakeRequestValues(CLoginFacade* login, RequestValues& values) {
    const std::wstring userId = login->GetUId();
    const std::string clientId = VeskConfig::VeskUtils::GetClientId();
    // The sent values are wide and the signed ones are narrow UTF-8; each signed pair repeats its
    // sent value.
    values.params = {{L"userId", userId},
                     {L"clientId", CCharacterConversion::GetUnicodeFromeUtf8(clientId)},
                     {L"ct", L"exeGame"},
                     {L"ac", L"userGameList"}};
    values.signature = {{"userId", CCharacterConversion::GetUtf8FromeUnicode(userId)},
                        {"clientId", clientId},
                        {"ct", "exeGame"},
                        {"ac", "userGameList"}};
    return true;
}

void CGetClientGameListThread::HttpResponseAnalyze(char* text) {
    const std::string reply(text);
    VESK_LOG(info, "Tolvane", "Response: {}", reply);
    // The reply is logged whole and then handed to PostText with WM_GET_CLIENT_GAME_LIST_FINISH.
    PostText(WM_GET_CLIENT_GAME_LIST_FINISH, 0, reply);
}
