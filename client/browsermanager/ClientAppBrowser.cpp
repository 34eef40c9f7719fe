#include "client/browsermanager/ClientAppBrowser.h"

#include "platform/cef/CefCookie.h"

namespace Browser {

void ClientAppBrowser::OnBeforeCommandLineProcessing(const CefString& processType,
                                                     CefRefPtr<CefCommandLine> commandLine) {
    if (!processType.empty()) {
        return;
    }
    // The same-origin rule stays on: lifting it ("disable-web-security") would let every page read every
    // other site's data.
    commandLine->AppendSwitchWithValue("ppapi-flash-version", "99.0.0.999");
    commandLine->AppendSwitchWithValue("ppapi-flash-path", "PepperFlash\\pepflashplayer.dll");
    if (commandLine->HasSwitch("off-screen-rendering-enabled")) {
        if (!commandLine->HasSwitch("disable-extensions") &&
            !commandLine->HasSwitch("disable-pdf-extension")) {
            commandLine->AppendSwitch("disable-surfaces");
        }
        if (!commandLine->HasSwitch("enable-gpu")) {
            commandLine->AppendSwitch("disable-gpu");
            commandLine->AppendSwitch("disable-gpu-compositing");
        }
        commandLine->AppendSwitch("enable-begin-frame-scheduling");
    }
    // The cache folder comes through the settings, not a switch, so this is normally added.
    if (!commandLine->HasSwitch("cache-path") && !commandLine->HasSwitch("disable-gpu-shader-disk-cache")) {
        commandLine->AppendSwitch("disable-gpu-shader-disk-cache");
    }
}

void ClientAppBrowser::OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {
    m_CookieableSchemes.push_back("http");
    m_CookieableSchemes.push_back("https");
}

void ClientAppBrowser::OnContextInitialized() {
    if (CefRefPtr<CefCookieManager> manager = CefCookieManager::GetGlobalManager(nullptr)) {
        manager->SetSupportedSchemes(m_CookieableSchemes, true, nullptr);
    }
}

}  // namespace Browser
