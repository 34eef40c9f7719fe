#pragma once
// The provider login window: a provider's login page of the platform's login site in a web control. When
// the user has logged in there, the page calls window.external.KivWebInvork with a message of type
// "open_login" carrying the web service's login reply; the window stores the reply in the login facade,
// tells the window that opened it (WM_THIRD_PARTY_LOGIN_READY in mode 0, WM_SMALL_ACCOUNT_THIRD_PARTY_READY
// in mode 1, sent with the page address as wParam) and closes.
//
// The window is its own script bridge (IDispatch): the page's calls reach Invoke with the address of the
// calling frame, and only a frame of the origin (scheme, host, port) of the window's address is heard, so a
// page reached by a link cannot hand over a login. The bridge lives and dies with the window: the page
// holds no reference to it.
//
// The object deletes itself when its native window is destroyed (OnFinalMessage). UI thread only.

#include <functional>
#include <string>
#include <vector>

#include "commlib/FacadeBase.h"
#include "login/LoginExport.h"
#include "platform/duilib/UIWebBrowser.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/Dispatch.h"

// The one method of the page bridge and its id.
constexpr wchar_t kPageBridgeMethod[] = L"KivWebInvork";
constexpr DISPID kPageBridgeId = 100;

// What the login library's two page windows share of their bridge; not exported. UI thread.
namespace page_bridge {

// "KivWebInvork" (exactly) is 100; any other name is DISPID_UNKNOWN with DISP_E_UNKNOWNNAME.
HRESULT IdsOfNames(const std::vector<std::wstring>& names, std::vector<DISPID>& ids);
// Whether `frameAddress` is of the origin (scheme, host, port) of `windowAddress`; only http and https
// addresses have one.
bool SameOrigin(const std::wstring& windowAddress, const std::wstring& frameAddress);
// The control of that name in the window's skin, or null; a name the skin lacks is logged.
DuiLib::CControlUI* FindNamed(DuiLib::CPaintManagerUI& manager, LPCTSTR windowClass, LPCTSTR name);
// Runs `handle` and keeps whatever it throws inside the bridge call: it is reported to the log helper
// (module 3 of `root`) as "<where> <what>".
void Guarded(CFacadeBase* root, const wchar_t* where, const std::function<void()>& handle);

}  // namespace page_bridge

class ZORV_LOGIN_API CThirdPartyLoginWindow : public DuiLib::WindowImplBase,
                                              public DuiLib::CWebBrowserEventHandler,
                                              public IDispatch {
public:
    // Keeps the four values; the window is not yet created. `titleColour` is the title bar's ARGB colour;
    // `mode` 0 or 1 selects the message sent to the opener (any other mode sends none).
    CThirdPartyLoginWindow(CFacadeBase* parent, std::wstring address, DWORD titleColour, int mode);
    ~CThirdPartyLoginWindow() override;

    // Creates the window over `parent` (caption "Login"), centres it and shows it; does not wait: the window
    // runs in the caller's message loop and deletes itself when it closes. Null when the window could not
    // be created: the caller still owns the object then and deletes it.
    HWND CreateThirdPartyLoginWindow(HWND parent);

    LPCTSTR GetWindowClassName() const override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    DuiLib::CDuiString GetSkinFile() override;
    DuiLib::CDuiString GetSkinFolder() override;
    LPCTSTR GetResourceID() const override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void Notify(DuiLib::TNotifyUI& msg) override;

    // The page reaches this window as window.external.
    HRESULT GetExternal(IDispatch** dispatch) override;

    // The bridge: only "KivWebInvork" is known (id 100). Invoke handles a call of id 100 from a frame of
    // the window's origin and always succeeds; nothing thrown escapes it.
    HRESULT GetIDsOfNames(const std::vector<std::wstring>& names, std::vector<DISPID>& ids) override;
    HRESULT Invoke(DISPID id, const std::vector<std::wstring>& arguments, const std::wstring& frameAddress,
                   std::wstring& result) override;

private:
    void OnPageMessage(const std::wstring& message);

    CFacadeBase* m_pParent;
    DuiLib::CWebBrowserUI* m_pWebCtl;
    DuiLib::CControlUI* m_pTextTitle;
    std::wstring m_strAddress;
    DWORD m_dwTitleColour;
    int m_nMode;
};
