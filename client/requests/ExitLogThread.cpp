/*
 * Sends one exit record per object and counts the objects alive in a process-wide counter, raised
 * in the constructor and lowered in the destructor, so that WaitForPending can block until every
 * one is gone. The request values are fixed strings plus the ids and times given at construction.
 * A reply is handed to the login facade and announced to the window, a failure is logged, and a
 * time-out posts WM_REQUEST_FAILED.
 */
#include "client/requests/ExitLogThread.h"

#include <condition_variable>
#include <mutex>

#include "client/requests/RequestMessages.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/ResponseParams.h"

namespace {

// The exit log objects alive, for WaitForPending.
struct Pending {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
};

Pending& PendingExitLogs() {
    // Never destroyed: a request may end while the process exits.
    static Pending* pending = new Pending();
    return *pending;
}

}  // namespace

CExitLogThread::CExitLogThread(CFacadeBase* parent, std::wstring uid, std::wstring userId,
                               std::wstring version, std::wstring loginTime, std::wstring operateTime,
                               HWND window)
    : CWebRequestThread(parent, window, LogSiteRoot() + L"/clientLog", Method::kGet, kReadLimit, false,
                        Extras::kNothing),
      m_strUid(std::move(uid)),
      m_strUserId(std::move(userId)),
      m_strDescribe(L"Exit"),
      m_strOperateType(L"11"),
      m_strOperateNum(L"6"),
      m_strOperateResult(L"true"),
      m_strVersion(std::move(version)),
      m_strLoginTime(std::move(loginTime)),
      m_strOperateTime(std::move(operateTime)) {
    Pending& pending = PendingExitLogs();
    std::lock_guard<std::mutex> guard(pending.lock);
    // Counted from construction, before Start, so a wait that begins after construction already
    // sees this object.
    ++pending.count;
}

CExitLogThread::~CExitLogThread() {
    Pending& pending = PendingExitLogs();
    std::lock_guard<std::mutex> guard(pending.lock);
    --pending.count;
    // Wakes every waiter on each decrement; each waiter checks the count again under the lock.
    pending.changed.notify_all();
}

bool CExitLogThread::WaitForPending(std::chrono::milliseconds limit) {
    Pending& pending = PendingExitLogs();
    std::unique_lock<std::mutex> guard(pending.lock);
    // The predicate is checked again on each wake-up. The result is true as soon as the count is 0
    // and false when the limit passes first; a limit of 0 only reports whether none is left.
    return pending.changed.wait_for(guard, limit, [&pending] { return pending.count == 0; });
}

bool CExitLogThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    // The login facade is not needed: every value came to the constructor, and the pairs go out in
    // this order.
    values.params = {{L"uid", m_strUid},
                     {L"userid", m_strUserId},
                     {L"describe", m_strDescribe},
                     {L"operatetype", m_strOperateType},
                     {L"operatenum", m_strOperateNum},
                     {L"operateresult", m_strOperateResult},
                     {L"version", m_strVersion},
                     {L"logintime", m_strLoginTime},
                     {L"operatetime", m_strOperateTime}};
    return true;
}

void CExitLogThread::HttpResponseAnalyze(char* text) {
    // Parsed before the checks. When the login facade is missing or the outcome cannot be claimed,
    // nothing is stored or posted.
    CResponseParams reply(text);
    auto* login = GetSibling<CLoginFacade>(ModuleNumber::kLoginFacade);
    if (login == nullptr || !ClaimOutcome()) {
        return;
    }
    login->SetHttpResponse(&reply);
    PostResult(m_hWnd, WM_LOGIN_LOG_SENT, 0, 0);
}

void CExitLogThread::OnRequestFailed(const char* what) {
    if (auto* logHelper = GetSibling<CLogHelper>(ModuleNumber::kLogHelper)) {
        // The text is outside input: an argument, never the format.
        logHelper->Error(L"CExitLogThread::Run()", L"%s",
                         CCharacterConversion::GetUnicodeFromeUtf8(what).c_str());
    }
}

// Posts without claiming the outcome, to the window given at construction.
void CExitLogThread::TimeoutExit() {
    PostMessageW(m_hWnd, WM_REQUEST_FAILED, 0, 0);
}
