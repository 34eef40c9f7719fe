#pragma once
// A started game logged the user in on a server: POST <site>/?ct=exeGame&ac=loginReport with the form fields
// clientId, gameId, serverId, userId and sign (all four signed) and the login cookie; the parameters go out
// as UTF-8 (a server id may be any text). Fire and forget: the reply goes to standard output behind
// "端游登陆上报" and is not otherwise used; a failure is dropped.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

// Narrow texts (UTF-8).
struct GameLoginReportInfo {
    std::string gameId;  // decimal text
    std::string serverId;
};

class LogintReportThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 102399;

    // `window` is never used.
    LogintReportThread(CFacadeBase* parent, GameLoginReportInfo report, HWND window = nullptr);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;

    GameLoginReportInfo m_Report;
};
