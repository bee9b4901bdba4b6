/*
 * Finds the running program through /proc/self/exe and splits paths after their last slash.
 */
#include "platform/ExePath.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink writes no terminating null, so the length comes from its result.
  return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const size_t name = FileNameStart(path);
  // Also the answer when the executable's path could not be read.
  if (name == 0) return "./";
  return path.substr(0, name);
}

size_t FileNameStart(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

}  // namespace platform
