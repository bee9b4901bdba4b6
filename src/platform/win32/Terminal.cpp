/*
 * Tells whether standard error is a console and writes text to it unbuffered, fetching the handle
 * anew on each call.
 */
#include "platform/Terminal.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace platform {

// A console, not merely a character device (NUL is one too).
bool StderrIsTerminal() {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != nullptr && err != INVALID_HANDLE_VALUE && ::GetFileType(err) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(err, &mode);
}

void WriteStderr(std::string_view text) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    // A short write continues with the rest; a failure or a count of zero drops it silently, so
    // the loop cannot spin.
    if (!::WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

}  // namespace platform
