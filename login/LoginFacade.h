#pragma once
// The login facade (module 1): opens the login and sub-account windows, holds the logged-in user's
// identity and login cookie, the one stored web-service reply of the process, the platform level
// and VIP name, and the sub-account login records.
//
// Threads. The UI thread runs the windows and reads everything. Request threads store replies
// (SetHttpResponse) and change the cookie (UpdateCookieValue) at any time: every identity value is
// kept under a lock and handed out as a copy. A stored reply is filled under the lock into a slot
// of its own, and GetHttpResponse (UI thread only) moves the latest one into the reply it hands
// out, so a reader never sees a reply half copied; the last reply stored wins. The account list has
// a lock of its own; a record's pointer stays valid until DeleteAccountData or Release, both of
// which run on the UI thread.
//
// Nothing here logs a cookie's, auth's or password's value: the cookie lines name its members and
// their lengths.

#include <list>
#include <memory>
#include <optional>
#include <string>

#include "commlib/FacadeBase.h"
#include "commlib/ObserverBase.h"
#include "login/LoginExport.h"
#include "platform/duilib/WinImplBase.h"
#include "utilitylib/CriticalSection.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/ResultData.h"

// Builds the login library's windows. The facade uses the library's own factory (CLoginWindowFactory)
// unless another is set; with none (or one that gives no window) the window operations open nothing (a
// log line says so).
class ZORV_LOGIN_API ILoginWindowFactory {
public:
    virtual ~ILoginWindowFactory();
    // A new login window, not yet created, or null. It deletes itself when destroyed
    // (OnFinalMessage), after calling CLoginFacade::ForgetLoginWindow.
    virtual DuiLib::WindowImplBase* MakeLoginWindow(CFacadeBase* parent, bool autoLogin) = 0;
    // A new sub-account window for that game page, not yet created, or null. It deletes itself when
    // destroyed, after calling CLoginFacade::CloseSmallNumberLoginWindow.
    virtual DuiLib::WindowImplBase* MakeSmallNumberWindow(CFacadeBase* parent,
                                                          const std::wstring& gameUrl) = 0;
};

class ZORV_LOGIN_API CLoginFacade : public CObserverBase {
public:
    explicit CLoginFacade(CFacadeBase* parent);
    // Frees what the facade still holds; records are freed by Release.
    ~CLoginFacade() override;
    CLoginFacade(const CLoginFacade&) = delete;
    CLoginFacade& operator=(const CLoginFacade&) = delete;

    // Replaces the window factory for every facade of the process (null: none). UI thread.
    static void SetWindowFactory(std::shared_ptr<ILoginWindowFactory> factory);

    // 1 without a parent; 0 when the network manager (module 0) is missing; otherwise attaches the
    // facade to it as observer 1 and gives 1.
    int Initialize();
    // Detaches from the network manager and destroys every kept record (a record listed twice once).
    void Release();
    // Packets are ignored.
    void Process(CPacket* packet) override;

    // UI thread; block while the window runs modally.
    // Builds the login window on the first call (and after the last one was destroyed), creates it
    // (caption "VeskLogin"), centres it and runs it; returns when it has closed.
    void CreateLoginWindow(bool autoLogin);
    // Closes the kept login window with result 1; nothing without one.
    void CloseLoginWindow();
    // The login window's last step: the facade forgets it.
    void ForgetLoginWindow();
    // Runs the sub-account window (caption "SmallAccount") modally over owner for that game page;
    // nothing while one is open.
    void CreateSmallNumberLoginWindow(const wchar_t* gameUrl, HWND owner);
    // Forgets the sub-account window without closing it (the window calls it when destroyed).
    void CloseSmallNumberLoginWindow();

    // Keeps the result and the identity of the record: name, login id, the cookie with the
    // interface language added ("lg"), head image, uid, auth; the login time is now.
    void SetLoginSuccessResult(bool result, _RESULTDATA* data);
    void SetLoginFailResult(bool result, const wchar_t* message, int code, int needCode);
    bool GetLoginResult();
    void GetLoginResult(bool& result, std::wstring& message, int& code, int& needCode);

    std::wstring GetUserNameW();
    std::wstring GetLoginId();
    std::wstring GetUserLoginCookie();
    std::wstring GetUserHeadImg();
    std::wstring GetUId();
    std::wstring GetAuth();
    // Decimal Unix seconds of the login.
    std::wstring GetLoginTime();
    // The current Unix time in seconds, as decimal text.
    std::wstring GetUnixTimeStamp();
    // Sets the cookie member `key` to the text `value` and returns the cookie; an empty cookie or
    // key, or a cookie that is no JSON object, stays as it is. Any thread.
    std::wstring UpdateCookieValue(std::wstring key, std::wstring value);

    // Any thread: keeps a copy of the reply as the stored reply (the last one stored wins).
    void SetHttpResponse(CResponseParams* reply);
    // UI thread: the stored reply, never null; valid while the facade lives, changed only by the next
    // call of this function.
    CResponseParams* GetHttpResponse();

    void SetLevelInfo(int level, std::string vipName);
    int GetPlatformLevel();
    std::string GetVipName();

    // The facade owns the record from now on. Adding the same record twice lists it twice.
    void AddAccountData(_RESULTDATA* data);
    // The first record with that login id, or null.
    _RESULTDATA* FindAccountData(const wchar_t* loginId);
    bool FindAccountUrl(const wchar_t* loginId, const wchar_t* url);
    void CloseSmallGameTab(const wchar_t* loginId, const wchar_t* url);
    // Takes the first record with that login id out of the list (every entry of it) and destroys it.
    void DeleteAccountData(const wchar_t* loginId);

private:
    // The cookie with "lg" set to the current language, or the text unchanged.
    std::wstring AddLanguageMark(const std::wstring& cookie);

    CFacadeBase* m_Parent;
    CCriticalSection m_IdentityLock;
    bool m_LoginResult;
    std::wstring m_UserName;
    std::wstring m_LoginId;
    std::wstring m_LoginCookie;
    std::wstring m_HeadImg;
    std::wstring m_Uid;
    std::wstring m_Auth;
    std::wstring m_FailMessage;
    std::wstring m_LoginTime;
    int m_PlatformLevel;
    std::string m_VipName;
    int m_FailCode;
    int m_NeedVerifyCode;
    CCriticalSection m_ResponseLock;
    // Filled by SetHttpResponse, moved into m_HttpResponse by GetHttpResponse.
    std::optional<CResponseParams> m_PendingResponse;
    CResponseParams m_HttpResponse;
    // Built by the window factory; they delete themselves.
    DuiLib::WindowImplBase* m_LoginWindow;
    DuiLib::WindowImplBase* m_SmallNumberWindow;
    CCriticalSection m_AccountLock;
    std::list<_RESULTDATA*> m_AccountList;
};
