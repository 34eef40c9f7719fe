#pragma once
// The root-window manager: holds a reference to every open root window (the main window) and browser
// sub-window, hands out the request context of each new browser, and ends the engine's message loop when the
// last window is gone. The main context makes it once the engine runs and deletes it at shutdown.
//
// Beside it: the client's request-context handler and the pass-through resource provider the client
// handler installs for the web site.
//
// Threads: AddRootWindow and AddSubWindow may be called from any thread and change the sets on the UI
// thread; everything else is for the UI thread.

#include <ctime>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "client/gamesmainwindow/MainWindow.h"
#include "platform/cef/CefApp.h"
#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefResourceManager.h"

class CFacadeBase;

namespace Browser {

// A reference to a root window (Browser::CMainWindow) or a browser sub-window (Browser::SubWindow); both
// count references through DeleteOnMainThread.h.
using RootWindowRef = CefRefPtr<CefBaseRefCounted>;
using SubWindowRef = CefRefPtr<CefBaseRefCounted>;

class BrowserWindowManager : public CMainWindow::Delegate {
public:
    // `rootFacade` is not owned; the main context refreshes it whenever it hands the manager out.
    BrowserWindowManager(bool terminateWhenAllWindowsClosed, bool requestContextPerBrowser,
                         bool requestContextSharedCache, CFacadeBase* rootFacade);
    // Releases the shared request context and the windows still held.
    ~BrowserWindowManager() override;
    BrowserWindowManager(const BrowserWindowManager&) = delete;
    BrowserWindowManager& operator=(const BrowserWindowManager&) = delete;

    // The request context of a new browser. Per browser (the "request-context-per-browser" switch): a new
    // context each time, in the "cache-path" switch's folder (with the shared-cache switch) or in that
    // folder followed by the current seconds since 1970 (without it), or in memory without the switch.
    // Otherwise one context, made on the first call, that shares the global context's data.
    CefRefPtr<CefRequestContext> GetRequestContext() override;
    // Opens the main window (CMainWindow, with the manager's root facade and the engine's default browser
    // settings) on `address` (the main context's main address when empty) and keeps it as a root window;
    // none when the window could not be made. UI thread.
    RootWindowRef CreateRootWindow(const RECT& bounds, const std::string& address);
    // The root window tells the manager it is gone: every sub-window is asked to close, the root window
    // leaves the set, and the loop ends when both sets are empty (and the manager was made to end it), so
    // after the last sub-window has reported its end.
    void OnRootWindowDestroyed(CefBaseRefCounted* window) override;

    // Any thread: inserts the window with a reference (posted to the UI thread from another thread, the task
    // holding its own reference until it has run).
    void AddRootWindow(RootWindowRef window);
    void AddSubWindow(SubWindowRef window);
    // The sub-window has ended: it leaves the set, and the loop ends when both sets are empty.
    void RemoveSubWindow(CefBaseRefCounted* window);

    CFacadeBase* GetRootFacade() const { return m_pRootFacade; }
    void SetRootFacade(CFacadeBase* rootFacade) { m_pRootFacade = rootFacade; }
    size_t GetRootWindowCount() const { return m_RootWindows.size(); }
    size_t GetSubWindowCount() const { return m_SubWindows.size(); }

    // Seconds since 1970 for per-browser cache folders; tests replace it.
    static void SetClockForTest(std::function<std::time_t()> clock);

protected:
    // Ends the engine's message loop (CefQuitMessageLoop).
    virtual void QuitMessageLoop();

private:
    void QuitWhenAllWindowsClosed();
    // Runs `step` on the UI thread, at once when this is it; dropped when the manager is gone by then.
    void OnUiThread(std::function<void()> step);

    const bool m_bTerminateWhenAllWindowsClosed;
    const bool m_bRequestContextPerBrowser;
    const bool m_bRequestContextSharedCache;
    std::set<RootWindowRef> m_RootWindows;
    std::set<SubWindowRef> m_SubWindows;
    CefRefPtr<CefRequestContext> m_SharedRequestContext;
    CFacadeBase* m_pRootFacade;
    // Tasks posted from other threads hold a weak reference to this, so they do nothing once it is gone.
    std::shared_ptr<BrowserWindowManager*> m_pAlive;
};

// The request-context handler of every context the manager makes: PDF plugins are always allowed.
class ClientRequestContextHandler : public CefRequestContextHandler {
public:
    ClientRequestContextHandler() = default;
    bool OnBeforePluginLoad(const CefString& mimeType, const CefString& pluginUrl, bool isMainFrame,
                            const CefString& topOriginUrl, CefRefPtr<CefWebPluginInfo> pluginInfo,
                            PluginPolicy* pluginPolicy) override;

private:
    IMPLEMENT_REFCOUNTING(ClientRequestContextHandler);
};

// A resource provider that claims the requests under its URL prefix and lets each go on to the next
// provider or the normal network load, unchanged.
class BinaryResourceProvider : public CefResourceManager::Provider {
public:
    explicit BinaryResourceProvider(const std::string& urlPrefix);
    bool OnRequest(CefRefPtr<CefResourceManager::Request> request) override;
    void OnRequestCanceled(CefRefPtr<CefResourceManager::Request> request) override;

private:
    std::string m_UrlPrefix;
};

}  // namespace Browser
