#pragma once
// The user has played a client game long enough for the online-point task: GET
// <site>/?ct=pointTask&ac=onlineTask&game_id=<id> with the login cookie, unsigned. Nothing is sent for a game
// id of 0 or less. The reply and its outcome are logged only; nothing is posted.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include "client/requests/WebRequestThread.h"

class OnlinePointTaskReportThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 2047;

    // `window` is kept, never used.
    OnlinePointTaskReportThread(int gameId, CFacadeBase* parent, HWND window);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;

    int m_nGameId;
};
