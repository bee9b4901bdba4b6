#include "platform/FileReplace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/TempFiles.h"
#include "platform/common/ErrnoError.h"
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

Result<> ReplaceFileContents(const std::string& path, const uint8_t* data, size_t size) {
  struct stat old {};
  bool exists = stat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return ErrnoError("cannot examine " + path, errno);
  if (exists) {
    if (!S_ISREG(old.st_mode)) return Error{Error::Kind::Failed, 0, path + " is not a regular file"};
    // Opening for writing would fail on a read-only file; rename would not, so ask first.
    // Without any write bit the file counts as read-only also for a privileged user.
    if ((old.st_mode & 0222) == 0 || access(path.c_str(), W_OK) != 0)
      return Error{Error::Kind::Denied, 0, path + " may not be written"};
  }
  const Result<TemporaryFile> temp = CreateTemporaryBeside(path);
  if (!temp) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as opening it for writing would, without the safety of the replace.
    if (exists && temp.Why().kind == Error::Kind::Denied) return posix::WriteInPlace(path, old, data, size);
    return temp.Why();
  }
  const int fd = temp->fd;
  bool ok = posix::WriteAll(fd, data, size);
  if (ok && exists) {
    // Only a privileged process may give a file away; failing that, the new file is ours.
    // The mode comes after the owner, since a change of owner clears set-id bits.
    (void)!fchown(fd, old.st_uid, old.st_gid);
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && fsync(fd) == 0;
  if (!ok) {
    const Error error = posix::DropTemporary(temp->path, "cannot write " + temp->path);
    close(fd);
    return error;
  }
  if (close(fd) != 0) return posix::DropTemporary(temp->path, "cannot write " + temp->path);
  if (rename(temp->path.c_str(), path.c_str()) != 0)
    return posix::DropTemporary(temp->path, "cannot put " + temp->path + " in the place of " + path);
  SyncFolderOf(path);
  return {};
}

}  // namespace platform
