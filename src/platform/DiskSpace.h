// The disk space of the service folder: how much its file system has free, and what its
// files take (the folder quota and the free-space reserve of file set, command 39).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/Result.h"

namespace platform {

struct DiskSpace {
  uint64_t available = 0;  // bytes this user may still write
  uint64_t capacity = 0;   // bytes the file system holds in all
};

// The space of the file system that holds the folder `folder`. Linux: statvfs(3). Windows:
// GetDiskFreeSpaceExA (the bytes left to this user).
Result<DiskSpace> FolderDiskSpace(const std::string& folder);

// The size of the regular file `path` (links followed); nothing when no regular file can be
// found there.
std::optional<uint64_t> RegularFileSize(const std::string& path);

// One regular file below a folder: its name relative to the folder, components separated
// by '/', its size, and whether it may be run (Linux: an execute permission; Windows: never,
// where names say what runs).
struct FolderFile {
  std::string name;
  uint64_t size = 0;
  bool runnable = false;
};

// Calls `visit` for every regular file below `dir` (ending in a separator), at any depth.
// Links (Windows: reparse points) are neither followed nor listed; folders that cannot be
// read are passed over.
void ForEachFileBelow(const std::string& dir, const std::function<void(const FolderFile&)>& visit);

}  // namespace platform
