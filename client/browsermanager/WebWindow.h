#pragma once
// CWebWindow: a modal window showing one page of the platform's web site in the toolkit's web control,
// with the user's login cookies set for it. The program exports the class with all its members for other
// modules; nothing in the client opens one itself.
//
// The window deletes itself when it is destroyed (OnFinalMessage), so it is made with new and, once
// created, never deleted by its maker. It has no copy operations: two objects would both own one window.
// UI thread only.

#include <string>

#include "commlib/FacadeBase.h"
#include "platform/duilib/UIWebBrowser.h"
#include "platform/duilib/WinImplBase.h"
#include "platform/winapi/Dispatch.h"

#define WEB_WINDOW_API __attribute__((visibility("default")))

class WEB_WINDOW_API CWebWindow : public DuiLib::WindowImplBase, public DuiLib::CWebBrowserEventHandler {
public:
    // The root facade is not owned; the title and the address are shown and loaded once the window is
    // created.
    CWebWindow(CFacadeBase* parent, std::wstring title, std::wstring url);
    CWebWindow(const CWebWindow&) = delete;
    CWebWindow& operator=(const CWebWindow&) = delete;
    ~CWebWindow() override;

    LPCTSTR GetWindowClassName() const override;  // "CWebWindow"
    DuiLib::CDuiString GetSkinFile() override;    // "SkinXml\GamesMainWindow\Webwindow.xml"
    DuiLib::CDuiString GetSkinFolder() override;  // empty
    LPCTSTR GetResourceID() const override;       // "103"
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    void OnFinalMessage(HWND window) override;

    // Creates the window as a popup owned by `parent` (caption "Web"), centres it and runs it modally.
    // True once it has closed (the object is gone then); false when it could not be created (the object
    // is still the caller's).
    bool CreateWebWindow(HWND parent);
    // False for an empty address or a window without its web control. Otherwise the control makes its
    // view now, the login facade's cookies (when there is one) are set for the address, and the control
    // loads it.
    bool LoadUrl(std::wstring url);
    // The text of "textTitle", when the skin has it.
    void SetWebTitle(std::wstring title);
    // Makes the window a child of its owner (hiding its close box, which would close the owner's page) or a
    // popup again (showing it, and telling the owner with a click at its corner that it is back on its own).
    void MergerWindows();
    void SeparateWindows();

    // A page that asks for a new window gets its own modal web window titled "Store" (only with a login
    // facade). Not connected to the control: the toolkit's default handles the page's requests.
    void NewWindow3(IDispatch** dispatch, bool* cancel, DWORD flags, const std::wstring& contextUrl,
                    const std::wstring& url);
    HRESULT ShowContextMenu(DWORD id, POINT* point, void* commandTarget, IDispatch* dispatch);  // E_NOTIMPL
    // Does nothing; a page's loads are left to the control.
    using DuiLib::CWebBrowserEventHandler::NavigateComplete2;
    virtual void NavigateComplete2(DuiLib::CWebBrowserUI* browser, IDispatch* dispatch,
                                   const std::wstring& url);

protected:
    // Creates, centres and runs the window modally over `parent`; false when it could not be created.
    bool RunModal(HWND parent);

    CFacadeBase* m_pParent;
    DuiLib::CWebBrowserUI* m_pWebCtl = nullptr;
    HWND m_hOwner = nullptr;
    std::wstring m_strTitle;
    std::wstring m_strUrl;
};
