#include "ThisLibrary.h"

#include <dlfcn.h>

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

}  // namespace robotpen
