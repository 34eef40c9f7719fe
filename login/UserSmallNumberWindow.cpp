/*
 * Lists the main account's stored sub-accounts, logs one of them into a game on request and binds
 * new ones. LoadSmallNumbers reads the User entries of the main user's settings file into the list
 * and into the login facade's account records. Clicking a name starts a login along the path that
 * the record's stored address selects. The results return as window messages or WM_COPYDATA, which
 * HandleCustomMessage and OnCopyData route to the success handlers. Binding adds a sub-account to
 * the list, the facade and the settings file, and deleting removes it from all three. A successful
 * sub-account login hands the record to the owner window with the game address and closes this
 * window.
 */
#include "login/UserSmallNumberWindow.h"

#include <unistd.h>

#include <exception>

#include "login/LoginFacade.h"
#include "login/LoginLog.h"
#include "login/LoginMessages.h"
#include "login/LoginRequests.h"
#include "login/LoginWindowCommon.h"
#include "login/RegisterWindow.h"
#include "login/ThirdPartyLoginWindow.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/markup/MarkupXml.h"
#include "platform/winapi/CrossProcess.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/FileOps.h"
#include "utilitylib/Logger.h"
#include "utilitylib/PasswordCrypt.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/SystemOperate.h"

using namespace DuiLib;
using login_window::FindNamedControl;
using login_window::ModuleOf;

namespace {

constexpr wchar_t kWindowClass[] = L"CUserSmallNumberWindow";
constexpr int kNarrowWidth = 470;
constexpr int kWideWidth = 940;
constexpr int kLongMessage = 65;
constexpr int kTallUserBlock = 100;
// The dwData a provider helper's hand-back must carry for OnCopyData to accept it.
constexpr ULONG_PTR kThirdLoginResult = 1;

std::wstring TextOf(LPCTSTR id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    return text != nullptr ? text : L"";
}

std::wstring TextOfControl(CControlUI* control) {
    return control != nullptr ? std::wstring(control->GetText().GetData()) : std::wstring();
}

// A site's root from the deployment settings, without its trailing "/", followed by `path`: the same
// addresses the login requests and the provider login window are given.
std::wstring SiteAddress(bool loginSite, const wchar_t* path) {
    const auto settings = DeploymentSettings::Get();
    if (!settings) {
        return std::wstring();
    }
    std::wstring root = loginSite ? settings->loginSiteUrl : settings->siteUrl;
    while (!root.empty() && root.back() == L'/') {
        root.pop_back();
    }
    return root + path;
}

// A uid names one folder under Users.
bool IsFolderName(const std::wstring& uid) {
    // Rejects anything that could leave the Users folder or span two folders: "..", "a\b" and
    // "a/b" all fail, as does an empty uid.
    return !uid.empty() && uid != L"." && uid != L".." && uid.find_first_of(L"/\\") == std::wstring::npos;
}

// Loads the file and enters its SmallNumber; false when the file lacks one.
bool EnterSmallNumber(CMarkupXml& document, const std::wstring& path) {
    // Each step must succeed in order. On true the cursor sits inside SmallNumber, ready for the
    // FindElem(L"User") loops.
    return !path.empty() && FileOps::FileExist(path.c_str()) != 0 && document.Load(path) &&
           document.FindElem(L"UserSetting") && document.IntoElem() && document.FindElem(L"SmallNumber") &&
           document.IntoElem();
}

// A reply's login record, when it is a login: state true with a uid and a login id.
bool LoginRecordOf(CResponseParams& reply, _RESULTDATA& record) {
    return reply.state && reply.GetUserSuccessData(&record) && !record.uid.empty() && !record.loginId.empty();
}

}  // namespace

CUserSmallNumberWindow::CUserSmallNumberWindow(CFacadeBase* parent, std::wstring gameUrl)
    : m_pParent(parent),
      m_strGameUrl(std::move(gameUrl)),
      m_Helper([this](const std::wstring& text) { ShowError(m_pUserShow, text); }) {}

CUserSmallNumberWindow::~CUserSmallNumberWindow() = default;

LPCTSTR CUserSmallNumberWindow::GetWindowClassName() const {
    return kWindowClass;
}

void CUserSmallNumberWindow::OnFinalMessage(HWND) {
    // The login facade is told the window is gone before the object deletes itself.
    if (CLoginFacade* facade = LoginFacade()) {
        facade->CloseSmallNumberLoginWindow();
    }
    delete this;
}

CDuiString CUserSmallNumberWindow::GetSkinFile() {
    return L"SkinXml\\KivLogin\\UserSmallNumberWindow.xml";
}

CDuiString CUserSmallNumberWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR CUserSmallNumberWindow::GetResourceID() const {
    return MAKEINTRESOURCEW(login_window::kSkinResourceId);
}

CLoginFacade* CUserSmallNumberWindow::LoginFacade() const {
    return ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade);
}

void CUserSmallNumberWindow::InitWindow() {
    auto find = [this](LPCTSTR name) { return FindNamedControl(m_pm, kWindowClass, name); };
    m_pSmallNumList = static_cast<CListUI*>(find(L"smallnumlist"));
    m_pNewAccountLogin = find(L"newaccountlogin");
    m_pUserBlock = find(L"userblock");
    m_pNoUserShow = find(L"nousershow");
    m_pUserName = find(L"username");
    m_pPassword = find(L"password");
    m_pUserShow = find(L"usershow");
    m_pPasswordShow = find(L"passwordshow");
    m_pSaveAccountBtn = find(L"saveaccounbtn");
    m_pAllInGameBtn = find(L"allingamebtn");
    if (m_pSmallNumList != nullptr) {
        m_pSmallNumList->SetRichEvent(true);
        // Shrinking the list header to a height of 1 keeps it almost out of view.
        if (CListHeaderUI* header = m_pSmallNumList->GetHeader()) {
            header->SetFixedHeight(1);
        }
    }
    // The all-in-game button starts disabled and hidden; after this only DeleteSmallNumber touches
    // it, and only to hide it.
    if (m_pAllInGameBtn != nullptr) {
        m_pAllInGameBtn->SetEnabled(false);
        m_pAllInGameBtn->SetVisible(false);
    }
    LoadSmallNumbers();
    RECT rect{};
    GetWindowRect(m_hWnd, &rect);
    // Keeps the skin's position and height but forces the narrow width; SetWide switches between
    // this and 940.
    MoveWindow(m_hWnd, rect.left, rect.top, kNarrowWidth, rect.bottom - rect.top, TRUE);
}

std::wstring CUserSmallNumberWindow::SettingFile() const {
    CLoginFacade* facade = LoginFacade();
    const std::wstring uid = facade != nullptr ? facade->GetUId() : std::wstring();
    // The path is the current directory text with "Users\<uid>\UserSetting.data" appended
    // directly. An unusable uid gives an empty path, which EnterSmallNumber rejects.
    if (!IsFolderName(uid)) {
        return std::wstring();
    }
    wchar_t folder[FileOps::kPathBufferChars] = {};
    FileOps::GetCurrentDir(folder);
    return std::wstring(folder) + L"Users\\" + uid + L"\\UserSetting.data";
}

void CUserSmallNumberWindow::LoadSmallNumbers() {
    CLoginFacade* facade = LoginFacade();
    if (facade == nullptr) {
        return;
    }
    CMarkupXml document;
    if (!EnterSmallNumber(document, SettingFile())) {
        return;
    }
    // Entries without a UserName are skipped, and the unique_ptr frees their record.
    while (document.FindElem(L"User")) {
        auto record = std::make_unique<_RESULTDATA>();
        record->loginId = document.GetAttrib(L"UserName");
        PasswordDecode(document.GetAttrib(L"Password"), record->password);
        record->loginUrl = document.GetAttrib(L"Url");
        if (record->loginId.empty()) {
            continue;
        }
        // An account the facade already holds keeps its existing record. Its item is enabled only
        // when FindAccountUrl reports no match for this window's game address.
        if (facade->FindAccountData(record->loginId.c_str()) != nullptr) {
            const bool enabled = !facade->FindAccountUrl(record->loginId.c_str(), m_strGameUrl.c_str());
            AddSmallNumberItem(record->loginId, enabled);
            SetSmallNumberItemEnabled(record->loginId, enabled);
        } else {
            AddSmallNumberItem(record->loginId, true);
            // A new account's record passes to the facade, which keeps it from here on.
            facade->AddAccountData(record.release());
        }
    }
}

void CUserSmallNumberWindow::AddSmallNumberItem(const std::wstring& name, bool enabled) {
    if (m_pSmallNumList == nullptr) {
        return;
    }
    // The first item parses SmallNumberItem.xml; later items reuse the builder's parsed markup.
    CControlUI* item =
        m_ItemBuilder.GetMarkup() != nullptr && m_ItemBuilder.GetMarkup()->IsValid()
            ? m_ItemBuilder.Create(nullptr, &m_pm)
            : m_ItemBuilder.Create(L"SkinXml\\KivLogin\\SmallNumberItem.xml", nullptr, nullptr, &m_pm);
    auto* element = static_cast<CListContainerElementUI*>(item);
    if (element == nullptr) {
        VESK_LOG(warn, login_window::kLogTag, L"the sub-account item could not be built");
        return;
    }
    element->SetEnabled(enabled);
    element->SetRichEvent(true);
    if (CControlUI* nick = element->FindSubControl(L"nicknamebtn")) {
        nick->SetText(name.c_str());
        nick->SetEnabled(enabled);
    }
    if (CControlUI* remove = element->FindSubControl(L"deletebtn")) {
        remove->SetVisible(false);
        // The delete button's tag holds its list element, so DeleteSmallNumber can find the item
        // from the clicked button alone. The button stays hidden until the mouse enters the item.
        remove->SetTag(reinterpret_cast<UINT_PTR>(element));
    }
    m_pSmallNumList->Add(element);
    if (m_pNoUserShow != nullptr) {
        m_pNoUserShow->SetVisible(false);
    }
    m_pSmallNumList->SetVisible(true);
}

void CUserSmallNumberWindow::SetSmallNumberItemEnabled(const std::wstring& name, bool enabled) {
    if (m_pSmallNumList == nullptr) {
        return;
    }
    // Every item whose nickname matches is changed, not only the first.
    for (int i = 0; i < m_pSmallNumList->GetCount(); ++i) {
        auto* element = static_cast<CContainerUI*>(m_pSmallNumList->GetItemAt(i));
        CControlUI* nick = element != nullptr ? element->FindSubControl(L"nicknamebtn") : nullptr;
        if (nick == nullptr || TextOfControl(nick) != name) {
            continue;
        }
        if (CControlUI* remove = element->FindSubControl(L"deletebtn")) {
            remove->SetVisible(false);
        }
        nick->SetEnabled(enabled);
        element->SetEnabled(enabled);
        element->Invalidate();
    }
}

void CUserSmallNumberWindow::Notify(TNotifyUI& msg) {
    // A notification with no sender gets an empty name, so it matches none of the names below.
    const CDuiString name = msg.pSender != nullptr ? msg.pSender->GetName() : CDuiString();
    if (msg.sType == DUI_MSGTYPE_CLICK && name == L"deletebtn") {
        // The item goes with its button: nothing may touch the sender afterwards.
        DeleteSmallNumber(msg.pSender);
        return;
    }
    if (msg.sType == DUI_MSGTYPE_CLICK) {
        OnControlClick(msg);
    } else if (msg.sType == DUI_MSGTYPE_SETFOCUS) {
        if (msg.pSender == m_pUserName && m_pUserShow != nullptr) {
            m_pUserShow->SetVisible(false);
        } else if (msg.pSender == m_pPassword && m_pPasswordShow != nullptr) {
            m_pPasswordShow->SetVisible(false);
        }
    } else if ((msg.sType == DUI_MSGTYPE_MOUSEENTER || msg.sType == DUI_MSGTYPE_MOUSELEAVE) &&
               name == L"useramallnumber") {
        if (CControlUI* remove = static_cast<CContainerUI*>(msg.pSender)->FindSubControl(L"deletebtn")) {
            // The delete button shows only while the pointer is over an enabled item, so a
            // disabled item, such as one already bound to this game, never offers deletion.
            remove->SetVisible(msg.sType == DUI_MSGTYPE_MOUSEENTER && msg.pSender->IsEnabled());
        }
    }
    // Every notification except a delete click still reaches the base class.
    WindowImplBase::Notify(msg);
}

void CUserSmallNumberWindow::OnControlClick(TNotifyUI& msg) {
    const std::wstring name = msg.pSender->GetName().GetData();
    if (name == L"closebtn") {
        EnableWindow(GetWindow(m_hWnd, GW_OWNER), TRUE);
    } else if (name == L"nicknamebtn") {
        // After one nickname click has started a login, later clicks do nothing; the flag is never
        // cleared here.
        if (m_bLoginStarted) {
            return;
        }
        m_bLoginStarted = true;
        if (CLoginFacade* facade = LoginFacade()) {
            if (_RESULTDATA* record = facade->FindAccountData(TextOfControl(msg.pSender).c_str())) {
                LoginSmallAccount(record);
            }
        }
    } else if (name == L"saveaccounbtn") {
        BindSmallNumber();
    } else if (name == L"newaccountbtn") {
        if (m_pNewAccountLogin != nullptr) {
            m_pNewAccountLogin->SetVisible(true);
        }
        SetWide(true);
        if (m_pUserName != nullptr) {
            m_pUserName->SetFocus();
        }
    } else if (name == L"closeloginbtn") {
        if (m_pNewAccountLogin != nullptr) {
            m_pNewAccountLogin->SetVisible(false);
        }
        SetWide(false);
    } else if (name == L"registerbtn") {
        auto* registration = new CRegisterWindow(m_pParent, 0);
        // Once created, the register window is left to manage itself; it is deleted here only when
        // creation fails.
        if (!registration->CreateRegisterWindow(m_hWnd)) {
            delete registration;
        }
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

void CUserSmallNumberWindow::SetWide(bool wide) {
    RECT rect{};
    GetWindowRect(m_hWnd, &rect);
    MoveWindow(m_hWnd, rect.left, rect.top, wide ? kWideWidth : kNarrowWidth, rect.bottom - rect.top, TRUE);
    CenterWindow();
}

LRESULT CUserSmallNumberWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                    BOOL& bHandled) {
    CLoginFacade* facade = LoginFacade();
    // Reads the facade's stored reply at the moment each case runs, so it sees the reply that was
    // set just before its message arrived.
    const auto state = [facade] { return facade != nullptr && facade->GetHttpResponse()->state; };
    switch (message) {
        case WM_COPYDATA:
            // Only a hand-back that the helper object recognises is marked handled; any other
            // WM_COPYDATA goes on to the base class.
            if (OnCopyData(wParam, lParam)) {
                bHandled = TRUE;
                return TRUE;
            }
            break;
        case WM_PROVIDER_HELPER_ENDED:
            m_Helper.OnEnded(wParam, lParam);
            break;
        case WM_ACCOUNT_LOGIN_READY:
            if (state()) {
                SmallAccountLoginSuccess(false);
            } else {
                ShowLoginFail();
            }
            break;
        case WM_THIRD_PARTY_LOGIN_READY:
            // A failed provider login of a stored account shows nothing here. Only the two
            // password-login messages call ShowLoginFail.
            if (state()) {
                SmallAccountLoginSuccess(true);
            }
            break;
        case WM_REQUEST_FAILED:
            // No answer in time, or none at all: an earlier attempt's reply says nothing of this one.
            ShowError(m_pUserShow, TextOf(L"id_login_no_answer"));
            ResetBindButton();
            break;
        case WM_SMALL_ACCOUNT_LOGIN_READY:
            if (state()) {
                LoginSuccess();
            } else {
                ShowLoginFail();
            }
            break;
        case WM_SMALL_ACCOUNT_THIRD_PARTY_READY:
            if (state()) {
                // wParam is the provider page's address, sent by a mode 1 CThirdPartyLoginWindow.
                // It is valid only during this synchronous handling, which is why
                // ThirdPartyLoginSuccess copies it.
                ThirdPartyLoginSuccess(reinterpret_cast<const wchar_t*>(wParam));
            }
            break;
        case WM_REGISTER_NAME: {
            const auto* name = reinterpret_cast<const wchar_t*>(wParam);
            if (name != nullptr && *name != L'\0' && m_pUserName != nullptr) {
                m_pUserName->SetText(name);
            }
            // The window is shown again after registration reports back. A null or empty name
            // leaves the field as it was.
            ShowWindow(true, true);
            break;
        }
        default:
            break;
    }
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CUserSmallNumberWindow::LoginSmallAccount(_RESULTDATA* record) {
    // An account that already has cookies is handed over at once, without a new login.
    if (!record->cookies.empty()) {
        HandOver(record);
        return;
    }
    const std::wstring& url = record->loginUrl;
    // The path is chosen by comparing the stored address with known values. A bare provider name
    // runs the external helper, and the site's login address repeats the password login. The three
    // login-site provider pages open an embedded login window. An address that matches none of
    // them does nothing.
    if (url == L"facebook" || url == L"google" || url == L"live" || url == L"discord") {
        // Remembers that the helper serves a stored account, so OnCopyData refreshes that account
        // instead of adding a new one.
        m_bStoredProviderLogin = ThirdPartyBrowserLogin(url);
    } else if (url == SiteAddress(false, L"/user/?ac=login&micro=1")) {
        auto* request = new CUserLoginThread(m_pParent, record->loginId.c_str(), record->password.c_str(),
                                             L"", L"", m_hWnd, 0);
        request->Start(true);
    } else if (url == SiteAddress(true, L"/?type=facebook&platform=en&micro=1") ||
               url == SiteAddress(true, L"/?type=live&platform=en&micro=1") ||
               url == SiteAddress(true, L"/?type=yahoo&platform=en&micro=1")) {
        // The title colour follows the type in the address: facebook first, then live, and the
        // third colour for the remaining case, yahoo.
        const DWORD colour = url.find(L"type=facebook") != std::wstring::npos ? 0xFF3A5795
                             : url.find(L"type=live") != std::wstring::npos   ? 0xFF2672EC
                                                                              : 0xFF5322B1;
        // Mode 0 makes the page window answer with WM_THIRD_PARTY_LOGIN_READY, which refreshes
        // only the stored account's cookies before the hand-over.
        auto* window = new CThirdPartyLoginWindow(m_pParent, url, colour, 0);
        if (window->CreateThirdPartyLoginWindow(m_hWnd) == nullptr) {
            delete window;
        }
    } else if (url == SiteAddress(true, L"/?ac=tokenLogin&type=google&platform=en")) {
        // The helper started bare ends at once; the window waits as it would for a provider.
        CSystemOperate::KillProcessFromName(login_window::kHelperProgram);
        const std::wstring program = login_window::ProgramFolder() + login_window::kHelperProgram;
        ShellExecuteW(nullptr, L"open", program.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        m_Helper.SetAwaiting(true);
    }
}

bool CUserSmallNumberWindow::ThirdPartyBrowserLogin(const std::wstring& provider) {
    // The provider is remembered only when the helper starts. ThirdPartyLoginSuccess later takes
    // it as the new account's address.
    if (!m_Helper.Start(m_hWnd, provider)) {
        return false;
    }
    m_strPendingProvider = provider;
    return true;
}

bool CUserSmallNumberWindow::OnCopyData(WPARAM wParam, LPARAM lParam) {
    // Null when nothing is awaited or the message is not the helper's; the message is then left
    // for the base class.
    const COPYDATASTRUCT* data = m_Helper.AwaitedHandBack(wParam, lParam);
    if (data == nullptr || data->dwData != kThirdLoginResult) {
        return false;
    }
    m_Helper.SetAwaiting(false);
    const std::string text = login_window::HandBackText(*data);
    CResponseParams reply(text.c_str());
    CLoginFacade* facade = LoginFacade();
    if (facade == nullptr) {
        return true;
    }
    // The helper's text is parsed as a web reply and stored in the facade, where the success
    // handlers read it.
    facade->SetHttpResponse(&reply);
    const bool state = facade->GetHttpResponse()->state;
    // A failed stored-account login clears the flag and ends without action, because state is also
    // false below. A successful one refreshes the stored record and hands it over.
    if (m_bStoredProviderLogin) {
        m_bStoredProviderLogin = false;
        if (state) {
            SmallAccountLoginSuccess(true);
            return true;
        }
    }
    if (state) {
        // A new provider login passes no address, so the pending provider name, or failing that
        // the token-login address, is used.
        ThirdPartyLoginSuccess(nullptr);
    }
    return true;
}

// --- Binding ---------------------------------------------------------------------------------------------

bool CUserSmallNumberWindow::IsSmallNumberSaved(const std::wstring& name) const {
    CMarkupXml document;
    if (!EnterSmallNumber(document, SettingFile())) {
        return false;
    }
    while (document.FindElem(L"User")) {
        if (document.GetAttrib(L"UserName") == name) {
            return true;
        }
    }
    return false;
}

void CUserSmallNumberWindow::SaveSmallNumber(const std::wstring& name, const std::wstring& password,
                                             const std::wstring& url) {
    const std::wstring path = SettingFile();
    CMarkupXml document;
    if (!EnterSmallNumber(document, path)) {
        return;
    }
    // Walking to the last User entry makes AddElem place the new entry after the existing ones.
    while (document.FindElem(L"User")) {
    }
    if (!document.AddElem(L"User") || !document.SetAttrib(L"UserName", name) ||
        !document.SetAttrib(L"Password", password) || !document.SetAttrib(L"Url", url) ||
        !document.Save(path, MarkupEncoding::kUtf8)) {
        VESK_LOG(warn, login_window::kLogTag, L"the sub-account could not be saved to the settings file");
    }
}

void CUserSmallNumberWindow::RemoveSmallNumber(const std::wstring& name) {
    const std::wstring path = SettingFile();
    CMarkupXml document;
    if (!EnterSmallNumber(document, path)) {
        return;
    }
    while (document.FindElem(L"User")) {
        if (document.GetAttrib(L"UserName") == name) {
            // Only the first entry with that name is removed, and the file is saved at once.
            if (!document.RemoveElem() || !document.Save(path, MarkupEncoding::kUtf8)) {
                VESK_LOG(warn, login_window::kLogTag,
                         L"the sub-account could not be removed from the settings file");
            }
            return;
        }
    }
}

void CUserSmallNumberWindow::ShowError(CControlUI* label, const std::wstring& text) {
    if (label != nullptr) {
        label->SetText(text.c_str());
        label->SetVisible(true);
    }
}

void CUserSmallNumberWindow::ResetBindButton() {
    if (m_pSaveAccountBtn != nullptr) {
        m_pSaveAccountBtn->SetEnabled(true);
        m_pSaveAccountBtn->SetText(TextOf(L"id_bind_alt_accounts").c_str());
    }
}

void CUserSmallNumberWindow::BindSmallNumber() {
    // Binding needs the users facade module; without it the click does nothing.
    if (ModuleOf<CUsersFacade>(m_pParent, ModuleNumber::kUsersFacade) == nullptr) {
        return;
    }
    if (IsSmallNumberSaved(TextOfControl(m_pUserName))) {
        ShowError(m_pUserShow, TextOf(L"id_account_already_exists"));
        return;
    }
    StartBindLogin();
}

void CUserSmallNumberWindow::StartBindLogin() {
    if (m_pSaveAccountBtn != nullptr) {
        m_pSaveAccountBtn->SetEnabled(false);
        // The button is disabled while the login runs; ResetBindButton restores it on failure and
        // after a successful bind.
        m_pSaveAccountBtn->SetText(L"LOGIN ...");
    }
    const std::wstring name = TextOfControl(m_pUserName);
    const std::wstring password = TextOfControl(m_pPassword);
    if (!IsBindDataLegal(name, password)) {
        ResetBindButton();
        return;
    }
    auto* request =
        new CUserLoginThread(m_pParent, name.c_str(), password.c_str(), nullptr, nullptr, m_hWnd, 1);
    request->Start(true);
}

bool CUserSmallNumberWindow::IsBindDataLegal(const std::wstring& name, const std::wstring& password) {
    // Checking continues after a failure, so both empty-field messages can show at once. The
    // main-account comparison runs only when both fields are filled, for example a name equal to
    // the facade's login id together with any password.
    bool legal = true;
    if (name.empty()) {
        ShowError(m_pUserShow, TextOf(L"id_account_cant_empty"));
        legal = false;
    }
    if (password.empty()) {
        ShowError(m_pPasswordShow, TextOf(L"id_password_cant_empty"));
        legal = false;
    }
    CLoginFacade* facade = LoginFacade();
    if (legal && facade != nullptr && name == facade->GetLoginId()) {
        ShowError(m_pUserShow, TextOf(L"id_account_already_exists"));
        legal = false;
    }
    return legal;
}

void CUserSmallNumberWindow::LoginSuccess() {
    try {
        CLoginFacade* facade = LoginFacade();
        if (facade == nullptr) {
            return;
        }
        auto record = std::make_unique<_RESULTDATA>();
        if (!LoginRecordOf(*facade->GetHttpResponse(), *record)) {
            ShowLoginFail();
            return;
        }
        const std::wstring name = TextOfControl(m_pUserName);
        const std::wstring password = TextOfControl(m_pPassword);
        // The name comes from the field, not from the reply. A name the facade already holds adds
        // nothing and keeps the fields' text, but the old messages are still hidden and the button
        // reset.
        if (facade->FindAccountData(name.c_str()) == nullptr) {
            const std::wstring address = SiteAddress(false, L"/user/?ac=login&micro=1");
            AddSmallNumberItem(name, true);
            if (ModuleOf<CUsersFacade>(m_pParent, ModuleNumber::kUsersFacade) != nullptr) {
                std::wstring encrypted;
                // The settings file gets the encrypted password, and nothing is saved if
                // encryption fails. The in-memory record keeps the plain password, which
                // LoginSmallAccount passes to the login request.
                if (PasswordEncrypt(password, encrypted)) {
                    SaveSmallNumber(name, encrypted, address);
                }
            }
            record->password = password;
            record->loginUrl = address;
            facade->AddAccountData(record.release());
            if (m_pUserName != nullptr) {
                m_pUserName->SetText(L"");
            }
            if (m_pPassword != nullptr) {
                m_pPassword->SetText(L"");
            }
        }
        // What an earlier attempt said is over.
        for (CControlUI* message : {m_pUserShow, m_pPasswordShow}) {
            if (message != nullptr) {
                message->SetVisible(false);
            }
        }
        ResetBindButton();
    } catch (const std::exception& error) {
        Report(L"CUserSmallNumberWindow::LoginSuccess %s", &error);
    } catch (...) {
        Report(L"CUserSmallNumberWindow::LoginSuccess %s", nullptr);
    }
}

void CUserSmallNumberWindow::ThirdPartyLoginSuccess(const wchar_t* given) {
    try {
        CLoginFacade* facade = LoginFacade();
        if (facade == nullptr) {
            return;
        }
        std::wstring address;
        // The address is taken from the pending provider name first (the swap also clears it),
        // then from the given page address, and otherwise it is the site's Google token-login
        // address.
        if (!m_strPendingProvider.empty()) {
            address.swap(m_strPendingProvider);
        } else if (given != nullptr && *given != L'\0') {
            address = given;
        } else {
            address = SiteAddress(true, L"/?ac=tokenLogin&type=google&platform=en");
        }
        auto record = std::make_unique<_RESULTDATA>();
        if (!LoginRecordOf(*facade->GetHttpResponse(), *record)) {
            return;
        }
        record->loginUrl = address;
        // The main account cannot become its own sub-account: the user gets a message box and
        // nothing is stored.
        if (record->loginId == facade->GetLoginId()) {
            if (auto* boxes = ModuleOf<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade)) {
                boxes->CreateMessageBoxWindow(MESSAGEBOX_ERROR, TextOf(L"id_note"),
                                              TextOf(L"id_account_already_exists"), m_hWnd);
            }
            return;
        }
        if (facade->FindAccountData(record->loginId.c_str()) == nullptr) {
            AddSmallNumberItem(record->loginId, true);
            if (ModuleOf<CUsersFacade>(m_pParent, ModuleNumber::kUsersFacade) != nullptr) {
                // Provider accounts are saved with an empty password; their stored address decides
                // how LoginSmallAccount logs them in later.
                SaveSmallNumber(record->loginId, L"", address);
            }
            facade->AddAccountData(record.release());
        }
    } catch (const std::exception& error) {
        Report(L"CUserSmallNumberWindow::ThirdPartyLoginSuccess %s", &error);
    } catch (...) {
        Report(L"CUserSmallNumberWindow::ThirdPartyLoginSuccess %s", nullptr);
    }
}

// --- Logging a stored sub-account in ---------------------------------------------------------------------

void CUserSmallNumberWindow::SmallAccountLoginSuccess(bool cookiesOnly) {
    const wchar_t* where =
        cookiesOnly ? L"CUserSmallNumberWindow::ThirdPartyLoginSuccess %s" : L"CLoginWindow::LoginSuccess %s";
    try {
        CLoginFacade* facade = LoginFacade();
        if (facade == nullptr) {
            return;
        }
        _RESULTDATA reply;
        if (!LoginRecordOf(*facade->GetHttpResponse(), reply)) {
            return;
        }
        _RESULTDATA* record = facade->FindAccountData(reply.loginId.c_str());
        if (record == nullptr) {
            return;
        }
        // A password login refreshes the identity fields and the cookies; a provider login
        // refreshes only the cookies.
        if (!cookiesOnly) {
            record->uid = reply.uid;
            record->nid = reply.nid;
            record->name = reply.name;
            record->userImg = reply.userImg;
            record->auth = reply.auth;
        }
        record->cookies = reply.cookies;
        HandOver(record);
    } catch (const std::exception& error) {
        Report(where, &error);
    } catch (...) {
        Report(where, nullptr);
    }
}

void CUserSmallNumberWindow::HandOver(_RESULTDATA* record) {
    // Copied, so the text sent in lParam stays valid while the owner handles the message, whatever
    // the owner does to the record.
    const std::wstring loginId = record->loginId;
    SetSmallNumberItemEnabled(loginId, false);
    record->gameUrls.push_back(m_strGameUrl);
    HWND owner = GetWindow(m_hWnd, GW_OWNER);
    SendMessageW(owner, WM_ACCOUNT_DATA, reinterpret_cast<WPARAM>(m_strGameUrl.c_str()),
                 reinterpret_cast<LPARAM>(loginId.c_str()));
    EnableWindow(owner, TRUE);
    // The owner is re-enabled before this window closes with code 1, after the item has been
    // disabled and the game address added to the record.
    Close(1);
}

void CUserSmallNumberWindow::ShowLoginFail() {
    if (CLoginFacade* facade = LoginFacade()) {
        CResponseParams* reply = facade->GetHttpResponse();
        facade->SetLoginFailResult(reply->state, reply->msg.c_str(), reply->code, reply->showCode);
        if (!reply->state) {
            // Code 400 goes to the password label. Other failures go to the user label, where a
            // message over 65 characters (70, say) first makes the user block 100 high. The button
            // is reset even when there is no facade.
            if (reply->code == 400) {
                ShowError(m_pPasswordShow, reply->msg);
            } else {
                if (reply->msg.size() > static_cast<size_t>(kLongMessage) && m_pUserBlock != nullptr) {
                    m_pUserBlock->SetFixedHeight(kTallUserBlock);
                }
                ShowError(m_pUserShow, reply->msg);
            }
        }
    }
    ResetBindButton();
}

void CUserSmallNumberWindow::DeleteSmallNumber(CControlUI* button) {
    // The tag was set in AddSmallNumberItem to the list element holding this button.
    auto* item = reinterpret_cast<CContainerUI*>(button->GetTag());
    if (item == nullptr || m_pSmallNumList == nullptr) {
        return;
    }
    CControlUI* nick = item->FindSubControl(L"nicknamebtn");
    // The name is read before Remove, because the item and the clicked button go with it.
    const std::wstring name = TextOfControl(nick);
    m_pSmallNumList->Remove(item);
    // The facade record and the settings entry are removed only when both facade modules exist;
    // otherwise only the list item goes.
    if (ModuleOf<CUsersFacade>(m_pParent, ModuleNumber::kUsersFacade) != nullptr) {
        if (CLoginFacade* facade = LoginFacade()) {
            facade->DeleteAccountData(name.c_str());
            RemoveSmallNumber(name);
        }
    }
    // Once the last item is gone, the empty-list notice comes back and the list is hidden.
    if (m_pSmallNumList->GetCount() == 0) {
        if (m_pNoUserShow != nullptr) {
            m_pNoUserShow->SetVisible(true);
        }
        m_pSmallNumList->SetVisible(false);
        if (m_pAllInGameBtn != nullptr) {
            m_pAllInGameBtn->SetVisible(false);
        }
    }
}

void CUserSmallNumberWindow::Report(const wchar_t* format, const std::exception* error) {
    login_window::ReportCaught(m_pParent, format, error);
}
