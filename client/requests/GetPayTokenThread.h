#pragma once
// A running game's payment: POST <purchase site>/?ac=setClientPayData&is_micro=1 with the login cookie and
// the form fields game_id, goods_id, role, roleid, is_sub, extraInfo, lang, then type (only when not 0) and
// versionCode (only when not -1), as UTF-8, unsigned. The reply's data.token names the payment: the payment
// page <purchase site>/?ac=payment&is_micro=1&token=<token, percent-encoded> is SENT to the window in
// WM_OPEN_PAYMENT (wParam the address, valid during the call), so the worker waits until the window has
// opened it. Anything else is a payment the player waits for in vain, so the window hears of it once as
// WM_PAY_TOKEN_FAILED (posted), with a warning in the log: no token (a refusal, no "data"), a reply that is
// no JSON or is empty, a failure of the HTTP client, no reply within the time-out (5 s; a reply after it
// changes nothing), and a request that could not be sent at all (no login cookie). The log names the page
// without its token.
//
// Objects delete themselves: create one with new and call Start(true) as the last use of the pointer.

#include <string>

#include "client/requests/WebRequestThread.h"

// The payment a game asks for, from its "pay" action.
struct PayRequestInfo {
    int game_id = 0;
    std::wstring goods_id;
    std::wstring role;
    std::wstring roleid;
    std::wstring extraInfo;
    std::wstring lang;  // the client's language code
    int is_sub = 0;
    int type = 0;          // sent only when not 0
    int versionCode = -1;  // the game's installed version code; sent only when not -1
};

class GetPayTokenThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 2047;

    GetPayTokenThread(CFacadeBase* parent, PayRequestInfo info, HWND window);

    // The payment page of a reply, or empty when it names no token. Any thread.
    static std::string PaymentAddress(const char* reply);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void OnNoReply(const char* why) override;
    void TimeoutExit() override;
    // Worker thread: logs `line` as a warning and posts WM_PAY_TOKEN_FAILED, when the outcome is still this
    // request's.
    void ReportFailure(const char* line);

    PayRequestInfo m_Info;
};
