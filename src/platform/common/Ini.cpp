// INI files with the behaviour of the Windows profile functions, the same on every
// platform; the file access beneath it is the operating system's (IniFile.h).
//
// The file is read whole at every call (no cache: another process may have changed it).
// A write rewrites only the one line it changes (or inserts one), so comments, blank lines,
// order, other sections and line ends stay byte for byte as they were, and then replaces
// the file atomically through a temporary file in the same folder.
#include "platform/Ini.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/IniFile.h"

namespace platform {
namespace {

// The blanks the profile functions trim: the C blanks and Ctrl+Z (an old end-of-file mark).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1a';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The profile functions hand names and values on as zero-terminated texts: a zero byte in
// the file ends them there.
std::string_view UpToZero(std::string_view s) { return s.substr(0, s.find('\0')); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// Every line that is neither blank nor a section header is a key to the profile functions,
// named by what stands before its first "=" (or by the whole line when it has none: a key
// without a value, which reads as missing). A line beginning with ";" is a key as well, read
// by its name like any other, but a comment to the writer below: new keys go before the
// comments that end a section. "#" has no meaning of its own.
enum class Kind { Blank, Comment, Section, Key };

// One line of the file: where it starts, its text without the line end, and the line end.
struct Line {
  size_t begin = 0;
  std::string_view text;  // without "\n", "\r\n" or "\r"
  std::string_view eol;   // empty for a last line without a line end
  Kind kind = Kind::Blank;
  std::string_view name;   // section or key name, trimmed, up to a zero byte
  bool hasValue = false;   // key lines: an "=" follows the name
  std::string_view value;  // key value, trimmed
  size_t valueStart = 0;   // key lines: offset in `text` where the value begins (or would)

  size_t end() const { return begin + text.size() + eol.size(); }
};

Line Classify(size_t begin, std::string_view text, std::string_view eol) {
  Line line;
  line.begin = begin;
  line.text = text;
  line.eol = eol;
  const std::string_view t = Trim(text);
  if (t.empty()) {
    line.kind = Kind::Blank;
    return line;
  }
  // A header runs from "[" to the line's last "]"; a "[" without one starts a key.
  if (const size_t close = t.rfind(']'); t.front() == '[' && close != std::string_view::npos) {
    line.kind = Kind::Section;
    line.name = UpToZero(Trim(t.substr(1, close - 1)));
    return line;
  }
  line.kind = t.front() == ';' ? Kind::Comment : Kind::Key;
  if (const size_t eq = text.find('='); eq != std::string_view::npos) {
    line.hasValue = true;
    line.name = UpToZero(Trim(text.substr(0, eq)));
    line.value = UpToZero(Trim(text.substr(eq + 1)));
    // A replaced value keeps the blanks that led the old one ("key = value").
    size_t start = eq + 1;
    while (start < text.size() && IsBlank(text[start])) ++start;
    line.valueStart = start < text.size() ? start : eq + 1;
  } else {
    line.name = UpToZero(t);
    // A value given to this key follows its name: "name=value".
    line.valueStart = static_cast<size_t>(t.data() + t.size() - text.data());
  }
  return line;
}

// Lines end at "\n" (an "\r" before it belongs to the line end); where no "\n" follows any
// more, at "\r", as the profile functions split a file.
std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t pos = 0;
  // A UTF-8 byte order mark is not part of the first line's text.
  if (content.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
  while (pos < content.size()) {
    size_t next = content.find('\n', pos);
    size_t textEnd = next;
    if (next != std::string_view::npos) {
      if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
    } else {
      next = textEnd = content.find('\r', pos);
    }
    if (next == std::string_view::npos) {
      lines.push_back(Classify(pos, content.substr(pos), {}));
      break;
    }
    lines.push_back(Classify(pos, content.substr(pos, textEnd - pos), content.substr(textEnd, next + 1 - textEnd)));
    pos = next + 1;
  }
  return lines;
}

// A section's lines: from `first` up to `end` (the next header or the end of the file).
// `header` is npos for the lines before the first header, which form the section without a
// name: the profile functions find them, and never a later "[]", for an empty name.
struct Section {
  size_t header = std::string::npos;
  size_t first = 0;
  size_t end = 0;
};

size_t NextHeader(const std::vector<Line>& lines, size_t from) {
  while (from < lines.size() && lines[from].kind != Kind::Section) ++from;
  return from;
}

// The first section of this name.
std::optional<Section> FindSection(const std::vector<Line>& lines, std::string_view section) {
  if (section.empty()) return Section{std::string::npos, 0, NextHeader(lines, 0)};
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].kind == Kind::Section && SameName(lines[i].name, section))
      return Section{i, i + 1, NextHeader(lines, i + 1)};
  return std::nullopt;
}

// The section's first key of this name, or npos.
size_t FindKey(const std::vector<Line>& lines, const Section& section, std::string_view key) {
  for (size_t i = section.first; i < section.end; ++i)
    if ((lines[i].kind == Kind::Key || lines[i].kind == Kind::Comment) && SameName(lines[i].name, key)) return i;
  return std::string::npos;
}

// The trimmed value of the key, without one pair of surrounding quotes (as Windows
// returns it); nothing when the file, the section or the key is missing.
std::optional<std::string> FindValue(const std::string& path, const std::string& section,
                                     const std::string& key) {
  const std::optional<std::string> content = ReadWholeFile(path);
  if (!content) return std::nullopt;
  const std::vector<Line> lines = SplitLines(*content);
  const std::string_view wantKey = Trim(key);
  if (wantKey.empty()) return std::nullopt;
  const std::optional<Section> found = FindSection(lines, Trim(section));
  if (!found) return std::nullopt;
  const size_t at = FindKey(lines, *found, wantKey);
  if (at == std::string::npos || !lines[at].hasValue) return std::nullopt;
  std::string_view value = lines[at].value;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front())
    value = value.substr(1, value.size() - 2);
  return std::string(value);
}

// GetPrivateProfileIntA reads at most this many characters of the value.
constexpr size_t kIntChars = 29;

// Windows' conversion (RtlUnicodeStringToInteger in base 0): leading control characters
// and blanks, an optional sign, then "0x", "0o" or "0b" for bases 16, 8 and 2, else
// decimal; the digits of that base, the rest ignored; no digits give 0. The value is taken
// modulo 2^32.
int ParseWindowsInt(std::string_view s) {
  s = s.substr(0, kIntChars);
  size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  uint32_t base = 10;
  if (i + 1 < s.size() && s[i] == '0') {
    const char mark = s[i + 1];
    base = mark == 'x' ? 16 : mark == 'o' ? 8 : mark == 'b' ? 2 : 10;
    if (base != 10) i += 2;
  }
  uint32_t value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const uint32_t digit = c >= '0' && c <= '9'   ? static_cast<uint32_t>(c - '0')
                           : c >= 'a' && c <= 'z' ? static_cast<uint32_t>(c - 'a' + 10)
                           : c >= 'A' && c <= 'Z' ? static_cast<uint32_t>(c - 'A' + 10)
                                                  : 99;
    if (digit >= base) break;
    value = value * base + digit;
  }
  if (negative) value = 0u - value;
  return static_cast<int>(value);
}

// --- writing --------------------------------------------------------------------------

// New lines follow the file's own line end (that of its first line), LF for a new file.
std::string_view LineEndOf(const std::vector<Line>& lines) {
  for (const Line& l : lines)
    if (!l.eol.empty()) return l.eol;
  return "\n";
}

// The line end of a line placed after line `i`. Past the file's last line feed, lines end
// in a lone CR: a new line there ends so too, since a line feed would join those lines into
// one.
std::string_view LineEndAfter(const std::vector<Line>& lines, size_t i) {
  if (lines[i].eol == "\r" || (lines[i].eol.empty() && i > 0 && lines[i - 1].eol == "\r")) return "\r";
  return LineEndOf(lines);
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

  const std::optional<Section> found = FindSection(lines, section);
  if (!found) {
    const std::string_view endEol = lines.empty() ? eol : LineEndAfter(lines, lines.size() - 1);
    out = content;
    const bool endsOpen = !lines.empty() && lines.back().eol.empty();
    if (endsOpen) out += endEol;
    if (!lines.empty() && lines.back().kind != Kind::Blank) out += endEol;  // blank line between sections
    out += '[';
    out += section;
    out += ']';
    out += endEol;
    out += keyLine;
    out += endEol;
    return out;
  }

  const size_t at = FindKey(lines, *found, key);
  if (at != std::string::npos) {
    // Keep the line's own spelling of the key, its spacing and its line end.
    const Line& l = lines[at];
    out.append(content, 0, l.begin + l.valueStart);
    if (!l.hasValue) out += '=';
    out += value;
    out.append(content, l.begin + l.text.size(), std::string::npos);
    return out;
  }

  // A new key goes after the section's last key line, before blank lines and comments that
  // lead to the next section.
  size_t last = found->header;
  for (size_t i = found->first; i < found->end; ++i)
    if (lines[i].kind == Kind::Key) last = i;
  if (last == std::string::npos) {
    // The nameless section without keys: the new key opens the file.
    const size_t start = lines.empty() ? content.size() : lines.front().begin;
    out.append(content, 0, start);
    out += keyLine;
    out += eol;
    out.append(content, start, std::string::npos);
    return out;
  }
  const Line& after = lines[last];
  const std::string_view afterEol = LineEndAfter(lines, last);
  if (!after.eol.empty()) {
    out.append(content, 0, after.end());
    out += keyLine;
    out += afterEol;
    out.append(content, after.end(), std::string::npos);
  } else {
    // The last line of a file without a final line end: it gets one, the new line none.
    out = content;
    out += afterEol;
    out += keyLine;
  }
  return out;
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
  // A line feed counts even where trimming would take it away: no name spans two lines.
  return !(keyName.empty() || HasLineEnd(sectionName) || HasLineEnd(keyName) ||
           section.find('\n') != std::string::npos || key.find('\n') != std::string::npos ||
           sectionName.find(']') != std::string_view::npos || keyName.find('=') != std::string_view::npos ||
           keyName.front() == '[' || keyName.front() == ';');
}

bool IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                    const std::string& value) {
  if (!IniNamesStorable(section, key)) return false;
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  const std::string_view safeValue = CutAtLineEnd(value);

  std::lock_guard lock(WriterMutex());

  // Write through a link to the file it names, as opening the file would.
  const std::string target = FileBehindLinks(path);

  bool missing = false;
  const std::optional<std::string> content = ReadWholeFile(target, &missing);
  if (!content && !missing) return false;  // exists but unreadable: never overwrite it

  const std::string current = content.value_or(std::string());
  const std::string updated = Rewrite(current, sectionName, keyName, safeValue);
  if (content && updated == current) return true;
  return ReplaceWholeFile(target, updated);
}

}  // namespace platform
