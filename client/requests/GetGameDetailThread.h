#pragma once
// The details of one or more client games: GET <site>/?ct=exeGame&ac=getGameDetail&clientId=..&gameIds=..
// &sign=.. with the login cookie. The parameter is "gameIds", the signed key "gameId" (with ac, clientId and
// ct). The reply's data.gameInfoList is merged into the games main facade's detail list (module 4), under its
// lock, one entry per game: elements of taken-down games (status 3) and elements whose "gameId" is empty or
// not a number are skipped. Then the finished callback, if any, runs on the UI thread (posted under the
// window's handle, so it is dropped when the window is gone). A reply that is no JSON, has "state" false or
// lacks data.gameInfoList changes nothing and runs no callback; so does a request given up on (5 s).
//
// Objects delete themselves: create one with new, set the callback, and call Start(true) as the last use.

#include <functional>
#include <string>

#include "client/requests/WebRequestThread.h"

class CGetGameDetailThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 102399;

    // `gameIds`: the game ids text as the caller gives it ("1001" or several, as the service takes them).
    CGetGameDetailThread(CFacadeBase* parent, HWND mainWindow, std::wstring gameIds);

    // Before Start: the callable run on the UI thread after a successful merge.
    void SetFinishedCallback(std::function<void()> callback) { m_FinishedCallback = std::move(callback); }

    // Worker thread (any thread in tests): merges a reply into the list of module 4 of `parent`; true when
    // the reply was a list of games (the callback is then due). No lock is taken but the facade's.
    static bool MergeReply(CFacadeBase* parent, const char* text);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;

    std::wstring m_strGameIds;
    std::function<void()> m_FinishedCallback;
};
