// The sibling servers are ended as Windows users know it: "taskkill /IM NAME /F /T" run
// with a hidden window (WinExec), not waited for. taskkill itself ends only what the user
// may end.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/ProcessKiller.h"
#include "platform/win32/SystemMessage.h"

namespace platform {

Result<> KillProcessTreeByImageName(const std::string& imageName) {
  const std::string command = "taskkill /IM " + imageName + " /F /T";
  // WinExec's result is greater than 31 when the program started, else the system's error.
  const UINT launched = ::WinExec(command.c_str(), SW_HIDE);
  if (launched > 31) return {};
  if (launched == 0) return Error{Error::Kind::NoMemory, 0, "cannot start taskkill: no memory or resources"};
  return win32::SystemError("cannot start taskkill", launched);
}

}  // namespace platform
