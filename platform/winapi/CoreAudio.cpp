/*
 * Implements the Core Audio calls over a process-wide list of shared endpoint records guarded by
 * g_lock. CoCreateInstance hands out an enumerator whose EnumAudioEndpoints copies matching
 * records into a collection; the collection's devices, their session managers and simple volumes
 * each hold a shared_ptr to the same record, so a mute set through any of them lands on that
 * record even after the list is replaced. Each change to the list or to a mute flag ends in
 * TellListener, which reports the default endpoint's state to the single listener under its own
 * lock, taken before g_lock and never inside it.
 */
#include "platform/winapi/CoreAudio.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

// Values of this stand-in only: each names one class or interface.
const GUID CLSID_MMDeviceEnumerator = {0x56455301, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
const GUID IID_IMMDeviceEnumerator = {0x56455302, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};
const GUID IID_IAudioSessionManager = {0x56455303, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3}};

namespace {

// Byte-for-byte comparison of the whole structure, so two GUIDs match only when every field
// matches.
bool SameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// What an endpoint is: shared by the list and every object handed out for it.
struct Endpoint {
    winapi::AudioEndpoint description;
    // Atomic because SetMute and GetMute touch it without g_lock, while DefaultEndpointMuted and
    // AudioSessionMuted read it under that lock.
    std::atomic<bool> muted{false};
};

std::vector<std::shared_ptr<Endpoint>> DesktopEndpoints() {
    auto output = std::make_shared<Endpoint>();
    output->description = {L"default", eRender, DEVICE_STATE_ACTIVE};
    return {output};
}

std::mutex g_lock;
std::vector<std::shared_ptr<Endpoint>> g_endpoints = DesktopEndpoints();
bool g_enumerationFails = false;
// Counts this thread's CoInitializeEx calls not yet balanced by CoUninitialize.
thread_local int t_comInitialized = 0;

// Held while the listener hears a state, so that two changes are heard one after the other; never taken
// while g_lock is held.
std::mutex g_listenerLock;
std::function<void(bool)> g_listener;
bool g_heardMuted = false;

// Takes g_lock, so callers must not already hold it; the first endpoint with render flow and the
// active bit set decides, and an empty list or one without such an endpoint reads as unmuted.
bool DefaultEndpointMuted() {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& endpoint : g_endpoints) {
        if (endpoint->description.flow == eRender &&
            (endpoint->description.state & DEVICE_STATE_ACTIVE) != 0) {
            return endpoint->muted;
        }
    }
    return false;
}

// The listener hears the state when it differs from the last it heard.
void TellListener() {
    std::lock_guard<std::mutex> guard(g_listenerLock);
    // g_listenerLock is taken before g_lock here, the only order in which both are held.
    const bool muted = DefaultEndpointMuted();
    if (g_listener && muted != g_heardMuted) {
        g_heardMuted = muted;
        g_listener(muted);
    }
}

template <typename Interface>
class RefCounted : public Interface {
public:
    ULONG AddRef() override { return ++m_References; }
    ULONG Release() override {
        const ULONG left = --m_References;
        if (left == 0) {
            delete this;
        }
        return left;
    }

private:
    // Starts at 1: the creating `new` is the reference handed to the caller, and the Release that
    // brings it to 0 deletes the object.
    std::atomic<ULONG> m_References{1};
};

class SimpleVolume final : public RefCounted<ISimpleAudioVolume> {
public:
    explicit SimpleVolume(std::shared_ptr<Endpoint> endpoint) : m_Endpoint(std::move(endpoint)) {}
    HRESULT SetMute(BOOL mute, LPCGUID) override {
        m_Endpoint->muted = mute != FALSE;
        // Called for any endpoint, but the listener hears something only when the default
        // endpoint's state changed.
        TellListener();
        return S_OK;
    }
    HRESULT GetMute(BOOL* mute) override {
        if (mute == nullptr) {
            return E_POINTER;
        }
        *mute = m_Endpoint->muted ? TRUE : FALSE;
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> m_Endpoint;
};

class SessionManager final : public RefCounted<IAudioSessionManager> {
public:
    explicit SessionManager(std::shared_ptr<Endpoint> endpoint) : m_Endpoint(std::move(endpoint)) {}
    HRESULT GetSimpleAudioVolume(LPCGUID sessionGuid, DWORD, ISimpleAudioVolume** volume) override {
        if (volume == nullptr) {
            return E_POINTER;
        }
        *volume = nullptr;
        // Only the process's default session exists here.
        if (sessionGuid != nullptr) {
            return E_INVALIDARG;
        }
        *volume = new SimpleVolume(m_Endpoint);
        return S_OK;
    }

private:
    std::shared_ptr<Endpoint> m_Endpoint;
};

class Device final : public RefCounted<IMMDevice> {
public:
    explicit Device(std::shared_ptr<Endpoint> endpoint) : m_Endpoint(std::move(endpoint)) {}
    HRESULT Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!SameGuid(iid, IID_IAudioSessionManager)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IAudioSessionManager*>(new SessionManager(m_Endpoint));
        return S_OK;
    }
    HRESULT GetState(DWORD* state) override {
        if (state == nullptr) {
            return E_POINTER;
        }
        *state = m_Endpoint->description.state;
        return S_OK;
    }
    HRESULT GetId(LPWSTR* id) override {
        if (id == nullptr) {
            return E_POINTER;
        }
        const std::wstring& text = m_Endpoint->description.id;
        // Allocated with malloc because CoTaskMemFree releases with free; the NUL is copied too,
        // so an empty id gives a one-element string.
        auto* copy = static_cast<wchar_t*>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
        if (copy == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
        *id = copy;
        return S_OK;
    }
    EDataFlow GetDataFlow() const override { return m_Endpoint->description.flow; }

private:
    std::shared_ptr<Endpoint> m_Endpoint;
};

class DeviceCollection final : public RefCounted<IMMDeviceCollection> {
public:
    explicit DeviceCollection(std::vector<std::shared_ptr<Endpoint>> endpoints)
        : m_Endpoints(std::move(endpoints)) {}
    HRESULT GetCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = static_cast<UINT>(m_Endpoints.size());
        return S_OK;
    }
    HRESULT Item(UINT index, IMMDevice** device) override {
        if (device == nullptr) {
            return E_POINTER;
        }
        *device = nullptr;
        if (index >= m_Endpoints.size()) {
            return E_INVALIDARG;
        }
        *device = new Device(m_Endpoints[index]);
        return S_OK;
    }

private:
    // Fixed when the enumeration ran; later SetAudioEndpoints calls do not change what this
    // collection lists.
    std::vector<std::shared_ptr<Endpoint>> m_Endpoints;
};

class DeviceEnumerator final : public RefCounted<IMMDeviceEnumerator> {
public:
    HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) override {
        if (devices == nullptr) {
            return E_POINTER;
        }
        *devices = nullptr;
        std::vector<std::shared_ptr<Endpoint>> chosen;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            if (g_enumerationFails) {
                return E_FAIL;
            }
            for (const auto& endpoint : g_endpoints) {
                const bool flowMatches = flow == eAll || endpoint->description.flow == flow;
                // The state is tested bitwise against the mask: a disabled endpoint (2) under a
                // mask of DEVICE_STATE_ACTIVE (1) gives 2 & 1 = 0 and is left out.
                if (flowMatches && (endpoint->description.state & stateMask) != 0) {
                    chosen.push_back(endpoint);
                }
            }
        }
        *devices = new DeviceCollection(std::move(chosen));
        return S_OK;
    }
};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD) {
    // Two calls on one thread return S_OK then S_FALSE and leave the count at 2.
    return t_comInitialized++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    // Extra calls are ignored, so the count never goes below zero.
    if (t_comInitialized > 0) {
        --t_comInitialized;
    }
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown*, DWORD, REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // The class is checked before the interface, so an unknown class reports REGDB_E_CLASSNOTREG
    // whatever iid is asked for.
    if (!SameGuid(clsid, CLSID_MMDeviceEnumerator)) {
        return REGDB_E_CLASSNOTREG;
    }
    if (!SameGuid(iid, IID_IMMDeviceEnumerator)) {
        return E_NOINTERFACE;
    }
    *object = static_cast<IMMDeviceEnumerator*>(new DeviceEnumerator());
    return S_OK;
}

void CoTaskMemFree(void* memory) {
    std::free(memory);
}

namespace winapi {

void SetAudioEndpoints(const std::vector<AudioEndpoint>& endpoints) {
    // Fresh records are built outside the lock, so every mute flag starts false; objects already
    // handed out keep the old records, and muting through them no longer reaches the list.
    std::vector<std::shared_ptr<Endpoint>> made;
    for (const AudioEndpoint& description : endpoints) {
        auto endpoint = std::make_shared<Endpoint>();
        endpoint->description = description;
        made.push_back(std::move(endpoint));
    }
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_endpoints = std::move(made);
    }
    TellListener();
}

void SetAudioEnumerationFails(bool fails) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_enumerationFails = fails;
}

bool AudioSessionMuted(const std::wstring& id) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& endpoint : g_endpoints) {
        // With duplicate ids the first match answers.
        if (endpoint->description.id == id) {
            return endpoint->muted;
        }
    }
    return false;
}

void SetProcessSoundListener(std::function<void(bool muted)> listener) {
    std::lock_guard<std::mutex> guard(g_listenerLock);
    g_listener = std::move(listener);
    if (g_listener) {
        // The baseline is reset to the current state, so a new listener hears it once and then
        // only later differences; a null listener leaves the baseline untouched and is never
        // called.
        g_heardMuted = DefaultEndpointMuted();
        g_listener(g_heardMuted);
    }
}

}  // namespace winapi
