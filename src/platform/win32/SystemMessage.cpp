/*
 * Builds an Error from a system error code in layers: SystemMessage fetches and trims the system's
 * text, ErrorText puts the number before it, and SystemError adds what failed and the kind from
 * KindOf. The code comes in as an argument, so a caller reads GetLastError() before any call that
 * could change it.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include "platform/win32/SystemMessage.h"

namespace platform::win32 {
namespace {

Error::Kind KindOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error::Kind::NotFound;
    case ERROR_ACCESS_DENIED:
      return Error::Kind::Denied;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return Error::Kind::NoMemory;
    default:
      return Error::Kind::Failed;
  }
}

}  // namespace

std::string SystemMessage(unsigned long code) {
  char* text = nullptr;
  // The system allocates the buffer and stores its address in `text`, so LocalFree must release
  // it. Placeholders such as %1 stay as they are, since no arguments are passed.
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = n > 0 && text ? std::string(text, n) : std::string();
  if (text) ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message;
}

std::string ErrorText(unsigned long code) {
  std::string message = SystemMessage(code);
  // With English system text, code 2 gives "error 2 (The system cannot find the file specified)".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                              message.back() == '.'))
    message.pop_back();
  return "error " + std::to_string(code) + (message.empty() ? "" : " (" + message + ")");
}

Error SystemError(const std::string& what, unsigned long code) {
  return {KindOf(code), static_cast<int32_t>(code), what + ": " + ErrorText(code)};
}

}  // namespace platform::win32
