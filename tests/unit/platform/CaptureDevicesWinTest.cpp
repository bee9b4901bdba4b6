// Capture device names through DirectShow's device enumerator. The enumerator exists on every
// Windows (and Wine); which devices exist depends on the machine, so the names are checked
// against the wave-in devices the audio category is built from, and a machine without any
// (Wine with no sound server) must fail with NotFound (no devices) rather than give an empty
// list.
#include <gtest/gtest.h>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>

#include <thread>

#include "platform/CaptureDevices.h"

namespace {

using platform::CaptureKind;
using Kind = platform::Error::Kind;

struct Listing {
  bool listed;
  Kind failure;  // when not listed
  std::vector<std::string> names;
  int32_t error;  // the failure's code
  int32_t end;    // the list's end
  std::string text;
};

Listing List(CaptureKind kind) {
  const platform::Result<platform::CaptureDeviceList> list = platform::ListCaptureDevices(kind);
  if (!list) return {false, list.Why().kind, {}, list.Why().code, 0, list.Why().text};
  Listing l{true, Kind::Failed, {}, 0, list->end, {}};
  // Every device of the machines this runs on (Wine, a sound Windows) has a readable name.
  for (const platform::CaptureDevice& device : list->devices) {
    EXPECT_EQ(device.fault, platform::CaptureDevice::Fault::None) << device.error;
    EXPECT_EQ(device.error, 0);
    l.names.push_back(device.name);
  }
  return l;
}

// The answer of a reachable enumerator: a list of non-empty names that ended as lists end
// (S_FALSE), or no devices, which is NotFound with no code and (the enumerator's codes being
// the system's words) no text.
void ExpectAnAnswer(const Listing& l) {
  if (!l.listed) {
    ASSERT_EQ(l.failure, Kind::NotFound);
    EXPECT_EQ(l.error, 0);
    EXPECT_EQ(l.text, "");
  } else {
    EXPECT_EQ(l.end, S_FALSE);
  }
  for (const std::string& name : l.names) EXPECT_FALSE(name.empty());
}

TEST(CaptureDevicesWin, BothKindsAnswerFromTheEnumerator) {
  for (CaptureKind kind : {CaptureKind::Audio, CaptureKind::Video}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Listing l = List(kind);
    ExpectAnAnswer(l);
    // The same answer twice: nothing is kept between requests.
    Listing again = List(kind);
    EXPECT_EQ(again.listed, l.listed);
    EXPECT_EQ(again.names, l.names);
  }
}

TEST(CaptureDevicesWin, NoWaveInputMeansNoAudioDevices) {
  Listing l = List(CaptureKind::Audio);
  if (waveInGetNumDevs() == 0) {
    EXPECT_FALSE(l.listed);
    EXPECT_EQ(l.failure, Kind::NotFound);
    EXPECT_EQ(l.error, 0);
  } else {
    EXPECT_TRUE(l.listed);
    EXPECT_GE(l.names.size(), 1u);
  }
}

// COM is this request's own: the thread's apartment is as it was before, whether the thread
// had none or was already in the multithreaded one.
TEST(CaptureDevicesWin, TheCallersComApartmentIsLeftAsItWas) {
  std::thread([] {
    Listing l = List(CaptureKind::Video);
    ExpectAnAnswer(l);
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    EXPECT_EQ(hr, S_OK) << "COM left initialised on the thread";
    Listing inMta = List(CaptureKind::Video);
    ExpectAnAnswer(inMta);
    EXPECT_EQ(inMta.listed, l.listed);
    if (SUCCEEDED(hr)) CoUninitialize();
  }).join();
}

}  // namespace
