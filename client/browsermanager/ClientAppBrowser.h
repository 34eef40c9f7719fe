#pragma once
// The browser process's application: the client's fixed switches before the engine starts, and "http" and
// "https" as the schemes that take cookies. Called by the engine on the UI thread.

#include "client/browsermanager/ClientApp.h"
#include "platform/cef/CefBrowser.h"

namespace Browser {

class ClientAppBrowser : public ClientApp, public CefBrowserProcessHandler, public CefRenderProcessHandler {
public:
    ClientAppBrowser() = default;

    // Only for the browser process itself (an empty process type): the client's switches.
    void OnBeforeCommandLineProcessing(const CefString& processType,
                                       CefRefPtr<CefCommandLine> commandLine) override;
    // Adds "http" and "https" to the cookie-able schemes; registers no scheme.
    void OnRegisterCustomSchemes(CefSchemeRegistrar* registrar) override;
    CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override { return this; }

    // Hands the cookie-able schemes to the global cookie manager, the default ones included.
    void OnContextInitialized() override;

private:
    IMPLEMENT_REFCOUNTING(ClientAppBrowser);
};

}  // namespace Browser
