#pragma once
// The Core Audio subset the client calls to mute its own sound: COM set-up, the device enumerator,
// the collection of playback endpoints, an endpoint's audio session manager and the simple volume of
// the process's session.
//
// The endpoints are a list kept in the process, each with its data flow, its state and the mute flag of
// this process's session on it, which SetMute changes and tests read (winapi::AudioSessionMuted). At start
// the list holds the desktop's one sound output, the active playback endpoint "default"; tests replace the
// list (winapi::SetAudioEndpoints). An enumeration can be made to fail (winapi::SetAudioEnumerationFails).
// Interfaces are reference counted: every pointer handed out holds one reference that its receiver
// releases; an endpoint object stays valid after the list changes.
//
// The sound this process makes is its web pages': they play on the default endpoint, the first active
// playback endpoint of the list. While this process's session there is muted, the web view layer keeps
// every view silent (winapi::SetProcessSoundListener).
//
// Any thread; nothing blocks beyond a short lock.

#include <functional>
#include <string>
#include <vector>

#include "platform/winapi/KnownFolders.h"
#include "platform/winapi/Tray.h"
#include "platform/winapi/WinTypes.h"

typedef const GUID& REFIID;
typedef const GUID& REFCLSID;
typedef const GUID* LPCGUID;

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_ALL 0x17
#define COINIT_MULTITHREADED 0x0
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
#define DEVICE_STATEMASK_ALL 0x0000000f

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };

WINAPI_API extern const GUID CLSID_MMDeviceEnumerator;
WINAPI_API extern const GUID IID_IMMDeviceEnumerator;
WINAPI_API extern const GUID IID_IAudioSessionManager;

struct PROPVARIANT;

class IUnknown {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

class ISimpleAudioVolume : public IUnknown {
public:
    virtual HRESULT SetMute(BOOL mute, LPCGUID eventContext) = 0;
    virtual HRESULT GetMute(BOOL* mute) = 0;
};

class IAudioSessionManager : public IUnknown {
public:
    // The process's default session when sessionGuid is null; crossProcess is not looked at.
    virtual HRESULT GetSimpleAudioVolume(LPCGUID sessionGuid, DWORD crossProcess,
                                         ISimpleAudioVolume** volume) = 0;
};

class IMMDevice : public IUnknown {
public:
    // IID_IAudioSessionManager gives the endpoint's session manager; other interfaces E_NOINTERFACE.
    virtual HRESULT Activate(REFIID iid, DWORD clsCtx, PROPVARIANT* activationParams, void** object) = 0;
    virtual HRESULT GetState(DWORD* state) = 0;
    // A copy of the endpoint's id; the caller frees it with CoTaskMemFree.
    virtual HRESULT GetId(LPWSTR* id) = 0;
    // Not part of the platform's interface: the endpoint's data flow, for checks.
    virtual EDataFlow GetDataFlow() const = 0;
};

class IMMDeviceCollection : public IUnknown {
public:
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT Item(UINT index, IMMDevice** device) = 0;
};

class IMMDeviceEnumerator : public IUnknown {
public:
    // The endpoints of that flow (eAll: both) whose state is in stateMask, as they are now.
    virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, IMMDeviceCollection** devices) = 0;
};

// S_OK on the first call of a thread, S_FALSE on later ones; CoUninitialize balances one call.
WINAPI_API HRESULT CoInitializeEx(void* reserved, DWORD flags);
WINAPI_API void CoUninitialize();
// CLSID_MMDeviceEnumerator with IID_IMMDeviceEnumerator only; REGDB_E_CLASSNOTREG otherwise.
WINAPI_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsCtx, REFIID iid, void** object);
WINAPI_API void CoTaskMemFree(void* memory);

namespace winapi {

struct AudioEndpoint {
    std::wstring id;
    EDataFlow flow = eRender;
    DWORD state = DEVICE_STATE_ACTIVE;
};

// Replaces the process's endpoints; every session starts unmuted.
WINAPI_API void SetAudioEndpoints(const std::vector<AudioEndpoint>& endpoints);
// While true, EnumAudioEndpoints fails with E_FAIL.
WINAPI_API void SetAudioEnumerationFails(bool fails);
// The mute flag of the process's session on the endpoint with that id; false for an unknown id.
WINAPI_API bool AudioSessionMuted(const std::wstring& id);

// The one listener (the web view layer) to whether the process's session on the default endpoint is
// muted (never, without an active playback endpoint): called at once with the state now, then at each
// change, on the thread that made the change (SetMute, SetAudioEndpoints), after the change and outside
// the endpoints' lock. Calls are never made at the same time. A null listener stops the calls.
WINAPI_API void SetProcessSoundListener(std::function<void(bool muted)> listener);

}  // namespace winapi
