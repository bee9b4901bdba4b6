// The INI layer's file access on POSIX files.
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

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

std::optional<std::string> ReadWholeFile(const std::string& path, FileReadError* error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = errno == ENOENT ? FileReadError::Missing : FileReadError::Unreadable;
    return std::nullopt;
  }
  std::optional<std::string> content;
  FileReadError failure = FileReadError::Unreadable;
  try {
    // The text takes the file's size: appending in pieces would double it on the way.
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      if (n == 0) {
        content = std::move(text);
        break;
      }
      text.append(buf, static_cast<size_t>(n));
    }
  } catch (...) {
    failure = FileReadError::NoMemory;
  }
  ::close(fd);
  if (!content && error) *error = failure;
  return content;
}

std::string FileBehindLinks(const std::string& path) {
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  return target;
}

bool ReplaceWholeFile(const std::string& path, std::string_view data) {
  struct stat old {};
  const bool haveOld = ::stat(path.c_str(), &old) == 0;
  const std::string folder = FolderOf(path);
  std::string temp;
  const int fd = CreateTemporaryBeside(path, temp);
  if (fd < 0) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as the profile functions write it, without the safety of the replace.
    if (haveOld && (errno == EACCES || errno == EPERM))
      return posix::WriteInPlace(path, old, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return false;
  }

  bool ok = true;
  if (haveOld) {
    ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    // Keep the owner too when we may (a service run as root must not take files over).
    if (ok && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
      (void)!::fchown(fd, old.st_uid, old.st_gid);
  }
  ok = ok && posix::WriteAll(fd, data.data(), data.size()) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the new content is complete either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

}  // namespace platform
