// The user's default browser, for the console page (`quintar --console`).
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform {

// Opens `url` (an http address) in the user's default browser. Fails when no browser could
// be asked to: Windows ShellExecute's "open", Linux xdg-open and its exit status.
Result<> OpenInBrowser(const std::string& url);

}  // namespace platform
