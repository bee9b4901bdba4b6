// LoadLibraryA / GetProcAddress / FreeLibrary. The path and the export names are used as
// given; a stdcall name ("_connectDevice@0") that the module does not export so is then
// looked up without its decoration, as a module built with a .def file exports it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/ModuleLoader.h"
#include "platform/common/ModuleLoaderOs.h"
#include "platform/win32/SystemMessage.h"

namespace platform {

void* os::LookupExport(ModuleHandle module, const std::string& name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
}

Result<ModuleHandle> LoadModule(const std::string& path) {
  // A module that cannot be loaded is reported here, never in a message box.
  DWORD previous = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = ::LoadLibraryA(path.c_str());
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(previous, nullptr);
  if (module) return ModuleHandle{module};
  return win32::SystemError("cannot load " + path, error);
}

void UnloadModule(ModuleHandle module) {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace platform
