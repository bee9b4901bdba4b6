#include "ThisLibrary.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace robotpen {

std::string ThisLibraryFolder() {
  // An address inside this library that nothing outside can interpose.
  static const char kHere = 0;
  Dl_info info{};
  if (dladdr(&kHere, &info) == 0 || !info.dli_fname) return "./";
  const std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A shared library's atexit handlers join the program's own list.
void AtProgramEnd(void (*handler)()) { std::atexit(handler); }

std::FILE* OpenTraceFile(const std::string& path) {
  // O_NOFOLLOW: a link in the file's place fails to open; O_NONBLOCK: a pipe there cannot
  // hold the open (it is refused below); emptied only once it is known to be a plain file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ::ftruncate(fd, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

}  // namespace robotpen
