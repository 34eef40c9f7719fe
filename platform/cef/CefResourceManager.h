#pragma once
// Serving a browser's requests from providers in order, behind a URL filter. A client that hands its resource
// requests to a manager uses it from the IO thread. The engine asks no resource-request handler here, so a
// manager only answers the requests given to it.

#include <functional>
#include <memory>
#include <string>

#include "platform/cef/CefApp.h"
#include "platform/cef/CefBrowser.h"

class CEF_API CefResourceManager : public CefBaseRefCounted {
public:
    // One request as the providers see it; any thread.
    class Request : public CefBaseRefCounted {
    public:
        virtual std::string url() const = 0;  // after the URL filter
        virtual CefRefPtr<CefRequest> request() const = 0;
        // Any thread, once: hands the request to the next provider (a null handler), or answers it with the
        // handler. Stop asks no further provider: the request loads normally.
        virtual void Continue(CefRefPtr<CefResourceHandler> handler) = 0;
        virtual void Stop() = 0;
    };

    class Provider {
    public:
        virtual ~Provider() = default;
        // IO thread. True: this provider handles the request (it calls Continue or Stop, now or later).
        virtual bool OnRequest(CefRefPtr<Request> request) = 0;
        // The provider was removed while the request waited on it; the request goes on to the next one.
        virtual void OnRequestCanceled(CefRefPtr<Request> /*request*/) {}
    };

    using UrlFilter = std::function<std::string(const std::string& url)>;

    CefResourceManager();
    ~CefResourceManager();

    // Any thread; the changes land on the IO thread. The manager owns the provider. Providers are asked by
    // `order`, those of the same order as they were added.
    void AddProvider(Provider* provider, int order, const std::string& identifier);
    void RemoveProviders(const std::string& identifier);
    void SetUrlFilter(const UrlFilter& filter);

    // IO thread: asks the providers in order. RV_CONTINUE when the answer came at once (a handler, or none
    // for the normal load); RV_CONTINUE_ASYNC while a provider still decides, and the callback's
    // Continue(true) tells when it has.
    cef_return_value_t OnBeforeResourceLoad(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                            CefRefPtr<CefRequest> request,
                                            CefRefPtr<CefRequestCallback> callback);
    // IO thread: the handler a provider gave the request (handed out once), or null.
    CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                     CefRefPtr<CefRequest> request);

private:
    struct State;
    std::shared_ptr<State> m_state;
    IMPLEMENT_REFCOUNTING(CefResourceManager);
};
