// The real logging library: what log_write puts into quintar.log beside the test binary.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ExePath.h"
#include "quillet/quillet.h"

namespace {

// Every test's lines carry a marker of its own; test processes may share the log file.
std::string Marker(const std::string& what) {
  static std::atomic<int> counter{0};
  return "<" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ">";
}

// All lines of the log and its rotated copies that contain `marker`, in file order.
std::vector<std::string> LinesWith(const std::string& marker) {
  std::vector<std::string> found;
  const std::string base = platform::ExecutableDir() + "quintar";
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
  size_t pos = line.find("] [");
  pos = pos == std::string::npos ? pos : line.find("] ", pos + 3);
  return pos == std::string::npos ? std::string() : line.substr(pos + 2);
}

// Logged during static initialisation, before main.
const std::string kEarlyMarker = Marker("early");
const bool kEarlyLogged = [] {
  log_write(kLogInfo, "static init %s\n", kEarlyMarker.c_str());
  return true;
}();

// The log's size now.
off_t LogSize() {
  struct stat st {};
  return ::stat((platform::ExecutableDir() + "quintar.log").c_str(), &st) == 0 ? st.st_size : -1;
}

// In a copy of this program run by RunCopy: what the test asked of it, then leave.
const bool kHelperDone = [] {
  if (const char* text = std::getenv("QUILLET_TEST_TEXT")) {
    log_write(kLogInfo, "%s\n", text);
    std::_Exit(0);
  }
  if (const char* marker = std::getenv("QUILLET_TEST_CUT")) {
    // A file that takes only 40 more bytes, as a full disk would: the next line is cut
    // short, the one after is not written at all, then there is room again.
    std::signal(SIGXFSZ, SIG_IGN);
    log_write(kLogInfo, "before %s\n", marker);
    struct rlimit limit {};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const struct rlimit saved = limit;
    limit.rlim_cur = static_cast<rlim_t>(LogSize() + 40);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    log_write(kLogInfo, "cut %s %s\n", marker, std::string(200, 'x').c_str());
    log_write(kLogInfo, "lost %s\n", marker);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    log_write(kLogInfo, "after %s\n", marker);
    std::_Exit(0);
  }
  if (const char* how = std::getenv("QUILLET_TEST_CRASH")) {
    // Lines that wait when the process crashes: a fault, or an abort.
    log_gather(1);
    log_write(kLogInfo, "gathered %s one\n", std::getenv("QUILLET_TEST_MARKER"));
    log_write(kLogInfo, "gathered %s two\n", std::getenv("QUILLET_TEST_MARKER"));
    if (std::string(how) == "abort") std::abort();
    // A page that may not be written: a fault of the hardware's own, which no sanitizer
    // checks before it happens.
    void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    *static_cast<volatile int*>(page) = 1;
    std::_Exit(0);
  }
  if (const char* marker = std::getenv("QUILLET_TEST_ROTATE")) {
    const std::string big(10 * 1024, 'r');
    for (int i = 0; i < 5000; ++i) log_write(kLogInfo, "%s %d %s\n", marker, i, big.c_str());
    std::_Exit(0);
  }
  return false;
}();

// Runs a copy of this program, with `env` before its command, from a folder of its own (so
// its quintar.log is its own) after `prepare` has made that folder ready; it finds
// libquillet.so through the service folder, as the original does. Gives what it wrote to
// stderr; `folder` is removed afterwards unless `keep` is given, which receives it.
std::string RunCopy(const std::string& env, const std::function<void(const std::filesystem::path&)>& prepare,
                    int* status, std::filesystem::path* keep = nullptr) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/quintar-quillet-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return "mkdtemp failed";
  const fs::path root = tmpl;
  fs::create_directories(root / "tests");
  prepare(root / "tests");
  fs::create_directory_symlink(fs::canonical(platform::ExecutableDir() + "../bin"), root / "bin");
  fs::copy_file(platform::ExecutablePath(), root / "tests" / "unit_quillet");
  const std::string cmd = env + " " + (root / "tests" / "unit_quillet").string() + " 2>&1 >/dev/null";
  std::string text;
  if (FILE* out = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) text.append(buf, n);
    *status = ::pclose(out);
  }
  if (keep)
    *keep = root;
  else
    fs::remove_all(root);
  return text;
}

// The lines of a copy's log, without the one every copy logs during static initialisation.
std::vector<std::string> LinesOf(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (line.find("] static init <early-") == std::string::npos) lines.push_back(line);
  return lines;
}

TEST(QuilletLinux, WritesBesideTheExecutableFromStaticInitialisation) {
  ASSERT_TRUE(kEarlyLogged && !kHelperDone);
  const auto lines = LinesWith(kEarlyMarker);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), "static init " + kEarlyMarker);
}

TEST(QuilletLinux, FormatsTheConversionsInUse) {
  const std::string m = Marker("fmt");
  const char* volatile nullText = nullptr;  // unknown to the compiler's format check
  log_write(kLogInfo, "%s CLive::GetMicVol, current vol: %d", m.c_str(), -42);
  log_write(kLogInfo, "%s u=%u x=%x s=%s", m.c_str(), 4000000000u, 0xBEEFu, "text");
  log_write(kLogInfo, "%s null=%s", m.c_str(), nullText);
  log_write(kLogInfo, "%s percent %% kept", m.c_str());
  const std::vector<std::string> want = {m + " CLive::GetMicVol, current vol: -42",
                                         m + " u=4000000000 x=beef s=text", m + " null=(null)",
                                         m + " percent % kept"};
  const auto lines = LinesWith(m);
  ASSERT_EQ(lines.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(TextOf(lines[i]), want[i]);
}

TEST(QuilletLinux, LevelsAreNamed) {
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

TEST(QuilletLinux, OneTrailingLineFeedIsNotDoubled) {
  const std::string m = Marker("eol");
  log_write(kLogInfo, "%s one\n", m.c_str());
  log_write(kLogInfo, "%s two\n\n", m.c_str());  // only the last line feed is the line end
  log_write(kLogInfo, "%s none", m.c_str());

  std::ifstream in(platform::ExecutableDir() + "quintar.log", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  EXPECT_NE(text.find(m + " one\n2"), std::string::npos);
  EXPECT_NE(text.find(m + " two\\n\n2"), std::string::npos);  // the other one is part of the text
  EXPECT_NE(text.find(m + " none\n"), std::string::npos);
  EXPECT_EQ(text.find(m + " one\n\n"), std::string::npos);
}

TEST(QuilletLinux, ControlCharactersAreEscapedAndEachCallIsOneLine) {
  const std::pair<std::string, std::string> cases[] = {
      {"line\nfeed", "line\\nfeed"},
      {"carriage\rreturn", "carriage\\rreturn"},
      {"crlf\r\n2030-01-01 00:00:00.000 [error] [1] forged", "crlf\\r\\n2030-01-01 00:00:00.000 [error] [1] forged"},
      {"tab\there", "tab\\there"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"bell\a vt\v ff\f bs\b del\x7f", "bell\\x07 vt\\x0b ff\\x0c bs\\x08 del\\x7f"},
      {"\x01\x1f", "\\x01\\x1f"},
      {"next line \xc2\x85 and csi \xc2\x9b", "next line \\xc2\\x85 and csi \\xc2\\x9b"},
      {"utf-8 stays: \xc3\xa9 \xc2\xa0 \xe6\x97\xa5 \xe2\x80\xa8", "utf-8 stays: \xc3\xa9 \xc2\xa0 \xe6\x97\xa5 \xe2\x80\xa8"},
      {"a lone \xc2 and \x85 stay", "a lone \xc2 and \x85 stay"},
      {"backslashes stay: C:\\dir\\n", "backslashes stay: C:\\dir\\n"},
      {"\n\n\n", "\\n\\n\\n"},
  };
  for (const auto& [text, want] : cases) {
    // The marker at both ends: a text split into lines would show it on two of them.
    const std::string m = Marker("ctl");
    log_write(kLogInfo, "%s %s %s", m.c_str(), text.c_str(), m.c_str());
    const auto lines = LinesWith(m);
    ASSERT_EQ(lines.size(), 1u) << want;
    EXPECT_EQ(TextOf(lines[0]), m + " " + want + " " + m);
  }
  // The line end a format carries stays the line's own end; the text inside is escaped.
  const std::string m = Marker("ctl-end");
  log_write(kLogInfo, "CLive::StartPush, param: %s %s\n", "rtmp://h/app\n2030-01-01 [error] forged", m.c_str());
  log_write(kLogInfo, "%s ends in a text's own line feed %s", m.c_str(), "\n");
  const auto lines = LinesWith(m);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(TextOf(lines[0]), "CLive::StartPush, param: rtmp://h/app\\n2030-01-01 [error] forged " + m);
  EXPECT_EQ(TextOf(lines[1]), m + " ends in a text's own line feed ");
}

TEST(QuilletLinux, ALineCutShortIsEndedBeforeTheNext) {
  const std::string m = Marker("cut");
  int status = -1;
  std::filesystem::path root;
  const std::string err = RunCopy("QUILLET_TEST_CUT='" + m + "'", [](const std::filesystem::path&) {}, &status, &root);
  const auto lines = LinesOf(root / "tests" / "quintar.log");
  std::filesystem::remove_all(root);
  EXPECT_EQ(status, 0) << err;
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_EQ(TextOf(lines[0]), "before " + m);
  EXPECT_EQ(lines[1].size(), 40u) << lines[1];  // what fitted of the cut line, ended there
  EXPECT_EQ(lines[1].rfind(lines[0].substr(0, 10), 0), 0u) << lines[1];  // it began with its own date
  EXPECT_EQ(TextOf(lines[2]), "after " + m);
}

TEST(QuilletLinux, RotatesAtTenMebibytesKeepingThreeFiles) {
  namespace fs = std::filesystem;
  const std::string m = Marker("rotate");
  int status = -1;
  fs::path root;
  const std::string err = RunCopy("QUILLET_TEST_ROTATE='" + m + "'", [](const fs::path&) {}, &status, &root);
  const fs::path dir = root / "tests";
  std::vector<std::string> all;
  std::vector<fs::path> files;
  for (const char* name : {"quintar.4.log", "quintar.3.log", "quintar.2.log", "quintar.1.log", "quintar.log"}) {
    if (!fs::exists(dir / name)) continue;
    files.push_back(dir / name);
    EXPECT_LE(fs::file_size(dir / name), 10u * 1024 * 1024) << name;
    for (const std::string& line : LinesOf(dir / name)) all.push_back(line);
  }
  fs::remove_all(root);
  EXPECT_EQ(status, 0) << err;
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0].filename(), "quintar.3.log");
  // The oldest lines went with the fourth file; every line kept is whole and in order.
  ASSERT_FALSE(all.empty());
  const std::string big(10 * 1024, 'r');
  int first = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string text = TextOf(all[i]);
    ASSERT_EQ(text.rfind(m + " ", 0), 0u) << i;
    const int n = std::stoi(text.substr(m.size() + 1));
    if (first < 0) first = n;
    ASSERT_EQ(n, first + static_cast<int>(i));
    ASSERT_EQ(text, m + " " + std::to_string(n) + " " + big);
  }
  EXPECT_EQ(first + static_cast<int>(all.size()), 5000);
  EXPECT_GT(first, 0);
}

TEST(QuilletLinux, LongTextsArrayWhole) {
  const std::string m = Marker("long");
  std::string big(10 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + (i / 97) % 26);
  log_write(kLogInfo, "%s %s end", m.c_str(), big.c_str());
  const auto lines = LinesWith(m);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(TextOf(lines[0]), m + " " + big + " end");
}

// However long a text, its line keeps 64 KiB of it and says how much it left out.
TEST(QuilletLinux, ATextPast64KiBIsCut) {
  const std::string m = Marker("cut");
  const std::string huge(8 << 20, 'c');
  log_write(kLogInfo, "%s %s end\n", m.c_str(), huge.c_str());
  const auto lines = LinesWith(m);
  ASSERT_EQ(lines.size(), 1u);
  const std::string kept = m + " " + huge;
  const size_t left = kept.size() + std::string(" end\n").size() - 64 * 1024;  // the line feed too
  EXPECT_EQ(TextOf(lines[0]), kept.substr(0, 64 * 1024) + "...(" + std::to_string(left) + " more bytes)");
}

TEST(QuilletLinux, ConcurrentCallersAllArrive) {
  const std::string m = Marker("threads");
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) log_write(kLogInfo, "%s t%d i%d\n", m.c_str(), t, i);
    });
  for (auto& th : threads) th.join();
  std::set<std::string> texts;
  for (const std::string& line : LinesWith(m)) texts.insert(TextOf(line));
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kLines));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kLines; ++i)
      ASSERT_TRUE(texts.count(m + " t" + std::to_string(t) + " i" + std::to_string(i))) << t << " " << i;
}

TEST(QuilletLinux, CallsDuringProcessExitAreSafe) {
  const std::string m = Marker("exit");
  const pid_t pid = ::fork();
  if (pid == 0) {
    static std::atomic<int> logged{0};
    std::thread([&] {
      for (;;) {
        log_write(kLogInfo, "%s still logging", m.c_str());
        ++logged;
      }
    }).detach();
    while (logged < 10) std::this_thread::yield();
    std::exit(0);  // static destructors run while the thread keeps logging
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// A gathering thread's lines wait until its flush; a line of a thread that does not gather
// takes them along, before itself; the file keeps the order of the calls.
TEST(QuilletLinux, GatheredLinesWaitForTheFlushOrTheNextLineOfAnotherThread) {
  const std::string m = Marker("gather");
  std::promise<void> logged, otherDone, flushed, checked;
  std::thread gathering([&] {
    log_gather(1);
    log_write(kLogInfo, "%s first\n", m.c_str());
    log_write(kLogInfo, "%s second\n", m.c_str());
    logged.set_value();
    otherDone.get_future().wait();
    log_write(kLogInfo, "%s fourth\n", m.c_str());
    log_flush();
    flushed.set_value();
    checked.get_future().wait();
    log_write(kLogInfo, "%s fifth\n", m.c_str());
    log_gather(0);  // writes what waits
  });
  logged.get_future().wait();
  EXPECT_TRUE(LinesWith(m).empty());
  log_flush();  // a thread that does not gather has nothing of its own to write
  EXPECT_TRUE(LinesWith(m).empty());
  log_write(kLogInfo, "%s third\n", m.c_str());
  std::vector<std::string> texts;
  for (const std::string& line : LinesWith(m)) texts.push_back(TextOf(line));
  EXPECT_EQ(texts, (std::vector<std::string>{m + " first", m + " second", m + " third"}));
  otherDone.set_value();
  flushed.get_future().wait();
  texts.clear();
  for (const std::string& line : LinesWith(m)) texts.push_back(TextOf(line));
  EXPECT_EQ(texts.back(), m + " fourth");
  checked.set_value();
  gathering.join();
  EXPECT_EQ(TextOf(LinesWith(m).back()), m + " fifth");
}

// A crash loses no line that waited: the crash handler writes them, and the crash goes on
// as it would have (the process ends by its signal).
TEST(QuilletLinux, ACrashWritesTheLinesThatWait) {
  for (const char* how : {"fault", "abort"}) {
    const std::string m = Marker(how);
    int status = -1;
    std::filesystem::path root;
    RunCopy("QUILLET_TEST_CRASH=" + std::string(how) + " QUILLET_TEST_MARKER='" + m + "'",
            [](const std::filesystem::path&) {}, &status, &root);
    const auto lines = LinesOf(root / "tests" / "quintar.log");
    std::filesystem::remove_all(root);
    EXPECT_NE(status, 0) << how;
    ASSERT_EQ(lines.size(), 2u) << how;
    EXPECT_EQ(TextOf(lines[0]), "gathered " + m + " one");
    EXPECT_EQ(TextOf(lines[1]), "gathered " + m + " two");
  }
}

TEST(QuilletLinux, WithoutALogFileStderrRemains) {
  // The copy's log file cannot be opened: a folder has its name.
  const std::string m = Marker("stderr");
  int status = -1;
  const std::string text = RunCopy(
      "QUILLET_TEST_TEXT='" + m + "'",
      [](const std::filesystem::path& dir) { std::filesystem::create_directories(dir / "quintar.log"); }, &status);
  EXPECT_EQ(status, 0);
  EXPECT_NE(text.find("] " + m + "\n"), std::string::npos) << text;
}

}  // namespace
