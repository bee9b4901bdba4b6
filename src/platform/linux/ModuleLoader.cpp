#include "platform/ModuleLoader.h"

#include <dlfcn.h>

#include <cctype>

namespace platform {

namespace {

// dlerror() keeps its text per thread and clears it on reading; remember the last one
// we saw so that LastModuleError() still answers after a later successful call.
thread_local std::string t_sLastError;

void RememberError() {
  const char* text = dlerror();
  t_sLastError = text ? text : "unknown error";
}

// "_name@N" -> "name" (N decimal, at least one digit); "" when `name` is not decorated.
std::string WithoutStdcallDecoration(const std::string& name) {
  if (name.size() < 4 || name.front() != '_') return {};
  const size_t at = name.rfind('@');
  if (at == std::string::npos || at < 2 || at + 1 == name.size()) return {};
  for (size_t i = at + 1; i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return {};
  return name.substr(1, at - 1);
}

void* Lookup(ModuleHandle module, const std::string& name) {
  dlerror();
  return dlsym(module, name.c_str());
}

}  // namespace

ModuleHandle LoadModule(const std::string& path) {
  // RTLD_LOCAL: a module's symbols must not satisfy another module's references by
  // accident; RTLD_NOW: an unresolved reference fails here, not in the middle of a call.
  ModuleHandle module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) RememberError();
  return module;
}

void* FindExport(ModuleHandle module, const std::string& name) {
  if (!module || name.empty()) return nullptr;
  if (void* symbol = Lookup(module, name)) return symbol;
  const std::string plain = WithoutStdcallDecoration(name);
  if (!plain.empty())
    if (void* symbol = Lookup(module, plain)) return symbol;
  RememberError();
  return nullptr;
}

void UnloadModule(ModuleHandle module) {
  if (module) dlclose(module);
}

std::string LastModuleError() { return t_sLastError; }

}  // namespace platform
