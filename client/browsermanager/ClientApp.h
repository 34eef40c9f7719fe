#pragma once
// The engine's application objects. One executable serves the browser process and every helper process the
// engine starts with a "type" switch; each process hands the engine the application of its type:
// ClientAppBrowser in the browser process, ClientAppRenderer in a renderer, ClientAppOther elsewhere.

#include <vector>

#include "platform/cef/CefApp.h"

namespace Browser {

class ClientApp : public CefApp {
public:
    enum ProcessType {
        BrowserProcess = 0,
        RendererProcess = 1,
        OtherProcess = 2,
    };

    ClientApp() = default;

    // No "type" switch: the browser process; "type" exactly "renderer": a renderer; any other type: other.
    static ProcessType GetProcessType(CefRefPtr<CefCommandLine> commandLine);

protected:
    // The schemes the global cookie manager takes, filled when the engine registers its schemes.
    std::vector<CefString> m_CookieableSchemes;
};

}  // namespace Browser
