// The last steps of a whole-file write on Windows, shared by the file replace and the INI
// layer's file access.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include "platform/win32/TempFilesInPlace.h"

namespace platform {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int n = ::_write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

DWORD KeptAttributes(DWORD old) {
  const DWORD kept = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

bool win32::PutTemporaryInPlace(const std::string& path, unsigned long attributes, int fd, const std::string& tempPath,
                                const uint8_t* data, size_t size) {
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  bool ok = WriteAll(fd, data, size) && ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
  ok = ::_close(fd) == 0 && ok;
  // ReplaceFileA keeps the old file's attributes on Windows; given to the new file first,
  // they stay also where it is a plain rename (Wine).
  if (ok && exists) ok = ::SetFileAttributesA(tempPath.c_str(), KeptAttributes(attributes));
  if (ok) {
    if (exists)
      ok = ::ReplaceFileA(path.c_str(), tempPath.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    else
      ok = ::MoveFileExA(tempPath.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!ok) {
    ::DeleteFileA(tempPath.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
