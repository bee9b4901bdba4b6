// The system's words for an error code of GetLastError(), and the Error made of it.
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform::win32 {

// FormatMessageA's text for `code` (a DWORD) without its trailing line ends and spaces; ""
// when the system has none.
std::string SystemMessage(unsigned long code);

// "error N (the system's text, without its closing full stop)", or "error N" alone.
std::string ErrorText(unsigned long code);

// `what` (what failed), then ": " and ErrorText(code); its kind from the code.
Error SystemError(const std::string& what, unsigned long code);

}  // namespace platform::win32
