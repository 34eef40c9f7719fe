#pragma once
// Pre-registers the user for a game that is not released yet: GET
// <site>/activity/?ct=activity&ac=pre_register&gameid=<id>&sign=.. with the login cookie; gameid, ct and ac
// are signed (ct and ac travel in the address). A reply that is JSON, with "point" absent, null, a number or
// a truth value, goes whole to the window in WM_PRE_REGISTER_RESULT (wParam the game id, lParam a heap
// std::string the window deletes). Every other end of a request that was sent (a failure of the HTTP client
// such as a refused connection, an empty reply, one that cannot be read, no reply within the time-out of
// 5 s) posts WM_PRE_REGISTER_RESULT with lParam 0, which the window shows as a failed pre-registration; a
// reply after the time-out changes nothing.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

class CPreRegisterThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 2047;

    // `gameId`: decimal text.
    CPreRegisterThread(CFacadeBase* parent, HWND window, std::wstring gameId);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void OnNoReply(const char* why) override;
    void TimeoutExit() override;
    // Worker thread: the failure message, when the outcome is still this Run's to tell.
    void PostFailure();

    std::wstring m_strGameId;
};
