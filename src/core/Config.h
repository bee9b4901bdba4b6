// Configuration: config.ini beside the executable, and the key-path parsers of the
// settings commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Integer read from config.ini (the key's decimal value, else `defaultValue`), fresh at
// every call.
int ReadConfigInt(const char* section, const char* key, int defaultValue);

// Path of config.ini: the executable's folder followed by "config.ini".
const std::string& ConfigPath();
// The same in the service folder `dir` (ending in its separator).
std::string ConfigPathIn(const std::string& dir);

// Path of the executable-named INI file (the executable's name with ".ini" as extension).
std::string ExecutableIniPath();
// The same for an executable at `path`: its file name's extension (from its last '.') replaced
// by ".ini", or ".ini" added to a name without one; the platform's separators end folders.
std::string IniPathForExecutable(std::string path);

constexpr size_t kMaxNameChars = 127;    // section and key names
constexpr size_t kMaxValueChars = 1023;  // values

struct KeyPath {
  std::string section;
  std::string key;
  std::string value;  // ParseKeyValue only
};

// "section.key" (text after a blank behind the key is ignored). Nullopt when it does not parse.
std::optional<KeyPath> ParseKeyPath(std::string_view text);
// "section.key=value". Nullopt when it does not parse.
std::optional<KeyPath> ParseKeyValue(std::string_view text);
