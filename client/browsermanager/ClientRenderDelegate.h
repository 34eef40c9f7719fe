#pragma once
// The client's renderer delegate: the renderer side of the message router (query function "cefQuery",
// cancel function "cefQueryCancel"), made when the script engine starts and fed the page contexts and the
// router's messages.

#include "client/browsermanager/ClientAppRenderer.h"
#include "platform/cef/CefMessageRouter.h"

namespace Browser::Renderer {

class ClientRenderDelegate : public ClientAppRenderer::Delegate {
public:
    ClientRenderDelegate() = default;

    // Makes the router with the default configuration, replacing an earlier one.
    void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> app) override;
    void OnContextCreated(CefRefPtr<ClientAppRenderer> app, CefRefPtr<CefBrowser> browser,
                          CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<ClientAppRenderer> app, CefRefPtr<CefBrowser> browser,
                           CefRefPtr<CefFrame> frame, CefRefPtr<CefV8Context> context) override;
    bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> app, CefRefPtr<CefBrowser> browser,
                                  CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                  CefRefPtr<CefProcessMessage> message) override;

private:
    // None until the script engine has started.
    CefRefPtr<CefMessageRouterRendererSide> m_MessageRouter;
    IMPLEMENT_REFCOUNTING(ClientRenderDelegate);
};

}  // namespace Browser::Renderer
