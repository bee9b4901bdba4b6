// INI files with the behaviour of the Windows profile functions, on POSIX files.
//
// The file is read whole at every call (no cache: another process may have changed it).
// A write rewrites only the one line it changes (or inserts one), so comments, blank lines,
// order, other sections and line ends stay byte for byte as they were, and then replaces
// the file atomically through a temporary file in the same folder.
#include "platform/Ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/TempFiles.h"

namespace platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

enum class Kind { Blank, Comment, Section, Key, Other };

// One line of the file: where it starts, its text without the line end, and the line end.
struct Line {
  size_t begin = 0;
  std::string_view text;  // without "\n" / "\r\n"
  size_t eolSize = 0;     // 0 for a last line without a line end
  Kind kind = Kind::Blank;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
  size_t valueStart = 0;   // key lines: offset in `text` where the value begins

  size_t end() const { return begin + text.size() + eolSize; }
};

Line Classify(size_t begin, std::string_view text, size_t eolSize) {
  Line line;
  line.begin = begin;
  line.text = text;
  line.eolSize = eolSize;
  const std::string_view t = Trim(text);
  if (t.empty()) {
    line.kind = Kind::Blank;
  } else if (t.front() == ';' || t.front() == '#') {
    line.kind = Kind::Comment;
  } else if (t.front() == '[') {
    line.kind = Kind::Section;
    std::string_view inner = t.substr(1);
    const size_t close = inner.find(']');
    line.name = Trim(inner.substr(0, close));
  } else if (const size_t eq = text.find('='); eq != std::string_view::npos) {
    line.kind = Kind::Key;
    line.name = Trim(text.substr(0, eq));
    line.value = Trim(text.substr(eq + 1));
    // A replaced value keeps the blanks that led the old one ("key = value").
    size_t start = eq + 1;
    while (start < text.size() && IsBlank(text[start])) ++start;
    line.valueStart = start < text.size() ? start : eq + 1;
  } else {
    // Windows counts such a line as a key without value; it is never read here, but it
    // belongs to its section when a new key is placed.
    line.kind = Kind::Other;
  }
  return line;
}

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = 0;
  // A UTF-8 byte order mark is not part of the first line's text.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  while (pos < content.size()) {
    const size_t nl = content.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(Classify(pos, content.substr(pos), 0));
      break;
    }
    size_t textEnd = nl;
    if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
    lines.push_back(Classify(pos, content.substr(pos, textEnd - pos), nl + 1 - textEnd));
    pos = nl + 1;
  }
  return lines;
}

// Index of the first section header with this name, or npos.
size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Kind::Section && SameName(lines[i].name, section)) return i;
  return std::string::npos;
}

// Index of the line after the section's last line (the next header or the end).
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && lines[i].kind != Kind::Section) ++i;
  return i;
}

size_t FindKey(const std::vector<Line>& lines, size_t header, std::string_view key) {
  const size_t end = SectionEnd(lines, header);
  for (size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == Kind::Key && SameName(lines[i].name, key)) return i;
  return std::string::npos;
}

// The whole file, or nothing when it cannot be read; `missing` tells a file that does not
// exist (which a write may create) from one that cannot be read (which it must not touch).
std::optional<std::string> ReadWhole(const std::string& path, bool* missing = nullptr) {
  if (missing) *missing = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (missing) *missing = (errno == ENOENT);
    return std::nullopt;
  }
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return content;
}

// The trimmed value of the key, without one pair of surrounding quotes (as Windows
// returns it); nothing when the file, the section or the key is missing.
std::optional<std::string> FindValue(const std::string& path, const std::string& section,
                                     const std::string& key) {
  const std::optional<std::string> content = ReadWhole(path);
  if (!content) return std::nullopt;
  const std::vector<Line> lines = SplitLines(*content);
  const std::string_view wantKey = Trim(key);
  if (wantKey.empty()) return std::nullopt;
  const size_t header = FindSection(lines, Trim(section));
  if (header == std::string::npos) return std::nullopt;
  const size_t at = FindKey(lines, header, wantKey);
  if (at == std::string::npos) return std::nullopt;
  std::string_view value = lines[at].value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// Windows' conversion: leading blanks, an optional sign, decimal digits; the rest is
// ignored; no digits give 0. The value is taken modulo 2^32, as Windows does.
int ParseWindowsInt(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  uint32_t value = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    value = value * 10u + static_cast<uint32_t>(s[i] - '0');
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// --- writing --------------------------------------------------------------------------

// New lines follow the file's own line end (that of its first line), LF for a new file.
std::string_view LineEndOf(const std::vector<Line>& lines) {
  for (const Line& l : lines) {
    if (l.eolSize == 2) return "\r\n";
    if (l.eolSize == 1) return "\n";
  }
  return "\n";
}

// The new file text, with one line replaced or inserted.
std::string Rewrite(const std::string& content, std::string_view section, std::string_view key,
                    std::string_view value) {
  const std::vector<Line> lines = SplitLines(content);
  const std::string_view eol = LineEndOf(lines);
  std::string keyLine(key);
  keyLine += '=';
  keyLine += value;
  std::string out;
  out.reserve(content.size() + keyLine.size() + section.size() + 8);

  const size_t header = FindSection(lines, section);
  if (header == std::string::npos) {
    out = content;
    const bool endsOpen = !lines.empty() && lines.back().eolSize == 0;
    if (endsOpen) out += eol;
    if (!lines.empty() && lines.back().kind != Kind::Blank) out += eol;  // blank line between sections
    out += '[';
    out += section;
    out += ']';
    out += eol;
    out += keyLine;
    out += eol;
    return out;
  }

  const size_t at = FindKey(lines, header, key);
  if (at != std::string::npos) {
    // Keep the line's own spelling of the key, its spacing and its line end.
    const Line& l = lines[at];
    out.append(content, 0, l.begin + l.valueStart);
    out += value;
    out.append(content, l.begin + l.text.size(), std::string::npos);
    return out;
  }

  // A new key goes after the section's last key line, before blank lines and comments that
  // lead to the next section.
  size_t last = header;
  const size_t end = SectionEnd(lines, header);
  for (size_t i = header + 1; i < end; ++i)
    if (lines[i].kind == Kind::Key || lines[i].kind == Kind::Other) last = i;
  const Line& after = lines[last];
  if (after.eolSize > 0) {
    out.append(content, 0, after.end());
    out += keyLine;
    out += eol;
    out.append(content, after.end(), std::string::npos);
  } else {
    // The last line of a file without a final line end: it gets one, the new line none.
    out = content;
    out += eol;
    out += keyLine;
  }
  return out;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Writes `data` to a new file beside `path` and renames it over `path`. The old file keeps
// its content until the rename, which replaces it in one step.
bool ReplaceFile(const std::string& path, std::string_view data, const struct stat* old) {
  const std::string folder = FolderOf(path);
  std::string temp;
  const int fd = CreateTemporaryBeside(path, temp);
  if (fd < 0) return false;

  bool ok = true;
  if (old) {
    ok = ::fchmod(fd, old->st_mode & 07777) == 0;
    // Keep the owner too when we may (a service run as root must not take files over).
    if (ok && (old->st_uid != ::geteuid() || old->st_gid != ::getegid()))
      (void)!::fchown(fd, old->st_uid, old->st_gid);
  }
  ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the new content is complete either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

// A text that would end the line (and start a new line or key) cannot be stored in a line.
std::string_view CutAtLineEnd(std::string_view s) {
  const size_t cut = s.find_first_of("\r\n");
  return cut == std::string_view::npos ? s : s.substr(0, cut);
}

bool HasLineEnd(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Writers in this process take turns, so no read-modify-write loses another's update.
std::mutex& WriterMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

int IniReadInt(const std::string& path, const std::string& section, const std::string& key,
               int defaultValue) {
  const std::optional<std::string> value = FindValue(path, section, key);
  // An empty value counts as missing, as with Windows.
  if (!value || value->empty()) return defaultValue;
  return ParseWindowsInt(*value);
}

std::string IniReadString(const std::string& path, const std::string& section,
                          const std::string& key, size_t maxChars) {
  std::optional<std::string> value = FindValue(path, section, key);
  if (!value) return {};
  if (value->size() > maxChars) value->resize(maxChars);
  return *value;
}

bool IniNamesStorable(const std::string& section, const std::string& key) {
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  // Names that cannot stand in one line of their kind would address another key or
  // section, or break the file.
  return !(keyName.empty() || HasLineEnd(sectionName) || HasLineEnd(keyName) ||
           sectionName.find(']') != std::string_view::npos || keyName.find('=') != std::string_view::npos ||
           keyName.front() == '[' || keyName.front() == ';' || keyName.front() == '#');
}

bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (!IniNamesStorable(section, key)) return false;
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  const std::string_view safeValue = CutAtLineEnd(value);

  std::lock_guard lock(WriterMutex());

  // Write through a symbolic link to the file it names, as opening the file would.
  std::string target = path;
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }

  bool missing = false;
  const std::optional<std::string> content = ReadWhole(target, &missing);
  if (!content && !missing) return false;  // exists but unreadable: never overwrite it

  struct stat old {};
  const bool haveOld = content && ::stat(target.c_str(), &old) == 0;
  const std::string current = content.value_or(std::string());
  const std::string updated = Rewrite(current, sectionName, keyName, safeValue);
  if (content && updated == current) return true;
  return ReplaceFile(target, updated, haveOld ? &old : nullptr);
}

}  // namespace platform
