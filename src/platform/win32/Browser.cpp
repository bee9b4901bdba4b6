// The default browser through the shell's "open" of the address (ShellExecuteW), which
// wants COM on the calling thread.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/Browser.h"
#include "platform/win32/ComApartment.h"

namespace platform {

bool OpenInBrowser(const std::string& url) {
  const std::wstring wide(url.begin(), url.end());  // an http address is ASCII
  win32::CComScope com;
  const HINSTANCE done = ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // A value above 32 is success, by the function's old convention.
  return reinterpret_cast<INT_PTR>(done) > 32;
}

}  // namespace platform
