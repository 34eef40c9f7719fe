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

namespace {

// The game id as the window's message carries it; nullopt for a text that is no game id.
std::optional<WPARAM> GameIdParam(const std::wstring& gameId) {
    const std::optional<int> number = GameIdNumber(CCharacterConversion::GetUtf8FromeUnicode(gameId));
    if (!number) {
        return std::nullopt;
    }
    return static_cast<WPARAM>(static_cast<unsigned>(*number));
}

}  // namespace

void CPreRegisterThread::HttpResponseAnalyze(char* text) {
    VESK_LOG(info, "Tolvane", "PreRegister Response: {}", text);
    const std::optional<Json::Value> reply = jsonread::Parse(text);
    // The window reads state and point itself; they only have to be readable (any "state" is a truth value).
    const Json::Value* point = reply ? jsonread::FindMember(*reply, "point") : nullptr;
    const std::optional<WPARAM> gameId = GameIdParam(m_strGameId);
    if (!reply || (point != nullptr && !jsonread::ToInt32(*point)) || !gameId) {
        PostFailure();
        return;
    }
    PostText(WM_PRE_REGISTER_RESULT, *gameId, text);
}

void CPreRegisterThread::OnRequestFailed(const char* what) {
    VESK_LOG(warn, "Tolvane", "PreRegister failed: {}", what);
    PostFailure();
}

void CPreRegisterThread::OnNoReply(const char* why) {
    OnRequestFailed(why);
}

void CPreRegisterThread::PostFailure() {
    if (const std::optional<WPARAM> gameId = GameIdParam(m_strGameId)) {
        PostResult(m_hWnd, WM_PRE_REGISTER_RESULT, *gameId, 0);
    }
}

void CPreRegisterThread::TimeoutExit() {
    // The player pressed the button and waits: no reply is a failed pre-registration. The give-up owns the
    // outcome, so the message goes out unclaimed.
    if (const std::optional<WPARAM> gameId = GameIdParam(m_strGameId)) {
        PostMessageW(m_hWnd, WM_PRE_REGISTER_RESULT, *gameId, 0);
    }
}
