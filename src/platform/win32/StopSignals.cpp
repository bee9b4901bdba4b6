// The console's stop requests: Ctrl+C, Ctrl+Break and closing the console window. The
// handler runs on a thread of its own that the system starts; the main loop sees the flag
// on its next pass. A closed console ends the process once the handler returns, so for
// that one the handler waits, giving the main loop its orderly shutdown first (the system
// allows a few seconds before it ends the process anyway).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>

#include "platform/StopSignals.h"

namespace {

std::atomic<bool> g_bStopSignal{false};
constexpr DWORD kCloseGraceMs = 10000;

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_bStopSignal = true;
      return TRUE;
    case CTRL_CLOSE_EVENT:
      g_bStopSignal = true;
      ::Sleep(kCloseGraceMs);  // the process ends with the main thread's return meanwhile
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

namespace platform {

void InstallStopSignals() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool StopSignalled() { return g_bStopSignal; }

}  // namespace platform
