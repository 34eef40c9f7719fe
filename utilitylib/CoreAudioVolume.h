#pragma once
// The client's sound switch: mutes or unmutes the process's own audio session on every active
// playback endpoint. The flag records the user's choice whether or not any endpoint exists.
//
// Every member is static. Called on the UI thread only; no lock. Initlialize and Uninitialize block
// briefly for the endpoint enumeration; nothing throws or logs.

#include <vector>

#include "platform/winapi/CoreAudio.h"
#include "utilitylib/UtilityExport.h"

class ZORV_UTILITY_API CCoreAudioVolume {
public:
    // Sets the flag, takes the active playback endpoints (releasing those of an earlier call) and
    // applies the flag to them. S_OK; E_FAIL when the enumerator, the endpoint list or its count
    // cannot be had (the flag is set all the same, and no endpoint is held).
    static long Initlialize(int enable);
    // Releases the endpoints, the collection and the enumerator. S_OK.
    static long Uninitialize();
    // Records the flag and mutes (0) or unmutes (non-zero) the session on the held endpoints. S_OK.
    static long EnableSound(int enable);
    static int GetEnableSound();

    static int m_bEnableSound;
    static IMMDeviceEnumerator* m_pEnumerator;
    static IMMDeviceCollection* m_pCollection;
    static unsigned int m_nDevCount;
    // The endpoints whose session is muted and unmuted; held (one reference each).
    static std::vector<IMMDevice*> m_vArrayDevice;

private:
    static bool SetMute(int mute);
    // Accepts an active endpoint of the given flow.
    static bool VerifyDev(IMMDevice* device, EDataFlow flow);
    // Descriptions and volumes are not read: false, and -1.
    static bool GetDeviceDsc(IMMDevice* device, wchar_t* text);
    static int GetDevicePlayVol();
    static void ReleaseDevices();
};
