// Named manual-reset event across the processes of one user, in POSIX shared memory.
//
// The event is a small shared-memory object "/quintar-event-<uid>-<name>-<hash>" (mode
// 0600, owner checked on open) holding one 32-bit state word: 0 unsignalled, 1 signalled.
// Waiters sleep on that word with a shared futex, so a Set() from any process wakes them.
//
// Liveness: every holder keeps a shared flock() on the object. An opener that can take the
// lock exclusively knows that nobody holds the event, so it starts a fresh, unsignalled
// one; OpenExisting() gives up in that case. Opening and the last close take turns under a
// second lock on the same object (an OFD byte lock, independent of flock on Linux), so an
// opener never sees the moment between "exclusive" and "shared", and the last holder can
// remove the name without stranding a concurrent opener on the removed object.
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

// Shared-memory names are file names: keep the readable characters of the event name (for
// someone looking at /dev/shm) and make the name unique with a hash of the whole name.
std::string ObjectName(const std::string& name) {
  std::string readable;
  for (char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (keep && readable.size() < 64) readable += c;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
  return "/quintar-event-" + std::to_string(::geteuid()) + "-" + readable + "-" + hash;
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

// Only an object of our own user, not reachable by others, is ours; one that another user
// placed under our name is refused.
bool OwnedByUs(int fd, struct stat* st) {
  if (::fstat(fd, st) != 0) return false;
  if (!S_ISREG(st->st_mode) || st->st_uid != ::geteuid()) return false;
  if ((st->st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) return false;
  return true;
}

class ShmEvent final : public NamedEvent {
 public:
  ShmEvent(int fd, void* map, std::string objectName)
      : m_hFd(fd), m_pMap(map), m_sName(std::move(objectName)) {}

  ~ShmEvent() override {
    ::munmap(m_pMap, kObjectSize);
    // The last holder removes the name, so /dev/shm keeps nothing nobody uses. The gate
    // keeps an opener from taking hold of the object in between.
    if (Gate(m_hFd, true)) {
      if (Flock(m_hFd, LOCK_EX | LOCK_NB) == 0) ::shm_unlink(m_sName.c_str());
      Gate(m_hFd, false);
    }
    ::close(m_hFd);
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

  int m_hFd;
  void* m_pMap;
  std::string m_sName;
};

static_assert(std::atomic_ref<uint32_t>::is_always_lock_free, "the state word is shared between processes");

std::unique_ptr<NamedEvent> Open(const std::string& name, bool create) {
  const std::string objectName = ObjectName(name);
  // An opener may meet an object whose last holder has just removed its name; it then
  // starts again with the name's current object.
  for (int attempt = 0; attempt < 100; ++attempt) {
    // Not inherited by child processes: a long-lived child would keep the event, and a
    // stop request in it, alive for every later instance.
    const int fd = ::shm_open(objectName.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (!OwnedByUs(fd, &st) || !Gate(fd, true)) {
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
      ::shm_unlink(objectName.c_str());
      ::close(fd);
      return nullptr;
    }
    // The first holder sizes the object; a smaller one held by others is not ours to touch
    // (reading past its end would fault).
    const bool sized = now.st_size >= static_cast<off_t>(kObjectSize);
    const bool ok = sized || (alone && ::ftruncate(fd, kObjectSize) == 0);
    void* map = ok ? ::mmap(nullptr, kObjectSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
      ::close(fd);
      return nullptr;
    }
    if (alone) std::atomic_ref<uint32_t>(*static_cast<uint32_t*>(map)).store(0);  // a fresh event
    // From exclusive (first holder) or nothing to shared; under the gate nobody else can
    // hold it exclusively, so this does not block.
    if (Flock(fd, LOCK_SH) != 0) {
      ::munmap(map, kObjectSize);
      ::close(fd);
      return nullptr;
    }
    Gate(fd, false);
    return std::make_unique<ShmEvent>(fd, map, objectName);
  }
  return nullptr;
}

}  // namespace

std::unique_ptr<NamedEvent> NamedEvent::CreateOrOpen(const std::string& name) { return Open(name, true); }

std::unique_ptr<NamedEvent> NamedEvent::OpenExisting(const std::string& name) { return Open(name, false); }

}  // namespace platform
