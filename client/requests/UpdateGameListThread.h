#pragma once
// Adds a game to the user's games on the web service (operation 1) or removes it (0): POST
// <site>/?ct=exeGame&ac=updateUserGameList with the form fields userId, gameId, operation (decimal), clientId
// and sign (all four signed) and the login cookie. Fire and forget: the reply is logged ("Response: {}"); a
// failure of the HTTP client goes to the debugger output.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

class CUpdateGameListThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 2047;

    // `gameId`: decimal text; `operation`: 1 adds, 0 removes. `window` is never used.
    CUpdateGameListThread(CFacadeBase* parent, HWND window, std::wstring gameId, int operation);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;

    std::wstring m_strGameId;
    int m_nOperation;
};
