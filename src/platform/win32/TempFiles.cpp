// Temporary files on Windows: created with CREATE_NEW semantics through the C runtime (the
// descriptor TempFiles.h promises), not inherited by child processes. A leftover's writer
// is gone when no process has its PID (OpenProcess fails for want of one) or the process
// that has it runs another program than this one.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "platform/TempFiles.h"

namespace platform {
namespace {

std::atomic<unsigned> g_nTempCount{0};

bool SamePath(const std::string& a, const std::string& b) {
  return ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()), b.data(),
                          static_cast<int>(b.size())) == CSTR_EQUAL;
}

// The program a process runs; "" when it cannot be read.
std::string ProgramPath(HANDLE process) {
  char buf[32768];
  DWORD size = sizeof buf;
  if (!::QueryFullProcessImageNameA(process, 0, buf, &size)) return {};
  return std::string(buf, size);
}

enum class Writer { Gone, Alive, Unknown };

Writer WriterState(DWORD pid) {
  if (pid == ::GetCurrentProcessId()) return Writer::Gone;  // see RemoveStaleTemporaries
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return ::GetLastError() == ERROR_INVALID_PARAMETER ? Writer::Gone : Writer::Unknown;
  Writer state = Writer::Unknown;
  DWORD code = 0;
  if (::GetExitCodeProcess(process, &code) && code != STILL_ACTIVE) {
    state = Writer::Gone;  // ended, its handle still held by someone
  } else {
    const std::string ours = ProgramPath(::GetCurrentProcess());
    const std::string theirs = ProgramPath(process);
    if (!ours.empty() && !theirs.empty()) state = SamePath(ours, theirs) ? Writer::Alive : Writer::Gone;
  }
  ::CloseHandle(process);
  return state;
}

}  // namespace

int CreateTemporaryBeside(const std::string& path, std::string& tempPath) {
  const size_t cut = path.find_last_of("\\/");
  const std::string dir = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = dir + TemporaryName(base, static_cast<uint32_t>(::GetCurrentProcessId()), ++g_nTempCount);
    const int fd = ::_open(tempPath.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                           _S_IREAD | _S_IWRITE);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

std::vector<std::string> RemoveStaleTemporaries(const std::string& folder) {
  std::vector<std::string> removed;
  if (folder.empty()) return removed;
  std::string prefix = folder;
  if (prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return removed;
  do {
    const std::string name = found.cFileName;
    const uint32_t pid = TemporaryWriterPid(name);
    if (pid == 0) continue;
    // A regular file only: no folder, no link of any kind.
    if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
      continue;
    if (WriterState(pid) != Writer::Gone) continue;
    if (::DeleteFileA((prefix + name).c_str())) removed.push_back(name);
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return removed;
}

}  // namespace platform
