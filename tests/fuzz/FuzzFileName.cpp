// The file-name check of file get and set (ServiceFilePathIn, src/desktop/). The service
// folder is a temporary folder holding a sub-folder, a link that leads outside and a link
// that stays inside. Properties: an accepted name gives a path that starts with the folder,
// is at most 255 characters, has no ".." component, and, with links followed, stays inside
// the folder; names with a drive colon, a leading separator or a ".." component are refused.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/ServiceFiles.h"

namespace {

std::string g_dir;       // the service folder, ending in '/'
std::string g_realDir;   // the same with links resolved

void Fail(const char* what, std::string_view name) {
  std::fprintf(stderr, "file name property broken: %s for \"%.*s\"\n", what, static_cast<int>(name.size()),
               name.data());
  std::abort();
}

bool HasDotDot(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

// The deepest existing folder on `path`'s way, with links resolved.
std::string RealPrefix(std::string path) {
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(path.c_str(), buf) != nullptr) return buf;
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    path.resize(slash);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char base[] = "/tmp/quintar-fuzz-names-XXXXXX";
  if (mkdtemp(base) == nullptr) std::abort();
  const std::string root = base;
  g_dir = root + "/svc/";
  if (mkdir(g_dir.c_str(), 0700) != 0 || mkdir((g_dir + "sub").c_str(), 0700) != 0 ||
      mkdir((root + "/outside").c_str(), 0700) != 0)
    std::abort();
  if (symlink((root + "/outside").c_str(), (g_dir + "out").c_str()) != 0 ||
      symlink("sub", (g_dir + "in").c_str()) != 0 || symlink("/", (g_dir + "root").c_str()) != 0 ||
      symlink("loop", (g_dir + "loop").c_str()) != 0)
    std::abort();
  g_realDir = RealPrefix(g_dir) + "/";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Callers take the name up to its first zero byte (a request text or a name field).
  std::string_view name(reinterpret_cast<const char*>(data), size);
  name = name.substr(0, name.find('\0'));
  std::string path, resolved;
  if (!ServiceFilePathIn(g_dir, name, path, &resolved)) return 0;

  if (name.empty() || name.front() == '/' || name.front() == '\\') Fail("accepted a leading separator", name);
  if (name.find(':') != std::string_view::npos) Fail("accepted a colon", name);
  if (HasDotDot(name)) Fail("accepted a .. component", name);
  if (path.size() > 255) Fail("path over 255 characters", name);
  if (path.compare(0, g_dir.size(), g_dir) != 0) Fail("path outside the folder", name);
  if (resolved.compare(0, g_realDir.size(), g_realDir) != 0) Fail("resolved outside the folder", name);
  const std::string real = RealPrefix(path);
  if ((real + "/").compare(0, g_realDir.size(), g_realDir) != 0) Fail("leads outside through a link", name);
  return 0;
}
