#pragma once
// Binds one owning window (the main window or a browser sub-window) to one client handler: creates
// browsers as child windows of a native window, shows one browser of the handler while hiding the others,
// and passes every notification of the handler on to its owner. The owner's browsers are told apart by
// their browser id.
//
// Thread: the engine's UI thread, which is the owner's window thread. The owner creates and deletes the
// object; after OnBrowserWindowDestroyed it has let its handler go and tells the owner nothing more.

#include <string>

#include "client/browsermanager/ClientHandler.h"
#include "platform/winapi/WinTypes.h"

namespace Browser {

class BrowserWindow : public ClientHandler::Delegate {
public:
    // What the owner hears; the same notifications, in the same slot order, as ClientHandler::Delegate.
    class Delegate {
    public:
        virtual void OnLinkDragged(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
        virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBrowserClosing(CefRefPtr<CefBrowser> browser) = 0;
        virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
        // The last browser is gone; the browser window tells nothing more after this.
        virtual void OnBrowserWindowDestroyed() = 0;
        virtual void OnSetAddress(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
        virtual void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) = 0;
        virtual void OnSetFullscreen(CefRefPtr<CefBrowser> browser, bool fullscreen) = 0;
        virtual void OnSetLoadingState(CefRefPtr<CefBrowser> browser, bool isLoading, bool canGoBack,
                                       bool canGoForward) = 0;
        virtual void OnNewTab(CefRefPtr<CefBrowser> browser, const std::wstring& url) = 0;
        // A key released while a page had the keyboard (the page gets it too).
        virtual void OnKeyEvent(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/) {}
        // A key pressed while a page had the keyboard that the page gave back.
        virtual void OnKeyNotTaken(CefRefPtr<CefBrowser> /*browser*/, const CefKeyEvent& /*event*/) {}

    protected:
        virtual ~Delegate() = default;
    };

    // `delegate` is not owned and outlives this object. `startupUrl` is loaded by CreateBrowser when it is
    // given no address.
    BrowserWindow(Delegate* delegate, const std::wstring& startupUrl);
    ~BrowserWindow() override;
    BrowserWindow(const BrowserWindow&) = delete;
    BrowserWindow& operator=(const BrowserWindow&) = delete;

    // Asks for a new browser as a child window of `parent` at `rect` (the parent's client coordinates);
    // asynchronous: the browser is announced by OnBrowserCreated. Nothing after OnBrowserWindowDestroyed.
    virtual void CreateBrowser(HWND parent, const std::wstring& url, const RECT& rect,
                               const CefBrowserSettings& settings,
                               CefRefPtr<CefRequestContext> requestContext);
    // A popup's window (a child of `parent` with an empty rectangle) and client (the handler).
    virtual void GetPopupConfig(HWND parent, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client);
    // Moves the browser with that id into `parent` at the rectangle, shows and focuses it.
    virtual void ShowPopup(int browserId, HWND parent, int x, int y, int width, int height);
    // Places, shows and focuses the browser with that id and hides every other browser of the handler
    // (every one, when no browser has that id).
    virtual void ShowBrowser(int browserId, int x, int y, int width, int height);
    // The browser's window, or null when no browser has that id.
    virtual HWND GetWindowHandle(int browserId);

    // The handler; null after OnBrowserWindowDestroyed.
    CefRefPtr<ClientHandler> GetClientHandler() const { return m_clientHandler; }

    // ClientHandler::Delegate: each is passed on to the owner.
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
    void OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) override;
    void OnKeyNotTaken(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event) override;

private:
    Delegate* m_delegate;
    std::wstring m_startupUrl;
    CefRefPtr<ClientHandler> m_clientHandler;
};

}  // namespace Browser
