// The desktop's default browser through xdg-open, waited for: it hands the address to the
// browser and ends, with a status that says whether it could.
#include "platform/Browser.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "platform/common/ErrnoError.h"

extern char** environ;

namespace platform {

Result<> OpenInBrowser(const std::string& url) {
  std::string program = "xdg-open";
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (const int err = ::posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ); err != 0)
    return ErrnoError("cannot start xdg-open", err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return ErrnoError("cannot wait for xdg-open", errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return Error{Error::Kind::Failed, code, "xdg-open ended with " + std::to_string(code)};
}

}  // namespace platform
