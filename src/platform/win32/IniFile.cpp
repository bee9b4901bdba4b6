// The INI layer's file access on Windows. A write lands through ReplaceFileA when the file
// exists (its security descriptor and attributes stay, and a read-only file is refused, as
// WritePrivateProfileString refuses it) and through MoveFileExA when it is new.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include <cstdint>
#include <new>
#include <optional>

#include "platform/IniFile.h"
#include "platform/TempFiles.h"
#include "platform/win32/TempFilesInPlace.h"

namespace platform {

Result<std::string> ReadWholeFile(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    // Whatever else keeps it from being opened, the file is there. The texts are short (no
    // memory of their own) and leave the path to the caller.
    const bool missing = err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
    return Error{missing ? Error::Kind::NotFound : Error::Kind::Failed, static_cast<int32_t>(err), "cannot open"};
  }
  std::optional<std::string> content;
  Error failure{Error::Kind::Failed, 0, "cannot read"};
  try {
    // The text takes the file's size: appending in pieces would double it on the way.
    std::string text;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) && size.QuadPart > 0) {
      if (static_cast<unsigned long long>(size.QuadPart) >= SIZE_MAX) throw std::bad_alloc();
      text.reserve(static_cast<size_t>(size.QuadPart));
    }
    char buf[16384];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(file, buf, sizeof buf, &n, nullptr)) {
        failure.code = static_cast<int32_t>(::GetLastError());
        break;
      }
      if (n == 0) {
        content = std::move(text);
        break;
      }
      text.append(buf, n);
    }
  } catch (...) {
    failure = {Error::Kind::NoMemory, ERROR_NOT_ENOUGH_MEMORY, "no memory"};
  }
  ::CloseHandle(file);
  if (!content) return failure;
  return std::move(*content);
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

Result<> ReplaceWholeFile(const std::string& path, std::string_view data) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  const Result<TemporaryFile> temp = CreateTemporaryBeside(path);
  if (!temp) {
    // A folder that may not be written in, holding a file that may: the file is written in
    // its place, as WritePrivateProfileString writes it, without the safety of the replace.
    win32::FileId id;
    if (temp.Why().kind == Error::Kind::Denied && win32::WritableFileId(path, id))
      return win32::WriteInPlace(path, id, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    return temp.Why();
  }
  return win32::PutTemporaryInPlace(path, attributes, *temp, reinterpret_cast<const uint8_t*>(data.data()),
                                     data.size());
}

}  // namespace platform
