// The sound switch against the process's audio endpoints: it mutes and unmutes the client's own
// session on every active playback endpoint, and the flag records the choice whatever exists.

#include <gtest/gtest.h>

#include "platform/winapi/CoreAudio.h"
#include "utilitylib/CoreAudioVolume.h"

namespace {

class CoreAudioVolumeTest : public ::testing::Test {
protected:
    void TearDown() override {
        CCoreAudioVolume::Uninitialize();
        winapi::SetAudioEnumerationFails(false);
        winapi::SetAudioEndpoints({});
        CCoreAudioVolume::EnableSound(1);
    }
};

TEST_F(CoreAudioVolumeTest, TheFlagWorksWithoutInitialisation) {
    EXPECT_EQ(CCoreAudioVolume::EnableSound(0), S_OK);
    EXPECT_EQ(CCoreAudioVolume::GetEnableSound(), 0);
    EXPECT_EQ(CCoreAudioVolume::EnableSound(1), S_OK);
    EXPECT_EQ(CCoreAudioVolume::GetEnableSound(), 1);
}

TEST_F(CoreAudioVolumeTest, WithoutEndpointsInitialisationSucceedsEmpty) {
    winapi::SetAudioEndpoints({});
    EXPECT_EQ(CCoreAudioVolume::Initlialize(1), S_OK);
    EXPECT_EQ(CCoreAudioVolume::m_nDevCount, 0u);
    EXPECT_TRUE(CCoreAudioVolume::m_vArrayDevice.empty());
}

// Only the active playback endpoints carry the client's sound: those are muted and unmuted, the
// others are never touched.
TEST_F(CoreAudioVolumeTest, MutesTheSessionOnEveryActivePlaybackEndpoint) {
    winapi::SetAudioEndpoints({{L"speakers", eRender, DEVICE_STATE_ACTIVE},
                               {L"headset", eRender, DEVICE_STATE_ACTIVE},
                               {L"microphone", eCapture, DEVICE_STATE_ACTIVE},
                               {L"unplugged", eRender, DEVICE_STATE_UNPLUGGED}});
    ASSERT_EQ(CCoreAudioVolume::Initlialize(0), S_OK);
    EXPECT_EQ(CCoreAudioVolume::m_vArrayDevice.size(), 2u);
    EXPECT_TRUE(winapi::AudioSessionMuted(L"speakers"));
    EXPECT_TRUE(winapi::AudioSessionMuted(L"headset"));
    EXPECT_FALSE(winapi::AudioSessionMuted(L"microphone"));
    EXPECT_FALSE(winapi::AudioSessionMuted(L"unplugged"));

    EXPECT_EQ(CCoreAudioVolume::EnableSound(1), S_OK);
    EXPECT_FALSE(winapi::AudioSessionMuted(L"speakers"));
    EXPECT_FALSE(winapi::AudioSessionMuted(L"headset"));
    EXPECT_EQ(CCoreAudioVolume::EnableSound(0), S_OK);
    EXPECT_TRUE(winapi::AudioSessionMuted(L"speakers"));
    EXPECT_FALSE(winapi::AudioSessionMuted(L"microphone"));
}

// A second initialisation starts over: the first set of endpoints is let go, not kept twice.
TEST_F(CoreAudioVolumeTest, ASecondInitialisationReleasesTheFirstSet) {
    winapi::SetAudioEndpoints({{L"speakers", eRender, DEVICE_STATE_ACTIVE}});
    ASSERT_EQ(CCoreAudioVolume::Initlialize(1), S_OK);
    winapi::SetAudioEndpoints(
        {{L"hdmi", eRender, DEVICE_STATE_ACTIVE}, {L"usb", eRender, DEVICE_STATE_ACTIVE}});
    ASSERT_EQ(CCoreAudioVolume::Initlialize(0), S_OK);
    EXPECT_EQ(CCoreAudioVolume::m_nDevCount, 2u);
    EXPECT_EQ(CCoreAudioVolume::m_vArrayDevice.size(), 2u);
    EXPECT_TRUE(winapi::AudioSessionMuted(L"hdmi"));
    EXPECT_TRUE(winapi::AudioSessionMuted(L"usb"));
}

TEST_F(CoreAudioVolumeTest, AFailingEnumerationStillRecordsTheFlag) {
    winapi::SetAudioEndpoints({{L"speakers", eRender, DEVICE_STATE_ACTIVE}});
    winapi::SetAudioEnumerationFails(true);
    EXPECT_EQ(CCoreAudioVolume::Initlialize(0), E_FAIL);
    EXPECT_EQ(CCoreAudioVolume::GetEnableSound(), 0);
    EXPECT_TRUE(CCoreAudioVolume::m_vArrayDevice.empty());
    EXPECT_FALSE(winapi::AudioSessionMuted(L"speakers"));
    EXPECT_EQ(CCoreAudioVolume::EnableSound(1), S_OK);
    EXPECT_EQ(CCoreAudioVolume::GetEnableSound(), 1);
}

}  // namespace
