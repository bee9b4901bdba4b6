// LoadLibraryA / GetProcAddress / FreeLibrary. The path and the export names are used as
// given; a stdcall name ("_connectDevice@0") that the module does not export so is then
// looked up without its decoration, as a module built with a .def file exports it.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cctype>

#include "platform/ModuleLoader.h"

namespace platform {
namespace {

thread_local std::string t_sLastError;

void RememberError(DWORD code) {
  char* text = nullptr;
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text ? std::string(text, n) : std::string();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  t_sLastError = "error " + std::to_string(code) + (message.empty() ? "" : ": " + message);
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
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name.c_str()));
}

}  // namespace

ModuleHandle LoadModule(const std::string& path) {
  // A module that cannot be loaded is reported here, never in a message box.
  DWORD previous = 0;
  ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  HMODULE module = ::LoadLibraryA(path.c_str());
  const DWORD error = ::GetLastError();
  ::SetThreadErrorMode(previous, nullptr);
  if (!module) RememberError(error);
  return module;
}

void* FindExport(ModuleHandle module, const std::string& name) {
  if (!module || name.empty()) return nullptr;
  if (void* symbol = Lookup(module, name)) return symbol;
  const std::string plain = WithoutStdcallDecoration(name);
  if (!plain.empty())
    if (void* symbol = Lookup(module, plain)) return symbol;
  RememberError(::GetLastError());
  return nullptr;
}

void UnloadModule(ModuleHandle module) {
  if (module) ::FreeLibrary(static_cast<HMODULE>(module));
}

std::string LastModuleError() { return t_sLastError; }

}  // namespace platform
