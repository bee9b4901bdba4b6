// What the stand-in SDK asks of the OS about itself: the folder its library was loaded from,
// and a handler run when the program ends. ThisLibrary.cpp (Linux) and ThisLibraryWin32.cpp
// (Windows) hold the library's only OS calls.
#pragma once

#include <string>

namespace robotpen {

// The folder of this library, ending in the OS's separator; "./" when it cannot be told.
std::string ThisLibraryFolder();

// Runs `handler` when the program ends (it returns from main or calls exit), before the
// program's own static objects registered earlier are destroyed, while its threads still run.
void AtProgramEnd(void (*handler)());

}  // namespace robotpen
