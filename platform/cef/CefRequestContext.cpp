// Request contexts: each one names a data store of the engine. Stores are made at their first browser (the
// engine needs the desktop's thread), and contexts made from another share its store and its preferences.
#include <map>
#include <mutex>

#include "platform/cef/CefBrowser.h"
#include "platform/cef/CefValues.h"
#include "platform/cef/Internal.h"
#include "platform/webview/WebView.h"

namespace cef::internal {
// The name of the message function each store's pages get. MakeStore gives it to the engine, and
// the router's frame script reads it from the window and then deletes it there, so page code
// cannot call it directly.
const char kPageMessageFunction[] = "__veskCefPageMessage";
}  // namespace cef::internal

namespace {

// What contexts sharing storage share.
struct Store {
    // True only for the global context's store. Such a store never gets an engine of its own:
    // StoreOf hands out EngineContext() for it, and GetCachePath reports the settings' cache
    // folder instead of `folder`.
    bool global = false;
    std::string folder;  // separate stores: the settings' cache path (empty: in memory)
    // Null until StoreOf first runs on the UI thread after initialization. From then on every
    // context that shares this Store gets the same engine.
    std::shared_ptr<webview::WebContext> engine;
    std::mutex lock;  // guards the preferences
    // Preferences live only in this map. Every context made from the same store reads and writes
    // it, and setting a name a second time replaces the earlier value.
    std::map<CefString, CefRefPtr<CefValue>> preferences;
};

// A handle on a Store. IsSame compares handle objects, while IsSharingWith compares Store
// pointers, so two contexts made from one another are not the same context but do share.
class RequestContextImpl : public CefRequestContext {
public:
    RequestContextImpl(std::shared_ptr<Store> store, CefRefPtr<CefRequestContextHandler> handler,
                       bool global = false)
        : m_store(std::move(store)), m_handler(std::move(handler)), m_global(global) {}

    const std::shared_ptr<Store>& StoreOf() const { return m_store; }

    bool IsSame(CefRefPtr<CefRequestContext> other) override { return other.get() == this; }
    bool IsSharingWith(CefRefPtr<CefRequestContext> other) override {
        // Null, or a context of any other type, never shares.
        auto* impl = dynamic_cast<RequestContextImpl*>(other.get());
        return impl && impl->m_store == m_store;
    }
    bool IsGlobal() override { return m_global; }
    CefRefPtr<CefRequestContextHandler> GetHandler() override { return m_handler; }
    CefString GetCachePath() override {
        // A global store has an empty `folder`, so the path comes from the settings.
        return CefString(m_store->global ? cef::internal::Settings().cacheFolder : m_store->folder);
    }
    bool HasPreference(const CefString& name) override {
        std::lock_guard<std::mutex> guard(m_store->lock);
        return m_store->preferences.count(name) != 0;
    }
    CefRefPtr<CefValue> GetPreference(const CefString& name) override {
        std::lock_guard<std::mutex> guard(m_store->lock);
        auto found = m_store->preferences.find(name);
        return found == m_store->preferences.end() ? nullptr : found->second;
    }
    bool SetPreference(const CefString& name, CefRefPtr<CefValue> value, CefString& error) override {
        // A null value is refused with "no value" and leaves the map unchanged; on success `error`
        // is left as it was.
        if (!value) {
            error = "no value";
            return false;
        }
        std::lock_guard<std::mutex> guard(m_store->lock);
        m_store->preferences[name] = value;
        return true;
    }

private:
    std::shared_ptr<Store> m_store;
    CefRefPtr<CefRequestContextHandler> m_handler;
    const bool m_global;
    IMPLEMENT_REFCOUNTING(RequestContextImpl);
};

// The lock orders the lazy creation in GetGlobalContext against the drop in ResetGlobalContext.
struct GlobalContext {
    std::mutex lock;
    CefRefPtr<RequestContextImpl> context;
};

GlobalContext& TheGlobal() {
    // Allocated once and never deleted, so the object stays usable even while static objects are
    // being destroyed.
    static auto* global = new GlobalContext();
    return *global;
}

// Makes a context over `store` and, when there is a handler, sends it OnRequestContextInitialized.
CefRefPtr<CefRequestContext> Made(std::shared_ptr<Store> store, CefRefPtr<CefRequestContextHandler> handler) {
    CefRefPtr<CefRequestContext> context = new RequestContextImpl(std::move(store), handler);
    if (handler) {
        // As the engine would, once the context is ready: after this returns, on the UI thread.
        auto tell = [handler, context] { handler->OnRequestContextInitialized(context); };
        // When PostUi reports that it could not post, the notice runs here instead, before the
        // context is returned.
        if (!cef::internal::PostUi(tell)) {
            tell();
        }
    }
    return context;
}

}  // namespace

// Null before initialization. The first later call makes the one global context, and every later
// call returns that same object until ResetGlobalContext drops it; the next call then makes a new
// one with empty preferences.
CefRefPtr<CefRequestContext> CefRequestContext::GetGlobalContext() {
    if (!cef::internal::Initialized()) {
        return nullptr;
    }
    GlobalContext& global = TheGlobal();
    std::lock_guard<std::mutex> guard(global.lock);
    if (!global.context) {
        auto store = std::make_shared<Store>();
        store->global = true;
        global.context = new RequestContextImpl(std::move(store), nullptr, true);
    }
    return global.context.get();
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(const CefRequestContextSettings& settings,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    // Each call gets a fresh Store, so two contexts made this way never share, even when they name
    // the same cache_path.
    auto store = std::make_shared<Store>();
    store->folder = settings.cache_path.ToString();
    return Made(std::move(store), std::move(handler));
}

CefRefPtr<CefRequestContext> CefRequestContext::CreateContext(CefRefPtr<CefRequestContext> other,
                                                              CefRefPtr<CefRequestContextHandler> handler) {
    // Only a context of this file's own type can be shared; any other `other`, null included,
    // gives null. The new context's IsGlobal is false even when it shares the global store.
    auto* impl = dynamic_cast<RequestContextImpl*>(other.get());
    if (!impl) {
        return nullptr;
    }
    return Made(impl->StoreOf(), std::move(handler));
}

namespace cef::internal {

std::shared_ptr<webview::WebContext> MakeStore(const std::string& dataFolder,
                                               const std::string& cacheFolder) {
    webview::WebContext::Options options;
    options.dataFolder = dataFolder;
    options.cacheFolder = cacheFolder;
    options.messageFunction = kPageMessageFunction;
    return webview::WebContext::Create(options);
}

// For a global context, or a context of any other type, this is the engine's own context. For
// other contexts the engine is made on the first call from the UI thread after initialization,
// with an empty cache folder. Calls from other threads before that get null.
std::shared_ptr<webview::WebContext> StoreOf(CefRefPtr<CefRequestContext> context) {
    auto* impl = dynamic_cast<RequestContextImpl*>(context.get());
    if (!impl || impl->StoreOf()->global) {
        return EngineContext();
    }
    Store& store = *impl->StoreOf();
    if (!store.engine && Initialized() && CefCurrentlyOn(TID_UI)) {
        store.engine = MakeStore(store.folder, {});
    }
    return store.engine;
}

void ResetGlobalContext() {
    GlobalContext& global = TheGlobal();
    // Declared before the guard so that it is destroyed after the guard: the dropped context is
    // released once the lock is already free.
    CefRefPtr<RequestContextImpl> dropped;
    std::lock_guard<std::mutex> guard(global.lock);
    dropped = std::move(global.context);
}

}  // namespace cef::internal
