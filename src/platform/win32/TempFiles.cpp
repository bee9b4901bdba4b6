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

#include "platform/TempFiles.h"
#include "platform/common/ErrnoError.h"
#include "platform/common/TempFilesOs.h"
#include "platform/win32/SystemMessage.h"

namespace platform {
namespace {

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

// An entry FindFirstFileA / FindNextFileA found, at `path`.
class CEntry final : public os::CFolderEntry {
 public:
  CEntry(const WIN32_FIND_DATAA& found, const std::string& path) : m_stFound(found), m_sPath(path) {}
  // No folder, no link of any kind.
  bool IsRegularFile() const override {
    return !(m_stFound.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
  }
  Result<> Remove() const override {
    if (::DeleteFileA(m_sPath.c_str())) return {};
    const DWORD err = ::GetLastError();
    return win32::SystemError("cannot remove " + m_sPath, err);
  }

 private:
  const WIN32_FIND_DATAA& m_stFound;
  const std::string& m_sPath;
};

}  // namespace

size_t os::LastFolderSeparator(const std::string& path) { return path.find_last_of("\\/"); }

uint32_t os::CurrentProcessId() { return static_cast<uint32_t>(::GetCurrentProcessId()); }

Result<int> os::CreateNewFile(const std::string& path) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd >= 0) return fd;
  return ErrnoError("cannot create " + path, errno);
}

os::Writer os::WriterState(uint32_t pid) {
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

void os::ForEachFolderEntry(const std::string& folder,
                            const std::function<void(const std::string&, const CFolderEntry&)>& visit) {
  std::string prefix = folder;
  if (prefix.back() != '\\' && prefix.back() != '/') prefix += '\\';
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA((prefix + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    const std::string path = prefix + name;
    visit(name, CEntry(found, path));
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
}

}  // namespace platform
