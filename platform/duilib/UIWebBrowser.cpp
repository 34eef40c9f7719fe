// The web control over platform/webview. Its view lies in the layer the toolkit keeps over the window's
// picture, at the control's rectangle; it is made when the control is first placed visible in a window shown
// on a desktop (or at once by SetDelayCreate(false)). Every control shares one web context of the process
// that keeps nothing on disk; before each load the control copies the process cookie store's cookies for the
// address into it, so what a window set with InternetSetCookieExW reaches the page.
//
// The page's window.external.KivWebInvork(text) is the context's page-message function: its message reaches
// the handler's external object with the address of the frame that sent it as the engine reports it, and the
// page's call settles with what Invoke answers (a promise: the engine answers pages asynchronously).
#include "platform/duilib/UIWebBrowser.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <strings.h>

#include <cwchar>
#include <utility>
#include <vector>

#include "platform/duilib/DisplayHost.h"
#include "platform/duilib/UIDlgBuilder.h"
#include "platform/duilib/UIManager.h"
#include "platform/webview/WebView.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Internet.h"

namespace DuiLib {

namespace {

// The page's bridge: window.external.KivWebInvork(text).
constexpr char kBridgeFunction[] = "external.KivWebInvork";
const wchar_t kBridgeMethod[] = L"KivWebInvork";

spdlog::logger& Log() {
    static std::shared_ptr<spdlog::logger> logger = [] {
        if (std::shared_ptr<spdlog::logger> existing = spdlog::get("DuiLib")) {
            return existing;
        }
        auto created =
            std::make_shared<spdlog::logger>("DuiLib", std::make_shared<spdlog::sinks::stderr_sink_mt>());
        try {
            spdlog::register_logger(created);
        } catch (const spdlog::spdlog_ex&) {
            if (std::shared_ptr<spdlog::logger> existing = spdlog::get("DuiLib")) {
                return existing;
            }
        }
        return created;
    }();
    return *logger;
}

bool IsWebAddress(const std::string& address) {
    return strncasecmp(address.c_str(), "http://", 7) == 0 ||
           strncasecmp(address.c_str(), "https://", 8) == 0;
}

// An address as a log may show it: without its query and fragment, which may carry tokens, and at most 200
// characters.
std::string Loggable(const std::string& address) {
    std::string shown = address.substr(0, address.find_first_of("?#"));
    if (shown.size() > 200) {
        shown.resize(200);
        shown += "...";
    }
    return shown;
}

// The web context of every web control: one per process, made on the display's thread when first needed and
// kept to the end (pages share its session cookies, as they share the process cookie store).
std::shared_ptr<webview::WebContext> SharedContext() {
    static std::shared_ptr<webview::WebContext>* context = nullptr;
    if (!context) {
        webview::WebContext::Options options;
        options.messageFunction = kBridgeFunction;
        std::shared_ptr<webview::WebContext> made = webview::WebContext::Create(options);
        if (!made) {
            return nullptr;
        }
        context = new std::shared_ptr<webview::WebContext>(std::move(made));
    }
    return *context;
}

webview::Cookie WebCookieOf(const winapi::StoredCookie& stored) {
    webview::Cookie cookie;
    cookie.name = stored.name;
    cookie.value = stored.value;
    cookie.domain = stored.domain;
    cookie.path = stored.path.empty() ? "/" : stored.path;
    if (stored.expires != 0) {
        cookie.expires = stored.expires;
    }
    cookie.secure = stored.secure;
    cookie.httpOnly = stored.httpOnly;
    return cookie;
}

// The status NavigateError reports for a failed load: the Internet error codes of the kind.
int StatusOf(webview::NetworkError kind) {
    switch (kind) {
        case webview::NetworkError::kRefused:
        case webview::NetworkError::kBlockedPort:
            return static_cast<int>(0x800C0004);  // cannot connect
        case webview::NetworkError::kUnknownHost:
            return static_cast<int>(0x800C0005);  // resource not found
        case webview::NetworkError::kTimedOut:
            return static_cast<int>(0x800C000B);  // connection time-out
        case webview::NetworkError::kCertificate:
            return static_cast<int>(0x800C0019);  // invalid certificate
        case webview::NetworkError::kRefusedScheme:
            return static_cast<int>(0x800C000D);  // unknown protocol
        case webview::NetworkError::kCancelled:
            return static_cast<int>(0x800C0013);  // aborted
        default:
            return static_cast<int>(0x800C0008);  // download failure
    }
}

CControlUI* MakeWebBrowser() {
    return new CWebBrowserUI();
}

// The skin's "WebBrowser" elements are this control wherever this library is loaded.
const bool g_registered = [] {
    CControlFactory::GetInstance()->RegistControl(L"WebBrowser", &MakeWebBrowser);
    return true;
}();

}  // namespace

struct CWebBrowserUI::Impl : webview::WebViewObserver {
    CWebBrowserUI* owner = nullptr;
    CWebBrowserEventHandler* handler = nullptr;
    std::unique_ptr<webview::WebView> view;
    std::wstring homepage;
    std::wstring wanted;  // asked for before the view was made: loaded when it is
    bool delay = true;
    bool toldNoDesktop = false;
    bool homeOwed = false;
    // Whether a started load still owes the handler its BeforeNavigate2 (its address comes next).
    bool startOwed = false;
    std::string announced;  // the address Navigate2 announced, not to be announced again by its start
    unsigned loadNumber = 0;
    bool copyingCookies = false;
    // Work the engine or the cookie store finish later holds this weakly: gone, the control is gone.
    std::shared_ptr<char> life = std::make_shared<char>();

    HWND Window() const {
        CPaintManagerUI* manager = owner->GetManager();
        return manager ? manager->GetPaintWindow() : nullptr;
    }

    bool HasView() const { return view && view->Alive(); }

    // Makes the view when the control's window is shown on a desktop; says once why it cannot.
    void MakeView() {
        if (view) {
            return;
        }
        const HWND window = Window();
        if (!window) {
            return;
        }
        if (!Display::ChildLayer(window)) {
            if (!toldNoDesktop) {
                toldNoDesktop = true;
                Log().warn("web control \"{}\": its window is not shown on a desktop, so it shows no page",
                           winapi::WideToUtf8(owner->GetName().GetData()));
            }
            return;
        }
        std::shared_ptr<webview::WebContext> context = SharedContext();
        if (!context) {
            return;
        }
        webview::WebView::Options options;
        options.webOnly = true;
        view = webview::WebView::Create(window, owner->GetPos(), context, this, options);
        if (!view) {
            return;
        }
        view->Show(owner->IsVisible());
        // The home page waits for the first painting: by then the window has given its handler.
        homeOwed = wanted.empty() && !homepage.empty();
        if (!wanted.empty()) {
            Navigate(std::exchange(wanted, std::wstring()));
        }
    }

    void Navigate(const std::wstring& url) {
        const std::string address = winapi::WideToUtf8(url);
        if (!IsWebAddress(address)) {
            Log().warn("web control: an address that is not http or https was refused ({})",
                       Loggable(address));
            return;
        }
        if (!view) {
            wanted = url;
            if (!delay) {
                MakeView();
            }
            return;
        }
        if (!HasView()) {
            return;
        }
        homeOwed = false;
        announced = address;
        std::weak_ptr<char> alive = life;
        if (handler) {
            handler->BeforeNavigate2(owner, url);
            if (alive.expired()) {
                return;
            }
        }
        CopyCookiesThenLoad(url, address);
    }

    // The cookie store's cookies for the address go into the view before the page is asked for: the load
    // waits for the engine to have taken them all.
    void CopyCookiesThenLoad(const std::wstring& url, const std::string& address) {
        const unsigned number = ++loadNumber;
        const std::vector<winapi::StoredCookie> cookies = winapi::CookiesForUrl(url);
        std::shared_ptr<webview::WebContext> context = SharedContext();
        if (cookies.empty() || !context) {
            copyingCookies = false;
            view->Load(address);
            return;
        }
        copyingCookies = true;
        auto left = std::make_shared<size_t>(cookies.size());
        std::weak_ptr<char> alive = life;
        for (const winapi::StoredCookie& stored : cookies) {
            context->SetCookie(WebCookieOf(stored), [this, alive, left, number, address](bool) {
                if (--*left != 0 || alive.expired() || number != loadNumber) {
                    return;
                }
                copyingCookies = false;
                if (HasView()) {
                    view->Load(address);
                }
            });
        }
    }

    void OnLoadStarted(webview::WebView&) override { startOwed = true; }

    void OnAddressChanged(webview::WebView&, const std::string& address) override {
        if (!startOwed) {
            return;  // a redirect or a move within the page
        }
        startOwed = false;
        const bool announcedAlready = address == announced;
        announced.clear();
        if (handler && !announcedAlready) {
            handler->BeforeNavigate2(owner, winapi::Utf8ToWide(address));
        }
    }

    void OnTitleChanged(webview::WebView&, const std::string& title) override {
        if (handler) {
            handler->TitleChange(owner, winapi::Utf8ToWide(title));
        }
    }

    void OnLoadFinished(webview::WebView& page) override {
        startOwed = false;
        announced.clear();
        const std::wstring address = winapi::Utf8ToWide(page.Address());
        std::weak_ptr<char> alive = life;
        if (handler) {
            handler->NavigateComplete2(owner, address);
        }
        if (!alive.expired() && handler) {
            handler->DocumentComplete(owner, address);
        }
    }

    void OnLoadFailed(webview::WebView&, const webview::LoadError& error) override {
        startOwed = false;
        announced.clear();
        if (handler) {
            handler->NavigateError(owner, winapi::Utf8ToWide(error.address), StatusOf(error.kind));
        }
    }

    void OnPageMessage(webview::WebView&, const webview::PageMessage& message,
                       webview::PageReply reply) override {
        IDispatch* external = nullptr;
        if (!handler || handler->GetExternal(&external) < 0 || !external) {
            reply.Reject("no external object");
            return;
        }
        std::vector<DISPID> ids;
        if (external->GetIDsOfNames({kBridgeMethod}, ids) < 0 || ids.empty()) {
            reply.Reject("unknown method");
            return;
        }
        // The external object may close the window (and this control) while it handles the call: the reply
        // does not need either.
        std::wstring result;
        const HRESULT outcome = external->Invoke(ids[0], {winapi::Utf8ToWide(message.text)},
                                                 winapi::Utf8ToWide(message.frameAddress), result);
        if (outcome < 0) {
            reply.Reject("failed");
        } else {
            reply.Resolve(winapi::WideToUtf8(result));
        }
    }
};

CWebBrowserUI::CWebBrowserUI() : m_impl(std::make_unique<Impl>()) {
    m_impl->owner = this;
}

CWebBrowserUI::~CWebBrowserUI() = default;

LPCTSTR CWebBrowserUI::GetClass() const {
    return L"WebBrowserUI";
}

LPVOID CWebBrowserUI::GetInterface(LPCTSTR name) {
    if (name && std::wcscmp(name, DUI_CTR_WEBBROWSER) == 0) {
        return static_cast<CWebBrowserUI*>(this);
    }
    return CControlUI::GetInterface(name);
}

void CWebBrowserUI::SetAttribute(LPCTSTR name, LPCTSTR value) {
    if (std::wcscmp(name, L"homepage") == 0) {
        m_impl->homepage = value ? value : L"";
    } else if (std::wcscmp(name, L"delaycreate") == 0) {
        SetDelayCreate(value && std::wcscmp(value, L"true") == 0);
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

void CWebBrowserUI::SetPos(RECT rc, bool needInvalidate) {
    CControlUI::SetPos(rc, needInvalidate);
    if (m_impl->view) {
        m_impl->view->SetRect(GetPos());
    } else if (!m_impl->delay && IsVisible()) {
        m_impl->MakeView();
    }
}

void CWebBrowserUI::DoPaint(HDC dc, const RECT& paint) {
    CControlUI::DoPaint(dc, paint);
    if (!m_impl->view && IsVisible()) {
        m_impl->MakeView();
    }
    if (m_impl->homeOwed) {
        m_impl->homeOwed = false;
        m_impl->Navigate(m_impl->homepage);
    }
}

void CWebBrowserUI::SetVisible(bool visible) {
    CControlUI::SetVisible(visible);
    if (m_impl->view) {
        m_impl->view->Show(IsVisible());
    }
}

void CWebBrowserUI::SetInternVisible(bool visible) {
    CControlUI::SetInternVisible(visible);
    if (m_impl->view) {
        m_impl->view->Show(IsVisible());
    }
}

void CWebBrowserUI::SetWebBrowserEventHandler(CWebBrowserEventHandler* handler) {
    m_impl->handler = handler;
}

void CWebBrowserUI::SetDelayCreate(bool delay) {
    m_impl->delay = delay;
    if (!delay) {
        m_impl->MakeView();
    }
}

bool CWebBrowserUI::IsDelayCreated() const {
    return m_impl->delay;
}

void CWebBrowserUI::Navigate2(LPCTSTR url) {
    m_impl->Navigate(url ? url : L"");
}

void CWebBrowserUI::Refresh() {
    if (m_impl->HasView()) {
        m_impl->view->Reload();
    }
}

void CWebBrowserUI::GoBack() {
    if (m_impl->HasView()) {
        m_impl->view->GoBack();
    }
}

void CWebBrowserUI::GoForward() {
    if (m_impl->HasView()) {
        m_impl->view->GoForward();
    }
}

void CWebBrowserUI::Stop() {
    if (m_impl->HasView()) {
        ++m_impl->loadNumber;  // a load still waiting for its cookies does not start
        m_impl->copyingCookies = false;
        m_impl->view->Stop();
    }
}

std::wstring CWebBrowserUI::GetLocationURL() const {
    if (m_impl->view) {
        const std::string address = m_impl->view->Address();
        if (!address.empty()) {
            return winapi::Utf8ToWide(address);
        }
    }
    return m_impl->wanted;
}

std::wstring CWebBrowserUI::GetTitle() const {
    return m_impl->view ? winapi::Utf8ToWide(m_impl->view->Title()) : std::wstring();
}

bool CWebBrowserUI::IsLoading() const {
    return m_impl->HasView() && (m_impl->copyingCookies || m_impl->view->IsLoading());
}

bool CWebBrowserUI::HasView() const {
    return m_impl->HasView();
}

void CWebBrowserUI::RunScript(const std::string& script, std::function<void(bool, const std::string&)> done) {
    if (!m_impl->HasView()) {
        if (done) {
            done(false, "no page");
        }
        return;
    }
    m_impl->view->RunScript(script, [done = std::move(done)](const webview::ScriptResult& result) {
        if (done) {
            done(result.ok, result.ok ? result.json : result.error);
        }
    });
}

}  // namespace DuiLib
