// Stand-in media-server module. startGlimmer and stopGlimmer leave a marker file beside
// the module, so a test sees that the service called them; GLIMMER_START_RESULT in the
// environment sets startGlimmer's result (default 1, started).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
void Mark(const char* name) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Mark), &info) || !info.dli_fname) return;
  std::string path = info.dli_fname;
  path = path.substr(0, path.rfind('/') + 1) + name;
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fputs("called\n", f);
    std::fclose(f);
  }
}
}  // namespace

extern "C" {
#ifndef GLIMMER_WITHOUT_START
__attribute__((visibility("default"))) int startGlimmer() {
  Mark("glimmer.started");
  const char* result = std::getenv("GLIMMER_START_RESULT");
  return result ? std::atoi(result) : 1;
}
#endif
__attribute__((visibility("default"))) int stopGlimmer() {
  Mark("glimmer.stopped");
  return 0;
}
}
