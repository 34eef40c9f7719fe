/*
 * Forwards the renderer process's script-context and process-message events to the renderer-side
 * message router, which is made once the script engine starts. Each forward checks for the router
 * first, so an event that arrives before then is dropped.
 */
#include "client/browsermanager/ClientRenderDelegate.h"

namespace Browser::Renderer {

void ClientRenderDelegate::OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {
    CefMessageRouterConfig config;
    m_MessageRouter = CefMessageRouterRendererSide::Create(config);
}

void ClientRenderDelegate::OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/,
                                            CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context) {
    // Contexts created before OnWebKitInitialized are not registered with any router.
    if (m_MessageRouter) {
        m_MessageRouter->OnContextCreated(browser, frame, context);
    }
}

void ClientRenderDelegate::OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/,
                                             CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefV8Context> context) {
    if (m_MessageRouter) {
        m_MessageRouter->OnContextReleased(browser, frame, context);
    }
}

bool ClientRenderDelegate::OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/,
                                                    CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                    CefProcessId sourceProcess,
                                                    CefRefPtr<CefProcessMessage> message) {
    // Without a router the message is reported as not handled (false), which leaves it to any
    // other handler; otherwise the router's own answer is returned.
    return m_MessageRouter &&
           m_MessageRouter->OnProcessMessageReceived(browser, frame, sourceProcess, message);
}

}  // namespace Browser::Renderer
