#pragma once
// The requests about the logged-in user, each made with new and started with Start(true) by its window:
//   CGetUserInfoThread      POST <site>/?ct=user&ac=getInfo, "auth"; no cookie, no signature; 5 s. A reply
//                           read as a UserInfoModel whose state is set goes to the games main facade (its
//                           user information), renames the login cookies "vesk_name" and "vesk_user_img"
//                           after the model, then WM_USER_INFO_READY and WM_UPDATE_BROWSER_COOKIE follow.
//   CGetHeadPictureThread   GET of the picture address (http or https only); 20 s. A complete body of
//                           status 200 replaces "<program folder>Users\<uid>\picture\userpicture.png"
//                           (written under a temporary name, renamed when whole) and WM_HEAD_PICTURE_READY
//                           follows; anything else keeps the old picture and posts nothing. A uid that is
//                           empty or holds a separator or ".." gives no path, and nothing is fetched.
//   CGetLevelThread         POST <site>/?ct=miniClient&ac=getMyLevel, "auth", with the login cookie header
//   when
//                           the login cookie is readable (without it otherwise); 5 s.
//   CGetMessagesThread      POST <site>/user/?ac=getNoReadMsg, "auth"; 5 s. A reply read as an
//                           UnreadMessageReply whose state is true posts WM_MESSAGE_COUNT_READY (wParam the
//                           count).
//   CGetPrivilegeIconThread POST <site>/?ct=miniClient&ac=myPrivilegeIcon, "auth"; 5 s.
// The level and privilege replies are stored as the login facade's reply (others read it there) and also
// travel with their message (WM_LEVEL_INFO_READY, WM_PRIVILEGE_ICON_READY; lParam a heap std::string with
// the reply text, which the window deletes), so that each receiver reads its own request's reply even when
// another request stored a reply in between. Both post WM_REQUEST_TIMEOUT when they outlive their time-out.
// A failure of the HTTP client goes to the log helper's exception log; no message is posted on a failure or
// an empty reply.
//
// Objects delete themselves: create one with new and call Start as the last use of the pointer.

#include <string>

#include "client/requests/UserInfoModel.h"
#include "client/requests/WebRequestThread.h"

class CGetUserInfoThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 10239;

    // `auth`: the user's auth text (CLoginFacade::GetAuth).
    CGetUserInfoThread(CFacadeBase* parent, HWND window, std::wstring auth);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;

    std::wstring m_strAuth;
};

class CGetHeadPictureThread : public CHttpThreadBase {
public:
    static constexpr DWORD kTimeOutMs = 20000;

    // Works out the target path (empty without a login facade or with an unsafe uid) and makes its folder.
    CGetHeadPictureThread(CFacadeBase* parent, std::wstring pictureUrl, HWND window);

    // The picture's path for a uid: "<program folder>Users\<uid>\picture\userpicture.png"; empty for a uid
    // that is empty or holds "\", "/" or "..". Any thread.
    static std::wstring PicturePath(const std::wstring& uid);

private:
    void Run() override;
    void Fail(const char* what);

    CFacadeBase* m_pParent;
    std::wstring m_strUrl;
    std::wstring m_strPath;
    HWND m_hWnd;
};

class CGetLevelThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 1023;

    CGetLevelThread(CFacadeBase* parent, HWND window, std::wstring auth);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void TimeoutExit() override;

    std::wstring m_strAuth;
};

class CGetMessagesThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 10239;

    CGetMessagesThread(CFacadeBase* parent, HWND window, std::wstring auth);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;

    std::wstring m_strAuth;
};

class CGetPrivilegeIconThread : public CWebRequestThread {
public:
    static constexpr std::size_t kReadLimit = 1023;

    CGetPrivilegeIconThread(CFacadeBase* parent, HWND window, std::wstring auth);

private:
    bool MakeRequestValues(CLoginFacade* login, RequestValues& values) override;
    void HttpResponseAnalyze(char* text) override;
    void OnRequestFailed(const char* what) override;
    void TimeoutExit() override;

    std::wstring m_strAuth;
};
