// Whether a person reads the service's standard error, and a word to them there. The service
// runs windowless; started by hand from a terminal, it may say in plain words what keeps it
// from serving.
#pragma once

#include <string_view>

namespace platform {

// True when standard error is a terminal (Windows: a console), not a file, a pipe or nothing.
bool StderrIsTerminal();

// Writes `text` to standard error as it is, unbuffered.
void WriteStderr(std::string_view text);

}  // namespace platform
