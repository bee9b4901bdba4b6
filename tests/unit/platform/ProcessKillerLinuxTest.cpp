// The process-tree killer against real processes: copies of /bin/sleep and /bin/sh under
// names no other process on the machine uses.
#include "platform/ProcessKiller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class ProcessKillerLinux : public ::testing::Test {
 protected:
  void SetUp() override {
    // Orphaned grandchildren come back to us, so their end can be told by waitpid.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    char pattern[] = "/tmp/pktXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    chmod(dir.c_str(), 0755);  // other users run copies from here too
    tag = std::to_string(getpid() % 100000);
  }
  void TearDown() override {
    for (pid_t pid : spawned) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(dir);
  }

  // A copy of `program` named `name` in the test folder.
  std::string Copy(const std::string& program, const std::string& name) {
    const std::string path = dir + "/" + name;
    fs::copy_file(program, path);
    chmod(path.c_str(), 0755);
    return path;
  }

  // Runs `path` with `args`, as `uid` when given; returns once it has become `path`.
  pid_t Spawn(const std::string& path, std::vector<std::string> args, std::optional<uid_t> uid = {}) {
    std::vector<char*> argv;
    args.insert(args.begin(), path);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(126);
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    spawned.push_back(pid);
    const std::string target = fs::canonical(path);
    WaitUntil([&] { return ExePath(pid) == target; });
    return pid;
  }

  static std::string ExePath(pid_t pid) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  }

  static std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("PPid:", 0) == 0 && std::atoi(line.c_str() + 5) == parent) children.push_back(std::stoi(name));
    }
    return children;
  }

  template <typename F>
  static void WaitUntil(F done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // True when our child `pid` was ended by SIGKILL (reaped here); false while it runs.
  bool Killed(pid_t pid) {
    int status = 0;
    pid_t r = 0;
    WaitUntil([&] { return (r = waitpid(pid, &status, WNOHANG)) != 0; });
    if (r != pid) return false;
    std::erase(spawned, pid);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // A signal sent before the kill call returned has landed by the time the grace is over.
  bool Running(pid_t pid) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return waitpid(pid, nullptr, WNOHANG) == 0;
  }

  std::string dir;
  std::string tag;
  std::vector<pid_t> spawned;
};

TEST_F(ProcessKillerLinux, EndsTheNamedProcessesWithAllTheirDescendantsOnly) {
  const std::string shell = Copy("/bin/sh", "pktsh" + tag);
  const pid_t parent = Spawn(shell, {"-c", "sleep 300 & sleep 301 & wait"});
  WaitUntil([&] { return ChildrenOf(parent).size() == 2; });
  const std::vector<pid_t> children = ChildrenOf(parent);
  ASSERT_EQ(children.size(), 2u);
  const pid_t bystander = Spawn("/bin/sleep", {"302"});  // a plain sleep outside the tree

  EXPECT_TRUE(platform::KillProcessTreeByImageName("pktsh" + tag + ".exe"));

  EXPECT_TRUE(Killed(parent));
  for (pid_t child : children) {
    // Reparented to us once their parent ended.
    spawned.push_back(child);
    EXPECT_TRUE(Killed(child)) << child;
  }
  EXPECT_TRUE(Running(bystander));
}

TEST_F(ProcessKillerLinux, MatchesTheImageNameWithOrWithoutExe) {
  struct Case {
    std::string program;  // file name of the running copy
    std::string image;    // name asked for
    bool ends;
  } cases[] = {
      {"pkta" + tag, "pkta" + tag + ".exe", true},
      {"pktb" + tag + ".exe", "pktb" + tag, true},
      {"pktc" + tag, "pktc" + tag, true},
      {"pktd" + tag, "pktd" + tag + "x", false},
      {"pkte" + tag + "x", "pkte" + tag, false},
      // Longer than the kernel's 15-character name: the full names decide.
      {"pkt_long_name_" + tag + "_one", "pkt_long_name_" + tag + "_one.exe", true},
      {"pkt_long_name_" + tag + "_two", "pkt_long_name_" + tag + "_other", false},
  };
  for (const Case& c : cases) {
    const pid_t pid = Spawn(Copy("/bin/sleep", c.program), {"300"});
    EXPECT_TRUE(platform::KillProcessTreeByImageName(c.image));
    if (c.ends)
      EXPECT_TRUE(Killed(pid)) << c.program << " by " << c.image;
    else
      EXPECT_TRUE(Running(pid)) << c.program << " by " << c.image;
  }
}

TEST_F(ProcessKillerLinux, SparesTheCallerAndItsChildren) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string ownName = fs::path(std::string(self, static_cast<size_t>(n))).filename();
  const pid_t child = Spawn("/bin/sleep", {"300"});
  EXPECT_TRUE(platform::KillProcessTreeByImageName(ownName));
  EXPECT_TRUE(Running(child));
}

TEST_F(ProcessKillerLinux, SparesProcessesOfOtherUsers) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const std::string name = "pktu" + tag;
  const std::string path = Copy("/bin/sleep", name);
  const pid_t other = Spawn(path, {"300"}, uid_t{65534});
  const pid_t own = Spawn(path, {"300"});
  EXPECT_TRUE(platform::KillProcessTreeByImageName(name));
  EXPECT_TRUE(Killed(own));
  EXPECT_TRUE(Running(other));
}

}  // namespace
