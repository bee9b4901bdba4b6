/*
 * Turns an HTTP request target into the path of a file to serve and picks a content type by
 * extension. ResolveWebFile checks twice: first the decoded name as text, then the real path on
 * disk, since a symbolic link can leave the folder without any "..". A refused name and a missing
 * file give the same empty result. Nothing is kept between calls.
 */
#include "WebRoot.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace vantor {
namespace {

namespace fs = std::filesystem;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Two digits must follow the sign: "%41" gives 'A', while "%4" at the end refuses the whole
    // text.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = HexValue(text[i + 1]);
    const int low = HexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// Every segment between slashes must be an ordinary name.
bool IsSafeName(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
  size_t start = 1;
  while (start <= path.size()) {
    // No slash follows the last segment; npos capped to the size ends that segment and then the
    // loop.
    size_t slash = std::min(path.find('/', start), path.size());
    std::string_view segment(path.data() + start, slash - start);
    if (segment == "." || segment == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Whether `file` lies below `root`, both canonical: compared name by name, so that the
// system's separator and a root given with or without a trailing one do not matter.
bool IsBelow(const fs::path& file, fs::path root) {
  // A trailing separator would give root an empty last name, which the file's next name would not
  // match.
  if (!root.has_filename()) root = root.parent_path();
  // With root /srv/www, /srv/www2/a is not below: "www2" differs from "www", though the text
  // begins alike.
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  return r == root.end() && f != file.end();
}

}  // namespace

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find('?')); }

std::optional<std::string> ResolveWebFile(std::string_view target, const std::string& wwwDir) {
  // Decoded before the check, so that "%2e%2e" is seen as "..".
  std::optional<std::string> name = PercentDecode(TargetPath(target));
  if (!name || !IsSafeName(*name)) return std::nullopt;
  if (name->back() == '/') *name += "index.html";

  std::error_code ec;
  const fs::path root = fs::canonical(wwwDir, ec);
  if (ec) return std::nullopt;
  // Joined as text: the name starts with a slash, so path's own / operator would drop the folder.
  const fs::path file = fs::canonical(fs::path(wwwDir + *name), ec);
  if (ec) return std::nullopt;
  if (!IsBelow(file, root)) return std::nullopt;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file.string();
}

const char* ContentTypeFor(std::string_view path) {
  struct ExtensionType {
    const char* extension;
    const char* type;
  };
  static constexpr ExtensionType kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".json", "application/json"},
      {".ts", "text/plain; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  // In "/v1.2/readme" the last dot belongs to a folder, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string extension(path.substr(dot));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const ExtensionType& type : kTypes)
    if (extension == type.extension) return type.type;
  return "application/octet-stream";
}

}  // namespace vantor
