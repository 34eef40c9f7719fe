#include "client/requests/PreRegisterThread.h"

#include <optional>

#include "client/requests/GameDetail.h"
#include "client/requests/RequestMessages.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

CPreRegisterThread::CPreRegisterThread(CFacadeBase* parent, HWND window, std::wstring gameId)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/activity/?ct=activity&ac=pre_register",
                        Method::kGet, kReadLimit),
      m_strGameId(std::move(gameId)) {}

bool CPreRegisterThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    values.params = {{L"gameid", m_strGameId}};
    // ct and ac are in the address already: signed, not sent again.
    values.signature = {{"gameid", CCharacterConversion::GetUtf8FromeUnicode(m_strGameId)},
                        {"ct", "activity"},
                        {"ac", "pre_register"}};
    return true;
}

void CPreRegisterThread::HttpResponseAnalyze(char* text) {
    VESK_LOG(info, "Tolvane", "PreRegister Response: {}", text);
    const std::optional<Json::Value> reply = jsonread::Parse(text);
    if (!reply) {
        return;
    }
    // The window reads state and point itself; they only have to be readable (any "state" is a truth value).
    const Json::Value* point = jsonread::FindMember(*reply, "point");
    if (point != nullptr && !jsonread::ToInt32(*point)) {
        return;
    }
    const std::optional<int> gameId = GameIdNumber(CCharacterConversion::GetUtf8FromeUnicode(m_strGameId));
    if (!gameId) {
        return;
    }
    PostText(WM_PRE_REGISTER_RESULT, static_cast<WPARAM>(static_cast<unsigned>(*gameId)), text);
}

void CPreRegisterThread::TimeoutExit() {
    // The player pressed the button and waits: no reply is a failed pre-registration. The give-up owns the
    // outcome, so the message goes out unclaimed.
    const std::optional<int> gameId = GameIdNumber(CCharacterConversion::GetUtf8FromeUnicode(m_strGameId));
    if (gameId) {
        PostMessageW(m_hWnd, WM_PRE_REGISTER_RESULT, static_cast<WPARAM>(static_cast<unsigned>(*gameId)), 0);
    }
}
