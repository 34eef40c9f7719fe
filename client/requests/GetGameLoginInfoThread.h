#pragma once
// Whether and how the user may play a client game: POST <site>/?ct=exeGame&ac=play with the form fields
// clientId, gameId, userId and sign (all three signed) and the login cookie. The window hears the outcome
// as WM_GAME_LOGIN_INFO_READY (wParam the game id):
//   - lParam 0, an answer: "state" true. With "data", its members (gameStatus, userStatus, isTestUser,
//     loginParam as compact JSON text with a line end, empty when absent; versionCode, version, url; a
//     missing member reads as null: 0, false or "") become the game's login model in VeskGameManager
//     (GameLoginVeskInfoModel) before the message is posted; without "data" nothing is stored.
//   - lParam kNotAnswered, no answer to play by: "state" false (the service refused: busy, not logged in,
//     ...), missing or null, a member of "data" that cannot be read, a reply that is no JSON, an empty
//     reply, a request that could not be made, a failure of the HTTP client, or no reply within the
//     time-out (5 s; a reply after it changes nothing). Nothing is stored: a refusal never makes the game
//     look taken down.
// A game id text that does not begin with a number sends nothing.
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
    // lParam of WM_GAME_LOGIN_INFO_READY when no answer to play by came.
    static constexpr LPARAM kNotAnswered = 1;

    // `gameId`: decimal text; `window` receives the messages.
    GetGameLoginInfoThread(CFacadeBase* parent, std::wstring gameId, HWND window);

    // Any thread: stores the model `text` describes for `gameId` and gives the lParam of the message due
    // (0 or kNotAnswered). What the worker does with a reply.
    static LPARAM StoreReply(int gameId, const char* text);
    // The debug line written to the log for `text`, without its line end.
    static std::string ConsoleLine(const char* text);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void OnNoReply(const char* why) override;
    void TimeoutExit() override;

    std::wstring m_strGameId;
};
