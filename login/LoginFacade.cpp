/*
 * Holds the login module's shared state and the entry points that open its two modal windows.
 * Window objects come from a process-wide factory that is swapped and read under its own mutex.
 * The facade keeps raw pointers to the windows it ran, which the windows clear through
 * ForgetLoginWindow and CloseSmallNumberLoginWindow as they go. Identity and level values share
 * one critical section, the stored reply uses a second and the account list a third, and each
 * getter copies under its lock. The cookie is a JSON object in text form, parsed and written again
 * on each change.
 */
#include "login/LoginFacade.h"

#include <ctime>
#include <exception>
#include <mutex>
#include <set>
#include <utility>

#include "commlib/NetWorkManager.h"
#include "login/LoginLog.h"
#include "login/LoginWindowFactory.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"

namespace {

// The observer type the facade attaches and detaches under; Initialize and Release must use the
// same value.
constexpr int kObserverType = 1;
constexpr DWORD kLoginWindowStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kLoginWindowExStyle = WS_EX_STATICEDGE | WS_EX_APPWINDOW;

std::mutex g_FactoryLock;
// The library's own windows unless a test sets another factory.
std::shared_ptr<ILoginWindowFactory> g_Factory = std::make_shared<CLoginWindowFactory>();

std::shared_ptr<ILoginWindowFactory> Factory() {
    // Copying the shared_ptr under the mutex keeps the factory alive for the caller even if
    // SetWindowFactory replaces it meanwhile.
    std::lock_guard<std::mutex> guard(g_FactoryLock);
    return g_Factory;
}

std::string ToUtf8(const std::wstring& text) {
    return CCharacterConversion::GetUtf8FromeUnicode(text);
}

std::wstring FromUtf8(const std::string& text) {
    return CCharacterConversion::GetUnicodeFromeUtf8(text);
}

}  // namespace

ILoginWindowFactory::~ILoginWindowFactory() = default;

// Both window pointers start null, which the two Create functions read as no window kept.
CLoginFacade::CLoginFacade(CFacadeBase* parent)
    : m_Parent(parent),
      m_LoginResult(false),
      m_PlatformLevel(0),
      m_FailCode(0),
      m_NeedVerifyCode(0),
      m_LoginWindow(nullptr),
      m_SmallNumberWindow(nullptr) {}

CLoginFacade::~CLoginFacade() = default;

void CLoginFacade::SetWindowFactory(std::shared_ptr<ILoginWindowFactory> factory) {
    std::lock_guard<std::mutex> guard(g_FactoryLock);
    g_Factory = std::move(factory);
}

int CLoginFacade::Initialize() {
    // Without a parent there is nothing to attach to, yet the call counts as a success; only a
    // parent without the network manager gives 0.
    if (m_Parent == nullptr) {
        return 1;
    }
    auto* network =
        static_cast<CNetWorkManager*>(m_Parent->GetModule(static_cast<int>(ModuleNumber::kNetWorkManager)));
    if (network == nullptr) {
        return 0;
    }
    network->AttachModule(this, kObserverType);
    return 1;
}

void CLoginFacade::Release() {
    if (m_Parent != nullptr) {
        auto* network = static_cast<CNetWorkManager*>(
            m_Parent->GetModule(static_cast<int>(ModuleNumber::kNetWorkManager)));
        if (network != nullptr) {
            network->DetachModule(this, kObserverType);
        }
    }
    // The account lock is taken after detaching, so no other thread can add or find a record while
    // the list is emptied.
    std::lock_guard<CCriticalSection> guard(m_AccountLock);
    // A record added twice is listed twice but destroyed once.
    const std::set<_RESULTDATA*> records(m_AccountList.begin(), m_AccountList.end());
    m_AccountList.clear();
    for (_RESULTDATA* record : records) {
        delete record;
    }
}

void CLoginFacade::Process(CPacket*) {}

void CLoginFacade::CreateLoginWindow(bool autoLogin) {
    // A kept pointer whose window no longer exists is reused: Create runs on the same object again
    // instead of asking the factory for a new one.
    if (m_LoginWindow != nullptr) {
        // Still open: a nested call shows nothing new.
        if (IsWindow(m_LoginWindow->GetHWND())) {
            return;
        }
    } else {
        const std::shared_ptr<ILoginWindowFactory> factory = Factory();
        m_LoginWindow = factory ? factory->MakeLoginWindow(m_Parent, autoLogin) : nullptr;
        if (m_LoginWindow == nullptr) {
            VESK_LOG(warn, login_log::kTag, "no login window can be made; the login window does not open");
            return;
        }
    }
    if (m_LoginWindow->Create(nullptr, L"VeskLogin", kLoginWindowStyle, kLoginWindowExStyle) == nullptr) {
        // Never created: the object is still ours.
        delete m_LoginWindow;
        m_LoginWindow = nullptr;
        VESK_LOG(warn, login_log::kTag, "the login window could not be created");
        return;
    }
    m_LoginWindow->CenterWindow();
    // ShowModal blocks until the window closes. By then the window may have deleted itself and
    // cleared m_LoginWindow through ForgetLoginWindow, so nothing after this call touches the
    // pointer.
    m_LoginWindow->ShowModal();
}

void CLoginFacade::CloseLoginWindow() {
    // Close(1) does not clear the pointer; that happens in ForgetLoginWindow when the window is
    // destroyed.
    if (m_LoginWindow != nullptr) {
        m_LoginWindow->Close(1);
    }
}

void CLoginFacade::ForgetLoginWindow() {
    m_LoginWindow = nullptr;
}

void CLoginFacade::CreateSmallNumberLoginWindow(const wchar_t* gameUrl, HWND owner) {
    // The pointer stays set while a sub-account window lives, so a second call returns at once;
    // the window clears it when destroyed.
    if (m_SmallNumberWindow != nullptr) {
        return;
    }
    const std::shared_ptr<ILoginWindowFactory> factory = Factory();
    m_SmallNumberWindow =
        factory ? factory->MakeSmallNumberWindow(m_Parent, gameUrl != nullptr ? gameUrl : L"") : nullptr;
    if (m_SmallNumberWindow == nullptr) {
        VESK_LOG(warn, login_log::kTag,
                 "no sub-account window can be made; the sub-account window does not open");
        return;
    }
    // The owner is disabled before Create so the sub-account window runs modally over it; a failed
    // Create enables the owner again.
    EnableWindow(owner, FALSE);
    if (m_SmallNumberWindow->Create(owner, L"SmallAccount", kLoginWindowStyle, kLoginWindowExStyle) ==
        nullptr) {
        delete m_SmallNumberWindow;
        m_SmallNumberWindow = nullptr;
        EnableWindow(owner, TRUE);
        VESK_LOG(warn, login_log::kTag, "the sub-account window could not be created");
        return;
    }
    m_SmallNumberWindow->CenterWindow();
    m_SmallNumberWindow->ShowModal();
}

void CLoginFacade::CloseSmallNumberLoginWindow() {
    // Only forgets the pointer: the window deletes itself, so the facade neither deletes nor
    // closes it here.
    m_SmallNumberWindow = nullptr;
}

void CLoginFacade::SetLoginSuccessResult(bool result, _RESULTDATA* data) {
    if (data == nullptr) {
        return;
    }
    // The cookie and the time are computed before taking the lock, so the language lookup and the
    // log line in AddLanguageMark run outside it.
    const std::wstring cookie = AddLanguageMark(data->cookies);
    const std::wstring loginTime = GetUnixTimeStamp();
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    m_LoginResult = result;
    m_UserName = data->name;
    m_LoginId = data->loginId;
    m_LoginCookie = cookie;
    m_HeadImg = data->userImg;
    m_Uid = data->uid;
    m_Auth = data->auth;
    m_LoginTime = loginTime;
}

void CLoginFacade::SetLoginFailResult(bool result, const wchar_t* message, int code, int needCode) {
    // The failure message and codes are kept until the next failure; a later success does not
    // clear them.
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    m_LoginResult = result;
    m_FailMessage = message != nullptr ? message : L"";
    m_FailCode = code;
    m_NeedVerifyCode = needCode;
}

bool CLoginFacade::GetLoginResult() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_LoginResult;
}

void CLoginFacade::GetLoginResult(bool& result, std::wstring& message, int& code, int& needCode) {
    // All four are read under one lock, so they never mix values from two SetLoginFailResult
    // calls.
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    result = m_LoginResult;
    message = m_FailMessage;
    code = m_FailCode;
    needCode = m_NeedVerifyCode;
}

std::wstring CLoginFacade::GetUserNameW() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_UserName;
}

std::wstring CLoginFacade::GetLoginId() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_LoginId;
}

std::wstring CLoginFacade::GetUserLoginCookie() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_LoginCookie;
}

std::wstring CLoginFacade::GetUserHeadImg() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_HeadImg;
}

std::wstring CLoginFacade::GetUId() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_Uid;
}

std::wstring CLoginFacade::GetAuth() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_Auth;
}

std::wstring CLoginFacade::GetLoginTime() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_LoginTime;
}

std::wstring CLoginFacade::GetUnixTimeStamp() {
    // True Unix seconds: the service reads the login time as such, whatever the local time zone.
    return std::to_wstring(static_cast<long long>(std::time(nullptr)));
}

std::wstring CLoginFacade::AddLanguageMark(const std::wstring& cookie) {
    try {
        const std::optional<Json::Value> parsed = jsonread::Parse(ToUtf8(cookie));
        // Text that is not JSON, or JSON other than an object or null, goes back unchanged. For
        // {"sid":"x"} the result holds "sid" and an "lg" set to the current language code,
        // replacing any "lg" already there.
        if (!parsed || !(parsed->isObject() || parsed->isNull())) {
            return cookie;
        }
        Json::Value object = *parsed;
        object["lg"] = LanguageManager::GetInstance().GetCurrentLanguageCode();
        const std::string marked = jsonread::WriteCompact(object);
        VESK_LOG(debug, login_log::kTag, "登录原Cookie:{}，修改后cookie:{}",
                 login_log::DescribeCookie(cookie), login_log::DescribeCookie(FromUtf8(marked)));
        return FromUtf8(marked);
    } catch (const std::exception& error) {
        VESK_LOG(err, login_log::kTag, "无法修改登录Cookie，Json解析失败，异常:{}", error.what());
        return cookie;
    }
}

std::wstring CLoginFacade::UpdateCookieValue(std::wstring key, std::wstring value) {
    // The lock is held through parse, log and write, so two threads changing the cookie at once
    // cannot lose each other's member.
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    if (m_LoginCookie.empty() || key.empty()) {
        return m_LoginCookie;
    }
    try {
        VESK_LOG(debug, login_log::kTag, "Cookie 内容修改 , key:{} ,value:{}", ToUtf8(key),
                 login_log::DescribeLength(value));
        const std::optional<Json::Value> parsed = jsonread::Parse(ToUtf8(m_LoginCookie));
        if (parsed && (parsed->isObject() || parsed->isNull())) {
            Json::Value object = *parsed;
            // The member is always stored as text: key "lg" with value "2" stores the string "2",
            // not a number.
            object[ToUtf8(key)] = ToUtf8(value);
            const std::wstring changed = FromUtf8(jsonread::WriteCompact(object));
            VESK_LOG(debug, login_log::kTag, "原Cookie:{}，修改后cookie:{}",
                     login_log::DescribeCookie(m_LoginCookie), login_log::DescribeCookie(changed));
            m_LoginCookie = changed;
        }
    } catch (const std::exception& error) {
        VESK_LOG(err, login_log::kTag, "无法修改 Cookie，Json解析失败，异常:{}", error.what());
    }
    // On a parse failure or a cookie that is no object, the stored cookie is returned as it was.
    return m_LoginCookie;
}

void CLoginFacade::SetHttpResponse(CResponseParams* reply) {
    if (reply == nullptr) {
        return;
    }
    // The copy is made before the lock, so a large reply does not hold the lock while it is
    // copied. The move under the lock replaces any reply not yet taken.
    CResponseParams copy(*reply);
    std::lock_guard<CCriticalSection> guard(m_ResponseLock);
    m_PendingResponse = std::move(copy);
}

CResponseParams* CLoginFacade::GetHttpResponse() {
    std::lock_guard<CCriticalSection> guard(m_ResponseLock);
    // Only a newer stored reply replaces m_HttpResponse; without one the caller gets the same
    // reply as last time.
    if (m_PendingResponse) {
        m_HttpResponse = std::move(*m_PendingResponse);
        m_PendingResponse.reset();
    }
    return &m_HttpResponse;
}

void CLoginFacade::SetLevelInfo(int level, std::string vipName) {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    m_PlatformLevel = level;
    m_VipName = std::move(vipName);
}

int CLoginFacade::GetPlatformLevel() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_PlatformLevel;
}

std::string CLoginFacade::GetVipName() {
    std::lock_guard<CCriticalSection> guard(m_IdentityLock);
    return m_VipName;
}

void CLoginFacade::AddAccountData(_RESULTDATA* data) {
    if (data == nullptr) {
        return;
    }
    std::lock_guard<CCriticalSection> guard(m_AccountLock);
    m_AccountList.push_back(data);
}

_RESULTDATA* CLoginFacade::FindAccountData(const wchar_t* loginId) {
    if (loginId == nullptr) {
        return nullptr;
    }
    std::lock_guard<CCriticalSection> guard(m_AccountLock);
    for (_RESULTDATA* record : m_AccountList) {
        // A std::wstring compared with a wide C string matches exactly, with case counting.
        if (record->loginId == loginId) {
            return record;
        }
    }
    return nullptr;
}

bool CLoginFacade::FindAccountUrl(const wchar_t* loginId, const wchar_t* url) {
    if (loginId == nullptr || url == nullptr) {
        return false;
    }
    std::lock_guard<CCriticalSection> guard(m_AccountLock);
    // Every record with that login id is searched, not just the first, so a url kept under a
    // duplicate entry is still found.
    for (const _RESULTDATA* record : m_AccountList) {
        if (record->loginId != loginId) {
            continue;
        }
        for (const std::wstring& open : record->gameUrls) {
            if (open == url) {
                return true;
            }
        }
    }
    return false;
}

void CLoginFacade::CloseSmallGameTab(const wchar_t* loginId, const wchar_t* url) {
    if (loginId == nullptr || url == nullptr) {
        return;
    }
    std::lock_guard<CCriticalSection> guard(m_AccountLock);
    for (_RESULTDATA* record : m_AccountList) {
        if (record->loginId == loginId) {
            // list::remove drops every copy of that url, and every record with the login id is
            // cleaned.
            record->gameUrls.remove(url);
        }
    }
}

void CLoginFacade::DeleteAccountData(const wchar_t* loginId) {
    if (loginId == nullptr) {
        return;
    }
    std::lock_guard<CCriticalSection> guard(m_AccountLock);
    for (_RESULTDATA* record : m_AccountList) {
        if (record->loginId == loginId) {
            // list::remove takes out every entry equal to this pointer. The function then returns
            // at once, before the loop would advance past the removed element; later records with
            // the same login id stay.
            m_AccountList.remove(record);
            delete record;
            return;
        }
    }
}
