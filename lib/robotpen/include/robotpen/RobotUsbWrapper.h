// The robot pen SDK as the service sees it: the object GetInstance() yields, the records
// exchanged with it and its event callback.
//
// The SDK is a closed library built by someone else with Microsoft's compiler; this header
// describes its object layout, not ours. The service calls the SDK's operations by their
// position in the table of virtual operations, so the order of the declarations below is
// the contract: exactly 22 positions, 0 to 21, declared so that every compiler puts each at
// the same place: no virtual destructor (under the Itanium ABI one takes two positions,
// under Microsoft's one elsewhere), no overloaded operations (Microsoft's compiler groups
// overloads together), placeholders where the service calls nothing, and no record returned
// by value (the two ABIs return records differently; the SDK fills records through
// pointers). All integers are fixed-width: the Windows build is 32-bit and so are the
// vendor's libraries.
//
// The C headers, not <cstdint>: a stand-in SDK built without a C++ library uses this header
// too.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "robotpen/VendorAbi.h"

#if defined(_WIN32)
#define ROBOTPEN_API extern "C" __declspec(dllexport)
#else
#define ROBOTPEN_API extern "C" __attribute__((visibility("default")))
#endif

// The SDK object's operations on 32-bit Windows are member functions of Microsoft's
// compiler: __thiscall, with the object in ECX and the arguments removed by the SDK. It is
// MinGW's default for member functions too; said here so that no compiler option changes it.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define ROBOTPEN_METHOD __thiscall
#else
#define ROBOTPEN_METHOD
#endif

#pragma pack(push, 1)

// One SDK event, delivered by the callback and copied whole into the manager's queue.
struct RobotEvent {
  uint8_t code;         // event code
  uint8_t unused;
  uint8_t payload[60];  // laid out per event code; byte 2 of the record is payload[0]
};

// The SDK's description of one attached device, filled by GetDeviceInfo.
struct RobotDeviceRecord {
  char firstText[260];
  char name[260];       // the device's name in the manager's logs
  uint16_t firstNumber;
  uint16_t secondNumber;
};

// Filled by GetDeviceTypeInfo.
struct RobotTypeInfo {
  char text[260];
  int32_t deviceType;
};

// One pen found by a dongle scan: bytes 2 to 29 of the scan-result event.
struct RobotSlaveInfo {
  uint8_t slaveId;      // passed to ConnectSlave
  uint8_t unused[8];
  char name[19];        // not necessarily NUL-terminated when all 19 bytes are used
};

// One pen point.
struct RobotPoint {
  uint8_t status;
  uint8_t unused;
  uint16_t x;
  uint16_t y;
  uint16_t pressure;
};

#pragma pack(pop)

static_assert(sizeof(RobotEvent) == 62);
static_assert(offsetof(RobotEvent, code) == 0 && offsetof(RobotEvent, payload) == 2);
static_assert(sizeof(RobotDeviceRecord) == 524);
static_assert(offsetof(RobotDeviceRecord, name) == 260);
static_assert(offsetof(RobotDeviceRecord, firstNumber) == 520);
static_assert(offsetof(RobotDeviceRecord, secondNumber) == 522);
static_assert(sizeof(RobotTypeInfo) == 264 && offsetof(RobotTypeInfo, deviceType) == 260);
static_assert(sizeof(RobotSlaveInfo) == 28);
static_assert(offsetof(RobotSlaveInfo, unused) == 1 && offsetof(RobotSlaveInfo, name) == 9);
static_assert(sizeof(RobotPoint) == 8);
static_assert(offsetof(RobotPoint, x) == 2 && offsetof(RobotPoint, y) == 4 &&
              offsetof(RobotPoint, pressure) == 6);

// The SDK's event callback, a plain function: the event, a value the service ignores, and
// the context given to RegisterCallback. The SDK may call it on any thread.
typedef void(QUINTAR_VENDOR_CALLBACK* RobotEventCallback)(const RobotEvent* event, int32_t value,
                                                          void* context);

// The SDK object. Positions are noted per operation; "unused" positions exist only to
// keep the later ones where the SDK has them and are never called by the service.
class IRobotUsbWrapper {
 public:
  // 0
  virtual int32_t ROBOTPEN_METHOD Unused0() { return 0; }
  // 1
  virtual int32_t ROBOTPEN_METHOD RegisterCallback(int32_t deviceType, RobotEventCallback callback,
                                                   void* context) = 0;
  virtual int32_t ROBOTPEN_METHOD Open() = 0;  // 2: 0 = open
  virtual int32_t ROBOTPEN_METHOD Close() = 0;  // 3
  virtual int32_t ROBOTPEN_METHOD Unused4() { return 0; }  // 4
  virtual int32_t ROBOTPEN_METHOD SendCommand(int32_t command) = 0;  // 5
  virtual int32_t ROBOTPEN_METHOD Unused6() { return 0; }  // 6
  virtual int32_t ROBOTPEN_METHOD Unused7() { return 0; }  // 7
  virtual int32_t ROBOTPEN_METHOD GetDeviceCount() = 0;  // 8
  virtual int32_t ROBOTPEN_METHOD Unused9() { return 0; }  // 9
  virtual int32_t ROBOTPEN_METHOD GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) = 0;  // 10
  // 11. The low byte of the result is a boolean: non-zero when the record is filled and the
  // device is usable. Callers look at the low byte only.
  virtual int32_t ROBOTPEN_METHOD GetDeviceInfo(int32_t index, RobotDeviceRecord* record) = 0;
  virtual int32_t ROBOTPEN_METHOD Unused12() { return 0; }  // 12
  virtual int32_t ROBOTPEN_METHOD ConnectSlave(uint32_t slaveId) = 0;  // 13
  virtual int32_t ROBOTPEN_METHOD Unused14() { return 0; }  // 14
  virtual int32_t ROBOTPEN_METHOD Unused15() { return 0; }  // 15
  virtual int32_t ROBOTPEN_METHOD Unused16() { return 0; }  // 16
  virtual int32_t ROBOTPEN_METHOD Unused17() { return 0; }  // 17
  virtual int32_t ROBOTPEN_METHOD Unused18() { return 0; }  // 18
  virtual int32_t ROBOTPEN_METHOD GetWidth() = 0;  // 19
  virtual int32_t ROBOTPEN_METHOD GetHeight() = 0;  // 20
  virtual int32_t ROBOTPEN_METHOD SetRotation(int32_t degrees) = 0;  // 21

 protected:
  // Never destroyed through this interface: the SDK owns its object.
  ~IRobotUsbWrapper() = default;
};

// The SDK's one export: its single object. Exported by its plain name, as a plain function
// (no arguments, so the conventions would differ only in the decorated name).
ROBOTPEN_API IRobotUsbWrapper* GetInstance();
