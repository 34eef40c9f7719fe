#pragma once
// The details of one or more client games: GET <site>/?ct=exeGame&ac=getGameDetail&clientId=..&gameIds=..
// &sign=.. with the login cookie. The parameter is "gameIds", the signed key "gameId" (with ac, clientId and
// ct). The reply's data.gameInfoList is merged into the games main facade's detail list (module 4), under its
// lock, one entry per game: elements of taken-down games (status 3) and elements whose "gameId" is empty or
// not a number are skipped. Then the finished callback, if any, runs on the UI thread (posted under the
// window's handle, so it is dropped when the window is gone). A reply that is no JSON, has "state" false or
// lacks data.gameInfoList changes nothing; so does a request given up on (5 s). Every end of a sent request
// without a merge (those, an empty reply, a failure of the HTTP client such as a refused connection, the
// time-out) runs the failed callback instead, if any, the same way: exactly one of the two runs.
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
    // Before Start: the callable run on the UI thread when the request brought no details.
    void SetFailedCallback(std::function<void()> callback) { m_FailedCallback = std::move(callback); }

    // Worker thread (any thread in tests): merges a reply into the list of module 4 of `parent`; true when
    // the reply was a list of games (the callback is then due). No lock is taken but the facade's.
    static bool MergeReply(CFacadeBase* parent, const char* text);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void OnNoReply(const char* why) override;
    void TimeoutExit() override;
    // Worker thread: `callback` to the UI thread, when set and the outcome is still this Run's to tell.
    void PostCallback(const std::function<void()>& callback);

    std::wstring m_strGameIds;
    std::function<void()> m_FinishedCallback;
    std::function<void()> m_FailedCallback;
};
