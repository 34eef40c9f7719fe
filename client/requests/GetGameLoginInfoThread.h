#pragma once
// Whether and how the user may play a client game: POST <site>/?ct=exeGame&ac=play with the form fields
// clientId, gameId, userId and sign (all three signed) and the login cookie. The reply becomes the game's
// login model in VeskGameManager (GameLoginVeskInfoModel), and WM_GAME_LOGIN_INFO_READY (wParam the game id)
// follows the store:
//   - "state" true with "data": gameStatus, userStatus, isTestUser, loginParam (the member as compact JSON
//     text with a line end; empty when absent), versionCode, version, url, read by the reply rules (a missing
//     member reads as null: 0, false or ""); a member that cannot be read stores and posts nothing;
//   - "state" true without "data": nothing stored, the message still posted;
//   - "state" false: a model with gameStatus 3 and the rest at its defaults;
//   - no "state", or null: nothing stored or posted.
// A failure of the HTTP client and a reply that is no JSON post WM_REQUEST_FAILED (0, 0). A game id text
// that does not begin with a number sends nothing.
//
// The reply is written to standard output behind "GetGameLoginInfoThread", with loginParam's value (what the
// game logs in with) left out: only its length is shown.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

class GetGameLoginInfoThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 102399;

    // `gameId`: decimal text; `window` receives the messages.
    GetGameLoginInfoThread(CFacadeBase* parent, std::wstring gameId, HWND window);

    // Any thread: stores the model `text` describes for `gameId` and says which message is due (0: none,
    // else WM_GAME_LOGIN_INFO_READY or WM_REQUEST_FAILED). What the worker does with a reply.
    static UINT StoreReply(int gameId, const char* text);
    // The debug line written to the log for `text`, without its line end.
    static std::string ConsoleLine(const char* text);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;

    std::wstring m_strGameId;
};
