/*
 * SIGTERM and SIGINT only set a flag, which callers poll.
 */
#include "platform/StopSignals.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t g_nStopSignal = 0;
extern "C" void OnStopSignal(int) { g_nStopSignal = 1; }
}  // namespace

namespace platform {

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // Writing to a closed pipe or socket now fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
}

bool StopSignalled() { return g_nStopSignal != 0; }

}  // namespace platform
