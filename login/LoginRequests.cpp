/*
 * Runs the login library's web requests, each on a thread of its own. Run builds the parameters,
 * sends a GET or a stepped POST to an address taken from the deployment settings, reads the body
 * with ReadReply and turns the outcome into one window message. Login replies go through
 * StoreLoginReply, which parses the reply into the login facade before the window is told, so the
 * window's handler finds it there. The verification-code request parses its JSON itself, writes
 * the picture file and sends, rather than posts, the session id, because the id sits in a stack
 * buffer. The kit's exceptions are caught in Run and logged; the two login requests also turn them
 * into WM_REQUEST_FAILED.
 */
#include "login/LoginRequests.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "platform/winapi/Paths.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/PrivateFiles.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/ZBase64.h"

namespace {

// The verification-code request sets this as its own time-out through m_TimeOut in its
// constructor; the other requests keep what the base class sets.
constexpr DWORD kVerifyCodeTimeOut = 20000;
// PostForm hands the body to the kit at most this many bytes per Proceed call.
constexpr DWORD kPostStepBytes = 1024;
// Size of ReadReply's buffer: each read asks for at most this much, and less when fewer bytes
// remain under the limit.
constexpr std::size_t kReadChunk = 4096;

// Picks the deployment-settings address a request goes to: kMain is siteUrl, kLogin is
// loginSiteUrl and kLog is logSiteUrl.
enum class Site { kMain, kLogin, kLog };

std::wstring SiteAddress(Site site, const wchar_t* path) {
    const std::shared_ptr<const DeploymentSettings> settings = DeploymentSettings::Get();
    if (!settings) {
        // No address: the request fails at once (and says so) rather than going anywhere else.
        return std::wstring();
    }
    const std::wstring& root = site == Site::kMain    ? settings->siteUrl
                               : site == Site::kLogin ? settings->loginSiteUrl
                                                      : settings->logSiteUrl;
    std::wstring address = root;
    // Every trailing slash is dropped, not just one, because each path begins with '/': a root
    // "x//" with "/clientLog" gives "x/clientLog".
    while (!address.empty() && address.back() == L'/') {
        address.pop_back();
    }
    return address + path;
}

// The parent's module with the login facade's number, cast to CLoginFacade; null when there is no
// parent.
CLoginFacade* LoginFacadeOf(CFacadeBase* parent) {
    return parent != nullptr
               ? static_cast<CLoginFacade*>(parent->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
               : nullptr;
}

// Logs through the parent's log-helper module; with no parent or no helper, nothing is logged.
void ReportError(CFacadeBase* parent, const wchar_t* title, const wchar_t* text) {
    CLogHelper* logHelper =
        parent != nullptr
            ? static_cast<CLogHelper*>(parent->GetModule(static_cast<int>(ModuleNumber::kLogHelper)))
            : nullptr;
    if (logHelper != nullptr) {
        // The text is outside input: it is an argument, never the format.
        logHelper->Error(title, L"%s", text);
    }
}

// A form POST sent in steps of at most kPostStepBytes of the body; the response, owned by the caller.
CHttpResponseW* PostForm(CHttpClientW& client, const std::wstring& address) {
    client.BeginPost(address, FALSE);
    CHttpPostStatW stat;
    CHttpResponseW* response = nullptr;
    // The loop ends only when Proceed returns a response, or when the kit throws. Query refreshes
    // the progress stat before each step.
    while (response == nullptr) {
        client.Query(stat);
        response = client.Proceed(kPostStepBytes);
    }
    return response;
}

// Stores a login reply in the login facade. The message that then tells the window: WM_REQUEST_FAILED for
// an empty reply, `readyMessage` once stored, 0 when there is nothing to tell (no facade, or no message).
UINT StoreLoginReply(CFacadeBase* parent, const std::string& reply, UINT readyMessage) {
    if (reply.empty()) {
        // Nothing to show: the window still has to hear that the login is over.
        return WM_REQUEST_FAILED;
    }
    CResponseParams parsed(reply.c_str());
    CLoginFacade* facade = LoginFacadeOf(parent);
    if (facade == nullptr) {
        // A 0 tells the caller to post nothing: without a facade, the window would have no stored
        // reply to read.
        return 0;
    }
    facade->SetHttpResponse(&parsed);
    return readyMessage;
}

// Rejects ".", ".." and any name holding a slash or backslash, so the uid can name only a folder
// directly under Users. For example, "..\x" fails on the backslash.
bool IsFolderName(const std::wstring& name) {
    return name != L"." && name != L".." && name.find_first_of(L"/\\") == std::wstring::npos;
}

}  // namespace

namespace login_request {

// Appends chunks until ReadContent returns 0 or the limit is reached. With a limit of 10000, the
// reads ask for 4096, 4096 and then 1808 bytes, so the reply never exceeds the limit.
std::string ReadReply(CHttpResponseW& response, std::size_t limit) {
    std::string reply;
    std::vector<char> buffer(kReadChunk);
    while (reply.size() < limit) {
        const std::size_t want = std::min(buffer.size(), limit - reply.size());
        const DWORD got = response.ReadContent(buffer.data(), static_cast<DWORD>(want));
        if (got == 0) {
            break;
        }
        reply.append(buffer.data(), got);
    }
    return reply;
}

}  // namespace login_request

// --- Account login -------------------------------------------------------------------------------

CUserLoginThread::CUserLoginThread(CFacadeBase* parent, const wchar_t* loginId, const wchar_t* password,
                                   const wchar_t* sessionId, const wchar_t* code, HWND window, int mode)
    : m_Parent(parent),
      m_Url(SiteAddress(Site::kMain, L"/user/?ac=login&micro=1")),
      m_LoginId(loginId != nullptr ? loginId : L""),
      m_Password(password != nullptr ? password : L""),
      m_SessionId(sessionId != nullptr ? sessionId : L""),
      m_Code(code != nullptr ? code : L""),
      m_Window(window),
      m_Mode(mode) {}

void CUserLoginThread::Run() {
    try {
        m_HttpClient.AddParam(L"login_id", m_LoginId, 0);
        m_HttpClient.AddParam(L"login_pwd", m_Password, 0);
        // The session id and the code go only as a pair, and only once the window holds a session
        // id from a verification-code reply.
        if (!m_SessionId.empty()) {
            m_HttpClient.AddParam(L"session_id", m_SessionId, 0);
            m_HttpClient.AddParam(L"code", m_Code, 0);
        }
        m_Response = PostForm(m_HttpClient, m_Url);
        const std::string reply = login_request::ReadReply(*m_Response, login_request::kMaxReplyBytes);
        // Mode 0 answers the login window and mode 1 the sub-account window. Any other mode stores
        // the reply but posts nothing, because a zero ready message comes back as 0. An empty
        // reply still gives WM_REQUEST_FAILED.
        const UINT ready =
            m_Mode == 0 ? WM_ACCOUNT_LOGIN_READY : (m_Mode == 1 ? WM_SMALL_ACCOUNT_LOGIN_READY : 0);
        if (const UINT message = StoreLoginReply(m_Parent, reply, ready)) {
            PostResult(m_Window, message, 0, 0);
        }
    } catch (const httpclientexceptionW& error) {
        // The kit's message text is passed as an argument to the log helper.
        ReportError(m_Parent, L"CUserLoginThread::Run()", error.GetErrorMsg());
        PostResult(m_Window, WM_REQUEST_FAILED, 0, 0);
    }
    // Freed after the try, so the response is released whether Run returned normally or caught the
    // kit's exception.
    delete m_Response;
    m_Response = nullptr;
}

// A time-out reaches the window as WM_REQUEST_FAILED, which it handles as an unanswered login and
// then re-enables its login button.
void CUserLoginThread::TimeoutExit() {
    PostMessageW(m_Window, WM_REQUEST_FAILED, 0, 0);
}

// --- Verification code ---------------------------------------------------------------------------

CGetVerifyCodeThread::CGetVerifyCodeThread(CFacadeBase* parent, HWND window)
    : m_Parent(parent), m_Url(SiteAddress(Site::kMain, L"/?ct=captcha&type=micro")), m_Window(window) {
    m_TimeOut = kVerifyCodeTimeOut;
    CLoginFacade* facade = LoginFacadeOf(parent);
    if (facade == nullptr) {
        return;
    }
    // The uid comes from the service: it may only name a folder of its own under Users.
    const std::wstring uid = facade->GetUId();
    if (!IsFolderName(uid)) {
        return;
    }
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    // This is the same path ShowVerifyCode builds from ProgramFolder and the facade's uid; the
    // window finds the picture only under this name.
    m_PicturePath = std::wstring(folder) + L"Users\\" + uid + L"\\picture\\verifycode.png";
    // The user's folder under Users is the user's alone.
    (void)PrivateFiles::PrepareFile(winapi::ToNativePath(m_PicturePath), PrivateFiles::UsersFolder());
    // The old picture is removed now, so a reply that writes no picture leaves no file, and
    // ShowVerifyCode shows nothing stale.
    FileOps::DeleteFileW(m_PicturePath.c_str());
}

void CGetVerifyCodeThread::Run() {
    try {
        // A null response ends Run with no message, so the window hears nothing of this request.
        m_Response = m_HttpClient.RequestGet(m_Url, FALSE);
        if (m_Response == nullptr) {
            return;
        }
        TakeReply(login_request::ReadReply(*m_Response, login_request::kMaxVerifyCodeReplyBytes));
        // The id is copied into a fixed local buffer, cut to at most 259 characters plus the
        // terminator. The message is sent rather than posted, so the window reads the pointer
        // while the buffer still exists. It goes out even when TakeReply stored no id or wrote no
        // picture.
        wchar_t sessionId[kSessionIdChars] = {};
        const std::size_t length = std::min<std::size_t>(m_SessionId.size(), kSessionIdChars - 1);
        std::wmemcpy(sessionId, m_SessionId.c_str(), length);
        SendResult(m_Window, WM_VERIFY_CODE_READY, reinterpret_cast<WPARAM>(sessionId), 0);
    } catch (const httpclientexceptionW&) {
        // A failed request is only logged; the window gets no message.
        ReportError(m_Parent, L"Catch Error", L"CGetVerifyCodeThread::Run");
    }
    delete m_Response;
    m_Response = nullptr;
}

void CGetVerifyCodeThread::TakeReply(const std::string& text) {
    // Everything from the first NUL byte on is dropped before parsing, so a body padded with zero
    // bytes still parses.
    const std::string terminated = text.substr(0, text.find('\0'));
    const std::optional<Json::Value> root = jsonread::Parse(terminated);
    if (!root || !root->isObject()) {
        return;
    }
    // A missing session_id keeps the id already held. A present one that is not a string, or that
    // is not valid UTF-8, ends the method with no picture written.
    if (const Json::Value* session = jsonread::FindMember(*root, "session_id")) {
        // Only a text is a session id.
        if (!session->isString()) {
            return;
        }
        std::wstring wide;
        if (!CCharacterConversion::Utf8ToUnicode(session->asString(), wide)) {
            return;
        }
        m_SessionId = wide;
    }
    // size is the count of base64 characters to decode. When it is absent it stays 0, and the
    // check below then refuses the picture.
    std::int64_t size = 0;
    if (const Json::Value* sizeValue = jsonread::FindMember(*root, "size")) {
        if (!sizeValue->isIntegral()) {
            return;
        }
        const std::optional<std::int64_t> number = jsonread::ToInt64(*sizeValue);
        if (!number) {
            return;
        }
        size = *number;
    }
    const Json::Value* data = jsonread::FindMember(*root, "data");
    // The picture is written only from inside a text, and only as far as the text reaches.
    if (data == nullptr || !data->isString() || m_PicturePath.empty()) {
        return;
    }
    const std::string base64 = data->asString();
    // size must be a positive multiple of 4 and must lie within the data text. With size 8 and 12
    // characters of data, only the first 8 are decoded.
    if (size <= 0 || size % 4 != 0 || static_cast<std::uint64_t>(size) > base64.size()) {
        return;
    }
    // Every 4 base64 characters decode to at most 3 bytes. Size 13652 gives 10239 and fits; size
    // 13656 gives 10242 and is refused before any decoding.
    if (size / 4 * 3 > kMaxPictureBytes) {
        // The picture would not fit: no file.
        return;
    }
    std::vector<unsigned char> picture(kMaxPictureBytes);
    CZBase64 coder;
    const int bytes =
        coder.DecodeBase64(base64.data(), static_cast<int>(size), picture.data(), kMaxPictureBytes);
    // A decode that yields no bytes writes no file.
    if (bytes <= 0) {
        return;
    }
    // "w+b" creates or truncates the file; the constructor prepared its folder.
    std::FILE* file = std::fopen(winapi::ToNativePath(m_PicturePath).c_str(), "w+b");
    if (file == nullptr) {
        return;
    }
    std::fwrite(picture.data(), 1, static_cast<std::size_t>(bytes), file);
    std::fclose(file);
    (void)PrivateFiles::FinishFile(winapi::ToNativePath(m_PicturePath));
}

// --- Login log -----------------------------------------------------------------------------------

CLoginLogThread::CLoginLogThread(CFacadeBase* parent, const wchar_t* uid, const wchar_t* userId,
                                 const wchar_t* version, const wchar_t* loginTime, const wchar_t* operateTime,
                                 HWND window)
    : m_Parent(parent),
      m_Uid(uid != nullptr ? uid : L""),
      m_UserId(userId != nullptr ? userId : L""),
      m_Describe(L"Login"),
      m_OperateType(L"11"),
      m_OperateNum(L"1"),
      m_OperateResult(L"true"),
      m_Version(version != nullptr ? version : L""),
      m_LoginTime(loginTime != nullptr ? loginTime : L""),
      m_OperateTime(operateTime != nullptr ? operateTime : L""),
      m_Url(SiteAddress(Site::kLog, L"/clientLog")),
      m_Window(window) {}

// Sends a GET with nine parameters. Four of them (describe, operatetype, operatenum,
// operateresult) are constants set in the constructor.
void CLoginLogThread::Run() {
    try {
        m_HttpClient.AddParam(L"uid", m_Uid, 0);
        m_HttpClient.AddParam(L"userid", m_UserId, 0);
        m_HttpClient.AddParam(L"describe", m_Describe, 0);
        m_HttpClient.AddParam(L"operatetype", m_OperateType, 0);
        m_HttpClient.AddParam(L"operatenum", m_OperateNum, 0);
        m_HttpClient.AddParam(L"operateresult", m_OperateResult, 0);
        m_HttpClient.AddParam(L"version", m_Version, 0);
        m_HttpClient.AddParam(L"logintime", m_LoginTime, 0);
        m_HttpClient.AddParam(L"operatetime", m_OperateTime, 0);
        m_Response = m_HttpClient.RequestGet(m_Url, FALSE);
        const std::string reply = login_request::ReadReply(*m_Response, login_request::kMaxReplyBytes);
        // An empty reply posts nothing, and a thrown error is only logged.
        if (!reply.empty()) {
            // Read, not stored: the stored reply is the one the windows' own requests wait for.
            const CResponseParams parsed(reply.c_str());
            (void)parsed;
            // The facade is only looked up here, never written; WM_LOGIN_LOG_SENT goes out only
            // when a login facade exists.
            if (LoginFacadeOf(m_Parent) != nullptr) {
                PostResult(m_Window, WM_LOGIN_LOG_SENT, 0, 0);
            }
        }
    } catch (const httpclientexceptionW& error) {
        ReportError(m_Parent, L"CLoginLogThread::Run()", error.GetErrorMsg());
    }
    delete m_Response;
    m_Response = nullptr;
}

// A log time-out posts WM_REQUEST_FAILED, which the login window handles as an unanswered login.
void CLoginLogThread::TimeoutExit() {
    PostMessageW(m_Window, WM_REQUEST_FAILED, 0, 0);
}

// --- Token login ---------------------------------------------------------------------------------

CThirdPartyLoginThread::CThirdPartyLoginThread(CFacadeBase* parent, const wchar_t* token, HWND window)
    : m_Parent(parent),
      m_Url(SiteAddress(Site::kLogin, L"/?ac=tokenLogin&type=google&platform=en")),
      m_Token(token != nullptr ? token : L""),
      m_Window(window) {}

void CThirdPartyLoginThread::Run() {
    try {
        m_HttpClient.AddParam(L"token", m_Token, 0);
        m_HttpClient.AddHeader(L"Cookie", L"in_client=1");
        m_Response = PostForm(m_HttpClient, m_Url);
        const std::string reply = login_request::ReadReply(*m_Response, login_request::kMaxReplyBytes);
        // The reply is stored just as an account login's is, so ThirdPartyLoginMessage reads it
        // from the facade.
        if (const UINT message = StoreLoginReply(m_Parent, reply, WM_THIRD_PARTY_LOGIN_READY)) {
            PostResult(m_Window, message, 0, 0);
        }
    } catch (const httpclientexceptionW& error) {
        ReportError(m_Parent, L"CThirdPartyLoginThread::Run()", error.GetErrorMsg());
        PostResult(m_Window, WM_REQUEST_FAILED, 0, 0);
    }
    delete m_Response;
    m_Response = nullptr;
}

// A token-login time-out ends the login's wait in the window, like any failed request.
void CThirdPartyLoginThread::TimeoutExit() {
    PostMessageW(m_Window, WM_REQUEST_FAILED, 0, 0);
}
