// The system's text for an error code of GetLastError().
#pragma once

#include <string>

namespace platform::win32 {

// FormatMessageA's text for `code` (a DWORD) without its trailing line ends and spaces; ""
// when the system has none.
std::string SystemMessage(unsigned long code);

}  // namespace platform::win32
