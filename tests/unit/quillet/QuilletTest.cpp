// The real logging library: what log_write puts into quintar.log beside the test binary.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ExePath.h"
#include "quillet/quillet.h"

namespace {

// Every test's lines carry a marker of its own; test processes may share the log file.
std::string Marker(const std::string& what) {
  // The counter and the process id keep markers apart, within one process and between several. The
  // closing bracket matters too: without it, a marker ending in 1 would also be found in lines
  // whose marker ends in 12.
  static std::atomic<int> counter{0};
  return "<" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ">";
}

// All lines of the log and its rotated copies that contain `marker`, in file order.
std::vector<std::string> LinesWith(const std::string& marker) {
  std::vector<std::string> found;
  const std::string base = platform::ExecutableDir() + "quintar";
  // A file that does not exist leaves its stream failed, so the read loop ends at once and adds
  // nothing.
  for (const std::string& path : {base + ".2.log", base + ".1.log", base + ".log"}) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
      if (line.find(marker) != std::string::npos) found.push_back(line);
  }
  return found;
}

// The text after the line's time, level and thread fields.
std::string TextOf(const std::string& line) {
  // For "... [info] [17] a] b" the first search stops at the bracket after "info", the second
  // starts inside the thread field and stops at the one after 17, which leaves "a] b". Brackets in
  // the text itself therefore do no harm. A line without these fields gives an empty string.
  size_t pos = line.find("] [");
  pos = pos == std::string::npos ? pos : line.find("] ", pos + 3);
  return pos == std::string::npos ? std::string() : line.substr(pos + 2);
}

// Logged during static initialisation, before main.
const std::string kEarlyMarker = Marker("early");
// This must stay below kEarlyMarker: within one source file, dynamic initialisation follows the
// order of definition.
const bool kEarlyLogged = [] {
  log_write(2, "static init %s\n", kEarlyMarker.c_str());
  return true;
}();

// In the copy of this program that WithoutALogFileStderrRemains runs: log one line, leave.
const bool kHelperDone = [] {
  // This runs before main, so the copy leaves without running any tests. Otherwise it would reach
  // the test that started it and start a further copy.
  if (const char* text = std::getenv("QUILLET_TEST_TEXT")) {
    log_write(2, "%s\n", text);
    std::_Exit(0);
  }
  return false;
}();

TEST(Quillet, WritesBesideTheExecutableFromStaticInitialisation) {
  ASSERT_TRUE(kEarlyLogged && !kHelperDone);
  const auto lines = LinesWith(kEarlyMarker);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "static init " + kEarlyMarker);
}

TEST(Quillet, FormatsTheConversionsInUse) {
  const std::string m = Marker("fmt");
  const char* volatile nullText = nullptr;  // unknown to the compiler's format check
  log_write(2, "%s CLive::GetMicVol, current vol: %d", m.c_str(), -42);
  // 4000000000 does not fit a signed 32-bit int; formatted as one it would come out as -294967296.
  log_write(2, "%s u=%u x=%x s=%s", m.c_str(), 4000000000u, 0xBEEFu, "text");
  log_write(2, "%s null=%s", m.c_str(), nullText);
  log_write(2, "%s percent %% kept", m.c_str());
  const std::vector<std::string> want = {m + " CLive::GetMicVol, current vol: -42",
                                         m + " u=4000000000 x=beef s=text", m + " null=(null)",
                                         m + " percent % kept"};
  const auto lines = LinesWith(m);
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(TextOf(lines[i]), want[i]);
}

TEST(Quillet, LevelsAreNamed) {
  // Levels outside 0 to 3 take the name of the nearest end: -1 counts as error, 1000 as debug.
  const std::pair<int, const char*> levels[] = {
      {0, "[error]"}, {1, "[warning]"}, {2, "[info]"}, {3, "[debug]"}, {-1, "[error]"}, {1000, "[debug]"}};
  for (const auto& [level, name] : levels) {
    const std::string m = Marker("level");
    log_write(level, "%s", m.c_str());
    const auto lines = LinesWith(m);
    ASSERT_EQ(lines.size(), 1u) << level;
    EXPECT_NE(lines[0].find(name), std::string::npos) << level << ": " << lines[0];
  }
}

TEST(Quillet, OneTrailingLineFeedIsNotDoubled) {
  const std::string m = Marker("eol");
  log_write(2, "%s one\n", m.c_str());
  log_write(2, "%s two\n\n", m.c_str());  // only the last line feed is the line end
  log_write(2, "%s none", m.c_str());

  // The file is read whole here because LinesWith splits at line feeds and so cannot show how many
  // there were.
  std::ifstream in(platform::ExecutableDir() + "quintar.log", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // The 2 is the first character of the next entry, so exactly one line feed must lie between the
  // two.
  EXPECT_NE(text.find(m + " one\n2"), std::string::npos);
  EXPECT_NE(text.find(m + " two\n\n2"), std::string::npos);
  EXPECT_NE(text.find(m + " none\n"), std::string::npos);
  EXPECT_EQ(text.find(m + " one\n\n"), std::string::npos);
}

TEST(Quillet, LongTextsArrayWhole) {
  const std::string m = Marker("long");
  std::string big(10 * 1024, 'x');
  // Every 97th character becomes a letter that moves on by one, 'a' at 0, 'b' at 97, and 'a' again
  // at 2522, so a piece that is dropped or moved is likely to show in the comparison.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + (i / 97) % 26);
  log_write(2, "%s %s end", m.c_str(), big.c_str());
  const auto lines = LinesWith(m);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), m + " " + big + " end");
}

TEST(Quillet, ConcurrentCallersAllArrive) {
  const std::string m = Marker("threads");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  // The thread number is captured by value, since the loop changes it while the threads run.
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_write(2, "%s t%d i%d\n", m.c_str(), t, i);
    });
  for (auto& th : threads) th.join();
  // A set folds duplicates together, so 1600 entries mean 1600 different texts. With the lookups
  // below, these are exactly the expected ones: none lost, none mixed with another.
  std::set<std::string> texts;
  for (const std::string& line : LinesWith(m)) texts.insert(TextOf(line));
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      ASSERT_TRUE(texts.count(m + " t" + std::to_string(t) + " i" + std::to_string(i))) << t << " " << i;
}

TEST(Quillet, CallsDuringProcessExitAreSafe) {
  const std::string m = Marker("exit");
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Waiting for ten lines makes sure that the thread is busy logging when exit begins. It may
    // keep using the marker by reference, because std::exit does not unwind this stack frame.
    static std::atomic<int> logged{0};
    std::thread([&] {
      for (;;) {
        log_write(2, "%s still logging", m.c_str());
        ++logged;
      }
    }).detach();
    while (logged < 10) std::this_thread::yield();
    std::exit(0);  // static destructors run while the thread keeps logging
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  // The exit code has a meaning only after a normal exit; -1 makes the check fail after a signal.
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(Quillet, WithoutALogFileStderrRemains) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quintar-quillet-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;
  // A copy of this program whose log file cannot be opened (a folder has its name); it
  // finds libquillet.so through the service folder, as the original does.
  fs::create_directories(root / "tests" / "quintar.log");
  fs::create_directory_symlink(fs::canonical(platform::ExecutableDir() + "../bin"), root / "bin");
  fs::copy_file(platform::ExecutablePath(), root / "tests" / "unit_quillet");
  const std::string m = Marker("stderr");
  // The quotes keep the shell from taking the marker's angle brackets as redirections. The order
  // of the real redirections counts: stderr goes to the pipe first, then stdout alone is
  // discarded.
  const std::string cmd = "QUILLET_TEST_TEXT='" + m + "' " + (root / "tests" / "unit_quillet").string() +
                          " 2>&1 >/dev/null";
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
  const int status = ::pclose(out);
  fs::remove_all(root);
  EXPECT_EQ(status, 0);
  // This searches instead of comparing the whole output, as the copy also logs its early line
  // before this one.
  EXPECT_NE(text.find("] " + m + "\n"), std::string::npos) << text;
}

}  // namespace
