/*
 * Hosts a provider login page in a web control and acts as that page's script bridge. InitWindow
 * finds the skin controls, marks the request with a cookie and navigates to the stored address.
 * The page's calls come back through GetIDsOfNames and Invoke, which hear only frames whose
 * origin, as OriginOf computes it, matches that address. A valid "open_login" message becomes a
 * login reply: it is stored in the login facade and announced to the owner window by a message
 * that depends on the mode, and then the window posts itself a close.
 */
#include "login/ThirdPartyLoginWindow.h"

#include <cwctype>
#include <exception>
#include <optional>
#include <utility>

#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "login/LoginLog.h"
#include "login/LoginMessages.h"
#include "platform/winapi/WindowGeometry.h"
#include "utilitylib/CharacterConversion.h"
#include "utilitylib/JsonRead.h"
#include "utilitylib/Logger.h"
#include "utilitylib/ResponseParams.h"
#include "utilitylib/WebInternet.h"

using namespace DuiLib;

namespace {

constexpr wchar_t kClassName[] = L"CThirdPartyLoginWindow";
// Returned for each name the bridge does not know; -1 is the value of DISPID_UNKNOWN.
constexpr DISPID kUnknownId = -1;

// The origin of an http or https address: scheme and host in lower case, the port spelled out.
struct Origin {
    std::wstring scheme;
    std::wstring host;
    unsigned port = 0;

    bool operator==(const Origin& other) const {
        return scheme == other.scheme && host == other.host && port == other.port;
    }
};

// Lowers each character with towlower, so a difference in case does not split one scheme or host
// into two origins.
std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

// Read as the web engine reads such addresses: the authority ends at "/", "\", "?" or "#", a user part
// before the last "@" is no part of the host, and an IPv6 host stands in brackets. Nothing for an address
// of another scheme or without a host.
std::optional<Origin> OriginOf(const std::wstring& address) {
    const size_t schemeEnd = address.find(L"://");
    if (schemeEnd == std::wstring::npos) {
        return std::nullopt;
    }
    Origin origin;
    origin.scheme = Lower(address.substr(0, schemeEnd));
    if (origin.scheme == L"http") {
        origin.port = 80;
    } else if (origin.scheme == L"https") {
        origin.port = 443;
    } else {
        return std::nullopt;
    }
    const size_t start = schemeEnd + 3;
    const size_t end = address.find_first_of(L"/\\?#", start);
    std::wstring authority =
        address.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    const size_t at = authority.rfind(L'@');
    if (at != std::wstring::npos) {
        authority.erase(0, at + 1);
    }
    size_t portColon = std::wstring::npos;
    if (!authority.empty() && authority.front() == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos) {
            return std::nullopt;
        }
        origin.host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != L':') {
                return std::nullopt;
            }
            portColon = close + 1;
        }
    } else {
        portColon = authority.find(L':');
        origin.host = authority.substr(0, portColon);
    }
    origin.host = Lower(origin.host);
    if (origin.host.empty()) {
        return std::nullopt;
    }
    if (portColon != std::wstring::npos) {
        const std::wstring port = authority.substr(portColon + 1);
        if (port.size() > 5 || port.find_first_not_of(L"0123456789") != std::wstring::npos) {
            return std::nullopt;
        }
        if (!port.empty()) {
            origin.port = static_cast<unsigned>(std::stoul(port));
        }
    }
    return origin;
}

// Null for a null root; otherwise the module registered under the login facade's number, cast
// without a check.
CLoginFacade* LoginFacadeOf(CFacadeBase* root) {
    return root != nullptr
               ? static_cast<CLoginFacade*>(root->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
               : nullptr;
}

}  // namespace

namespace page_bridge {

// Gives one id per name, in order. A single unknown name makes the whole call return
// DISP_E_UNKNOWNNAME, while known names still get 100. Example: {"KivWebInvork", "close"} gives
// {100, -1}. An empty list returns S_OK with no ids.
HRESULT IdsOfNames(const std::vector<std::wstring>& names, std::vector<DISPID>& ids) {
    ids.clear();
    HRESULT result = S_OK;
    for (const std::wstring& name : names) {
        if (name == kPageBridgeMethod) {
            ids.push_back(kPageBridgeId);
        } else {
            ids.push_back(kUnknownId);
            result = DISP_E_UNKNOWNNAME;
        }
    }
    return result;
}

bool SameOrigin(const std::wstring& windowAddress, const std::wstring& frameAddress) {
    const std::optional<Origin> own = OriginOf(windowAddress);
    const std::optional<Origin> caller = OriginOf(frameAddress);
    // Both addresses must parse, so two addresses without an origin, such as two file addresses,
    // never match.
    return own && caller && *own == *caller;
}

void Guarded(CFacadeBase* root, const wchar_t* where, const std::function<void()>& handle) {
    std::wstring what;
    try {
        handle();
        // Success returns here, so the logging below runs only after a catch.
        return;
    } catch (const std::exception& error) {
        what = CCharacterConversion::GetUnicodeFromeUtf8(error.what());
    } catch (...) {
        what = L"Unknown exception";
    }
    // With no root or no log helper module, the caught error is dropped without any trace.
    CLogHelper* log =
        root != nullptr
            ? static_cast<CLogHelper*>(root->GetModule(static_cast<int>(ModuleNumber::kLogHelper)))
            : nullptr;
    if (log != nullptr) {
        log->Error(L"Catch Error", (std::wstring(where) + L" %s").c_str(), what.c_str());
    }
}

CControlUI* FindNamed(CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name) {
    CControlUI* control = manager.FindControl(name);
    if (control == nullptr) {
        VESK_LOG(err, L"Tolvane", L"{}: the skin has no control named {}", windowClass, name);
    }
    return control;
}

}  // namespace page_bridge

CThirdPartyLoginWindow::CThirdPartyLoginWindow(CFacadeBase* parent, std::wstring address, DWORD titleColour,
                                               int mode)
    : m_pParent(parent),
      m_pWebCtl(nullptr),
      m_pTextTitle(nullptr),
      m_strAddress(std::move(address)),
      m_dwTitleColour(titleColour),
      m_nMode(mode) {}

CThirdPartyLoginWindow::~CThirdPartyLoginWindow() = default;

HWND CThirdPartyLoginWindow::CreateThirdPartyLoginWindow(HWND parent) {
    HWND window = Create(parent, L"Login", WS_POPUP | WS_BORDER | WS_SYSMENU, WS_EX_WINDOWEDGE, 0, 0, 0, 0);
    if (window == nullptr) {
        return nullptr;
    }
    CenterWindow();
    ShowWindow(true, true);
    return window;
}

LPCTSTR CThirdPartyLoginWindow::GetWindowClassName() const {
    return kClassName;
}

void CThirdPartyLoginWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    // Last statement: the base class has finished with the window, and nothing of this object may
    // be used after the delete.
    delete this;
}

void CThirdPartyLoginWindow::InitWindow() {
    if (CControlUI* titleBack = page_bridge::FindNamed(m_pm, kClassName, L"titleback")) {
        titleBack->SetBkColor(m_dwTitleColour);
    }
    m_pTextTitle = page_bridge::FindNamed(m_pm, kClassName, L"textTitle");
    // m_pWebCtl stays null when the control is missing or is not a web browser. The window then
    // loads no page and never hears a bridge call.
    if (CControlUI* control = page_bridge::FindNamed(m_pm, kClassName, L"webCtl")) {
        m_pWebCtl = static_cast<CWebBrowserUI*>(control->GetInterface(DUI_CTR_WEBBROWSER));
    }
    if (m_pWebCtl == nullptr) {
        return;
    }
    m_pWebCtl->SetWebBrowserEventHandler(this);
    // Without an address the event handler is still installed, but nothing is loaded.
    if (m_strAddress.empty()) {
        return;
    }
    m_pWebCtl->SetDelayCreate(false);
    // The login site serves its client pages only to requests that carry this mark.
    CWebInternet::SetCookie(m_strAddress.c_str(), nullptr, L"in_client=1;");
    m_pWebCtl->Navigate2(m_strAddress.c_str());
}

CDuiString CThirdPartyLoginWindow::GetSkinFile() {
    return L"SkinXml\\KivLogin\\ThirdPartyLoginWindow.xml";
}

CDuiString CThirdPartyLoginWindow::GetSkinFolder() {
    return L"";
}

LPCTSTR CThirdPartyLoginWindow::GetResourceID() const {
    return L"103";
}

LRESULT CThirdPartyLoginWindow::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                    BOOL& bHandled) {
    return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
}

void CThirdPartyLoginWindow::Notify(TNotifyUI& msg) {
    WindowImplBase::Notify(msg);
}

HRESULT CThirdPartyLoginWindow::GetExternal(IDispatch** dispatch) {
    if (dispatch == nullptr) {
        return E_INVALIDARG;
    }
    *dispatch = this;
    return S_OK;
}

HRESULT CThirdPartyLoginWindow::GetIDsOfNames(const std::vector<std::wstring>& names,
                                              std::vector<DISPID>& ids) {
    return page_bridge::IdsOfNames(names, ids);
}

HRESULT CThirdPartyLoginWindow::Invoke(DISPID id, const std::vector<std::wstring>& arguments,
                                       const std::wstring& frameAddress, std::wstring& /*result*/) {
    // A page reached by a link (another origin) must not hand over a login.
    if (id != kPageBridgeId || arguments.empty() || !page_bridge::SameOrigin(m_strAddress, frameAddress)) {
        return S_OK;
    }
    page_bridge::Guarded(m_pParent, L"CThirdPartyLoginWindow::Invoke",
                         [&] { OnPageMessage(arguments.front()); });
    return S_OK;
}

// The page's text is converted to UTF-8, parsed as JSON and checked for type "open_login" with an
// object "data". That object is then written out compactly for CResponseParams to read as a web
// reply. If any step fails, the method returns silently and the window stays open.
void CThirdPartyLoginWindow::OnPageMessage(const std::wstring& message) {
    std::string text;
    if (!CCharacterConversion::UnicodeToUtf8(message, text)) {
        return;
    }
    const std::optional<Json::Value> root = jsonread::Parse(text);
    if (!root) {
        return;
    }
    const Json::Value* type = jsonread::FindMember(*root, "type");
    if (type == nullptr || !type->isString() || type->asString() != "open_login") {
        return;
    }
    const Json::Value* data = jsonread::FindMember(*root, "data");
    if (data == nullptr || !data->isObject()) {
        return;
    }
    CResponseParams reply(jsonread::WriteCompact(*data).c_str());
    // Only a reply that names the user is a login: anything less would close the window for nothing.
    _RESULTDATA user;
    if (!reply.state || !reply.GetUserSuccessData(&user) || user.uid.empty()) {
        return;
    }
    // The opener handles the login before this window closes; what it does meanwhile may end this
    // window, so nothing of this object is touched after the message.
    const HWND own = m_hWnd;
    if (CLoginFacade* facade = LoginFacadeOf(m_pParent)) {
        // The reply is stored before the message goes out, because the opener's handlers read it
        // back from the facade.
        facade->SetHttpResponse(&reply);
        const UINT ready = m_nMode == 0   ? WM_THIRD_PARTY_LOGIN_READY
                           : m_nMode == 1 ? WM_SMALL_ACCOUNT_THIRD_PARTY_READY
                                          : 0;
        if (ready != 0) {
            // A local copy, so the text passed in wParam stays valid even if this window is
            // destroyed while the opener handles the synchronous SendMessageW.
            const std::wstring address = m_strAddress;
            SendMessageW(GetWindow(m_hWnd, GW_OWNER), ready, reinterpret_cast<WPARAM>(address.c_str()), 0);
        }
    }
    // Checked through the saved handle alone, because the window may already be destroyed and this
    // object deleted.
    if (IsWindow(own)) {
        PostMessageW(own, WM_CLOSE, 1, 0);
    }
}
