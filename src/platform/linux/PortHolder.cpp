#include "platform/PortHolder.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

constexpr const char* kListen = "0A";  // TCP_LISTEN in /proc/net/tcp's "st" column

struct Listener {
  std::string inode;
  uid_t uid = 0;
};

// The listening sockets on `port` in one of /proc/net/tcp, /proc/net/tcp6. Each line:
// sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
void FindListeners(const char* table, uint16_t port, std::vector<Listener>& out) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, timeout;
    Listener listener;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> listener.uid >> timeout >>
          listener.inode))
      continue;
    const size_t colon = local.rfind(':');
    if (state != kListen || colon == std::string::npos) continue;
    if (std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port) out.push_back(listener);
  }
}

bool AllDigits(const char* text) {
  if (*text == '\0') return false;
  for (; *text; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// Whether process `pid` has the socket `link` ("socket:[INODE]") among its descriptors.
bool HoldsSocket(const std::string& pid, const std::string& link) {
  const std::string folder = "/proc/" + pid + "/fd";
  DIR* fds = ::opendir(folder.c_str());
  if (!fds) return false;  // another user's process
  bool holds = false;
  while (dirent* fd = ::readdir(fds)) {
    if (!AllDigits(fd->d_name)) continue;
    char target[64];
    const std::string path = folder + "/" + fd->d_name;
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n > 0 && static_cast<size_t>(n) == link.size() && link.compare(0, link.size(), target, n) == 0) {
      holds = true;
      break;
    }
  }
  ::closedir(fds);
  return holds;
}

std::string ProgramName(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The process holding `listener`: only the processes of the socket's owner are looked into.
void FindProcess(const Listener& listener, PortHolder& holder) {
  const std::string link = "socket:[" + listener.inode + "]";
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* entry = ::readdir(proc)) {
    if (!AllDigits(entry->d_name)) continue;
    const std::string pid = entry->d_name;
    struct stat info {};
    if (::stat(("/proc/" + pid).c_str(), &info) != 0 || info.st_uid != listener.uid) continue;
    if (!HoldsSocket(pid, link)) continue;
    holder.pid = static_cast<uint32_t>(std::strtoul(pid.c_str(), nullptr, 10));
    holder.self = holder.pid == static_cast<uint32_t>(::getpid());
    holder.program = ProgramName(pid);
    break;
  }
  ::closedir(proc);
}

// "name (uid N)", or "uid N" for a user without a name.
std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  const std::string id = "uid " + std::to_string(uid);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return id;
  return std::string(found->pw_name) + " (" + id + ")";
}

}  // namespace

PortHolder FindPortHolder(uint16_t port) {
  PortHolder holder;
  std::vector<Listener> listeners;
  FindListeners("/proc/net/tcp", port, listeners);
  FindListeners("/proc/net/tcp6", port, listeners);
  if (listeners.empty()) return holder;
  holder.found = true;
  holder.otherUser = listeners.front().uid != ::geteuid();
  holder.user = UserName(listeners.front().uid);
  for (const Listener& listener : listeners) {
    FindProcess(listener, holder);
    if (holder.pid != 0) break;
  }
  return holder;
}

}  // namespace platform
