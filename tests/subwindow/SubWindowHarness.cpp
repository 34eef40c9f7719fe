// sub-window-harness: the browser sub-windows as a program of their own, so that a test or a person can open
// them on the platform service's pages and drive them from outside (VESK_AUTOMATION and tools/vesk-ui).
//
//   sub-window-harness [--login-id ID] [--cookie JSON] [--tab URL]... [--game URL]... [--pay URL]...
//
// It builds the client's module tree and starts the embedded browser with the client's settings (cache in
// "Cache", site data in "Data" of the program folder), then opens each --tab address in the common-tab
// window, each --game address in a game window and each --pay address in the payment window, for the login
// id and login cookie JSON given, through the sub-window managers. There is no main window: the message loop
// ends when the last sub-window has ended, as the root-window manager ends it.
//
// Output, one line each, flushed at once: "ready" once the windows are asked for (and automation listens,
// when asked for), "closed" when the loop has ended. Exit code 0, or 2 when the modules or the browser do
// not start.

#include <clocale>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/app/BusinessFacade.h"
#include "client/browsermanager/BrowserHost.h"
#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/ClientAppBrowser.h"
#include "client/browsermanager/MainContext.h"
#include "client/subwindow/SubWindowManager.h"
#include "login/LoginFacade.h"
#include "platform/cef/CefApp.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/LanguageManager.h"

using namespace DuiLib;

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

constexpr RECT kNoBounds{0, 0, 0, 0};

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
    std::vector<std::wstring> tabs;
    std::vector<std::wstring> games;
    std::vector<std::wstring> payments;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (i + 1 >= argc) {
            return false;
        }
        const std::wstring value = winapi::Utf8ToWide(argv[++i]);
        if (argument == "--login-id") {
            options.loginId = value;
        } else if (argument == "--cookie") {
            options.cookie = value;
        } else if (argument == "--tab") {
            options.tabs.push_back(value);
        } else if (argument == "--game") {
            options.games.push_back(value);
        } else if (argument == "--pay") {
            options.payments.push_back(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr
            << "usage: sub-window-harness [--login-id ID] [--cookie JSON] [--tab URL]... [--game URL]... "
               "[--pay URL]...\n";
        return 2;
    }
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
    settings.cache_path = winapi::ProgramFolder() + L"Cache";
    settings.user_data_path = winapi::ProgramFolder() + L"Data";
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
    if (auto* resources =
            static_cast<CResourceFacade*>(root.GetModule(static_cast<int>(ModuleNumber::kResourceFacade)))) {
        CPaintManagerUI::SetResourceDll(resources->GetResourceHandle());
    }
    _RESULTDATA identity;
    identity.loginId = options.loginId;
    identity.cookies = options.cookie;
    root.Login()->SetLoginSuccessResult(true, &identity);

    for (const std::wstring& url : options.tabs) {
        Browser::CommonTabWindowManager::GetInstance().createWindow(&root, nullptr, kNoBounds, url,
                                                                    options.loginId, options.cookie);
    }
    for (const std::wstring& url : options.games) {
        Browser::GameWindowManager::GetInstance().createWindow(&root, nullptr, kNoBounds, url,
                                                               options.loginId, options.cookie);
    }
    for (const std::wstring& url : options.payments) {
        Browser::PaymentWindowManager::GetInstance().createWindow(&root, nullptr, kNoBounds, url,
                                                                  options.loginId, options.cookie);
    }
    const bool automation = DuiLib::Automation::StartServerFromEnvironment();
    Say(automation ? "ready" : "ready (no automation)");
    if (context->GetRootWindowManager()->GetSubWindowCount() > 0) {
        CefRunMessageLoop();
    }
    DuiLib::Automation::StopServer();
    context->Shutdown();
    tree->Release();
    context.reset();
    Say("closed");
    return 0;
}
