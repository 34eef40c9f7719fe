#pragma once
// Browser::SubWindow: the base of the client's browser sub-windows (the common-tab window, the game window
// and the payment window). A sub-window is a skinned top-level window that owns one browser window
// (BrowserWindow.h) and puts the browsers it makes into the skin's "browserui" area. It keeps the account it
// was opened for and writes that account into the shared session record and the browser's cookies when it
// gets the focus, turns the user's short-cut keys into KeyOperate calls, closes from its close button and
// the system menu, and tells its delegate (the manager that made it) once both the native window and the
// browser window are gone.
//
// Life: reference counted (thread-safe); the last release deletes the window on the UI thread
// (DeleteOnMainThread.h). The manager holds a reference from registration until OnSubWindowDestroyed; the
// root-window manager holds one over the same span. UI thread only, except Init (see there).

#include <string>

#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/DeleteOnMainThread.h"
#include "commlib/FacadeBase.h"
#include "platform/cef/CefBrowser.h"
#include "platform/duilib/UIlib.h"
#include "platform/duilib/WinImplBase.h"

namespace Browser {

class SubWindow : public DuiLib::WindowImplBase,
                  public BrowserWindow::Delegate,
                  public virtual CefBaseRefCounted {
public:
    // The manager of a sub-window; not owned by the window and outliving it.
    class Delegate {
    public:
        // The request context of the window's browsers.
        virtual CefRefPtr<CefRequestContext> GetRequestContext(SubWindow* window) = 0;
        // The native window and its browser window are both gone; called once.
        virtual void OnSubWindowDestroyed(SubWindow* window) = 0;

    protected:
        virtual ~Delegate() = default;
    };

    // The caption of every sub-window's native window.
    static constexpr wchar_t kWindowCaption[] = L"Tolvane";

    // `rootFacade` is not owned and outlives the window.
    explicit SubWindow(CFacadeBase* rootFacade);
    ~SubWindow() override;
    SubWindow(const SubWindow&) = delete;
    SubWindow& operator=(const SubWindow&) = delete;

    // Keeps the delegate, owner, settings, start address and account, makes the browser window for the start
    // address, then creates the native window: at once on the UI thread, else through a posted task that
    // holds a reference to the window. `bounds` is not used: the skin gives the size and the window is
    // centred. Any thread.
    void Init(Delegate* delegate, HWND owner, const RECT& bounds, const CefBrowserSettings& settings,
              const std::wstring& startUrl, const std::wstring& loginId, const std::wstring& loginCookie);

    // The window's current browser (the last one announced), or null.
    CefRefPtr<CefBrowser> GetBrowser();

    // Shows the window normally and raises it above the others without moving or sizing it.
    virtual void BringToFront();
    // Closes the native window (result IDOK); its browsers close with it. `force` makes the browsers close
    // without asking their pages; the managers force when the main window goes.
    virtual void Close(bool force = false);
    // Writes the window's account into the session record (module 9) and its login cookies into the
    // browser's cookie store for the start address. The cookie itself is never logged.
    virtual void SetBrowserCookie();
    // Writes the logged-in user's account and login cookies in place of the window's own; the window keeps
    // its own account for the next focus.
    virtual void ResetBrowserCookie();
    virtual LPCTSTR GetWindowCaption() const { return kWindowCaption; }
    // Runs a short-cut operation ("BossKey", "RefreshKey", ...); nothing in the base.
    virtual void KeyOperate(const std::wstring& operation);

    const std::wstring& GetStartUrl() const { return m_strStartUrl; }
    const std::wstring& GetLoginId() const { return m_strLoginId; }
    const std::wstring& GetLoginCookie() const { return m_strLoginCookie; }
    void SetLoginId(const std::wstring& loginId) { m_strLoginId = loginId; }
    void SetLoginCookie(const std::wstring& loginCookie) { m_strLoginCookie = loginCookie; }
    HWND GetOwnerWindow() const { return m_hOwnerWnd; }
    int GetBrowserId() const { return m_nBrowserId; }
    CFacadeBase* GetRootFacade() const { return m_pRootFacade; }

    // DuiLib::WindowImplBase.
    DuiLib::CDuiString GetSkinFolder() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnFinalMessage(HWND window) override;
    void InitWindow() override;
    void Notify(DuiLib::TNotifyUI& msg) override;
    void OnClick(DuiLib::TNotifyUI& msg) override;
    LRESULT OnSysCommand(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override;
    LRESULT ResponseDefaultKeyEvent(WPARAM wParam) override;
    DuiLib::CControlUI* CreateControl(LPCTSTR className) override;

    // BrowserWindow::Delegate.
    void OnLinkDragged(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosing(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
    void OnBrowserWindowDestroyed() override;
    void OnSetAddress(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override;
    void OnSetFullscreen(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
    void OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                           bool canGoForward) override;
    void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) override;
    // A key released in one of the window's pages: the same short-cuts as the window's own keys.
    void OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) override;

protected:
    // The user's short-cut of a released key (its virtual-key code, the modifiers as GetKeyState has them)
    // runs through KeyOperate.
    void RunShortcut(unsigned virtualKey, long keyData);
    // Makes the first browser in the window's browser area for the start address, with the window's
    // cookies written first. Run from InitWindow; the common-tab window makes its first tab instead.
    virtual void CreateBrowserWindow();
    // Where a browser goes in the window: 3 pixels free left, right and bottom, 40 at the top; never a
    // negative size.
    RECT BrowserRect() const;
    // Puts the browser's window into the "windowui" control inside `browserArea` and places it there.
    static void HostBrowser(CefRefPtr<CefBrowser> browser, DuiLib::CControlUI* browserArea);
    // A control the window needs, found by name; a missing one is logged.
    DuiLib::CControlUI* FindNamedControl(const wchar_t* name);

    BrowserWindow* GetBrowserWindow() const { return m_pBrowserWindow.get(); }
    CefBrowserSettings& GetBrowserSettings() { return m_BrowserSettings; }
    void SetBrowserId(int browserId) { m_nBrowserId = browserId; }

    Delegate* m_pDelegate = nullptr;
    CFacadeBase* m_pRootFacade;
    std::unique_ptr<BrowserWindow> m_pBrowserWindow;
    CefBrowserSettings m_BrowserSettings{};
    std::wstring m_strStartUrl;
    std::wstring m_strLoginId;
    std::wstring m_strLoginCookie;
    HWND m_hOwnerWnd = nullptr;
    DuiLib::CControlUI* m_pWindowHead = nullptr;
    DuiLib::CControlUI* m_pContainer = nullptr;
    bool m_bWindowDestroyed = false;
    bool m_bBrowserDestroyed = false;
    int m_nBrowserId = 0;

private:
    bool m_bEndReported = false;

    void CreateNativeWindow();
    void OnSubWindowEnd();

    IMPLEMENT_REFCOUNTING_DELETE_ON_MAIN_THREAD(SubWindow);
};

}  // namespace Browser
