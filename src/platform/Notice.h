// A word to the user at the desktop from a small tool started from a menu (quintar-stop
// /VERBOSE): a windowless program on Windows has no terminal to write to.
#pragma once

#include <string>

namespace platform {

// Windows: a message box (an error's or an information's), shown until the user closes it.
// Linux: nothing; the tool's line on its terminal is the word there.
void ShowNotice(const std::string& title, const std::string& text, bool failure);

}  // namespace platform
