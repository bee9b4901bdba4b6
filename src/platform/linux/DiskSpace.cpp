/*
 * Answers questions about disk use: the space of a folder's file system, the size of one file, and
 * the files in a whole tree. Each call asks the system afresh and keeps nothing between calls.
 */
#include "platform/DiskSpace.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/common/ErrnoError.h"

namespace fs = std::filesystem;

namespace platform {

Result<DiskSpace> FolderDiskSpace(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return ErrnoError("cannot read the free space of " + folder, errno);
  DiskSpace space;
  // f_bavail leaves out the blocks reserved for privileged users. Both counts are in units of
  // f_frsize, and are widened first so that the product is made in 64 bits.
  space.available = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  space.capacity = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
  return space;
}

// stat follows links, so a link to a regular file gives its target's size, whereas
// ForEachFileBelow skips links.
std::optional<uint64_t> RegularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

void ForEachFileBelow(const std::string& dir, const std::function<void(const FolderFile&)>& visit) {
  std::error_code ec;
  const fs::path root(dir);
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code entryError;
    const fs::file_status status = it->symlink_status(entryError);
    if (entryError || !fs::is_regular_file(status)) continue;  // links, folders, devices
    FolderFile file;
    file.size = it->file_size(entryError);
    if (entryError) continue;
    constexpr fs::perms kRun = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    file.runnable = (status.permissions() & kRun) != fs::perms::none;
    // Relative to `dir`: below "/a", the file "/a/b/c.txt" is named "b/c.txt".
    file.name = it->path().lexically_relative(root).generic_string();
    visit(file);
  }
}

}  // namespace platform
