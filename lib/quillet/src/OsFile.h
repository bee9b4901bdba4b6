// The log file and stderr as the OS gives them: the library's only OS calls, in OsFile.cpp.
// Failures set errno, which the caller reads at once.
#pragma once

#include <cstddef>
#include <string>

namespace quillet::os {

// A descriptor open for appending (created when missing, emptied when `truncate`), or -1.
int OpenForAppend(const std::string& path, bool truncate);
void Close(int fd);
// The file's size, 0 when it cannot be told.
size_t SizeOf(int fd);
// Writes until all is written or a write fails; returns how much was written.
size_t WriteAll(int fd, const char* data, size_t size);
bool Exists(const std::string& path);
// `from` under the name `to`, replacing any file of that name.
bool Replace(const std::string& from, const std::string& to);
bool StderrIsTerminal();
// `write` runs when the process crashes (a fault or an abort, in the crashing thread, before
// whatever handled the crash before goes on), once; it may only write to descriptors.
void OnCrash(void (*write)());

}  // namespace quillet::os
