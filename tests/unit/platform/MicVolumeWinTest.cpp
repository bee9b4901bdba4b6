// The default microphone's volume through Core Audio. Without any capture device (Wine with
// no sound server) there is none, and the caller's value is left alone; with one, the volume
// is 0 to 100 and a volume set is the volume read.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>

#include "platform/MicVolume.h"

namespace {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(MicVolumeWin, WithoutACaptureDeviceThereIsNoVolume) {
  if (waveInGetNumDevs() != 0) GTEST_SKIP() << "this machine has a capture device";
  int volume = -7;
  EXPECT_FALSE(platform::GetMicVolume(volume));
  EXPECT_EQ(volume, -7);
  EXPECT_FALSE(platform::SetMicVolume(50));
}

TEST(MicVolumeWin, TheDefaultMicrophoneKeepsTheVolumeSet) {
  if (waveInGetNumDevs() == 0) GTEST_SKIP() << "this machine has no capture device";
  int before = -1;
  ASSERT_TRUE(platform::GetMicVolume(before));
  EXPECT_GE(before, 0);
  EXPECT_LE(before, 100);
  if (!platform::SetMicVolume(before)) {
    // Wine's endpoint volume is a stub: it reads 100 and refuses every change.
    if (UnderWine()) GTEST_SKIP() << "Wine's endpoint volume cannot be set";
    FAIL() << "the volume could not be set";
  }
  // The user's own level is put back at the end; values beyond 0..100 are limited.
  const struct {
    int set, read;
  } cases[] = {{37, 37}, {0, 0}, {100, 100}, {250, 100}, {-12, 0}};
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::SetMicVolume(c.set));
    int volume = -1;
    ASSERT_TRUE(platform::GetMicVolume(volume));
    EXPECT_EQ(volume, c.read) << "set " << c.set;
  }
  EXPECT_TRUE(platform::SetMicVolume(before));
}

}  // namespace
