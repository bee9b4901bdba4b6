/*
 * Turns page commands into calls on the vendor library, and the library's answers and pen points
 * into messages for all pages. Command index 0 loads the library on demand, registers the
 * callbacks, connects and switches to real-time mode; the other commands do nothing until that
 * load has succeeded. Points take the opposite path: the library calls a plain function, which
 * finds the object through a file-level pointer and passes the point to SendPoint. The export
 * table is shared by the whole file, and its module handle doubles as the loaded flag.
 */
#include "pen/PendoPenUSB.h"

#include <cstdint>
#include <string>
#include <vector>

#include "core/Send.h"
#include "pen/PenMessage.h"
#include "pen/PendoExports.h"
#include "platform/ExePath.h"
#include "platform/ModuleLoader.h"
#include "quillet/quillet.h"
#include "vantor/vantor.h"

namespace {

constexpr const char* kLibraryName = "DigitNoteUSBController.dll";
// On a connect command the same -1 goes out when the library cannot be loaded, so a page cannot
// tell the two apart.
constexpr int kResultMissingExport = -1;

// The library's callbacks carry no context: the real-time callback finds the binding here.
// Set at the service object's construction and never changed.
CPendoPenUSB* g_pPendoPen = nullptr;

// The loaded library; it is never unloaded.
struct PendoLibrary {
  platform::ModuleHandle module = nullptr;
  PendoSetPointCallbackFn setRealTimePenDatas = nullptr;
  PendoSetPointCallbackFn setUploadFilePenData = nullptr;
  PendoSetStatusCallbackFn setUploadFileStatus = nullptr;
  PendoSetConnectCallbackFn setConnectDeviceSuccess = nullptr;
  PendoRequestFn connectDevice = nullptr;
  void* switchToUploadMode = nullptr;
  PendoRequestFn switchToRealTimeMode = nullptr;
  void* deleteUploadFile = nullptr;
  void* queryFileConut = nullptr;
  void* getUploadFileInfo = nullptr;
  void* stopTransfer = nullptr;
  PendoRequestFn disconnectDevice = nullptr;
  void* getDeviceName = nullptr;
  void* getDeviceSN = nullptr;
  void* getUploadFile = nullptr;
  void* scanBinaryCode = nullptr;
  void* transferNewestFile = nullptr;
  void* getDeviceBatteryState = nullptr;
};
PendoLibrary g_stPendo;

template <typename Fn>
Fn Resolve(const char* name) {
  // Reads the module from the table, so Load must store the handle first. A missing export gives
  // null, which is why entries are tested before they are called.
  return reinterpret_cast<Fn>(platform::FindExport(g_stPendo.module, name));
}

// A request export the library may lack: its result, or -1 instead of calling nothing.
int32_t Call(PendoRequestFn fn) { return fn ? fn() : kResultMissingExport; }

extern "C" {
void QUINTAR_VENDOR_CALLBACK OnRealTimePenData(int32_t x, int32_t y, int32_t pressure) {
  if (g_pPendoPen) g_pPendoPen->SendPoint(pen::kKindPendoPoint, x, y, pressure);
}
void QUINTAR_VENDOR_CALLBACK OnUploadFilePenData(int32_t x, int32_t y, int32_t pressure) {
  log_write(kLogInfo, "x:%d y:%d pressure:%d", x, y, pressure);
}
void QUINTAR_VENDOR_CALLBACK OnUploadFileStatus(int32_t speed, int32_t percentage, int32_t totalSize) {
  log_write(kLogInfo, "speed:%d percentage:%d totalSize:%d", speed, percentage, totalSize);
}
// Left empty: the outcome a page sees comes from connectDevice's return value, sent by
// HandleCommand.
void QUINTAR_VENDOR_CALLBACK OnConnectDeviceSuccess(const char*, const char*) {}
}

}  // namespace

CPendoPenUSB::CPendoPenUSB(const IByteOrderSource* byteOrderSource)
    : m_pByteOrderSource(byteOrderSource) {
  // Must be in place before Load registers OnRealTimePenData, which drops points while it is null.
  g_pPendoPen = this;
}

int CPendoPenUSB::Load() {
  // A repeated connect command skips loading and registering. After a failed load the handle is
  // still null, so the next connect command tries again.
  if (g_stPendo.module) return 0;
  const std::string path = platform::ExecutableDir() + kLibraryName;
  const platform::Result<platform::ModuleHandle> module = platform::LoadModule(path);
  if (!module) {
    log_write(kLogError, "error load dll %s", path.c_str());
    return -1;
  }
  g_stPendo.module = *module;
  // Each setter is called as soon as it is resolved; a setter the library lacks is skipped.
  if ((g_stPendo.setRealTimePenDatas =
           Resolve<PendoSetPointCallbackFn>("_SetCallBackForRealTimePenDatas@4")))
    g_stPendo.setRealTimePenDatas(OnRealTimePenData);
  if ((g_stPendo.setUploadFilePenData =
           Resolve<PendoSetPointCallbackFn>("_SetCallBackForUploadFilePenData@4")))
    g_stPendo.setUploadFilePenData(OnUploadFilePenData);
  if ((g_stPendo.setUploadFileStatus =
           Resolve<PendoSetStatusCallbackFn>("_SetCallBackForUploadFileStatus@4")))
    g_stPendo.setUploadFileStatus(OnUploadFileStatus);
  if ((g_stPendo.setConnectDeviceSuccess =
           Resolve<PendoSetConnectCallbackFn>("_SetCallBackForConnectDeviceSuccess@4")))
    g_stPendo.setConnectDeviceSuccess(OnConnectDeviceSuccess);
  g_stPendo.connectDevice = Resolve<PendoRequestFn>("_connectDevice@0");
  g_stPendo.switchToUploadMode = Resolve<void*>("_switchToUploadMode@0");
  g_stPendo.switchToRealTimeMode = Resolve<PendoRequestFn>("_switchToRealTimeMode@0");
  g_stPendo.deleteUploadFile = Resolve<void*>("_deleteUploadFile@0");
  // Kept: the export is looked up a second time, after _deleteUploadFile@0, into the same
  // entry: harmless, and the library is given exactly the lookups it is known to receive.
  g_stPendo.switchToUploadMode = Resolve<void*>("_switchToUploadMode@0");
  g_stPendo.queryFileConut = Resolve<void*>("_queryFileConut@4");
  g_stPendo.getUploadFileInfo = Resolve<void*>("_getUploadFileInfo@8");
  g_stPendo.stopTransfer = Resolve<void*>("_stopTransfer@0");
  g_stPendo.disconnectDevice = Resolve<PendoRequestFn>("_disconnectDevice@0");
  g_stPendo.getDeviceName = Resolve<void*>("_getDeviceName@4");
  g_stPendo.getDeviceSN = Resolve<void*>("_getDeviceSN@4");
  g_stPendo.getUploadFile = Resolve<void*>("_GetUploadFile@0");
  g_stPendo.scanBinaryCode = Resolve<void*>("_scanBinaryCode@4");
  g_stPendo.transferNewestFile = Resolve<void*>("_transferNewestFile@0");
  g_stPendo.getDeviceBatteryState = Resolve<void*>("_getDeviceBatteryState@8");
  return 0;
}

void CPendoPenUSB::HandleCommand(int index) {
  switch (index) {
    case 0: {
      if (Load() != 0) {
        SendResult(pen::kKindPendoConnect, -1);
        return;
      }
      // The mode switch runs only after a successful connect, and its result replaces the 0. If
      // connectDevice returns 5, the page gets kind 10 with 5; if it returns 0 and the switch
      // export is missing, kind 10 with -1.
      int32_t r = Call(g_stPendo.connectDevice);
      if (r == 0) r = Call(g_stPendo.switchToRealTimeMode);
      SendResult(pen::kKindPendoConnect, r);
      return;
    }
    case 1:
      // Before a successful load there is nothing to disconnect, and the page gets no message at
      // all.
      if (!g_stPendo.module) return;
      // A library without the export counts as disconnected.
      SendResult(pen::kKindPendoDisconnect, g_stPendo.disconnectDevice ? g_stPendo.disconnectDevice() : 0);
      return;
    case 2:
      if (!g_stPendo.module) return;
      SendResult(pen::kKindPendoRealTime, Call(g_stPendo.switchToRealTimeMode));
      return;
    // Indexes 3 to 19 can arrive from ProcessExtInputCmd and are ignored without a reply.
    default:
      return;
  }
}

void CPendoPenUSB::SendResult(int kind, int result) {
  const int byteOrder = m_pByteOrderSource->ByteOrder();
  // Bytes 0 to 8 are the header and kind, then comes a 4-byte result: 9 + 4 = 13. A result of -1
  // travels as 0xFFFFFFFF.
  auto m = pen::NewPenMessage(13, byteOrder, static_cast<uint8_t>(kind));
  wire::PutU32(&m[9], static_cast<uint32_t>(result), byteOrder);
  SendToAll(m);
  log_write(kLogInfo, "CPendoPenUSB: send result %d, %d ", kind, result);
}

void CPendoPenUSB::SendPoint(int kind, int x, int y, int pressure) {
  const int byteOrder = m_pByteOrderSource->ByteOrder();
  auto m = pen::NewPenMessage(15, byteOrder, static_cast<uint8_t>(kind));
  // Pressure goes before x and y, unlike the parameter order. Each is cut to its low 16 bits, so
  // an x of -1 is sent as 65535.
  wire::PutU16(&m[9], static_cast<uint16_t>(pressure), byteOrder);
  wire::PutU16(&m[11], static_cast<uint16_t>(x), byteOrder);
  wire::PutU16(&m[13], static_cast<uint16_t>(y), byteOrder);
  SendToAll(m);
}
