// The naming of the temporary files, their creation and the sweep of leftovers, the same for
// every platform's writers; the system's own calls are in its TempFiles.cpp.
#include <atomic>
#include <cerrno>
#include <climits>

#include "platform/TempFiles.h"
#include "platform/common/ErrnoError.h"
#include "platform/common/TempFilesOs.h"

namespace platform {
namespace {

constexpr std::string_view kTempMark = ".tmp";

// One count for all threads of the process; being atomic, it hands two simultaneous callers
// different numbers and so different names.
std::atomic<unsigned> g_nTempCount{0};

// Ten digits are enough for any uint32_t (4294967295) and keep the later std::stoull from
// overflowing.
bool IsNumber(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The writers never put a leading zero.
  return s.size() == 1 || s.front() != '0';
}

}  // namespace

// "a.txt" with pid 12 and count 3 gives ".a.txt.tmp.12.3"; TemporaryWriterPid must be changed
// together with this form.
std::string TemporaryName(std::string_view name, uint32_t pid, unsigned count) {
  std::string temp = ".";
  temp += name;
  temp += kTempMark;
  temp += '.';
  temp += std::to_string(pid);
  temp += '.';
  temp += std::to_string(count);
  return temp;
}

// Reads the name from its right end, because NAME may hold dots itself: ".a.txt.tmp.12.3" loses
// "3", then "12", and ".a.txt.tmp" remains. The result 0 means the name is not a temporary's.
uint32_t TemporaryWriterPid(std::string_view name) {
  const size_t countDot = name.rfind('.');
  if (countDot == std::string_view::npos || !IsNumber(name.substr(countDot + 1))) return 0;
  name = name.substr(0, countDot);
  const size_t pidDot = name.rfind('.');
  if (pidDot == std::string_view::npos) return 0;
  const std::string_view pidText = name.substr(pidDot + 1);
  if (!IsNumber(pidText)) return 0;
  name = name.substr(0, pidDot);
  // What is left is ".NAME.tmp" with a NAME of at least one character.
  if (name.size() < 2 + kTempMark.size() || name.front() != '.' ||
      name.substr(name.size() - kTempMark.size()) != kTempMark)
    return 0;
  const unsigned long long pid = std::stoull(std::string(pidText));
  if (pid == 0 || pid > static_cast<unsigned long long>(INT_MAX)) return 0;
  return static_cast<uint32_t>(pid);
}

// The temporary shares the target's folder, so a later rename stays within one file system. On
// success the caller owns the open descriptor and the file.
Result<TemporaryFile> CreateTemporaryBeside(const std::string& path) {
  const size_t cut = os::LastFolderSeparator(path);
  const std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tempPath = dir + TemporaryName(base, os::CurrentProcessId(), ++g_nTempCount);
    const Result<int> fd = os::CreateNewFile(tempPath);
    if (fd) return TemporaryFile{*fd, std::move(tempPath)};
    // Only a taken name is worth another attempt, which gets a new count; any other error would
    // just repeat.
    if (fd.Why().code != EEXIST) return fd.Why();
  }
  return ErrnoError("no free temporary name beside " + path, EEXIST);
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  if (folder.empty()) return removed;
  os::ForEachFolderEntry(folder, [&removed](const std::string& name, const os::CFolderEntry& entry) {
    const uint32_t pid = TemporaryWriterPid(name);
    if (pid == 0) return;
    if (!entry.IsRegularFile()) return;
    // Unknown keeps the file as Alive does: only a writer known to be gone loses its temporary.
    if (os::WriterState(pid) != os::Writer::Gone) return;
    if (entry.Remove()) removed.push_back(name);
  });
  return removed;
}

}  // namespace platform
