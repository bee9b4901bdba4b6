// The INI layer's file access on POSIX files.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/TempFiles.h"
#include "platform/linux/TempFilesInPlace.h"

namespace platform {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

Result<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Whatever else keeps it from being opened, the file is there: only ENOENT says it is not.
    // The texts are short (no memory of their own) and leave the path to the caller.
    return Error{err == ENOENT ? Error::Kind::NotFound : Error::Kind::Failed, err, "cannot open"};
  }
  std::optional<std::string> content;
  Error failure{Error::Kind::Failed, 0, "cannot read"};
  try {
    // The text takes the file's size: appending in pieces would double it on the way.
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure.code = errno;
        break;
      }
      if (n == 0) {
        content = std::move(text);
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
  } catch (...) {
    failure = {Error::Kind::NoMemory, ENOMEM, "no memory"};
  }
  ::close(fd);
  if (!content) return failure;
  return std::move(*content);
}

std::string FileBehindLinks(const std::string& path) {
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  return target;
}

Result<> ReplaceWholeFile(const std::string& path, std::string_view data) {
  struct stat old {};
  const bool haveOld = ::stat(path.c_str(), &old) == 0;
  const std::string folder = FolderOf(path);
  const Result<TemporaryFile> temp = CreateTemporaryBeside(path);
  if (!temp) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as the profile functions write it, without the safety of the replace.
    if (haveOld && temp.Why().kind == Error::Kind::Denied)
      return posix::WriteInPlace(path, old, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return temp.Why();
  }

  const int fd = temp->fd;
  bool ok = true;
  if (haveOld) {
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // Keep the owner too when we may (a service run as root must not take files over).
    if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
      (void)!::fchown(fd, old.st_uid, old.st_gid);
  }
  ok = ok && posix::WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  if (!ok) {
    const Error error = posix::DropTemporary(temp->path, "cannot write " + temp->path);
    ::close(fd);
    return error;
  }
  if (::close(fd) != 0) return posix::DropTemporary(temp->path, "cannot write " + temp->path);
  if (::rename(temp->path.c_str(), path.c_str()) != 0)
    return posix::DropTemporary(temp->path, "cannot put " + temp->path + " in the place of " + path);
  // Make the rename itself durable; the new content is complete either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace platform
