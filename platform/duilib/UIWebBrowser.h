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

#include <functional>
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
    // The view follows the control: its place, and whether it is shown.
    void SetPos(RECT rc, bool needInvalidate = true) override;
    void SetVisible(bool visible = true) override;
    void SetInternVisible(bool visible = true) override;
    // A delayed view is made, and the home page asked for, when the control is first painted shown.
    void DoPaint(HDC dc, const RECT& paint) override;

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
    // Whether the control has a web view now (its window is shown on a desktop and the view was made).
    bool HasView() const;
    // Runs `script` in the page's main frame; `done` gets the result as JSON text ("" for undefined) and
    // true, or the error and false. Without a view `done` is called at once with false.
    void RunScript(const std::string& script, std::function<void(bool ok, const std::string& text)> done);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace DuiLib
