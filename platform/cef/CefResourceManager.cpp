// The resource manager's state lives on the IO thread: changes and provider answers from other threads are
// posted there (or, when the browser is not running and no IO thread exists, made at once).
#include "platform/cef/CefResourceManager.h"
#include "platform/cef/CefClosureTask.h"

#include <algorithm>
#include <list>
#include <map>

#include "platform/cef/Internal.h"

namespace {

// Runs `work` inline when the caller is already on the IO thread, when the engine is not
// initialized, or when posting fails. So calls made from the IO thread take effect before they
// return.
void OnIo(std::function<void()> work) {
    if (CefCurrentlyOn(TID_IO)) {
        work();
    } else if (!cef::internal::Initialized() || !CefPostTask(TID_IO, CefCreateClosureTask(work))) {
        work();
    }
}

}  // namespace

struct CefResourceManager::State : std::enable_shared_from_this<CefResourceManager::State> {
    // Held by shared_ptr so a Pending can still point at a provider's entry after it left the
    // list. `removed` marks such entries.
    struct Entry {
        std::unique_ptr<Provider> provider;
        int order = 0;
        std::string identifier;
        bool removed = false;
    };

    class RequestImpl;

    // One request from its first provider to its answer.
    struct Pending {
        std::string url;
        CefRefPtr<CefRequest> request;
        CefRefPtr<CefRequestCallback> callback;
        // Resume and Next compare this with the answering request. An answer through an earlier
        // provider's request, or a second answer, then finds a different pointer and is dropped.
        RequestImpl* current = nullptr;  // the provider's request that may answer
        std::shared_ptr<Entry> at;       // the provider asked
        bool done = false;
        // Set only after Next returns inside OnBeforeResourceLoad. Finish calls the callback only
        // when the load was already reported as asynchronous.
        bool waiting = false;  // OnBeforeResourceLoad returned: the callback tells the end
        CefRefPtr<CefResourceHandler> handler;
    };

    // What one provider is given: the provider answers through it once.
    class RequestImpl : public Request {
    public:
        // The State is held weakly, so an answer that arrives after the manager is gone does
        // nothing.
        RequestImpl(std::weak_ptr<State> state, std::shared_ptr<Pending> pending)
            : m_state(std::move(state)), m_pending(std::move(pending)) {}
        std::string url() const override { return m_pending->url; }
        CefRefPtr<CefRequest> request() const override { return m_pending->request; }
        void Continue(CefRefPtr<CefResourceHandler> handler) override { Answer(handler, false); }
        void Stop() override { Answer(nullptr, true); }

    private:
        void Answer(CefRefPtr<CefResourceHandler> handler, bool stop) {
            // Keeps the request alive until the posted work has run. Continue(null) leads to Next;
            // a handler or Stop leads to Finish.
            CefRefPtr<RequestImpl> keep(this);
            OnIo([keep, handler, stop] {
                if (std::shared_ptr<State> state = keep->m_state.lock()) {
                    state->Resume(keep->m_pending, keep.get(), handler, stop);
                }
            });
        }
        std::weak_ptr<State> m_state;
        std::shared_ptr<Pending> m_pending;
        IMPLEMENT_REFCOUNTING(RequestImpl);
    };

    // Add keeps this list sorted by order, ties in the order they were added.
    std::list<std::shared_ptr<Entry>> providers;  // by order, then as added
    UrlFilter filter;
    // Keyed by the CefRequest's address. GetResourceHandler removes the entry when it hands the
    // handler out.
    std::map<CefRequest*, std::shared_ptr<Pending>> answered;  // handlers not yet taken

    void Add(std::shared_ptr<Entry> entry) {
        auto at = providers.begin();
        // Skips every entry whose order is not greater than the new one's. Orders [0,5,5,10] with
        // a new 5 put it after the second 5 and before 10.
        while (at != providers.end() && (*at)->order <= entry->order) {
            ++at;
        }
        providers.insert(at, std::move(entry));
    }

    void Remove(const std::string& identifier) {
        // Keeps the removed entries alive until the end of this call.
        std::vector<std::shared_ptr<Entry>> gone;
        for (auto it = providers.begin(); it != providers.end();) {
            if ((*it)->identifier == identifier) {
                (*it)->removed = true;
                gone.push_back(*it);
                it = providers.erase(it);
            } else {
                ++it;
            }
        }
        // Requests waiting on a removed provider are told and go on to the next one.
        std::vector<std::shared_ptr<Pending>> stranded;
        // Copied first, because OnRequestCanceled and Next change waitingOn.
        for (const auto& entry : waitingOn) {
            stranded.push_back(entry.second);
        }
        for (const std::shared_ptr<Pending>& pending : stranded) {
            // Checked again for each request, since calls made for earlier ones may already have
            // finished or moved it.
            if (pending->at && pending->at->removed && !pending->done) {
                CefRefPtr<RequestImpl> current(pending->current);
                pending->at->provider->OnRequestCanceled(current);
                Next(pending);
            }
        }
    }

    // Asks the providers after the one the request is at; ends it when none is left.
    void Next(const std::shared_ptr<Pending>& pending) {
        auto it = providers.begin();
        if (pending->at) {
            // The next one after the provider asked (which may be gone): by order, then as added.
            const std::shared_ptr<Entry> last = pending->at;
            it = std::find(providers.begin(), providers.end(), last);
            if (it != providers.end()) {
                ++it;
            } else {
                it = providers.begin();
                while (it != providers.end() && (*it)->order <= last->order) {
                    ++it;
                }
            }
        }
        for (; it != providers.end(); ++it) {
            const std::shared_ptr<Entry> entry = *it;
            // Each provider gets a request object of its own, so `current` tells its answer apart
            // from earlier ones.
            CefRefPtr<RequestImpl> request = new RequestImpl(weak_from_this(), pending);
            pending->at = entry;
            pending->current = request.get();
            // Registered before the provider is asked, so a Remove made during OnRequest finds
            // this request.
            waitingOn[pending->request.get()] = pending;
            if (entry->provider->OnRequest(request)) {
                return;  // answered now or later through the request
            }
            // The provider declined but the request already moved on: it answered inline, since
            // OnIo runs at once on the IO thread, or a nested Next took it further.
            if (pending->done || pending->current != request.get()) {
                return;
            }
            // The list may have changed while the provider was asked.
            it = std::find(providers.begin(), providers.end(), entry);
            if (it == providers.end()) {
                Next(pending);
                return;
            }
        }
        // No provider took the request: it ends without a handler and loads normally.
        Finish(pending, nullptr);
    }

    void Resume(const std::shared_ptr<Pending>& pending, RequestImpl* from,
                CefRefPtr<CefResourceHandler> handler, bool stop) {
        // Drops answers to requests that are over, and answers through a request object that is no
        // longer the one asked.
        if (pending->done || pending->current != from) {
            return;
        }
        if (handler || stop) {
            Finish(pending, handler);
        } else {
            Next(pending);
        }
    }

    void Finish(const std::shared_ptr<Pending>& pending, CefRefPtr<CefResourceHandler> handler) {
        // Clearing `current` and `at` makes every later answer to this request a no-op.
        pending->done = true;
        pending->current = nullptr;
        pending->at = nullptr;
        pending->handler = handler;
        waitingOn.erase(pending->request.get());
        if (handler) {
            // Kept for GetResourceHandler. A Stop or an empty answer stores nothing there, so the
            // normal load takes place.
            answered[pending->request.get()] = pending;
        }
        if (pending->waiting && pending->callback) {
            pending->callback->Continue(true);
        }
    }

    // Keyed like `answered`. Remove looks here for the requests whose provider it removed.
    std::map<CefRequest*, std::shared_ptr<Pending>> waitingOn;  // asked, not answered yet
};

CefResourceManager::CefResourceManager() : m_state(std::make_shared<State>()) {}

CefResourceManager::~CefResourceManager() = default;

// A null provider is ignored. Otherwise the entry owns the provider from this point, even before
// Add has run on the IO thread.
void CefResourceManager::AddProvider(Provider* provider, int order, const std::string& identifier) {
    if (!provider) {
        return;
    }
    auto entry = std::make_shared<State::Entry>();
    entry->provider.reset(provider);
    entry->order = order;
    entry->identifier = identifier;
    std::shared_ptr<State> state = m_state;
    OnIo([state, entry] { state->Add(entry); });
}

void CefResourceManager::RemoveProviders(const std::string& identifier) {
    std::shared_ptr<State> state = m_state;
    OnIo([state, identifier] { state->Remove(identifier); });
}

void CefResourceManager::SetUrlFilter(const UrlFilter& filter) {
    std::shared_ptr<State> state = m_state;
    OnIo([state, filter] { state->filter = filter; });
}

cef_return_value_t CefResourceManager::OnBeforeResourceLoad(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                            CefRefPtr<CefRequest> request,
                                                            CefRefPtr<CefRequestCallback> callback) {
    if (!request) {
        return RV_CONTINUE;
    }
    auto pending = std::make_shared<State::Pending>();
    const std::string url = request->GetURL().ToString();
    // The filter is read here on the calling thread; without one the address is used as it is.
    pending->url = m_state->filter ? m_state->filter(url) : url;
    pending->request = request;
    pending->callback = callback;
    // Runs synchronously. A provider that answers inside OnRequest has already finished the
    // request by the time this returns.
    m_state->Next(pending);
    // Set after Next so that an answer given during Next does not also call the callback; in that
    // case the result is RV_CONTINUE.
    pending->waiting = !pending->done;
    return pending->done ? RV_CONTINUE : RV_CONTINUE_ASYNC;
}

CefRefPtr<CefResourceHandler> CefResourceManager::GetResourceHandler(CefRefPtr<CefBrowser>,
                                                                     CefRefPtr<CefFrame>,
                                                                     CefRefPtr<CefRequest> request) {
    // A second call for the same request, or a call for a request that got no handler, returns
    // null.
    auto found = m_state->answered.find(request.get());
    if (found == m_state->answered.end()) {
        return nullptr;
    }
    CefRefPtr<CefResourceHandler> handler = found->second->handler;
    m_state->answered.erase(found);
    return handler;
}
