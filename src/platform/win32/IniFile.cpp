// The INI layer's file access on Windows. A write lands through ReplaceFileA when the file
// exists (its security descriptor and attributes stay, and a read-only file is refused, as
// WritePrivateProfileString refuses it) and through MoveFileExA when it is new.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include <cerrno>

#include "platform/IniFile.h"
#include "platform/TempFiles.h"
#include "platform/win32/TempFilesInPlace.h"

namespace platform {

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
  std::string temp;
  const int fd = CreateTemporaryBeside(path, temp);
  if (fd < 0) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as WritePrivateProfileString writes it, without the safety of the replace.
    win32::FileId id;
    if (errno == EACCES && win32::WritableFileId(path, id))
      return win32::WriteInPlace(path, id, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return false;
  }
  return win32::PutTemporaryInPlace(path, attributes, fd, temp, reinterpret_cast<const uint8_t*>(data.data()),
                                     data.size());
}

}  // namespace platform
