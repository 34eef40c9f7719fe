#include "login/RegisterWindow.h"

#include "login/ThirdPartyLoginWindow.h"

using namespace DuiLib;

namespace {
constexpr wchar_t kClassName[] = L"CRegisterWindow";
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
    CenterWindow();
    ShowModal();
    return true;
}

bool CRegisterWindow::LoadUrl(std::wstring address) {
    if (address.empty() || m_pWebCtl == nullptr) {
        return false;
    }
    m_strAddress = address;
    return true;
}

LPCTSTR CRegisterWindow::GetWindowClassName() const {
    return kClassName;
}

void CRegisterWindow::OnFinalMessage(HWND window) {
    WindowImplBase::OnFinalMessage(window);
    delete this;
}

void CRegisterWindow::InitWindow() {}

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
    ids.clear();
    HRESULT result = S_OK;
    for (const std::wstring& name : names) {
        if (name == kPageBridgeMethod) {
            ids.push_back(kPageBridgeId);
        } else {
            ids.push_back(-1);
            result = DISP_E_UNKNOWNNAME;
        }
    }
    return result;
}

HRESULT CRegisterWindow::Invoke(DISPID id, const std::vector<std::wstring>& arguments,
                                const std::wstring& /*frameAddress*/, std::wstring& /*result*/) {
    if (id == kPageBridgeId && !arguments.empty()) {
        OnPageMessage(arguments.front());
    }
    return S_OK;
}

void CRegisterWindow::OnPageMessage(const std::wstring& /*message*/) {}

void CRegisterWindow::SendRegisterName() {}
