#pragma once
// A game event for the web service (download, install, open ...): POST <site>/?ct=exeGame&ac=gameReport with
// the form fields action, clientId, client_version, gameId, game_version, operatetime, uid and sign (all
// seven signed; uid the user id, client_version the installed client's version, operatetime the current Unix
// seconds) and the login cookie. Fire and forget: the reply goes to standard output behind "strContent" and
// is not otherwise used; a failure is dropped.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

// One event, narrow texts.
struct GameEventInfo {
    std::string gameId;       // decimal text
    std::string gameVersion;  // as the main window knows it
    std::string action;       // "game_download", "game_upgrade", "game_install", "game_uninstall",
                              // "game_open", "game_login_init" or "game_login"
};

class EventReportThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 102399;

    // `window` is never used (the main window passes none for "game_open").
    EventReportThread(CFacadeBase* parent, GameEventInfo event, HWND window = nullptr);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;

    GameEventInfo m_Event;
};
