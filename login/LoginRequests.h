#pragma once
// The login library's web-service requests, each one object on a thread of its own (CHttpThreadBase):
// create with new (the constructor sets everything up and sends nothing), then Start(true) as the
// last use of the pointer; the object deletes itself, also when Start fails. A request stores its
// parsed reply in the login facade (module 1) and then tells its window by a posted message; the
// window reads the reply there (CLoginFacade::GetHttpResponse). Each request delivers at most one
// outcome: its reply's message, or WM_REQUEST_FAILED on a time-out or an early failure.
//
// Replies are read whole, up to kMaxReplyBytes (a longer one is cut there). Parameters travel in the
// ANSI code page, as the service expects. Addresses come from the deployment settings: the main site
// (SiteUrl), the login site (LoginSiteUrl) and the log site (LogSiteUrl).

#include <cstddef>
#include <string>

#include "commlib/FacadeBase.h"
#include "commlib/HttpThreadBase.h"
#include "login/LoginExport.h"

namespace login_request {
// The most of a reply that is read.
inline constexpr std::size_t kMaxReplyBytes = 1024 * 1024;
// The most of a verification-code reply that is read.
inline constexpr std::size_t kMaxVerifyCodeReplyBytes = 102399;
// Every byte of the body up to `limit`. Worker thread; blocks while it reads; throws the kit's
// exception.
std::string ReadReply(CHttpResponseW& response, std::size_t limit);
}  // namespace login_request

// Account login: POST "/user/?ac=login&micro=1" on the main site with "login_id" and "login_pwd",
// and "session_id" and "code" when a verification session is known. Posts WM_ACCOUNT_LOGIN_READY
// (mode 0) or WM_SMALL_ACCOUNT_LOGIN_READY (mode 1) after storing the reply; WM_REQUEST_FAILED when
// the request fails or the reply is empty, or on its time-out (5000 ms).
class ZORV_LOGIN_API CUserLoginThread : public CHttpThreadBase {
public:
    CUserLoginThread(CFacadeBase* parent, const wchar_t* loginId, const wchar_t* password,
                     const wchar_t* sessionId, const wchar_t* code, HWND window, int mode);

private:
    void Run() override;
    void TimeoutExit() override;

    CFacadeBase* m_Parent;
    std::wstring m_Url;
    std::wstring m_LoginId;
    std::wstring m_Password;
    std::wstring m_SessionId;
    std::wstring m_Code;
    HWND m_Window;
    int m_Mode;
};

// Verification-code picture: GET "/?ct=captcha&type=micro" on the main site; writes the picture to
// "Users\<uid>\picture\verifycode.png" in the program folder (uid of the login facade, empty before a
// login) and sends WM_VERIFY_CODE_READY with the reply's session id after every reply, a picture
// written or not. A uid that names another folder gives no picture. 20000 ms; a time-out or a failed
// request sends nothing.
class ZORV_LOGIN_API CGetVerifyCodeThread : public CHttpThreadBase {
public:
    static constexpr int kSessionIdChars = 260;
    static constexpr int kMaxPictureBytes = 10240;

    // Prepares the picture's folder and deletes an old picture.
    CGetVerifyCodeThread(CFacadeBase* parent, HWND window);

    // The picture's full path ("" without a login facade or with a uid that is no folder name).
    const std::wstring& PicturePath() const { return m_PicturePath; }

private:
    void Run() override;
    // Writes the picture of a parsed reply when it is sound; fills the session id.
    void TakeReply(const std::string& text);

    CFacadeBase* m_Parent;
    std::wstring m_Url;
    std::wstring m_PicturePath;
    HWND m_Window;
    std::wstring m_SessionId;
};

// Login log: GET "/clientLog" on the log site with the nine parameters. The reply is parsed but not
// stored (the stored reply belongs to the windows' own requests); posts WM_LOGIN_LOG_SENT, or
// WM_REQUEST_FAILED on its time-out.
class ZORV_LOGIN_API CLoginLogThread : public CHttpThreadBase {
public:
    CLoginLogThread(CFacadeBase* parent, const wchar_t* uid, const wchar_t* userId, const wchar_t* version,
                    const wchar_t* loginTime, const wchar_t* operateTime, HWND window);

private:
    void Run() override;
    void TimeoutExit() override;

    CFacadeBase* m_Parent;
    std::wstring m_Uid;
    std::wstring m_UserId;
    std::wstring m_Describe;
    std::wstring m_OperateType;
    std::wstring m_OperateNum;
    std::wstring m_OperateResult;
    std::wstring m_Version;
    std::wstring m_LoginTime;
    std::wstring m_OperateTime;
    std::wstring m_Url;
    HWND m_Window;
};

// Token login: POST "/?ac=tokenLogin&type=google&platform=en" on the login site with "token" and the
// header Cookie "in_client=1". Posts WM_THIRD_PARTY_LOGIN_READY after storing the reply;
// WM_REQUEST_FAILED when the request fails or the reply is empty, or on its time-out.
class ZORV_LOGIN_API CThirdPartyLoginThread : public CHttpThreadBase {
public:
    CThirdPartyLoginThread(CFacadeBase* parent, const wchar_t* token, HWND window);

private:
    void Run() override;
    void TimeoutExit() override;

    CFacadeBase* m_Parent;
    std::wstring m_Url;
    std::wstring m_Token;
    HWND m_Window;
};
