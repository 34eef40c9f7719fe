// VeskThirdLogin PROVIDER
//
// Completes a login through an outside provider in the user's browser (thirdlogin/ThirdLogin.h) for the
// login window that started it: "VeskLogin", else the sub-account window "SmallAccount", of the process
// that started this one. Reads LoginSiteUrl and ApiSiteUrl (an https origin) from Deployment.ini in the
// program folder. Exit code 0 after the login ended or timed out; -1 without such a window, without a
// provider or without the settings, before anything is opened; 2 (thirdlogin::kExitNoBrowser) when no web
// browser could be started for the provider's page.

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/winapi/CrossProcess.h"
#include "platform/winapi/Ini.h"
#include "platform/winapi/Messages.h"
#include "platform/winapi/Paths.h"
#include "platform/winapi/Process.h"
#include "platform/winapi/Shell.h"
#include "thirdlogin/ThirdLogin.h"
#include "utilitylib/DeploymentSettings.h"
#include "utilitylib/Logger.h"

namespace {

const char kTag[] = "ThirdLogin";
constexpr ULONG_PTR kThirdLoginResult = 1;  // COPYDATA_THIRD_LOGIN_RESULT
constexpr DWORD kSettingLength = 2048;

// A window of that caption that belongs to the process that started this one. Any process of the user
// may caption a window "VeskLogin"; the login goes only to the window that asked for it.
HWND ParentsWindow(const wchar_t* caption) {
    HWND window = FindWindowW(nullptr, caption);
    if (window == nullptr) {
        return nullptr;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    return processId == static_cast<DWORD>(getppid()) ? window : nullptr;
}

std::wstring ProviderArgument() {
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring provider;
    if (arguments != nullptr && count > 1) {
        provider = arguments[1];
    }
    LocalFree(arguments);
    return provider;
}

int Run() {
    HWND window = ParentsWindow(L"VeskLogin");
    if (window == nullptr) {
        window = ParentsWindow(L"SmallAccount");
    }
    if (window == nullptr) {
        VESK_LOG(warn, kTag, "Start third login failed, no login window of the client that started it");
        return -1;
    }
    const thirdlogin::Proxy proxy = thirdlogin::detectSystemProxy();

    const std::wstring provider = ProviderArgument();
    if (provider.empty()) {
        VESK_LOG(warn, kTag, "Start third login failed, loginType is empty");
        return -1;
    }
    std::string error;
    const auto deployment = DeploymentSettings::Get(&error);
    if (!deployment) {
        VESK_LOG(warn, kTag, "Start third login failed: {}", error);
        return -1;
    }
    const std::wstring iniPath = winapi::ProgramFolder() + DeploymentSettings::kFileName;
    std::vector<wchar_t> value(kSettingLength);
    GetPrivateProfileStringW(DeploymentSettings::kSection, L"ApiSiteUrl", L"", value.data(), kSettingLength,
                             iniPath.c_str());
    const auto api = thirdlogin::ParseApiSiteUrl(winapi::WideToUtf8(value.data()));
    if (!api) {
        VESK_LOG(warn, kTag, "Start third login failed: ApiSiteUrl of {} is missing or not an https origin",
                 winapi::WideToUtf8(iniPath));
        return -1;
    }

    thirdlogin::Setup setup;
    setup.loginSiteRoot = deployment->loginSiteUrl;
    while (!setup.loginSiteRoot.empty() && setup.loginSiteRoot.back() == L'/') {
        setup.loginSiteRoot.pop_back();
    }
    setup.api = *api;
    setup.proxy = proxy;
    setup.send = [window](const std::string& body) {
        COPYDATASTRUCT data{kThirdLoginResult, static_cast<DWORD>(body.size()),
                            const_cast<char*>(body.data())};
        // The window may close once it has taken the login; what it answers says nothing more.
        SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        return true;
    };
    setup.open = [](const std::wstring& url) {
        return reinterpret_cast<INT_PTR>(
                   ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOW)) > 32;
    };
    return thirdlogin::RunLogin(provider, setup);
}

}  // namespace

int main() {
    try {
        return Run();
    } catch (...) {
        VESK_LOG(err, kTag, "Third login ended by an unexpected failure");
    }
    return -1;
}
