// The default browser through the shell's "open" of the address (ShellExecuteW), which
// wants COM on the calling thread.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "platform/Browser.h"
#include "platform/win32/ComApartment.h"
#include "platform/win32/SystemMessage.h"

namespace platform {

Result<> OpenInBrowser(const std::string& url) {
  const std::wstring wide(url.begin(), url.end());  // an http address is ASCII
  win32::CComScope com;
  const HINSTANCE done = ::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  // A value above 32 is success; 0 and 26 to 32 (SE_ERR_SHARE ... SE_ERR_DLLNOTFOUND) are the
  // shell's own failures, the others system error numbers.
  const INT_PTR result = reinterpret_cast<INT_PTR>(done);
  if (result > 32) return {};
  if (result == 0 || result >= 26)
    return Error{Error::Kind::Failed, static_cast<int32_t>(result),
                 "the shell cannot open " + url + " (its failure " + std::to_string(result) + ")"};
  return win32::SystemError("the shell cannot open " + url, static_cast<unsigned long>(result));
}

}  // namespace platform
