// Ending a process tree by image name through /proc, without a shell.
//
// A process counts as named `imageName` when one of its names equals the image name or
// the image name with ".exe" removed or added: the base name of /proc/PID/exe (the
// program really running), the base name of argv[0] (what a script or a Wine program
// calls itself; '/' and '\' both separate), or /proc/PID/comm (the kernel's name, cut to
// 15 characters: a cut name counts only when the process shows no other name).
//
// To end a tree without letting it fork new children meanwhile, every member is first
// stopped (SIGSTOP), the scan is repeated until no new member turns up, and only then is
// every member killed (SIGKILL).
#include "platform/ProcessKiller.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "platform/common/ErrnoError.h"

namespace platform {

namespace {

constexpr size_t kCommChars = 15;     // TASK_COMM_LEN - 1
constexpr int kMaxStopRounds = 8;

struct ProcInfo {
  pid_t pid = 0;
  pid_t ppid = 0;
  uid_t uid = 0;
};

// The names a process goes by; empty when unknown.
struct ProcNames {
  std::string exe;    // base name of /proc/PID/exe
  std::string argv0;  // base name of argv[0]
  std::string comm;   // /proc/PID/comm, at most 15 characters
};

std::string ReadFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string BaseName(const std::string& path, const char* separators) {
  const size_t cut = path.find_last_of(separators);
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// PPid and the real uid from /proc/PID/status; false when the process is gone.
bool ReadStatus(pid_t pid, ProcInfo& info) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) return false;
  bool havePpid = false;
  bool haveUid = false;
  std::string line;
  while (std::getline(in, line) && !(havePpid && haveUid)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "PPid:") {
      long value = 0;
      havePpid = static_cast<bool>(fields >> value);
      info.ppid = static_cast<pid_t>(value);
    } else if (tag == "Uid:") {
      unsigned long value = 0;
      haveUid = static_cast<bool>(fields >> value);
      info.uid = static_cast<uid_t>(value);
    }
  }
  return havePpid && haveUid;
}

ProcNames ReadNames(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/";
  ProcNames names;
  char target[PATH_MAX];
  const ssize_t n = readlink((dir + "exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string exe(target, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";  // the file was replaced while running
    if (exe.size() > kDeleted.size() && exe.ends_with(kDeleted)) exe.resize(exe.size() - kDeleted.size());
    names.exe = BaseName(exe, "/");
  }
  std::ifstream cmdline(dir + "cmdline", std::ios::binary);
  std::string argv0;
  if (std::getline(cmdline, argv0, '\0')) names.argv0 = BaseName(argv0, "/\\");
  names.comm = ReadFirstLine(dir + "comm");
  return names;
}

bool EndsWithExe(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".exe";
}

// The names that count as `imageName`: itself and its twin with or without ".exe".
std::vector<std::string> Candidates(const std::string& imageName) {
  if (EndsWithExe(imageName)) return {imageName, imageName.substr(0, imageName.size() - 4)};
  return {imageName, imageName + ".exe"};
}

bool Matches(const ProcNames& names, const std::vector<std::string>& candidates) {
  auto equalsCandidate = [&](const std::string& name) {
    return !name.empty() && std::find(candidates.begin(), candidates.end(), name) != candidates.end();
  };
  if (equalsCandidate(names.exe) || equalsCandidate(names.argv0)) return true;
  if (names.comm.size() < kCommChars) return equalsCandidate(names.comm);
  // A comm of 15 characters may have been cut, so it could stand for any longer name that
  // begins with it: trusted only when the process shows no other name.
  if (!names.exe.empty() || !names.argv0.empty()) return false;
  return std::any_of(candidates.begin(), candidates.end(), [&](const std::string& c) {
    return c.size() >= kCommChars && c.compare(0, kCommChars, names.comm) == 0;
  });
}

// Every readable process; fails when /proc itself cannot be read.
Result<> ScanProcesses(std::vector<ProcInfo>& out) {
  DIR* proc = opendir("/proc");
  if (!proc) return ErrnoError("cannot read /proc", errno);
  while (dirent* entry = readdir(proc)) {
    const char* name = entry->d_name;
    if (!std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    ProcInfo info;
    info.pid = static_cast<pid_t>(pid);
    if (!ReadStatus(info.pid, info)) continue;
    out.push_back(std::move(info));
  }
  closedir(proc);
  return {};
}

// The processes of our own user named `imageName`, and all their descendants that also
// belong to our user. Never the calling process.
std::set<pid_t> FindTree(const std::vector<ProcInfo>& all, const std::vector<std::string>& candidates) {
  const uid_t self = getuid();
  const pid_t me = getpid();
  std::multimap<pid_t, pid_t> children;
  std::map<pid_t, uid_t> owner;
  std::vector<pid_t> pending;
  for (const ProcInfo& p : all) {
    children.emplace(p.ppid, p.pid);
    owner[p.pid] = p.uid;
    if (p.uid != self || p.pid == me) continue;
    if (Matches(ReadNames(p.pid), candidates)) pending.push_back(p.pid);
  }
  std::set<pid_t> tree;
  std::set<pid_t> visited;
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (!visited.insert(pid).second) continue;
    if (pid != me && owner[pid] == self) tree.insert(pid);
    // A child of another user (a set-uid program) is spared, but its own children of our
    // user are still part of the tree.
    auto range = children.equal_range(pid);
    for (auto it = range.first; it != range.second; ++it) pending.push_back(it->second);
  }
  return tree;
}

}  // namespace

Result<> KillProcessTreeByImageName(const std::string& imageName) {
  if (imageName.empty()) return {};
  const std::vector<std::string> candidates = Candidates(imageName);
  std::set<pid_t> stopped;
  for (int round = 0; round < kMaxStopRounds; ++round) {
    std::vector<ProcInfo> all;
    if (Result<> scanned = ScanProcesses(all); !scanned) {
      if (round == 0) return scanned;
      break;
    }
    // Stopped members cannot fork; members already stopped keep their children in the
    // tree, so a rescan finds what was forked before the stop.
    std::set<pid_t> tree = FindTree(all, candidates);
    bool grew = false;
    for (pid_t pid : tree) {
      if (stopped.insert(pid).second) {
        kill(pid, SIGSTOP);
        grew = true;
      }
    }
    if (!grew) break;
  }
  for (pid_t pid : stopped) kill(pid, SIGKILL);
  return {};
}

}  // namespace platform
