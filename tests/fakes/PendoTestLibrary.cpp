// Our own stand-in for the Pendo vendor's DigitNoteUSBController.dll. It counts every call,
// lets a test choose the results, and delivers real-time points from a thread of its own.
// With PENDO_TEST_POINTS=n in the environment, switching to real-time mode sends n points
// (x = 1000 + i, y = 2000 + i, pressure = 300 + i) by itself.
//
// On Windows its exports are __stdcall under the vendor's names, "_connectDevice@0" as
// Microsoft's compiler decorates them, named in PendoTestLibrary.def (MinGW would export
// "connectDevice@0"); the test controls are plain functions. On Linux the names are
// undecorated: ELF names cannot hold the '@'.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "pen/PendoExports.h"

#if defined(_WIN32)
#define PENDO_EXPORT extern "C"
#else
#define PENDO_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
std::mutex g_mutex;
std::map<std::string, int> g_calls;
std::map<std::string, int32_t> g_results;
PendoPointCallback g_realTime = nullptr;
PendoPointCallback g_uploadData = nullptr;
PendoUploadStatusCallback g_uploadStatus = nullptr;

int32_t Count(const char* name) {
  std::lock_guard lock(g_mutex);
  ++g_calls[name];
  auto r = g_results.find(name);
  return r == g_results.end() ? 0 : r->second;
}

void EmitPoints(int n) {
  std::thread([n] {
    for (int i = 0; i < n; ++i)
      if (g_realTime) g_realTime(1000 + i, 2000 + i, 300 + i);
  }).detach();
}
}  // namespace

PENDO_EXPORT int32_t PENDO_CALL SetCallBackForRealTimePenDatas(PendoPointCallback cb) {
  g_realTime = cb;
  return Count(__func__);
}
PENDO_EXPORT int32_t PENDO_CALL SetCallBackForUploadFilePenData(PendoPointCallback cb) {
  g_uploadData = cb;
  return Count(__func__);
}
PENDO_EXPORT int32_t PENDO_CALL SetCallBackForUploadFileStatus(PendoUploadStatusCallback cb) {
  g_uploadStatus = cb;
  return Count(__func__);
}
PENDO_EXPORT int32_t PENDO_CALL SetCallBackForConnectDeviceSuccess(PendoConnectCallback) {
  return Count(__func__);
}
PENDO_EXPORT int32_t PENDO_CALL connectDevice() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL switchToUploadMode() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL switchToRealTimeMode() {
  const int32_t r = Count(__func__);
  if (const char* n = std::getenv("PENDO_TEST_POINTS")) EmitPoints(std::atoi(n));
  return r;
}
PENDO_EXPORT int32_t PENDO_CALL deleteUploadFile() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL queryFileConut(int32_t) { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL getUploadFileInfo(int32_t, int32_t) { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL stopTransfer() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL disconnectDevice() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL getDeviceName(int32_t) { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL getDeviceSN(int32_t) { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL GetUploadFile() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL scanBinaryCode(int32_t) { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL transferNewestFile() { return Count(__func__); }
PENDO_EXPORT int32_t PENDO_CALL getDeviceBatteryState(int32_t, int32_t) { return Count(__func__); }

// ---- controls for tests ----
PENDO_EXPORT int pendo_test_calls(const char* name) {
  std::lock_guard lock(g_mutex);
  auto c = g_calls.find(name);
  return c == g_calls.end() ? 0 : c->second;
}
PENDO_EXPORT void pendo_test_set_result(const char* name, int32_t result) {
  std::lock_guard lock(g_mutex);
  g_results[name] = result;
}
// Calls the real-time callback once from a thread of the library and waits for it.
PENDO_EXPORT void pendo_test_point(int32_t x, int32_t y, int32_t pressure) {
  std::thread([=] {
    if (g_realTime) g_realTime(x, y, pressure);
  }).join();
}
PENDO_EXPORT void pendo_test_upload(int32_t a, int32_t b, int32_t c) {
  if (g_uploadData) g_uploadData(a, b, c);
  if (g_uploadStatus) g_uploadStatus(a, b, c);
}
