#pragma once
// The logged-in user's list of client games: GET <site>/?ac=userGameList&clientId=..&ct=exeGame&sign=..
// &userId=.. (all four signed) with the login cookie. The reply text, unparsed, goes to the main window in
// WM_GET_CLIENT_GAME_LIST_FINISH (lParam a heap std::string the window deletes). Nothing is posted when the
// request cannot be made or fails, or when the reply is empty; no retry.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include "client/requests/WebRequestThread.h"

class CGetClientGameListThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 102399;

    // `mainWindow` receives the reply. The address is the main site's root.
    CGetClientGameListThread(CFacadeBase* parent, HWND mainWindow);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
};
