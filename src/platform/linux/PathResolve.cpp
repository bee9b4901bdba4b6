// Paths on Linux: '/' alone separates, links are followed by resolving them
// (std::filesystem), names are bytes, and no name stands for a device or for another name.
#include "platform/PathResolve.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace platform {

std::string PathInFolder(const std::string& dir, std::string_view name) {
  std::string full = dir;
  full.append(name);
  std::replace(full.begin() + static_cast<std::ptrdiff_t>(dir.size()), full.end(), '\\', '/');
  return full;
}

std::string ResolvePath(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  if (ec) return {};
  return resolved.string();
}

std::string ResolveExistingPath(const std::string& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return {};
  return resolved.string();
}

std::string ComparablePath(const std::string& resolved) { return resolved; }

bool PassesReparsePoint(const std::string&, const std::string&) { return false; }

bool NamesDevice(std::string_view) { return false; }

bool NameReadAsAnother(std::string_view) { return false; }

}  // namespace platform
