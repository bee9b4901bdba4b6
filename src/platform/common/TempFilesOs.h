// What each system's temporary files give the portable part (common/TempFiles.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/Result.h"

namespace platform::os {

// Where the folder part of `path` ends: its last folder separator, or npos.
size_t LastFolderSeparator(const std::string& path);

uint32_t CurrentProcessId();

// Creates the file `path` only where none is yet, open for writing (TempFiles.h says how);
// its descriptor. The error's code is errno's (EEXIST: the name is taken).
Result<int> CreateNewFile(const std::string& path);

enum class Writer { Gone, Alive, Unknown };

// Whether the process `pid`, which wrote a temporary, is gone (see RemoveStaleTemporaries).
Writer WriterState(uint32_t pid);

// One entry of a folder being read.
class CFolderEntry {
 public:
  // A regular file, not reached through a link of any kind.
  virtual bool IsRegularFile() const = 0;
  virtual Result<> Remove() const = 0;

 protected:
  ~CFolderEntry() = default;
};

// Calls `visit` with each entry's name of `folder` (not of its sub-folders); nothing when it
// cannot be read.
void ForEachFolderEntry(const std::string& folder,
                        const std::function<void(const std::string&, const CFolderEntry&)>& visit);

}  // namespace platform::os
