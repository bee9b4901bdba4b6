#include "ThisLibrary.h"

#include <windows.h>

#include <cstdlib>

namespace robotpen {

std::string ThisLibraryFolder() {
  // An address inside this library; the module is not pinned or counted by the lookup.
  static const char kHere = 0;
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          &kHere, &module))
    return "./";
  // The path is cut to the buffer when it does not fit: grow until it does.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetModuleFileNameA(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return "./";
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) return "./";
    path.resize(path.size() * 2);
  }
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}

// A MinGW DLL's atexit list is its own and runs when the DLL is unloaded, after the program's
// static objects are gone and its threads killed. The C runtime's own _onexit list (msvcrt)
// is the program's: it runs in exit, before the static objects registered earlier are
// destroyed, as on Linux.
void AtProgramEnd(void (*handler)()) {
  using OnExit = _onexit_t(__cdecl*)(_onexit_t);
  static void (*s_pHandler)() = nullptr;
  const HMODULE runtime = GetModuleHandleA("msvcrt.dll");
  const auto onExit = runtime ? reinterpret_cast<OnExit>(reinterpret_cast<void*>(GetProcAddress(runtime, "_onexit")))
                              : nullptr;
  if (!onExit || s_pHandler) {
    std::atexit(handler);
    return;
  }
  s_pHandler = handler;
  onExit([]() -> int {
    s_pHandler();
    return 0;
  });
}

}  // namespace robotpen
