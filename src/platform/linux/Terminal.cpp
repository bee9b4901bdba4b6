/*
 * Writes text straight to stderr, resuming after interruptions and partial writes and silently
 * dropping the rest on any other failure.
 */
#include "platform/Terminal.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace platform
