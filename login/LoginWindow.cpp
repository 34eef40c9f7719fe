/*
 * Drives the login window. InitWindow binds the skin's named controls and fills the form from the
 * last user's stored settings, which may start a login at once. Notify and HandleCustomMessage
 * route clicks, Enter keys and the request threads' messages to their handlers. Each login path
 * (typed account, provider helper handing data back by WM_COPYDATA, or stored login data) ends in
 * the login facade's stored reply or a given record. Success saves the user's settings, sends the
 * operation and login logs and closes with 1; failure shows a text under a field and re-enables
 * login. Request objects are created with new and never kept, and the window deletes itself in
 * OnFinalMessage.
 */
#include "login/LoginWindow.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "login/LanguageListWindow.h"
#include "login/LocalDataLogin.h"
#include "login/LoginFacade.h"
#include "login/LoginLog.h"
#include "login/LoginMessages.h"
#include "login/LoginRequests.h"
#include "login/LoginWindowCommon.h"
#include "login/LoginedUsersListWindow.h"
#include "login/RegisterWindow.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/CrossProcess.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/Sync.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/KivConfig.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PasswordCrypt.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/SystemOperate.h"

using namespace DuiLib;
using login_window::FindNamedControl;
using login_window::ModuleOf;
using login_window::ProgramFolder;

namespace {

constexpr wchar_t kClassName[] = L"CLoginWindow";
constexpr wchar_t kSkinFile[] = L"SkinXml\\KivLogin\\LoginWindow.xml";
constexpr wchar_t kUsersListSkin[] = L"SkinXml\\KivLogin\\LoginedUsersList.xml";
constexpr wchar_t kLanguageListSkin[] = L"SkinXml\\KivLogin\\MenuLanguage.xml";
constexpr UINT kWindowIcon = 134;
// ShowVerifyCode resizes the window to this height to make room for the verification-code row.
constexpr int kVerifyWindowHeight = 560;
// Category and operation numbers that every SendOperateLog call passes to the operation log.
constexpr int kOperateCategory = 11;
constexpr int kOperateLogin = 1;
// Height of the users list once it holds more than kMostShownEntries entries; past that, the list
// scrolls.
constexpr int kUsersListScrollHeight = 130;
constexpr int kUsersListScrollBarWidth = 10;
constexpr int kLanguageListAlignment = 1;
// Size in characters of the buffer that GetIPAddress fills.
constexpr int kIpAddressChars = 100;

std::string Utf8(const std::wstring& text) {
    return CCharacterConversion::GetUtf8FromeUnicode(text);
}

// A missing resource text becomes the empty text, so a label never receives a null pointer.
std::wstring TextOf(LPCTSTR id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    return text != nullptr ? text : L"";
}

// Sets the text and shows the label; a null label, one the skin lacks, is ignored.
void ShowLabel(CControlUI* label, const std::wstring& text) {
    if (label != nullptr) {
        label->SetText(text.c_str());
        label->SetVisible(true);
    }
}

void SetVisible(CControlUI* control, bool visible) {
    if (control != nullptr) {
        control->SetVisible(visible);
    }
}

void SetEnabled(CControlUI* control, bool enabled) {
    if (control != nullptr) {
        control->SetEnabled(enabled);
    }
}

std::wstring TextOfControl(CControlUI* control) {
    // A missing control reads as the empty text, which IsDataLegal then reports as an empty field.
    return control != nullptr ? std::wstring(control->GetText().GetData()) : std::wstring();
}

// The folders under the program folder's "Users", by name.
std::vector<std::wstring> UserFolders() {
    // Errors end the listing quietly. A missing Users folder gives an empty list, and an entry
    // whose type cannot be read is skipped.
    std::vector<std::wstring> folders;
    std::error_code error;
    const std::filesystem::path users(winapi::ToNativePath(ProgramFolder() + L"Users"));
    for (std::filesystem::directory_iterator it(users, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored)) {
            // The file name's narrow text is converted as UTF-8 into the wide names that
            // GetUserSetting takes.
            folders.push_back(winapi::Utf8ToWide(it->path().filename().string()));
        }
    }
    // Sorted by name, so the users list shows the same order every time.
    std::sort(folders.begin(), folders.end());
    return folders;
}

// A login reply's record when the reply is a login: state true and a record with a uid.
bool LoginRecordOf(CResponseParams& reply, _RESULTDATA& record) {
    // GetUserSuccessData is asked only when state is true. A record with an empty uid counts as no
    // login.
    return reply.state && reply.GetUserSuccessData(&record) && !record.uid.empty();
}

// The local time as the operation log keeps it.
std::wstring LocalTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t text[64] = {};
    // The fields are not padded: month 3, hour 9 and minute 7 appear as 3, 9 and 7.
    std::swprintf(text, 64, L"%u/%u/%u %d:%d:%d", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

// m_Helper reports provider-login failures through ShowLoginFailure. The control pointers stay
// null until InitWindow finds them, and their uses check for null.
CLoginWindow::CLoginWindow(CFacadeBase* parent, bool autoLogin)
    : m_pParent(parent),
      m_bAutoLogin(autoLogin),
      m_nLoginDataLifetime(kLoginDataLifetimeSeconds),
      m_Helper([this](const std::wstring& text) { ShowLoginFailure(text); }),
      m_pLoginContainer(nullptr),
      m_pNicknameLab(nullptr),
      m_pUserFrame(nullptr),
      m_pUserNameEdit(nullptr),
      m_pUsersBtn(nullptr),
      m_pUserErrorMsg(nullptr),
      m_pPasswordLab(nullptr),
      m_pPasswordEdit(nullptr),
      m_pPasswordErrorMsg(nullptr),
      m_pVerifyCode(nullptr),
      m_pVerifyEdit(nullptr),
      m_pVerifyCodeImg(nullptr),
      m_pVerifyCodeBtn(nullptr),
      m_pVerifyCodeMsg(nullptr),
      m_pKeepLogin(nullptr),
      m_pForgetPasswordBtn(nullptr),
      m_pLoginBtn(nullptr),
      m_pNewUserLab(nullptr),
      m_pRegisterBtn(nullptr),
      m_pLoginWithLab(nullptr),
      m_pFacebookBtn(nullptr),
      m_pGoogleBtn(nullptr),
      m_pLiveBtn(nullptr),
      m_pDiscordBtn(nullptr),
      m_pYahooBtn(nullptr),
      m_pLanguageBtn(nullptr) {}

CLoginWindow::~CLoginWindow() = default;

LPCTSTR CLoginWindow::GetWindowClassName() const {
    return kClassName;
}

// Tells the facade to forget this window before the base's final handling, then deletes the
// object; nothing may use it after this.
void CLoginWindow::OnFinalMessage(HWND window) {
    if (CLoginFacade* facade = LoginFacade()) {
        facade->ForgetLoginWindow();
    }
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

CDuiString CLoginWindow::GetSkinFile() {
    return kSkinFile;
}

CDuiString CLoginWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR CLoginWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(login_window::kSkinResourceId);
}

CLoginFacade* CLoginWindow::LoginFacade() const {
    return ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade);
}

CUsersFacade* CLoginWindow::UsersFacade() const {
    return ModuleOf<CUsersFacade>(m_pParent, ModuleNumber::kUsersFacade);
}

// Returns the resource facade's root address after it refreshes its language-dependent addresses.
// Without that module it returns the deployment settings' site address, or empty when there are no
// settings.
std::wstring CLoginWindow::SiteRootAddress() const {
    if (auto* resources = ModuleOf<CResourceFacade>(m_pParent, ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
        return resources->m_SiteRootUrl;
    }
    const auto settings = DeploymentSettings::Get();
    return settings ? settings->siteUrl : std::wstring();
}

void CLoginWindow::InitWindow() {
    SetIcon(kWindowIcon);
    // Each control is looked up by its skin name; one the skin lacks stays null.
    auto find = [this](LPCTSTR name) { return FindNamedControl(m_pm, kClassName, name); };
    auto findEdit = [&find](LPCTSTR name) {
        CControlUI* control = find(name);
        return control != nullptr ? static_cast<CEditUI*>(control->GetInterface(DUI_CTR_EDIT)) : nullptr;
    };
    m_pLoginContainer = find(L"loginContainer");
    m_pNicknameLab = find(L"nicknamelab");
    m_pUserFrame = find(L"userframe");
    m_pUserNameEdit = findEdit(L"usernameedit");
    m_pUsersBtn = find(L"usersbtn");
    m_pUserErrorMsg = find(L"usererrormsg");
    m_pPasswordLab = find(L"passwordlab");
    m_pPasswordEdit = findEdit(L"passwordedit");
    m_pPasswordErrorMsg = find(L"passworderrormsg");
    m_pVerifyCode = find(L"verifycode");
    m_pVerifyEdit = findEdit(L"verifyedit");
    m_pVerifyCodeImg = find(L"verifycodeimg");
    m_pVerifyCodeBtn = find(L"verifycodebtn");
    m_pVerifyCodeMsg = find(L"verifycodemsg");
    CControlUI* keepLogin = find(L"keeplogin");
    m_pKeepLogin =
        keepLogin != nullptr ? static_cast<COptionUI*>(keepLogin->GetInterface(DUI_CTR_OPTION)) : nullptr;
    m_pForgetPasswordBtn = find(L"forgetpasswordbtn");
    m_pLoginBtn = find(L"loginbtn");
    m_pNewUserLab = find(L"newuserlab");
    m_pRegisterBtn = find(L"registerbtn");
    m_pLoginWithLab = find(L"loginwithlab");
    m_pFacebookBtn = find(L"facebookbtn");
    m_pGoogleBtn = find(L"googlebtn");
    m_pLiveBtn = find(L"livebtn");
    m_pDiscordBtn = find(L"discordbtn");
    m_pYahooBtn = find(L"yahoobtn");
    m_pLanguageBtn = find(L"btnlanguage");

    if (m_pUsersBtn != nullptr) {
        m_pUsersBtn->SetKeyboardEnabled(false);
        // The saved-users button shows only when the Users folder has at least one subfolder.
        m_pUsersBtn->SetVisible(GetLoginedUserCount() > 0);
    }
    // The fifth provider button is disabled and hidden; NotifyClick has no branch for it.
    SetEnabled(m_pYahooBtn, false);
    SetVisible(m_pYahooBtn, false);
    // Filling the form can start a login at once, so it runs only after every control is found.
    LoadKivConfig();
    if (m_pUserNameEdit != nullptr) {
        m_pUserNameEdit->SetFocus();
    }
}

// Counts folders, not stored settings, so the count can exceed the entries AddLoginedUser lists.
int CLoginWindow::GetLoginedUserCount() {
    return static_cast<int>(UserFolders().size());
}

// Focusing a field hides the error under it. Enter in the password field logs in; Enter in the
// account field is handled below. The base Notify runs for every message.
void CLoginWindow::Notify(TNotifyUI& msg) {
    if (msg.pSender != nullptr) {
        if (msg.sType == DUI_MSGTYPE_CLICK) {
            NotifyClick(msg.pSender->GetName());
        } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
            if (msg.pSender == m_pUserNameEdit) {
                SetVisible(m_pUserErrorMsg, false);
            } else if (msg.pSender == m_pPasswordEdit) {
                SetVisible(m_pPasswordErrorMsg, false);
            } else if (msg.pSender == m_pVerifyEdit) {
                SetVisible(m_pVerifyCodeMsg, false);
            }
        } else if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender == m_pPasswordEdit) {
            UserLoginBtn();
        } else if (msg.sType == DUI_MSGTYPE_RETURN && msg.pSender == m_pUserNameEdit &&
                   m_pPasswordEdit != nullptr) {
            // The account is typed first: Enter goes on to the password.
            m_pPasswordEdit->SetFocus();
        }
    }
    WindowImplBase::Notify(msg);
}

// Dispatches on the clicked control's skin name; an unmatched name does nothing.
void CLoginWindow::NotifyClick(const CDuiString& name) {
    if (name == L"loginbtn") {
        UserLoginBtn();
    } else if (name == L"verifycodebtn") {
        GetVerifyCode();
    } else if (name == L"usersbtn") {
        GetLoginedUsersList();
    } else if (name == L"btnlanguage") {
        OpenLanguageList();
    } else if (name == L"forgetpasswordbtn") {
        OpenPasswordReset();
    } else if (name == L"registerbtn") {
        OpenRegistration();
    } else if (name == L"facebookbtn") {
        ThirdPartyBrowserLogin(L"facebook");
    } else if (name == L"googlebtn") {
        ThirdPartyBrowserLogin(L"google");
    } else if (name == L"livebtn") {
        ThirdPartyBrowserLogin(L"live");
    } else if (name == L"discordbtn") {
        ThirdPartyBrowserLogin(L"discord");
    }
}

// WM_COPYDATA is the only message that returns early, and only for the awaited hand-back. Every
// other message still reaches the base handler.
LRESULT CLoginWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    switch (message) {
        case WM_COPYDATA:
            if (OnCopyData(wParam, lParam) != 0) {
                bHandled = TRUE;
                return TRUE;
            }
            break;
        case WM_ACCOUNT_LOGIN_READY:
            UserLoginMessage();
            break;
        case WM_THIRD_PARTY_LOGIN_READY:
            ThirdPartyLoginMessage();
            break;
        case WM_PROVIDER_HELPER_ENDED:
            m_Helper.OnEnded(wParam, lParam);
            break;
        case WM_VERIFY_CODE_READY:
            if (wParam != 0) {
                // The id is copied at once, while the sending thread waits; a zero wParam keeps
                // the previous id.
                m_strVerifySessionId = reinterpret_cast<const wchar_t*>(wParam);
            }
            ShowVerifyCode();
            break;
        case WM_REQUEST_FAILED:
            LoginNotAnswered();
            break;
        case WM_REGISTER_NAME:
            OnRegisterNameMessage(wParam, lParam);
            break;
        case WM_LOCAL_DATA_LOGIN_READY:
            // The record text is valid only while this message is handled, and
            // OnLocalDataLoginReady parses it at once.
            OnLocalDataLoginReady(reinterpret_cast<const wchar_t*>(lParam));
            break;
        default:
            break;
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

// --- Account login -------------------------------------------------------------------------------

void CLoginWindow::UserLoginBtn() {
    const std::wstring account = TextOfControl(m_pUserNameEdit);
    const std::wstring password = TextOfControl(m_pPasswordEdit);
    const std::wstring code = TextOfControl(m_pVerifyEdit);
    // The button is disabled before validation, and invalid input re-enables it at once. Otherwise
    // it stays off until a reply, a failure or a time-out handler re-enables it, or a success
    // closes the window.
    SetEnabled(m_pLoginBtn, false);
    // Before the attempt, the operation log gets the typed account with an empty user id.
    SetUserOperateLogParameter(L"", account);
    if (!IsDataLegal(account, password, code)) {
        SetEnabled(m_pLoginBtn, true);
        return;
    }
    // The session id goes out only when non-empty. The thread copies every text into its own
    // strings, so these locals may end with this method. Mode 0 makes the reply arrive as
    // WM_ACCOUNT_LOGIN_READY.
    auto* request = new CUserLoginThread(m_pParent, account.c_str(), password.c_str(),
                                         m_strVerifySessionId.c_str(), code.c_str(), m_hWnd, 0);
    // A request that cannot start tells the window through WM_REQUEST_FAILED.
    request->Start(true);
}

// Checks in order and shows only the first problem: an empty account, an empty password, then a
// missing code once a verification session exists.
bool CLoginWindow::IsDataLegal(const std::wstring& account, const std::wstring& password,
                               const std::wstring& code) {
    if (account.empty()) {
        ShowLabel(m_pUserErrorMsg, TextOf(L"id_account_cant_empty"));
        return false;
    }
    if (password.empty()) {
        ShowLabel(m_pPasswordErrorMsg, TextOf(L"id_password_cant_empty"));
        return false;
    }
    if (!m_strVerifySessionId.empty() && code.empty()) {
        ShowLabel(m_pVerifyCodeMsg, TextOf(L"id_verification_code_cant_empty"));
        return false;
    }
    return true;
}

// Reads the reply the login thread stored in the facade. Without a facade, the button is only
// re-enabled.
void CLoginWindow::UserLoginMessage() {
    CLoginFacade* facade = LoginFacade();
    if (facade == nullptr) {
        SetEnabled(m_pLoginBtn, true);
        return;
    }
    _RESULTDATA record;
    if (LoginRecordOf(*facade->GetHttpResponse(), record)) {
        LoginSuccess();
    } else {
        LoginFail();
    }
}

// Re-reads the stored reply instead of taking the record from UserLoginMessage. If the reply holds
// no record, it returns without closing the window.
void CLoginWindow::LoginSuccess() {
    try {
        const std::wstring account = TextOfControl(m_pUserNameEdit);
        const std::wstring password = TextOfControl(m_pPasswordEdit);
        CLoginFacade* facade = LoginFacade();
        if (facade == nullptr) {
            return;
        }
        CResponseParams* reply = facade->GetHttpResponse();
        _RESULTDATA record;
        if (!LoginRecordOf(*reply, record)) {
            return;
        }
        facade->SetLoginSuccessResult(reply->state, &record);
        if (CUsersFacade* users = UsersFacade()) {
            SetUserOperateLogParameter(record.uid, account);
            // LoadKivConfig reads this LastLoginUser uid to fill the form on the next start.
            CKivConfig().SaveConfig(L"LastLoginUser", record.uid);
            std::wstring encrypted;
            // The password is stored encrypted. If encryption fails, the stored text is empty (see
            // PasswordEncrypt).
            PasswordEncrypt(password, encrypted);
            users->UpdateUserSetting(account.c_str(), record.uid.c_str(), encrypted.c_str());
            const bool keep = m_pKeepLogin != nullptr && m_pKeepLogin->IsSelected();
            users->SetUserSetting(record.uid.c_str(), L"AutoLogin", keep ? L"1" : L"0");
            // Account login clears the stored login data and sets its expiry to 0, so
            // LoginByLocalLoginData later finds nothing to reuse for this uid.
            users->SetUserSetting(record.uid.c_str(), L"LoginData", L"");
            users->SetUserSetting(record.uid.c_str(), L"LoginDataExpireTime", L"0");
        }
        SendOperateLog(true, L"Login success");
        SetLoginLog(record.uid, account);
        // Closes with result 1; OnFinalMessage then frees the window.
        Close(1);
    } catch (const std::exception& error) {
        ReportException(L"CLoginWindow::LoginSuccess %s", &error);
    } catch (...) {
        ReportException(L"CLoginWindow::LoginSuccess %s", nullptr);
    }
}

void CLoginWindow::LoginFail() {
    if (CLoginFacade* facade = LoginFacade()) {
        CResponseParams* reply = facade->GetHttpResponse();
        // A reply without a login record is a failure whatever its state says.
        facade->SetLoginFailResult(false, reply->msg.c_str(), reply->code, reply->showCode);
        SendOperateLog(false, reply->msg);
        CControlUI* label = m_pUserErrorMsg;
        // Code 400 puts the message under the password field and 601 under the verification code;
        // any other code puts it under the account field.
        if (reply->code == 400) {
            label = m_pPasswordErrorMsg;
        } else if (reply->code == 601) {
            label = m_pVerifyCodeMsg;
        }
        ShowLabel(label, reply->msg);
        // showCode 1 also fetches a new verification picture.
        if (reply->showCode == 1) {
            GetVerifyCode();
        }
    }
    SetEnabled(m_pLoginBtn, true);
}

// A login the service did not answer (in time, or with anything) fails with a text of its own: the reply
// kept from an earlier attempt says nothing about this one.
void CLoginWindow::LoginNotAnswered() {
    ShowLoginFailure(TextOf(L"id_login_no_answer"));
}

// Shared by unanswered logins and by the provider helper's failures. It records a failure with
// code 0, hides the other two error labels so only the account label shows the text, and
// re-enables login.
void CLoginWindow::ShowLoginFailure(const std::wstring& text) {
    if (CLoginFacade* facade = LoginFacade()) {
        facade->SetLoginFailResult(false, text.c_str(), 0, 0);
    }
    SendOperateLog(false, text);
    SetVisible(m_pPasswordErrorMsg, false);
    SetVisible(m_pVerifyCodeMsg, false);
    ShowLabel(m_pUserErrorMsg, text);
    SetEnabled(m_pLoginBtn, true);
}

// --- Verification code ---------------------------------------------------------------------------

void CLoginWindow::GetVerifyCode() {
    // Each click starts a new request. The picture's file name is fixed, so the latest picture
    // written is the one shown.
    auto* request = new CGetVerifyCodeThread(m_pParent, m_hWnd);
    request->Start(true);
}

void CLoginWindow::ShowVerifyCode() {
    CLoginFacade* facade = LoginFacade();
    if (facade == nullptr) {
        return;
    }
    const std::wstring picture =
        ProgramFolder() + L"Users\\" + facade->GetUId() + L"\\picture\\verifycode.png";
    // No picture file, as after a reply without sound picture data, leaves the window at its size;
    // FileExist must return exactly 1.
    if (FileOps::FileExist(picture.c_str()) != 1) {
        return;
    }
    if (m_pVerifyCodeImg != nullptr) {
        m_pVerifyCodeImg->SetBkImage(picture.c_str());
    }
    // Every code comes in a file of the same name: the picture must be read again.
    m_pm.ReloadSharedImages();
    SetVisible(m_pVerifyCode, true);
    RECT rect{};
    if (GetWindowRect(m_hWnd, &rect)) {
        // Only the height changes, to kVerifyWindowHeight; the position and width stay.
        MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, kVerifyWindowHeight, TRUE);
    }
}

// --- Provider login ------------------------------------------------------------------------------

void CLoginWindow::ThirdPartyBrowserLogin(const std::wstring& provider) {
    m_Helper.Start(m_hWnd, provider);
}

// Returns 0 for any WM_COPYDATA that is not the awaited hand-back, so HandleCustomMessage passes
// it to the base. An accepted one stops the wait, stores the handed-back text as the reply and
// posts WM_THIRD_PARTY_LOGIN_READY, following a token login's path. Without a facade it is
// accepted but nothing is posted.
LRESULT CLoginWindow::OnCopyData(WPARAM wParam, LPARAM lParam) {
    const COPYDATASTRUCT* data = m_Helper.AwaitedHandBack(wParam, lParam);
    if (data == nullptr) {
        return 0;
    }
    m_Helper.SetAwaiting(false);
    CResponseParams reply(login_window::HandBackText(*data).c_str());
    if (CLoginFacade* facade = LoginFacade()) {
        facade->SetHttpResponse(&reply);
        PostMessageW(m_hWnd, WM_THIRD_PARTY_LOGIN_READY, 0, 0);
    }
    return 1;
}

// A reply without a login record re-enables login and the provider buttons and waits again for a
// hand-back.
void CLoginWindow::ThirdPartyLoginMessage() {
    CLoginFacade* facade = LoginFacade();
    if (facade == nullptr) {
        return;
    }
    _RESULTDATA record;
    if (LoginRecordOf(*facade->GetHttpResponse(), record)) {
        ThirdPartyLoginSuccess(nullptr);
        return;
    }
    SetEnabled(m_pLoginBtn, true);
    SetProviderButtonsEnabled(true);
    m_Helper.SetAwaiting(true);
    SendOperateLog(false, L"Thirty part login fail");
}

void CLoginWindow::SetProviderButtonsEnabled(bool enabled) {
    // Covers the four clickable provider buttons; the hidden fifth stays disabled.
    for (CControlUI* button : {m_pFacebookBtn, m_pGoogleBtn, m_pLiveBtn, m_pDiscordBtn}) {
        SetEnabled(button, enabled);
    }
}

// Takes a record from one of two sources. A record given by the stored-login-data path counts as a
// success outright; otherwise the facade's stored reply must hold one. fromReply makes
// SaveLoginData store the keep-login choice only for a fresh reply.
void CLoginWindow::ThirdPartyLoginSuccess(const _RESULTDATA* given) {
    try {
        CLoginFacade* facade = LoginFacade();
        if (facade == nullptr) {
            return;
        }
        _RESULTDATA record;
        bool fromReply = false;
        if (given != nullptr) {
            record = *given;
            facade->SetLoginSuccessResult(true, &record);
        } else {
            CResponseParams* reply = facade->GetHttpResponse();
            if (!LoginRecordOf(*reply, record)) {
                return;
            }
            facade->SetLoginSuccessResult(reply->state, &record);
            fromReply = true;
        }
        SaveLoginData(record, fromReply);
        if (CUsersFacade* users = UsersFacade()) {
            // A provider login stores an empty password for the account.
            users->UpdateUserSetting(record.loginId.c_str(), record.uid.c_str(), L"");
            CKivConfig().SaveConfig(L"LastLoginUser", record.uid);
        }
        SetUserOperateLogParameter(record.uid, record.loginId);
        SendOperateLog(true, L"Thirty part login success");
        SetLoginLog(record.uid, record.loginId);
        Close(1);
    } catch (const std::exception& error) {
        ReportException(L"CLoginWindow::ThirdPartyLoginSuccess %s", &error);
    } catch (...) {
        ReportException(L"CLoginWindow::ThirdPartyLoginSuccess %s", nullptr);
    }
}

// --- Remembered login and stored login data ------------------------------------------------------

void CLoginWindow::SaveLoginData(const _RESULTDATA& record, bool fromReply) {
    // Stores the record as compact JSON under LoginData, encrypted, with an expiry of the facade's
    // Unix time plus m_nLoginDataLifetime. LoginByLocalLoginData reads both back.
    CUsersFacade* users = UsersFacade();
    CLoginFacade* facade = LoginFacade();
    if (users == nullptr || facade == nullptr) {
        return;
    }
    try {
        Json::Value stored(Json::objectValue);
        stored["uid"] = Utf8(record.uid);
        stored["nid"] = Utf8(record.nid);
        stored["loginId"] = Utf8(record.loginId);
        stored["name"] = Utf8(record.name);
        stored["userImg"] = Utf8(record.userImg);
        stored["auth"] = Utf8(record.auth);
        stored["cookies"] = Utf8(record.cookies);
        stored["password"] = Utf8(record.password);
        stored["loginUrl"] = Utf8(record.loginUrl);
        std::wstring text;
        CCharacterConversion::Utf8ToUnicode(jsonread::WriteCompact(stored), text);
        std::wstring encrypted;
        PasswordEncrypt(text, encrypted);
        users->InitUserSetting(record.uid.c_str());
        users->SetUserSetting(record.uid.c_str(), L"LoginData", encrypted.c_str());
        // A timestamp text that does not parse counts as 0. For example, time 1000 with a lifetime
        // of 86400 gives an expiry of 87400.
        const long long expiry = std::wcstoll(facade->GetUnixTimeStamp().c_str(), nullptr, 10) +
                                 static_cast<long long>(m_nLoginDataLifetime);
        const std::wstring expiryText = std::to_wstring(static_cast<int32_t>(expiry));
        users->SetUserSetting(record.uid.c_str(), L"LoginDataExpireTime", expiryText.c_str());
        if (fromReply) {
            const bool keep = m_pKeepLogin != nullptr && m_pKeepLogin->IsSelected();
            users->SetUserSetting(record.uid.c_str(), L"AutoLogin", keep ? L"1" : L"0");
        }
    } catch (const std::exception& error) {
        VESK_LOG(warn, login_log::kTag, "Save login data exception: {}", error.what());
    }
}

// Returns false, so the caller can fall back to a password login, when no data is stored, there is
// no facade or the expiry has passed; an expiry equal to now still counts. Otherwise it starts a
// local-data login with the decrypted record and the site root, and returns true before any reply
// arrives.
bool CLoginWindow::LoginByLocalLoginData(const tagUserSetting& setting) {
    if (setting.LoginData.empty()) {
        return false;
    }
    CLoginFacade* facade = LoginFacade();
    if (facade == nullptr) {
        return false;
    }
    const long long now = std::wcstoll(facade->GetUnixTimeStamp().c_str(), nullptr, 10);
    if (setting.LoginDataExpireTime < now) {
        return false;
    }
    std::wstring loginData;
    PasswordDecode(setting.LoginData, loginData);
    const std::wstring site = SiteRootAddress();
    auto* request = new CUserLocalDataLoginThread(m_pParent, m_hWnd, loginData.c_str(), site.c_str());
    request->Start(true);
    return true;
}

void CLoginWindow::OnLocalDataLoginReady(const wchar_t* loginData) {
    if (loginData == nullptr) {
        return;
    }
    _RESULTDATA record;
    // The text is the refreshed record that the local-data login sent; a record without a uid is
    // dropped below.
    parseLocalLoginData(record, loginData);
    // A stored record without a uid names nobody: there is no login to make of it.
    if (!record.uid.empty()) {
        ThirdPartyLoginSuccess(&record);
    }
}

// Returns true whenever it returns; a caught failure shows only as an empty output.
bool CLoginWindow::PasswordEncrypt(std::wstring input, std::wstring& output) {
    try {
        // Encrypted under the user's key; with no key nothing readable is stored (empty text).
        ::PasswordEncrypt(std::move(input), output);
    } catch (const std::exception& error) {
        output.clear();
        ReportException(L"CLoginWindow::PasswordEncrypt %s", &error);
    }
    return true;
}

// Like PasswordEncrypt, it returns true whenever it returns; callers tell a failure only by the
// empty output.
bool CLoginWindow::PasswordDecode(std::wstring input, std::wstring& output) {
    try {
        // A text that does not decrypt (damaged, another key, an older form) is the empty text.
        ::PasswordDecode(std::move(input), output);
    } catch (const std::exception& error) {
        output.clear();
        ReportException(L"CLoginWindow::PasswordDecode %s", &error);
    }
    return true;
}

// Fills the form for the last logged-in user. A config that fails to load leaves the form as the
// skin made it.
void CLoginWindow::LoadKivConfig() {
    try {
        CKivConfig config;
        if (!config.LoadConfig()) {
            return;
        }
        CUsersFacade* users = UsersFacade();
        if (users == nullptr) {
            return;
        }
        tagUserSetting setting;
        if (!users->GetUserSetting(config.m_strLastLoginUser.c_str(), &setting)) {
            // A last user with no stored settings gets keep-login pre-selected.
            if (m_pKeepLogin != nullptr) {
                m_pKeepLogin->Selected(true);
            }
            return;
        }
        FillForm(setting, true);
    } catch (const std::exception& error) {
        ReportException(L"CLoginWindow::LoadKivConfig :%s", &error);
    } catch (...) {
        ReportException(L"CLoginWindow::LoadKivConfig :%s", nullptr);
    }
}

// Fills the form for a chosen user but never starts a login.
void CLoginWindow::LoadKivConfig(const std::wstring& userId) {
    try {
        CUsersFacade* users = UsersFacade();
        tagUserSetting setting;
        if (users == nullptr || !users->GetUserSetting(userId.c_str(), &setting)) {
            return;
        }
        FillForm(setting, false);
    } catch (const std::exception& error) {
        ReportException(L"CLoginWindow::LoadKivConfig %s", &error);
    } catch (...) {
        ReportException(L"CLoginWindow::LoadKivConfig %s", nullptr);
    }
}

// Unless AutoLogin is 1, the password is cleared and keep-login unticked. With it, the decrypted
// password fills the field. Only a start-up fill with auto-login on goes further: stored login
// data first, then a password login if a password decrypted.
void CLoginWindow::FillForm(const tagUserSetting& setting, bool mayLogIn) {
    if (m_pUserNameEdit != nullptr) {
        m_pUserNameEdit->SetText(setting.UserName);
    }
    if (setting.AutoLogin != 1) {
        if (m_pPasswordEdit != nullptr) {
            m_pPasswordEdit->SetText(L"");
        }
        if (m_pKeepLogin != nullptr) {
            m_pKeepLogin->Selected(false);
        }
        return;
    }
    std::wstring password;
    PasswordDecode(setting.Password, password);
    if (m_pPasswordEdit != nullptr) {
        m_pPasswordEdit->SetText(password.c_str());
    }
    if (m_pKeepLogin != nullptr) {
        m_pKeepLogin->Selected(true);
    }
    if (!mayLogIn || !m_bAutoLogin) {
        return;
    }
    if (LoginByLocalLoginData(setting)) {
        return;
    }
    if (!password.empty()) {
        UserLoginBtn();
    }
}

// --- Reports -------------------------------------------------------------------------------------

void CLoginWindow::SetUserOperateLogParameter(const std::wstring& userId, const std::wstring& userName) {
    try {
        auto* operateLog = ModuleOf<CUserOperateLogFacade>(m_pParent, ModuleNumber::kUserOperateLogFacade);
        if (operateLog == nullptr) {
            return;
        }
        CKivConfig config;
        config.LoadConfig();
        wchar_t address[kIpAddressChars] = {};
        CSystemOperate::GetIPAddress(address);
        const std::wstring time = LocalTimeText();
        operateLog->SetParameter(userId.c_str(), userName.c_str(), address, config.m_strVersion.c_str(),
                                 time.c_str());
    } catch (const std::exception& error) {
        ReportException(L"CLoginWindow::SetUserOperateLogParameter %s", &error);
    } catch (...) {
        ReportException(L"CLoginWindow::SetUserOperateLogParameter %s", nullptr);
    }
}

void CLoginWindow::SendOperateLog(bool success, const std::wstring& text) {
    if (auto* operateLog = ModuleOf<CUserOperateLogFacade>(m_pParent, ModuleNumber::kUserOperateLogFacade)) {
        operateLog->SendOperateLog(kOperateCategory, kOperateLogin, success, text.c_str());
    }
}

// The facade's login time is used for both logintime and operatetime. The reply comes back as
// WM_LOGIN_LOG_SENT, which HandleCustomMessage leaves to its default case.
void CLoginWindow::SetLoginLog(const std::wstring& userId, const std::wstring& userName) {
    try {
        CKivConfig config;
        config.LoadConfig();
        CLoginFacade* facade = LoginFacade();
        const std::wstring loginTime = facade != nullptr ? facade->GetLoginTime() : std::wstring();
        auto* request =
            new CLoginLogThread(m_pParent, userId.c_str(), userName.c_str(), config.m_strVersion.c_str(),
                                loginTime.c_str(), loginTime.c_str(), m_hWnd);
        request->Start(true);
    } catch (const std::exception& error) {
        ReportException(L"CLoginWindow::SetLoginLog %s", &error);
    } catch (...) {
        ReportException(L"CLoginWindow::SetLoginLog %s", nullptr);
    }
}

void CLoginWindow::ReportException(const wchar_t* step, const std::exception* error) {
    login_window::ReportCaught(m_pParent, step, error);
}

// --- Lists, pages and registration ---------------------------------------------------------------

void CLoginWindow::GetLoginedUsersList() {
    // Opens a popup list of saved users. A list with no entries returns before it is sized or
    // shown.
    if (m_pUserFrame == nullptr) {
        return;
    }
    const RECT frame = m_pUserFrame->GetPos();
    POINT corner{frame.left, frame.bottom};
    ClientToScreen(m_hWnd, &corner);
    auto* list = new CLoginedUsersListWindow(m_pParent, this);
    list->Init(nullptr, kUsersListSkin, corner, &m_pm);
    // A null handle means Init made no window.
    if (list->GetHWND() == nullptr) {
        // No window was made: the list never frees itself.
        delete list;
        return;
    }
    const int added = AddLoginedUser(*list);
    if (added <= 0) {
        return;
    }
    if (CMenuUI* menu = list->GetMenuUI()) {
        menu->EnableScrollBar(true, false);
        if (CScrollBarUI* bar = menu->GetVerticalScrollBar()) {
            bar->SetShowButton1(false);
            bar->SetShowButton2(false);
            bar->SetFixedWidth(kUsersListScrollBarWidth);
        }
    }
    // Up to kMostShownEntries entries fit exactly. With 3 entries the height is 3 × kEntryHeight +
    // kListInsets; more entries get the fixed scrolling height.
    const int height =
        added <= CLoginedUsersListWindow::kMostShownEntries
            ? CLoginedUsersListWindow::kEntryHeight * added + CLoginedUsersListWindow::kListInsets
            : kUsersListScrollHeight;
    // The list joins the account field from above: under the field stand the "Password" label and field,
    // which must stay in sight.
    POINT top{frame.left, frame.top};
    ClientToScreen(m_hWnd, &top);
    SetForegroundWindow(list->GetHWND());
    // The list's bottom overlaps the field's top edge by one pixel (top.y - height + 1), and it
    // takes the field's width.
    SetWindowPos(list->GetHWND(), HWND_TOPMOST, top.x, top.y - height + 1, frame.right - frame.left, height,
                 SWP_SHOWWINDOW);
}

// Only folders with stored settings become entries, so the count returned can be below
// GetLoginedUserCount.
int CLoginWindow::AddLoginedUser(CLoginedUsersListWindow& list) {
    CUsersFacade* users = UsersFacade();
    if (users == nullptr) {
        return 0;
    }
    int added = 0;
    for (const std::wstring& folder : UserFolders()) {
        tagUserSetting setting;
        if (users->GetUserSetting(folder.c_str(), &setting)) {
            list.AddUserItem(folder.c_str(), setting.UserName);
            ++added;
        }
    }
    return added;
}

// Opens the language list anchored at the language button's top-left corner in screen coordinates.
void CLoginWindow::OpenLanguageList() {
    if (m_pLanguageBtn == nullptr) {
        return;
    }
    const RECT button = m_pLanguageBtn->GetPos();
    POINT corner{button.left, button.top};
    ClientToScreen(m_hWnd, &corner);
    auto* list = new CLanguageListWindow(m_hWnd);
    list->Init(nullptr, kLanguageListSkin, corner, &m_pm, nullptr, kLanguageListAlignment);
    if (list->GetHWND() == nullptr) {
        delete list;
        return;
    }
    list->ShowLanguageList(corner.x, corner.y);
}

// Without the resource module, the reset page is siteUrl plus "/pwd/"; without settings, the
// address is empty.
void CLoginWindow::OpenPasswordReset() {
    std::wstring address;
    if (auto* resources = ModuleOf<CResourceFacade>(m_pParent, ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
        address = resources->m_PasswordResetUrl;
    } else {
        const auto settings = DeploymentSettings::Get();
        address = settings ? settings->siteUrl + L"/pwd/" : std::wstring();
    }
    // The shell hands only http and https addresses to the browser.
    ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

void CLoginWindow::OpenRegistration() {
    // The login form stays hidden for the whole registration; each way out decides whether to show
    // it again.
    ShowWindow(false, false);
    auto* registration = new CRegisterWindow(m_pParent, 1);
    if (!registration->CreateRegisterWindow(m_hWnd)) {
        // Never created: the object is still ours.
        delete registration;
        ShowWindow(true);
        return;
    }
    // The registration window has closed. A registration handed its name back and showed this window
    // again; its close button ended the login (this window's close is queued). Any other way out brings
    // the form back rather than leaving the login running unseen.
    MSG queued{};
    // IsWindow covers this window already being destroyed. A queued WM_CLOSE is only peeked, not
    // removed, so the close still happens.
    if (IsWindow(m_hWnd) && !IsWindowVisible(m_hWnd) &&
        !PeekMessageW(&queued, m_hWnd, WM_CLOSE, WM_CLOSE, PM_NOREMOVE)) {
        ShowWindow(true);
    }
}

// A null or empty name leaves the form as it was, but the window is still shown again.
LRESULT CLoginWindow::OnRegisterNameMessage(WPARAM wParam, LPARAM) {
    const auto* name = reinterpret_cast<const wchar_t*>(wParam);
    if (name != nullptr && *name != L'\0' && m_pUserNameEdit != nullptr) {
        m_pUserNameEdit->SetText(name);
        // The password on the form, and what the service said of it, were the previous account's.
        if (m_pPasswordEdit != nullptr) {
            m_pPasswordEdit->SetText(L"");
        }
        SetVisible(m_pPasswordErrorMsg, false);
    }
    ShowWindow(true);
    if (m_pLoginContainer != nullptr) {
        // Redraws the form after the window reappears with changed texts.
        m_pLoginContainer->Invalidate();
    }
    return 0;
}
