// tab-strip-harness: the main window's part around the web tab strip, as a program of its own, so that a test
// or a person can use the platform service's pages in tabs and drive them from outside (VESK_AUTOMATION and
// tools/vesk-ui).
//
//   tab-strip-harness [--login-id ID] [--cookie JSON] [--home URL] [URL...]
//
// It builds the client's module tree (the session record, module 9, made here while the tree has none) and
// starts the embedded browser with the client's settings (cache in
// "Cache", site data in "Data" of the program folder, the client's user agent), then shows a window with the
// tab strip and the home tab (the web site's client page unless --home gives another address) and opens one
// tab per URL for the login id and login cookie JSON given, as the main window opens a web tab. A page's
// request for a new window opens a tab the same way. Selections and close boxes go to the strip as the main
// window passes them; a title change shows on its tab (the home tab keeps its title).
//
// Output, one line each, flushed at once: "ready" once the window is shown (and automation listens, when
// asked for), "closed" when the window and its browsers are gone. Exit code 0, or 2 when the modules or the
// browser do not start.

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/app/BusinessFacade.h"
#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindow.h"
#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/ClientAppBrowser.h"
#include "client/browsermanager/MainContext.h"
#include "client/browsermanager/WebTabBar.h"
#include "client/browsermanager/WindowUI.h"
#include "login/LoginFacade.h"
#include "platform/cef/CefApp.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/WindowGeometry.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/LanguageManager.h"
#include "utilitylib/DeploymentSettings.h"

using namespace DuiLib;

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

constexpr wchar_t kUserAgent[] =
    L"Mozilla/5.0(WindowsNT 10.0; Win64;) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/73.0.3683 "
    L"VeskClient/1.2";
constexpr UINT kDeleteBrowserWindow = WM_APP + 1;

// The main window's frame around the strip: the head, the tab row and the page area, as the main window's
// skin lays them out (without the game tool bar, which the harness does not have).
constexpr wchar_t kWindowSkin[] =
    LR"(<Window size="1280,800" caption="0,0,0,70" mininfo="800,500">
  <Font id="0" name="Arial" size="12" bold="false" underline="false" default="true"/>
  <Font id="1" name="Arial" size="16" bold="true" underline="false"/>
  <VerticalLayout bkcolor="#FF393939">
    <HorizontalLayout name="windowhead" height="70" bkcolor="#FF1D1D1D">
      <Label name="textTitle" text="Tolvane" padding="20,0,10,0" font="1" textcolor="#FFFFFFFF" valign="vcenter"/>
      <Button name="closebtn" width="16" height="16" padding="0,27,17,0" tooltip="%[id_close]"
              normalimage="file='Resource/Common/closebtn.png' source='0,0,16,16'"
              hotimage="file='Resource/Common/closebtn.png' source='16,0,32,16'"
              pushedimage="file='Resource/Common/closebtn.png' source='32,0,48,16'"/>
    </HorizontalLayout>
    <HorizontalLayout height="33" bkcolor="#FF1D1D1D" inset="3,0,3,0">
      <WebTabBar name="tabbarcontainer" childpadding="5"/>
      <Control/>
    </HorizontalLayout>
    <VerticalLayout inset="3,2,3,3">
      <WebTab name="tabcontainer"/>
    </VerticalLayout>
  </VerticalLayout>
</Window>)";
// A tab's page: the area its browser window is placed in.
constexpr wchar_t kPageSkin[] =
    LR"(<VerticalLayout bkcolor="#FF393939">
  <VerticalLayout name="browserui" bkcolor="#FFFFFFFF"/>
</VerticalLayout>)";

// The client's module tree, with the session record (module 9) supplied here while the tree holds none.
class HarnessRoot : public CFacadeBase {
public:
    explicit HarnessRoot(CBusinessFacade* tree) : m_tree(tree) {}

    void* GetModule(int id) override {
        void* module = m_tree->GetModule(id);
        if (!module && id == static_cast<int>(ModuleNumber::kSharedSession)) {
            return &m_host;
        }
        return module;
    }

    CBrowserHost* Host() {
        return static_cast<CBrowserHost*>(GetModule(static_cast<int>(ModuleNumber::kSharedSession)));
    }
    CLoginFacade* Login() {
        return static_cast<CLoginFacade*>(GetModule(static_cast<int>(ModuleNumber::kLoginFacade)));
    }

private:
    CBusinessFacade* m_tree;
    CBrowserHost m_host{this};
};

struct Options {
    std::wstring loginId;
    std::wstring cookie;
    std::wstring home;
    std::vector<std::wstring> urls;
};

// A UTF-16 field of the hand-over record (zero beforehand), cut so that it ends with a NUL.
template <size_t N>
void Fill(char16_t (&field)[N], const std::wstring& text) {
    size_t used = 0;
    for (const wchar_t ch : text) {
        const auto point = static_cast<char32_t>(ch);
        const size_t units = point > 0xFFFF ? 2 : 1;
        if (used + units > N - 1) {
            break;
        }
        if (units == 2) {
            field[used++] = static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            field[used++] = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        } else {
            field[used++] = static_cast<char16_t>(point);
        }
    }
}

bool SameKind(LPCTSTR kind, const wchar_t* expected) {
    const std::wstring a = kind;
    const std::wstring b = expected;
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
           });
}

class HarnessWindow : public WindowImplBase, public Browser::BrowserWindow::Delegate {
public:
    HarnessWindow(HarnessRoot& root, Options options) : m_root(root), m_options(std::move(options)) {}

    LPCTSTR GetWindowClassName() const override { return L"CMainWindow"; }
    CDuiString GetSkinFile() override { return kWindowSkin; }
    CDuiString GetSkinFolder() override { return L""; }

    CControlUI* CreateControl(LPCTSTR className) override {
        if (SameKind(className, L"WebTabBar")) {
            return new CWebTabBar(&m_root, &m_pm);
        }
        if (SameKind(className, L"WebTab")) {
            return new CWebTab(&m_pm);
        }
        if (SameKind(className, L"WindowUI")) {
            return new CWindowUI();
        }
        return nullptr;
    }

    void InitWindow() override {
        m_strip = static_cast<CWebTabBar*>(m_pm.FindControl(L"tabbarcontainer"));
        m_pages = static_cast<CWebTab*>(m_pm.FindControl(L"tabcontainer"));
        if (Browser::MainContext* context = Browser::MainContext::Get()) {
            context->SetMainWindowHandle(m_hWnd);
        }
        m_browserWindow = std::make_unique<Browser::BrowserWindow>(this, m_options.home);
        m_root.Host()->SetBrowserWindow(m_browserWindow.get());
        BuildHomeTab();
        for (const std::wstring& url : m_options.urls) {
            OpenWebTab(url);
        }
    }

    void Notify(TNotifyUI& msg) override {
        if (msg.sType == DUI_MSGTYPE_SELECTCHANGED) {
            m_strip->OnTabNotify(msg);
        } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"bclosebtn") {
            m_strip->CloseTab(reinterpret_cast<CControlUI*>(msg.pSender->GetTag()));
        } else if (msg.sType == DUI_MSGTYPE_CLICK && msg.pSender->GetName() == L"closebtn") {
            Close(IDCLOSE);
        }
    }

    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        if (message == WM_SIZE && m_strip) {
            // Room for the home tab and whole tabs, as the main window gives its strip.
            const int width = LOWORD(lParam);
            m_strip->SetFixedWidth((width - 317) / 147 * 147 + 97);
        } else if (message == kDeleteBrowserWindow) {
            bHandled = TRUE;
            m_browserWindow.reset();
            Close(IDCLOSE);
            return 0;
        }
        return WindowImplBase::HandleCustomMessage(message, wParam, lParam, bHandled);
    }

    // The browsers go first; the window closes once the last one is gone.
    LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) override {
        CefRefPtr<Browser::ClientHandler> handler =
            m_browserWindow ? m_browserWindow->GetClientHandler() : nullptr;
        if (handler && !handler->GetBrowserList().empty()) {
            bHandled = TRUE;
            ShowWindow(false);
            for (const CefRefPtr<CefBrowser>& browser : handler->GetBrowserList()) {
                browser->GetHost()->CloseBrowser(true);
            }
            return 0;
        }
        return WindowImplBase::OnClose(message, wParam, lParam, bHandled);
    }

    void OnFinalMessage(HWND window) override {
        WindowImplBase::OnFinalMessage(window);
        m_root.Host()->SetBrowserWindow(nullptr);
        CefQuitMessageLoop();
    }

    // Browser::BrowserWindow::Delegate
    void OnLinkDragged(CefRefPtr<CefBrowser>, const std::wstring&) override {}
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override {
        WebDataRecord record{};
        Fill(record.szPageId, std::to_wstring(browser->GetIdentifier()));
        record.dwProcessId = GetCurrentProcessId();
        record.dwWindow =
            static_cast<uint32_t>(reinterpret_cast<uintptr_t>(browser->GetHost()->GetWindowHandle()));
        Fill(record.szPageKind, L"Web");
        Fill(record.szBrowserType, kBrowserTypeGoogle);
        m_strip->AttachBrowserWindow(record);
    }
    void OnBrowserClosing(CefRefPtr<CefBrowser>) override {}
    void OnBrowserClosed(CefRefPtr<CefBrowser>) override {}
    void OnBrowserWindowDestroyed() override {
        m_root.Host()->SetBrowserWindow(nullptr);
        // Not inside its own call: the browser window goes once this has returned.
        PostMessage(kDeleteBrowserWindow);
    }
    // The main window shows its game tool bar for play pages; the harness has none.
    void OnSetAddress(CefRefPtr<CefBrowser>, const std::wstring&) override {}
    void OnSetTitle(CefRefPtr<CefBrowser> browser, const std::wstring& title) override {
        if (title.empty() || browser->GetIdentifier() == HomeBrowserId()) {
            return;
        }
        WebDataRecord record{};
        Fill(record.szPageId, std::to_wstring(browser->GetIdentifier()));
        Fill(record.szTitle, title);
        m_strip->UpdateTabTitle(record);
    }
    void OnSetFullscreen(CefRefPtr<CefBrowser>, bool) override {}
    void OnSetLoadingState(CefRefPtr<CefBrowser>, bool, bool, bool) override {}
    void OnNewTab(CefRefPtr<CefBrowser>, const std::wstring& url) override { OpenWebTab(url); }

private:
    int HomeBrowserId() const {
        CControlUI* home = m_strip->GetItemAt(0);
        auto* info = home ? reinterpret_cast<WebTabInfo*>(home->GetTag()) : nullptr;
        return info ? info->nBrowserId : 0;
    }

    CControlUI* NewPage() {
        CDialogBuilder& builder = m_pages->GetBuilder();
        CControlUI* page =
            builder.GetMarkup()->IsValid() ? builder.Create(this) : builder.Create(kPageSkin, nullptr, this);
        if (!page) {
            return nullptr;
        }
        if (auto* area =
                static_cast<CContainerUI*>(static_cast<CContainerUI*>(page)->FindSubControl(L"browserui"))) {
            auto* hosted = new CWindowUI();
            hosted->SetName(L"windowui");
            area->Add(hosted);
        }
        return page;
    }

    void BuildHomeTab() {
        CControlUI* page = NewPage();
        if (!page) {
            return;
        }
        m_pages->Add(page);
        m_strip->AddHomeTab(page, kBrowserTypeGoogle, L"Browser");
        CefBrowserSettings settings;
        if (Browser::MainContext* context = Browser::MainContext::Get()) {
            context->PopulateBrowserSettings(&settings);
        }
        m_root.Host()->CreateBrowser(m_hWnd, m_options.home, settings, RequestContext(), m_options.cookie);
    }

    // As the main window opens a web tab: the tab of that address and account is selected when it exists.
    void OpenWebTab(const std::wstring& url) {
        for (int i = 0; i < m_strip->GetCount(); ++i) {
            CControlUI* item = m_strip->GetItemAt(i);
            auto* info = reinterpret_cast<WebTabInfo*>(item->GetTag());
            if (info && info->pPage && info->strUrl == url && info->strLoginId == m_options.loginId) {
                m_strip->SelectTab(i);
                return;
            }
        }
        CControlUI* page = NewPage();
        if (!page) {
            return;
        }
        if (CControlUI* area = static_cast<CContainerUI*>(page)->FindSubControl(L"browserui")) {
            area->SetVisible(false);
        }
        m_pages->Add(page);
        m_pages->SelectItem(page);
        m_strip->AddTab(page, url, m_options.loginId, m_options.cookie, m_hWnd, L"", kBrowserTypeGoogle, 0,
                        RequestContext());
    }

    CefRefPtr<CefRequestContext> RequestContext() {
        Browser::MainContext* context = Browser::MainContext::Get();
        Browser::BrowserWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
        return manager ? manager->GetRequestContext() : nullptr;
    }

    HarnessRoot& m_root;
    Options m_options;
    CWebTabBar* m_strip = nullptr;
    CWebTab* m_pages = nullptr;
    std::unique_ptr<Browser::BrowserWindow> m_browserWindow;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--login-id" && hasValue) {
            options.loginId = winapi::Utf8ToWide(argv[++i]);
        } else if (argument == "--cookie" && hasValue) {
            options.cookie = winapi::Utf8ToWide(argv[++i]);
        } else if (argument == "--home" && hasValue) {
            options.home = winapi::Utf8ToWide(argv[++i]);
        } else if (argument.rfind("--", 0) == 0) {
            return false;
        } else {
            options.urls.push_back(winapi::Utf8ToWide(argument));
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: tab-strip-harness [--login-id ID] [--cookie JSON] [--home URL] [URL...]\n";
        return 2;
    }
    // As the client starts: the engine's process split, the skin, the engine with the client's settings,
    // then the module tree.
    CefMainArgs arguments(argc, argv);
    CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
    commandLine->InitFromArgv(argc, argv);
    CefRefPtr<CefApp> application = new Browser::ClientAppBrowser();
    const int subProcess = CefExecuteProcess(arguments, application, nullptr);
    if (subProcess >= 0) {
        return subProcess;
    }
    CPaintManagerUI::SetResourcePath(CPaintManagerUI::GetInstancePath());
    CPaintManagerUI::SetResourceZip(L"Skin.zip");
    LanguageManager::GetInstance().Init();

    auto context = std::make_unique<Browser::MainContext>(commandLine, nullptr, true);
    CefSettings settings;
    context->PopulateSettings(&settings);
    settings.no_sandbox = 1;
    settings.background_color = 0xFFFFFFFF;
    settings.cache_path = winapi::ProgramFolder() + L"Cache";
    settings.user_data_path = winapi::ProgramFolder() + L"Data";
    settings.user_agent = kUserAgent;
    settings.ignore_certificate_errors = 0;
    settings.log_severity = LOGSEVERITY_DISABLE;
    if (!context->Initialize(arguments, settings, application, nullptr)) {
        std::cerr << "the browser does not start (no display?)\n";
        return 2;
    }
    CBusinessFacade* tree = CBusinessFacade::GetInstance();
    if (tree->Initialize() != 1) {
        context->Shutdown();
        tree->Release();
        return 2;
    }
    HarnessRoot root(tree);
    context->SetRootFacade(&root);
    auto* resources =
        static_cast<CResourceFacade*>(root.GetModule(static_cast<int>(ModuleNumber::kResourceFacade)));
    if (resources) {
        CPaintManagerUI::SetResourceDll(resources->GetResourceHandle());
    }
    if (options.home.empty()) {
        if (const auto deployment = DeploymentSettings::Get()) {
            options.home = deployment->siteUrl + L"/?ct=client";
        }
    }
    // The account the tabs are shown for; its cookies are the ones given, not the login facade's.
    _RESULTDATA identity;
    identity.loginId = options.loginId;
    root.Login()->SetLoginSuccessResult(true, &identity);

    auto window = std::make_unique<HarnessWindow>(root, options);
    if (!window->Create(nullptr, L"Tolvane", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 0)) {
        context->Shutdown();
        tree->Release();
        return 2;
    }
    window->CenterWindow();
    const bool automation = DuiLib::Automation::StartServerFromEnvironment();
    Say(automation ? "ready" : "ready (no automation)");
    CefRunMessageLoop();
    DuiLib::Automation::StopServer();
    window.reset();
    context->Shutdown();
    tree->Release();
    context.reset();
    Say("closed");
    return 0;
}
