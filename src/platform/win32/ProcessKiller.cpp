// The sibling servers are ended as Windows users know it: "taskkill /IM NAME /F /T" run
// with a hidden window (WinExec), not waited for. WinExec's result is the launch result
// the caller logs: greater than 31 when taskkill started. taskkill itself ends only what
// the user may end.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/ProcessKiller.h"

namespace platform {

int KillProcessTreeByImageName(const std::string& imageName) {
  const std::string command = "taskkill /IM " + imageName + " /F /T";
  return static_cast<int>(::WinExec(command.c_str(), SW_HIDE));
}

}  // namespace platform
