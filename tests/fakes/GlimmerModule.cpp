// Stand-in media-server module. startGlimmer and stopGlimmer leave a marker file beside
// the module, so a test sees that the service called them; GLIMMER_START_RESULT in the
// environment sets startGlimmer's result (default 1, started).
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#define GLIMMER_EXPORT __declspec(dllexport)
#else
#include <dlfcn.h>
#define GLIMMER_EXPORT __attribute__((visibility("default")))
#endif

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// The module's own file: found from the address of one of its functions.
std::string ModulePath() {
#ifdef _WIN32
  HMODULE self = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&ModulePath), &self))
    return "";
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string();
#else
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&ModulePath), &info) || !info.dli_fname) return "";
  return info.dli_fname;
#endif
}

void Mark(const char* name) {
  std::string path = ModulePath();
  if (path.empty()) return;
  path = path.substr(0, path.find_last_of("/\\") + 1) + name;
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fputs("called\n", f);
    std::fclose(f);
  }
}
}  // namespace

extern "C" {
#ifndef GLIMMER_WITHOUT_START
GLIMMER_EXPORT int startGlimmer() {
  Mark("glimmer.started");
  const char* result = std::getenv("GLIMMER_START_RESULT");
  return result ? std::atoi(result) : 1;
}
#endif
GLIMMER_EXPORT int stopGlimmer() {
  Mark("glimmer.stopped");
  return 0;
}
}
