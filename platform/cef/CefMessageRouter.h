#pragma once
// Queries from page scripts to the browser. Every page and frame of every browser has the configured query
// and cancel functions ("cefQuery" and "cefQueryCancel" by default):
//
//     var id = cefQuery({request: "text", persistent: false,
//                        onSuccess: function(response) {}, onFailure: function(code, message) {}});
//     cefQueryCancel(id);
//
// A query reaches the browser as a process message to its client (CefClient::OnProcessMessageReceived),
// with the frame whose script asked (a sub-frame is a frame object of its own, IsMain false, whose address
// is the one it asked from); a client hands it to its browser-side router, which asks its handlers in order.
// When no client or handler takes it, the page's onFailure(-1, "The query has not been handled") runs at
// once. A persistent query may answer with Success any number of times until it is cancelled: by the page
// (cefQueryCancel), the handler's Failure, a navigation or close the client tells the router of, or the
// handler's removal (RemoveHandler and CancelPending also run the page's onFailure(-1, "The query has been
// canceled")). Every page gets the functions of every browser-side router made so far, from its next load.
//
// The renderer side exists for the application of a renderer process; the engine's page processes are its
// own, so here it is never handed a page: it holds no query and takes no message.

#include <cstdint>

#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefValues.h"

struct CefMessageRouterConfig {
    CefString js_query_function = "cefQuery";
    CefString js_cancel_function = "cefQueryCancel";
};

class CEF_API CefMessageRouterBrowserSide : public virtual CefBaseRefCounted {
public:
    // The answer to one query; any thread. A non-persistent query takes one answer; later ones are dropped.
    class Callback : public virtual CefBaseRefCounted {
    public:
        virtual void Success(const CefString& response) = 0;
        virtual void Failure(int errorCode, const CefString& errorMessage) = 0;
    };

    // Not owned by the router; remove it before deleting it.
    class Handler {
    public:
        using Callback = CefMessageRouterBrowserSide::Callback;
        virtual ~Handler() = default;
        // `frame` is the frame whose script asked (its address is that frame's). True: taken, answered
        // through the callback now or later.
        virtual bool OnQuery(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                             std::int64_t /*queryId*/, const CefString& /*request*/, bool /*persistent*/,
                             CefRefPtr<Callback> /*callback*/) {
            return false;
        }
        virtual void OnQueryCanceled(CefRefPtr<CefBrowser> /*browser*/, CefRefPtr<CefFrame> /*frame*/,
                                     std::int64_t /*queryId*/) {}
    };

    // UI thread. Null when a function name is not a plain script name, or both are the same.
    static CefRefPtr<CefMessageRouterBrowserSide> Create(const CefMessageRouterConfig& config);

    // False for a null handler or one already added. `first`: asked before the others.
    virtual bool AddHandler(Handler* handler, bool first) = 0;
    // Cancels the handler's pending queries (OnQueryCanceled); false when it was not added.
    virtual bool RemoveHandler(Handler* handler) = 0;
    // Null browser or handler: every one.
    virtual void CancelPending(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;
    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, Handler* handler) = 0;

    // What the client tells the router, UI thread: a close or a page process's end cancels the browser's
    // pending queries, OnBeforeBrowse of a sub-frame that frame's; the handlers hear OnQueryCanceled.
    // OnBeforeBrowse of the main frame cancels nothing by itself (the engine gives a sub-frame's navigation
    // as the main frame's when it is decided): the queries of a document end once a new document has taken
    // its frame's place (the main frame's: every frame's), as when a page's script context goes.
    virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser) = 0;
    virtual void OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame) = 0;
    // True for the router's own query and cancel messages, which it then handles.
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};

class CefV8Context;

class CEF_API CefMessageRouterRendererSide : public virtual CefBaseRefCounted {
public:
    // Null as for the browser side.
    static CefRefPtr<CefMessageRouterRendererSide> Create(const CefMessageRouterConfig& config);

    virtual int GetPendingCount(CefRefPtr<CefBrowser> browser, CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextCreated(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefV8Context> context) = 0;
    virtual void OnContextReleased(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                   CefRefPtr<CefV8Context> context) = 0;
    virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                          CefProcessId sourceProcess,
                                          CefRefPtr<CefProcessMessage> message) = 0;
};
