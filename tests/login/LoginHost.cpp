// login-host: opens the login window as the client does, so that a test or a person can drive it from
// outside (VESK_AUTOMATION and tools/vesk-ui) against the platform service.
//
//   login-host [-CanNotAutoLogin] [-Linger] [-SmallAccount ADDRESS | -Setting]
//
// It builds the client's module table (network manager, login facade, message boxes, log helper, users
// facade, resources, user-operation log) and initialises the modules in the client's order, sets the
// character type to UTF-8, chooses the interface language (LanguageManager::Init), then runs
// CLoginFacade::CreateLoginWindow: with automatic login unless "-CanNotAutoLogin" is given. The skins come
// from Skin.zip in the program folder, the addresses from its Deployment.ini, the settings from its
// ZorvConfig.fig, ClientConfig.ini and Users folder.
//
// Output, one line each, flushed at once: "ready" once the automation socket listens (when asked for),
// then "result true" or "result false" when the window has closed, and "uid UID". With "-Linger" the
// program then keeps serving its message loop (the client's requests started by the login, such as the
// login log, run to their end) until it is ended. Exit code 0 after a login, 1 without, 2 when a module
// does not initialise.
//
// "-SmallAccount ADDRESS": after a login, the sub-account window opens for the game page ADDRESS
// (CLoginFacade::CreateSmallNumberLoginWindow) over an owner window of this program, captioned
// "LoginHostOwner", which prints "account_data ADDRESS LOGINID" for each WM_ACCOUNT_DATA it gets; then
// "closed" when the window has closed.
// "-Setting": after a login, the settings window (CUsersFacade::CreateSettingWindow) over that owner, which
// prints "restart_client" for WM_RESTART_CLIENT and "hotkey ID" for WM_HOTKEY; then "closed".

#include <clocale>
#include <cstdlib>
#include <iostream>
#include <string>

#include "commlib/NetWorkManager.h"
#include "loghelper/LogHelper.h"
#include "login/LoginFacade.h"
#include "login/LoginMessages.h"
#include "messagebox/MessageBoxFacade.h"
#include "platform/duilib/AutomationServer.h"
#include "platform/duilib/UIlib.h"
#include "operatelog/UserOperateLogFacade.h"
#include "platform/winapi/CodePage.h"
#include "platform/winapi/HotKeys.h"
#include "resource/ResourceFacade.h"
#include "usersmanager/LanguageManager.h"
#include "usersmanager/UserSettingWindow.h"
#include "usersmanager/UsersFacade.h"

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

// The owner of the windows opened after the login: it stands for the client's main window and prints
// what those windows send it.
LRESULT CALLBACK OwnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ACCOUNT_DATA) {
        const auto* address = reinterpret_cast<const wchar_t*>(wParam);
        const auto* loginId = reinterpret_cast<const wchar_t*>(lParam);
        Say("account_data " + winapi::WideToUtf8(address != nullptr ? address : L"") + " " +
            winapi::WideToUtf8(loginId != nullptr ? loginId : L""));
        return 0;
    }
    if (message == WM_RESTART_CLIENT) {
        Say("restart_client");
        return 0;
    }
    if (message == WM_HOTKEY) {
        Say("hotkey " + std::to_string(static_cast<int>(wParam)));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

HWND MakeOwner() {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = OwnerProcedure;
    windowClass.lpszClassName = L"LoginHostOwner";
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, L"LoginHostOwner", L"LoginHostOwner", WS_POPUP, 0, 0, 100, 100, nullptr,
                           nullptr, nullptr, nullptr);
}

// The client's root facade: its module table, filled before any module works.
class HostRoot : public CFacadeBase {
public:
    HostRoot() {
        m_Modules[static_cast<int>(ModuleNumber::kNetWorkManager)] = &network;
        m_Modules[static_cast<int>(ModuleNumber::kLoginFacade)] = &login;
        m_Modules[static_cast<int>(ModuleNumber::kMessageBoxFacade)] = &messageBox;
        m_Modules[static_cast<int>(ModuleNumber::kLogHelper)] = &logHelper;
        m_Modules[static_cast<int>(ModuleNumber::kUsersFacade)] = &users;
        m_Modules[static_cast<int>(ModuleNumber::kResourceFacade)] = &resources;
        m_Modules[static_cast<int>(ModuleNumber::kUserOperateLogFacade)] = &operateLog;
    }

    void* GetModule(int id) override { return id >= 0 && id < kModuleCount ? m_Modules[id] : nullptr; }

    // The client's order; the name of the first module that fails, or empty.
    std::string Initialize() {
        if (!logHelper.Initialize(nullptr)) {
            return "LogHelper";
        }
        if (resources.Initialize() != 1) {
            return "ResourceFacade";
        }
        if (network.Initialize() != 1) {
            return "NetWorkManager";
        }
        if (operateLog.Initialize() != 1) {
            return "UserOperateLogFacade";
        }
        if (!users.Initialize()) {
            return "UsersFacade";
        }
        if (messageBox.Initialize() != 1) {
            return "MessageBoxFacade";
        }
        if (login.Initialize() != 1) {
            return "LoginFacade";
        }
        return "";
    }

    CLogHelper logHelper;
    CResourceFacade resources{this};
    CNetWorkManager network;
    CUserOperateLogFacade operateLog{this};
    CUsersFacade users{this};
    CMessageBoxFacade messageBox{this};
    CLoginFacade login{this};

private:
    static constexpr int kModuleCount = 10;
    void* m_Modules[kModuleCount] = {};
};

}  // namespace

int main(int argc, char** argv) {
    bool autoLogin = true;
    bool linger = false;
    bool smallAccount = false;
    bool settings = false;
    std::string gameAddress;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-CanNotAutoLogin") {
            autoLogin = false;
        } else if (argument == "-Linger") {
            linger = true;
        } else if (argument == "-Setting") {
            settings = true;
        } else if (argument == "-SmallAccount" && i + 1 < argc) {
            smallAccount = true;
            gameAddress = argv[++i];
        } else {
            std::cerr
                << "usage: login-host [-CanNotAutoLogin] [-Linger] [-SmallAccount ADDRESS | -Setting]\n";
            return 2;
        }
    }
    std::setlocale(LC_CTYPE, "C.UTF-8");
    DuiLib::CPaintManagerUI::SetResourcePath(DuiLib::CPaintManagerUI::GetInstancePath());
    DuiLib::CPaintManagerUI::SetResourceZip(L"Skin.zip");

    HostRoot root;
    const std::string failed = root.Initialize();
    if (!failed.empty()) {
        std::cerr << failed << " initialize fail\n";
        return 2;
    }
    DuiLib::CPaintManagerUI::SetResourceDll(root.resources.GetResourceHandle());
    LanguageManager::GetInstance().Init();
    if (DuiLib::Automation::StartServerFromEnvironment()) {
        Say("ready");
    }

    root.login.CreateLoginWindow(autoLogin);
    const bool loggedIn = root.login.GetLoginResult();
    Say(std::string("result ") + (loggedIn ? "true" : "false"));
    Say("uid " + winapi::WideToUtf8(root.login.GetUId()));
    if (loggedIn && smallAccount) {
        HWND owner = MakeOwner();
        root.login.CreateSmallNumberLoginWindow(winapi::Utf8ToWide(gameAddress).c_str(), owner);
        Say("closed");
    }
    if (loggedIn && settings) {
        HWND owner = MakeOwner();
        root.users.CreateSettingWindow(owner);
        // What the window posted to its owner on its way out.
        MSG message{};
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Say("closed");
    }
    if (linger) {
        DuiLib::CPaintManagerUI::MessageLoop();
    }
    // Requests the login started (the login log) may still run on their own threads and use the modules:
    // as the client's modules outlive them, the program ends without taking the modules down.
    DuiLib::Automation::StopServer();
    std::cout.flush();
    std::_Exit(loggedIn ? 0 : 1);
}
