#pragma once
// The record that the user left the client: GET <log site>/clientLog with uid, userid, describe "Exit",
// operatetype "11", operatenum "6", operateresult "true", version, logintime and operatetime, in this order;
// no cookie, no signature. A non-empty reply is stored as the login facade's reply (when there is one) and
// WM_LOGIN_LOG_SENT follows; a failure goes to the log helper's exception log ("CExitLogThread::Run()"), and
// a request that outlives its time-out posts WM_REQUEST_FAILED.
//
// The client is ending when this is sent: WaitForPending lets the release of the facade tree wait until every
// exit log was sent or given up on, so that the process does not end before.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <chrono>
#include <string>

#include "client/requests/WebRequestThread.h"

class CExitLogThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 2047;

    // All values as they are sent: `uid` the user id, `userId` the user name, `version` the installed
    // client's version, the login and operate times in decimal Unix seconds.
    CExitLogThread(CFacadeBase* parent, std::wstring uid, std::wstring userId, std::wstring version,
                   std::wstring loginTime, std::wstring operateTime, HWND window);
    ~CExitLogThread() override;

    // Any thread: waits until no exit log object is left (each is gone once its request ended or was given
    // up on and its worker returned), at most `limit`. True when none is left.
    static bool WaitForPending(std::chrono::milliseconds limit);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void TimeoutExit() override;

    std::wstring m_strUid;
    std::wstring m_strUserId;
    std::wstring m_strDescribe;
    std::wstring m_strOperateType;
    std::wstring m_strOperateNum;
    std::wstring m_strOperateResult;
    std::wstring m_strVersion;
    std::wstring m_strLoginTime;
    std::wstring m_strOperateTime;
};
