#include "desktop/ProtectedFiles.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/Config.h"
#include "platform/ExePath.h"
#include "platform/Ini.h"
#include "platform/PathResolve.h"
#include "vantor/vantor.h"

namespace fs = std::filesystem;

namespace {

// Names that a loader, a shell or a session manager reads or runs, or that our pen SDK plays
// as a program, on either system (one table: a folder moves between them, and refusing a
// name that means nothing on this one costs nothing). Compared ignoring case and the dots
// and blanks that Windows drops from the end of a name.
enum class Match {
  kEnd,       // the file's name ends so
  kName,      // the file's name is this
  kAnyPart,   // the file's name or the name of a folder it is in ends so
};
struct ProgramName {
  std::string_view text;
  Match match = Match::kEnd;
};
constexpr ProgramName kProgramNames[] = {
    // programs, libraries and what loads like one (".so.N" is IsVersionedSharedObject's)
    {".so"}, {".dll"}, {".exe"}, {".drv"}, {".ocx"}, {".cpl"}, {".sys"}, {".scr"}, {".com"}, {".ax"},
    // scripts, installers, shortcuts and what the shell runs or merges when opened
    {".bat"}, {".cmd"}, {".ps1"}, {".psm1"}, {".sh"}, {".vbs"}, {".js"}, {".jse"}, {".wsf"}, {".wsh"},
    {".hta"}, {".jar"}, {".msi"}, {".msp"}, {".reg"}, {".inf"}, {".lnk"}, {".pif"}, {".url"}, {".scf"},
    {".library-ms"},
    // what Windows' loader reads beside a program: its manifest and configuration, and the
    // DotLocal file or folder that redirects its DLLs
    {".manifest"}, {".config"}, {".local", Match::kAnyPart},
    // what Explorer reads in every folder it shows
    {"desktop.ini", Match::kName},
    // the scenario our stand-in pen SDK plays: it drives the SDK like a program and names
    // the file the SDK writes
    {"robotpen.scenario", Match::kName},
    // the systemd user unit, which an older install kept here for `systemctl --user enable`
    // to link to
    {"quintar.service", Match::kName},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "libssl.so.3" and "libfoo.so.1.2" are found by the dynamic loader like "libfoo.so".
bool IsVersionedSharedObject(std::string_view lower) {
  size_t so = lower.rfind(".so.");
  if (so == std::string_view::npos) return false;
  std::string_view versions = lower.substr(so + 4);
  size_t start = 0;
  while (start <= versions.size()) {
    size_t dot = versions.find('.', start);
    if (dot == std::string_view::npos) dot = versions.size();
    if (!AllDigits(versions.substr(start, dot - start))) return false;
    start = dot + 1;
  }
  return true;
}

// Paths are compared ignoring letter case: on Windows two spellings are one file, and on
// Linux refusing a second spelling costs nothing. The form of a resolved path (already free
// of links), in which a place below a folder begins with the folder's form and '/'.
std::string FormOf(const std::string& resolved) { return Lower(platform::ComparablePath(resolved)); }

// The form of where `path` leads.
std::string Resolved(const std::string& path) {
  const std::string resolved = platform::ResolvePath(path);
  if (resolved.empty()) return {};
  std::string text = FormOf(resolved);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

bool IsAt(const std::string& resolved, const std::string& path) {
  std::string other = Resolved(path);
  return !other.empty() && FormOf(resolved) == other;
}

// The place of `resolved` below the folder `dir`, in FormOf's form; "" when it is not below it.
std::string BelowFolder(const std::string& dir, const std::string& resolved) {
  const std::string root = Resolved(dir), target = FormOf(resolved);
  if (root.empty() || target.compare(0, root.size() + 1, root + '/') != 0) return {};
  return target.substr(root.size() + 1);
}

bool IsInside(const std::string& resolved, const std::string& folder) {
  std::string root = Resolved(folder);
  std::string target = FormOf(resolved);
  if (root.empty()) return false;
  return target == root || target.compare(0, root.size() + 1, root + '/') == 0;
}

// The secure port's files, named by the settings file (the INI layer trims values);
// relative names are in the folder. The folder is joined as text: std::filesystem spells a
// path in another code page than the file functions on Windows.
bool IsSecureFile(const std::string& dir, const std::string& resolved, const char* key) {
  const std::string value = platform::IniReadString(dir + VANTOR_SETTINGS_FILE, "WebSocket", key);
  if (value.empty()) return false;
  return IsAt(resolved, fs::path(value).has_root_directory() ? value : dir + value);
}

// "quintar.log" beside the executable and the siblings its rotation keeps ("quintar.1.log").
bool IsLog(const std::string& dir, const std::string& resolved) {
  const std::string file = FormOf(resolved);
  const size_t cut = file.rfind('/');
  if (cut == std::string::npos || file.substr(0, cut == 0 ? 1 : cut) != Resolved(dir)) return false;
  std::string lower = file.substr(cut + 1);
  constexpr std::string_view kStem = "quintar", kEnd = ".log";
  if (lower.size() < kStem.size() + kEnd.size() || lower.compare(0, kStem.size(), kStem) != 0 ||
      !EndsWith(lower, kEnd))
    return false;
  std::string_view middle = std::string_view(lower).substr(kStem.size(), lower.size() - kStem.size() - kEnd.size());
  return middle.empty() || (middle.front() == '.' && AllDigits(middle.substr(1)));
}

bool IsExecutableFile(const std::string& resolved) {
  std::error_code ec;
  fs::file_status status = fs::status(resolved, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  constexpr fs::perms kRun = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (status.permissions() & kRun) != fs::perms::none;
}

// The components of a name (between '/' or '\'), each without the dots and blanks that end
// it; one at least.
std::vector<std::string_view> Components(std::string_view name) {
  std::vector<std::string_view> parts;
  for (size_t start = 0; start <= name.size();) {
    size_t cut = name.find_first_of("/\\", start);
    if (cut == std::string_view::npos) cut = name.size();
    std::string_view part = name.substr(start, cut - start);
    while (!part.empty() && (part.back() == '.' || part.back() == ' ')) part.remove_suffix(1);
    parts.push_back(part);
    start = cut + 1;
  }
  return parts;
}

bool IsProgramFile(const std::string& dir, std::string_view name, const std::string& resolved) {
  // The name as sent and the file a link leads to both count; of the latter only the part
  // below the folder (the folder itself may well be in "~/.local").
  return IsProgramName(name) || IsProgramName(BelowFolder(dir, resolved)) ||
         IsAt(resolved, platform::ExecutablePath()) || IsAt(resolved, dir + "quintar-stop") ||
         // A run permission makes a file a program, but for the INI files, which are data
         // whatever their mode (copied from a FAT or Windows drive, they carry one).
         (IsExecutableFile(resolved) && !IsPageIniFile(resolved));
}

}  // namespace

bool IsProgramName(std::string_view name) {
  const std::string lower = Lower(name);
  const std::vector<std::string_view> parts = Components(lower);
  const std::string_view last = parts.back();
  if (IsVersionedSharedObject(last)) return true;
  return std::any_of(std::begin(kProgramNames), std::end(kProgramNames), [&](const ProgramName& program) {
    switch (program.match) {
      case Match::kEnd:
        return EndsWith(last, program.text);
      case Match::kName:
        return last == program.text;
      case Match::kAnyPart:
        return std::any_of(parts.begin(), parts.end(),
                           [&](std::string_view part) { return EndsWith(part, program.text); });
    }
    return false;
  });
}

const char* FileRefusal(const std::string& dir, std::string_view name, const std::string& resolved,
                        FileAccess access) {
  if (IsAt(resolved, dir + VANTOR_SETTINGS_FILE)) return "the protected settings file";
  if (IsSecureFile(dir, resolved, "KEY_FILE")) return "the private key of the secure port";
  if (platform::NameReadAsAnother(name)) return "a name the system reads as another";
  if (IsLog(dir, resolved)) return "the service's log";
  if (access == FileAccess::Read) return nullptr;
  if (IsProgramFile(dir, name, resolved)) return "a program file of the service";
  if (IsSecureFile(dir, resolved, "CERT_FILE")) return "the certificate of the secure port";
  if (IsInside(resolved, dir + "www")) return "a file the service serves over HTTP";
  return nullptr;
}

bool IsPageIniFile(const std::string& resolved) {
  return IsAt(resolved, ConfigPath()) || IsAt(resolved, ExecutableIniPath());
}
