// A Windows program for the e2e suite to run under any name (pelmar.exe, drosk.exe, ...): it
// writes its process id and a line feed to its standard output, then sleeps for the seconds
// given (0: ends at once; none: 300).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  std::printf("%lu\n", static_cast<unsigned long>(GetCurrentProcessId()));
  std::fflush(stdout);
  const long seconds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 300;
  if (seconds > 0) Sleep(static_cast<DWORD>(seconds) * 1000);
  return 0;
}
