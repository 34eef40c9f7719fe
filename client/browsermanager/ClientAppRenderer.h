#pragma once
// A renderer process's application: every render-process callback goes to its delegates in order. The one
// delegate is the client's (ClientRenderDelegate.h), which carries the renderer side of the message router
// through which page scripts reach the browser. Called by the engine on the render thread.

#include <vector>

#include "client/browsermanager/ClientApp.h"
#include "platform/cef/CefBrowser.h"

namespace Browser {

class ClientAppRenderer : public ClientApp, public CefRenderProcessHandler {
public:
    // One render-process callback per operation, the application first; each default does nothing.
    class Delegate : public virtual CefBaseRefCounted {
    public:
        virtual void OnWebKitInitialized(CefRefPtr<ClientAppRenderer> /*app*/) {}
        virtual void OnBrowserCreated(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefDictionaryValue> /*extraInfo*/) {}
        virtual void OnBrowserDestroyed(CefRefPtr<ClientAppRenderer> /*app*/,
                                        CefRefPtr<CefBrowser> /*browser*/) {}
        virtual CefRefPtr<CefLoadHandler> GetLoadHandler(CefRefPtr<ClientAppRenderer> /*app*/) {
            return nullptr;
        }
        virtual void OnContextCreated(CefRefPtr<ClientAppRenderer> /*app*/, CefRefPtr<CefBrowser> /*browser*/,
                                      CefRefPtr<CefFrame> /*frame*/, CefRefPtr<CefV8Context> /*context*/) {}
        virtual void OnContextReleased(CefRefPtr<ClientAppRenderer> /*app*/,
                                       CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                       CefRefPtr<CefV8Context> /*context*/) {}
        virtual void OnUncaughtException(CefRefPtr<ClientAppRenderer> /*app*/,
                                         CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                         CefRefPtr<CefV8Context> /*context*/,
                                         CefRefPtr<CefV8Exception> /*exception*/,
                                         CefRefPtr<CefV8StackTrace> /*stackTrace*/) {}
        virtual void OnFocusedNodeChanged(CefRefPtr<ClientAppRenderer> /*app*/,
                                          CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                          CefRefPtr<CefDOMNode> /*node*/) {}
        // True: the message was handled.
        virtual bool OnProcessMessageReceived(CefRefPtr<ClientAppRenderer> /*app*/,
                                              CefRefPtr<CefBrowser> /*browser*/,
                                              CefRefPtr<CefFrame> /*frame*/, CefProcessId /*sourceProcess*/,
                                              CefRefPtr<CefProcessMessage> /*message*/) {
            return false;
        }
    };

    // With the client's one delegate.
    ClientAppRenderer();

    CefRefPtr<CefRenderProcessHandler> GetRenderProcessHandler() override { return this; }

    void OnWebKitInitialized() override;
    void OnBrowserCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefDictionaryValue> extraInfo) override;
    void OnBrowserDestroyed(CefRefPtr<CefBrowser> browser) override;
    // The first load handler a delegate gives.
    CefRefPtr<CefLoadHandler> GetLoadHandler() override;
    void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                          CefRefPtr<CefV8Context> context) override;
    void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                           CefRefPtr<CefV8Context> context) override;
    void OnUncaughtException(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                             CefRefPtr<CefV8Context> context, CefRefPtr<CefV8Exception> exception,
                             CefRefPtr<CefV8StackTrace> stackTrace) override;
    void OnFocusedNodeChanged(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefDOMNode> node) override;
    // Asks the delegates in order until one handles the message.
    bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) override;

private:
    std::vector<CefRefPtr<Delegate>> m_Delegates;
    IMPLEMENT_REFCOUNTING(ClientAppRenderer);
};

}  // namespace Browser
