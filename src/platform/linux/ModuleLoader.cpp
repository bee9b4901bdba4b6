#include "platform/ModuleLoader.h"

#include <dlfcn.h>

#include "platform/common/ModuleLoaderOs.h"

namespace platform {

namespace {

// dlerror() keeps its text per thread and clears it on reading; the last one seen is
// remembered so that LastModuleError() still answers after a later successful call.
void RememberError() {
  const char* text = dlerror();
  os::SetLastModuleError(text ? text : "unknown error");
}

}  // namespace

void* os::LookupExport(ModuleHandle module, const std::string& name) {
  dlerror();
  return dlsym(module, name.c_str());
}

void os::RememberLookupError() { RememberError(); }

ModuleHandle LoadModule(const std::string& path) {
  // RTLD_LOCAL: a module's symbols must not satisfy another module's references by
  // accident; RTLD_NOW: an unresolved reference fails here, not in the middle of a call.
  ModuleHandle module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) RememberError();
  return module;
}

void UnloadModule(ModuleHandle module) {
  if (module) dlclose(module);
}

}  // namespace platform
