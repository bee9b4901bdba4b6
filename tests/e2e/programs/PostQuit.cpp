// post-quit.exe THREAD_ID: posts WM_QUIT to one thread, the way the e2e suite on Windows asks
// one windowless service to stop (its main loop ends on WM_QUIT) while other services of
// the same Wine prefix, which share the named stop event, go on. Exits 0 when posted.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  char* end = nullptr;
  const unsigned long thread = std::strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || thread == 0) return 2;
  return PostThreadMessageA(static_cast<DWORD>(thread), WM_QUIT, 0, 0) ? 0 : 1;
}
