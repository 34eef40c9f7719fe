#pragma once
// CWebBrowserUI, the toolkit's web control: a page of the platform's web sites shown in the control's
// rectangle of its window, over the web engine (platform/webview). Only http and https addresses load.
// Before each load the control copies the process's cookie store's cookies for the address into the view,
// so cookies a window set with InternetSetCookieExW reach the page.
//
// The page reaches the event handler's external object (GetExternal) as window.external: the control
// injects window.external.KivWebInvork(text), which resolves the name through the object's GetIDsOfNames
// and runs Invoke with the text and the address of the frame that called it.
//
// Skin attributes: "homepage" (loaded when the view is made), "delaycreate" ("true"/"false").
// A control whose window is not shown on a desktop makes no view: it keeps the address it was asked for.
//
// Thread: the window's thread (the display's thread).

#include <memory>
#include <string>

#include "platform/duilib/UIControl.h"
#include "platform/winapi/Dispatch.h"

namespace DuiLib {

#define DUI_CTR_WEBBROWSER (_T("WebBrowser"))

class CWebBrowserUI;

// What a window hears of its web control. Every operation has a default that does nothing.
class DUILIB_API CWebBrowserEventHandler {
public:
    virtual ~CWebBrowserEventHandler() = default;

    virtual void BeforeNavigate2(CWebBrowserUI* /*browser*/, const std::wstring& /*url*/) {}
    virtual void NavigateError(CWebBrowserUI* /*browser*/, const std::wstring& /*url*/, int /*status*/) {}
    virtual void NavigateComplete2(CWebBrowserUI* /*browser*/, const std::wstring& /*url*/) {}
    virtual void DocumentComplete(CWebBrowserUI* /*browser*/, const std::wstring& /*url*/) {}
    virtual void TitleChange(CWebBrowserUI* /*browser*/, const std::wstring& /*title*/) {}
    // The object the page reaches as window.external; none by default. The handler keeps ownership.
    virtual HRESULT GetExternal(IDispatch** dispatch) {
        if (dispatch) *dispatch = nullptr;
        return E_NOTIMPL;
    }
};

class DUILIB_API CWebBrowserUI : public CControlUI {
public:
    CWebBrowserUI();
    ~CWebBrowserUI() override;

    LPCTSTR GetClass() const override;             // "WebBrowserUI"
    LPVOID GetInterface(LPCTSTR name) override;    // DUI_CTR_WEBBROWSER
    void SetAttribute(LPCTSTR name, LPCTSTR value) override;

    void SetWebBrowserEventHandler(CWebBrowserEventHandler* handler);
    // While true (the default) the view is made when the control is first shown; false makes it now.
    void SetDelayCreate(bool delay = true);
    bool IsDelayCreated() const;

    void Navigate2(LPCTSTR url);
    void Refresh();
    void GoBack();
    void GoForward();
    void Stop();

    std::wstring GetLocationURL() const;
    std::wstring GetTitle() const;
    bool IsLoading() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace DuiLib
