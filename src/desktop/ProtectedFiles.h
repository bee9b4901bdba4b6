// Files of the service folder that pages may not replace (command 39) or read (command 38).
//
// Pages may change the service's data files, config.ini among them. They may not replace
// what the service, the system's loader or shell runs or reads (a library or a manifest
// dropped beside the executable would run a page's code at the next start), the pages it
// serves from its own origin, or the settings and key that decide who may connect; nor read
// or replace its log, which holds the user's folder and what other pages did (their stream
// addresses and keys among it): each of those would hand a page more than the folder's data.
#pragma once

#include <string>
#include <string_view>

enum class FileAccess { Read, Replace };

// Why a page may not `access` the file `name` of the service folder `dir` (ending in a
// separator), whose path with links followed is `resolved`; nullptr when it may. The text
// names the refusal for the log. Letter case never tells two files apart here. On Windows
// `resolved` gives an 8.3 short name as the long name it stands for, and a name with a
// component that ends in '.' or ' ' is refused, for reading as well: Windows drops those
// characters and would open a file of another name.
const char* FileRefusal(const std::string& dir, std::string_view name, const std::string& resolved,
                        FileAccess access);

// True when `name` (components separated by '/' or '\') is one that a loader, a shell or a
// session manager reads or runs, or that our pen SDK plays: an extension of programs,
// libraries, scripts and installers (".so" with or without version numbers, ".dll", ".exe",
// ".js", ".msi", ...), a loader's manifest or configuration (".manifest", ".config"), a
// ".local" file or folder, "desktop.ini", "robotpen.scenario", "quintar.service"; ignoring
// case and the trailing dots and blanks that Windows drops from names.
bool IsProgramName(std::string_view name);

// True when `resolved` (a path with links followed) is config.ini or the executable-named
// INI file: the service's own data files, which the configuration commands change too.
bool IsPageIniFile(const std::string& resolved);
