/*
 * Implements the shared lifecycle of the sub-window managers and the three kind-specific ways of
 * opening a page. Every createWindow form funnels into the six-argument virtual one, which checks
 * the address and then either reuses an open window or calls OpenWindow. OpenWindow builds the
 * window, registers it and starts it with this manager as its delegate. m_Windows holds a
 * reference to each registered window until OnSubWindowDestroyed removes it, and each window is
 * mirrored in the root-window manager's sub-window set. RegisterWindow and CloseAllWindows reach
 * the UI thread through OnUiThread.
 */
#include "client/subwindow/SubWindowManager.h"

#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/MainContext.h"
#include "client/subwindow/CommonTabWindow.h"
#include "client/subwindow/GameWindow.h"
#include "client/subwindow/PaymentWindow.h"
#include "client/subwindow/SubWindowAddress.h"
#include "login/LoginFacade.h"
#include "platform/cef/CefClosureTask.h"
#include "utilitylib/Logger.h"

namespace Browser {

namespace {

// Serves both as the logger's name and as the format argument passed with each message.
constexpr char kLogName[] = "SUB_WIN";

// The managers' own warnings go to a logger of their own; the texts are fixed (no outside text in them).
void Warn(const char* text) {
    CLogger::get(kLogName)->warn(fmt::runtime(CLogger::getOutPutMsg(text)), kLogName);
}

// Null when there is no main context; each caller checks for that and skips its root-window step.
BrowserWindowManager* RootWindowManager() {
    MainContext* context = MainContext::Get();
    return context ? context->GetRootWindowManager() : nullptr;
}

// Runs `step` on the UI thread: at once when this is it, else posted there.
void OnUiThread(std::function<void()> step) {
    // On the UI thread the step's effects are done before the caller returns; from any other
    // thread the closure, with everything it captured, is queued and runs later.
    if (CefCurrentlyOn(TID_UI)) {
        step();
        return;
    }
    CefPostTask(TID_UI, CefCreateClosureTask(std::move(step)));
}

}  // namespace

template <class WindowType>
SubWindowManager<WindowType>::~SubWindowManager() = default;

template <class WindowType>
CefRefPtr<CefRequestContext> SubWindowManager<WindowType>::GetRequestContext(SubWindow* /*window*/) {
    BrowserWindowManager* manager = RootWindowManager();
    // With no main context the window gets a null request context.
    return manager ? manager->GetRequestContext() : nullptr;
}

template <class WindowType>
void SubWindowManager<WindowType>::OnSubWindowDestroyed(SubWindow* window) {
    // Both sets may hold the last references: keep one until the window has left both.
    CefRefPtr<SubWindow> keep(window);
    // The set holds WindowType references but the delegate receives a base pointer, so the entry
    // is found by comparing pointers one by one; the break is needed because erase invalidates the
    // iterator.
    for (auto it = m_Windows.begin(); it != m_Windows.end(); ++it) {
        if (static_cast<SubWindow*>(it->get()) == window) {
            m_Windows.erase(it);
            break;
        }
    }
    // Done even when the window was not found in this manager's set.
    if (BrowserWindowManager* manager = RootWindowManager()) {
        manager->RemoveSubWindow(window);
    }
}

template <class WindowType>
void SubWindowManager<WindowType>::createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds,
                                                const CefString& url) {
    // A null facade and a facade without the login module both end in the warning below.
    auto* login =
        facade ? static_cast<CLoginFacade*>(facade->GetModule(static_cast<int>(ModuleNumber::kLoginFacade)))
               : nullptr;
    if (!login) {
        Warn("Create Window Failed, LoginFacade is NULL");
        return;
    }
    // Forwards to the virtual six-argument form, so the kind-specific address check and reuse
    // rules apply here too.
    createWindow(facade, owner, bounds, url, login->GetLoginId(), login->GetUserLoginCookie());
}

template <class WindowType>
void SubWindowManager<WindowType>::createWindow(const CefString& url) {
    // The checks run in this order and each stops with its own text, so only the first missing
    // prerequisite is reported and nothing is opened.
    MainContext* context = MainContext::Get();
    if (!context) {
        Warn("Create Window Failed, MainContext is NULL");
        return;
    }
    if (!context->GetMainWindowHandle()) {
        Warn("Create Window Failed, m_hWnd is NULL");
        return;
    }
    if (!context->GetRootFacade()) {
        Warn("Create Window Failed, BusinessFacade is NULL");
        return;
    }
    createWindow(context->GetRootFacade(), context->GetMainWindowHandle(), RECT{0, 0, 0, 0}, url);
}

template <class WindowType>
void SubWindowManager<WindowType>::CloseAllWindows(bool force) {
    // `this` is captured raw, so the manager must outlive a posted task.
    OnUiThread([this, force] {
        // A window may end while the others are asked (its close runs later, from the loop), but copy the
        // set all the same: the closing must not depend on that.
        const std::set<CefRefPtr<WindowType>> windows = m_Windows;
        for (const CefRefPtr<WindowType>& window : windows) {
            window->Close(force);
        }
    });
}

template <class WindowType>
void SubWindowManager<WindowType>::RegisterWindow(CefRefPtr<WindowType> window) {
    // The window is captured by value, so a posted registration holds its own reference until it
    // runs.
    OnUiThread([this, window] {
        m_Windows.insert(window);
        if (BrowserWindowManager* manager = RootWindowManager()) {
            // Kept in step with m_Windows: OnSubWindowDestroyed removes the window from both.
            manager->AddSubWindow(SubWindowRef(static_cast<SubWindow*>(window.get())));
        }
    });
}

template <class WindowType>
CefRefPtr<WindowType> SubWindowManager<WindowType>::FirstWindow() const {
    // Returns a new reference to the set's first entry; the set's ordering decides which window
    // that is.
    return m_Windows.empty() ? nullptr : *m_Windows.begin();
}

template <class WindowType>
CefBrowserSettings SubWindowManager<WindowType>::NewBrowserSettings() {
    CefBrowserSettings settings;
    // Without a main context the settings stay as default-constructed.
    if (MainContext* context = MainContext::Get()) {
        context->PopulateBrowserSettings(&settings);
    }
    return settings;
}

template <class WindowType>
CefRefPtr<WindowType> SubWindowManager<WindowType>::OpenWindow(
    CFacadeBase* facade, HWND owner, const RECT& bounds, const CefString& url, const std::wstring& loginId,
    const std::wstring& cookie, const std::function<void(WindowType&)>& prepare) {
    // The local reference keeps the new window alive until RegisterWindow has stored its own.
    CefRefPtr<WindowType> window(new WindowType(facade));
    // `prepare` runs before registration and Init, so anything it sets, such as a delegate, is in
    // place when the window starts.
    if (prepare) {
        prepare(*window);
    }
    // Registered before it starts: a window that fails at once reports its end to a manager that knows it.
    RegisterWindow(window);
    // Passes this manager as the window's delegate and converts the address to a wide string.
    window->Init(this, owner, bounds, NewBrowserSettings(), url.ToWString(), loginId, cookie);
    return window;
}

// The member templates are defined only in this file, so each window type in use needs its
// explicit instantiation here; any other type would fail to link.
template class SubWindowManager<CommonTabWindow>;
template class SubWindowManager<GameWindow>;
template class SubWindowManager<PaymentWindow>;

CommonTabWindowManager& CommonTabWindowManager::GetInstance() {
    static CommonTabWindowManager instance;
    return instance;
}

void CommonTabWindowManager::createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds,
                                          const CefString& url, const std::wstring& loginId,
                                          const std::wstring& cookie) {
    // A non-web address is dropped without a log line, as in the payment and game managers.
    if (!IsWebAddress(url.ToWString())) {
        return;
    }
    // Reuse comes first: a new common-tab window is opened only when the set is empty.
    if (CefRefPtr<CommonTabWindow> window = FirstWindow()) {
        window->AddTab(url.ToWString(), loginId, cookie);
        window->BringToFront();
        return;
    }
    OpenWindow(facade, owner, bounds, url, loginId, cookie, nullptr);
}

PaymentWindowManager& PaymentWindowManager::GetInstance() {
    static PaymentWindowManager instance;
    return instance;
}

void PaymentWindowManager::createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds,
                                        const CefString& url, const std::wstring& loginId,
                                        const std::wstring& cookie) {
    if (!IsWebAddress(url.ToWString())) {
        return;
    }
    if (CefRefPtr<PaymentWindow> window = FirstWindow()) {
        // An empty login id or cookie keeps the value the window already has.
        if (!loginId.empty()) {
            window->SetLoginId(loginId);
        }
        if (!cookie.empty()) {
            window->SetLoginCookie(cookie);
        }
        // The browser cookies are written from the window's current identity before the new page
        // is loaded.
        window->SetBrowserCookie();
        window->LoadPage(url.ToWString());
        window->BringToFront();
        return;
    }
    OpenWindow(facade, owner, bounds, url, loginId, cookie, nullptr);
}

GameWindowManager& GameWindowManager::GetInstance() {
    // The destructor logs at process exit: the loggers must outlive this instance, so they come first.
    static const bool loggerReady = (CLogger::get(kLogName), true);
    (void)loggerReady;
    static GameWindowManager instance;
    return instance;
}

GameWindowManager::~GameWindowManager() {
    Warn("GameWindowManager has been Destroy.");
}

void GameWindowManager::createWindow(CFacadeBase* facade, HWND owner, const RECT& bounds,
                                     const CefString& url, const std::wstring& loginId,
                                     const std::wstring& cookie) {
    if (!IsWebAddress(url.ToWString())) {
        return;
    }
    // A linear search over the open game windows. For example, one address opened for login ids
    // 1001 and 1002 gives two windows, and a second request for 1001 only brings the first window
    // to the front.
    for (const CefRefPtr<GameWindow>& window : m_Windows) {
        if (window->GetStartUrl() == url.ToWString() && window->GetLoginId() == loginId) {
            window->BringToFront();
            return;
        }
    }
    // The delegate is set through `prepare`, before Init, so a sub-account request from the window
    // reaches OpenGameWindow on this manager.
    OpenWindow(facade, owner, bounds, url, loginId, cookie,
               [this](GameWindow& window) { window.SetGameWindowDelegate(this); });
}

void GameWindowManager::OpenGameWindow(CFacadeBase* facade, HWND owner, const CefString& url,
                                       const std::wstring& loginId, const std::wstring& cookie) {
    // Goes through createWindow, so sub-account requests get the same address check and
    // per-account reuse.
    createWindow(facade, owner, RECT{0, 0, 0, 0}, url, loginId, cookie);
}

}  // namespace Browser
