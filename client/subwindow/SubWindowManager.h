#pragma once
// The three process-wide managers of the browser sub-windows. Every page the client opens outside the main
// window goes through one of them:
//   CommonTabWindowManager: ordinary pages, as tabs of the one common-tab window;
//   PaymentWindowManager:   payment pages, loaded into the one payment window;
//   GameWindowManager:      web games, one game window per pair of page address and login id.
// Each manager is the delegate of the windows it makes, holds a reference to each until it reports its end,
// and registers each with the root-window manager, so the message loop does not end while one is open.
//
// The three createWindow forms: (url) opens the page for the logged-in user with the main window as owner;
// (facade, owner, bounds, url) takes the logged-in user's login id and cookie from the login facade; the
// six-argument form opens the page for the given account. `bounds` is never used (a window takes its size
// from its skin and is centred). An empty url does nothing. Only http and https addresses are opened.
//
// Threads: createWindow and the delegate operations are for the UI thread; the registration of a window and
// CloseAllWindows post themselves to the UI thread when called elsewhere. Singletons made on first use,
// living until the process ends.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "client/subwindow/SubWindow.h"

namespace Browser {

class CommonTabWindow;
class GameWindow;
class PaymentWindow;

template <class WindowType>
class SubWindowManager : public SubWindow::Delegate {
public:
    SubWindowManager(const SubWindowManager&) = delete;
    SubWindowManager& operator=(const SubWindowManager&) = delete;

    // SubWindow::Delegate: the root-window manager's request context; the window leaves this manager's set
    // and the root-window manager's.
    CefRefPtr<CefRequestContext> GetRequestContext(SubWindow* window) override;
    void OnSubWindowDestroyed(SubWindow* window) override;
    ~SubWindowManager() override;

    // The kind-specific opening of `url` for the account of `loginId` and `cookie`.
    virtual void createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds, const CefString& url,
                              const std::wstring& loginId, const std::wstring& cookie) = 0;
    // For the logged-in user of `facade`'s login facade (logs "Create Window Failed, LoginFacade is NULL"
    // without one).
    void createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds, const CefString& url);
    // For the logged-in user, owned by the main window of the current main context (logs why not when there
    // is no main context, main window or root facade).
    void createWindow(const CefString& url);

    // Closes every window of the set (Close(force)). Any thread.
    void CloseAllWindows(bool force);
    // How many windows are open (registered and not yet ended), and which, lowest address first. UI thread.
    size_t GetWindowCount() const { return m_Windows.size(); }
    std::vector<CefRefPtr<WindowType>> GetWindows() const { return {m_Windows.begin(), m_Windows.end()}; }

protected:
    SubWindowManager() = default;
    // Inserts the window into this manager's set and the root-window manager's sub-window set, on the UI
    // thread (posted with a reference from another thread).
    void RegisterWindow(CefRefPtr<WindowType> window);
    // The first window of the set (lowest address), or null.
    CefRefPtr<WindowType> FirstWindow() const;
    // The browser settings of a new window: the engine's defaults through the main context.
    static CefBrowserSettings NewBrowserSettings();
    // Makes a window, lets `prepare` (may be empty) set it up, registers it and starts it for `url`.
    CefRefPtr<WindowType> OpenWindow(CFacadeBase* facade, HWND owner, const RECT& bounds,
                                     const CefString& url, const std::wstring& loginId,
                                     const std::wstring& cookie,
                                     const std::function<void(WindowType&)>& prepare);

    std::set<CefRefPtr<WindowType>> m_Windows;
};

class CommonTabWindowManager : public SubWindowManager<CommonTabWindow> {
public:
    static CommonTabWindowManager& GetInstance();
    using SubWindowManager<CommonTabWindow>::createWindow;
    // Adds `url` as a tab of the open common-tab window and brings it to the front, or opens the window.
    void createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds, const CefString& url,
                      const std::wstring& loginId, const std::wstring& cookie) override;

private:
    CommonTabWindowManager() = default;
};

class PaymentWindowManager : public SubWindowManager<PaymentWindow> {
public:
    static PaymentWindowManager& GetInstance();
    using SubWindowManager<PaymentWindow>::createWindow;
    // Loads `url` into the open payment window (a non-empty login id and cookie replace the window's, whose
    // cookies are then written again) and brings it to the front, or opens the window. A page that arrives
    // before the window's browser exists is loaded as soon as the browser is there.
    void createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds, const CefString& url,
                      const std::wstring& loginId, const std::wstring& cookie) override;

private:
    PaymentWindowManager() = default;
};

// What a game window asks of its manager: the same game opened for another account (a sub-account).
class GameWindowDelegate {
public:
    virtual void OpenGameWindow(CFacadeBase* facade, HWND owner, const CefString& url,
                                const std::wstring& loginId, const std::wstring& cookie) = 0;

protected:
    virtual ~GameWindowDelegate() = default;
};

class GameWindowManager : public SubWindowManager<GameWindow>, public GameWindowDelegate {
public:
    static GameWindowManager& GetInstance();
    using SubWindowManager<GameWindow>::createWindow;
    // Brings the game window of the same address and login id (both compared exactly) to the front, or opens
    // one.
    void createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds, const CefString& url,
                      const std::wstring& loginId, const std::wstring& cookie) override;
    // GameWindowDelegate: the six-argument createWindow with an empty rectangle.
    void OpenGameWindow(CFacadeBase* facade, HWND owner, const CefString& url, const std::wstring& loginId,
                        const std::wstring& cookie) override;
    // Logs "GameWindowManager has been Destroy.".
    ~GameWindowManager() override;

private:
    GameWindowManager() = default;
};

}  // namespace Browser
