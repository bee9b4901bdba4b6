// INI files with the behaviour of the Windows profile functions, the same on every
// platform; the file access beneath it is the operating system's (IniFile.h).
//
// The file is read whole at every call (no cache: another process may have changed it),
// then walked line by line: a read takes the file's size in memory and a write twice that.
// A write rewrites only the one line it changes (or inserts one), so comments, blank lines,
// order, other sections and line ends stay byte for byte as they were, and then replaces
// the file atomically through a temporary file in the same folder.
#include "platform/Ini.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "platform/IniFile.h"
#include "quillet/quillet.h"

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
// more, at "\r", as the profile functions split a file. One line at a time, so that reading
// or rewriting a file takes no memory beyond the file itself and its new text, and its time
// stays linear in the file's size, whatever the file holds.
class CLineReader {
 public:
  explicit CLineReader(std::string_view content) : m_sContent(content) {
    // A UTF-8 byte order mark is not part of the first line's text.
    if (content.substr(0, 3) == "\xEF\xBB\xBF") m_nPos = 3;
  }

  // The next line into `line`; false after the last one.
  bool Next(Line& line) {
    const std::string_view content = m_sContent;
    const size_t pos = m_nPos;
    if (pos >= content.size()) return false;
    size_t next = m_bNoLineFeed ? std::string_view::npos : content.find('\n', pos);
    size_t textEnd = next;
    if (next != std::string_view::npos) {
      if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
    } else {
      m_bNoLineFeed = true;  // never searched for again: that would make the reading quadratic
      next = textEnd = content.find('\r', pos);
    }
    if (next == std::string_view::npos) {
      line = Classify(pos, content.substr(pos), {});
      m_nPos = content.size();
      return true;
    }
    line = Classify(pos, content.substr(pos, textEnd - pos), content.substr(textEnd, next + 1 - textEnd));
    m_nPos = next + 1;
    return true;
  }

 private:
  std::string_view m_sContent;
  size_t m_nPos = 0;
  bool m_bNoLineFeed = false;
};

bool IsKeyLine(const Line& line) { return line.kind == Kind::Key || line.kind == Kind::Comment; }

// The section's first key of this name. The section of an empty name is the lines before
// the first header (the profile functions find them, and never a later "[]"); of any other
// name, the first section of that name.
std::optional<Line> FindKeyLine(std::string_view content, std::string_view section, std::string_view key) {
  CLineReader reader(content);
  bool inSection = section.empty();
  Line line;
  while (reader.Next(line)) {
    if (line.kind == Kind::Section) {
      if (inSection) return std::nullopt;
      inSection = !section.empty() && SameName(line.name, section);
    } else if (inSection && IsKeyLine(line) && SameName(line.name, key)) {
      return line;
    }
  }
  return std::nullopt;
}

// Files that could not be read are logged once each, however often they are asked for.
void ReportUnreadable(const std::string& path, const char* why) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  try {
    std::lock_guard lock(mutex);
    if (!reported.insert(path).second) return;
  } catch (...) {
    return;  // no memory even for that: nothing to log with either
  }
  log_write(kLogError, "platform::IniRead, cannot read %s (%s); read as empty", path.c_str(), why);
}

const char* ReadErrorText(const Error& error) {
  return error.kind == Error::Kind::NoMemory ? "no memory for it" : "not readable";
}

// The file's text; nothing when it is missing or cannot be read, which is logged (a missing
// file is not: it is the usual way to take the defaults).
std::optional<std::string> ReadForLookup(const std::string& path) {
  Result<std::string> content = ReadWholeFile(path);
  if (content) return std::move(*content);
  if (content.Why().kind != Error::Kind::NotFound) ReportUnreadable(path, ReadErrorText(content.Why()));
  return std::nullopt;
}

// The trimmed value of the key, without one pair of surrounding quotes (as Windows
// returns it); nothing when the file, the section or the key is missing. Never throws: a
// file that cannot be read, for whatever reason, reads as empty.
std::optional<std::string> FindValue(const std::string& path, const std::string& section,
                                     const std::string& key) {
  try {
    const std::string_view wantKey = Trim(key);
    if (wantKey.empty()) return std::nullopt;
    const std::optional<std::string> content = ReadForLookup(path);
    if (!content) return std::nullopt;
    const std::optional<Line> at = FindKeyLine(*content, Trim(section), wantKey);
    if (!at || !at->hasValue) return std::nullopt;
    std::string_view value = at->value;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return std::string(value);
  } catch (const std::exception& e) {
    ReportUnreadable(path, e.what());
  } catch (...) {
    ReportUnreadable(path, "unknown error");
  }
  return std::nullopt;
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

// A line after which a new line may go: where it ends, its line end and that of the line
// before it.
struct Anchor {
  size_t end = 0;
  std::string_view eol;
  std::string_view previousEol;
};

// What a write needs to know of a file, gathered in one pass over its lines.
struct FileFacts {
  std::string_view eol;       // the first line's end that is not empty: new lines follow it
  bool anyLine = false;
  size_t firstBegin = 0;      // where the first line starts (after a byte order mark)
  Anchor lastLine;            // the file's last line
  Kind lastKind = Kind::Blank;
  bool sectionFound = false;
  bool haveAnchor = false;    // the section's last key line, or its header
  Anchor anchor;
  std::optional<Line> key;    // the section's first line of the key's name
};

FileFacts Gather(std::string_view content, std::string_view section, std::string_view key) {
  FileFacts facts;
  facts.sectionFound = section.empty();  // the lines before the first header, even none
  bool inSection = section.empty();
  bool sectionEnded = false;
  std::string_view previousEol;
  CLineReader reader(content);
  Line line;
  while (reader.Next(line)) {
    if (!facts.anyLine) facts.firstBegin = line.begin;
    facts.anyLine = true;
    if (facts.eol.empty()) facts.eol = line.eol;
    const Anchor here{line.end(), line.eol, previousEol};
    facts.lastLine = here;
    facts.lastKind = line.kind;
    previousEol = line.eol;
    if (sectionEnded) continue;
    if (line.kind == Kind::Section) {
      if (inSection) {
        sectionEnded = true;
      } else if (!section.empty() && SameName(line.name, section)) {
        inSection = facts.sectionFound = facts.haveAnchor = true;
        facts.anchor = here;
      }
      continue;
    }
    if (!inSection) continue;
    if (line.kind == Kind::Key) {
      facts.haveAnchor = true;
      facts.anchor = here;
    }
    if (!facts.key && IsKeyLine(line) && SameName(line.name, key)) facts.key = line;
  }
  if (facts.eol.empty()) facts.eol = "\n";  // LF for a file without any line end
  return facts;
}

// The line end of a line placed after `after`. Past the file's last line feed, lines end in
// a lone CR: a new line there ends so too, since a line feed would join those lines into one.
std::string_view LineEndAfter(const FileFacts& facts, const Anchor& after) {
  if (after.eol == "\r" || (after.eol.empty() && after.previousEol == "\r")) return "\r";
  return facts.eol;
}

// The new file text, with one line replaced or inserted: the old text and the new one are
// all the memory it takes.
std::string Rewrite(const std::string& content, std::string_view section, std::string_view key,
                    std::string_view value) {
  const FileFacts facts = Gather(content, section, key);
  std::string keyLine(key);
  keyLine += '=';
  keyLine += value;
  std::string out;
  out.reserve(content.size() + keyLine.size() + section.size() + 8);

  if (!facts.sectionFound) {
    const std::string_view endEol = facts.anyLine ? LineEndAfter(facts, facts.lastLine) : facts.eol;
    out = content;
    if (facts.anyLine && facts.lastLine.eol.empty()) out += endEol;
    if (facts.anyLine && facts.lastKind != Kind::Blank) out += endEol;  // blank line between sections
    out += '[';
    out += section;
    out += ']';
    out += endEol;
    out += keyLine;
    out += endEol;
    return out;
  }

  if (facts.key) {
    // Keep the line's own spelling of the key, its spacing and its line end.
    const Line& l = *facts.key;
    out.append(content, 0, l.begin + l.valueStart);
    if (!l.hasValue) out += '=';
    out += value;
    out.append(content, l.begin + l.text.size(), std::string::npos);
    return out;
  }

  // A new key goes after the section's last key line, before blank lines and comments that
  // lead to the next section.
  if (!facts.haveAnchor) {
    // The nameless section without keys: the new key opens the file.
    const size_t start = facts.anyLine ? facts.firstBegin : content.size();
    out.append(content, 0, start);
    out += keyLine;
    out += facts.eol;
    out.append(content, start, std::string::npos);
    return out;
  }
  const Anchor& after = facts.anchor;
  const std::string_view afterEol = LineEndAfter(facts, after);
  if (!after.eol.empty()) {
    out.append(content, 0, after.end);
    out += keyLine;
    out += afterEol;
    out.append(content, after.end, std::string::npos);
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

Result<> IniWriteString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, size_t maxFileBytes) {
  if (!IniNamesStorable(section, key)) return Error{Error::Kind::Failed, 0, "a name no INI line can hold"};
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = Trim(key);
  const std::string_view safeValue = CutAtLineEnd(value);

  try {
    std::lock_guard lock(WriterMutex());

    // Write through a link to the file it names, as opening the file would.
    const std::string target = FileBehindLinks(path);

    const Result<std::string> content = ReadWholeFile(target);
    // Exists but unreadable: never overwrite it.
    if (!content && content.Why().kind != Error::Kind::NotFound) return content.Why();

    static const std::string kNoFile;
    const std::string& current = content ? *content : kNoFile;
    const std::string updated = Rewrite(current, sectionName, keyName, safeValue);
    if (content && updated == current) return {};
    if (updated.size() > maxFileBytes && updated.size() > current.size())
      return Error{Error::Kind::Failed, 0, "the file would grow past " + std::to_string(maxFileBytes) + " bytes"};
    return ReplaceWholeFile(target, updated);
  } catch (...) {
    return Error{Error::Kind::NoMemory, 0, "no memory"};  // for the file's new text: the old one stays
  }
}

}  // namespace platform
