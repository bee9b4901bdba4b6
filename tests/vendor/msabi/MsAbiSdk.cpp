// A stand-in robot pen SDK built as the vendor builds theirs: by a compiler of Microsoft's ABI
// (clang for i686-pc-windows-msvc), without a C or C++ runtime, from the service's own SDK
// header. The MinGW-built service calls it by table position (__thiscall), and it calls the
// service's plain-function callback from a thread of its own, as a vendor's SDK does.
//
// The device is a tiny script: one dongle; Open makes it report standby; the scan command
// (10) makes it report scanning and one pen; connecting that pen makes it report connecting
// and connected, then three pen points and a pen-up. Every call of the service is traced,
// and every callback counted with the thread it ran on and whether the stack pointer came
// back where it was (a callback of another convention would move it).
//
// No runtime: no static constructors (the objects here are constant-initialised), no
// memset/memcpy of the runtime (defined below for the compiler's own use), kernel32 only.
#define MSABI_SDK_BUILD
#include "MsAbiControls.h"
#include "robotpen/RobotUsbWrapper.h"

// ---- the few kernel32 functions used ----

extern "C" {
typedef unsigned long(__stdcall* ThreadStart)(void*);
struct CriticalSection {
  void* debugInfo;
  long lockCount;
  long recursionCount;
  void* owningThread;
  void* lockSemaphore;
  unsigned long spinCount;
};
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, unsigned long stackSize, ThreadStart start,
                                                   void* parameter, unsigned long flags, unsigned long* threadId);
__declspec(dllimport) void* __stdcall CreateEventA(void* attributes, int manualReset, int initialState,
                                                   const char* name);
__declspec(dllimport) int __stdcall SetEvent(void* event);
__declspec(dllimport) unsigned long __stdcall WaitForSingleObject(void* handle, unsigned long milliseconds);
__declspec(dllimport) void __stdcall InitializeCriticalSection(CriticalSection* section);
__declspec(dllimport) void __stdcall EnterCriticalSection(CriticalSection* section);
__declspec(dllimport) void __stdcall LeaveCriticalSection(CriticalSection* section);
__declspec(dllimport) unsigned long __stdcall GetCurrentThreadId();
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

// What the compiler may call for copies and zeroing of records.
void* memset(void* to, int value, size_t n) {
  auto* p = static_cast<unsigned char*>(to);
  while (n--) *p++ = static_cast<unsigned char>(value);
  return to;
}
void* memcpy(void* to, const void* from, size_t n) {
  auto* p = static_cast<unsigned char*>(to);
  const auto* q = static_cast<const unsigned char*>(from);
  while (n--) *p++ = *q++;
  return to;
}
// Only reachable through a pure virtual function, which nothing here calls.
int __cdecl _purecall() { return 0; }
}

namespace {

constexpr unsigned long kInfinite = 0xFFFFFFFF;

class CLock {
 public:
  explicit CLock(CriticalSection* section) : m_pSection(section) { EnterCriticalSection(m_pSection); }
  ~CLock() { LeaveCriticalSection(m_pSection); }
  CLock(const CLock&) = delete;
  CLock& operator=(const CLock&) = delete;

 private:
  CriticalSection* m_pSection;
};

void CopyText(char* to, size_t size, const char* text) {
  size_t i = 0;
  for (; text[i] && i + 1 < size; ++i) to[i] = text[i];
  to[i] = '\0';
}

// The trace: lines of the calls the service made.
class CTrace {
 public:
  void Line(const char* text, int32_t number, bool withNumber) {
    Append(text);
    if (withNumber) {
      Append(" ");
      char digits[12];
      int n = 0;
      uint32_t v = number < 0 ? 0u - static_cast<uint32_t>(number) : static_cast<uint32_t>(number);
      do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
      } while (v);
      if (number < 0) Append("-");
      while (n) {
        const char c[2] = {digits[--n], '\0'};
        Append(c);
      }
    }
    Append("\n");
  }
  int32_t CopyTo(char* buffer, int32_t size) const {
    if (buffer && size > 0) {
      int32_t i = 0;
      for (; i < m_nLength && i + 1 < size; ++i) buffer[i] = m_szText[i];
      buffer[i] = '\0';
    }
    return m_nLength;
  }

 private:
  void Append(const char* text) {
    for (; *text && m_nLength + 1 < static_cast<int32_t>(sizeof m_szText); ++text) m_szText[m_nLength++] = *text;
  }
  char m_szText[8192] = {};
  int32_t m_nLength = 0;
};

enum Script : int32_t { kOpen, kScan, kConnect };

RobotEvent Event(uint8_t code, uint8_t b2, uint8_t b3) {
  RobotEvent e{};
  e.code = code;
  e.payload[0] = b2;
  e.payload[1] = b3;
  return e;
}

RobotEvent PenPoint(uint8_t status, uint16_t x, uint16_t y, uint16_t pressure) {
  RobotEvent e = Event(24, status, 0);
  e.payload[2] = static_cast<uint8_t>(x);
  e.payload[3] = static_cast<uint8_t>(x >> 8);
  e.payload[4] = static_cast<uint8_t>(y);
  e.payload[5] = static_cast<uint8_t>(y >> 8);
  e.payload[6] = static_cast<uint8_t>(pressure);
  e.payload[7] = static_cast<uint8_t>(pressure >> 8);
  return e;
}

class CMsAbiSdk final : public IRobotUsbWrapper {
 public:
  constexpr CMsAbiSdk() = default;

  void Initialise() { InitializeCriticalSection(&m_Lock); }

  // ---- the SDK object, position by position ----
  int32_t Unused0() override { return Unused(0); }
  int32_t RegisterCallback(int32_t deviceType, RobotEventCallback callback, void* context) override {
    CLock lock(&m_Lock);
    m_Trace.Line("RegisterCallback", deviceType, true);
    m_pCallback = callback;
    m_pContext = context;
    return 0;
  }
  int32_t Open() override {
    CLock lock(&m_Lock);
    m_Trace.Line("Open", 0, false);
    if (!m_hWake) {
      m_hWake = CreateEventA(nullptr, 0, 0, nullptr);
      unsigned long id = 0;
      if (!m_hWake || !CreateThread(nullptr, 0, PlayerMain, this, 0, &id)) return -1;
      m_nPlayerThread = id;
    }
    m_bOpen = true;
    Start(kOpen);
    return 0;
  }
  int32_t Close() override {
    CLock lock(&m_Lock);
    m_Trace.Line("Close", 0, false);
    m_bOpen = false;
    m_nPending = 0;
    // No callback reaches the service once Close has returned.
    while (m_bEmitting && GetCurrentThreadId() != m_nPlayerThread) {
      LeaveCriticalSection(&m_Lock);
      Sleep(1);
      EnterCriticalSection(&m_Lock);
    }
    return 0;
  }
  int32_t Unused4() override { return Unused(4); }
  int32_t SendCommand(int32_t command) override {
    CLock lock(&m_Lock);
    m_Trace.Line("SendCommand", command, true);
    if (command == 10) Start(kScan);
    return 0;
  }
  int32_t Unused6() override { return Unused(6); }
  int32_t Unused7() override { return Unused(7); }
  int32_t GetDeviceCount() override {
    CLock lock(&m_Lock);
    m_Trace.Line("GetDeviceCount", 0, false);
    return 1;
  }
  int32_t Unused9() override { return Unused(9); }
  int32_t GetDeviceTypeInfo(int32_t index, RobotTypeInfo* info) override {
    CLock lock(&m_Lock);
    m_Trace.Line("GetDeviceTypeInfo", index, true);
    if (index != 0 || !info) return 0;
    CopyText(info->text, sizeof info->text, "dongle");
    info->deviceType = 10;
    return 1;
  }
  int32_t GetDeviceInfo(int32_t index, RobotDeviceRecord* record) override {
    CLock lock(&m_Lock);
    m_Trace.Line("GetDeviceInfo", index, true);
    if (index != 0 || !record) return 0;
    CopyText(record->firstText, sizeof record->firstText, "usb:msabi");
    CopyText(record->name, sizeof record->name, "MSABI Dongle");
    record->firstNumber = 1155;
    record->secondNumber = 22352;
    // Only the low byte is the answer.
    return 0x7F01;
  }
  int32_t Unused12() override { return Unused(12); }
  int32_t ConnectSlave(uint32_t slaveId) override {
    CLock lock(&m_Lock);
    m_Trace.Line("ConnectSlave", static_cast<int32_t>(slaveId), true);
    if (slaveId == kSlaveId) Start(kConnect);
    return 0;
  }
  int32_t Unused14() override { return Unused(14); }
  int32_t Unused15() override { return Unused(15); }
  int32_t Unused16() override { return Unused(16); }
  int32_t Unused17() override { return Unused(17); }
  int32_t Unused18() override { return Unused(18); }
  int32_t GetWidth() override {
    CLock lock(&m_Lock);
    m_Trace.Line("GetWidth", 0, false);
    return 20000;
  }
  int32_t GetHeight() override {
    CLock lock(&m_Lock);
    m_Trace.Line("GetHeight", 0, false);
    return 9000;
  }
  int32_t SetRotation(int32_t degrees) override {
    CLock lock(&m_Lock);
    m_Trace.Line("SetRotation", degrees, true);
    return 0;
  }

  // ---- test controls ----
  void Play() {
    CLock lock(&m_Lock);
    m_bPlaying = true;
    if (m_hWake) SetEvent(m_hWake);
  }
  int32_t Trace(char* buffer, int32_t size) {
    CLock lock(&m_Lock);
    return m_Trace.CopyTo(buffer, size);
  }
  void Report(MsAbiReport* report) {
    CLock lock(&m_Lock);
    *report = m_stReport;
    report->playerThread = m_nPlayerThread;
  }

 private:
  static constexpr uint8_t kSlaveId = 1;

  int32_t Unused(int32_t position) {
    CLock lock(&m_Lock);
    m_Trace.Line("Unused", position, true);
    return 0;
  }

  // With m_Lock held.
  void Start(Script script) {
    if (!m_bOpen || m_nPending == static_cast<int32_t>(sizeof m_Pending / sizeof m_Pending[0])) return;
    m_Pending[m_nPending++] = script;
    SetEvent(m_hWake);
  }

  static unsigned long __stdcall PlayerMain(void* self) {
    static_cast<CMsAbiSdk*>(self)->PlayerLoop();
    return 0;
  }

  void PlayerLoop() {
    for (;;) {
      WaitForSingleObject(m_hWake, kInfinite);
      for (;;) {
        Script script;
        {
          CLock lock(&m_Lock);
          if (!m_bPlaying || m_nPending == 0) break;
          script = m_Pending[0];
          for (int32_t i = 1; i < m_nPending; ++i) m_Pending[i - 1] = m_Pending[i];
          --m_nPending;
        }
        Play(script);
      }
    }
  }

  void Play(Script script) {
    switch (script) {
      case kOpen:
        Emit(Event(36, 0, 1));  // standby
        break;
      case kScan: {
        Emit(Event(36, 1, 1));  // scanning
        RobotEvent found = Event(38, kSlaveId, 0);
        const char name[] = "MSABI Pen";
        for (size_t i = 0; i + 1 < sizeof name; ++i) found.payload[9 + i] = static_cast<uint8_t>(name[i]);
        Emit(found);
        break;
      }
      case kConnect:
        Emit(Event(36, 2, 1));  // connecting
        Emit(Event(36, 3, 1));  // connected
        Emit(PenPoint(0x11, 1000, 2000, 5));
        Emit(PenPoint(0x11, 1010, 2020, 6));
        Emit(PenPoint(0x11, 1020, 2040, 7));
        Emit(PenPoint(0x10, 1020, 2040, 0));
        break;
    }
  }

  void Emit(const RobotEvent& event) {
    RobotEventCallback callback;
    void* context;
    {
      CLock lock(&m_Lock);
      if (!m_bOpen || !m_pCallback) return;
      callback = m_pCallback;
      context = m_pContext;
      m_bEmitting = true;
    }
    uintptr_t before, after;
    __asm__ volatile("movl %%esp, %0" : "=r"(before));
    callback(&event, 0, context);
    __asm__ volatile("movl %%esp, %0" : "=r"(after));
    CLock lock(&m_Lock);
    m_bEmitting = false;
    ++m_stReport.callbacks;
    if (before == after) ++m_stReport.balanced;
    if (GetCurrentThreadId() == m_nPlayerThread) ++m_stReport.onPlayerThread;
    if (context != m_pContext) ++m_stReport.foreignContext;
  }

  CriticalSection m_Lock{};
  CTrace m_Trace{};
  RobotEventCallback m_pCallback = nullptr;
  void* m_pContext = nullptr;
  void* m_hWake = nullptr;
  uint32_t m_nPlayerThread = 0;
  bool m_bOpen = false;
  bool m_bPlaying = false;
  bool m_bEmitting = false;
  Script m_Pending[16] = {};
  int32_t m_nPending = 0;
  MsAbiReport m_stReport{};
};

constinit CMsAbiSdk g_Sdk;

}  // namespace

extern "C" int __stdcall MsAbiSdkEntry(void*, unsigned long reason, void*) {
  constexpr unsigned long kProcessAttach = 1;
  if (reason == kProcessAttach) g_Sdk.Initialise();
  return 1;
}

ROBOTPEN_API IRobotUsbWrapper* GetInstance() { return &g_Sdk; }

MSABI_API void __cdecl MsAbiPlay() { g_Sdk.Play(); }
MSABI_API int32_t __cdecl MsAbiTrace(char* buffer, int32_t size) { return g_Sdk.Trace(buffer, size); }
MSABI_API void __cdecl MsAbiGetReport(MsAbiReport* report) { g_Sdk.Report(report); }
