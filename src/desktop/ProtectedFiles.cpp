#include "desktop/ProtectedFiles.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/ExePath.h"
#include "platform/Ini.h"
#include "platform/PathResolve.h"
#include "vantor/vantor.h"

namespace fs = std::filesystem;

namespace {

// Extensions of what a loader, a shell or Windows' program search may run.
constexpr std::array<std::string_view, 14> kProgramExtensions = {
    ".so", ".dll", ".exe", ".drv", ".ocx", ".cpl", ".sys",
    ".scr", ".com", ".bat", ".cmd", ".ps1", ".lnk", ".sh"};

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

std::string_view LastComponent(std::string_view name) {
  size_t cut = name.find_last_of("/\\");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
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

bool IsProgramFile(const std::string& dir, std::string_view name, const std::string& resolved) {
  // The name as sent and the file a link leads to both count.
  return HasProgramExtension(name) || HasProgramExtension(resolved) || IsAt(resolved, platform::ExecutablePath()) ||
         IsAt(resolved, dir + "quintar-stop") || IsExecutableFile(resolved);
}

}  // namespace

bool HasProgramExtension(std::string_view name) {
  std::string last = Lower(LastComponent(name));
  while (!last.empty() && (last.back() == '.' || last.back() == ' ')) last.pop_back();
  if (IsVersionedSharedObject(last)) return true;
  return std::any_of(kProgramExtensions.begin(), kProgramExtensions.end(),
                     [&](std::string_view ext) { return EndsWith(last, ext); });
}

const char* FileRefusal(const std::string& dir, std::string_view name, const std::string& resolved,
                        FileAccess access) {
  if (IsAt(resolved, dir + VANTOR_SETTINGS_FILE)) return "the protected settings file";
  if (IsSecureFile(dir, resolved, "KEY_FILE")) return "the private key of the secure port";
  if (platform::NameReadAsAnother(name)) return "a name the system reads as another";
  if (access == FileAccess::Read) return nullptr;
  if (IsProgramFile(dir, name, resolved)) return "a program file of the service";
  if (IsSecureFile(dir, resolved, "CERT_FILE")) return "the certificate of the secure port";
  if (IsLog(dir, resolved)) return "the service's log";
  if (IsInside(resolved, dir + "www")) return "a file the service serves over HTTP";
  return nullptr;
}

bool IsSameFile(const std::string& resolved, const std::string& path) { return IsAt(resolved, path); }
