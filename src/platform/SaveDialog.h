// The modal save-file dialog for recordings, shown on the user's desktop.
#pragma once

#include <string>

#include "platform/Result.h"

namespace platform {

// Shows the save dialog (one filter "Flash files(*.flv)" with pattern "*.flv", overwrite
// confirmation, empty initial name; on Windows in the user's Videos folder, else Documents)
// and waits for the user. A name chosen without an
// extension gets the filter's (".flv"), and the overwrite question is about that name.
// The chosen file's path; fails when the user cancelled or no desktop is available (never
// hangs then).
Result<std::string> ChooseSaveFile();

}  // namespace platform
