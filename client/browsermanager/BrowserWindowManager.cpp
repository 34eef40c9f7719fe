/*
 * Keeps the client's root windows and browser sub-windows alive as references in two sets, and
 * ends the engine's message loop once both are empty if it was built to. Registering a window from
 * any thread goes through OnUiThread, whose posted tasks check a weak reference to m_pAlive and do
 * nothing once the manager is gone. GetRequestContext gives each new browser either a fresh
 * context or one shared context, each with the client's request-context handler and the plugins
 * preference set. Tests can replace the clock that names per-browser cache folders.
 */
#include "client/browsermanager/BrowserWindowManager.h"

#include <mutex>

#include "client/browsermanager/MainContext.h"
#include "client/subwindow/SubWindowManager.h"
#include "platform/cef/CefClosureTask.h"
#include "platform/cef/CefValues.h"
#include "platform/winapi/CodePage.h"

namespace Browser {

namespace {

// The preference AllowPlugins sets to the integer 1 in every context GetRequestContext hands out.
const char kPluginsPreference[] = "profile.default_content_setting_values.plugins";

// Guards g_clock, because SetClockForTest and Now may run on different threads.
std::mutex g_clockLock;
std::function<std::time_t()> g_clock;

// The test clock when one is set, else the system time in seconds.
std::time_t Now() {
    std::lock_guard<std::mutex> guard(g_clockLock);
    return g_clock ? g_clock() : std::time(nullptr);
}

// Failures of a preference change are of no consequence: the engine acts on none.
void AllowPlugins(CefRefPtr<CefRequestContext> context) {
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetInt(1);
    CefString error;
    (void)context->SetPreference(kPluginsPreference, value, error);
}

}  // namespace

BrowserWindowManager::BrowserWindowManager(bool terminateWhenAllWindowsClosed, bool requestContextPerBrowser,
                                           bool requestContextSharedCache, CFacadeBase* rootFacade)
    : m_bTerminateWhenAllWindowsClosed(terminateWhenAllWindowsClosed),
      m_bRequestContextPerBrowser(requestContextPerBrowser),
      m_bRequestContextSharedCache(requestContextSharedCache),
      m_pRootFacade(rootFacade),
      m_pAlive(std::make_shared<BrowserWindowManager*>(this)) {}

BrowserWindowManager::~BrowserWindowManager() {
    m_SharedRequestContext = nullptr;
    // The windows may release their last reference here: take them out of the sets first.
    std::set<RootWindowRef> roots;
    std::set<SubWindowRef> subs;
    roots.swap(m_RootWindows);
    subs.swap(m_SubWindows);
}

void BrowserWindowManager::SetClockForTest(std::function<std::time_t()> clock) {
    std::lock_guard<std::mutex> guard(g_clockLock);
    g_clock = std::move(clock);
}

CefRefPtr<CefRequestContext> BrowserWindowManager::GetRequestContext() {
    if (m_bRequestContextPerBrowser) {
        CefRequestContextSettings settings;
        CefRefPtr<CefCommandLine> line = CefCommandLine::GetGlobalCommandLine();
        if (line && line->HasSwitch("cache-path")) {
            const std::wstring folder = line->GetSwitchValue("cache-path").ToWString();
            // With the shared-cache switch every context gets the same folder; without it the
            // seconds are appended with no separator, so a clock returning 1000 turns folder
            // C:\cache into C:\cache1000.
            settings.cache_path = m_bRequestContextSharedCache
                                      ? folder
                                      : folder + std::to_wstring(static_cast<long long>(Now()));
        }
        CefRefPtr<CefRequestContext> context =
            CefRequestContext::CreateContext(settings, new ClientRequestContextHandler());
        // A null context is returned as it is; only a context that was made gets the preference.
        if (context) {
            AllowPlugins(context);
        }
        return context;
    }
    // Made once from the global context and kept until the destructor; if creation fails the
    // member stays null, so the next call tries again.
    if (!m_SharedRequestContext) {
        m_SharedRequestContext = CefRequestContext::CreateContext(CefRequestContext::GetGlobalContext(),
                                                                  new ClientRequestContextHandler());
    }
    // The preference is set again on every call, not only when the shared context is first made.
    if (m_SharedRequestContext) {
        AllowPlugins(m_SharedRequestContext);
    }
    return m_SharedRequestContext;
}

void BrowserWindowManager::OnUiThread(std::function<void()> step) {
    if (CefCurrentlyOn(TID_UI)) {
        step();
        return;
    }
    // The task holds only a weak reference, so it never keeps the manager alive; the raw this
    // inside the step is used only after lock() shows m_pAlive still exists.
    std::weak_ptr<BrowserWindowManager*> alive = m_pAlive;
    CefPostTask(TID_UI, CefCreateClosureTask([alive, step = std::move(step)] {
                    if (alive.lock()) {
                        step();
                    }
                }));
}

void BrowserWindowManager::AddRootWindow(RootWindowRef window) {
    // The set holds its own reference, so the window lives at least until it is erased; inserting
    // the same window twice keeps one entry.
    OnUiThread([this, window] { m_RootWindows.insert(window); });
}

void BrowserWindowManager::AddSubWindow(SubWindowRef window) {
    OnUiThread([this, window] { m_SubWindows.insert(window); });
}

void BrowserWindowManager::RemoveSubWindow(CefBaseRefCounted* window) {
    // A temporary reference is built only to find the entry; erasing a window that is not in the
    // set changes nothing, but the quit check still runs.
    m_SubWindows.erase(SubWindowRef(window));
    QuitWhenAllWindowsClosed();
}

RootWindowRef BrowserWindowManager::CreateRootWindow(const RECT& bounds, const std::string& address) {
    CefBrowserSettings settings;
    MainContext* context = MainContext::Get();
    if (context) {
        context->PopulateBrowserSettings(&settings);
    }
    CefRefPtr<CMainWindow> window(new CMainWindow(m_pRootFacade));
    std::wstring startUrl = winapi::Utf8ToWide(address);
    // An address that converts to an empty string falls back to the main URL, but only when a main
    // context exists.
    if (startUrl.empty() && context) {
        startUrl = context->GetMainURL();
    }
    window->Init(this, bounds, settings, startUrl);
    // Made here on the UI thread: a window that could not be created is none.
    if (CefCurrentlyOn(TID_UI) && !window->GetHWND()) {
        return nullptr;
    }
    AddRootWindow(window.get());
    return window.get();
}

void BrowserWindowManager::OnRootWindowDestroyed(CefBaseRefCounted* window) {
    // The sub-windows close with the main window; each reports its end through RemoveSubWindow, so the loop
    // ends only after the last of them.
    PaymentWindowManager::GetInstance().CloseAllWindows(true);
    GameWindowManager::GetInstance().CloseAllWindows(true);
    CommonTabWindowManager::GetInstance().CloseAllWindows(true);
    // The root is erased after the close requests, so the quit check below still sees any
    // sub-window that has not yet reported its end.
    m_RootWindows.erase(RootWindowRef(window));
    QuitWhenAllWindowsClosed();
}

void BrowserWindowManager::QuitWhenAllWindowsClosed() {
    if (m_bTerminateWhenAllWindowsClosed && m_RootWindows.empty() && m_SubWindows.empty()) {
        QuitMessageLoop();
    }
}

void BrowserWindowManager::QuitMessageLoop() {
    CefQuitMessageLoop();
}

bool ClientRequestContextHandler::OnBeforePluginLoad(const CefString& mimeType,
                                                     const CefString& /*pluginUrl*/, bool /*isMainFrame*/,
                                                     const CefString& /*topOriginUrl*/,
                                                     CefRefPtr<CefWebPluginInfo> /*pluginInfo*/,
                                                     PluginPolicy* pluginPolicy) {
    // Only an exact "application/pdf" type whose policy is not already allow is changed, and true
    // tells the engine the policy was altered; any other type, such as
    // "application/x-shockwave-flash", returns false and keeps the engine's policy.
    if (*pluginPolicy != PLUGIN_POLICY_ALLOW && mimeType == CefString("application/pdf")) {
        *pluginPolicy = PLUGIN_POLICY_ALLOW;
        return true;
    }
    return false;
}

BinaryResourceProvider::BinaryResourceProvider(const std::string& urlPrefix) : m_UrlPrefix(urlPrefix) {}

bool BinaryResourceProvider::OnRequest(CefRefPtr<CefResourceManager::Request> request) {
    // Compares the URL's first m_UrlPrefix.size() characters with the prefix, so an empty prefix
    // claims every request and a URL shorter than the prefix never matches.
    if (request->url().compare(0, m_UrlPrefix.size(), m_UrlPrefix) != 0) {
        return false;
    }
    request->Continue(nullptr);
    return true;
}

// There is nothing to undo, because each claimed request was already continued in OnRequest.
void BinaryResourceProvider::OnRequestCanceled(CefRefPtr<CefResourceManager::Request> /*request*/) {}

}  // namespace Browser
