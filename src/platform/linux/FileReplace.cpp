#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TempFiles.h"
#include "platform/linux/TempFilesInPlace.h"

namespace platform {
namespace {

// Makes the rename durable; a folder that cannot be synced changes nothing about the result.
void SyncFolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
  struct stat old {};
  bool exists = stat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return false;
    // Opening for writing would fail on a read-only file; rename would not, so ask first.
    // Without any write bit the file counts as read-only also for a privileged user.
    if ((old.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0) return false;
  }
  std::string tempPath;
  int fd = CreateTemporaryBeside(path, tempPath);
  if (fd < 0) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as opening it for writing would, without the safety of the replace.
    if (exists && (errno == EACCES || errno == EPERM)) return posix::WriteInPlace(path, old, data, size);
    return false;
  }
  bool ok = posix::WriteAll(fd, data, size);
  if (ok && exists) {
    // Only a privileged process may give a file away; failing that, the new file is ours.
    // The mode comes after the owner, since a change of owner clears set-id bits.
    (void)!fchown(fd, old.st_uid, old.st_gid);
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && rename(tempPath.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(tempPath.c_str());
    return false;
  }
  SyncFolderOf(path);
  return true;
}

}  // namespace platform
