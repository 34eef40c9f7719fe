/*
 * Keeps the process's sound switch in static state. Initlialize creates the device enumerator,
 * keeps the active render endpoints that pass VerifyDev, and mutes or unmutes them to match the
 * flag. EnableSound later applies a new flag to those same held endpoints, and ReleaseDevices
 * drops them on Uninitialize or on a repeated Initlialize. SetMute opens each endpoint's session
 * manager afresh on every call and releases it again, so only the endpoints stay held between
 * calls.
 */
#include "utilitylib/CoreAudioVolume.h"

// Sound counts as on until Initlialize or EnableSound sets the flag.
int CCoreAudioVolume::m_bEnableSound = 1;
IMMDeviceEnumerator* CCoreAudioVolume::m_pEnumerator = nullptr;
IMMDeviceCollection* CCoreAudioVolume::m_pCollection = nullptr;
unsigned int CCoreAudioVolume::m_nDevCount = 0;
std::vector<IMMDevice*> CCoreAudioVolume::m_vArrayDevice;

long CCoreAudioVolume::Initlialize(int enable) {
    m_bEnableSound = enable;
    // A second call starts from nothing, so that no endpoint is held twice.
    ReleaseDevices();
    (void)CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                reinterpret_cast<void**>(&m_pEnumerator)))) {
        // Reset so that ReleaseDevices, which releases whatever is non-null, never touches it.
        m_pEnumerator = nullptr;
        return E_FAIL;
    }
    if (FAILED(m_pEnumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &m_pCollection))) {
        m_pCollection = nullptr;
        return E_FAIL;
    }
    UINT count = 0;
    if (FAILED(m_pCollection->GetCount(&count))) {
        return E_FAIL;
    }
    m_nDevCount = count;
    // Endpoints that cannot be fetched or fail VerifyDev are skipped, and rejected ones are
    // released at once, so m_vArrayDevice may hold fewer than m_nDevCount entries.
    for (UINT i = 0; i < m_nDevCount; ++i) {
        IMMDevice* device = nullptr;
        if (FAILED(m_pCollection->Item(i, &device)) || device == nullptr) {
            continue;
        }
        if (VerifyDev(device, eRender)) {
            m_vArrayDevice.push_back(device);
        } else {
            device->Release();
        }
    }
    // A flag of 0 gives a mute value of 1, so the endpoints start muted.
    SetMute(!m_bEnableSound);
    return S_OK;
}

long CCoreAudioVolume::Uninitialize() {
    ReleaseDevices();
    CoUninitialize();
    return S_OK;
}

long CCoreAudioVolume::EnableSound(int enable) {
    m_bEnableSound = enable;
    if (!SetMute(!enable)) {
        return E_FAIL;
    }
    return S_OK;
}

int CCoreAudioVolume::GetEnableSound() {
    return m_bEnableSound;
}

bool CCoreAudioVolume::SetMute(int mute) {
    for (IMMDevice* device : m_vArrayDevice) {
        IAudioSessionManager* manager = nullptr;
        if (FAILED(device->Activate(IID_IAudioSessionManager, CLSCTX_INPROC_SERVER, nullptr,
                                    reinterpret_cast<void**>(&manager))) ||
            manager == nullptr) {
            continue;
        }
        ISimpleAudioVolume* volume = nullptr;
        // A null session GUID with 0 for the cross-process flag selects this process's default
        // session, so other applications' sessions keep their mute state.
        if (SUCCEEDED(manager->GetSimpleAudioVolume(nullptr, 0, &volume)) && volume != nullptr) {
            volume->SetMute(mute ? TRUE : FALSE, nullptr);
            volume->Release();
        }
        manager->Release();
    }
    // True whether or not any endpoint was reached, so EnableSound reports S_OK even with none
    // held.
    return true;
}

bool CCoreAudioVolume::VerifyDev(IMMDevice* device, EDataFlow flow) {
    DWORD state = 0;
    if (device == nullptr || FAILED(device->GetState(&state))) {
        return false;
    }
    return (state & DEVICE_STATE_ACTIVE) != 0 && device->GetDataFlow() == flow;
}

bool CCoreAudioVolume::GetDeviceDsc(IMMDevice*, wchar_t*) {
    return false;
}

int CCoreAudioVolume::GetDevicePlayVol() {
    return -1;
}

void CCoreAudioVolume::ReleaseDevices() {
    for (IMMDevice* device : m_vArrayDevice) {
        device->Release();
    }
    m_vArrayDevice.clear();
    m_nDevCount = 0;
    if (m_pCollection != nullptr) {
        m_pCollection->Release();
        m_pCollection = nullptr;
    }
    if (m_pEnumerator != nullptr) {
        m_pEnumerator->Release();
        m_pEnumerator = nullptr;
    }
}
