#include "platform/ModuleLoader.h"

#include <dlfcn.h>

#include "platform/common/ModuleLoaderOs.h"

namespace platform {

void* os::LookupExport(ModuleHandle module, const std::string& name) { return dlsym(module, name.c_str()); }

Result<ModuleHandle> LoadModule(const std::string& path) {
  // RTLD_LOCAL: a module's symbols must not satisfy another module's references by
  // accident; RTLD_NOW: an unresolved reference fails here, not in the middle of a call.
  if (ModuleHandle module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
  // dlerror() keeps its text per thread until it is read.
  const char* why = dlerror();
  return Error{Error::Kind::Failed, 0, why ? why : "unknown error"};
}

void UnloadModule(ModuleHandle module) {
  if (module) dlclose(module);
}

}  // namespace platform
