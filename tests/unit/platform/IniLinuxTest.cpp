// The INI layer against real files in a temporary folder.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <malloc.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "Fakes.h"
#include "TestText.h"
#include "platform/Ini.h"

// The memory this program holds through operator new, and the most it held since the last
// ResetPeak: how much the INI layer takes for a file, without timing anything.
namespace {
std::atomic<size_t> g_heldBytes{0};
std::atomic<size_t> g_peakBytes{0};

void Held(ptrdiff_t change) {
  const size_t now = g_heldBytes.fetch_add(static_cast<size_t>(change)) + static_cast<size_t>(change);
  size_t peak = g_peakBytes.load();
  while (now > peak && !g_peakBytes.compare_exchange_weak(peak, now)) {
  }
}

void ResetPeak() { g_peakBytes = g_heldBytes.load(); }
size_t PeakAbove(size_t base) { return g_peakBytes.load() - base; }
}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  Held(static_cast<ptrdiff_t>(::malloc_usable_size(p)));
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  Held(-static_cast<ptrdiff_t>(::malloc_usable_size(p)));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace fs = std::filesystem;
using platform::IniReadInt;
using platform::IniReadString;
using platform::IniWriteString;

namespace {

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

using testtext::WithCrLf;

class IniLinux : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quintar-ini-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    file = (dir / "config.ini").string();
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  // Files left in the folder besides the INI file itself (e.g. forgotten temporary files).
  std::vector<std::string> Others() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename() != "config.ini") names.push_back(e.path().filename().string());
    return names;
  }
  fs::path dir;
  std::string file;
};

const char* const kReadFile =
    "\xEF\xBB\xBF; leading comment\n"
    "# hash comment=1\n"
    "[Quintar]\n"
    "PORT=6080\n"
    "  WSS_PORT  =   6081  \n"
    "Quoted = \" quoted value \"\n"
    "Single='x'\n"
    "Odd=\"x\n"
    "Empty=\n"
    "Int1=  42abc\n"
    "Int2=-7\n"
    "Int3=abc\n"
    "Int4=+15\n"
    "Big=4294967297\n"
    ";Commented=1\n"
    "  ; Indented=1\n"
    "Inline=5 ; not a comment\n"
    "Equals=a=b\n"
    "[ Other Section ]\n"
    "Key=other\n"
    "[quintar]\n"
    "Late=the second section of a name is not read\n"
    "PORT=1\n";

struct ReadCase {
  const char* section;
  const char* key;
  int expectInt;  // with default 99
  const char* expectText;
};

const ReadCase kReadCases[] = {
    {"Quintar", "PORT", 6080, "6080"},
    {"quintar", "port", 6080, "6080"},
    {"  QUINTAR ", " Port  ", 6080, "6080"},
    {"Quintar", "WSS_PORT", 6081, "6081"},
    {"Quintar", "Quoted", 0, " quoted value "},
    {"Quintar", "Single", 0, "x"},
    {"Quintar", "Odd", 0, "\"x"},
    {"Quintar", "Empty", 99, ""},
    {"Quintar", "Int1", 42, "42abc"},
    {"Quintar", "Int2", -7, "-7"},
    {"Quintar", "Int3", 0, "abc"},
    {"Quintar", "Int4", 15, "+15"},
    {"Quintar", "Big", 1, "4294967297"},  // taken modulo 2^32, as Windows does
    {"Quintar", "Commented", 99, ""},
    {"Quintar", ";Commented", 1, "1"},  // a comment to lists of keys, a key to a read by name
    {"Quintar", "Indented", 99, ""},
    {"Quintar", "Inline", 5, "5 ; not a comment"},
    {"Quintar", "Equals", 0, "a=b"},
    {"Quintar", "Late", 99, ""},
    {"Quintar", "Missing", 99, ""},
    {"Quintar", "", 99, ""},
    {"Other Section", "KEY", 0, "other"},
    {"Other", "Key", 99, ""},
    {"Missing", "PORT", 99, ""},
    {"", "PORT", 99, ""},
};

TEST_F(IniLinux, ReadsWithLfAndCrLfLineEnds) {
  for (const std::string& content : {std::string(kReadFile), WithCrLf(kReadFile)}) {
    WriteFile(file, content);
    for (const ReadCase& c : kReadCases) {
      SCOPED_TRACE(std::string(c.section) + "." + c.key + (content.find('\r') != std::string::npos ? " CRLF" : " LF"));
      EXPECT_EQ(IniReadInt(file, c.section, c.key, 99), c.expectInt);
      EXPECT_EQ(IniReadString(file, c.section, c.key), c.expectText);
    }
  }
}

// The profile functions' reading of lines that look like something else (measured against
// GetPrivateProfileStringA / GetPrivateProfileIntA by IniProfileWinTest under Wine).
TEST_F(IniLinux, ReadsAsTheProfileFunctionsRead) {
  WriteFile(file,
            "before=first\n"
            "[S]\n"
            "#hash=1\n"
            "hex=0x1F\n"
            "octal=0o17\n"
            "binary=0b101\n"
            "upper=0X1F\n"
            "long=" + std::string(28, '0') + "42\n"
            "plain\n"
            "plain=2\n"
            "[T\n"
            "t=in S\n"
            "[U]]\n"
            "u=in U]\n"
            "[]\n"
            "before=second\n");
  const ReadCase cases[] = {
      {"S", "#hash", 1, "1"},          // '#' starts no comment
      {"S", "hex", 31, "0x1F"},
      {"S", "octal", 15, "0o17"},
      {"S", "binary", 5, "0b101"},
      {"S", "upper", 0, "0X1F"},       // only a lower-case base mark counts
      {"S", "plain", 99, ""},          // a line without '=' is the first key of that name
      {"S", "t", 0, "in S"},           // "[T" is no header: its line and t belong to S
      {"T", "t", 99, ""},
      {"U]", "u", 0, "in U]"},         // a header ends at the line's last ']'
      {"", "before", 0, "first"},      // the lines before the first header, not "[]"
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "." + c.key);
    EXPECT_EQ(IniReadInt(file, c.section, c.key, 99), c.expectInt);
    EXPECT_EQ(IniReadString(file, c.section, c.key), c.expectText);
  }
  // An integer is read from the value's first 29 characters only; the text is whole.
  EXPECT_EQ(IniReadInt(file, "S", "long", 99), 4);
  EXPECT_EQ(IniReadString(file, "S", "long"), std::string(28, '0') + "42");
  // Line ends of a lone CR, and a Ctrl+Z or a zero byte ending a value.
  constexpr char kLoneCrs[] = "[S]\rk=v\x1a\rz=a\0b\r";
  WriteFile(file, std::string(kLoneCrs, sizeof kLoneCrs - 1));
  EXPECT_EQ(IniReadString(file, "S", "k"), "v");
  EXPECT_EQ(IniReadString(file, "S", "z"), "a");
}

TEST_F(IniLinux, MissingFileGivesDefaults) {
  EXPECT_EQ(IniReadInt(file, "Quintar", "PORT", 6080), 6080);
  EXPECT_EQ(IniReadString(file, "Quintar", "PORT"), "");
  EXPECT_EQ(IniReadInt(dir.string(), "Quintar", "PORT", 7), 7);  // a folder is no INI file
}

// A page's config.ini of nothing but line ends: a read holds the file once, a write the file
// and its new text, however many lines it has.
TEST_F(IniLinux, MemoryStaysLinearInTheFile) {
  constexpr size_t kLineEnds = 8 << 20;
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"line feeds", std::string(kLineEnds, '\n') + "[S]\nk=5\n"},
      {"CR LF", WithCrLf(std::string(kLineEnds / 2, '\n') + "[S]\nk=5\n")},
      // Lone CRs end lines only past the last line feed, which is then never looked for again.
      {"lone CRs", "[A]\na=1\n" + std::string(kLineEnds, '\r') + "[S]\rk=5\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(file, c.content);
    const size_t size = c.content.size();
    const size_t base = g_heldBytes.load();
    ResetPeak();
    EXPECT_EQ(IniReadInt(file, "S", "k", 0), 5);
    EXPECT_EQ(IniReadString(file, "s", "K"), "5");
    EXPECT_EQ(IniReadInt(file, "S", "missing", 7), 7);
    EXPECT_LE(PeakAbove(base), size + (64 << 10));
    ResetPeak();
    ASSERT_TRUE(IniWriteString(file, "S", "k", "6"));
    ASSERT_TRUE(IniWriteString(file, "New", "k", "7"));
    EXPECT_LE(PeakAbove(base), 2 * size + (64 << 10));
    EXPECT_EQ(IniReadInt(file, "S", "k", 0), 6);
    EXPECT_EQ(IniReadInt(file, "New", "k", 0), 7);
  }
}

// A file that cannot be read is read as empty, and logged once, however often it is read.
TEST_F(IniLinux, UnreadableFileReadsAsEmptyAndIsLoggedOnce) {
  const fs::path folder = dir / "folder.ini";  // opens, but reads fail
  fs::create_directory(folder);
  fakes::Reset();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(IniReadInt(folder.string(), "S", "k", 7), 7);
    EXPECT_EQ(IniReadString(folder.string(), "S", "k"), "");
  }
  EXPECT_FALSE(IniWriteString(folder.string(), "S", "k", "v"));
  const std::string line = "platform::IniRead, cannot read " + folder.string() + " (not readable); read as empty";
  const auto logs = fakes::Logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(), [&](const fakes::LogLine& l) { return l.text == line; }), 1);
  EXPECT_TRUE(fakes::Logged(line, 0));
  // A missing file is the usual way to the defaults: nothing to log.
  fakes::Reset();
  EXPECT_EQ(IniReadInt((dir / "missing.ini").string(), "S", "k", 7), 7);
  EXPECT_TRUE(fakes::Logs().empty());
}

// With no memory for the file's text, reads give the defaults and a write fails, leaving
// the file as it was; nothing throws.
TEST_F(IniLinux, NoMemoryForTheFileReadsAsEmpty) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer runtime reserves address space of its own, beyond any limit set here";
#endif
  constexpr off_t kSize = 160 << 20;
  WriteFile(file, "[S]\nk=5\n");
  ASSERT_EQ(::truncate(file.c_str(), kSize), 0);  // a sparse file: zeros after the key
  fakes::Reset();
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
  // The address space this process uses now, and 64 MiB more: no room for the file.
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0;
  statm >> pages;
  struct rlimit small = saved;
  small.rlim_cur = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + (64 << 20);
  ASSERT_EQ(::setrlimit(RLIMIT_AS, &small), 0);
  const int read = IniReadInt(file, "S", "k", 7);
  const bool written = static_cast<bool>(IniWriteString(file, "S", "k", "6"));
  ::setrlimit(RLIMIT_AS, &saved);
  EXPECT_EQ(read, 7);
  EXPECT_FALSE(written);
  EXPECT_TRUE(fakes::Logged("platform::IniRead, cannot read " + file + " (no memory for it); read as empty", 0));
  EXPECT_EQ(fs::file_size(file), static_cast<uintmax_t>(kSize));
  EXPECT_EQ(IniReadInt(file, "S", "k", 7), 5);
  EXPECT_TRUE(Others().empty());
}

// A write may not make the file grow past its limit; one that does not make it grow may.
TEST_F(IniLinux, WriteKeepsTheFileWithinItsLimit) {
  const std::string filler = "[S]\nk=1\n" + std::string(1000, ';') + "\n";
  WriteFile(file, filler);
  const size_t limit = filler.size() + 8;
  EXPECT_TRUE(IniWriteString(file, "S", "j", "2", limit));        // 4 bytes more
  EXPECT_FALSE(IniWriteString(file, "S", "long", "value", limit));  // past the limit
  EXPECT_FALSE(IniWriteString(file, "T", "x", "1", limit));
  EXPECT_TRUE(IniWriteString(file, "S", "k", "9", limit));       // the same size
  EXPECT_TRUE(IniWriteString(file, "S", "j", "", limit));        // smaller
  EXPECT_EQ(ReadFile(file), "[S]\nk=9\nj=\n" + std::string(1000, ';') + "\n");
  // A file already over the limit may still have values replaced by as long ones.
  EXPECT_TRUE(IniWriteString(file, "S", "k", "8", 10));
  EXPECT_FALSE(IniWriteString(file, "S", "k", "88", 10));
  EXPECT_EQ(IniReadInt(file, "S", "k", 0), 8);
}

TEST_F(IniLinux, TextReadIsCutToTheLimit) {
  const std::string longValue(2000, 'v');
  WriteFile(file, "[S]\nlong=" + longValue + "\nexact=" + std::string(1023, 'e') + "\n");
  EXPECT_EQ(IniReadString(file, "S", "long"), std::string(1023, 'v'));
  EXPECT_EQ(IniReadString(file, "S", "exact"), std::string(1023, 'e'));
  EXPECT_EQ(IniReadString(file, "S", "long", 5), "vvvvv");
}

// Each write changes exactly one line (or adds one); everything else stays byte for byte.
struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

const WriteCase kWriteCases[] = {
    {"replace keeps the key's spelling and the other lines",
     "; top\n[Quintar]\n  Port = 6080 ; old\n# note\nWSS_PORT=6081\n\n[Other]\nPORT=1\n",
     "quintar", "PORT", "7000",
     "; top\n[Quintar]\n  Port = 7000\n# note\nWSS_PORT=6081\n\n[Other]\nPORT=1\n"},
    {"replace in a CRLF file keeps CRLF",
     "[A]\r\nx=1\r\ny=2\r\n", "A", "x", "3", "[A]\r\nx=3\r\ny=2\r\n"},
    {"replace the first of two same-named sections",
     "[A]\nx=1\n[a]\nx=2\n", "a", "X", "9", "[A]\nx=9\n[a]\nx=2\n"},
    {"new key after the section's last key, before blank lines and the next section's comment",
     "[A]\nx=1\n\n; about B\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n; about B\n[B]\ny=2\n"},
    {"new key in a section without keys",
     "[A]\n\n[B]\n", "A", "k", "v", "[A]\nk=v\n\n[B]\n"},
    {"new key in a CRLF file uses CRLF",
     "[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
    {"new key after a last line without line end",
     "[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2"},
    {"new section at the end, after a blank line",
     "; c\n[A]\nx=1\n", "Quintar", "PORT", "6080", "; c\n[A]\nx=1\n\n[Quintar]\nPORT=6080\n"},
    {"new section after a file without final line end",
     "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
    {"new section after a blank last line adds no second blank line",
     "[A]\nx=1\n\n", "B", "y", "2", "[A]\nx=1\n\n[B]\ny=2\n"},
    {"new file", nullptr, "ConfigInfo", "version", "3", "[ConfigInfo]\nversion=3\n"},
    {"empty file", "", "S", "k", "v", "[S]\nk=v\n"},
    {"value kept as given, blanks included", "[S]\nk=1\n", "S", "k", " two words ", "[S]\nk= two words \n"},
    {"a line end in the value cuts it there", "[S]\nk=1\n", "S", "k", "safe\r\n[Evil]\ninjected=1",
     "[S]\nk=safe\n"},
    {"a lone LF in the value cuts it too", nullptr, "S", "k", "a\nb=c", "[S]\nk=a\n"},
    {"a key beginning with # is a key", "[S]\n#k=1\n", "S", "#k", "2", "[S]\n#k=2\n"},
    {"a line without = takes the value", "[S]\nk\nj=1\n", "S", "k", "2", "[S]\nk=2\nj=1\n"},
    {"an empty section name: the lines before the first header", "; c\nk=1\n[S]\n", "", "j", "2",
     "; c\nk=1\nj=2\n[S]\n"},
    {"an empty section name without keys: the file's first line", "\xEF\xBB\xBF; c\n[S]\n", "", "j", "2",
     "\xEF\xBB\xBFj=2\n; c\n[S]\n"},
    {"a file of CR line ends keeps them", "[S]\rk=1\r", "S", "j", "2", "[S]\rk=1\rj=2\r"},
    {"lone CRs after the last LF stay lone", "[A]\na=1\n[S]\rk=1", "S", "j", "2", "[A]\na=1\n[S]\rk=1\rj=2"},
    {"a new section after lone CRs", "[A]\na=1\n[S]\rk=1\r", "T", "t", "3", "[A]\na=1\n[S]\rk=1\r\r[T]\rt=3\r"},
};

TEST_F(IniLinux, WritesChangeOnlyTheirLine) {
  for (const WriteCase& c : kWriteCases) {
    SCOPED_TRACE(c.name);
    fs::remove(file);
    if (c.before) WriteFile(file, c.before);
    ASSERT_TRUE(IniWriteString(file, c.section, c.key, c.value));
    EXPECT_EQ(ReadFile(file), c.after);
    EXPECT_TRUE(Others().empty());
  }
}

TEST_F(IniLinux, WrittenValueReadsBack) {
  ASSERT_TRUE(IniWriteString(file, "Quintar", "PORT", "6090"));
  ASSERT_TRUE(IniWriteString(file, "QUINTAR", "port", "6091"));
  EXPECT_EQ(IniReadInt(file, "Quintar", "PORT", 0), 6091);
  ASSERT_TRUE(IniWriteString(file, "S", "k", "line\r\n[Evil]\nx=1"));
  EXPECT_EQ(IniReadString(file, "S", "k"), "line");
  EXPECT_EQ(IniReadString(file, "Evil", "x"), "");
}

TEST_F(IniLinux, NamesThatCannotStandInALineAreRefused) {
  WriteFile(file, "[S]\nk=1\n");
  const std::pair<const char*, const char*> bad[] = {
      {"S", "k\n[Evil]"}, {"S\nx=1", "k"}, {"S]x", "k"}, {"S", "a=b"}, {"S", ""}, {"S", "  "},
      {"S", ";k"}, {"S", "[k"}};
  for (const auto& [section, key] : bad) {
    SCOPED_TRACE(std::string(section) + "." + key);
    EXPECT_FALSE(IniWriteString(file, section, key, "v"));
  }
  EXPECT_EQ(ReadFile(file), "[S]\nk=1\n");
}

TEST_F(IniLinux, PermissionBitsAreKept) {
  WriteFile(file, "[S]\nk=1\n");
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(IniWriteString(file, "S", "k", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(IniLinux, WritesThroughASymbolicLink) {
  const fs::path real = dir / "real.ini";
  WriteFile(real, "[S]\nk=1\n");
  fs::create_symlink(real, file);
  ASSERT_TRUE(IniWriteString(file, "S", "k", "2"));
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadFile(real), "[S]\nk=2\n");
}

TEST_F(IniLinux, FailedWriteLeavesTheOldFileWhole) {
  const std::string old = "; keep me\n[S]\nk=1\n";
  WriteFile(file, old);

  // The temporary copy cannot be written in full: a file size limit (works for root too).
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = saved;
  small.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool written = static_cast<bool>(IniWriteString(file, "S", "k", "a value longer than the limit"));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_FALSE(written);
  EXPECT_EQ(ReadFile(file), old);
  EXPECT_TRUE(Others().empty());

  // The folder is not a folder.
  const fs::path notDir = dir / "plain";
  WriteFile(notDir, "x");
  EXPECT_FALSE(IniWriteString((notDir / "config.ini").string(), "S", "k", "v"));
  EXPECT_FALSE(IniWriteString((dir / "missing" / "config.ini").string(), "S", "k", "v"));
  EXPECT_EQ(ReadFile(notDir), "x");
}

// A folder that takes no new file, for lack of permission (EACCES: a user its mode binds) or
// by its immutable flag (EPERM, which binds root too).
enum class NoNewFiles { Permission, Immutable };

// Sets or clears the folder's immutable flag; false where that cannot be done here.
bool SetImmutable(const fs::path& folder, bool on) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  ::close(fd);
  return ok;
}

constexpr uid_t kNobody = 65534;

// Runs `writes` with `dir` taking no new file; its result, or -1 when it did not run. Root
// passes every permission check, so for Permission it runs in a child process as nobody,
// which owns the folder and its files.
int WithNoNewFiles(NoNewFiles how, const fs::path& dir, const std::function<int()>& writes) {
  if (how == NoNewFiles::Immutable) {
    if (!SetImmutable(dir, true)) return -1;
    const int result = writes();
    SetImmutable(dir, false);
    return result;
  }
  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    const int result = writes();
    fs::permissions(dir, fs::perms::owner_all);
    return result;
  }
  for (const auto& e : fs::directory_iterator(dir))
    if (::chown(e.path().c_str(), kNobody, kNobody) != 0) return -1;
  if (::chown(dir.c_str(), kNobody, kNobody) != 0) return -1;
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(writes());
  }
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  fs::permissions(dir, fs::perms::owner_all);
  return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(IniLinux, AFolderThatTakesNoNewFileGetsAWritableFileWrittenInPlace) {
  const std::string old = "; keep me\n[S]\nk=1\n";
  const std::string locked = (dir / "locked.ini").string();
  const std::string fresh = (dir / "new.ini").string();
  for (NoNewFiles how : {NoNewFiles::Permission, NoNewFiles::Immutable}) {
    SCOPED_TRACE(how == NoNewFiles::Permission ? "permission" : "immutable");
    WriteFile(file, old);
    ::chmod(file.c_str(), 0640);
    WriteFile(locked, old);
    ::chmod(locked.c_str(), 0444);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // One bit per write that did not answer as it should.
    const int wrong = WithNoNewFiles(how, dir, [&] {
      return (IniWriteString(file, "S", "k", "a longer value") ? 0 : 1) |
             (IniWriteString(locked, "S", "k", "2") ? 2 : 0) | (IniWriteString(fresh, "S", "k", "2") ? 4 : 0);
    });
    if (wrong == -1 && how == NoNewFiles::Immutable) {
      fs::remove(locked);
      GTEST_SKIP() << "no immutable flag can be set here";
    }
    EXPECT_EQ(wrong, 0);
    // The same file, its mode kept, the other lines as they were.
    EXPECT_EQ(ReadFile(file), "; keep me\n[S]\nk=a longer value\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    // A read-only file is refused, as a new one is, and nothing else appears in the folder.
    EXPECT_EQ(ReadFile(locked), old);
    EXPECT_EQ(Others(), std::vector<std::string>{"locked.ini"});
    fs::remove(locked);
  }
}

TEST_F(IniLinux, ConcurrentWritersLoseNoUpdate) {
  constexpr int kThreads = 8;
  constexpr int kKeys = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < kKeys; ++k)
        EXPECT_TRUE(IniWriteString(file, "T" + std::to_string(t % 2), "k" + std::to_string(t) + "_" + std::to_string(k),
                                   std::to_string(t * 1000 + k)));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kKeys; ++k)
      ASSERT_EQ(IniReadInt(file, "T" + std::to_string(t % 2), "k" + std::to_string(t) + "_" + std::to_string(k), -1),
                t * 1000 + k);
  EXPECT_TRUE(Others().empty());
}

}  // namespace
