/*
 * Passes every render-process callback to the delegates in m_Delegates in the order they were
 * added, with the application itself as the first argument. Notifications reach every delegate,
 * and none can stop the others. GetLoadHandler and OnProcessMessageReceived stop at the first
 * delegate that answers.
 */
#include "client/browsermanager/ClientAppRenderer.h"

#include "client/browsermanager/ClientRenderDelegate.h"

namespace Browser {

ClientAppRenderer::ClientAppRenderer() {
    // The only delegate; the vector holds a reference to it, so it lives as long as the
    // application.
    m_Delegates.push_back(new Renderer::ClientRenderDelegate());
}

void ClientAppRenderer::OnWebKitInitialized() {
    for (const auto& delegate : m_Delegates) {
        delegate->OnWebKitInitialized(this);
    }
}

void ClientAppRenderer::OnBrowserCreated(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefDictionaryValue> extraInfo) {
    for (const auto& delegate : m_Delegates) {
        delegate->OnBrowserCreated(this, browser, extraInfo);
    }
}

void ClientAppRenderer::OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) {
    for (const auto& delegate : m_Delegates) {
        delegate->OnBrowserDestroyed(this, browser);
    }
}

CefRefPtr<CefLoadHandler> ClientAppRenderer::GetLoadHandler() {
    for (const auto& delegate : m_Delegates) {
        // A delegate returning null is skipped; when no delegate gives a handler, the engine gets
        // null.
        if (CefRefPtr<CefLoadHandler> handler = delegate->GetLoadHandler(this)) {
            return handler;
        }
    }
    return nullptr;
}

void ClientAppRenderer::OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefV8Context> context) {
    for (const auto& delegate : m_Delegates) {
        delegate->OnContextCreated(this, browser, frame, context);
    }
}

void ClientAppRenderer::OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefRefPtr<CefV8Context> context) {
    for (const auto& delegate : m_Delegates) {
        delegate->OnContextReleased(this, browser, frame, context);
    }
}

void ClientAppRenderer::OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefV8Context> context,
                                            CefRefPtr<CefV8Exception> exception,
                                            CefRefPtr<CefV8StackTrace> stackTrace) {
    for (const auto& delegate : m_Delegates) {
        // Each delegate sees the exception; the callback returns nothing, so none can mark it
        // handled.
        delegate->OnUncaughtException(this, browser, frame, context, exception, stackTrace);
    }
}

void ClientAppRenderer::OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                             CefRefPtr<CefDOMNode> node) {
    for (const auto& delegate : m_Delegates) {
        delegate->OnFocusedNodeChanged(this, browser, frame, node);
    }
}

bool ClientAppRenderer::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                 CefProcessId sourceProcess,
                                                 CefRefPtr<CefProcessMessage> message) {
    for (const auto& delegate : m_Delegates) {
        // Once one delegate returns true, later ones are not asked; the engine gets false only
        // when none handled the message.
        if (delegate->OnProcessMessageReceived(this, browser, frame, sourceProcess, message)) {
            return true;
        }
    }
    return false;
}

}  // namespace Browser
