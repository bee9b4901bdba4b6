#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

std::atomic<unsigned> g_nTempCount{0};

// The program a process runs, as the kernel names it; "" when it cannot be read.
std::string ProgramPath(const std::string& exeLink) {
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(exeLink.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string path(buf, static_cast<size_t>(n));
  // A program replaced on disk since it started still counts as that program.
  if (path.size() > kDeletedMark.size() &&
      path.compare(path.size() - kDeletedMark.size(), kDeletedMark.size(), kDeletedMark) == 0)
    path.resize(path.size() - kDeletedMark.size());
  return path;
}

enum class Writer { Gone, Alive, Unknown };

Writer WriterState(pid_t pid) {
  if (pid == ::getpid()) return Writer::Gone;  // see RemoveStaleTemporaries
  if (::kill(pid, 0) != 0 && errno == ESRCH) return Writer::Gone;
  struct stat ours {}, theirs {};
  if (::stat("/proc/self/exe", &ours) != 0) return Writer::Unknown;
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  if (::stat(link.c_str(), &theirs) != 0)
    // Gone meanwhile, a zombie, or a kernel thread: none of them writes files.
    return errno == ENOENT ? Writer::Gone : Writer::Unknown;
  if (ours.st_dev == theirs.st_dev && ours.st_ino == theirs.st_ino) return Writer::Alive;
  const std::string ourPath = ProgramPath("/proc/self/exe");
  const std::string theirPath = ProgramPath(link);
  if (ourPath.empty() || theirPath.empty()) return Writer::Unknown;
  return ourPath == theirPath ? Writer::Alive : Writer::Gone;
}

}  // namespace

int CreateTemporaryBeside(const std::string& path, std::string& tempPath) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = dir + TemporaryName(base, static_cast<uint32_t>(::getpid()), ++g_nTempCount);
    const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  if (folder.empty()) return removed;
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return removed;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return removed;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const pid_t pid = static_cast<pid_t>(TemporaryWriterPid(name));
    if (pid == 0) continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (WriterState(pid) != Writer::Gone) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace platform
