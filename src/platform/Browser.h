// The user's default browser, for the console page (`quintar --console`).
#pragma once

#include <string>

namespace platform {

// Opens `url` (an http address) in the user's default browser. False when no browser could
// be asked to: Windows ShellExecute's "open", Linux xdg-open and its exit status.
bool OpenInBrowser(const std::string& url);

}  // namespace platform
