// The executable's path as Windows gives it (GetModuleFileNameA of the process's own
// module), so the folder ends in '\'. Paths built on it may go on with '/', which every
// file function of Windows accepts as well.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/ExePath.h"

namespace platform {

std::string ExecutablePath() {
  // Longer than MAX_PATH is possible; the buffer grows until the whole path fits.
  std::string buf(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    if (buf.size() >= 32768) return {};
    buf.resize(buf.size() * 2);
  }
}

std::string ExecutableDir() {
  const std::string path = ExecutablePath();
  const size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return ".\\";
  return path.substr(0, cut + 1);
}

size_t FileNameStart(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

}  // namespace platform
