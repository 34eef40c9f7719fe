#pragma once
// Browser::PaymentWindow: the one window payment pages open in, a plain sub-window with one browser (no tabs,
// no tool bar). PaymentWindowManager makes it and loads later payment pages into it; a page that asks for a
// new window opens it as a tab of the common-tab window for the logged-in user.
//
// UI thread only; reference counted as every sub-window (SubWindow.h).

#include <string>

#include "client/subwindow/SubWindow.h"

namespace Browser {

class PaymentWindow : public SubWindow {
public:
    static constexpr wchar_t kClassName[] = L"PaymentWindow";
    static constexpr wchar_t kSkinFile[] = L"SkinXml\\SubWindow\\PaymentWindow.xml";

    explicit PaymentWindow(CFacadeBase* rootFacade);

    // Loads `url` in the window's browser, or keeps it until the browser exists and loads it then (the
    // latest page wins).
    void LoadPage(const std::wstring& url);

    LPCTSTR GetWindowClassName() const override { return kClassName; }
    DuiLib::CDuiString GetSkinFile() override { return kSkinFile; }
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;

protected:
    // Payment pages carry payment tokens in their addresses: the window's browser keeps nothing it loads in
    // the disk cache (its cookies are the logged-in session's, as every sub-window's).
    void CreateBrowserWindow() override;

private:
    std::wstring m_strPendingUrl;
};

}  // namespace Browser
