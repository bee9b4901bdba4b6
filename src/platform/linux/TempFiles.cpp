#include "platform/TempFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string_view>

#include "platform/common/ErrnoError.h"
#include "platform/common/TempFilesOs.h"

namespace platform {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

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

// An entry of the folder open as `dirFd`, looked at and removed relative to it.
class CEntry final : public os::CFolderEntry {
 public:
  CEntry(int dirFd, const std::string& name) : m_hDir(dirFd), m_sName(name) {}
  bool IsRegularFile() const override {
    struct stat st {};
    return ::fstatat(m_hDir, m_sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  }
  Result<> Remove() const override {
    if (::unlinkat(m_hDir, m_sName.c_str(), 0) == 0) return {};
    return ErrnoError("cannot remove " + m_sName, errno);
  }

 private:
  int m_hDir;
  const std::string& m_sName;
};

}  // namespace

size_t os::LastFolderSeparator(const std::string& path) { return path.rfind('/'); }

uint32_t os::CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

Result<int> os::CreateNewFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  return ErrnoError("cannot create " + path, errno);
}

os::Writer os::WriterState(uint32_t writer) {
  const pid_t pid = static_cast<pid_t>(writer);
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

void os::ForEachFolderEntry(const std::string& folder,
                            const std::function<void(const std::string&, const CFolderEntry&)>& visit) {
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return;
  DIR* dir = ::fdopendir(dirFd);
  if (!dir) {
    ::close(dirFd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    visit(name, CEntry(dirFd, name));
  }
  ::closedir(dir);
}

}  // namespace platform
