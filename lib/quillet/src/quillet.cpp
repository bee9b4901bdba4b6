// Placeholder: prints to stderr until the spdlog-backed logger lands.
#include "quillet/quillet.h"

#include <cstdarg>
#include <cstdio>

extern "C" void log_write(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fprintf(stderr, "[%d] ", level);
  std::vfprintf(stderr, format, args);
  va_end(args);
}
