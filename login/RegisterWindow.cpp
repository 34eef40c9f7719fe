/*
 * Hosts the registration page in a web control and acts as its script bridge. InitWindow finds the
 * controls and takes the register address from the resource facade, or else from the deployment
 * settings; LoadUrl then sets the language and new-client cookies before navigating. Page calls
 * that pass Invoke's origin check are parsed by ReadPageMessage into a PageMessage. OnPageMessage
 * resizes the window, opens web addresses in the browser, or keeps the login id of a successful
 * registration. That id reaches the owner through SendRegisterName, from the success box or from
 * the login button in mode 1.
 */
#include "login/RegisterWindow.h"

#include <cwctype>
#include <optional>

#include "login/LoginFacade.h"
#include "login/LoginLog.h"
#include "login/LoginMessages.h"
#include "login/ThirdPartyLoginWindow.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/winapi/Shell.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/WebInternet.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kClassName[] = L"CRegisterWindow";
constexpr wchar_t kRegisterPath[] = L"/user/?ac=userPopups&type=reg&micro=1";
// The page's "ui_update" height is of its content; the window's bands take this much more.
constexpr int kBandsHeight = 100;

// Module `number` of the root facade cast to Module, or null without a root; the caller must name
// the type that module really has.
template <typename Module>
Module* ModuleOf(CFacadeBase* root, ModuleNumber number) {
    return root != nullptr ? static_cast<Module*>(root->GetModule(static_cast<int>(number))) : nullptr;
}

// The text of a resource id in the current language, or empty when the resources lack it.
std::wstring LanguageText(LPCTSTR id) {
    LPCTSTR text = CResourceManager::GetInstance()->GetText(id);
    return text != nullptr ? text : L"";
}

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::towlower(static_cast<wint_t>(text[i])) != static_cast<wint_t>(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The shell would start a program named as the address: only web addresses go to the browser.
bool IsWebAddress(const std::wstring& address) {
    return (StartsWithNoCase(address, L"http://") && address.size() > 7) ||
           (StartsWithNoCase(address, L"https://") && address.size() > 8);
}

// Absent for a value that is not a string, or when the UTF-8 conversion reports failure.
std::optional<std::wstring> WideText(const Json::Value& value) {
    if (!value.isString()) {
        return std::nullopt;
    }
    std::wstring wide;
    if (!CCharacterConversion::Utf8ToUnicode(value.asString(), wide)) {
        return std::nullopt;
    }
    return wide;
}

// The page's message, its members read by type; a member of another type counts as absent.
struct PageMessage {
    std::string type;
    bool state = false;
    std::optional<int> height;
    std::optional<std::wstring> url;
    std::wstring loginId;
};

// For example, {"type":"ui_update","data":{"height":400}} yields type "ui_update" and height 400.
// A message that does not convert or parse, or lacks a string "type", yields nothing; one without
// "data" yields only its type.
std::optional<PageMessage> ReadPageMessage(const std::wstring& message) {
    std::string text;
    if (!CCharacterConversion::UnicodeToUtf8(message, text)) {
        return std::nullopt;
    }
    const std::optional<Json::Value> root = jsonread::Parse(text);
    if (!root) {
        return std::nullopt;
    }
    const Json::Value* type = jsonread::FindMember(*root, "type");
    if (type == nullptr || !type->isString()) {
        return std::nullopt;
    }
    PageMessage page;
    page.type = type->asString();
    const Json::Value* data = jsonread::FindMember(*root, "data");
    if (data == nullptr) {
        return page;
    }
    if (const Json::Value* state = jsonread::FindMember(*data, "state")) {
        // A state that does not convert to a bool counts as false.
        page.state = jsonread::ToBool(*state).value_or(false);
    }
    // A height is a JSON integer that leaves room for the bands.
    const Json::Value* height = jsonread::FindMember(*data, "height");
    if (height != nullptr && (height->type() == Json::intValue || height->type() == Json::uintValue)) {
        const std::optional<int32_t> pixels = jsonread::ToInt32(*height);
        // Negative heights are dropped, and the upper bound keeps the later addition of
        // kBandsHeight from overflowing. A height of 400 is kept, while 400.5 is a real number and
        // counts as absent.
        if (pixels && *pixels >= 0 && *pixels <= INT32_MAX - kBandsHeight) {
            page.height = *pixels;
        }
    }
    if (const Json::Value* url = jsonread::FindMember(*data, "url")) {
        page.url = WideText(*url);
    }
    if (const Json::Value* inner = jsonread::FindMember(*data, "data")) {
        // The login id sits one level deeper, in data.data.login_id; a missing or non-string one
        // leaves it empty.
        if (const Json::Value* loginId = jsonread::FindMember(*inner, "login_id")) {
            page.loginId = WideText(*loginId).value_or(L"");
        }
    }
    return page;
}

}  // namespace

CRegisterWindow::CRegisterWindow(CFacadeBase* parent, int mode)
    : m_pParent(parent), m_pWebCtl(nullptr), m_nMode(mode), m_pContentTxt(nullptr), m_pLoginBtn(nullptr) {}

CRegisterWindow::~CRegisterWindow() = default;

bool CRegisterWindow::CreateRegisterWindow(HWND parent) {
    HWND window = Create(parent, L"Login",
                         WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU,
                         WS_EX_STATICEDGE | WS_EX_APPWINDOW, 0, 0, 0, 0);
    if (window == nullptr) {
        return false;
    }
    // Whatever position was passed to Create, CenterWindow then places the window over its parent.
    CenterWindow();
    // The object deletes itself before the modal loop ends.
    ShowModal();
    // This is reached only after the modal loop has ended, when the object is already gone and
    // must not be touched.
    return true;
}

bool CRegisterWindow::LoadUrl(std::wstring address) {
    if (address.empty() || m_pWebCtl == nullptr) {
        return false;
    }
    m_pWebCtl->SetDelayCreate(false);
    std::wstring code;
    // The code arrives as UTF-8, is widened here, and is narrowed again into the cookie's JSON;
    // for a code C the cookie reads {"lg":"C"}.
    CCharacterConversion::Utf8ToUnicode(LanguageManager::GetInstance().GetCurrentLanguageCode(), code);
    Json::Value language(Json::objectValue);
    language["lg"] = CCharacterConversion::GetUtf8FromeUnicode(code);
    std::string languageCookie = jsonread::WriteCompact(language);
    languageCookie.pop_back();  // the line end
    const std::wstring languageJson = CCharacterConversion::GetUnicodeFromeUtf8(languageCookie);
    CWebInternet::SetJsonCookie(address.c_str(), nullptr, languageJson.c_str());
    VESK_LOG(debug, login_log::kTag, "设置 WebInternet cookie语言 :{}", languageCookie);
    // Both cookies are set before navigating, so the page's first request already carries them.
    CWebInternet::SetJsonCookie(address.c_str(), nullptr, L"{\"is_new_client\":\"1\"}");
    // This is kept as the origin against which Invoke checks every page call.
    m_strAddress = address;
    m_pWebCtl->Navigate2(address.c_str());
    return true;
}

LPCTSTR CRegisterWindow::GetWindowClassName() const {
    return kClassName;
}

void CRegisterWindow::OnFinalMessage(HWND window) {
    // Nothing of the object may be used after this delete.
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

void CRegisterWindow::InitWindow() {
    if (CControlUI* control = page_bridge::FindNamed(m_pm, kClassName, L"webCtl")) {
        m_pWebCtl = static_cast<CWebBrowserUI*>(control->GetInterface(DUI_CTR_WEBBROWSER));
    }
    // Without a web control m_pWebCtl stays null, no event handler is set, and LoadUrl refuses.
    if (m_pWebCtl != nullptr) {
        m_pWebCtl->SetWebBrowserEventHandler(this);
    }
    m_pContentTxt = page_bridge::FindNamed(m_pm, kClassName, L"contenttxt");
    m_pLoginBtn = page_bridge::FindNamed(m_pm, kClassName, L"loginbtn");

    std::wstring address;
    // The resource facade first refreshes its addresses for the current language, then its
    // register address is read. Without the facade, the deployment settings' site address plus
    // kRegisterPath is used. With neither, the address stays empty and LoadUrl loads nothing.
    if (auto* resources = ModuleOf<CResourceFacade>(m_pParent, ModuleNumber::kResourceFacade)) {
        resources->ChangeLanguageUrl();
        address = resources->m_RegisterUrl;
    } else if (const auto settings = DeploymentSettings::Get()) {
        address = settings->siteUrl + kRegisterPath;
    }
    LoadUrl(address);
}

CDuiString CRegisterWindow::GetSkinFile() {
    return L"SkinXml\\KivLogin\\RegisterWindow.xml";
}

CDuiString CRegisterWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR CRegisterWindow::GetResourceID() const {
    return L"103";
}

LRESULT CRegisterWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CRegisterWindow::Notify(TNotifyUI& msg) {
    if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender != nullptr) {
        const CDuiString name = msg.pSender->GetName();
        if (name == L"loginbtn") {
            // Only a login-window opener (mode 1) receives the login id; a sub-account opener is
            // just closed.
            if (m_nMode == 1) {
                SendRegisterName();
            }
            Close(1);
        } else if (name == L"closebtn") {
            Close(1);
            // Opened from the hidden login window: closing here ends the login.
            if (m_nMode == 1) {
                if (auto* facade = ModuleOf<CLoginFacade>(m_pParent, ModuleNumber::kLoginFacade)) {
                    facade->CloseLoginWindow();
                }
            }
            return;
        }
    }
    // Other notifications, and clicks on other controls, go to the base window.
    WindowImplBase::Notify(msg);
}

HRESULT CRegisterWindow::GetExternal(IDispatch** dispatch) {
    if (dispatch == nullptr) {
        return E_INVALIDARG;
    }
    *dispatch = this;
    return S_OK;
}

HRESULT CRegisterWindow::GetIDsOfNames(const std::vector<std::wstring>& names, std::vector<DISPID>& ids) {
    return page_bridge::IdsOfNames(names, ids);
}

HRESULT CRegisterWindow::Invoke(DISPID id, const std::vector<std::wstring>& arguments,
                                const std::wstring& frameAddress, std::wstring& /*result*/) {
    // Calls with another id, with no arguments, or from a foreign frame are ignored but still
    // report success. Only the first argument is read.
    if (id != kPageBridgeId || arguments.empty() || !page_bridge::SameOrigin(m_strAddress, frameAddress)) {
        return S_OK;
    }
    // Guarded keeps anything OnPageMessage throws inside, so no exception crosses back into the
    // browser.
    page_bridge::Guarded(m_pParent, L"CRegisterWindow::Invoke", [&] { OnPageMessage(arguments.front()); });
    return S_OK;
}

void CRegisterWindow::OnPageMessage(const std::wstring& message) {
    const std::optional<PageMessage> page = ReadPageMessage(message);
    // A message that cannot be read is dropped without a log.
    if (!page) {
        return;
    }
    if (page->type == "reg") {
        OnRegistered(page->state, page->loginId);
    } else if (page->type == "ui_update") {
        RECT rect{0, 0, 0, 0};
        // For example, a height of 400 makes the window 500 pixels tall, with its left and top
        // kept; a message without a usable height changes nothing.
        if (page->height && GetWindowRect(m_hWnd, &rect)) {
            MoveWindow(m_hWnd, rect.left, rect.top, rect.right - rect.left, *page->height + kBandsHeight,
                       TRUE);
        }
    } else if (page->type == "open_external_view") {
        // Anything that is not an http or https address, such as a file path or a program name, is
        // logged and not opened.
        if (page->url && IsWebAddress(*page->url)) {
            ShellExecuteW(nullptr, L"open", page->url->c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        } else {
            VESK_LOG(warn, login_log::kTag,
                     "the registration page asked to open an address that is not a web address");
        }
    }
}

void CRegisterWindow::OnRegistered(bool succeeded, const std::wstring& loginId) {
    // The page tells the player itself why a registration failed; a box of ours would only cover that.
    if (!succeeded) {
        return;
    }
    auto* boxes = ModuleOf<CMessageBoxFacade>(m_pParent, ModuleNumber::kMessageBoxFacade);
    // The id is kept before the box is checked, so the login button can still hand it over when
    // there is no message box module.
    m_strLoginId = loginId;
    if (boxes == nullptr) {
        return;
    }
    // The box runs its own loop: this window may be gone when it returns.
    const HWND own = m_hWnd;
    const MessageBoxResult choice = boxes->CreateMessageBoxWindow(
        MESSAGEBOX_SUCCESS, LanguageText(L"id_register_complete"), LanguageText(L"id_register_ok"), own);
    // IsWindow checks whether the window was closed, and the object deleted, while the box ran.
    // Only a confirmed box with the window still present hands the id over and closes.
    if (choice == MESSAGEBOX_RESULT_OK && IsWindow(own)) {
        SendRegisterName();
        Close(1);
    }
}

void CRegisterWindow::SendRegisterName() {
    // The pointer in wParam is valid only until SendMessageW returns, so the receiver must copy
    // the text it needs.
    const std::wstring name = m_strLoginId;
    // For this popup, the owner is the window passed to CreateRegisterWindow.
    SendMessageW(GetWindow(m_hWnd, GW_OWNER), WM_REGISTER_NAME, reinterpret_cast<WPARAM>(name.c_str()), 0);
}
