// The last steps of a whole-file write on POSIX files, shared by the file replace and the
// INI layer's file access.
#include "platform/linux/TempFilesInPlace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/ErrnoError.h"

namespace platform {

bool posix::WriteAll(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Result<> posix::WriteInPlace(const std::string& path, const struct stat& checked, const uint8_t* data, size_t size) {
  // Without any write bit the file counts as read-only also for a privileged user.
  if (!S_ISREG(checked.st_mode) || (checked.st_mode & 0222) == 0)
    return Error{Error::Kind::Denied, 0, path + " is no writable regular file"};
  const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return ErrnoError("cannot open " + path, errno);
  struct stat now {};
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode) || now.st_dev != checked.st_dev ||
      now.st_ino != checked.st_ino) {
    ::close(fd);
    return Error{Error::Kind::Failed, 0, path + " was replaced before it could be written"};
  }
  const bool written = ::ftruncate(fd, 0) == 0 && WriteAll(fd, data, size) && ::fsync(fd) == 0;
  const int err = errno;
  if (::close(fd) != 0 && written) return ErrnoError("cannot write " + path, errno);
  if (!written) return ErrnoError("cannot write " + path, err);
  return {};
}

Error posix::DropTemporary(const std::string& temporary, const std::string& step) {
  const int err = errno;
  ::unlink(temporary.c_str());
  return ErrnoError(step, err);
}

}  // namespace platform
