// OsFile.h on Windows: the log file through CreateFileA/WriteFile, kept behind a C runtime
// descriptor so that the sink above holds an int as it does on Linux.
#include "OsFile.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace quillet::os {
namespace {

// The caller reads errno, as after a POSIX call.
void SetErrnoFromLastError() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    default:
      errno = EIO;
      break;
  }
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

int OpenForAppend(const std::string& path, bool truncate) {
  // Others may read, write, rename or delete the file while it is open, as on Linux.
  constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (truncate) {
    const HANDLE emptied = CreateFileA(path.c_str(), GENERIC_WRITE, kShare, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (emptied == INVALID_HANDLE_VALUE) {
      SetErrnoFromLastError();
      return -1;
    }
    CloseHandle(emptied);
  }
  // Append access only: every write lands at the end of the file, whoever else writes to it.
  const HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                  kShare, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    SetErrnoFromLastError();
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    CloseHandle(file);
    errno = EMFILE;
  }
  return fd;
}

void Close(int fd) { _close(fd); }  // closes the handle too

size_t SizeOf(int fd) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(HandleOf(fd), &size) ? static_cast<size_t>(size.QuadPart) : 0;
}

size_t WriteAll(int fd, const char* data, size_t size) {
  const HANDLE file = HandleOf(fd);
  size_t done = 0;
  while (done < size) {
    const DWORD chunk = size - done > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - done);
    DWORD written = 0;
    if (!WriteFile(file, data + done, chunk, &written, nullptr)) {
      SetErrnoFromLastError();
      break;
    }
    if (written == 0) {
      errno = ENOSPC;
      break;
    }
    done += written;
  }
  return done;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool Replace(const std::string& from, const std::string& to) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
  SetErrnoFromLastError();
  return false;
}

// A console, not merely a character device (NUL is one too).
bool StderrIsTerminal() {
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return err != nullptr && err != INVALID_HANDLE_VALUE && GetFileType(err) == FILE_TYPE_CHAR &&
         GetConsoleMode(err, &mode);
}

namespace {

void (*g_pOnCrash)() = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_pFilterBefore = nullptr;
void (*g_pAbortBefore)(int) = nullptr;

void WriteOnce() {
  if (void (*write)() = g_pOnCrash) {
    g_pOnCrash = nullptr;
    write();
  }
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* exception) {
  WriteOnce();
  return g_pFilterBefore != nullptr ? g_pFilterBefore(exception) : EXCEPTION_CONTINUE_SEARCH;
}

void OnAbort(int signal) {
  WriteOnce();
  std::signal(SIGABRT, g_pAbortBefore == SIG_ERR ? SIG_DFL : g_pAbortBefore);
  std::raise(signal);
}

}  // namespace

void OnCrash(void (*write)()) {
  g_pOnCrash = write;
  g_pFilterBefore = SetUnhandledExceptionFilter(OnUnhandledException);
  g_pAbortBefore = std::signal(SIGABRT, OnAbort);
}

}  // namespace quillet::os
