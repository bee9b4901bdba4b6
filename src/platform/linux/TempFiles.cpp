#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kTempMark = ".tmp";
constexpr std::string_view kDeletedMark = " (deleted)";

std::atomic<unsigned> g_nTempCount{0};

bool IsNumber(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The writers never put a leading zero.
  return s.size() == 1 || s.front() != '0';
}

// The PID of ".NAME.tmp.PID.N", or nothing when `name` does not follow that naming.
std::optional<pid_t> WriterPid(std::string_view name) {
  const size_t countDot = name.rfind('.');
  if (countDot == std::string_view::npos || !IsNumber(name.substr(countDot + 1))) return std::nullopt;
  name = name.substr(0, countDot);
  const size_t pidDot = name.rfind('.');
  if (pidDot == std::string_view::npos) return std::nullopt;
  const std::string_view pidText = name.substr(pidDot + 1);
  if (!IsNumber(pidText)) return std::nullopt;
  name = name.substr(0, pidDot);
  // What is left is ".NAME.tmp" with a NAME of at least one character.
  if (name.size() < 2 + kTempMark.size() || name.front() != '.' ||
      name.substr(name.size() - kTempMark.size()) != kTempMark)
    return std::nullopt;
  const unsigned long long pid = std::stoull(std::string(pidText));
  if (pid == 0 || pid > static_cast<unsigned long long>(INT_MAX)) return std::nullopt;
  return static_cast<pid_t>(pid);
}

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
  const std::string prefix = dir + "." + base + std::string(kTempMark) + "." + std::to_string(::getpid()) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = prefix + std::to_string(++g_nTempCount);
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
    const std::optional<pid_t> pid = WriterPid(name);
    if (!pid) continue;
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (WriterState(*pid) != Writer::Gone) continue;
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) removed.push_back(name);
  }
  ::closedir(dir);
  return removed;
}

}  // namespace platform
