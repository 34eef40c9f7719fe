// main-window-harness: the client's main window as a program of its own, for a logged-in user, so that a test
// or a person can look at it and drive it from outside (VESK_AUTOMATION and tools/vesk-ui) against the
// platform service, before the client's start flow opens it.
//
//   main-window-harness [--uid UID] [--name NAME] [--login-id ID] [--cookie JSON]
//
// It starts as the client does (the engine's process split, the skin, the engine with the client's cache,
// data and user agent, the module tree), takes the given user as logged in (with a settings file of its
// own), and opens the main window through the root-window manager on the deployment's pages. The program
// ends when the manager ends the loop, after the window and its browsers are gone.
//
// Output, one line each: "ready" once the window is shown (and automation listens, when asked for),
// "closed" at the end. Exit code 0, or 2 when the modules, the engine or the window do not start.

#include <clocale>
#include <iostream>
#include <memory>
#include <string>

#include "client/app/BusinessFacade.h"
#include "client/app/ClickHorizontalLayoutUI.h"
#include "client/app/ListContainerElementExUI.h"
#include "client/app/ProcessApp.h"
#include "client/browsermanager/BrowserWindowManager.h"
#include "client/browsermanager/ClientAppBrowser.h"
#include "client/browsermanager/MainContext.h"
#include "login/LoginFacade.h"
#include "platform/cef/CefApp.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/Paths.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UsersFacade.h"
#include "utilitylib/VeskGameManager.h"

using namespace DuiLib;

namespace {

struct Options {
    std::wstring uid = L"100001";
    std::wstring name = L"Demo Player";
    std::wstring loginId = L"player@vesk.test";
    std::wstring cookie = LR"({"vesk_uid":"100001"})";
};

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::wstring value = winapi::Utf8ToWide(argv[i + 1]);
        if (option == "--uid") {
            options.uid = value;
        } else if (option == "--name") {
            options.name = value;
        } else if (option == "--login-id") {
            options.loginId = value;
        } else if (option == "--cookie") {
            options.cookie = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

template <typename T>
T* Module(CFacadeBase* root, ModuleNumber number) {
    return static_cast<T*>(root->GetModule(static_cast<int>(number)));
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::cerr << "usage: main-window-harness [--uid UID] [--name NAME] [--login-id ID] [--cookie JSON]\n";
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
    // The client's own controls, as its start registers them (the game library's items use them).
    CControlFactory::GetInstance()->RegistControl(L"CClickHorizontalLayoutUI",
                                                  &CClickHorizontalLayoutUI::CreateControl);
    CControlFactory::GetInstance()->RegistControl(L"CListContainerElementExUI",
                                                  &CListContainerElementExUI::CreateControl);
    LanguageManager::GetInstance().Init();

    // The records of the games installed before, as the client's start loads them.
    VeskGameManager::getInstance().InitGameData();
    auto context = std::make_unique<Browser::MainContext>(commandLine, nullptr, true);
    if (!context->Initialize(arguments, MakeCefSettings(*context, winapi::ProgramFolder()), application,
                             nullptr)) {
        std::cerr << "the browser does not start (no display?)\n";
        return 2;
    }
    CBusinessFacade* tree = CBusinessFacade::GetInstance();
    if (tree->Initialize() != 1) {
        context->Shutdown();
        tree->Release();
        return 2;
    }
    context->SetRootFacade(tree);
    if (auto* resources = Module<CResourceFacade>(tree, ModuleNumber::kResourceFacade)) {
        CPaintManagerUI::SetResourceDll(resources->GetResourceHandle());
    }
    _RESULTDATA identity;
    identity.uid = options.uid;
    identity.loginId = options.loginId;
    identity.name = options.name;
    identity.cookies = options.cookie;
    Module<CLoginFacade>(tree, ModuleNumber::kLoginFacade)->SetLoginSuccessResult(true, &identity);
    Module<CUsersFacade>(tree, ModuleNumber::kUsersFacade)
        ->UpdateUserSetting(options.name.c_str(), options.uid.c_str(), L"");

    int result = 2;
    {
        Browser::RootWindowRef window =
            context->GetRootWindowManager()->CreateRootWindow(RECT{0, 0, 1650, 950}, std::string());
        if (window) {
            const bool automation = DuiLib::Automation::StartServerFromEnvironment();
            std::cout << (automation ? "ready" : "ready (no automation)") << std::endl;
            window = nullptr;
            CefRunMessageLoop();
            DuiLib::Automation::StopServer();
            result = 0;
        }
    }
    context->Shutdown();
    tree->Release();
    context.reset();
    std::cout << "closed" << std::endl;
    return result;
}
