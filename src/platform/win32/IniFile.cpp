// The INI layer's file access on Windows. A write lands through ReplaceFileA when the file
// exists (its security descriptor and attributes stay, and a read-only file is refused, as
// WritePrivateProfileString refuses it) and through MoveFileExA when it is new.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include "platform/IniFile.h"
#include "platform/TempFiles.h"

namespace platform {
namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const unsigned chunk = data.size() > 0x40000000u ? 0x40000000u : static_cast<unsigned>(data.size());
    const int n = ::_write(fd, data.data(), chunk);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

DWORD KeptAttributes(DWORD old) {
  const DWORD kept = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (missing) *missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  std::string content;
  char buf[16384];
  bool ok = true;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file, buf, sizeof buf, &n, nullptr)) {
      ok = false;
      break;
    }
    if (n == 0) break;
    content.append(buf, n);
  }
  ::CloseHandle(file);
  if (!ok) return std::nullopt;
  return content;
}

std::string FileBehindLinks(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;
  char buf[32768];
  const DWORD n = ::GetFinalPathNameByHandleA(file, buf, sizeof buf, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  ::CloseHandle(file);
  if (n == 0 || n >= sizeof buf) return path;
  std::string target(buf, n);
  // "\\?\C:\..." and "\\?\UNC\server\share\..." in their usual spellings.
  if (target.rfind("\\\\?\\UNC\\", 0) == 0)
    target = "\\\\" + target.substr(8);
  else if (target.rfind("\\\\?\\", 0) == 0)
    target = target.substr(4);
  return target;
}

bool ReplaceWholeFile(const std::string& path, std::string_view data) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  std::string temp;
  const int fd = CreateTemporaryBeside(path, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  ok = ::_close(fd) == 0 && ok;
  // ReplaceFileA keeps the old file's attributes on Windows; given to the new file first,
  // they stay also where it is a plain rename (Wine).
  if (ok && exists) ok = ::SetFileAttributesA(temp.c_str(), KeptAttributes(attributes));
  if (ok) {
    if (exists)
      ok = ::ReplaceFileA(path.c_str(), temp.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    else
      ok = ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!ok) {
    ::DeleteFileA(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
