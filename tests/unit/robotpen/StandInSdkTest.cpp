// Our stand-in robot pen SDK, loaded as the service loads a vendor's: a copy of the built
// library in a folder of its own, beside the scenario it plays.
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "BuiltLibrary.h"
#include "robotpen/RobotUsbWrapper.h"

namespace fs = std::filesystem;

namespace {

// The library under its system's name, and its loader; a copy loaded from another folder is
// a separate instance with an object of its own.
#if defined(_WIN32)
constexpr const char* kLibraryName = "RobotUsbWrapper.dll";
unsigned long ProcessId() { return GetCurrentProcessId(); }
void* FindGetInstance(const fs::path& library) {
  HMODULE module = LoadLibraryW(library.c_str());
  EXPECT_NE(module, nullptr) << "LoadLibrary failed: " << GetLastError();
  return module ? reinterpret_cast<void*>(GetProcAddress(module, "GetInstance")) : nullptr;
}
#else
constexpr const char* kLibraryName = "libRobotUsbWrapper.so";
unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }
void* FindGetInstance(const fs::path& library) {
  void* module = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(module, nullptr) << dlerror();
  return module ? dlsym(module, "GetInstance") : nullptr;
}
#endif

// Events as the SDK delivers them, with the thread they came on.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<RobotEvent> events;
  std::thread::id thread;

  static void QUINTAR_VENDOR_CALLBACK Callback(const RobotEvent* e, int32_t, void* context) {
    auto* r = static_cast<Recorder*>(context);
    std::lock_guard lock(r->mutex);
    r->events.push_back(*e);
    r->thread = std::this_thread::get_id();
    r->cv.notify_all();
  }
  std::vector<RobotEvent> WaitFor(size_t n) {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= n; });
    return events;
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

class StandInSdkTest : public ::testing::Test {
 protected:
  // A fresh copy of the library (a separate instance) with `scenario` beside it, or none;
  // `prepare` is given the folder before the library is loaded.
  IRobotUsbWrapper* Load(const char* scenario, const std::function<void(const fs::path&)>& prepare = {}) {
    static int n = 0;
    folder = fs::temp_directory_path() / ("robotpen-test-" + std::to_string(ProcessId()) + "-" + std::to_string(++n));
    // A folder of an earlier process with the same id goes first: Windows keeps the file of a
    // loaded library, so TearDown cannot remove the copy there.
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
    fs::copy_file(BuiltRobotpenLibrary(), folder / kLibraryName);
    if (scenario) std::ofstream(folder / "robotpen.scenario") << scenario;
    if (prepare) prepare(folder);
    auto getInstance = reinterpret_cast<IRobotUsbWrapper* (*)()>(FindGetInstance(folder / kLibraryName));
    EXPECT_NE(getInstance, nullptr);
    return getInstance ? getInstance() : nullptr;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
  std::string Trace() { return Contents(folder / "trace.txt"); }
  static std::string Contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path folder;
  Recorder rec;
};

uint16_t Le16(const RobotEvent& e, size_t offset) {
  return static_cast<uint16_t>(e.payload[offset - 2] | e.payload[offset - 1] << 8);
}

TEST_F(StandInSdkTest, WithoutScenarioThereAreNoDevices) {
  IRobotUsbWrapper* sdk = Load(nullptr);
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->GetDeviceCount(), 0);
  RobotDeviceRecord record{};
  EXPECT_EQ(sdk->GetDeviceInfo(0, &record) & 0xFF, 0);
  EXPECT_NE(sdk->Open(), 0);
}

// A scenario with an error counts as none: no devices. Rates and trace limits have bounds,
// so that no scenario makes the SDK spin or fill the disk.
class BadScenarioTest : public StandInSdkTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadScenarioTest, CountsAsNone) {
  const std::string scenario = std::string("device 10 \"D\"\n") + GetParam();
  IRobotUsbWrapper* sdk = Load(scenario.c_str());
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->GetDeviceCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(StandInSdk, BadScenarioTest,
                         ::testing::Values("frobnicate 3\n", "rate 100001\n", "rate 1000000\n", "rate 0\n",
                                           "rate nan\n", "rate inf\n", "on open\n  rate 100000.5\n",
                                           "trace t.txt max=67108865\n", "trace t.txt max=0\n",
                                           "trace t.txt max=\n", "trace t.txt sometimes\n",
                                           "trace t.txt points max=1 more\n", "trace ../t.txt\n",
                                           "trace sub\\t.txt\n"));

TEST_F(StandInSdkTest, TheBoundsThemselvesAreAllowed) {
  IRobotUsbWrapper* sdk =
      Load("device 10 \"D\"\nrate 100000\ntrace trace.txt points max=67108864\non open\n  rate 100000\n");
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->GetDeviceCount(), 1);
}

TEST_F(StandInSdkTest, AnswersDeviceQuestionsFromTheScenario) {
  IRobotUsbWrapper* sdk = Load(
      "device 10 \"Robot Dongle\" first=\"usb:1\" numbers=1155,22352\n"
      "device 1 \"Refused\" refused\n"
      "resolution 20000 9000\n");
  ASSERT_NE(sdk, nullptr);
  EXPECT_EQ(sdk->GetDeviceCount(), 2);
  RobotDeviceRecord record{};
  ASSERT_NE(sdk->GetDeviceInfo(0, &record) & 0xFF, 0);
  EXPECT_STREQ(record.name, "Robot Dongle");
  EXPECT_STREQ(record.firstText, "usb:1");
  EXPECT_EQ(record.firstNumber, 1155);
  EXPECT_EQ(record.secondNumber, 22352);
  RobotTypeInfo type{};
  sdk->GetDeviceTypeInfo(0, &type);
  EXPECT_EQ(type.deviceType, 10);
  EXPECT_EQ(sdk->GetDeviceInfo(1, &record) & 0xFF, 0);
  EXPECT_EQ(sdk->GetDeviceInfo(2, &record) & 0xFF, 0);
  EXPECT_EQ(sdk->GetWidth(), 20000);
  EXPECT_EQ(sdk->GetHeight(), 9000);
}

TEST_F(StandInSdkTest, CallsStartTheirScriptsOnTheSdksThread) {
  IRobotUsbWrapper* sdk = Load(
      "device 10 \"Dongle\"\n"
      "trace trace.txt\n"
      "rate 1000\n"
      "on open\n  link standby\n"
      "on scan\n  link scanning\n  found 7 \"Pen Seven\"\n"
      "on connect 7\n  link connected\n  line 0 0 400 800 5\n  up\n"
      "  form 35\n  dpoint 9 10\n  dpoint 11 12 0x10\n  event 41 3\n  count 0\n  changed\n");
  ASSERT_NE(sdk, nullptr);
  sdk->RegisterCallback(10, Recorder::Callback, &rec);
  ASSERT_EQ(sdk->Open(), 0);
  auto events = rec.WaitFor(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, 36);
  EXPECT_EQ(events[0].payload[0], 0);
  EXPECT_EQ(events[0].payload[1], 1);
  EXPECT_NE(rec.thread, std::this_thread::get_id());

  sdk->SendCommand(8);  // no script: nothing
  sdk->SendCommand(10);
  events = rec.WaitFor(3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].code, 36);
  EXPECT_EQ(events[1].payload[0], 1);
  EXPECT_EQ(events[2].code, 38);
  EXPECT_EQ(events[2].payload[0], 7);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&events[2].payload[9])), "Pen Seven");

  sdk->ConnectSlave(7);
  events = rec.WaitFor(14);
  ASSERT_EQ(events.size(), 14u);
  EXPECT_EQ(events[3].payload[0], 3);  // connected
  for (size_t i = 0; i < 5; ++i) {
    const RobotEvent& p = events[4 + i];
    EXPECT_EQ(p.code, 24);
    EXPECT_EQ(p.payload[0], 0x11);
    EXPECT_EQ(Le16(p, 4), 100 * i);
    EXPECT_EQ(Le16(p, 6), 200 * i);
    EXPECT_EQ(Le16(p, 8), 1);
  }
  EXPECT_EQ(events[9].code, 24);
  EXPECT_EQ(events[9].payload[0], 0x10);
  EXPECT_EQ(Le16(events[9], 4), 400);
  EXPECT_EQ(Le16(events[9], 8), 0);
  EXPECT_EQ(events[10].code, 35);
  EXPECT_EQ(Le16(events[10], 4), 9);
  EXPECT_EQ(Le16(events[10], 6), 10);
  EXPECT_EQ(events[11].payload[0], 0x10);
  EXPECT_EQ(events[12].code, 41);
  EXPECT_EQ(events[12].payload[0], 3);
  EXPECT_EQ(events[13].code, 21);
  EXPECT_EQ(sdk->GetDeviceCount(), 0);

  sdk->SetRotation(90);
  sdk->Close();
  const std::string trace = Trace();
  for (const char* line : {"RegisterCallback 10\n", "Open\n", "SendCommand 8\n", "SendCommand 10\n",
                           "ConnectSlave 7\n", "SetRotation 90\n", "Close\n"})
    EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(StandInSdkTest, CloseEndsAnEndlessScriptAndNothingFollows) {
  IRobotUsbWrapper* sdk = Load(
      "device 1 \"Pen\"\nrate 5000\non open\n  loop\n    line 0 0 100 100 50\n  end\n");
  ASSERT_NE(sdk, nullptr);
  sdk->RegisterCallback(1, Recorder::Callback, &rec);
  ASSERT_EQ(sdk->Open(), 0);
  rec.WaitFor(200);
  sdk->Close();
  const size_t atClose = rec.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(rec.Count(), atClose);
  // Opening again plays the script again.
  ASSERT_EQ(sdk->Open(), 0);
  EXPECT_GE(rec.WaitFor(atClose + 10).size(), atClose + 10);
  sdk->Close();
}

TEST_F(StandInSdkTest, TheTraceStopsAtItsLimitWithOneLineSayingSo) {
  IRobotUsbWrapper* sdk = Load(
      "device 1 \"Pen\"\ntrace trace.txt points max=2000\nrate 100000\n"
      "on open\n  loop\n    line 0 0 100 100 50\n  end\n");
  ASSERT_NE(sdk, nullptr);
  sdk->RegisterCallback(1, Recorder::Callback, &rec);
  ASSERT_EQ(sdk->Open(), 0);
  const std::string stopped = "trace stopped: its limit of 2000 bytes is reached\n";
  for (int i = 0; i < 1000 && Trace().find(stopped) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  sdk->Close();
  sdk->SendCommand(10);  // traced no more
  const std::string trace = Trace();
  ASSERT_GE(trace.size(), stopped.size());
  EXPECT_EQ(trace.substr(trace.size() - stopped.size()), stopped);
  EXPECT_LE(trace.size() - stopped.size(), 2000u);
  EXPECT_GT(trace.size() - stopped.size(), 2000u - 30);  // it was filled up to the limit
  EXPECT_EQ(trace.find("trace stopped"), trace.size() - stopped.size());
  EXPECT_EQ(trace.rfind("RegisterCallback 1\nOpen\npoint ", 0), 0u);
  EXPECT_GT(rec.Count(), 50u);  // points go on beyond the trace
}

// The trace file is a plain name beside the library, and a link in its place is not written
// through: not a symbolic link (wherever it leads), not a second hard link of another file.
class TraceLinkTest : public StandInSdkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TraceLinkTest, TheTraceIsNeverWrittenThroughALink) {
  const bool symbolic = GetParam();
  const std::string settings = "[WebSocket]\nALLOWED_ORIGINS=https://app.example\n";
  auto linked = [&](const fs::path& trace) {
    return symbolic ? fs::is_symlink(trace) : fs::hard_link_count(trace) == 2;
  };
  bool made = false;
  IRobotUsbWrapper* sdk = Load("device 1 \"Pen\"\ntrace trace.txt\n", [&](const fs::path& dir) {
    std::ofstream(dir / "security.ini", std::ios::binary) << settings;
    std::error_code ec;
    if (symbolic)
      fs::create_symlink(dir / "security.ini", dir / "trace.txt", ec);
    else
      fs::create_hard_link(dir / "security.ini", dir / "trace.txt", ec);
    made = !ec && linked(dir / "trace.txt");  // Wine makes neither from a Windows program
  });
  ASSERT_NE(sdk, nullptr);
  if (!made) GTEST_SKIP() << "no such link can be made here";
  sdk->RegisterCallback(1, Recorder::Callback, &rec);
  ASSERT_EQ(sdk->Open(), 0);
  sdk->SendCommand(10);
  sdk->Close();
  EXPECT_EQ(Contents(folder / "security.ini"), settings);
  EXPECT_TRUE(linked(folder / "trace.txt"));
}

INSTANTIATE_TEST_SUITE_P(StandInSdk, TraceLinkTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Symbolic" : "Hard"; });

}  // namespace
