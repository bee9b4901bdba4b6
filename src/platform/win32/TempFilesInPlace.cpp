// The last steps of a whole-file write on Windows, shared by the file replace and the INI
// layer's file access.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <io.h>

#include "platform/common/ErrnoError.h"
#include "platform/win32/SystemMessage.h"
#include "platform/win32/TempFilesInPlace.h"

namespace platform {
namespace {

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // _write returns an int, so a chunk is capped at 1 GiB (0x40000000) to keep its count
    // positive. 2.5 GiB goes out as 1, 1 and 0.5 GiB when no write falls short; after a short one
    // the loop goes on from the first unwritten byte.
    const unsigned chunk = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
    const int n = ::_write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Asks the open handle, not the path, so the answer stays true of that file even if the path is
// given to another one meanwhile.
bool IdOf(HANDLE file, win32::FileId& id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(file, &info)) return false;
  id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

// Opens the file itself, never what a reparse point leads to.
HANDLE OpenForWriting(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Removes the temporary file after a failed step, whose error is given back.
Error DropTemporary(const std::string& temporary, Error error) {
  ::DeleteFileA(temporary.c_str());
  return error;
}

// Read-only is among the attributes dropped: 0x21 (read-only and archive) becomes 0x20.
// FILE_ATTRIBUTE_NORMAL is valid only alone, so it is used just when nothing is kept.
DWORD KeptAttributes(DWORD old) {
  const DWORD kept = old & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

bool win32::WritableFileId(const std::string& path, FileId& id) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE |
                     FILE_ATTRIBUTE_READONLY)))
    return false;
  // Attributes do not show the user's permissions, so the file is opened for writing to find out.
  // Nothing is written or truncated through this handle.
  HANDLE probe = OpenForWriting(path);
  if (probe == INVALID_HANDLE_VALUE) return false;
  const bool known = IdOf(probe, id);
  ::CloseHandle(probe);
  return known;
}

Result<> win32::WriteInPlace(const std::string& path, const FileId& checked, const uint8_t* data, size_t size) {
  HANDLE file = OpenForWriting(path);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    return SystemError("cannot open " + path, err);
  }
  FileId now;
  // Compared before the truncation, so a file that took over the path since WritableFileId keeps
  // its contents. The writes below use this same handle, so a later change of the path cannot
  // redirect them.
  if (!IdOf(file, now) || now.volume != checked.volume || now.high != checked.high || now.low != checked.low) {
    ::CloseHandle(file);
    return Error{Error::Kind::Failed, 0, path + " was replaced before it could be written"};
  }
  // A newly opened handle stands at offset 0, so this empties the file and the writes start at its
  // beginning. With `size` 0 the loop is skipped and the file stays empty.
  bool ok = ::SetEndOfFile(file);
  while (ok && size > 0) {
    DWORD n = 0;
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    ok = ::WriteFile(file, data, chunk, &n, nullptr) && n > 0;
    data += n;
    size -= n;
  }
  ok = ok && ::FlushFileBuffers(file);
  // Taken before CloseHandle, which may change the last error.
  const DWORD err = ::GetLastError();
  if (!ok) {
    ::CloseHandle(file);
    return SystemError("cannot write " + path, err);
  }
  if (!::CloseHandle(file)) {
    const DWORD closeError = ::GetLastError();
    return SystemError("cannot write " + path, closeError);
  }
  return {};
}

// Takes over `temp.fd`, which is closed on every path, before the temporary is deleted or moved.
// The target is not touched until the last step, so an earlier failure leaves its old contents in
// place.
Result<> win32::PutTemporaryInPlace(const std::string& path, unsigned long attributes, const TemporaryFile& temp,
                                    const uint8_t* data, size_t size) {
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  // The C runtime's steps say why in errno, the system's in GetLastError().
  if (!WriteAll(temp.fd, data, size)) {
    // The Error is built before _close and DeleteFileA, since _close may overwrite errno.
    const Error error = ErrnoError("cannot write " + temp.path, errno);
    ::_close(temp.fd);
    return DropTemporary(temp.path, error);
  }
  // The data is flushed before the swap, so that the target's name does not pass to contents still
  // held in the system's cache. The descriptor still owns the handle from _get_osfhandle, so only
  // _close may close it.
  const bool flushed = ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(temp.fd)));
  const DWORD flushError = ::GetLastError();
  // Closed even after a failed flush, and both error codes are saved first, so neither failure is
  // reported with the other's code.
  const bool closed = ::_close(temp.fd) == 0;
  const int closeError = errno;
  // ReplaceFileA keeps the old file's attributes on Windows; given to the new file first,
  // they stay also where it is a plain rename (Wine).
  if (!flushed) return DropTemporary(temp.path, SystemError("cannot flush " + temp.path, flushError));
  if (!closed) return DropTemporary(temp.path, ErrnoError("cannot write " + temp.path, closeError));
  if (exists && !::SetFileAttributesA(temp.path.c_str(), KeptAttributes(attributes))) {
    const DWORD err = ::GetLastError();
    return DropTemporary(temp.path, SystemError("cannot set the attributes of " + temp.path, err));
  }
  // ReplaceFileA needs an existing target, so a new one is moved into place instead;
  // MOVEFILE_REPLACE_EXISTING covers a file that has appeared at `path` since `attributes` was
  // read. The ignore flag lets the replace go on when the old file's attributes or access list
  // cannot be merged.
  const bool placed =
      exists ? ::ReplaceFileA(path.c_str(), temp.path.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
             : ::MoveFileExA(temp.path.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!placed) {
    const DWORD err = ::GetLastError();
    return DropTemporary(temp.path, SystemError("cannot put " + temp.path + " in the place of " + path, err));
  }
  return {};
}

}  // namespace platform
