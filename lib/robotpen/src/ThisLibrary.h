// What the stand-in SDK asks of the OS: the folder its library was loaded from, a handler run
// when the program ends, and its trace file. ThisLibrary.cpp (Linux) and ThisLibraryWin32.cpp
// (Windows) hold the library's only OS calls.
#pragma once

#include <cstdio>
#include <string>

namespace robotpen {

// The folder of this library, ending in the OS's separator; "./" when it cannot be told.
std::string ThisLibraryFolder();

// Runs `handler` when the program ends (it returns from main or calls exit), before the
// program's own static objects registered earlier are destroyed, while its threads still run.
void AtProgramEnd(void (*handler)());

// Opens `path` to write from its start (binary): a regular file with no other link, made when
// missing and emptied otherwise. Null when anything else is in its place (a symbolic link,
// on Windows any reparse point, a folder, a device, a pipe, a file with a second hard link),
// none of which is opened through: the trace writes its own file only.
std::FILE* OpenTraceFile(const std::string& path);

}  // namespace robotpen
