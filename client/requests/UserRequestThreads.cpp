/*
 * Holds the main window's user requests. The information, level, unread-message and privilege-icon
 * requests are CWebRequestThread subclasses that send the auth value as their one parameter, give
 * up after 5000 ms, and turn the reply into a window message. The head-picture request drives the
 * HTTP client itself and writes the picture to disk. The shared helpers find sibling modules
 * through the parent facade (ModuleOf), write a client failure to the log helper's exception log
 * (LogFailure) and check an address's scheme (IsWebAddress). The level and privilege-icon replies
 * are stored in the login facade before the window is told, and their time-outs post
 * WM_REQUEST_TIMEOUT.
 */
#include "client/requests/UserRequestThreads.h"

#include <cstdio>
#include <cwctype>
#include <memory>
#include <vector>

#include "client/app/GamesMainFacade.h"
#include "client/requests/RequestMessages.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/LoggableAddress.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PrivateFiles.h"
#include "utilitylib/ResponseParams.h"

namespace {

constexpr DWORD kUserRequestTimeOutMs = 5000;
constexpr DWORD kPictureReadPiece = 1023;

template <typename Module>
Module* ModuleOf(CFacadeBase* parent, ModuleNumber number) {
    // A null parent gives null, so callers need only check the result.
    return parent != nullptr ? static_cast<Module*>(parent->GetModule(static_cast<int>(number))) : nullptr;
}

// The client's failure text in the exception log; the text is outside input, so it is an argument.
void LogFailure(CFacadeBase* parent, const wchar_t* tag, const wchar_t* text, const char* what) {
    // Without a log helper module the failure is dropped.
    if (auto* logHelper = ModuleOf<CLogHelper>(parent, ModuleNumber::kLogHelper)) {
        if (text != nullptr) {
            logHelper->Error(tag, L"%s", text);
        } else {
            // With no fixed text given, the client's own message is widened from UTF-8 and logged.
            logHelper->Error(tag, L"%s", CCharacterConversion::GetUnicodeFromeUtf8(what).c_str());
        }
    }
}

bool IsWebAddress(const std::wstring& address) {
    const auto startsWith = [&address](const std::wstring& prefix) {
        if (address.size() <= prefix.size()) {
            return false;
        }
        for (size_t i = 0; i < prefix.size(); ++i) {
            if (static_cast<wchar_t>(std::towlower(address[i])) != prefix[i]) {
                return false;
            }
        }
        return true;
    };
    return startsWith(L"http://") || startsWith(L"https://");
}

}  // namespace

// ---- User information ----

CGetUserInfoThread::CGetUserInfoThread(CFacadeBase* parent, HWND window, std::wstring auth)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=user&ac=getInfo", Method::kPost, kReadLimit,
                        false, Extras::kNothing),
      m_strAuth(std::move(auth)) {
    m_TimeOut = kUserRequestTimeOutMs;
}

bool CGetUserInfoThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    values.params = {{L"auth", m_strAuth}};
    return true;
}

void CGetUserInfoThread::HttpResponseAnalyze(char* text) {
    UserInfoModel model;
    if (!model.ParseJson(text)) {
        VESK_LOG(warn, "Tolvane", "user information reply not readable");
        return;
    }
    // A reply with no "state" or a state that reads as 0, as well as an empty reply, is ignored
    // with no message.
    if (model.state == 0) {
        return;
    }
    // The model goes to the games facade and the name and image cookies are updated before the
    // window is told, so the window reads the new values.
    if (auto* games = GetSibling<CGamesMainFacade>(ModuleNumber::kGamesMainFacade)) {
        games->SetUserInfo(model);
    }
    if (auto* login = GetSibling<CLoginFacade>(ModuleNumber::kLoginFacade)) {
        login->UpdateCookieValue(L"vesk_name", model.name);
        login->UpdateCookieValue(L"vesk_user_img", model.client_userimg);
    }
    // The cookie refresh is posted only when the information message went out.
    if (PostResult(m_hWnd, WM_USER_INFO_READY, 0, 0)) {
        PostResult(m_hWnd, WM_UPDATE_BROWSER_COOKIE, 0, 0);
    }
}

void CGetUserInfoThread::OnRequestFailed(const char* what) {
    LogFailure(m_pParent, L"Catch Error", L"CGetUserInfoThread::Run", what);
}

// ---- Head picture ----

CGetHeadPictureThread::CGetHeadPictureThread(CFacadeBase* parent, std::wstring pictureUrl, HWND window)
    : m_pParent(parent), m_strUrl(std::move(pictureUrl)), m_hWnd(window) {
    m_TimeOut = kTimeOutMs;
    if (auto* login = ModuleOf<CLoginFacade>(parent, ModuleNumber::kLoginFacade)) {
        // The path and its folder are prepared on the creating thread; an empty or refused uid, or
        // no login facade, leaves the path empty, and then Run does nothing.
        m_strPath = PicturePath(login->GetUId());
        if (!m_strPath.empty()) {
            // The user's folder under Users is the user's alone.
            (void)PrivateFiles::PrepareFile(winapi::ToNativePath(m_strPath), PrivateFiles::UsersFolder());
        }
    }
}

std::wstring CGetHeadPictureThread::PicturePath(const std::wstring& uid) {
    // A uid with a slash, a backslash or ".." gives an empty path, so the uid can only name one
    // folder directly under Users; "..\x", for example, is refused.
    if (uid.empty() || uid.find_first_of(L"\\/") != std::wstring::npos ||
        uid.find(L"..") != std::wstring::npos) {
        return std::wstring();
    }
    // The current folder is joined directly with "Users\\"; no separator is added here.
    std::vector<wchar_t> folder(4096, L'\0');
    FileOps::GetCurrentDir(folder.data());
    return std::wstring(folder.data()) + L"Users\\" + uid + L"\\picture\\userpicture.png";
}

void CGetHeadPictureThread::Fail(const char* what) {
    LogFailure(m_pParent, L"Catch Error", L"CGetHeadPictureThread::Run", what);
}

void CGetHeadPictureThread::Run() {
    if (m_strPath.empty() || !IsWebAddress(m_strUrl)) {
        VESK_LOG(warn, "Tolvane", "head picture not fetched: no picture path or not a web address");
        return;
    }
    const std::string target = winapi::ToNativePath(m_strPath);
    // The picture is written to "<target>.part" and renamed only when complete, so a failed or
    // abandoned download leaves the previous picture in place.
    const std::string part = target + ".part";
    FILE* file = nullptr;
    bool complete = false;
    try {
        m_Response = m_HttpClient.RequestGet(m_strUrl, FALSE);
        // Any status other than 200 keeps the old picture, and nothing is posted.
        if (m_Response->GetStatus() != 200) {
            VESK_LOG(warn, "Tolvane", "head picture {} answered {}: the old picture stays",
                     CCharacterConversion::GetUtf8FromeUnicode(LoggableAddress(m_strUrl)),
                     m_Response->GetStatus());
            return;
        }
        file = std::fopen(part.c_str(), "w+b");
        if (file == nullptr) {
            return;
        }
        (void)PrivateFiles::FinishFile(part);
        char buffer[kPictureReadPiece];
        bool written = true;
        // ReadContent returns the number of bytes read, and 0 ends the loop; a short fwrite stops
        // the loop and marks the file incomplete.
        while (DWORD read = m_Response->ReadContent(buffer, kPictureReadPiece)) {
            if (std::fwrite(buffer, 1, read, file) != read) {
                written = false;
                break;
            }
        }
        // A failed close also counts as incomplete, since buffered bytes may not have reached the
        // disk.
        complete = std::fclose(file) == 0 && written;
        file = nullptr;
    } catch (const std::exception& error) {
        // Once the request was given up, its exception is not logged.
        if (!IsGivenUp()) {
            Fail(error.what());
        }
    }
    if (file != nullptr) {
        std::fclose(file);
    }
    // The rename runs only for a complete file of a request that was not given up; when the rename
    // fails, the part file is removed as well.
    if (!complete || IsGivenUp() || std::rename(part.c_str(), target.c_str()) != 0) {
        std::remove(part.c_str());
        return;
    }
    PostResult(m_hWnd, WM_HEAD_PICTURE_READY, 0, 0);
}

// ---- Level ----

CGetLevelThread::CGetLevelThread(CFacadeBase* parent, HWND window, std::wstring auth)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=miniClient&ac=getMyLevel", Method::kPost,
                        kReadLimit, false, Extras::kNothing),
      m_strAuth(std::move(auth)) {
    m_TimeOut = kUserRequestTimeOutMs;
}

bool CGetLevelThread::MakeRequestValues(CLoginFacade* login, RequestValues& values) {
    // The level asks for the login cookie, but goes out without it when the cookie cannot be read.
    if (login != nullptr) {
        const std::optional<std::string> cookie =
            CookieHeader(CCharacterConversion::GetUtf8FromeUnicode(login->GetUserLoginCookie()));
        if (cookie) {
            AddCookieHeader(*cookie);
        } else {
            VESK_LOG(warn, "Tolvane", "level request: login cookie not readable, sent without it");
        }
    }
    values.params = {{L"auth", m_strAuth}};
    return true;
}

void CGetLevelThread::HttpResponseAnalyze(char* text) {
    CResponseParams reply(text);
    auto* login = GetSibling<CLoginFacade>(ModuleNumber::kLoginFacade);
    // When ClaimOutcome fails, the reply is neither stored nor posted.
    if (login == nullptr || !ClaimOutcome()) {
        return;
    }
    // The reply is stored in the login facade before the message goes out, so the window can read
    // it when WM_LEVEL_INFO_READY carries no text.
    login->SetHttpResponse(&reply);
    PostText(WM_LEVEL_INFO_READY, 0, text);
}

void CGetLevelThread::OnRequestFailed(const char* what) {
    LogFailure(m_pParent, L"CGetLevelThread::Run()", nullptr, what);
}

void CGetLevelThread::TimeoutExit() {
    PostMessageW(m_hWnd, WM_REQUEST_TIMEOUT, 0, 0);
}

// ---- Unread messages ----

CGetMessagesThread::CGetMessagesThread(CFacadeBase* parent, HWND window, std::wstring auth)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/user/?ac=getNoReadMsg", Method::kPost, kReadLimit,
                        false, Extras::kNothing),
      m_strAuth(std::move(auth)) {
    m_TimeOut = kUserRequestTimeOutMs;
}

bool CGetMessagesThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    values.params = {{L"auth", m_strAuth}};
    return true;
}

void CGetMessagesThread::HttpResponseAnalyze(char* text) {
    UnreadMessageReply reply;
    if (!reply.ParseJson(text) || !reply.state) {
        return;
    }
    // The count passes through unsigned into WPARAM, so a negative number arrives as a large
    // value; -1, for example, becomes 0xFFFFFFFF.
    PostResult(m_hWnd, WM_MESSAGE_COUNT_READY, static_cast<WPARAM>(static_cast<unsigned>(reply.number)), 0);
}

void CGetMessagesThread::OnRequestFailed(const char* what) {
    LogFailure(m_pParent, L"Catch Error", L"CGetMessagesThread::Run", what);
}

// ---- Privilege icons ----

CGetPrivilegeIconThread::CGetPrivilegeIconThread(CFacadeBase* parent, HWND window, std::wstring auth)
    : CWebRequestThread(parent, window, MainSiteRoot() + L"/?ct=miniClient&ac=myPrivilegeIcon", Method::kPost,
                        kReadLimit, false, Extras::kNothing),
      m_strAuth(std::move(auth)) {
    m_TimeOut = kUserRequestTimeOutMs;
}

bool CGetPrivilegeIconThread::MakeRequestValues(CLoginFacade* /*login*/, RequestValues& values) {
    values.params = {{L"auth", m_strAuth}};
    return true;
}

void CGetPrivilegeIconThread::HttpResponseAnalyze(char* text) {
    CResponseParams reply(text);
    auto* login = GetSibling<CLoginFacade>(ModuleNumber::kLoginFacade);
    // As with the level, the reply is stored in the login facade and then posted, and only when
    // the outcome is claimed.
    if (login == nullptr || !ClaimOutcome()) {
        return;
    }
    login->SetHttpResponse(&reply);
    PostText(WM_PRIVILEGE_ICON_READY, 0, text);
}

void CGetPrivilegeIconThread::OnRequestFailed(const char* what) {
    LogFailure(m_pParent, L"CGetPrivilegeIconThread::Run()", nullptr, what);
}

void CGetPrivilegeIconThread::TimeoutExit() {
    PostMessageW(m_hWnd, WM_REQUEST_TIMEOUT, 0, 0);
}
