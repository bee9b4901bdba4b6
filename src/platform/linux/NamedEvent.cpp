// Named manual-reset event across the processes of one user, in a file of the user's own
// directory.
//
// The place is found from the effective user id alone, never from the environment, so the
// service and quintar-stop agree whatever their XDG_RUNTIME_DIR or TMPDIR: "/run/user/<uid>"
// when it is a real directory of this user with mode 0700 (the session's runtime
// directory), else "/tmp/quintar-<uid>", created with mode 0700 and used only while it is a
// real directory (not a symbolic link) of this user with mode 0700. No other user can
// create a name in either, so none can take the event's name before the service starts;
// an object there that is not a regular file of this user is refused all the same.
//
// The event is the file "quintar-event-<name>-<hash>" in that place (mode 0600, opened
// without following links, owner and type checked) holding one 32-bit state word: 0
// unsignalled, 1 signalled. Waiters sleep on that word with a shared futex, so a Set() from
// any process wakes them.
//
// Liveness: every holder keeps a shared flock() on the file. An opener that can take the
// lock exclusively knows that nobody holds the event, so it starts a fresh, unsignalled
// one; OpenExisting() gives up in that case. Opening and the last close take turns under a
// second lock on the same file (an OFD byte lock, independent of flock on Linux), so an
// opener never sees the moment between "exclusive" and "shared", and the last holder can
// remove the name without stranding a concurrent opener on the removed file.
#include "platform/NamedEvent.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

constexpr size_t kObjectSize = 64;

uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Event names become file names: keep the readable characters of the name (for someone
// looking at the folder) and make the file name unique with a hash of the whole name.
std::string ObjectName(const std::string& name) {
  std::string readable;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (keep && readable.size() < 64) readable += c;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  return "quintar-event-" + readable + "-" + hash;
}

std::string WithErrno(const std::string& what, int err) { return what + ": " + std::strerror(err); }

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Opens `path` as this user's private folder: a real directory (not a link), owned by
// `uid`, mode 0700. With `repairMode` (our own folder under /tmp), a folder that lacks only
// some of the owner's own bits (a creator's umask) gets them back; one that others may
// enter is refused all the same. -1 otherwise, `why` telling how.
int OpenPrivateDir(const std::string& path, uid_t uid, bool repairMode, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      *why = path + " is a symbolic link";
    else if (err == ENOTDIR)
      *why = path + " is not a directory";
    else
      *why = WithErrno("cannot open " + path, err);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = WithErrno("cannot examine " + path, errno);
  } else if (st.st_uid != uid) {
    *why = path + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
  } else if ((st.st_mode & 077) != 0 || (!repairMode && (st.st_mode & 0700) != 0700)) {
    *why = path + " has mode " + Octal(st.st_mode) + ", not 0700";
  } else if ((st.st_mode & 0700) != 0700 && ::fchmod(fd, 0700) != 0) {
    *why = WithErrno("cannot set the mode of " + path, errno);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// The folder of this user's events, open; -1 when there is none to use, `why` telling
// why (left empty when `create` is false and the folder does not exist: no event does).
int OpenPlace(bool create, std::string* path, std::string* why) {
  const uid_t uid = ::geteuid();
  const std::string runtime = "/run/user/" + std::to_string(uid);
  std::string notRuntime;
  int fd = OpenPrivateDir(runtime, uid, false, &notRuntime);
  if (fd >= 0) {
    *path = runtime;
    return fd;
  }
  *path = "/tmp/quintar-" + std::to_string(uid);
  if (create) {
    if (::mkdir(path->c_str(), 0700) != 0 && errno != EEXIST) {
      *why = WithErrno("cannot create " + *path, errno);
      return -1;
    }
  } else {
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 && errno == ENOENT) return -1;
  }
  return OpenPrivateDir(*path, uid, true, why);
}

// The open/close gate: an OFD write lock on byte 0, held only for a moment.
bool Gate(int fd, bool lock) {
  struct flock fl {};
  fl.l_type = lock ? F_WRLCK : F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  for (;;) {
    if (::fcntl(fd, lock ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

int Flock(int fd, int op) {
  for (;;) {
    if (::flock(fd, op) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Only a regular file of our own user, not reachable by others, is ours; anything else
// under our name is refused.
bool OwnedByUs(int fd, const std::string& shown, std::string* why) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *why = WithErrno("cannot examine " + shown, errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = shown + " is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    *why = shown + " belongs to user " + std::to_string(st.st_uid) + ", not to this user";
    return false;
  }
  // 0600 whatever the creator's umask left: every process of the user opens it for writing.
  if ((st.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0) {
    *why = WithErrno("cannot set the mode of " + shown, errno);
    return false;
  }
  return true;
}

class CFileEvent final : public INamedEvent {
 public:
  CFileEvent(int dirFd, int fd, void* map, std::string objectName)
      : m_hDir(dirFd), m_hFd(fd), m_pMap(map), m_sName(std::move(objectName)) {}

  ~CFileEvent() override {
    ::munmap(m_pMap, kObjectSize);
    // The last holder removes the name, so the folder keeps nothing nobody uses. The gate
    // keeps an opener from taking hold of the file in between.
    if (Gate(m_hFd, true)) {
      if (Flock(m_hFd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(m_hDir, m_sName.c_str(), 0);
      Gate(m_hFd, false);
    }
    ::close(m_hFd);
    ::close(m_hDir);
  }

  void Set() override {
    State().store(1, std::memory_order_release);
    ::syscall(SYS_futex, Word(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  }

  void Reset() override { State().store(0, std::memory_order_release); }

  bool Wait(int timeoutMs) override {
    using Clock = std::chrono::steady_clock;
    const bool forever = timeoutMs < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeoutMs);
    for (;;) {
      if (State().load(std::memory_order_acquire) != 0) return true;
      struct timespec ts {};
      struct timespec* tsp = nullptr;
      if (!forever) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        ts.tv_sec = static_cast<time_t>(left.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(left.count() % 1000000000);
        tsp = &ts;
      }
      // Sleeps only while the word is still 0; a Set() in between makes it return at once.
      ::syscall(SYS_futex, Word(), FUTEX_WAIT, 0, tsp, nullptr, 0);
    }
  }

 private:
  uint32_t* Word() const { return static_cast<uint32_t*>(m_pMap); }
  std::atomic_ref<uint32_t> State() const { return std::atomic_ref<uint32_t>(*Word()); }

  int m_hDir;
  int m_hFd;
  void* m_pMap;
  std::string m_sName;
};

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free, "the state word is shared between processes");

// Opens (or creates) the event file in the folder `dir`. Null with `why` set on failure;
// null with `why` empty when `create` is false and no process holds the event.
std::unique_ptr<INamedEvent> OpenIn(int dir, const std::string& place, const std::string& name, bool create,
                                   std::string* why) {
  const std::string objectName = ObjectName(name);
  const std::string shown = place + "/" + objectName;
  // An opener may meet a file whose last holder has just removed its name; it then starts
  // again with the name's current file.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Not inherited by child processes: a long-lived child would keep the event, and a
    // stop request in it, alive for every later instance. A link is never followed.
    const int fd = ::openat(dir, objectName.c_str(),
                            O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600);
    if (fd < 0) {
      const int err = errno;
      if (err == ENOENT && !create) return nullptr;
      *why = err == ELOOP ? shown + " is a symbolic link" : WithErrno("cannot open " + shown, err);
      return nullptr;
    }
    if (!OwnedByUs(fd, shown, why)) {
      ::close(fd);
      return nullptr;
    }
    if (!Gate(fd, true)) {
      *why = WithErrno("cannot lock " + shown, errno);
      ::close(fd);
      return nullptr;
    }
    struct stat now {};
    if (::fstat(fd, &now) != 0 || now.st_nlink == 0) {  // removed meanwhile
      ::close(fd);
      if (!create) return nullptr;
      continue;
    }
    const bool alone = Flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (alone && !create) {  // nobody holds it: it does not exist (a crashed holder's leftover)
      ::unlinkat(dir, objectName.c_str(), 0);
      ::close(fd);
      return nullptr;
    }
    // The first holder sizes the file; a smaller one held by others is not ours to touch
    // (reading past its end would fault).
    const bool sized = now.st_size >= static_cast<off_t>(kObjectSize);
    if (!sized && !alone) {
      *why = shown + " is held by another process but too small";
      ::close(fd);
      return nullptr;
    }
    void* map = MAP_FAILED;
    if (sized || ::ftruncate(fd, kObjectSize) == 0)
      map = ::mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
      *why = WithErrno("cannot map " + shown, errno);
      ::close(fd);
      return nullptr;
    }
    if (alone) std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(map)).store(0);  // a fresh event
    // From exclusive (first holder) or nothing to shared; under the gate nobody else can
    // hold it exclusively, so this does not block.
    if (const int err = Flock(fd, LOCK_SH); err != 0) {
      *why = WithErrno("cannot lock " + shown, err);
      ::munmap(map, kObjectSize);
      ::close(fd);
      return nullptr;
    }
    Gate(fd, false);
    return std::make_unique<CFileEvent>(dir, fd, map, objectName);
  }
  *why = shown + " keeps being removed while it is opened";
  return nullptr;
}

INamedEvent::Opened Open(const std::string& name, bool create) {
  std::string reason;
  std::string place;
  std::unique_ptr<INamedEvent> event;
  const int dir = OpenPlace(create, &place, &reason);
  if (dir >= 0) {
    event = OpenIn(dir, place, name, create, &reason);
    if (!event) ::close(dir);  // the event owns the folder's descriptor otherwise
  }
  if (event) return event;
  // Without a reason, nothing failed: no process holds the event.
  return Error{reason.empty() ? Error::Kind::NotFound : Error::Kind::Failed, 0, reason};
}

}  // namespace

INamedEvent::Opened INamedEvent::CreateOrOpen(const std::string& name) { return Open(name, true); }

INamedEvent::Opened INamedEvent::OpenExisting(const std::string& name) { return Open(name, false); }

}  // namespace platform
