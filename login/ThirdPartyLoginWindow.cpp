#include "login/ThirdPartyLoginWindow.h"

#include <utility>

using namespace DuiLib;

namespace {
constexpr wchar_t kClassName[] = L"CThirdPartyLoginWindow";
}  // namespace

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
    delete this;
}

void CThirdPartyLoginWindow::InitWindow() {}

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

HRESULT CThirdPartyLoginWindow::Invoke(DISPID id, const std::vector<std::wstring>& arguments,
                                       const std::wstring& /*frameAddress*/, std::wstring& /*result*/) {
    if (id == kPageBridgeId && !arguments.empty()) {
        OnPageMessage(arguments.front());
    }
    return S_OK;
}

void CThirdPartyLoginWindow::OnPageMessage(const std::wstring& /*message*/) {}
