/*
 * Builds the paths of the INI files and splits the text of settings requests into section, key and
 * value. Both parsers run ParseSection and then ParseKey, each handing back the position where the
 * next step starts; nullopt from either ends the parse. The path of config.ini is worked out once
 * per process, its values are read anew.
 */
#include "core/Config.h"

#include "platform/ExePath.h"
#include "platform/Ini.h"
#include "vantor/vantor.h"

std::string ConfigPathIn(const std::string& dir) { return dir + VANTOR_CONFIG_FILE; }

const std::string& ConfigPath() {
  static const std::string path = ConfigPathIn(platform::ExecutableDir());
  return path;
}

int ReadConfigInt(const char* section, const char* key, int defaultValue) {
  return platform::IniReadInt(ConfigPath(), section, key, defaultValue);
}

std::string ExecutableIniPath() { return IniPathForExecutable(platform::ExecutablePath()); }

std::string IniPathForExecutable(std::string path) {
  const size_t dot = path.rfind('.');
  // A dot before the file name belongs to a folder and must stay: /opt/v1.2/app becomes
  // /opt/v1.2/app.ini, not /opt/v1.ini.
  if (dot != std::string::npos && dot >= platform::FileNameStart(path)) path.erase(dot);
  return path + ".ini";
}

namespace {

constexpr bool IsBlank(char c) { return c == ' '; }

// Steps shared by both parsers: the first dot, leading blanks, the section before the dot.
// Returns the position just after the dot.
std::optional<size_t> ParseSection(std::string_view text, KeyPath& out) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  size_t start = 0;
  while (start < dot && IsBlank(text[start])) ++start;
  // Leading blanks do not count towards the limit. An empty section passes, unlike an empty key.
  if (dot - start > kMaxNameChars) return std::nullopt;
  out.section.assign(text.substr(start, dot - start));
  return dot + 1;
}

// The key from `pos` up to the end of the text or the first of `stops`.
std::optional<size_t> ParseKey(std::string_view text, size_t pos, std::string_view stops,
                               KeyPath& out) {
  size_t end = text.find_first_of(stops, pos);
  if (end == std::string_view::npos) end = text.size();
  // No blank is skipped after the dot, so "a. b" fails as an empty key, as does text that ends at
  // the dot.
  if (end == pos || end - pos > kMaxNameChars) return std::nullopt;
  out.key.assign(text.substr(pos, end - pos));
  return end;
}

}  // namespace

std::optional<KeyPath> ParseKeyPath(std::string_view text) {
  KeyPath out;
  auto pos = ParseSection(text, out);
  if (!pos || !ParseKey(text, *pos, " ", out)) return std::nullopt;
  return out;
}

std::optional<KeyPath> ParseKeyValue(std::string_view text) {
  KeyPath out;
  auto pos = ParseSection(text, out);
  if (!pos) return std::nullopt;
  auto end = ParseKey(text, *pos, " =", out);
  if (!end) return std::nullopt;
  size_t at = *end;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at == text.size() || text[at] != '=') return std::nullopt;
  // The rest is taken as it stands, blanks and further '=' included: "a.b.c = x=1" gives section
  // "a", key "b.c", value " x=1".
  std::string_view value = text.substr(at + 1);
  if (value.empty() || value.size() > kMaxValueChars) return std::nullopt;
  out.value.assign(value);
  return out;
}
